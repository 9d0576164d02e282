#pragma once

// Global memory blocks, the currency of the clipboard. A fixed block's
// handle is its address; a movable block's handle is looked up by
// GlobalLock, which counts its locks.

#include "platform/win32/wintypes.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

extern "C" {

/// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had.
KAV_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
/// Null on success, the handle when it names no block.
KAV_EXPORT HGLOBAL GlobalFree(HGLOBAL memory);
KAV_EXPORT LPVOID GlobalLock(HGLOBAL memory);
/// True while the block stays locked.
KAV_EXPORT BOOL GlobalUnlock(HGLOBAL memory);
KAV_EXPORT SIZE_T GlobalSize(HGLOBAL memory);

}
