#include "platform/win32/sdl_video.h"

#include "platform/win32/video_driver.h"

#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace win32::sdl {

namespace {

struct Video {
    std::recursive_mutex mutex;
    bool tried = false;
    bool ok = false;
    bool headless = false;
    bool x11 = false;
    std::atomic<int> connection { -1 }; // set under mutex, with the first native window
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
    // SDL keeps state for each thread that calls it (the last error, the
    // current GL context) and frees it only for the threads it starts itself:
    // every thread that calls SDL here frees its own as it ends.
    struct ThreadEnd {
        ~ThreadEnd() { SDL_TLSCleanup(); }
    };
    static thread_local ThreadEnd thread_end;
    (void)thread_end;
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
            SDL_SetEventFilter(filter_pushed_event, nullptr);
            const char* driver = SDL_GetCurrentVideoDriver();
            v.headless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
            v.x11 = driver && std::strcmp(driver, "x11") == 0;
            set_gl_attributes();
#if defined(__SANITIZE_ADDRESS__)
            // SDL unloads the GL library with the last GL window, and Mesa
            // then unloads its driver, whose own allocations the leak check
            // finds unreachable and can no longer name for a suppression.
            // Sanitizer builds hold one load of it for the process (a failed
            // load leaves windows to do without GL, as before).
            SDL_GL_LoadLibrary(nullptr);
#endif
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

}

namespace win32 {

std::string video_driver()
{
    if (!sdl::video())
        return {};
    auto guard = sdl::lock();
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

bool video_driver_headless()
{
    return sdl::headless();
}

}

namespace win32::sdl {

EventArrival event_arrival()
{
    if (!video())
        return EventArrival::pumped;
    Video& v = video_state();
    if (v.headless)
        return EventArrival::pushed;
    return v.x11 && v.connection >= 0 ? EventArrival::connection : EventArrival::pumped;
}

int connection()
{
    return video_state().connection;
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
    Video& v = video_state();
    if (v.x11 && v.connection < 0)
        v.connection = connection_of(window);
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
    if (show_context_)
        SDL_GL_DeleteContext(show_context_);
    SDL_DestroyWindow(window_);
}

namespace {

// The few GL entry points the window's own showing needs, taken with its
// context current.
struct ShowGL {
    void (*clear_color)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*clear)(GLbitfield) = nullptr;
    void (*viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*window_pos)(GLint, GLint) = nullptr;
    void (*pixel_zoom)(GLfloat, GLfloat) = nullptr;
    void (*draw_pixels)(GLsizei, GLsizei, GLenum, GLenum, const void*) = nullptr;
    void (*read_buffer)(GLenum) = nullptr;
    void (*read_pixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;

    bool load()
    {
        auto get = [](auto& to, const char* name) {
            to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(SDL_GL_GetProcAddress(name));
            return to != nullptr;
        };
        return get(clear_color, "glClearColor") && get(clear, "glClear") && get(viewport, "glViewport")
            && get(window_pos, "glWindowPos2i") && get(pixel_zoom, "glPixelZoom")
            && get(draw_pixels, "glDrawPixels") && get(read_buffer, "glReadBuffer")
            && get(read_pixels, "glReadPixels");
    }
};

}

template <typename Use>
bool NativeWindow::with_show_context(Use use)
{
    // Under lock(): no other context of the window is made meanwhile, and
    // while one exists (a device's, which its own thread may hold current on
    // this window) the window's own context stays unused.
    if (drawn_by_gl())
        return false;
    SDL_Window* previous_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    if (!show_context_) {
        show_context_ = SDL_GL_CreateContext(window_); // current on success
        if (show_context_)
            SDL_GL_SetSwapInterval(0); // showing never waits for the display
    }
    bool used = false;
    if (show_context_ && SDL_GL_MakeCurrent(window_, show_context_) == 0) {
        ShowGL gl;
        used = gl.load() && use(gl);
    }
    if (previous)
        SDL_GL_MakeCurrent(previous_window, previous);
    else
        SDL_GL_MakeCurrent(window_, nullptr);
    return used;
}

void NativeWindow::show(const std::uint32_t* pixels, int width, int height)
{
    auto guard = lock();
    if (!pixels || width <= 0 || height <= 0)
        return;
    if (!gl_) {
        // A window made without GL never gets a context: its surface is free.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface)
            return;
        const int w = std::min(width, surface->w), h = std::min(height, surface->h);
        if (w <= 0 || h <= 0)
            return;
        if (SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, width * 4, surface->format->format,
                surface->pixels, surface->pitch)
            != 0)
            return;
        shown_ = SDL_UpdateWindowSurface(window_) == 0;
        return;
    }
    // A window made for GL never takes its surface (a GL context could not be
    // made on it afterwards): it shows through a context of its own.
    const bool drawn = with_show_context([&](ShowGL& gl) {
        int drawable_width = 0, drawable_height = 0;
        SDL_GL_GetDrawableSize(window_, &drawable_width, &drawable_height);
        gl.viewport(0, 0, drawable_width, drawable_height);
        gl.clear_color(0, 0, 0, 1);
        gl.clear(GL_COLOR_BUFFER_BIT);
        gl.window_pos(0, drawable_height); // the rows are top-down
        gl.pixel_zoom(1, -1);
        gl.draw_pixels(width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        gl.pixel_zoom(1, 1);
        SDL_GL_SwapWindow(window_);
        return true;
    });
    if (drawn)
        shown_ = true;
}

bool NativeWindow::shown(std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    auto guard = lock();
    if (!shown_)
        return false;
    if (!gl_) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface)
            return false;
        width = surface->w;
        height = surface->h;
        pixels.assign(static_cast<std::size_t>(width) * height, 0);
        if (SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                SDL_PIXELFORMAT_RGB888, pixels.data(), width * 4)
            != 0)
            return false;
    } else {
        const bool read = with_show_context([&](ShowGL& gl) {
            SDL_GL_GetDrawableSize(window_, &width, &height);
            if (width <= 0 || height <= 0)
                return false;
            std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * height);
            gl.read_buffer(GL_FRONT);
            gl.read_pixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
            pixels.resize(rows.size());
            for (int y = 0; y < height; ++y) // GL's rows are bottom-up
                std::copy_n(&rows[static_cast<std::size_t>(height - 1 - y) * width], width,
                            &pixels[static_cast<std::size_t>(y) * width]);
            return true;
        });
        if (!read)
            return false;
    }
    for (std::uint32_t& pixel : pixels)
        pixel &= 0x00FFFFFF;
    return true;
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
