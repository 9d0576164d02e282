#pragma once

#include <cstdint>

namespace zel {

/// Pixel layout codes shared by images, textures, colours, the clipboard and
/// plug-ins. Their values are stored in images and must not change. Multi-byte
/// pixels are little-endian words laid out as the name reads from the most
/// significant bit: an a8r8g8b8 pixel is the bytes blue, green, red, alpha.
enum pixel_type : long {
    pixel_p1 = 0x10000001,       ///< palette index, 2 entries
    pixel_p4 = 0x10000002,       ///< palette index, 16 entries
    pixel_p8 = 0x10000003,       ///< palette index, 256 entries
    pixel_x1r5g5b5 = 0x10000004,
    pixel_r5g6b5 = 0x10000005,
    pixel_a1r5g5b5 = 0x10000006,
    pixel_r8g8b8 = 0x10000007,
    pixel_x8r8g8b8 = 0x10000008,
    pixel_a8r8g8b8 = 0x10000009,
    pixel_a8 = 0x1000000A,       ///< alpha only
    pixel_cmyk = 0x1000000B,     ///< no pixel layout of its own
    pixel_a4r4g4b4 = 0x1000000C,
    pixel_a8r3g3b2 = 0x1000000D,
    pixel_a8p8 = 0x1000000E,     ///< alpha and a palette index
    pixel_a8l8 = 0x1000000F,     ///< alpha and luminance
    pixel_a4l4 = 0x10000010,     ///< alpha and luminance
};

/// Where the channels of one pixel sit in its little-endian word. A mask of 0
/// means the layout has no such channel.
struct pixel_layout {
    unsigned bits_per_pixel;
    unsigned palette_entries;
    uint32_t alpha_mask;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t luminance_mask;
    uint32_t index_mask;
};

/// The layout of a pixel type code; all zero for pixel_cmyk and for codes that name no layout.
KAV_EXPORT pixel_layout layout_of(long type);

}
