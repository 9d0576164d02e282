#pragma once

// The seam between the window manager and SDL: video start-up, the native
// windows behind top-level windows, the desktop and the event queue. Every SDL
// call of the library goes through here, under one lock, so that any thread
// may create, change or pump windows. Not exported.

#include "platform/win32/wintypes.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32::sdl {

/// The lock that serialises every SDL call of the library. Never held while a
/// window procedure runs; taken after the window manager's lock when both are
/// needed.
std::unique_lock<std::recursive_mutex> lock();

/// Starts SDL's video (once); false when no video driver can be started.
bool video();

/// True when the video driver is a headless one (offscreen or dummy).
bool headless();

/// The desktop and its usable part, in screen coordinates; empty without video.
RECT desktop();
RECT work_area();

/// The SDL window behind a top-level window. Destroyed with its last owner:
/// the window manager drops its reference when the window is destroyed, a GL
/// context keeps its own.
class NativeWindow {
public:
    struct Options {
        std::string title;
        RECT client; // screen position and size of the client area
        bool visible = false;
        bool decorated = true;
        bool resizable = false;
        bool topmost = false;
    };
    /// Null when SDL cannot make the window.
    static std::shared_ptr<NativeWindow> create(const Options& options);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    std::uint32_t id() const { return id_; }
    /// For the GL context only; use under lock().
    SDL_Window* window() const { return window_; }
    bool has_gl() const { return gl_; }
    /// GL contexts made for the window (create_gl_context) count themselves
    /// here, under lock(); while one exists it draws the window, and show()
    /// does nothing.
    void count_gl_context(int delta) { contexts_ += delta; }
    bool drawn_by_gl() const { return contexts_ > 0; }
    /// Shows 0x00RRGGBB top-down pixels at the window's top left. A window
    /// made for GL shows them through a GL context of its own, made at the
    /// first showing and never counted, so that a device can still get a
    /// context of the window later; its SDL surface is never taken. A window
    /// made without GL shows them in its surface.
    void show(const std::uint32_t* pixels, int width, int height);
    /// The pixels the window shows (its front buffer, or its surface), top
    /// down; false when show() has shown nothing, or another context draws it.
    bool shown(std::vector<std::uint32_t>& pixels, int& width, int& height);

    void set_title(const std::string& title);
    void set_client(const RECT& client);
    void set_visible(bool visible);
    void minimize();
    void maximize();
    void restore();
    void raise();
    void set_decorated(bool decorated);
    void set_resizable(bool resizable);
    void set_topmost(bool topmost);

private:
    NativeWindow(SDL_Window* window, bool gl);
    SDL_Window* window_;
    std::uint32_t id_;
    bool gl_;
    template <typename Use>
    bool with_show_context(Use use);
    std::atomic<int> contexts_ { 0 };
    bool shown_ = false; // under lock()
    SDL_GLContext show_context_ = nullptr; // under lock(); current only inside show() and shown()
};

/// Takes every event waiting in SDL's queue (after letting SDL read the
/// window system's), oldest first. Events pushed on other threads are not
/// there: see user::take_native_events.
std::vector<SDL_Event> take_events();

/// SDL's event filter, set as its video starts, before any event is queued
/// (setting one empties SDL's queue): it moves what SDL_PushEvent hands it on
/// a thread that is not taking SDL's events into the waiting threads' own
/// queue, and answers 0 for it. Defined with those threads (native_wake.cpp).
int filter_pushed_event(void* data, SDL_Event* event);

/// The file descriptor of the window system's connection behind the window
/// (the X server's socket), which becomes readable when its events come; -1
/// where SDL has none (headless drivers). Use under lock().
int connection_of(SDL_Window* window);

/// How SDL's events come while a thread that owns native windows waits.
enum class EventArrival {
    /// Only as SDL_PushEvent adds them (headless drivers: nothing comes from outside the process).
    pushed,
    /// Also from the window system's connection (connection()).
    connection,
    /// Only when SDL is pumped: the queue must be looked at every little while.
    pumped,
};
EventArrival event_arrival();
/// The window system's connection of the native windows made so far (see connection_of); -1 without one.
int connection();

/// Pointer position in screen coordinates from the window system; false on a
/// headless driver, which has no pointer of its own.
bool global_pointer(POINT& point);
void warp_pointer(int x, int y);
/// Keeps pointer events coming while the pointer is outside the windows.
void capture_pointer(bool capture);
/// Shows one of SDL's system cursors (SDL_SystemCursor), or hides the pointer
/// for -1.
void show_cursor(int system_cursor);

/// Clipboard text (UTF-8) through SDL; empty when there is none.
bool has_clipboard_text();
std::string clipboard_text();
bool set_clipboard_text(const std::string& text);

}
