// Window classes, the window tree, window data and geometry.

#include "platform/win32/desktop_title.h"
#include "platform/win32/edit.h"
#include "platform/win32/gdi_state.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"
#include "platform/win32/user_state.h"
#include "platform/win32/window_peers.h"

#include <algorithm>
#include <cstring>

namespace win32::user {

namespace {

using win32::detail::narrow;
using win32::detail::widen;

/// The value of a class or window field as a pointer-sized integer; when set,
/// the field takes the new value.
template <class Result, class Field>
Result swap_field(Field& field, bool set, LONG_PTR value)
{
    Result old;
    if constexpr (std::is_pointer_v<Field>)
        old = reinterpret_cast<Result>(field);
    else
        old = static_cast<Result>(field);
    if (set) {
        if constexpr (std::is_pointer_v<Field>)
            field = reinterpret_cast<Field>(value);
        else
            field = static_cast<Field>(value);
    }
    return old;
}

// --- classes ----------------------------------------------------------------

/// The system classes, made the first time they are looked up (with the
/// state's lock held) and found from every module instance.
std::shared_ptr<Class> system_class(const std::wstring& key)
{
    if (key != atom_key(L"Edit"))
        return nullptr;
    auto c = std::make_shared<Class>();
    c->name = L"Edit";
    c->atom = add_atom(c->name);
    c->style = CS_GLOBALCLASS | CS_DBLCLKS;
    c->proc = win32::edit::edit_proc;
    c->cursor = LoadCursorA(nullptr, IDC_IBEAM);
    c->unicode = true;
    state().classes.push_back(c);
    return c;
}

std::shared_ptr<Class> find_class(const std::wstring& key, HINSTANCE instance, bool any_instance)
{
    State& s = state();
    auto named = [&](const std::shared_ptr<Class>& c) {
        if (key.size() > 1 && key[0] == L'#')
            return L"#" + std::to_wstring(c->atom) == key;
        return atom_key(c->name.c_str()) == key;
    };
    for (auto& c : s.classes)
        if (named(c) && c->instance == instance && !(c->style & CS_GLOBALCLASS))
            return c;
    for (auto& c : s.classes)
        if (named(c) && (c->style & CS_GLOBALCLASS))
            return c;
    if (any_instance)
        for (auto& c : s.classes)
            if (named(c))
                return c;
    return system_class(key);
}

ATOM register_class(UINT style, WNDPROC proc, int class_extra, int window_extra, HINSTANCE instance, HICON icon,
    HCURSOR cursor, HBRUSH background, std::wstring menu_name, const std::wstring& name, HICON icon_small, bool unicode)
{
    if (name.empty() || class_extra < 0 || window_extra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = state();
    Lock lock(s.mutex);
    std::wstring key = atom_key(name.c_str());
    for (auto& c : s.classes) {
        if (atom_key(c->name.c_str()) == key
            && (c->instance == instance || ((c->style | style) & CS_GLOBALCLASS))) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<Class>();
    c->name = name;
    c->atom = add_atom(name);
    c->style = style;
    c->proc = proc;
    c->instance = instance;
    c->icon = icon;
    c->icon_small = icon_small;
    c->cursor = cursor;
    c->background = background;
    c->menu_name = std::move(menu_name);
    c->extra.assign(static_cast<std::size_t>(class_extra), 0);
    c->window_extra = window_extra;
    c->unicode = unicode;
    s.classes.push_back(c);
    return c->atom;
}

std::wstring class_key(const char* name)
{
    return atom_key(name);
}

std::wstring class_key(const wchar_t* name)
{
    return atom_key(name);
}

std::wstring menu_text(const char* name)
{
    return name && !IS_INTRESOURCE(name) ? widen(name) : std::wstring();
}

std::wstring menu_text(const wchar_t* name)
{
    return name && !IS_INTRESOURCE(name) ? std::wstring(name) : std::wstring();
}

std::wstring name_text(const char* name)
{
    return name ? widen(name) : std::wstring();
}

std::wstring name_text(const wchar_t* name)
{
    return name ? std::wstring(name) : std::wstring();
}

BOOL unregister_class(const std::wstring& key, HINSTANCE instance)
{
    State& s = state();
    Lock lock(s.mutex);
    auto c = find_class(key, instance, false);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(s.classes, c);
    return TRUE;
}

template <typename WC, typename Char>
BOOL class_info(HINSTANCE instance, const Char* name, WC* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    Lock lock(s.mutex);
    auto c = find_class(class_key(name), instance, instance == nullptr);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = static_cast<int>(c->extra.size());
    wc->cbWndExtra = c->window_extra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = nullptr;
    wc->lpszClassName = name;
    wc->hIconSm = c->icon_small;
    return c->atom;
}

template <typename Char>
int copy_text(const std::wstring& text, Char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    if constexpr (sizeof(Char) == 1) {
        std::string n = narrow(text);
        std::size_t keep = std::min<std::size_t>(n.size(), static_cast<std::size_t>(size - 1));
        keep = win32::detail::utf8_prefix(n, keep);
        std::memcpy(buffer, n.data(), keep);
        buffer[keep] = 0;
        return static_cast<int>(keep);
    } else {
        std::size_t keep = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::copy_n(text.data(), keep, buffer);
        buffer[keep] = 0;
        return static_cast<int>(keep);
    }
}

ULONG_PTR class_long(HWND window, int index, bool set, LONG_PTR value)
{
    State& s = state();
    Lock lock(s.mutex);
    Window* w = find(window);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Class& c = *w->cls;
    auto swap = [&](auto& field) { return swap_field<ULONG_PTR>(field, set, value); };
    switch (index) {
    case GCLP_HBRBACKGROUND:
        return swap(c.background);
    case GCLP_HCURSOR:
        return swap(c.cursor);
    case GCLP_HICON:
        return swap(c.icon);
    case GCLP_HICONSM:
        return swap(c.icon_small);
    case GCLP_HMODULE:
        return swap(c.instance);
    case GCLP_WNDPROC:
        return swap(c.proc);
    case GCL_STYLE:
        return swap(c.style);
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(c.window_extra);
    case GCL_CBCLSEXTRA:
        return c.extra.size();
    case GCW_ATOM:
        return c.atom;
    default:
        break;
    }
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= c.extra.size()) {
        LONG_PTR old;
        std::memcpy(&old, c.extra.data() + index, sizeof old);
        if (set)
            std::memcpy(c.extra.data() + index, &value, sizeof value);
        return static_cast<ULONG_PTR>(old);
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// --- creation and destruction ---------------------------------------------

HWND new_handle()
{
    State& s = state();
    s.next_handle += 4;
    return reinterpret_cast<HWND>(s.next_handle);
}

void place_top_level(State& s, HWND hwnd, bool topmost)
{
    std::erase(s.top_levels, hwnd);
    auto it = s.top_levels.begin();
    if (!topmost) {
        while (it != s.top_levels.end()) {
            Window* w = find(*it);
            if (!w || !(w->ex_style & WS_EX_TOPMOST))
                break;
            ++it;
        }
    }
    s.top_levels.insert(it, hwnd);
}

RECT default_rect(DWORD style, int x, int y, int cx, int cy)
{
    State& s = state();
    bool overlapped = !(style & (WS_POPUP | WS_CHILD));
    RECT desk = sdl::work_area();
    LONG dw = desk.right - desk.left, dh = desk.bottom - desk.top;
    if (x == CW_USEDEFAULT) {
        if (overlapped) {
            int step = (s.cascade++ % 8) * 26;
            x = desk.left + 32 + step;
            y = desk.top + 32 + step;
        } else {
            x = y = 0;
        }
    }
    if (cx == CW_USEDEFAULT) {
        if (overlapped) {
            cx = dw * 3 / 4;
            cy = dh * 3 / 4;
        } else {
            cx = cy = 0;
        }
    }
    return RECT { x, y, x + std::max(cx, 0), y + std::max(cy, 0) };
}

template <typename CS, typename Char>
HWND create_window(DWORD ex_style, const Char* class_name, const Char* window_name, DWORD style, int x, int y, int cx,
    int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    State& s = state();
    Lock lock(s.mutex);
    auto cls = find_class(class_key(class_name), instance, instance == nullptr);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent == kDesktop)
        parent = nullptr;
    if (parent && !find(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    bool child = style & WS_CHILD;
    if (child && !parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (!child) {
        if (!(style & WS_POPUP))
            style |= WS_CAPTION | WS_CLIPSIBLINGS;
        if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (ex_style & WS_EX_DLGMODALFRAME))
            ex_style |= WS_EX_WINDOWEDGE;
    }
    auto w = std::make_shared<Window>();
    w->handle = new_handle();
    w->cls = cls;
    w->queue = current_queue();
    w->proc = cls->proc;
    w->unicode = cls->unicode;
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->ex_style = ex_style;
    w->parent = child ? parent : nullptr;
    w->owner = child || !parent ? nullptr : top_level_of(parent);
    w->text = name_text(window_name);
    w->instance = instance;
    w->menu = menu;
    w->extra.assign(static_cast<std::size_t>(cls->window_extra), 0);
    w->rect = child ? RECT { x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y, 0, 0 }
                    : default_rect(style, x, y, cx, cy);
    if (child) {
        w->rect.right = w->rect.left + (cx == CW_USEDEFAULT ? 0 : std::max(cx, 0));
        w->rect.bottom = w->rect.top + (cy == CW_USEDEFAULT ? 0 : std::max(cy, 0));
    }
    if (!child) {
        sdl::NativeWindow::Options o;
        o.title = narrow(w->text);
        o.client = client_rect_screen(*w);
        o.decorated = (style & WS_CAPTION) == WS_CAPTION;
        o.resizable = style & WS_THICKFRAME;
        o.topmost = ex_style & WS_EX_TOPMOST;
        w->native = sdl::NativeWindow::create(o);
        if (!w->native) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        s.by_native[w->native->id()] = w->handle;
        ++w->queue->native_windows;
    }
    ++cls->windows;
    HWND hwnd = w->handle;
    s.windows.emplace(hwnd, w);
    if (child)
        find(parent)->children.push_back(hwnd);
    else
        place_top_level(s, hwnd, ex_style & WS_EX_TOPMOST);

    RECT r = w->rect;
    CS cs {};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = r.bottom - r.top;
    cs.cx = r.right - r.left;
    cs.y = r.top;
    cs.x = r.left;
    cs.style = static_cast<LONG>(w->style);
    cs.lpszName = window_name;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;
    lock.unlock();

    if (!send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    lock.lock();
    w = find_shared(hwnd);
    if (!w)
        return nullptr; // destroyed while being created
    RECT c = client_in_window(*w);
    POINT origin { w->rect.left + c.left, w->rect.top + c.top };
    lock.unlock();
    send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
    send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    if (style & WS_VISIBLE) {
        int show = (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW;
        if (ex_style & WS_EX_NOACTIVATE)
            show = SW_SHOWNA;
        ShowWindow(hwnd, show);
    }
    if (!child)
        serve_windows();
    return IsWindow(hwnd) ? hwnd : nullptr;
}

void send_destroy(HWND hwnd)
{
    send(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        Lock lock(state().mutex);
        if (Window* w = find(hwnd))
            children = w->children;
    }
    for (HWND c : children)
        send_destroy(c);
}

void send_nc_destroy(HWND hwnd)
{
    std::vector<HWND> children;
    {
        Lock lock(state().mutex);
        if (Window* w = find(hwnd))
            children = w->children;
    }
    for (HWND c : children)
        send_nc_destroy(c);
    send(hwnd, WM_NCDESTROY, 0, 0);
    win32::gdi::drop_backing_store(hwnd);
}

void unlink(State& s, Window& w, std::vector<std::shared_ptr<sdl::NativeWindow>>& natives)
{
    for (HWND child : std::vector<HWND>(w.children)) {
        if (Window* c = find(child))
            unlink(s, *c, natives);
    }
    w.alive = false;
    if (w.queue)
        std::erase_if(w.queue->timers, [&](const Timer& t) { return t.hwnd == w.handle; });
    if (w.native) {
        s.by_native.erase(w.native->id());
        natives.push_back(std::move(w.native));
        if (w.queue)
            --w.queue->native_windows;
    }
    if (w.cls)
        --w.cls->windows;
    if (w.parent) {
        if (Window* p = find(w.parent))
            std::erase(p->children, w.handle);
    } else {
        std::erase(s.top_levels, w.handle);
    }
    s.windows.erase(w.handle);
}

// --- geometry -------------------------------------------------------------

bool contains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

struct Candidate {
    HWND hwnd;
    bool disabled;
    bool own_thread;
};

std::vector<Candidate> children_at(HWND parent, POINT screen)
{
    std::vector<Candidate> out;
    Window* p = find(parent);
    if (!p)
        return out;
    auto self = current_queue();
    for (HWND h : p->children) {
        Window* c = find(h);
        if (!c || !(c->style & WS_VISIBLE) || !contains(window_rect_screen(*c), screen))
            continue;
        out.push_back(Candidate { h, (c->style & WS_DISABLED) != 0, c->queue == self });
    }
    return out;
}

HWND hit_below(HWND parent, POINT screen, bool ask)
{
    std::vector<Candidate> candidates;
    {
        Lock lock(state().mutex, std::defer_lock);
        if (ask)
            lock.lock();
        candidates = children_at(parent, screen);
    }
    for (const Candidate& c : candidates) {
        if (c.disabled)
            return parent;
        HWND deeper = hit_below(c.hwnd, screen, ask);
        if (deeper == c.hwnd && ask && c.own_thread) {
            LRESULT hit = send(c.hwnd, WM_NCHITTEST, 0,
                MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
            if (hit == HTTRANSPARENT)
                continue;
        }
        return deeper;
    }
    return parent;
}

// Applies a new window rectangle, z-order and visibility (SetWindowPos).
struct Placement {
    bool moved = false;
    bool sized = false;
    bool shown = false;
    bool hidden = false;
};

Placement apply_position(State& s, Window& w, const WINDOWPOS& pos)
{
    Placement result;
    RECT r = w.rect;
    if (!(pos.flags & SWP_NOMOVE)) {
        LONG width = r.right - r.left, height = r.bottom - r.top;
        r = RECT { pos.x, pos.y, pos.x + width, pos.y + height };
    }
    if (!(pos.flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(pos.cx, 0);
        r.bottom = r.top + std::max(pos.cy, 0);
    }
    result.moved = r.left != w.rect.left || r.top != w.rect.top;
    result.sized = (r.right - r.left) != (w.rect.right - w.rect.left) || (r.bottom - r.top) != (w.rect.bottom - w.rect.top);
    w.rect = r;
    if (!(pos.flags & SWP_NOZORDER)) {
        HWND after = pos.hwndInsertAfter;
        if (!w.parent) {
            if (after == HWND_TOPMOST) {
                w.ex_style |= WS_EX_TOPMOST;
                place_top_level(s, w.handle, true);
            } else if (after == HWND_NOTOPMOST) {
                w.ex_style &= ~WS_EX_TOPMOST;
                place_top_level(s, w.handle, false);
            } else if (after == HWND_TOP) {
                place_top_level(s, w.handle, w.ex_style & WS_EX_TOPMOST);
            } else if (after == HWND_BOTTOM) {
                std::erase(s.top_levels, w.handle);
                s.top_levels.push_back(w.handle);
            } else {
                auto& list = s.top_levels;
                if (std::find(list.begin(), list.end(), after) != list.end() && after != w.handle) {
                    std::erase(list, w.handle);
                    list.insert(std::find(list.begin(), list.end(), after) + 1, w.handle);
                }
            }
        } else if (Window* p = find(w.parent)) {
            auto& list = p->children;
            if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                std::erase(list, w.handle);
                list.insert(list.begin(), w.handle);
            } else if (after == HWND_BOTTOM) {
                std::erase(list, w.handle);
                list.push_back(w.handle);
            } else if (std::find(list.begin(), list.end(), after) != list.end() && after != w.handle) {
                std::erase(list, w.handle);
                list.insert(std::find(list.begin(), list.end(), after) + 1, w.handle);
            }
        }
    }
    if ((pos.flags & SWP_SHOWWINDOW) && !(w.style & WS_VISIBLE)) {
        w.style |= WS_VISIBLE;
        result.shown = true;
    }
    if ((pos.flags & SWP_HIDEWINDOW) && (w.style & WS_VISIBLE)) {
        w.style &= ~WS_VISIBLE;
        result.hidden = true;
    }
    return result;
}

}

void invalidate_all(Window& w, bool erase)
{
    RECT c = client_in_window(w);
    w.update = RECT { 0, 0, c.right - c.left, c.bottom - c.top };
    w.erase = w.erase || erase;
    for (HWND h : w.children)
        if (Window* child = find(h))
            invalidate_all(*child, erase);
    if (w.queue)
        wake(*w.queue);
}

namespace {

void sync_native(Window& w, bool visibility)
{
    if (!w.native)
        return;
    w.native->set_client(client_rect_screen(w));
    if (visibility)
        w.native->set_visible(w.style & WS_VISIBLE);
}

LONG_PTR window_long(HWND window, int index, bool set, LONG_PTR value, bool wide_only, bool unicode)
{
    State& s = state();
    Lock lock(s.mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (set && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
        STYLESTRUCT ss { index == GWL_STYLE ? w->style : w->ex_style, static_cast<DWORD>(value) };
        lock.unlock();
        send(window, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        lock.lock();
        w = find(window);
        if (!w)
            return 0;
        DWORD old = index == GWL_STYLE ? w->style : w->ex_style;
        DWORD now = ss.styleNew;
        if (index == GWL_STYLE) {
            // The style word changes, not the window's place in the tree.
            now = (now & ~WS_CHILD) | (old & WS_CHILD);
            w->style = now;
            if (w->native) {
                w->native->set_decorated((now & WS_CAPTION) == WS_CAPTION);
                w->native->set_resizable(now & WS_THICKFRAME);
                sync_native(*w, (old ^ now) & WS_VISIBLE);
            }
        } else {
            w->ex_style = now;
            if (w->native)
                sync_native(*w, false);
        }
        ss.styleOld = old;
        lock.unlock();
        send(window, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        return static_cast<LONG_PTR>(old);
    }
    auto swap = [&](auto& field) { return swap_field<LONG_PTR>(field, set, value); };
    switch (index) {
    case GWLP_WNDPROC:
        if (set)
            w->unicode = unicode;
        return swap(w->proc);
    case GWLP_HINSTANCE:
        return swap(w->instance);
    case GWLP_HWNDPARENT:
        if (set) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
        return swap(w->menu);
    case GWL_STYLE:
        return w->style;
    case GWL_EXSTYLE:
        return w->ex_style;
    case GWLP_USERDATA:
        return swap(w->user_data);
    default:
        break;
    }
    std::size_t width = wide_only ? sizeof(LONG_PTR) : sizeof(LONG);
    if (index >= 0 && static_cast<std::size_t>(index) + width <= w->extra.size()) {
        LONG_PTR old = 0;
        if (width == sizeof(LONG)) {
            LONG v;
            std::memcpy(&v, w->extra.data() + index, sizeof v);
            old = v;
            if (set) {
                v = static_cast<LONG>(value);
                std::memcpy(w->extra.data() + index, &v, sizeof v);
            }
        } else {
            std::memcpy(&old, w->extra.data() + index, sizeof old);
            if (set)
                std::memcpy(w->extra.data() + index, &value, sizeof value);
        }
        return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

template <typename Char>
BOOL set_prop(HWND window, const Char* name, HANDLE data)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w || !name) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->props[atom_key(name)] = data;
    return TRUE;
}

template <typename Char>
HANDLE get_prop(HWND window, const Char* name, bool remove)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w || !name)
        return nullptr;
    auto it = w->props.find(atom_key(name));
    if (it == w->props.end())
        return nullptr;
    HANDLE data = it->second;
    if (remove)
        w->props.erase(it);
    return data;
}

// The window's text through its procedure, converted when the procedure
// reads texts in the other character width.
std::wstring text_through_proc(HWND window, bool unicode)
{
    LRESULT length = send(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return {};
    if (unicode) {
        std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
        LRESULT n = send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
        buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(n, 0, length)));
        return buffer;
    }
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    LRESULT n = send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(n, 0, length)));
    return widen(buffer);
}

template <typename Char>
int get_text(HWND window, Char* buffer, int size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->queue != current_queue())
        return copy_text(w->text, buffer, size);
    bool unicode = w->unicode;
    lock.unlock();
    if (unicode == (sizeof(Char) != 1))
        return static_cast<int>(send(window, WM_GETTEXT, static_cast<WPARAM>(std::max(size, 0)), reinterpret_cast<LPARAM>(buffer)));
    return copy_text(text_through_proc(window, unicode), buffer, size);
}

template <typename Char>
int text_length(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::wstring text = w->text;
    bool unicode = w->unicode;
    bool own = w->queue == current_queue();
    lock.unlock();
    if (own && unicode == (sizeof(Char) != 1))
        return static_cast<int>(send(window, WM_GETTEXTLENGTH, 0, 0));
    if (own)
        text = text_through_proc(window, unicode);
    if constexpr (sizeof(Char) == 1)
        return static_cast<int>(narrow(text).size());
    else
        return static_cast<int>(text.size());
}

template <typename Char>
BOOL set_text(HWND window, const Char* text)
{
    bool unicode;
    {
        Lock lock(state().mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        unicode = w->unicode;
    }
    if (!text || unicode == (sizeof(Char) != 1))
        return static_cast<BOOL>(send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
    if constexpr (sizeof(Char) == 1) {
        std::wstring wide = widen(text);
        return static_cast<BOOL>(send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())));
    } else {
        std::string n = narrow(text);
        return static_cast<BOOL>(send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(n.c_str())));
    }
}

template <typename Char>
HWND find_window(const Char* class_name, const Char* window_name)
{
    Lock lock(state().mutex);
    std::wstring key = class_name ? class_key(class_name) : std::wstring();
    std::wstring title = window_name ? name_text(window_name) : std::wstring();
    for (HWND h : state().top_levels) {
        Window* w = find(h);
        if (!w)
            continue;
        if (class_name) {
            bool match = key.size() > 1 && key[0] == L'#' ? L"#" + std::to_wstring(w->cls->atom) == key
                                                           : atom_key(w->cls->name.c_str()) == key;
            if (!match)
                continue;
        }
        if (window_name && atom_key(w->text.c_str()) != atom_key(title.c_str()))
            continue;
        return h;
    }
    return nullptr;
}

std::vector<HWND> descendants(HWND parent)
{
    std::vector<HWND> out;
    Window* p = find(parent);
    if (!p)
        return out;
    for (HWND h : p->children) {
        out.push_back(h);
        auto more = descendants(h);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

BOOL enumerate(const std::vector<HWND>& list, WNDENUMPROC callback, LPARAM param)
{
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (HWND h : list) {
        if (IsWindow(h) && !callback(h, param))
            break;
    }
    return TRUE;
}

DWORD sys_color(int index)
{
    static const DWORD colours[] = {
        RGB(200, 200, 200), RGB(0, 0, 0), RGB(10, 36, 106), RGB(128, 128, 128), RGB(212, 208, 200),
        RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), RGB(255, 255, 255),
        RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106), RGB(255, 255, 255),
        RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),
    };
    if (index < 0 || index >= static_cast<int>(std::size(colours)))
        return 0;
    return colours[index];
}

}

HWND find_local_window(const char* class_name, const char* title)
{
    return find_window(class_name, title);
}

HWND hit_geometry(HWND top, POINT screen)
{
    return hit_below(top, screen, false);
}

HWND hit_test(HWND top, POINT screen)
{
    return hit_below(top, screen, true);
}

void native_moved(Window& w, const RECT& client)
{
    RECT f = frame_insets(w.style, w.ex_style, has_menu(w));
    w.rect = RECT { client.left - f.left, client.top - f.top, client.right + f.right, client.bottom + f.bottom };
    if (w.style & WS_VSCROLL)
        w.rect.right += 17;
    if (w.style & WS_HSCROLL)
        w.rect.bottom += 17;
}

}

using namespace win32::user;
using win32::detail::narrow;
using win32::detail::widen;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
        wc->hCursor, wc->hbrBackground, menu_text(wc->lpszMenuName), name_text(wc->lpszClassName), nullptr, false);
}

ATOM RegisterClassW(const WNDCLASSW* wc)
{
    if (!wc || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
        wc->hCursor, wc->hbrBackground, menu_text(wc->lpszMenuName), name_text(wc->lpszClassName), nullptr, true);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
        wc->hCursor, wc->hbrBackground, menu_text(wc->lpszMenuName), name_text(wc->lpszClassName), wc->hIconSm, false);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hIcon,
        wc->hCursor, wc->hbrBackground, menu_text(wc->lpszMenuName), name_text(wc->lpszClassName), wc->hIconSm, true);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance)
{
    return unregister_class(class_key(name), instance);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance)
{
    return unregister_class(class_key(name), instance);
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR name, WNDCLASSEXA* wc)
{
    return class_info(instance, name, wc);
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* wc)
{
    return class_info(instance, name, wc);
}

int GetClassNameA(HWND window, LPSTR buffer, int size)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return copy_text(w->cls->name, buffer, size);
}

int GetClassNameW(HWND window, LPWSTR buffer, int size)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return copy_text(w->cls->name, buffer, size);
}

ULONG_PTR GetClassLongPtrA(HWND window, int index)
{
    return class_long(window, index, false, 0);
}

ULONG_PTR GetClassLongPtrW(HWND window, int index)
{
    return class_long(window, index, false, 0);
}

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value)
{
    return class_long(window, index, true, value);
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value)
{
    return class_long(window, index, true, value);
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return create_window<CREATESTRUCTA>(ex_style, class_name, window_name, style, x, y, width, height, parent, menu,
        instance, param);
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return create_window<CREATESTRUCTW>(ex_style, class_name, window_name, style, x, y, width, height, parent, menu,
        instance, param);
}

BOOL DestroyWindow(HWND window)
{
    State& s = state();
    std::vector<HWND> owned;
    {
        Lock lock(s.mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->queue != current_queue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        for (HWND h : s.top_levels)
            if (Window* o = find(h); o && o->owner == window)
                owned.push_back(h);
        if (w->native && (w->style & WS_VISIBLE))
            w->native->set_visible(false);
    }
    for (HWND h : owned)
        DestroyWindow(h);
    send_destroy(window);
    send_nc_destroy(window);
    std::vector<std::shared_ptr<win32::sdl::NativeWindow>> natives;
    {
        Lock lock(s.mutex);
        if (Window* w = find(window)) {
            forget_input(lock, *w);
            unlink(s, *w, natives);
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    if (window == kDesktop)
        return TRUE;
    {
        Lock lock(state().mutex);
        if (find(window))
            return TRUE;
    }
    return is_peer_window(window);
}

BOOL IsWindowVisible(HWND window)
{
    if (window == kDesktop)
        return TRUE;
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && is_visible(*w);
}

BOOL IsWindowEnabled(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    bool was_disabled;
    {
        Lock lock(state().mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        was_disabled = w->style & WS_DISABLED;
        if (was_disabled == !enable)
            return was_disabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    send(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was_disabled;
}

BOOL IsIconic(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && (w->style & WS_MAXIMIZE);
}

BOOL IsChild(HWND parent, HWND window)
{
    Lock lock(state().mutex);
    return is_descendant(parent, window);
}

HWND GetParent(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->parent)
        return w->parent;
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND GetAncestor(HWND window, UINT flags)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w)
        return nullptr;
    switch (flags) {
    case GA_PARENT:
        return w->parent ? w->parent : kDesktop;
    case GA_ROOT:
        return top_level_of(window);
    case GA_ROOTOWNER: {
        Window* root = find(top_level_of(window));
        while (root && root->owner) {
            Window* next = find(root->owner);
            if (!next)
                break;
            root = find(top_level_of(next->handle));
        }
        return root ? root->handle : nullptr;
    }
    default:
        return nullptr;
    }
}

HWND GetWindow(HWND window, UINT command)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (command == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (command == GW_OWNER)
        return w->owner;
    const std::vector<HWND>* siblings = &state().top_levels;
    if (w->parent)
        siblings = &find(w->parent)->children;
    auto it = std::find(siblings->begin(), siblings->end(), window);
    switch (command) {
    case GW_HWNDFIRST:
        return siblings->front();
    case GW_HWNDLAST:
        return siblings->back();
    case GW_HWNDNEXT:
        return it == siblings->end() || it + 1 == siblings->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == siblings->begin() || it == siblings->end() ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetDesktopWindow()
{
    return kDesktop;
}

HMENU GetMenu(HWND window)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR window_name)
{
    if (HWND found = find_window(class_name, window_name))
        return found;
    return find_peer_window(class_name, window_name);
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name)
{
    if (HWND found = find_window(class_name, window_name))
        return found;
    if (IS_INTRESOURCE(class_name) && class_name)
        return nullptr;
    std::string narrow_class = class_name ? narrow(class_name) : std::string();
    std::string narrow_title = window_name ? narrow(window_name) : std::string();
    return find_peer_window(class_name ? narrow_class.c_str() : nullptr, window_name ? narrow_title.c_str() : nullptr);
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param)
{
    std::vector<HWND> list;
    {
        Lock lock(state().mutex);
        list = state().top_levels;
    }
    return enumerate(list, callback, param);
}

BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC callback, LPARAM param)
{
    std::vector<HWND> list;
    {
        Lock lock(state().mutex);
        for (HWND h : state().top_levels)
            if (Window* w = find(h); w && w->queue && w->queue->thread == thread_id)
                list.push_back(h);
    }
    if (list.empty())
        return FALSE;
    return enumerate(list, callback, param);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param)
{
    std::vector<HWND> list;
    {
        Lock lock(state().mutex);
        if (parent && parent != kDesktop) {
            list = descendants(parent);
        } else {
            for (HWND h : state().top_levels) {
                list.push_back(h);
                auto more = descendants(h);
                list.insert(list.end(), more.begin(), more.end());
            }
        }
    }
    return enumerate(list, callback, param);
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id)
{
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (process_id)
        *process_id = static_cast<DWORD>(::getpid());
    return w->queue ? w->queue->thread : 0;
}

LONG GetWindowLongA(HWND window, int index)
{
    return static_cast<LONG>(window_long(window, index, false, 0, false, false));
}

LONG GetWindowLongW(HWND window, int index)
{
    return static_cast<LONG>(window_long(window, index, false, 0, false, true));
}

LONG SetWindowLongA(HWND window, int index, LONG value)
{
    return static_cast<LONG>(window_long(window, index, true, value, false, false));
}

LONG SetWindowLongW(HWND window, int index, LONG value)
{
    return static_cast<LONG>(window_long(window, index, true, value, false, true));
}

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    return window_long(window, index, false, 0, true, false);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    return window_long(window, index, false, 0, true, true);
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    return window_long(window, index, true, value, true, false);
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    return window_long(window, index, true, value, true, true);
}

int GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    return get_text(window, buffer, size);
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size)
{
    return get_text(window, buffer, size);
}

int GetWindowTextLengthA(HWND window)
{
    return text_length<char>(window);
}

int GetWindowTextLengthW(HWND window)
{
    return text_length<wchar_t>(window);
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    return set_text(window, text);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    return set_text(window, text);
}

BOOL SetPropA(HWND window, LPCSTR name, HANDLE data)
{
    return set_prop(window, name, data);
}

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data)
{
    return set_prop(window, name, data);
}

HANDLE GetPropA(HWND window, LPCSTR name)
{
    return get_prop(window, name, false);
}

HANDLE GetPropW(HWND window, LPCWSTR name)
{
    return get_prop(window, name, false);
}

HANDLE RemovePropA(HWND window, LPCSTR name)
{
    return get_prop(window, name, true);
}

HANDLE RemovePropW(HWND window, LPCWSTR name)
{
    return get_prop(window, name, true);
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window == kDesktop) {
        *rect = win32::sdl::desktop();
        return TRUE;
    }
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = window_rect_screen(*w);
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window == kDesktop) {
        RECT d = win32::sdl::desktop();
        *rect = RECT { 0, 0, d.right - d.left, d.bottom - d.top };
        return TRUE;
    }
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT c = client_in_window(*w);
    *rect = RECT { 0, 0, c.right - c.left, c.bottom - c.top };
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT f = frame_insets(style, ex_style, menu);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags)
{
    State& s = state();
    WINDOWPOS pos { window, insert_after, x, y, cx, cy, flags };
    {
        Lock lock(s.mutex);
        if (!find(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        send(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    pos.hwnd = window;
    Placement done;
    bool top_level = false;
    {
        Lock lock(s.mutex);
        Window* w = find(window);
        if (!w)
            return FALSE;
        done = apply_position(s, *w, pos);
        top_level = !w->parent;
        if (done.sized && !(pos.flags & SWP_NOREDRAW))
            invalidate_all(*w, true);
        if (done.shown && !(pos.flags & SWP_NOREDRAW))
            invalidate_all(*w, true);
        if (w->native) {
            sync_native(*w, done.shown || done.hidden);
            if (!(pos.flags & SWP_NOZORDER) && (insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST))
                w->native->set_topmost(insert_after == HWND_TOPMOST);
            if (!(pos.flags & SWP_NOZORDER) && !(pos.flags & SWP_NOACTIVATE) && insert_after == HWND_TOP)
                w->native->raise();
        }
        RECT r = w->rect;
        pos.x = r.left;
        pos.y = r.top;
        pos.cx = r.right - r.left;
        pos.cy = r.bottom - r.top;
        if (!done.moved && !(flags & SWP_FRAMECHANGED))
            pos.flags |= SWP_NOMOVE;
        if (!done.sized && !(flags & SWP_FRAMECHANGED))
            pos.flags |= SWP_NOSIZE;
    }
    if (done.shown || done.hidden)
        send(window, WM_SHOWWINDOW, done.shown ? TRUE : FALSE, 0);
    send(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (done.shown && top_level && !(flags & SWP_NOACTIVATE))
        activate(window);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(window, nullptr, x, y, width, height,
        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND window, int command)
{
    State& s = state();
    bool was_visible, top_level, visible;
    bool minimized_before, minimized_after, maximized_before, maximized_after;
    RECT client {};
    {
        Lock lock(s.mutex);
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        was_visible = w->style & WS_VISIBLE;
        top_level = !w->parent;
        minimized_before = w->style & WS_MINIMIZE;
        maximized_before = w->style & WS_MAXIMIZE;
        visible = command != SW_HIDE;
        bool minimize = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE
            || command == SW_FORCEMINIMIZE;
        bool maximize = command == SW_SHOWMAXIMIZED;
        bool restore = command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWDEFAULT;
        if (visible)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        if (minimize) {
            w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        } else if (maximize) {
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            if (top_level) {
                RECT area = win32::sdl::work_area();
                RECT f = frame_insets(w->style, w->ex_style, has_menu(*w));
                w->rect = RECT { area.left - f.left, area.top - f.left, area.right + f.right, area.bottom + f.bottom };
            }
        } else if (restore) {
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        }
        minimized_after = w->style & WS_MINIMIZE;
        maximized_after = w->style & WS_MAXIMIZE;
        if (w->native) {
            if (visible != was_visible)
                w->native->set_visible(visible);
            if (minimized_after && !minimized_before)
                w->native->minimize();
            else if (maximized_after && !maximized_before)
                w->native->maximize();
            else if (!minimized_after && !maximized_after && (minimized_before || maximized_before))
                w->native->restore();
            sync_native(*w, false);
        }
        if (visible && !was_visible)
            invalidate_all(*w, true);
        RECT c = client_in_window(*w);
        client = RECT { 0, 0, c.right - c.left, c.bottom - c.top };
        if (!visible || minimized_after) {
            if (s.foreground == window) {
                lock.unlock();
                activate(nullptr);
                lock.lock();
            }
        }
    }
    if (visible != was_visible)
        send(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if (minimized_after != minimized_before || maximized_after != maximized_before) {
        WPARAM kind = minimized_after ? SIZE_MINIMIZED : maximized_after ? SIZE_MAXIMIZED : SIZE_RESTORED;
        LPARAM size = minimized_after ? 0 : MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom));
        send(window, WM_SIZE, kind, size);
    }
    bool activates = command != SW_HIDE && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE
        && command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE && command != SW_FORCEMINIMIZE
        && command != SW_SHOWMINIMIZED;
    if (top_level && activates)
        activate(window);
    return was_visible;
}

BOOL ClientToScreen(HWND window, LPPOINT point)
{
    if (!point)
        return FALSE;
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT o = client_origin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point)
{
    if (!point)
        return FALSE;
    Lock lock(state().mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT o = client_origin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    Lock lock(state().mutex);
    POINT a {}, b {};
    if (from && from != kDesktop) {
        Window* w = find(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = client_origin(*w);
    }
    if (to && to != kDesktop) {
        Window* w = find(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = client_origin(*w);
    }
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

HWND WindowFromPoint(POINT point)
{
    HWND top = nullptr;
    {
        Lock lock(state().mutex);
        for (HWND h : state().top_levels) {
            Window* w = find(h);
            if (w && (w->style & WS_VISIBLE) && !(w->style & WS_MINIMIZE) && contains(window_rect_screen(*w), point)) {
                top = h;
                break;
            }
        }
    }
    if (!top)
        return nullptr;
    return hit_test(top, point);
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN: {
        RECT d = win32::sdl::desktop();
        return d.right - d.left;
    }
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: {
        RECT d = win32::sdl::desktop();
        return d.bottom - d.top;
    }
    case SM_XVIRTUALSCREEN:
        return win32::sdl::desktop().left;
    case SM_YVIRTUALSCREEN:
        return win32::sdl::desktop().top;
    case SM_CXFULLSCREEN: {
        RECT a = win32::sdl::work_area();
        return a.right - a.left;
    }
    case SM_CYFULLSCREEN: {
        RECT a = win32::sdl::work_area();
        return a.bottom - a.top - 19;
    }
    case SM_CXMAXIMIZED: {
        RECT a = win32::sdl::work_area();
        return a.right - a.left + 8;
    }
    case SM_CYMAXIMIZED: {
        RECT a = win32::sdl::work_area();
        return a.bottom - a.top + 8;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    case SM_CYCAPTION:
    case SM_CYMENU:
        return 19;
    case SM_CYSMCAPTION:
        return 15;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 3;
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID value, UINT)
{
    if (action == SPI_GETWORKAREA && value) {
        *static_cast<RECT*>(value) = win32::sdl::work_area();
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID value, UINT win_ini)
{
    return SystemParametersInfoA(action, param, value, win_ini);
}

DWORD GetSysColor(int index)
{
    return sys_color(index);
}

}

namespace win32 {

bool set_desktop_title(HWND window, const std::string& title)
{
    std::shared_ptr<sdl::NativeWindow> native;
    {
        user::Lock lock(user::state().mutex);
        user::Window* w = user::find(window);
        if (!w || !w->native)
            return false;
        native = w->native;
    }
    native->set_title(title);
    return true;
}

}
