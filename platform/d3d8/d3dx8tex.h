#pragma once

// D3DX surface loading and texture creation.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/wingdi.h"

inline constexpr UINT D3DX_DEFAULT = 0xFFFFFFFF;

inline constexpr DWORD D3DX_FILTER_NONE = 1;
inline constexpr DWORD D3DX_FILTER_POINT = 2;
inline constexpr DWORD D3DX_FILTER_LINEAR = 3;
inline constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
inline constexpr DWORD D3DX_FILTER_BOX = 5;
inline constexpr DWORD D3DX_FILTER_MIRROR_U = 1u << 16;
inline constexpr DWORD D3DX_FILTER_MIRROR_V = 2u << 16;
inline constexpr DWORD D3DX_FILTER_MIRROR_W = 4u << 16;
inline constexpr DWORD D3DX_FILTER_MIRROR = 7u << 16;
inline constexpr DWORD D3DX_FILTER_DITHER = 8u << 16;

extern "C" {

/// Copies the source rectangle of an image in memory (pixel (0, 0) at source,
/// rows pitch bytes apart) into the destination rectangle of a surface (null:
/// all of it), converting between the formats. D3DX_FILTER_NONE copies pixel
/// for pixel from the top left corners, cutting off what does not fit and
/// filling what the source does not cover with transparent black;
/// D3DX_FILTER_TRIANGLE (and D3DX_DEFAULT) scales the source to the
/// destination with a triangle filter, edges clamped. Other filters are not
/// offered; the mirror and dither bits are ignored. Source pixels equal to a
/// non-zero colour key (A8R8G8B8) become transparent black. Palettes are not
/// supported (palette formats fail).
KAV_EXPORT HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface8* destination, const PALETTEENTRY* destination_palette,
                                             const RECT* destination_rect, const void* source, D3DFORMAT source_format,
                                             UINT source_pitch, const PALETTEENTRY* source_palette,
                                             const RECT* source_rect, DWORD filter, D3DCOLOR color_key);

/// As D3DXLoadSurfaceFromMemory, from a rectangle of a lockable surface (null:
/// all of it); source and destination may be the same surface.
KAV_EXPORT HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destination, const PALETTEENTRY* destination_palette,
                                              const RECT* destination_rect, IDirect3DSurface8* source,
                                              const PALETTEENTRY* source_palette, const RECT* source_rect,
                                              DWORD filter, D3DCOLOR color_key);

/// A texture the device can make that comes closest to the request: sides of
/// 0 or D3DX_DEFAULT become 256, sides are rounded up to powers of two when the
/// device needs them and cut to its largest size, 0 or D3DX_DEFAULT levels
/// give the whole chain, and a format the device cannot use (or
/// D3DFMT_UNKNOWN) becomes A8R8G8B8, or X8R8G8B8 for a format without alpha.
KAV_EXPORT HRESULT D3DXCreateTexture(IDirect3DDevice8* device, UINT width, UINT height, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture);

}
