#include "platform/win32/user_state.h"
#include "platform/win32/event_source.h"

#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace win32::user {

namespace {

// Frame metrics (pixels).
constexpr LONG kBorder = 1;
constexpr LONG kFixedFrame = 3;
constexpr LONG kSizingFrame = 4;
constexpr LONG kEdge = 2;
constexpr LONG kCaption = 19;
constexpr LONG kSmallCaption = 15;
constexpr LONG kMenu = 19;
constexpr LONG kScrollBar = 17;

void thread_ended(const std::shared_ptr<Queue>& q);

// Ends the calling thread's queue with the thread: messages waiting for an
// answer get 0 and the thread's windows go away without messages.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder()
    {
        if (queue)
            thread_ended(queue);
    }
};

thread_local QueueHolder t_queue;

void unlink_silently(State& s, Window& w, std::vector<std::shared_ptr<sdl::NativeWindow>>& natives)
{
    for (HWND child : std::vector<HWND>(w.children)) {
        if (Window* c = find(child))
            unlink_silently(s, *c, natives);
    }
    w.alive = false;
    if (w.native) {
        s.by_native.erase(w.native->id());
        natives.push_back(std::move(w.native));
        if (w.queue)
            --w.queue->native_windows;
    }
    if (w.cls)
        --w.cls->windows;
    auto drop = [&](std::vector<HWND>& list) { std::erase(list, w.handle); };
    if (w.parent) {
        if (Window* p = find(w.parent))
            drop(p->children);
    } else {
        drop(s.top_levels);
    }
    if (s.foreground == w.handle)
        s.foreground = nullptr;
    s.windows.erase(w.handle);
}

void thread_ended(const std::shared_ptr<Queue>& q)
{
    std::vector<std::shared_ptr<sdl::NativeWindow>> natives;
    {
        State& s = state();
        Lock lock(s.mutex);
        q->alive = false;
        for (auto& m : q->sent) {
            m->done = true;
            m->result = 0;
            if (m->sender)
                wake(*m->sender);
        }
        q->sent.clear();
        q->posted.clear();
        q->input.clear();
        q->timers.clear();
        std::vector<HWND> owned;
        for (auto& [h, w] : s.windows) {
            if (w->queue == q && !w->parent)
                owned.push_back(h);
        }
        for (HWND h : owned) {
            if (Window* w = find(h)) {
                forget_input(lock, *w);
                unlink_silently(s, *w, natives);
            }
        }
        s.queues.erase(q->thread);
    }
    natives.clear(); // SDL windows close outside the window manager's lock
}

}

State& state()
{
    static State* s = new State; // outlives thread-exit handlers at process exit
    return *s;
}

DWORD current_thread()
{
    static thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

Window* find(HWND hwnd)
{
    State& s = state();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<Window> find_shared(HWND hwnd)
{
    State& s = state();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> current_queue()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<Queue>();
        q->thread = current_thread();
        state().queues[q->thread] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

std::shared_ptr<Queue> queue_of(DWORD thread)
{
    State& s = state();
    auto it = s.queues.find(thread);
    return it == s.queues.end() ? nullptr : it->second;
}

wchar_t fold_case(wchar_t c)
{
    if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB)
        || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

std::wstring atom_key(const wchar_t* name)
{
    if (!name)
        return {};
    if (IS_INTRESOURCE(name))
        return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    std::wstring key(name);
    for (wchar_t& c : key)
        c = fold_case(c);
    return key;
}

std::wstring atom_key(const char* name)
{
    if (!name)
        return {};
    if (IS_INTRESOURCE(name))
        return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    std::wstring wide = win32::detail::widen(name);
    return atom_key(wide.c_str());
}

ATOM add_atom(const std::wstring& name)
{
    State& s = state();
    std::wstring key = atom_key(name.c_str());
    auto it = s.atoms.find(key);
    if (it != s.atoms.end())
        return it->second;
    if (s.next_atom == 0xFFFF)
        return 0;
    ATOM atom = s.next_atom++;
    s.atoms.emplace(key, atom);
    s.atom_names.emplace(atom, name);
    return atom;
}

RECT frame_insets(DWORD style, DWORD ex_style, bool menu)
{
    LONG side = 0;
    bool dialog_frame = (style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME);
    if (style & WS_THICKFRAME)
        side = kSizingFrame;
    else if (dialog_frame)
        side = kFixedFrame;
    else if (style & WS_BORDER)
        side = kBorder;
    if (ex_style & WS_EX_CLIENTEDGE)
        side += kEdge;
    if (ex_style & WS_EX_STATICEDGE)
        side += kBorder;
    LONG top = side;
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += (ex_style & WS_EX_TOOLWINDOW) ? kSmallCaption : kCaption;
    if (menu)
        top += kMenu;
    return RECT { side, top, side, side };
}

bool has_menu(const Window& w)
{
    return !(w.style & WS_CHILD) && w.menu;
}

RECT client_in_window(const Window& w)
{
    RECT f = frame_insets(w.style, w.ex_style, has_menu(w));
    LONG width = w.rect.right - w.rect.left;
    LONG height = w.rect.bottom - w.rect.top;
    RECT c { f.left, f.top, width - f.right, height - f.bottom };
    if (w.style & WS_VSCROLL)
        c.right -= kScrollBar;
    if (w.style & WS_HSCROLL)
        c.bottom -= kScrollBar;
    if (c.right < c.left)
        c.right = c.left;
    if (c.bottom < c.top)
        c.bottom = c.top;
    return c;
}

RECT window_rect_screen(const Window& w)
{
    RECT r = w.rect;
    if (w.parent) {
        if (Window* p = find(w.parent)) {
            POINT o = client_origin(*p);
            r.left += o.x;
            r.right += o.x;
            r.top += o.y;
            r.bottom += o.y;
        }
    }
    return r;
}

POINT client_origin(const Window& w)
{
    RECT r = window_rect_screen(w);
    RECT c = client_in_window(w);
    return POINT { r.left + c.left, r.top + c.top };
}

RECT client_rect_screen(const Window& w)
{
    POINT o = client_origin(w);
    RECT c = client_in_window(w);
    return RECT { o.x, o.y, o.x + (c.right - c.left), o.y + (c.bottom - c.top) };
}

bool is_visible(const Window& w)
{
    const Window* p = &w;
    while (p) {
        if (!(p->style & WS_VISIBLE))
            return false;
        p = p->parent ? find(p->parent) : nullptr;
    }
    return true;
}

bool is_descendant(HWND ancestor, HWND hwnd)
{
    Window* w = find(hwnd);
    while (w && w->parent) {
        if (w->parent == ancestor)
            return true;
        w = find(w->parent);
    }
    return false;
}

HWND top_level_of(HWND hwnd)
{
    Window* w = find(hwnd);
    while (w && w->parent)
        w = find(w->parent);
    return w ? w->handle : nullptr;
}

void wake(Queue& q)
{
    q.wake.notify_all();
    q.native_wake.wake();
    if (q.foreign)
        q.foreign->wake();
}

void notify(Window& w, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!w.queue || !w.queue->alive)
        return;
    auto m = std::make_shared<SentMessage>(SentMessage { w.handle, message, wparam, lparam, nullptr });
    w.queue->sent.push_back(std::move(m));
    wake(*w.queue);
}

DWORD tick_count()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

}

extern "C" DWORD GetCurrentThreadId()
{
    return win32::user::current_thread();
}
