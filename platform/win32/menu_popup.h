#pragma once

// The system menu shown by the stand-in itself: window managers on Linux show
// their own window menu, never a program's items, so Alt+Space, Shift+F10 and
// the Menu key on a window with a system menu open its items as a small popup
// window that the stand-in draws. The popup runs a modal loop on the window's
// thread: Up and Down move the highlight, Enter or a click chooses, Escape,
// Alt, F10 or a click elsewhere cancel. A chosen item's id reaches the window
// as a posted WM_SYSCOMMAND.

#include "platform/win32/winuser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

/// What the system menu popup shows now (tests): its window, its pixels
/// (0x00RRGGBB, top-down rows), their size and each item's rectangle in them
/// with the highlighted one's index; false when no popup is open.
struct PopupMenuPicture {
    HWND window = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<RECT> items; // separators included
    int highlighted = -1;
};
KAV_EXPORT bool popup_menu_picture(PopupMenuPicture& picture);

}

namespace win32::user {

struct MenuEntry {
    bool separator;
    UINT id;
    std::string text;
};

/// The items of a menu, in order (menu.cpp).
std::vector<MenuEntry> menu_entries(HMENU menu);
/// The window's system menu when it has been made; null otherwise.
HMENU existing_system_menu(HWND window);
/// Shows the top-level window's system menu and runs it until an item is
/// chosen or it is cancelled; false when the window has no items to show.
bool track_system_menu(HWND top);

}
