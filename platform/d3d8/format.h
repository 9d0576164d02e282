#pragma once

// Pixel formats: what each Direct3D format can be used for, and conversion of
// pixel rows to and from 8-bit RGBA (bytes red, green, blue, alpha), the form
// in which colour data is kept on the GL side.

#include "platform/d3d8/d3d8types.h"

#include <cstddef>

namespace d3d8 {

struct FormatInfo {
    D3DFORMAT format;
    UINT bytes;         // per pixel
    bool texture;       // usable for textures and cube textures
    bool render_target; // usable as a colour render target
    bool depth;         // a depth-stencil format
    UINT stencil_bits;  // of a depth-stencil format
    bool alpha;         // carries an alpha channel
};

/// The description of a format the stand-in knows, null for any other.
const FormatInfo* format_info(D3DFORMAT format);

/// Bytes per row of a surface: the pixel bytes rounded up to whole DWORDs.
UINT row_pitch(D3DFORMAT format, UINT width);

/// The description of a single-sampled surface of these dimensions.
D3DSURFACE_DESC surface_description(D3DFORMAT format, DWORD usage, D3DPOOL pool, UINT width, UINT height);

/// Whether a rectangle is non-empty and lies inside a surface of these dimensions.
bool valid_rect(const RECT& rect, UINT width, UINT height);

/// Converts count pixels of a colour format to RGBA; formats without alpha
/// give 255, alpha-only formats give black colour channels.
void to_rgba8(D3DFORMAT format, const BYTE* source, BYTE* rgba, UINT count);
/// Converts count RGBA pixels to a colour format, rounding each channel.
void from_rgba8(D3DFORMAT format, const BYTE* rgba, BYTE* target, UINT count);

/// Converts count pixels of one colour format to another, with the result
/// to_rgba8 and then from_rgba8 give, in one pass for the 8-bit RGB formats of
/// pictures and videos. Other pairs pass through rgba, which holds count
/// pixels.
void convert_row(D3DFORMAT from, const BYTE* source, D3DFORMAT to, BYTE* target, UINT count, BYTE* rgba);

}
