#pragma once

// One opened picture file decoded into an image surface of the surface
// library, ready to be copied into a texture.

#include "platform/d3d8/d3d8.h"

namespace yarro3d {

class ifile;
class surface_library;
class renderer;

class KAV_EXPORT picture {
public:
    void clear();
    /// Fills the picture from the file's data: 0 when it went as far as the
    /// end, 1 when no surface could be made. Without a surface nothing was
    /// loaded; error is set when the file could not be decoded.
    int load(ifile* file, surface_library* surfaces, renderer* r);
    /// Gives the surface back to the library.
    void release(surface_library* surfaces);

    int error = 0;
    int height = 0;
    int width = 0;
    int alpha = 0;
    IDirect3DSurface8* surface = nullptr;
    int id = -1;
};

} // namespace yarro3d
