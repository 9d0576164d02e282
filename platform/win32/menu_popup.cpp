// The system menu popup: laid out and drawn with the GDI stand-in into a DIB
// section, shown in its window through a GL context of that window.

#include "platform/win32/menu_popup.h"

#include "platform/win32/pixel_window.h"
#include "platform/win32/wingdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace win32::user {

namespace {

constexpr int kBorder = 1;
constexpr int kTextMargin = 20; // left and right of an item's text
constexpr int kItemPadding = 3; // above and below an item's text
constexpr int kSeparatorHeight = 7;
constexpr const char* kPopupClass = "KavSystemMenuPopup";

// entries and rects run in parallel, one rectangle for each entry. highlighted is -1 until the
// menu is shown and afterwards indexes an entry that is not a separator.
struct Popup : PixelWindow {
    std::vector<MenuEntry> entries;
    std::vector<RECT> rects;
    int highlighted = -1;
};

// Guards g_open and the contents of the popup it points to, so popup_menu_picture does not read a
// picture that is half drawn.
std::mutex g_lock;
Popup* g_open = nullptr; // the popup shown now

HFONT menu_font()
{
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Measures the texts, then stacks the rows from the top border down. With a text height of 13 an
// item is 19 high, so item, separator, item occupy 1 to 20, 20 to 27 and 27 to 46, and the popup
// is 47 high. A widest text of 60 gives a width of 60 + 40 + 2 = 102.
void lay_out(Popup& popup)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, menu_font());
    TEXTMETRICA metrics {};
    GetTextMetricsA(dc, &metrics);
    const int item_height = static_cast<int>(metrics.tmHeight) + 2 * kItemPadding;
    int text_width = 0;
    for (const MenuEntry& entry : popup.entries) {
        SIZE size {};
        if (!entry.separator && GetTextExtentPoint32A(dc, entry.text.c_str(), static_cast<int>(entry.text.size()), &size))
            text_width = std::max<int>(text_width, size.cx);
    }
    // The device context must let go of the font before it is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    popup.width = text_width + 2 * kTextMargin + 2 * kBorder;
    int y = kBorder;
    for (const MenuEntry& entry : popup.entries) {
        const int height = entry.separator ? kSeparatorHeight : item_height;
        popup.rects.push_back(RECT { kBorder, y, popup.width - kBorder, y + height });
        y += height;
    }
    popup.height = y + kBorder;
}

void fill(HDC dc, const RECT& rect, int colour_index)
{
    HBRUSH brush = CreateSolidBrush(GetSysColor(colour_index));
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void draw(Popup& popup)
{
    render(popup, [&](HDC dc) {
        HGDIOBJ old_font = SelectObject(dc, menu_font());
        // Filling everything with the shadow colour and then the inside with the menu colour
        // leaves a frame one border wide.
        fill(dc, RECT { 0, 0, popup.width, popup.height }, COLOR_BTNSHADOW);
        fill(dc, RECT { kBorder, kBorder, popup.width - kBorder, popup.height - kBorder }, COLOR_MENU);
        SetBkMode(dc, TRANSPARENT);
        for (std::size_t i = 0; i < popup.entries.size(); ++i) {
            const MenuEntry& entry = popup.entries[i];
            const RECT& r = popup.rects[i];
            if (entry.separator) {
                // The line is one pixel high: a separator from 20 to 27 gets it at 23.
                const LONG middle = (r.top + r.bottom) / 2;
                fill(dc, RECT { r.left + 2, middle, r.right - 2, middle + 1 }, COLOR_BTNSHADOW);
                continue;
            }
            const bool lit = static_cast<int>(i) == popup.highlighted;
            if (lit)
                fill(dc, r, COLOR_HIGHLIGHT);
            SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
            TextOutA(dc, r.left + kTextMargin, r.top + kItemPadding, entry.text.c_str(),
                static_cast<int>(entry.text.size()));
        }
        SelectObject(dc, old_font);
    });
}

// Redraws under the lock because popup_menu_picture may be reading, but presents after releasing
// it. An unchanged index returns early, so mouse moves within one item cost no redraw.
void show_highlight(Popup& popup, int index)
{
    if (index == popup.highlighted)
        return;
    {
        std::lock_guard lock(g_lock);
        popup.highlighted = index;
        draw(popup);
    }
    present(popup);
}

/// The next item that can be chosen from index in the direction; index when none.
int step(const Popup& popup, int index, int direction)
{
    const int count = static_cast<int>(popup.entries.size());
    for (int k = 1; k <= count; ++k) {
        // Wraps around at both ends. C++ remainders can be negative, hence the added count: from
        // index 0 upwards in a list of 5, -1 % 5 is -1, plus 5 is 4, the last entry. Starting at
        // -1 and going down gives entry 0.
        const int candidate = ((index + direction * k) % count + count) % count;
        if (!popup.entries[candidate].separator)
            return candidate;
    }
    return index;
}

int item_at(const Popup& popup, POINT point)
{
    for (std::size_t i = 0; i < popup.rects.size(); ++i) {
        const RECT& r = popup.rects[i];
        // Right and bottom edges are excluded, so a point on the line shared by two rows belongs
        // to the lower one only.
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return popup.entries[i].separator ? -1 : static_cast<int>(i);
    }
    return -1;
}

LRESULT popup_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_MOUSEACTIVATE:
        // Keeps a click on the popup from activating it, so the window that owns it stays active.
        return MA_NOACTIVATE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint mark the area as painted, which stops further WM_PAINT messages;
        // the picture itself comes from present. The user data is null until track_system_menu has
        // stored the popup there.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (auto* popup = reinterpret_cast<Popup*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            present(*popup);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

bool register_popup_class()
{
    // The static initialiser runs once for the process, so the class is registered a single time
    // and a failure is remembered as well.
    static const bool registered = [] {
        WNDCLASSA wc {};
        wc.style = CS_SAVEBITS;
        wc.lpfnWndProc = popup_proc;
        wc.lpszClassName = kPopupClass;
        return RegisterClassA(&wc) != 0;
    }();
    return registered;
}

}

// Runs the menu as a modal loop on the calling thread and returns once it is closed. False means
// nothing was shown; true covers both a choice and a cancel. The popup lives on this stack frame,
// so its window and g_open must be gone before the function returns.
bool track_system_menu(HWND top)
{
    Popup popup;
    popup.entries = menu_entries(existing_system_menu(top));
    // Starting before the first entry finds the first one that can be chosen. An empty menu, or
    // one holding only separators, leaves -1 and no popup is opened.
    const int first = step(popup, -1, 1);
    if (first < 0 || popup.entries[first].separator || !register_popup_class())
        return false;
    lay_out(popup);
    POINT at {};
    ClientToScreen(top, &at);
    popup.window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPopupClass, "", WS_POPUP,
        at.x, at.y, popup.width, popup.height, top, nullptr, nullptr, nullptr);
    if (!popup.window)
        return false;
    SetWindowLongPtrA(popup.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&popup));
    {
        // The first picture is drawn before g_open is published, so other code does not see an
        // open popup without content.
        std::lock_guard lock(g_lock);
        popup.highlighted = first;
        draw(popup);
        g_open = &popup;
    }
    ShowWindow(popup.window, SW_SHOWNA);
    present(popup);

    UINT chosen = 0;
    for (bool done = false; !done;) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // GetMessageA has taken the quit message out of the queue, so it is posted again.
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam)); // the loop that called us ends too
            break;
        }
        if (!IsWindow(top))
            break;
        switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (msg.wParam == VK_UP || msg.wParam == VK_DOWN) {
                show_highlight(popup, step(popup, popup.highlighted, msg.wParam == VK_UP ? -1 : 1));
            } else if (msg.wParam == VK_RETURN) {
                // The index is valid here, because highlighted is only set from step or from an
                // item_at result that is not -1.
                chosen = popup.entries[popup.highlighted].id;
                done = true;
            } else if (msg.wParam == VK_ESCAPE || msg.wParam == VK_MENU || msg.wParam == VK_F10) {
                done = true;
            }
            // Continues the outer loop, which tests done again. The key is not dispatched, so the
            // window below does not react to it while the menu is open.
            continue;
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            continue;
        case WM_MOUSEMOVE:
            if (msg.hwnd == popup.window) {
                const int index = item_at(popup, POINT { GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam) });
                // Over a separator or the border the index is -1 and the last highlight stays.
                if (index >= 0)
                    show_highlight(popup, index);
            }
            continue;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (msg.hwnd == popup.window) {
                const int index = item_at(popup, POINT { GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam) });
                if (index < 0)
                    continue; // a separator or the border
                chosen = popup.entries[index].id;
            }
            done = true; // a click elsewhere cancels
            continue;
        default:
            break;
        }
        // Messages not handled above, such as paint requests, still reach their windows, so the
        // thread's windows keep working while the menu is open.
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    {
        // Withdraws the popup under the lock before it is torn down, so popup_menu_picture cannot
        // reach it afterwards.
        std::lock_guard lock(g_lock);
        g_open = nullptr;
    }
    // The GL context belongs to the window, so it is released while the window still exists.
    popup.gl.reset();
    DestroyWindow(popup.window);
    // Posted, not sent, so the command is handled after this function has cleaned up. An id of 0
    // stands for no choice and posts nothing.
    if (chosen && IsWindow(top))
        PostMessageA(top, WM_SYSCOMMAND, chosen, 0);
    return true;
}

}

namespace win32 {

// Leaves the picture untouched and returns false when no popup is open. Holding the lock
// throughout makes the size, pixels and highlight belong to the same drawing.
bool popup_menu_picture(PopupMenuPicture& picture)
{
    std::lock_guard lock(user::g_lock);
    if (!user::g_open)
        return false;
    picture.window = user::g_open->window;
    picture.width = user::g_open->width;
    picture.height = user::g_open->height;
    picture.pixels = user::g_open->pixels;
    picture.items = user::g_open->rects;
    picture.highlighted = user::g_open->highlighted;
    return true;
}

}
