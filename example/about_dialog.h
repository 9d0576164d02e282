#pragma once

#include "platform/win32/windows.h"

namespace player {

/// The About dialog (template 201): the product's name, "Плеер", the version
/// (string 214) and the maker's placeholders, closed by any command 1 to 7.
/// Bitmaps 202 and 208, the program's own 32 x 32 pictures, are drawn in its
/// own painting without their key colours.
class AboutDialog {
public:
    /// Runs it modally, owned by the window; the command that closed it.
    static INT_PTR run(HWND owner);

    static constexpr int version_id = 1005;
    /// Where bitmaps 202 and 208 go, in dialog units; their key colours (palette
    /// entries 154 and 1) and the colours of their pictures.
    static constexpr RECT picture_units[2] = { { 3, 36, 35, 68 }, { 45, 0, 77, 32 } };
    static constexpr COLORREF picture_key[2] = { RGB(255, 0, 255), RGB(0, 255, 0) };
    static constexpr COLORREF picture_ink[2] = { RGB(30, 80, 160), RGB(170, 40, 50) };
};

}
