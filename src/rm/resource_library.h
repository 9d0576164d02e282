#pragma once

// The 3D engine's file library over the resource manager: every file the
// engine opens is resolved like the scene's own references (the current
// module, other stored modules, the interface module or the disk).

#include "yarro3d/core/comstring.h"
#include "yarro3d/core/resource_library.h"

namespace rm {

/// Handed to the engine at the 3D start-up and kept by the render manager
/// until it ends; the engine never frees it. Stateless: the resource manager
/// is taken from the process-wide context at each open. Render thread only.
class KAV_EXPORT rmResourceLibrary final : public yarro3d::ireslibrary {
public:
    /// A stream file opened for reading; null for an empty name or one the
    /// resource manager cannot resolve.
    yarro3d::ifile* open(const char* name) override;
    /// A stream file opened for writing through the resource manager's
    /// open_file; append is not used.
    yarro3d::ifile* open_for_writing(const char* name, int append) override;
    /// A memory file holding the whole resource; null when it cannot be
    /// resolved or is empty.
    yarro3d::ifile* open_in_memory(const char* name) override;
    /// Releases the file; null is ignored.
    void close(yarro3d::ifile* file) override;
    ~rmResourceLibrary() override = default;

    yarro3d::ifile* open_file(CComString name);
    yarro3d::ifile* open_file_for_writing(CComString name);
    yarro3d::ifile* open_file_in_memory(CComString name);
    void close_file(yarro3d::ifile* file);
};

}
