#pragma once

// The window manager's state: classes, the window tree, thread message queues
// and input state, all under one process-wide lock. Window procedures are
// never called with the lock held. Not exported.

#include "platform/win32/winuser.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

union SDL_Event;

namespace win32 {
struct event_source;
}

namespace win32::sdl {
class NativeWindow;
}

namespace win32::user {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

struct Class {
    std::wstring name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON icon_small = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::wstring menu_name;
    std::vector<BYTE> extra;
    int window_extra = 0;
    int windows = 0;
    bool unicode = false; // registered with a W function
};

/// Key state, focus, capture and the active window of one thread, or of the
/// threads joined by AttachThreadInput.
struct InputState {
    std::array<BYTE, 256> keys {}; // 0x80 down, 0x01 toggled
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    HWND hover = nullptr; // the window the last mouse message went to
};

struct Queue;

/// A message sent to a window of another thread. A notification has no sender
/// and nobody waits for it.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::shared_ptr<Queue> sender;
    LRESULT result = 0;
    bool done = false;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

/// Raw input from the window system, waiting in the queue of the thread that
/// owns the top-level window it arrived in. The window it goes to is decided
/// when the thread takes it (capture, focus and hit-testing at that time).
struct InputEvent {
    enum class Kind { mouse, key, character } kind;
    UINT message;   // WM_MOUSEMOVE, button, wheel, WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP, WM_CHAR
    HWND top;       // the top-level window the event arrived in
    HWND target;    // set once resolved (or for keys with a known target)
    POINT screen;   // pointer position
    int key;        // virtual key (keys), button virtual key (buttons), wheel delta, character
    int specific;   // keys: the left or right variant of a modifier key (VK_LSHIFT...), else the key
    LPARAM lparam;  // keys: repeat count, scan code and flags
    int clicks;     // buttons: SDL's click count
    DWORD time;
};

/// Where SDL's events come only when it is pumped, or while another toolkit's
/// loop holds the thread, a thread that owns native windows looks at SDL's
/// queue this often while it waits.
inline constexpr auto kPumpInterval = std::chrono::milliseconds(10);

/// Ends the wait of a thread that waits for its native windows' events,
/// which poll() rather than a condition variable serves (see wait_native):
/// an eventfd, made at the thread's first such wait. An event another thread
/// pushes into SDL sets it too, once the event waits to be taken
/// (take_native_events).
class NativeWake {
public:
    NativeWake() = default;
    ~NativeWake();
    NativeWake(const NativeWake&) = delete;
    NativeWake& operator=(const NativeWake&) = delete;

    /// Any thread, with the window manager's lock held.
    void wake();
    /// On the queue's thread: waits, without the window manager's lock (the
    /// caller releases it and passes it), until wake() is called, SDL gets an
    /// event or the deadline passes.
    void wait(Lock& lock, Clock::time_point deadline);

private:
    int fd_ = -1; // under the window manager's lock
};

/// When a thread that owns native windows looks at SDL's queue next, at the
/// latest, if nothing wakes it before; never while nothing but pushes can
/// bring an event, since a push wakes the thread.
Clock::time_point native_deadline();
/// Takes every event waiting, oldest first: those pushed into SDL outside a
/// take, then SDL's own queue after letting SDL read the window system's.
/// Any thread, without the window manager's lock.
std::vector<SDL_Event> take_native_events();

struct Queue {
    DWORD thread = 0;
    bool alive = true;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::vector<Timer> timers;
    bool quit = false;
    int quit_code = 0;
    std::shared_ptr<InputState> input_state = std::make_shared<InputState>();
    int native_windows = 0; // top-level windows with an SDL window: this thread pumps SDL
    int in_send = 0;
    UINT_PTR next_timer = 0x7FFF;
    DWORD message_time = 0;
    POINT message_pos {};
    event_source* foreign = nullptr; // served while the thread waits (set_event_source)
    NativeWake native_wake;          // while the thread waits for its native windows' events
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<Class> cls;
    std::shared_ptr<Queue> queue;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD ex_style = 0;
    HWND parent = nullptr; // null for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children; // z-order, topmost first
    RECT rect {};               // window rectangle in the parent's client coordinates (screen for top-level)
    std::wstring text;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr; // the child id for child windows
    LONG_PTR user_data = 0;
    std::vector<BYTE> extra;
    std::map<std::wstring, HANDLE> props;
    HICON icon_big = nullptr;
    HICON icon_small = nullptr;
    RECT update {};
    bool erase = false;
    bool internal_paint = false;
    bool alive = true;
    bool destroying = false;
    bool track_leave = false;
    bool unicode = false; // its procedure reads texts as wide characters (W class or procedure)
    std::shared_ptr<sdl::NativeWindow> native;
};

struct State {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::vector<HWND> top_levels; // z-order, topmost first
    std::unordered_map<std::uint32_t, HWND> by_native;
    std::vector<std::shared_ptr<Class>> classes;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::map<std::wstring, ATOM> atoms; // folded names
    std::unordered_map<ATOM, std::wstring> atom_names;
    ATOM next_atom = 0xC000;
    std::uintptr_t next_handle = 0x10020;
    std::array<BYTE, 256> async_keys {};
    POINT cursor {};
    bool pointer_outside = true;
    HWND foreground = nullptr;
    HCURSOR current_cursor = nullptr;
    int cursor_count = 0;
    int cascade = 0;
};

State& state();

/// The desktop window: always valid, the parent of every top-level window.
inline const HWND kDesktop = reinterpret_cast<HWND>(std::uintptr_t { 0x10010 });

// --- under the lock -------------------------------------------------------

/// The live window behind a handle, or null.
Window* find(HWND hwnd);
std::shared_ptr<Window> find_shared(HWND hwnd);
/// The calling thread's queue, made on first use.
std::shared_ptr<Queue> current_queue();
std::shared_ptr<Queue> queue_of(DWORD thread);
DWORD current_thread();

/// A character folded for comparing names without regard to case (Latin,
/// Latin-1, Greek and Cyrillic letters).
wchar_t fold_case(wchar_t c);
/// A name or atom (a value below 0x10000) as the key used for classes,
/// properties and clipboard formats; null names give an empty key.
std::wstring atom_key(const wchar_t* name);
std::wstring atom_key(const char* name);
/// Adds a name to the atom table (names compare without regard to case).
ATOM add_atom(const std::wstring& name);

/// The frame around the client area for a style.
RECT frame_insets(DWORD style, DWORD ex_style, bool menu);
bool has_menu(const Window& w);
/// The client rectangle in the window's own rectangle's coordinates.
RECT client_in_window(const Window& w);
/// Screen position of the window rectangle and of the client area's origin.
RECT window_rect_screen(const Window& w);
POINT client_origin(const Window& w);
RECT client_rect_screen(const Window& w);
bool is_visible(const Window& w);
bool is_descendant(HWND ancestor, HWND hwnd);
HWND top_level_of(HWND hwnd);
/// Wakes the threads waiting on a queue.
void wake(Queue& q);
/// The deepest visible, enabled window under a screen point below a
/// top-level window, by geometry alone.
HWND hit_geometry(HWND top, POINT screen);
/// Queues a message for the window's procedure on its own thread without
/// waiting (the way the system tells windows about input state changes).
void notify(Window& w, UINT message, WPARAM wparam, LPARAM lparam);
/// Adds the whole client area of a window and its children to their update
/// areas.
void invalidate_all(Window& w, bool erase);
/// The top-level window's native window was moved or resized by the user.
void native_moved(Window& w, const RECT& client);

/// Milliseconds on the monotonic clock (message times).
DWORD tick_count();

// --- without the lock -----------------------------------------------------

/// Sends on the calling thread (the caller owns the window) or across threads.
LRESULT send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
/// Lets the SDL events waiting become messages (input.cpp).
void pump_events();
/// The window that input at a screen point goes to, below a top-level window;
/// windows of the calling thread that answer WM_NCHITTEST with HTTRANSPARENT
/// are passed over.
HWND hit_test(HWND top, POINT screen);
/// Makes a top-level window the active one, with its activation messages.
void activate(HWND top);
/// Sets the focus window of a thread's input state, with its messages.
HWND set_focus(HWND hwnd);
/// Forgets a window that is being destroyed in the input state.
void forget_input(Lock& lock, Window& w);
/// Applies one input event taken by the calling thread to its key state and
/// pointer tracking.
void record_input(Lock& lock, Queue& q, const InputEvent& e, HWND target);

}
