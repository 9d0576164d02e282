// Message queues: posting, sending across threads, retrieval and timers.

#include "platform/win32/event_source.h"
#include "platform/win32/user_state.h"
#include "platform/win32/window_peers.h"

#include <thread>

#include <algorithm>

namespace win32::user {

namespace {

const HWND kThreadOnly = reinterpret_cast<HWND>(-1);

void finish(SentMessage& m, LRESULT result)
{
    m.result = result;
    m.done = true;
    if (m.sender)
        wake(*m.sender);
}

// Handles the messages other threads sent to this one, oldest first. The lock
// is released while each window procedure runs.
void serve_sent(Lock& lock, Queue& q)
{
    while (!q.sent.empty()) {
        std::shared_ptr<SentMessage> m = q.sent.front();
        q.sent.pop_front();
        Window* w = find(m->hwnd);
        WNDPROC proc = w ? w->proc : nullptr;
        bool from_thread = m->sender != nullptr;
        if (from_thread)
            ++q.in_send;
        lock.unlock();
        LRESULT result = 0;
        try {
            if (proc)
                result = proc(m->hwnd, m->message, m->wparam, m->lparam);
        } catch (...) {
            lock.lock();
            if (from_thread)
                --q.in_send;
            finish(*m, 0); // the sender is released before the exception goes on
            throw;
        }
        lock.lock();
        if (from_thread)
            --q.in_send;
        finish(*m, result);
    }
}

bool in_range(UINT message, UINT first, UINT last)
{
    if (first == 0 && last == 0)
        return true;
    return message >= first && message <= last;
}

bool window_matches(HWND message_window, HWND filter)
{
    if (!filter)
        return true;
    if (filter == kThreadOnly)
        return message_window == nullptr;
    return message_window == filter || is_descendant(filter, message_window);
}

MSG make_msg(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    MSG m { hwnd, message, wparam, lparam, tick_count(), state().cursor };
    return m;
}

WPARAM mouse_keys(const InputState& in)
{
    WPARAM k = 0;
    if (in.keys[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (in.keys[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (in.keys[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (in.keys[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    if (in.keys[VK_MBUTTON] & 0x80)
        k |= MK_MBUTTON;
    if (in.keys[VK_XBUTTON1] & 0x80)
        k |= MK_XBUTTON1;
    if (in.keys[VK_XBUTTON2] & 0x80)
        k |= MK_XBUTTON2;
    return k;
}

bool is_button_down(UINT m)
{
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_XBUTTONDOWN;
}

// The window an input event goes to, by geometry only (capture, focus).
HWND input_target(const Queue& q, const InputEvent& e)
{
    if (e.target)
        return e.target;
    const InputState& in = *q.input_state;
    if (e.kind == InputEvent::Kind::mouse) {
        if (in.capture && find(in.capture))
            return in.capture;
        Window* top = find(e.top);
        if (!top)
            return nullptr;
        HWND hit = hit_geometry(e.top, e.screen);
        return hit ? hit : e.top;
    }
    if (in.focus && find(in.focus))
        return in.focus;
    if (in.active && find(in.active))
        return in.active;
    return find(e.top) ? e.top : nullptr;
}

// Builds the message an input event becomes for its target window.
MSG input_message(const Queue& q, const InputEvent& e, HWND target)
{
    MSG m = make_msg(target, e.message, 0, 0);
    m.time = e.time;
    m.pt = e.screen;
    Window* w = find(target);
    if (e.kind == InputEvent::Kind::mouse) {
        WPARAM keys = mouse_keys(*q.input_state);
        if (e.message == WM_MOUSEWHEEL) {
            m.wParam = MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(static_cast<short>(e.key)));
            m.lParam = MAKELPARAM(static_cast<WORD>(e.screen.x), static_cast<WORD>(e.screen.y));
        } else {
            POINT o = w ? client_origin(*w) : POINT {};
            m.lParam = MAKELPARAM(static_cast<WORD>(e.screen.x - o.x), static_cast<WORD>(e.screen.y - o.y));
            m.wParam = keys;
            if (e.message == WM_XBUTTONDOWN || e.message == WM_XBUTTONUP)
                m.wParam |= MAKEWPARAM(0, e.key == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
            if (is_button_down(e.message) && e.clicks >= 2 && e.clicks % 2 == 0 && w && w->cls
                && (w->cls->style & CS_DBLCLKS))
                m.message = e.message + 2; // WM_xBUTTONDBLCLK follows WM_xBUTTONDOWN by 2
        }
    } else {
        m.wParam = static_cast<WPARAM>(e.key);
        m.lParam = e.lparam;
    }
    return m;
}

struct Filter {
    HWND window;
    UINT first;
    UINT last;
};

bool take_posted(Queue& q, MSG* out, const Filter& f, bool remove)
{
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!in_range(it->message, f.first, f.last) || !window_matches(it->hwnd, f.window))
            continue;
        *out = *it;
        if (remove)
            q.posted.erase(it);
        return true;
    }
    return false;
}

// Input: resolved at the time it is taken. Returns 1 when a message was
// taken, 0 when there is none, -1 when an event moved to another thread's
// queue (look again).
int take_input(Lock& lock, Queue& q, MSG* out, const Filter& f, bool remove)
{
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
        HWND target = input_target(q, *it);
        if (!target) {
            if (remove) {
                q.input.erase(it);
                return -1;
            }
            continue;
        }
        if (!in_range(it->message, f.first, f.last) && !in_range(it->message + 2, f.first, f.last))
            continue;
        if (!window_matches(target, f.window))
            continue;
        if (!remove) {
            *out = input_message(q, *it, target);
            return 1;
        }
        InputEvent e = *it;
        q.input.erase(it);
        // Mouse input not held by a capture asks the windows of this thread
        // whether they are transparent to it.
        if (e.kind == InputEvent::Kind::mouse && !e.target && target != q.input_state->capture) {
            lock.unlock();
            HWND asked = hit_test(e.top, e.screen);
            lock.lock();
            if (asked && find(asked))
                target = asked;
        }
        Window* w = find(target);
        if (!w)
            return -1;
        if (w->queue.get() != &q) {
            e.target = target;
            w->queue->input.push_front(e);
            wake(*w->queue);
            return -1;
        }
        record_input(lock, q, e, target);
        *out = input_message(q, e, target);
        if (e.kind == InputEvent::Kind::mouse && target != q.input_state->capture) {
            lock.unlock();
            send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, static_cast<WORD>(out->message)));
            lock.lock();
        }
        return 1;
    }
    return 0;
}

bool needs_paint(const Window& w)
{
    bool pending = w.internal_paint || (w.update.right > w.update.left && w.update.bottom > w.update.top);
    return pending && is_visible(w);
}

HWND find_paint(const Queue& q, HWND window_filter, HWND start)
{
    Window* w = find(start);
    if (!w)
        return nullptr;
    if (w->queue.get() == &q && needs_paint(*w) && window_matches(w->handle, window_filter))
        return w->handle;
    for (HWND c : w->children) {
        if (HWND found = find_paint(q, window_filter, c))
            return found;
    }
    return nullptr;
}

bool take_paint(Queue& q, MSG* out, const Filter& f, bool remove)
{
    if (!in_range(WM_PAINT, f.first, f.last))
        return false;
    for (HWND top : state().top_levels) {
        if (HWND h = find_paint(q, f.window, top)) {
            *out = make_msg(h, WM_PAINT, 0, 0);
            if (remove)
                find(h)->internal_paint = false;
            return true;
        }
    }
    return false;
}

bool take_timer(Queue& q, MSG* out, const Filter& f, bool remove)
{
    if (!in_range(WM_TIMER, f.first, f.last))
        return false;
    auto now = Clock::now();
    for (Timer& t : q.timers) {
        if (t.due > now || !window_matches(t.hwnd, f.window))
            continue;
        *out = make_msg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        if (remove)
            t.due = now + std::chrono::milliseconds(t.period);
        return true;
    }
    return false;
}

// One look at the queue in retrieval order. Returns true with a message.
bool look(Lock& lock, Queue& q, MSG* out, const Filter& f, UINT flags)
{
    bool remove = flags & PM_REMOVE;
    for (;;) {
        serve_sent(lock, q);
        if (take_posted(q, out, f, remove))
            return true;
        int input = take_input(lock, q, out, f, remove);
        if (input > 0)
            return true;
        if (input < 0)
            continue;
        if (!q.sent.empty())
            continue;
        if (q.quit) {
            *out = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
            if (remove)
                q.quit = false;
            return true;
        }
        if (take_paint(q, out, f, remove))
            return true;
        return take_timer(q, out, f, remove);
    }
}

Clock::time_point next_wake(const Queue& q)
{
    auto deadline = Clock::time_point::max();
    for (const Timer& t : q.timers)
        deadline = std::min(deadline, t.due);
    if (q.native_windows > 0)
        deadline = std::min(deadline, q.foreign ? Clock::now() + kPumpInterval : native_deadline());
    return deadline;
}

void wait_for_more(Lock& lock, Queue& q)
{
    auto deadline = next_wake(q);
    if (event_source* source = q.foreign) {
        // The source's own wait ends when the queue is woken (wake calls it).
        auto timeout = std::chrono::milliseconds(-1);
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = std::max(left, std::chrono::milliseconds(0));
        }
        lock.unlock();
        source->wait(timeout);
        lock.lock();
        return;
    }
    if (q.native_windows > 0) {
        // Woken by wake() as the condition variable would be, and by SDL's events.
        q.native_wake.wait(lock, deadline);
        return;
    }
    if (deadline == Clock::time_point::max())
        q.wake.wait(lock);
    else
        q.wake.wait_until(lock, deadline);
}

void pump_if_needed(Lock& lock, Queue& q)
{
    event_source* source = q.foreign;
    const bool native = q.native_windows > 0;
    if (!native && !source)
        return;
    lock.unlock();
    if (source)
        source->poll();
    if (native)
        pump_events();
    lock.lock();
}

bool check_filter(HWND window)
{
    if (!window || window == kThreadOnly)
        return true;
    return find(window) != nullptr;
}

BOOL get_message(LPMSG msg, HWND window, UINT first, UINT last)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    State& s = state();
    Lock lock(s.mutex);
    if (!check_filter(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    auto q = current_queue();
    Filter f { window, first, last };
    for (;;) {
        pump_if_needed(lock, *q);
        if (look(lock, *q, msg, f, PM_REMOVE)) {
            q->message_time = msg->time;
            q->message_pos = msg->pt;
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        wait_for_more(lock, *q);
    }
}

BOOL peek_message(LPMSG msg, HWND window, UINT first, UINT last, UINT flags)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    Lock lock(s.mutex);
    if (!check_filter(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto q = current_queue();
    pump_if_needed(lock, *q);
    if (!look(lock, *q, msg, Filter { window, first, last }, flags))
        return FALSE;
    if (flags & PM_REMOVE) {
        q->message_time = msg->time;
        q->message_pos = msg->pt;
    }
    return TRUE;
}

BOOL post(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    State& s = state();
    Lock lock(s.mutex);
    std::shared_ptr<Queue> q;
    if (!window) {
        q = current_queue();
    } else {
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    }
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    q->posted.push_back(make_msg(window, message, wparam, lparam));
    wake(*q);
    return TRUE;
}

BOOL post_thread(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam)
{
    State& s = state();
    Lock lock(s.mutex);
    auto q = thread == current_thread() ? current_queue() : queue_of(thread);
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    q->posted.push_back(make_msg(nullptr, message, wparam, lparam));
    wake(*q);
    return TRUE;
}

BOOL send_notify(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    State& s = state();
    Lock lock(s.mutex);
    Window* w = find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->queue == current_queue()) {
        lock.unlock();
        send(window, message, wparam, lparam);
        return TRUE;
    }
    notify(*w, message, wparam, lparam);
    return TRUE;
}

LRESULT dispatch(const MSG* msg)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    WNDPROC proc = nullptr;
    {
        Lock lock(state().mutex);
        Window* w = find(msg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue != current_queue()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = w->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

// The control characters the keyboard layout gives for keys without text.
wchar_t control_character(int vk, bool control, bool alt)
{
    switch (vk) {
    case VK_BACK:
        return 8;
    case VK_TAB:
        return 9;
    case VK_RETURN:
        return control ? 10 : 13;
    case VK_ESCAPE:
        return 27;
    default:
        break;
    }
    if (control && !alt && vk >= 'A' && vk <= 'Z')
        return static_cast<wchar_t>(vk - 'A' + 1);
    return 0;
}

}

LRESULT call_while_serving(std::function<LRESULT()> call)
{
    State& s = state();
    Lock lock(s.mutex);
    auto self = current_queue();
    auto m = std::make_shared<SentMessage>(SentMessage { nullptr, 0, 0, 0, self });
    // The call owns all it uses, so it may outlive a caller left by an exception.
    std::thread([m, call = std::move(call)] {
        LRESULT result = call();
        Lock done(state().mutex);
        finish(*m, result);
    }).detach();
    while (!m->done) {
        if (!self->sent.empty()) {
            serve_sent(lock, *self);
            continue;
        }
        self->wake.wait(lock);
    }
    return m->result;
}

LRESULT send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    State& s = state();
    Lock lock(s.mutex);
    Window* w = find(hwnd);
    if (!w) {
        lock.unlock();
        if (is_peer_window(hwnd))
            return send_to_peer(hwnd, message, wparam, lparam);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto self = current_queue();
    if (w->queue == self) {
        WNDPROC proc = w->proc;
        lock.unlock();
        return proc ? proc(hwnd, message, wparam, lparam) : 0;
    }
    auto target = w->queue;
    if (!target || !target->alive)
        return 0;
    auto m = std::make_shared<SentMessage>(SentMessage { hwnd, message, wparam, lparam, self });
    target->sent.push_back(m);
    wake(*target);
    // Messages sent to this thread while it waits are handled here, so that
    // two threads sending to each other both get their answers.
    while (!m->done) {
        if (!self->sent.empty()) {
            serve_sent(lock, *self);
            continue;
        }
        self->wake.wait(lock);
    }
    return m->result;
}

}

namespace win32 {

void set_event_source(event_source* source)
{
    user::Lock lock(user::state().mutex);
    user::current_queue()->foreign = source;
}

}

using namespace win32::user;

extern "C" {

BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last)
{
    return get_message(msg, window, first, last);
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last)
{
    return get_message(msg, window, first, last);
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove)
{
    return peek_message(msg, window, first, last, remove);
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove)
{
    return peek_message(msg, window, first, last, remove);
}

BOOL WaitMessage()
{
    State& s = state();
    Lock lock(s.mutex);
    auto q = current_queue();
    MSG probe;
    for (;;) {
        pump_if_needed(lock, *q);
        if (look(lock, *q, &probe, Filter { nullptr, 0, 0 }, PM_NOREMOVE))
            return TRUE;
        wait_for_more(lock, *q);
    }
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg)
        return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
    bool control = GetKeyState(VK_CONTROL) < 0;
    bool alt = GetKeyState(VK_MENU) < 0;
    wchar_t c = control_character(static_cast<int>(msg->wParam), control, alt);
    if (c) {
        UINT message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        PostMessageW(msg->hwnd, message, static_cast<WPARAM>(c), msg->lParam);
    }
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    return dispatch(msg);
}

LRESULT DispatchMessageW(const MSG* msg)
{
    return dispatch(msg);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return post(window, message, wparam, lparam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return post(window, message, wparam, lparam);
}

BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return post_thread(thread_id, message, wparam, lparam);
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return post_thread(thread_id, message, wparam, lparam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return send(window, message, wparam, lparam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return send(window, message, wparam, lparam);
}

BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return send_notify(window, message, wparam, lparam);
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return send_notify(window, message, wparam, lparam);
}

void PostQuitMessage(int exit_code)
{
    State& s = state();
    Lock lock(s.mutex);
    auto q = current_queue();
    q->quit = true;
    q->quit_code = exit_code;
    wake(*q);
}

BOOL InSendMessage()
{
    Lock lock(state().mutex);
    return current_queue()->in_send > 0;
}

LONG GetMessageTime()
{
    Lock lock(state().mutex);
    return static_cast<LONG>(current_queue()->message_time);
}

DWORD GetMessagePos()
{
    Lock lock(state().mutex);
    POINT p = current_queue()->message_pos;
    return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    State& s = state();
    Lock lock(s.mutex);
    std::shared_ptr<Queue> q;
    if (window) {
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue;
    } else {
        q = current_queue();
    }
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    auto due = Clock::now() + std::chrono::milliseconds(elapse);
    // A window timer answers with its identifier (1 for identifier 0).
    UINT_PTR result = window ? (id ? id : 1) : id;
    auto same = [&](const Timer& t) { return t.hwnd == window && t.id == id; };
    auto it = std::find_if(q->timers.begin(), q->timers.end(), same);
    if (it != q->timers.end()) {
        it->period = elapse;
        it->proc = proc;
        it->due = due;
    } else {
        if (!window) {
            // A thread timer gets an identifier of its own unless it replaces one.
            while (std::any_of(q->timers.begin(), q->timers.end(),
                [&](const Timer& t) { return !t.hwnd && t.id == q->next_timer; }))
                ++q->next_timer;
            id = q->next_timer++;
            result = id;
        }
        q->timers.push_back(Timer { window, id, elapse, proc, due });
    }
    wake(*q);
    return result;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    State& s = state();
    Lock lock(s.mutex);
    std::shared_ptr<Queue> q;
    if (window) {
        Window* w = find(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    } else {
        q = current_queue();
    }
    auto removed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (!removed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}
