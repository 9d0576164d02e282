#pragma once

#include "src/zel/pixel_type.h"

namespace zel {

/// The pixel layouts of bitmap images. The codes are the texture pixel codes,
/// so an image's type is also the type its pixels are loaded into a texture as.
enum bimage_type : long {
    bimage_p1 = pixel_p1,             ///< palette index, 2 entries of 3 bytes
    bimage_p4 = pixel_p4,             ///< palette index, 16 entries of 3 bytes
    bimage_p8 = pixel_p8,             ///< palette index, 256 entries of 3 bytes
    bimage_x1r5g5b5 = pixel_x1r5g5b5,
    bimage_r5g6b5 = pixel_r5g6b5,
    bimage_a1r5g5b5 = pixel_a1r5g5b5,
    bimage_r8g8b8 = pixel_r8g8b8,     ///< bytes blue, green, red
    bimage_x8r8g8b8 = pixel_x8r8g8b8,
    bimage_a8r8g8b8 = pixel_a8r8g8b8, ///< bytes blue, green, red, alpha
    bimage_a8 = pixel_a8,             ///< 8-bit alpha or grey, no palette
    bimage_cmyk = pixel_cmyk,         ///< no pixel layout; a buffer of this type holds no rows
};

/// Bits per pixel of an image type; 0 for codes without a pixel layout.
KAV_EXPORT long bimage_bits_per_pixel(long type);
/// Bytes of palette an image of this type carries: 3 per entry for the palette types, else 0.
KAV_EXPORT long bimage_palette_bytes(long type);

}
