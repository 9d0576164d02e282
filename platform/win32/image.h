#pragma once

// Bitmaps from a program's resources and transparent blits. The stand-in
// reads no resource sections: a program registers its bitmaps (packed DIBs:
// a BITMAPINFOHEADER, its colour table, then the pixel rows) with its module,
// and LoadImageA finds them there.

#include "platform/win32/wingdi.h"

#include <vector>

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;

extern "C" {

/// A bitmap resource (integer id) of the module as a DIB section at its own
/// size. Only IMAGE_BITMAP at size 0 x 0; files are not read
/// (ERROR_NOT_SUPPORTED); an unknown id gives ERROR_RESOURCE_NAME_NOT_FOUND,
/// a malformed or oversized one ERROR_INVALID_DATA.
KAV_EXPORT HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);

/// Copies the source rectangle stretched to the destination one (nearest
/// pixel), leaving out the source pixels of the key colour.
KAV_EXPORT BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth,
    int sheight, UINT key);
}

namespace win32 {

/// Registers (or replaces) the module's bitmap resource id.
KAV_EXPORT void add_bitmap_resource(HMODULE module, WORD id, std::vector<BYTE> packed_dib);

/// Largest width and height a bitmap resource may have.
inline constexpr int max_resource_bitmap_side = 4096;

}
