#include "platform/win32/sdl_video.h"

#include <array>
#include <cstring>

namespace win32::sdl {

namespace {

struct Video {
    std::recursive_mutex mutex;
    bool tried = false;
    bool ok = false;
    bool headless = false;
    std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cursors {};
};

Video& video_state()
{
    static Video* v = new Video; // outlives every window and context
    return *v;
}

// The GL attributes every native window is made with, so that any of them can
// get a context: OpenGL 2.1 or later in the compatibility profile, double
// buffered, with a 24-bit depth and an 8-bit stencil buffer.
void set_gl_attributes()
{
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

RECT to_rect(const SDL_Rect& r)
{
    return RECT { r.x, r.y, r.x + r.w, r.y + r.h };
}

}

std::unique_lock<std::recursive_mutex> lock()
{
    return std::unique_lock(video_state().mutex);
}

bool video()
{
    Video& v = video_state();
    auto guard = lock();
    if (!v.tried) {
        v.tried = true;
        // The window manager sends the quit itself (WM_CLOSE); a minimised
        // full-screen window must stay as it is.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        v.ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (v.ok) {
            const char* driver = SDL_GetCurrentVideoDriver();
            v.headless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
            set_gl_attributes();
            SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
            SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
        }
    }
    return v.ok;
}

bool headless()
{
    return video() && video_state().headless;
}

RECT desktop()
{
    if (!video())
        return RECT {};
    auto guard = lock();
    SDL_Rect r;
    if (SDL_GetDisplayBounds(0, &r) != 0)
        return RECT {};
    return to_rect(r);
}

RECT work_area()
{
    if (!video())
        return RECT {};
    auto guard = lock();
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0)
        return RECT {};
    return to_rect(r);
}

std::shared_ptr<NativeWindow> NativeWindow::create(const Options& o)
{
    if (!video())
        return nullptr;
    auto guard = lock();
    Uint32 flags = o.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (!o.decorated)
        flags |= SDL_WINDOW_BORDERLESS;
    if (o.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (o.topmost)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    int w = std::max<LONG>(1, o.client.right - o.client.left);
    int h = std::max<LONG>(1, o.client.bottom - o.client.top);
    bool gl = true;
    SDL_Window* window
        = SDL_CreateWindow(o.title.c_str(), o.client.left, o.client.top, w, h, flags | SDL_WINDOW_OPENGL);
    if (!window) {
        gl = false; // no GL driver: the window still works, without a context
        window = SDL_CreateWindow(o.title.c_str(), o.client.left, o.client.top, w, h, flags);
    }
    if (!window)
        return nullptr;
    return std::shared_ptr<NativeWindow>(new NativeWindow(window, gl));
}

NativeWindow::NativeWindow(SDL_Window* window, bool gl)
    : window_(window)
    , id_(SDL_GetWindowID(window))
    , gl_(gl)
{
}

NativeWindow::~NativeWindow()
{
    auto guard = lock();
    SDL_DestroyWindow(window_);
}

void NativeWindow::set_title(const std::string& title)
{
    auto guard = lock();
    SDL_SetWindowTitle(window_, title.c_str());
}

void NativeWindow::set_client(const RECT& client)
{
    auto guard = lock();
    int w = std::max<LONG>(1, client.right - client.left);
    int h = std::max<LONG>(1, client.bottom - client.top);
    int cw = 0, ch = 0, cx = 0, cy = 0;
    SDL_GetWindowSize(window_, &cw, &ch);
    SDL_GetWindowPosition(window_, &cx, &cy);
    if (cw != w || ch != h)
        SDL_SetWindowSize(window_, w, h);
    if (cx != client.left || cy != client.top)
        SDL_SetWindowPosition(window_, client.left, client.top);
}

void NativeWindow::set_visible(bool visible)
{
    auto guard = lock();
    if (visible)
        SDL_ShowWindow(window_);
    else
        SDL_HideWindow(window_);
}

void NativeWindow::minimize()
{
    auto guard = lock();
    SDL_MinimizeWindow(window_);
}

void NativeWindow::maximize()
{
    auto guard = lock();
    SDL_MaximizeWindow(window_);
}

void NativeWindow::restore()
{
    auto guard = lock();
    SDL_RestoreWindow(window_);
}

void NativeWindow::raise()
{
    auto guard = lock();
    SDL_RaiseWindow(window_);
}

void NativeWindow::set_decorated(bool decorated)
{
    auto guard = lock();
    SDL_SetWindowBordered(window_, decorated ? SDL_TRUE : SDL_FALSE);
}

void NativeWindow::set_resizable(bool resizable)
{
    auto guard = lock();
    SDL_SetWindowResizable(window_, resizable ? SDL_TRUE : SDL_FALSE);
}

void NativeWindow::set_topmost(bool topmost)
{
    auto guard = lock();
    SDL_SetWindowAlwaysOnTop(window_, topmost ? SDL_TRUE : SDL_FALSE);
}

std::vector<SDL_Event> take_events()
{
    std::vector<SDL_Event> events;
    if (!video())
        return events;
    auto guard = lock();
    SDL_PumpEvents();
    SDL_Event buffer[64];
    for (;;) {
        int n = SDL_PeepEvents(buffer, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (n <= 0)
            break;
        events.insert(events.end(), buffer, buffer + n);
    }
    return events;
}

bool global_pointer(POINT& point)
{
    if (headless() || !video())
        return false;
    auto guard = lock();
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    point = POINT { x, y };
    return true;
}

void warp_pointer(int x, int y)
{
    if (headless() || !video())
        return;
    auto guard = lock();
    SDL_WarpMouseGlobal(x, y);
}

void capture_pointer(bool capture)
{
    if (headless() || !video())
        return;
    auto guard = lock();
    SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void show_cursor(int system_cursor)
{
    if (!video())
        return;
    Video& v = video_state();
    auto guard = lock();
    if (system_cursor < 0 || system_cursor >= SDL_NUM_SYSTEM_CURSORS) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_Cursor*& cursor = v.cursors[system_cursor];
    if (!cursor)
        cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(system_cursor));
    if (cursor)
        SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
}

bool has_clipboard_text()
{
    if (!video())
        return false;
    auto guard = lock();
    return SDL_HasClipboardText() == SDL_TRUE;
}

std::string clipboard_text()
{
    if (!video())
        return {};
    auto guard = lock();
    char* text = SDL_GetClipboardText();
    std::string result = text ? text : "";
    SDL_free(text);
    return result;
}

bool set_clipboard_text(const std::string& text)
{
    if (!video())
        return false;
    auto guard = lock();
    return SDL_SetClipboardText(text.c_str()) == 0;
}

}
