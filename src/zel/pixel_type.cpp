/*
 * Maps a pixel type code to its bit depth, palette size and channel masks through a single switch,
 * with no state. The masks apply to the whole little-endian word of a pixel.
 */
#include "src/zel/pixel_type.h"

namespace zel {

pixel_layout layout_of(long type)
{
    switch (type) {
    case pixel_p1:
        return { 1, 2, 0, 0, 0, 0, 0, 0x1 };
    case pixel_p4:
        return { 4, 16, 0, 0, 0, 0, 0, 0xF };
    case pixel_p8:
        return { 8, 256, 0, 0, 0, 0, 0, 0xFF };
    case pixel_x1r5g5b5:
        return { 16, 0, 0, 0x7C00, 0x03E0, 0x001F, 0, 0 };
    // Red takes the top 5 bits, green the next 6 and blue the low 5, which adds up to 16.
    case pixel_r5g6b5:
        return { 16, 0, 0, 0xF800, 0x07E0, 0x001F, 0, 0 };
    case pixel_a1r5g5b5:
        return { 16, 0, 0x8000, 0x7C00, 0x03E0, 0x001F, 0, 0 };
    case pixel_r8g8b8:
        return { 24, 0, 0, 0xFF0000, 0xFF00, 0xFF, 0, 0 };
    // The top byte belongs to no mask, yet still counts in the pixel size.
    case pixel_x8r8g8b8:
        return { 32, 0, 0, 0xFF0000, 0xFF00, 0xFF, 0, 0 };
    case pixel_a8r8g8b8:
        return { 32, 0, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, 0, 0 };
    case pixel_a8:
        return { 8, 0, 0xFF, 0, 0, 0, 0, 0 };
    case pixel_a4r4g4b4:
        return { 16, 0, 0xF000, 0x0F00, 0x00F0, 0x000F, 0, 0 };
    case pixel_a8r3g3b2:
        return { 16, 0, 0xFF00, 0xE0, 0x1C, 0x03, 0, 0 };
    // The low byte is the palette index and the high byte alpha.
    case pixel_a8p8:
        return { 16, 256, 0xFF00, 0, 0, 0, 0, 0xFF };
    case pixel_a8l8:
        return { 16, 0, 0xFF00, 0, 0, 0, 0xFF, 0 };
    case pixel_a4l4:
        return { 8, 0, 0xF0, 0, 0, 0, 0x0F, 0 };
    default:
        return {};
    }
}

}
