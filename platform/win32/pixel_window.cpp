/*
 * Shows a window's in-memory pixels by copying them to its OpenGL surface, creating the context on
 * first use.
 */
#include "platform/win32/pixel_window.h"

namespace win32::user {

void present(PixelWindow& target)
{
    // Creation is attempted once; after a failure gl stays null and later calls return below.
    if (!target.gl_tried) {
        target.gl_tried = true;
        target.gl = create_gl_context(target.window);
    }
    if (!target.gl || target.pixels.empty() || !target.gl->make_current())
        return;
    using Viewport = void (*)(int, int, int, int);
    using RasterPos = void (*)(float, float);
    using PixelZoom = void (*)(float, float);
    using DrawPixels = void (*)(int, int, unsigned, unsigned, const void*);
    auto viewport = reinterpret_cast<Viewport>(target.gl->proc_address("glViewport"));
    auto raster_pos = reinterpret_cast<RasterPos>(target.gl->proc_address("glRasterPos2f"));
    auto pixel_zoom = reinterpret_cast<PixelZoom>(target.gl->proc_address("glPixelZoom"));
    auto draw_pixels = reinterpret_cast<DrawPixels>(target.gl->proc_address("glDrawPixels"));
    if (viewport && raster_pos && pixel_zoom && draw_pixels) {
        constexpr unsigned bgra = 0x80E1;
        constexpr unsigned unsigned_byte = 0x1401;
        viewport(0, 0, target.width, target.height);
        // With the default matrices this is the top left corner, and the negative zoom makes the
        // rows run downwards from it. The zoom is then set back, as it is part of the context's
        // state.
        raster_pos(-1.0f, 1.0f);
        pixel_zoom(1.0f, -1.0f); // the rows are top-down
        draw_pixels(target.width, target.height, bgra, unsigned_byte, target.pixels.data());
        pixel_zoom(1.0f, 1.0f);
        target.gl->swap_buffers();
    }
    target.gl->release_current();
}

}
