#pragma once

// Process-wide redirection of the painting calls ScrollDC, BeginPaint,
// EndPaint, GetDCEx and ReleaseDC, for a component that must catch what a
// window it does not own draws. A replacement calls the stand-in's own
// function (own_paint_functions) for every window it leaves alone.

#include "platform/win32/windows.h"

namespace win32 {

struct paint_functions {
    BOOL (*scroll_dc)(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region,
        LPRECT update) = nullptr;
    HDC (*begin_paint)(HWND window, PAINTSTRUCT* paint) = nullptr;
    BOOL (*end_paint)(HWND window, const PAINTSTRUCT* paint) = nullptr;
    HDC (*get_dc_ex)(HWND window, HRGN clip, DWORD flags) = nullptr;
    int (*release_dc)(HWND window, HDC dc) = nullptr;
};

/// The stand-in's own five functions.
KAV_EXPORT const paint_functions& own_paint_functions();

/// From now on the five calls go to the replacements' non-null members, on
/// every thread; null restores the stand-in's own. The table must outlive its
/// installation.
KAV_EXPORT void redirect_painting(const paint_functions* replacements);

/// The table installed now; null when none.
KAV_EXPORT const paint_functions* painting_redirected();

}
