#pragma once

#include "src/rtl/shared_library.h"

#include <string>

namespace zel {

/// The engine's handle on one plug-in file: the library stays loaded while the
/// object lives. Copies load the library again, so that every copy holds a
/// reference of its own. Used by one thread at a time.
class KAV_EXPORT plugin_library : public kav::win32::win32SharedLibrary {
public:
    plugin_library() = default;
    /// Loads the file; nothing is loaded when that fails.
    explicit plugin_library(const std::string& path) : win32SharedLibrary(path.c_str()) { }
    plugin_library(const plugin_library&) = default;
    plugin_library& operator=(const plugin_library&) = default;
    ~plugin_library() override;

    bool is_open() const { return !get_file_path().empty(); }
};

}
