// The default window procedure and painting.

#include "platform/win32/gdi_state.h"
#include "platform/win32/paint_redirect.h"
#include "platform/win32/pixel_window.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"
#include "platform/win32/menu_popup.h"
#include "platform/win32/user_state.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace win32::user {

namespace {

using win32::detail::narrow;
using win32::detail::widen;

bool empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

RECT intersect(const RECT& a, const RECT& b)
{
    RECT r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom) };
    return empty(r) ? RECT {} : r;
}

RECT unite(const RECT& a, const RECT& b)
{
    if (empty(a))
        return b;
    if (empty(b))
        return a;
    return RECT { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom) };
}

RECT client_box(const Window& w)
{
    RECT c = client_in_window(w);
    return RECT { 0, 0, c.right - c.left, c.bottom - c.top };
}

// Adds a client rectangle to a window's update area, and to the children it
// covers when the window does not clip them (or when all are asked for).
void invalidate(Window& w, const RECT* rect, bool erase, bool all_children, bool no_children)
{
    RECT area = rect ? intersect(*rect, client_box(w)) : client_box(w);
    if (!empty(area)) {
        w.update = unite(w.update, area);
        w.erase = w.erase || erase;
        if (w.queue)
            wake(*w.queue);
    }
    if (no_children || (!all_children && (w.style & WS_CLIPCHILDREN)))
        return;
    for (HWND h : w.children) {
        Window* c = find(h);
        if (!c || !(c->style & WS_VISIBLE))
            continue;
        RECT cw = c->rect; // in this window's client coordinates
        RECT hit = intersect(area, cw);
        if (empty(hit))
            continue;
        RECT inner = client_in_window(*c);
        RECT local { hit.left - cw.left - inner.left, hit.top - cw.top - inner.top, hit.right - cw.left - inner.left,
            hit.bottom - cw.top - inner.top };
        invalidate(*c, &local, erase, all_children, false);
    }
}

void validate(Window& w, const RECT* rect, bool children)
{
    if (!rect) {
        w.update = RECT {};
        w.erase = false;
    } else {
        RECT u = w.update;
        const RECT& v = *rect;
        if (v.left <= u.left && v.right >= u.right && v.top <= u.top && v.bottom >= u.bottom) {
            w.update = RECT {};
            w.erase = false;
        } else if (v.left <= u.left && v.right >= u.right) {
            // A full-width band: what is left above or below it stays.
            if (v.top <= u.top && v.bottom > u.top)
                u.top = v.bottom;
            else if (v.bottom >= u.bottom && v.top < u.bottom)
                u.bottom = v.top;
            w.update = empty(u) ? RECT {} : u;
        } else if (v.top <= u.top && v.bottom >= u.bottom) {
            if (v.left <= u.left && v.right > u.left)
                u.left = v.right;
            else if (v.right >= u.right && v.left < u.right)
                u.right = v.left;
            w.update = empty(u) ? RECT {} : u;
        }
    }
    if (children)
        for (HWND h : w.children)
            if (Window* c = find(h))
                validate(*c, nullptr, true);
}

bool paint_pending(const Window& w)
{
    return (w.internal_paint || !empty(w.update)) && is_visible(w);
}

void update_now(HWND hwnd, bool children)
{
    bool pending = false;
    std::vector<HWND> kids;
    {
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return;
        pending = paint_pending(*w);
        if (children)
            kids = w->children;
    }
    if (pending)
        send(hwnd, WM_PAINT, 0, 0);
    for (HWND k : kids)
        update_now(k, true);
}

template <typename Char>
LRESULT default_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
        (void)cs; // the window text was taken from the creation arguments
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        switch (wparam & 0xFFF0) {
        case SC_CLOSE:
            send(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case SC_KEYMENU:
            if (lparam == ' ')
                track_system_menu(hwnd);
            return 0;
        default:
            return 0;
        }
    case WM_SYSKEYDOWN: {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        const bool alt = lparam & (1 << 29);
        if (wparam == VK_F4 && alt && top)
            send(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wparam == VK_SPACE && alt && top)
            send(top, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        else if (wparam == VK_F10 && GetKeyState(VK_SHIFT) < 0)
            send(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        return 0;
    }
    case WM_KEYDOWN:
        if (wparam == VK_APPS)
            send(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        return 0;
    case WM_CONTEXTMENU: {
        // A child passes it on to its parent; from the keyboard, a window
        // with a system menu shows it (see menu_popup.h).
        HWND parent = GetParent(hwnd);
        if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD))
            return send(parent, WM_CONTEXTMENU, wparam, lparam);
        if (lparam == -1 && (GetWindowLongA(hwnd, GWL_STYLE) & WS_SYSMENU))
            track_system_menu(hwnd);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        // The class brush fills the window's backing store.
        HBRUSH brush = nullptr;
        {
            Lock lock(state().mutex);
            Window* w = find(hwnd);
            brush = w && w->cls ? w->cls->background : nullptr;
        }
        if (!brush)
            return 0;
        RECT client {};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        return 1;
    }
    case WM_NCHITTEST: {
        POINT p { GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam) };
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return HTNOWHERE;
        RECT c = client_rect_screen(*w);
        RECT r = window_rect_screen(*w);
        auto inside = [&](const RECT& x) { return p.x >= x.left && p.x < x.right && p.y >= x.top && p.y < x.bottom; };
        if (inside(c))
            return HTCLIENT;
        if (!inside(r))
            return HTNOWHERE;
        return p.y < c.top && (w->style & WS_CAPTION) == WS_CAPTION ? HTCAPTION : HTBORDER;
    }
    case WM_SETCURSOR: {
        HWND parent = nullptr;
        HCURSOR cursor = nullptr;
        {
            Lock lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return FALSE;
            parent = w->parent;
            cursor = w->cls ? w->cls->cursor : nullptr;
        }
        if (parent && send(parent, WM_SETCURSOR, wparam, lparam))
            return TRUE;
        if (LOWORD(static_cast<DWORD_PTR>(lparam)) == HTCLIENT && cursor) {
            SetCursor(cursor);
            return TRUE;
        }
        return FALSE;
    }
    case WM_MOUSEACTIVATE: {
        HWND parent = GetAncestor(hwnd, GA_PARENT);
        if (parent && parent != GetDesktopWindow()) {
            LRESULT r = send(parent, WM_MOUSEACTIVATE, wparam, lparam);
            if (r)
                return r;
        }
        return MA_ACTIVATE;
    }
    case WM_MOUSEWHEEL: {
        HWND parent = nullptr;
        {
            Lock lock(state().mutex);
            if (Window* w = find(hwnd))
                parent = w->parent;
        }
        return parent ? send(parent, message, wparam, lparam) : 0;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
        if (!pos)
            return 0;
        RECT c {};
        POINT origin {};
        {
            Lock lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return 0;
            c = client_box(*w);
            RECT in = client_in_window(*w);
            origin = POINT { w->rect.left + in.left, w->rect.top + in.top };
        }
        if (!(pos->flags & SWP_NOMOVE))
            send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
        if (!(pos->flags & SWP_NOSIZE)) {
            WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            send(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
        }
        return 0;
    }
    case WM_SETTEXT: {
        std::wstring text;
        if (lparam) {
            if constexpr (sizeof(Char) == 1)
                text = widen(reinterpret_cast<const char*>(lparam));
            else
                text = reinterpret_cast<const wchar_t*>(lparam);
        }
        std::shared_ptr<sdl::NativeWindow> native;
        {
            Lock lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return FALSE;
            w->text = text;
            native = w->native;
        }
        if (native)
            native->set_title(narrow(text));
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<Char*>(lparam);
        int size = static_cast<int>(wparam);
        if (!buffer || size <= 0)
            return 0;
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w) {
            buffer[0] = 0;
            return 0;
        }
        if constexpr (sizeof(Char) == 1) {
            std::string n = narrow(w->text);
            std::size_t keep = win32::detail::utf8_prefix(n, std::min<std::size_t>(n.size(), size - 1));
            std::memcpy(buffer, n.data(), keep);
            buffer[keep] = 0;
            return static_cast<LRESULT>(keep);
        } else {
            std::size_t keep = std::min<std::size_t>(w->text.size(), size - 1);
            std::copy_n(w->text.data(), keep, buffer);
            buffer[keep] = 0;
            return static_cast<LRESULT>(keep);
        }
    }
    case WM_GETTEXTLENGTH: {
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return 0;
        if constexpr (sizeof(Char) == 1)
            return static_cast<LRESULT>(narrow(w->text).size());
        else
            return static_cast<LRESULT>(w->text.size());
    }
    case WM_GETICON: {
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return 0;
        if (wparam == ICON_BIG)
            return reinterpret_cast<LRESULT>(w->icon_big);
        if (wparam == ICON_SMALL)
            return reinterpret_cast<LRESULT>(w->icon_small);
        return reinterpret_cast<LRESULT>(w->icon_small ? w->icon_small : w->icon_big);
    }
    case WM_SETICON: {
        Lock lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return 0;
        HICON& slot = wparam == ICON_BIG ? w->icon_big : w->icon_small;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lparam);
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        return 0;
    }
}

}

namespace {

// The stand-in's own painting calls, behind the redirection table.

int own_release_dc(HWND, HDC dc)
{
    return win32::gdi::release_window_dc(dc) ? 1 : 0;
}

HDC own_get_dc_ex(HWND window, HRGN clip, DWORD)
{
    if (clip) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetDC(window);
}

HDC own_begin_paint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::memset(paint, 0, sizeof *paint);
    bool erase = false;
    {
        Lock lock(state().mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        paint->rcPaint = w->update;
        erase = w->erase;
        w->update = RECT {};
        w->erase = false;
        w->internal_paint = false;
    }
    HDC dc = GetDC(window);
    paint->hdc = dc;
    if (erase)
        paint->fErase = send(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    return dc;
}

/// A top-level window that no GL context draws (no device, no picture of the
/// stand-in's own) shows its backing store, with its visible child windows
/// over it, in its SDL window once painting ends (sdl::NativeWindow::show:
/// never through the SDL surface of a window that may get a device later).
void show_store(HWND window)
{
    HWND top = GetAncestor(window, GA_ROOT);
    std::shared_ptr<win32::sdl::NativeWindow> native;
    {
        Lock lock(state().mutex);
        Window* w = find(top);
        if (!w || !w->native)
            return;
        native = w->native;
    }
    if (native->drawn_by_gl())
        return;
    RECT client {};
    GetClientRect(top, &client);
    PixelWindow picture;
    picture.width = client.right;
    picture.height = client.bottom;
    if (picture.width <= 0 || picture.height <= 0)
        return;
    render(picture, [&](HDC dc) {
        HDC from = GetDC(top);
        BitBlt(dc, 0, 0, picture.width, picture.height, from, 0, 0, SRCCOPY);
        own_release_dc(top, from); // not through a redirection: no painting of the window's own
    });
    if (!picture.pixels.empty())
        native->show(picture.pixels.data(), picture.width, picture.height);
}

BOOL own_end_paint(HWND window, const PAINTSTRUCT* paint)
{
    if (!paint)
        return FALSE;
    own_release_dc(window, paint->hdc);
    show_store(window);
    return TRUE;
}

BOOL own_scroll_dc(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region, LPRECT update)
{
    return win32::gdi::scroll_dc(dc, dx, dy, scroll, clip, update_region, update);
}

const win32::paint_functions g_own_painting { own_scroll_dc, own_begin_paint, own_end_paint, own_get_dc_ex,
    own_release_dc };
std::atomic<const win32::paint_functions*> g_painting { nullptr };

/// The function of the installed table, else the stand-in's own.
template <class Function>
Function painting(Function win32::paint_functions::*member)
{
    const win32::paint_functions* table = g_painting.load(std::memory_order_acquire);
    if (table && table->*member)
        return table->*member;
    return g_own_painting.*member;
}

}

}

namespace win32 {

const paint_functions& own_paint_functions()
{
    return user::g_own_painting;
}

void redirect_painting(const paint_functions* replacements)
{
    user::g_painting.store(replacements, std::memory_order_release);
}

const paint_functions* painting_redirected()
{
    return user::g_painting.load(std::memory_order_acquire);
}

}

using namespace win32::user;

extern "C" {

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return proc ? proc(window, message, wparam, lparam) : 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return proc ? proc(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return default_proc<char>(window, message, wparam, lparam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return default_proc<wchar_t>(window, message, wparam, lparam);
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    Lock lock(state().mutex);
    if (!window || window == kDesktop) {
        for (auto& [h, w] : state().windows)
            if (!w->parent)
                invalidate(*w, nullptr, erase, true, false);
        return TRUE;
    }
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    invalidate(*w, rect, erase, false, false);
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    validate(*w, rect, false);
    return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase)
{
    bool pending_erase = false;
    BOOL result;
    {
        Lock lock(state().mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (rect)
            *rect = w->update;
        result = !empty(w->update);
        pending_erase = erase && w->erase && result;
        if (pending_erase)
            w->erase = false;
    }
    if (pending_erase) {
        HDC dc = GetDC(window);
        send(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(window, dc);
    }
    return result;
}

BOOL UpdateWindow(HWND window)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    update_now(window, false);
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags)
{
    if (region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> targets;
    {
        Lock lock(state().mutex);
        if (!window || window == kDesktop) {
            targets = state().top_levels;
            rect = nullptr;
        } else if (find(window)) {
            targets.push_back(window);
        } else {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        bool all = flags & RDW_ALLCHILDREN;
        bool none = flags & RDW_NOCHILDREN;
        for (HWND h : targets) {
            Window* w = find(h);
            if (!w)
                continue;
            if (flags & RDW_INVALIDATE)
                invalidate(*w, rect, flags & RDW_ERASE, all, none);
            if (flags & RDW_VALIDATE)
                validate(*w, rect, all);
            if (flags & RDW_NOERASE)
                w->erase = false;
            if (flags & RDW_INTERNALPAINT) {
                w->internal_paint = true;
                if (w->queue)
                    wake(*w->queue);
            }
            if (flags & RDW_NOINTERNALPAINT)
                w->internal_paint = false;
        }
    }
    if (flags & RDW_UPDATENOW) {
        for (HWND h : targets)
            update_now(h, !(flags & RDW_NOCHILDREN));
    } else if (flags & RDW_ERASENOW) {
        for (HWND h : targets) {
            bool erase = false;
            {
                Lock lock(state().mutex);
                Window* w = find(h);
                erase = w && w->erase;
                if (erase)
                    w->erase = false;
            }
            if (erase) {
                HDC dc = GetDC(h);
                send(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
                ReleaseDC(h, dc);
            }
        }
    }
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    return painting(&win32::paint_functions::begin_paint)(window, paint);
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    return painting(&win32::paint_functions::end_paint)(window, paint);
}

HDC GetDCEx(HWND window, HRGN clip, DWORD flags)
{
    return painting(&win32::paint_functions::get_dc_ex)(window, clip, flags);
}

int ReleaseDC(HWND window, HDC dc)
{
    return painting(&win32::paint_functions::release_dc)(window, dc);
}

BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region, LPRECT update)
{
    return painting(&win32::paint_functions::scroll_dc)(dc, dx, dy, scroll, clip, update_region, update);
}

HDC GetDC(HWND window)
{
    if (window && window != kDesktop && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!window || window == kDesktop)
        return win32::gdi::window_dc(nullptr);
    RECT client {};
    GetClientRect(window, &client);
    return win32::gdi::window_dc(window, client.right, client.bottom);
}

HDC GetWindowDC(HWND window)
{
    return GetDC(window);
}

HWND WindowFromDC(HDC dc)
{
    return win32::gdi::dc_window(dc);
}

}
