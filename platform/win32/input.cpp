// Window-system events become messages; key state, focus, activation,
// capture and the cursor.

#include "platform/win32/sdl_events.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"
#include "platform/win32/user_state.h"

#include <algorithm>
#include <cmath>

namespace win32::user {

namespace {

// Turns SDL events into Win32 messages and answers the calls about keys, focus, activation,
// capture and the cursor. Events go through translate, which updates window state or puts an
// InputEvent in the queue of the window's thread. Key state is kept twice: async_keys changes as
// an event arrives, while the table in a queue's InputState changes when record_input is given the
// event. The shared state is guarded by one mutex, and activation and focus messages are gathered
// as notes under it and delivered after it is released, because window procedures may call back
// into these functions.
struct KeyInfo {
    SDL_Scancode scancode;
    int vk;
    BYTE scan; // PC scan code (set 1)
    // Becomes bit 24 of the key message's lparam. It tells apart keys that share a scan code, such
    // as Enter and keypad Enter, both 0x1C.
    bool extended;
};

// Keys by position. Letters and digits take their virtual key from the
// layout's key symbol when it is a Latin letter or a digit.
constexpr KeyInfo kKeys[] = {
    { SDL_SCANCODE_A, 'A', 0x1E, false }, { SDL_SCANCODE_B, 'B', 0x30, false }, { SDL_SCANCODE_C, 'C', 0x2E, false },
    { SDL_SCANCODE_D, 'D', 0x20, false }, { SDL_SCANCODE_E, 'E', 0x12, false }, { SDL_SCANCODE_F, 'F', 0x21, false },
    { SDL_SCANCODE_G, 'G', 0x22, false }, { SDL_SCANCODE_H, 'H', 0x23, false }, { SDL_SCANCODE_I, 'I', 0x17, false },
    { SDL_SCANCODE_J, 'J', 0x24, false }, { SDL_SCANCODE_K, 'K', 0x25, false }, { SDL_SCANCODE_L, 'L', 0x26, false },
    { SDL_SCANCODE_M, 'M', 0x32, false }, { SDL_SCANCODE_N, 'N', 0x31, false }, { SDL_SCANCODE_O, 'O', 0x18, false },
    { SDL_SCANCODE_P, 'P', 0x19, false }, { SDL_SCANCODE_Q, 'Q', 0x10, false }, { SDL_SCANCODE_R, 'R', 0x13, false },
    { SDL_SCANCODE_S, 'S', 0x1F, false }, { SDL_SCANCODE_T, 'T', 0x14, false }, { SDL_SCANCODE_U, 'U', 0x16, false },
    { SDL_SCANCODE_V, 'V', 0x2F, false }, { SDL_SCANCODE_W, 'W', 0x11, false }, { SDL_SCANCODE_X, 'X', 0x2D, false },
    { SDL_SCANCODE_Y, 'Y', 0x15, false }, { SDL_SCANCODE_Z, 'Z', 0x2C, false },
    { SDL_SCANCODE_1, '1', 0x02, false }, { SDL_SCANCODE_2, '2', 0x03, false }, { SDL_SCANCODE_3, '3', 0x04, false },
    { SDL_SCANCODE_4, '4', 0x05, false }, { SDL_SCANCODE_5, '5', 0x06, false }, { SDL_SCANCODE_6, '6', 0x07, false },
    { SDL_SCANCODE_7, '7', 0x08, false }, { SDL_SCANCODE_8, '8', 0x09, false }, { SDL_SCANCODE_9, '9', 0x0A, false },
    { SDL_SCANCODE_0, '0', 0x0B, false },
    { SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false }, { SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false },
    { SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false }, { SDL_SCANCODE_TAB, VK_TAB, 0x0F, false },
    { SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false }, { SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false },
    { SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false }, { SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false },
    { SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false }, { SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false },
    { SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false }, { SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false },
    { SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false }, { SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false },
    { SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false }, { SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false },
    { SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false }, { SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false },
    { SDL_SCANCODE_F1, VK_F1, 0x3B, false }, { SDL_SCANCODE_F2, VK_F2, 0x3C, false }, { SDL_SCANCODE_F3, VK_F3, 0x3D, false },
    { SDL_SCANCODE_F4, VK_F4, 0x3E, false }, { SDL_SCANCODE_F5, VK_F5, 0x3F, false }, { SDL_SCANCODE_F6, VK_F6, 0x40, false },
    { SDL_SCANCODE_F7, VK_F7, 0x41, false }, { SDL_SCANCODE_F8, VK_F8, 0x42, false }, { SDL_SCANCODE_F9, VK_F9, 0x43, false },
    { SDL_SCANCODE_F10, VK_F10, 0x44, false }, { SDL_SCANCODE_F11, VK_F11, 0x57, false },
    { SDL_SCANCODE_F12, VK_F12, 0x58, false }, { SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true },
    { SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false }, { SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false },
    { SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true }, { SDL_SCANCODE_HOME, VK_HOME, 0x47, true },
    { SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true }, { SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true },
    { SDL_SCANCODE_END, VK_END, 0x4F, true }, { SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true },
    { SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true }, { SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true },
    { SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true }, { SDL_SCANCODE_UP, VK_UP, 0x48, true },
    { SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true }, { SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true },
    { SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false }, { SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false },
    { SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false }, { SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true },
    { SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F, false }, { SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50, false },
    { SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51, false }, { SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B, false },
    { SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C, false }, { SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D, false },
    { SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false }, { SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48, false },
    { SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49, false }, { SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false },
    { SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false }, { SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true },
    { SDL_SCANCODE_LCTRL, VK_LCONTROL, 0x1D, false }, { SDL_SCANCODE_LSHIFT, VK_LSHIFT, 0x2A, false },
    { SDL_SCANCODE_LALT, VK_LMENU, 0x38, false }, { SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true },
    { SDL_SCANCODE_RCTRL, VK_RCONTROL, 0x1D, true }, { SDL_SCANCODE_RSHIFT, VK_RSHIFT, 0x36, false },
    { SDL_SCANCODE_RALT, VK_RMENU, 0x38, true }, { SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true },
};

// Returns a pointer into the constant table, or null for a key that is not listed; key_event drops
// such keys.
const KeyInfo* key_info(SDL_Scancode code)
{
    for (const KeyInfo& k : kKeys)
        if (k.scancode == code)
            return &k;
    return nullptr;
}

// The key the messages name for a left or right modifier.
int generic_key(int vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return vk;
    }
}

// Bit 7 of an entry means down and bit 0 is the toggle state. With toggle set on presses only, an
// entry goes 0x00, 0x81 on press, 0x01 on release, 0x80 on the next press and 0x00 again. The cast
// keeps the index within the 256 entries.
void set_down(std::array<BYTE, 256>& keys, int vk, bool down, bool toggle)
{
    BYTE& k = keys[static_cast<BYTE>(vk)];
    if (toggle)
        k ^= 0x01;
    k = down ? (k | 0x80) : (k & ~0x80);
}

// Records a key in a key table: the specific key, and the generic key down
// while either of its variants is.
void apply_key(std::array<BYTE, 256>& keys, int specific, bool down, bool toggle)
{
    // The specific key has to be written first, since the loop below reads the table to decide the
    // generic key. If right Shift is still held when left Shift goes up, VK_SHIFT therefore stays
    // down.
    set_down(keys, specific, down, toggle);
    int generic = generic_key(specific);
    if (generic != specific) {
        bool either = false;
        for (int v : { VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU })
            if (generic_key(v) == generic && (keys[v] & 0x80))
                either = true;
        set_down(keys, generic, either, toggle);
    }
}

// A message decided on under the lock and sent later. It holds a handle rather than a Window
// pointer because the window may be gone by the time of delivery.
struct Note {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Delivers system messages: at once to windows of the calling thread, as
// queued sent messages to windows of other threads.
void deliver(const std::vector<Note>& notes)
{
    for (const Note& n : notes) {
        // The lock is taken and the window looked up afresh for each note, as the procedure run
        // for an earlier note may have destroyed this window.
        Lock lock(state().mutex);
        Window* w = find(n.hwnd);
        if (!w)
            continue;
        if (w->queue == current_queue()) {
            WNDPROC proc = w->proc;
            // The procedure pointer is copied out and the lock dropped before the call, so the
            // procedure can use functions that take the mutex.
            lock.unlock();
            if (proc)
                proc(n.hwnd, n.message, n.wparam, n.lparam);
        } else {
            notify(*w, n.message, n.wparam, n.lparam);
        }
    }
}

// Queues an event for the thread that owns the top-level window and wakes it. The caller holds the
// state mutex.
void push_input(Window& top, const InputEvent& e)
{
    Queue& q = *top.queue;
    if (e.message == WM_MOUSEMOVE && !q.input.empty()) {
        InputEvent& last = q.input.back();
        // Consecutive moves over the same top-level window collapse into one: (10,10) followed by
        // (12,15) leaves a single move at (12,15). Only the last queued event is looked at, so a
        // click between two moves keeps both and the order stays true. A move that already has a
        // target is left alone.
        if (last.message == WM_MOUSEMOVE && last.top == e.top && !last.target) {
            last.screen = e.screen;
            last.time = e.time;
            wake(q);
            return;
        }
    }
    q.input.push_back(e);
    wake(q);
}

// Maps an SDL window id to a window handle, or null when the id is not known. It takes no lock
// itself, so the caller must hold the state mutex.
HWND window_for(std::uint32_t id)
{
    State& s = state();
    auto it = s.by_native.find(id);
    if (it != s.by_native.end())
        return it->second;
    return nullptr;
}

// Focus changes after activation moved to a top-level window (or away).
void focus_notes(Lock&, InputState& in, HWND top, std::vector<Note>& notes)
{
    HWND old = in.focus && find(in.focus) ? in.focus : nullptr;
    if (top) {
        // Focus that already lies in the activated window or one of its children stays there, and
        // no message is sent.
        if (old && (old == top || is_descendant(top, old)))
            return;
        // The new focus is stored before the notes go out, so a handler that asks GetFocus already
        // sees it.
        in.focus = top;
        if (old)
            notes.push_back(Note { old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(top), 0 });
        notes.push_back(Note { top, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0 });
    } else {
        in.focus = nullptr;
        if (old)
            notes.push_back(Note { old, WM_KILLFOCUS, 0, 0 });
    }
}

// Makes top the foreground window, or deactivates the application when top is null. Notes are
// gathered in the order they must arrive: the old window is told first, then WM_ACTIVATEAPP where
// it applies, then the new window and its focus change. Must be called without the state mutex, as
// it takes it and then runs window procedures.
void activate_window(HWND top, bool raise)
{
    State& s = state();
    std::vector<Note> notes;
    std::shared_ptr<sdl::NativeWindow> native;
    {
        Lock lock(s.mutex);
        if (top && !find(top))
            return;
        HWND old = s.foreground && find(s.foreground) ? s.foreground : nullptr;
        // Nothing is sent when the foreground does not change. This also ends the second pass when
        // a program has activated a window itself and SDL then reports the focus gain.
        if (old == top)
            return;
        s.foreground = top;
        // True when exactly one of the two is null, that is when the application as a whole gains
        // or loses the foreground. A switch between two of its own windows sends no
        // WM_ACTIVATEAPP.
        bool app_changes = !old != !top;
        if (old) {
            notes.push_back(Note { old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top) });
            Window* o = find(old);
            if (o->queue && o->queue->input_state->active == old)
                o->queue->input_state->active = nullptr;
            // Focus is dropped here only when nothing takes over. Otherwise the call for the new
            // window further down produces both the kill and the set message.
            if (!top)
                focus_notes(lock, *o->queue->input_state, nullptr, notes);
        }
        if (app_changes) {
            for (HWND h : s.top_levels)
                notes.push_back(Note { h, WM_ACTIVATEAPP, static_cast<WPARAM>(top ? TRUE : FALSE), 0 });
        }
        if (top) {
            Window* t = find(top);
            notes.push_back(Note { top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old) });
            t->queue->input_state->active = top;
            focus_notes(lock, *t->queue->input_state, top, notes);
            // The shared pointer keeps the native window alive after the lock is released, so
            // raising it does not depend on the Window still existing.
            if (raise)
                native = t->native;
        }
    }
    if (native)
        native->raise();
    deliver(notes);
}

// State of one batch of events: a focus loss followed by a gain in the same
// batch is a move between this process's windows, not a deactivation.
struct Batch {
    // The window that last lost the focus in this batch with no gain after it. Null means that
    // end_batch has nothing to do.
    HWND lost = nullptr;
};

// Applies one SDL window event to the window's recorded state under the lock, then activates and
// sends messages after releasing it. Events for an unknown window id are ignored.
void window_event(const SDL_WindowEvent& we, Batch& batch)
{
    State& s = state();
    std::vector<Note> notes;
    HWND activated = nullptr;
    {
        Lock lock(s.mutex);
        HWND hwnd = window_for(we.windowID);
        Window* w = find(hwnd);
        if (!w)
            return;
        switch (we.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            invalidate_all(*w, true);
            break;
        case SDL_WINDOWEVENT_MOVED: {
            RECT c = client_rect_screen(*w);
            // A position that is already recorded produces no WM_MOVE. The comparison uses the
            // client area's corner in screen coordinates.
            if (c.left == we.data1 && c.top == we.data2)
                break;
            // The rectangle is shifted with its size kept: a client area of (100,100)-(300,200)
            // reported at (150,120) gives dx 50 and dy 20, hence (150,120)-(350,220).
            LONG dx = we.data1 - c.left, dy = we.data2 - c.top;
            c = RECT { c.left + dx, c.top + dy, c.right + dx, c.bottom + dy };
            native_moved(*w, c);
            notes.push_back(Note { hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(c.left), static_cast<WORD>(c.top)) });
            break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            RECT c = client_rect_screen(*w);
            if (c.right - c.left == we.data1 && c.bottom - c.top == we.data2)
                break;
            c.right = c.left + we.data1;
            c.bottom = c.top + we.data2;
            native_moved(*w, c);
            invalidate_all(*w, true);
            // The kind comes from the style bit, which the maximized event sets. That event sends
            // no WM_SIZE itself, so the size change is what reports it.
            WPARAM kind = (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            notes.push_back(Note { hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(we.data1), static_cast<WORD>(we.data2)) });
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            if (!(w->style & WS_MINIMIZE)) {
                w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
                notes.push_back(Note { hwnd, WM_SIZE, SIZE_MINIMIZED, 0 });
            }
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // Acts only if one of the two bits was set, so a repeated restore sends no second
            // WM_SIZE. The size reported is the client size on record.
            if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
                RECT c = client_in_window(*w);
                invalidate_all(*w, true);
                notes.push_back(Note { hwnd, WM_SIZE, SIZE_RESTORED,
                    MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)) });
            }
            break;
        case SDL_WINDOWEVENT_ENTER:
            s.pointer_outside = false;
            break;
        case SDL_WINDOWEVENT_LEAVE: {
            s.pointer_outside = true;
            InputState& in = *w->queue->input_state;
            // A leave request is good for one message: the flag is cleared as WM_MOUSELEAVE is
            // posted, and the program has to call TrackMouseEvent again for another.
            if (Window* h = find(in.hover); h && h->track_leave) {
                h->track_leave = false;
                h->queue->posted.push_back(MSG { h->handle, WM_MOUSELEAVE, 0, 0, tick_count(), s.cursor });
                wake(*h->queue);
            }
            in.hover = nullptr;
            break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Only noted here, because activate_window takes the mutex and runs window procedures.
            // It is called after this block.
            activated = hwnd;
            if (batch.lost == hwnd)
                batch.lost = nullptr;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // A loss alone does not deactivate yet. A gain later in the batch cancels it, and
            // end_batch acts on what is left.
            batch.lost = hwnd;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // The close button is passed on as a system command, so the window's procedure decides
            // whether anything closes.
            notes.push_back(Note { hwnd, WM_SYSCOMMAND, SC_CLOSE, 0 });
            break;
        default:
            break;
        }
    }
    if (activated) {
        batch.lost = nullptr;
        // No raise is asked for, since the window system has already given this window the focus.
        activate_window(activated, false);
    }
    deliver(notes);
}

// Records the pointer position and button state, then queues the event. The coordinates are
// relative to the client area of the native window; a client origin of (200,100) and a point of
// (15,5) give the screen point (215,105). For a wheel event, key carries the signed wheel distance
// instead of a virtual key.
void mouse_event(std::uint32_t window_id, UINT message, int x, int y, int key, int clicks)
{
    State& s = state();
    Lock lock(s.mutex);
    HWND hwnd = window_for(window_id);
    Window* top = find(hwnd);
    if (!top)
        return;
    POINT origin = client_origin(*top);
    POINT screen { origin.x + x, origin.y + y };
    s.cursor = screen;
    s.pointer_outside = false;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // This table follows the event's arrival, not its retrieval from the queue, so
        // GetAsyncKeyState can report a button whose message is still waiting.
        set_down(s.async_keys, VK_LBUTTON, message == WM_LBUTTONDOWN, false);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        set_down(s.async_keys, VK_RBUTTON, message == WM_RBUTTONDOWN, false);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        set_down(s.async_keys, VK_MBUTTON, message == WM_MBUTTONDOWN, false);
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        set_down(s.async_keys, key, message == WM_XBUTTONDOWN, false);
        break;
    default:
        break;
    }
    // The target is left null at this stage; push_input merges moves only as long as it is null.
    InputEvent e { InputEvent::Kind::mouse, message, hwnd, nullptr, screen, key, key, 0, clicks, tick_count() };
    push_input(*top, e);
}

void key_event(const SDL_KeyboardEvent& ke)
{
    const KeyInfo* info = key_info(ke.keysym.scancode);
    if (!info)
        return;
    int specific = info->vk;
    SDL_Keycode sym = ke.keysym.sym;
    // Only letter positions are remapped. On a German layout the Y position yields 'z' and so
    // becomes 'Z'; a digit position keeps the key from the table whatever symbol the layout gives
    // it. The scan code still names the position.
    if (specific >= 'A' && specific <= 'Z' && sym >= 'a' && sym <= 'z')
        specific = static_cast<int>(sym - 'a' + 'A');
    else if (specific >= 'A' && specific <= 'Z' && sym >= '0' && sym <= '9')
        specific = static_cast<int>(sym);
    int vk = generic_key(specific);
    bool down = ke.type == SDL_KEYDOWN;
    State& s = state();
    Lock lock(s.mutex);
    bool repeat = down && ke.repeat;
    // Auto-repeat must not flip the toggle bit, or holding Caps Lock would switch it back and
    // forth.
    apply_key(s.async_keys, specific, down, down && !repeat);
    bool alt = s.async_keys[VK_MENU] & 0x80;
    bool control = s.async_keys[VK_CONTROL] & 0x80;
    // Alt with Control is not treated as a system key, since AltGr shows up as that pair. The
    // table was updated just above, so pressing Alt counts as Alt being down, while on its release
    // Alt is already up; that is why VK_MENU is tested separately for the key-up message.
    bool system = (alt && !control) || vk == VK_F10;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system || vk == VK_MENU ? WM_SYSKEYUP : WM_KEYUP);
    // Builds the Win32 key lparam: repeat count 1 in the low word, scan code from bit 16, extended
    // flag at 24, Alt at 29, previously down at 30, release at 31. For the A key (scan 0x1E) the
    // low 32 bits are 0x001E0001 on press, 0x401E0001 on repeat and 0xC01E0001 on release.
    LPARAM lp = 1 | (static_cast<LPARAM>(info->scan) << 16);
    if (info->extended)
        lp |= LPARAM { 1 } << 24;
    if (system && alt)
        lp |= LPARAM { 1 } << 29;
    if (!down || repeat)
        lp |= LPARAM { 1 } << 30;
    if (!down)
        lp |= LPARAM { 1 } << 31;
    HWND hwnd = window_for(ke.windowID);
    // An event whose window is not known goes to the foreground window. If there is none either,
    // the event is dropped, but async_keys has already been updated.
    if (!find(hwnd))
        hwnd = s.foreground;
    Window* top = find(hwnd);
    if (!top)
        return;
    // Carries both the generic key, which messages name, and the left or right one, which
    // record_input needs for the key table.
    InputEvent e { InputEvent::Kind::key, message, hwnd, nullptr, s.cursor, vk, specific, lp, 0, tick_count() };
    push_input(*top, e);
}

void text_event(const SDL_TextInputEvent& te)
{
    State& s = state();
    Lock lock(s.mutex);
    HWND hwnd = window_for(te.windowID);
    if (!find(hwnd))
        hwnd = s.foreground;
    Window* top = find(hwnd);
    if (!top)
        return;
    std::wstring text = win32::detail::widen(te.text);
    // Each wchar_t becomes its own WM_CHAR with a repeat count of 1, so a text event holding "ab"
    // queues two events. Characters come from SDL's text input rather than from the key events,
    // which leaves layouts and composition to SDL.
    for (wchar_t c : text) {
        InputEvent e { InputEvent::Kind::character, WM_CHAR, hwnd, nullptr, s.cursor, static_cast<int>(c), 0, 1, 0, tick_count() };
        push_input(*top, e);
    }
}

// Routes one SDL event to its handler; event types and mouse buttons that are not listed are
// ignored. The batch is passed through to window_event, which tracks focus losses in it.
void translate(const SDL_Event& e, Batch& batch)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        window_event(e.window, batch);
        break;
    case SDL_MOUSEMOTION:
        mouse_event(e.motion.windowID, WM_MOUSEMOVE, e.motion.x, e.motion.y, 0, 0);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT message;
        int key = 0;
        switch (e.button.button) {
        case SDL_BUTTON_LEFT:
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            key = VK_LBUTTON;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            key = VK_RBUTTON;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            key = VK_MBUTTON;
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            key = e.button.button == SDL_BUTTON_X1 ? VK_XBUTTON1 : VK_XBUTTON2;
            break;
        default:
            return;
        }
        mouse_event(e.button.windowID, message, e.button.x, e.button.y, key, e.button.clicks);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // The precise amount is preferred, with the whole-step count as the fallback when it is
        // zero. Half a step gives 0.5 * 120 = 60, and a flipped device has its sign reversed
        // first. Amounts that round to zero send nothing.
        float amount = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : static_cast<float>(e.wheel.y);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            amount = -amount;
        int delta = static_cast<int>(std::lround(amount * WHEEL_DELTA));
        if (delta != 0)
            mouse_event(e.wheel.windowID, WM_MOUSEWHEEL, e.wheel.mouseX, e.wheel.mouseY, delta, 0);
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        key_event(e.key);
        break;
    case SDL_TEXTINPUT:
        text_event(e.text);
        break;
    default:
        break;
    }
}

// Deactivates the application if a focus loss was left without a gain. The window must still be
// the foreground one, as a procedure run during the batch may have activated another. The lock is
// released before activate_window takes it again.
void end_batch(const Batch& batch)
{
    if (!batch.lost)
        return;
    bool deactivate;
    {
        Lock lock(state().mutex);
        deactivate = state().foreground == batch.lost;
    }
    if (deactivate)
        activate_window(nullptr, false);
}

// System cursors: handles are the identifiers above this base.
constexpr ULONG_PTR kCursorBase = 0x20000;

int system_cursor(HCURSOR cursor)
{
    // The subtraction is unsigned, so a null handle or one below the base wraps to a huge number,
    // matches no case and gives -1.
    ULONG_PTR id = reinterpret_cast<ULONG_PTR>(cursor) - kCursorBase;
    switch (id) {
    case 32512:
    case 32516:
        return SDL_SYSTEM_CURSOR_ARROW;
    case 32513:
        return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514:
        return SDL_SYSTEM_CURSOR_WAIT;
    case 32515:
        return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32642:
        return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32643:
        return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32644:
        return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32645:
        return SDL_SYSTEM_CURSOR_SIZENS;
    case 32646:
        return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32648:
        return SDL_SYSTEM_CURSOR_NO;
    case 32649:
        return SDL_SYSTEM_CURSOR_HAND;
    case 32650:
        return SDL_SYSTEM_CURSOR_WAITARROW;
    default:
        return -1;
    }
}

HCURSOR load_cursor(HINSTANCE instance, const void* name)
{
    // Only predefined cursors are served: no module and an integer name. Name 32512 (0x7F00)
    // becomes handle 0x27F00, and system_cursor then checks that this handle has a shape before it
    // is returned.
    if (!instance && IS_INTRESOURCE(name)) {
        HCURSOR cursor = reinterpret_cast<HCURSOR>(kCursorBase + reinterpret_cast<ULONG_PTR>(name));
        if (system_cursor(cursor) >= 0)
            return cursor;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Brings the visible cursor in line with the count and the current handle. A negative count or a
// null cursor passes -1 in place of a shape. The caller holds the mutex that guards both fields.
void show_current_cursor(State& s)
{
    if (s.cursor_count < 0 || !s.current_cursor)
        sdl::show_cursor(-1);
    else
        sdl::show_cursor(system_cursor(s.current_cursor));
}

std::shared_ptr<Queue> queue_for_thread(DWORD thread)
{
    return thread == current_thread() ? current_queue() : queue_of(thread);
}

}

void pump_events()
{
    // The events are taken as one list so that a focus loss and the matching gain can be judged
    // together; end_batch must come after the last of them.
    std::vector<SDL_Event> events = take_native_events();
    if (events.empty())
        return;
    Batch batch;
    for (const SDL_Event& e : events)
        translate(e, batch);
    end_batch(batch);
}

// Window procedures may run before this returns, so callers release the state mutex first and look
// their handles up again afterwards.
void activate(HWND top)
{
    activate_window(top, true);
}

// Moves the keyboard focus in two locked steps with activation between them, and returns the
// window that had it, or null. A null argument just removes the focus from the calling thread's
// input state.
HWND set_focus(HWND hwnd)
{
    State& s = state();
    HWND top = nullptr;
    {
        Lock lock(s.mutex);
        auto self = current_queue();
        InputState& in = *self->input_state;
        HWND old = in.focus && find(in.focus) ? in.focus : nullptr;
        if (!hwnd) {
            in.focus = nullptr;
            lock.unlock();
            if (old)
                deliver({ Note { old, WM_KILLFOCUS, 0, 0 } });
            return old;
        }
        Window* w = find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Focus can only go to a window whose thread shares this thread's input state, which is
        // the case for the same thread or after AttachThreadInput. Disabled windows are refused as
        // well.
        if (w->queue->input_state != self->input_state || (w->style & WS_DISABLED))
            return nullptr;
        top = top_level_of(hwnd);
    }
    if (top)
        activate(top);
    std::vector<Note> notes;
    HWND old;
    {
        // Activation may have run window procedures and moved the focus to the top-level window,
        // so both the old focus and hwnd are looked up again here.
        Lock lock(s.mutex);
        InputState& in = *current_queue()->input_state;
        old = in.focus && find(in.focus) ? in.focus : nullptr;
        if (old == hwnd || !find(hwnd))
            return old;
        in.focus = hwnd;
        if (old)
            notes.push_back(Note { old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0 });
        notes.push_back(Note { hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0 });
    }
    deliver(notes);
    return old;
}

// Clears the handles that point at the window or its descendants from each queue's input state and
// from the foreground. No messages are sent. Threads that are attached share one state, which is
// then visited twice without further effect.
void forget_input(Lock&, Window& w)
{
    State& s = state();
    auto gone = [&](HWND h) { return h && (h == w.handle || is_descendant(w.handle, h)); };
    for (auto& [thread, q] : s.queues) {
        InputState& in = *q->input_state;
        if (gone(in.focus))
            in.focus = nullptr;
        if (gone(in.capture)) {
            in.capture = nullptr;
            // The native capture has to end together with the recorded one, or the pointer would
            // stay bound to a window that is going away.
            win32::sdl::capture_pointer(false);
        }
        if (gone(in.active))
            in.active = nullptr;
        if (gone(in.hover))
            in.hover = nullptr;
    }
    if (gone(s.foreground))
        s.foreground = nullptr;
}

// Applies an event to the input state of the queue it came through, the table GetKeyState and
// GetKeyboardState read. The caller holds the mutex; target is the window that becomes the hovered
// one for a mouse event.
void record_input(Lock&, Queue& q, const InputEvent& e, HWND target)
{
    InputState& in = *q.input_state;
    if (e.kind == InputEvent::Kind::key) {
        bool down = e.message == WM_KEYDOWN || e.message == WM_SYSKEYDOWN;
        // Bit 30 is the previously-down flag set by key_event. Releases carry it too, so it means
        // a repeat only together with a press.
        bool repeat = down && (e.lparam & (LPARAM { 1 } << 30));
        apply_key(in.keys, e.specific, down, down && !repeat);
        return;
    }
    if (e.kind != InputEvent::Kind::mouse)
        return;
    switch (e.message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        set_down(in.keys, VK_LBUTTON, e.message == WM_LBUTTONDOWN, false);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        set_down(in.keys, VK_RBUTTON, e.message == WM_RBUTTONDOWN, false);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        set_down(in.keys, VK_MBUTTON, e.message == WM_MBUTTONDOWN, false);
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        set_down(in.keys, e.key, e.message == WM_XBUTTONDOWN, false);
        break;
    default:
        break;
    }
    // When the pointer passes from one window to another, the one left behind gets its
    // WM_MOUSELEAVE if it asked for it. SDL's own leave event covers only the native window as a
    // whole.
    if (in.hover != target) {
        if (Window* h = find(in.hover); h && h->track_leave) {
            h->track_leave = false;
            h->queue->posted.push_back(MSG { h->handle, WM_MOUSELEAVE, 0, 0, tick_count(), e.screen });
            wake(*h->queue);
        }
        in.hover = target;
    }
}

}

namespace win32 {

// Treats a single event as a complete batch. A focus loss passed in here deactivates at once, even
// if the matching gain comes with the next call.
void handle_sdl_event(const SDL_Event& event)
{
    using namespace win32::user;
    Batch batch;
    translate(event, batch);
    end_batch(batch);
}

// Returns 0 for an unknown window or one without a native window of its own, such as a child; SDL
// does not use 0 as a window id.
std::uint32_t sdl_window_id(HWND window)
{
    using namespace win32::user;
    Lock lock(state().mutex);
    Window* w = find(window);
    return w && w->native ? w->native->id() : 0;
}

bool shown_picture(HWND window, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    using namespace win32::user;
    std::shared_ptr<sdl::NativeWindow> native;
    {
        Lock lock(state().mutex);
        Window* w = find(window);
        if (!w || !w->native)
            return false;
        // The shared pointer keeps the native window alive while its picture is read outside the
        // lock.
        native = w->native;
    }
    return native->shown(pixels, width, height);
}

}

using namespace win32::user;

extern "C" {

SHORT GetKeyState(int key)
{
    Lock lock(state().mutex);
    BYTE k = current_queue()->input_state->keys[static_cast<BYTE>(key)];
    // The down state fills the high byte and bit 7, so the result is negative; the toggle is bit
    // 0. A key that is down and toggled gives 0xFF81, one that is up and toggled 0x0001.
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int key)
{
    Lock lock(state().mutex);
    BYTE k = state().async_keys[static_cast<BYTE>(key)];
    // Only the top bit is ever set. There is no low bit for presses since the previous call, so a
    // program has to poll while the key is held.
    return static_cast<SHORT>((k & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* keys)
{
    if (!keys) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lock(state().mutex);
    const auto& table = current_queue()->input_state->keys;
    // The caller's buffer must have room for all 256 entries.
    std::copy(table.begin(), table.end(), keys);
    return TRUE;
}

// Joins or separates the input state of two threads. A thread cannot be attached to itself, and
// both must have a queue.
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL join)
{
    Lock lock(state().mutex);
    auto a = queue_for_thread(attach);
    auto b = queue_for_thread(attach_to);
    if (attach == attach_to || !a || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (join) {
        // Both queues now point at the same object, so focus, active window, capture and key table
        // are common to them. The state that a had before is dropped by this queue, not merged.
        a->input_state = b->input_state;
        return TRUE;
    }
    if (a->input_state != b->input_state) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // On detaching, a gets a fresh state with a copy of the keys and keeps only those handles
    // whose window belongs to its own queue. The state of b is left as it was.
    auto own = std::make_shared<InputState>();
    own->keys = b->input_state->keys;
    auto mine = [&](HWND h) {
        Window* w = find(h);
        return w && w->queue == a ? h : nullptr;
    };
    own->focus = mine(b->input_state->focus);
    own->active = mine(b->input_state->active);
    own->capture = mine(b->input_state->capture);
    a->input_state = own;
    return TRUE;
}

HWND SetFocus(HWND window)
{
    return set_focus(window);
}

HWND GetFocus()
{
    Lock lock(state().mutex);
    HWND f = current_queue()->input_state->focus;
    return find(f) ? f : nullptr;
}

HWND GetActiveWindow()
{
    Lock lock(state().mutex);
    HWND a = current_queue()->input_state->active;
    return find(a) ? a : nullptr;
}

HWND SetActiveWindow(HWND window)
{
    HWND old = GetActiveWindow();
    HWND top;
    {
        Lock lock(state().mutex);
        if (!find(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A child window stands for its top-level window, since only those are activated.
        top = top_level_of(window);
    }
    activate(top);
    return old;
}

HWND GetForegroundWindow()
{
    Lock lock(state().mutex);
    HWND f = state().foreground;
    return find(f) ? f : nullptr;
}

BOOL SetForegroundWindow(HWND window)
{
    HWND top;
    {
        Lock lock(state().mutex);
        if (!find(window))
            return FALSE;
        top = top_level_of(window);
    }
    activate(top);
    return TRUE;
}

HWND SetCapture(HWND window)
{
    HWND old;
    {
        Lock lock(state().mutex);
        if (!find(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        InputState& in = *current_queue()->input_state;
        old = in.capture && find(in.capture) ? in.capture : nullptr;
        // Capture belongs to the calling thread's input state and is stored before the old window
        // is told, so a handler of WM_CAPTURECHANGED sees the new owner.
        in.capture = window;
    }
    win32::sdl::capture_pointer(true);
    // Sent without the lock, as the receiving procedure may call back. Capturing again for the
    // same window sends nothing.
    if (old && old != window)
        send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

BOOL ReleaseCapture()
{
    HWND old;
    {
        Lock lock(state().mutex);
        InputState& in = *current_queue()->input_state;
        old = in.capture && find(in.capture) ? in.capture : nullptr;
        // Cleared before WM_CAPTURECHANGED goes out, so GetCapture in its handler already returns
        // null. Calling this without a capture sends no message and still succeeds.
        in.capture = nullptr;
    }
    win32::sdl::capture_pointer(false);
    if (old)
        send(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    Lock lock(state().mutex);
    HWND c = current_queue()->input_state->capture;
    return find(c) ? c : nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track)
{
    // Hover tracking is not offered: a request that includes TME_HOVER fails as a whole, even if
    // it also asks for the leave message.
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || (track->dwFlags & TME_HOVER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    Lock lock(s.mutex);
    Window* w = find(track->hwndTrack);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (track->dwFlags & TME_CANCEL) {
        if (track->dwFlags & TME_LEAVE)
            w->track_leave = false;
        return TRUE;
    }
    if (track->dwFlags & TME_LEAVE) {
        // Not under the pointer now: the leave comes at once.
        if (w->queue->input_state->hover != w->handle || s.pointer_outside) {
            w->queue->posted.push_back(MSG { w->handle, WM_MOUSELEAVE, 0, 0, tick_count(), s.cursor });
            wake(*w->queue);
        } else {
            // Stays set until the pointer leaves the window or the request is cancelled, and is
            // cleared as the message is posted.
            w->track_leave = true;
        }
    }
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    bool outside;
    {
        Lock lock(s.mutex);
        *point = s.cursor;
        outside = s.pointer_outside;
    }
    POINT global;
    // While the pointer is outside the program's windows no motion events update the record, so
    // the global position is asked for. If that fails, the last recorded position stands.
    if (outside && win32::sdl::global_pointer(global))
        *point = global;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    {
        Lock lock(state().mutex);
        // Recorded at once, so that GetCursorPos returns the new place without waiting for a
        // motion event.
        state().cursor = POINT { x, y };
    }
    win32::sdl::warp_pointer(x, y);
    return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    return load_cursor(instance, name);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    return load_cursor(instance, name);
}

HCURSOR SetCursor(HCURSOR cursor)
{
    State& s = state();
    Lock lock(s.mutex);
    HCURSOR old = s.current_cursor;
    // Null is accepted and hides the cursor. A handle that stands for no known shape leaves the
    // current cursor in place.
    if (cursor && system_cursor(cursor) < 0) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return old;
    }
    s.current_cursor = cursor;
    if (old != cursor)
        show_current_cursor(s);
    return old;
}

HCURSOR GetCursor()
{
    Lock lock(state().mutex);
    return state().current_cursor;
}

int ShowCursor(BOOL show)
{
    State& s = state();
    Lock lock(s.mutex);
    // The count adds up over calls: from 0, hiding twice gives -2, and it takes two calls to show
    // before the cursor is visible again at 0.
    s.cursor_count += show ? 1 : -1;
    show_current_cursor(s);
    return s.cursor_count;
}

}
