// The GL context of a top-level window, over SDL's GL support (GLX or EGL on
// a display, EGL under the offscreen driver).

#include "platform/win32/gl_context.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/user_state.h"

namespace win32 {

namespace {

class SdlGLContext final : public GLContext {
public:
    SdlGLContext(std::shared_ptr<sdl::NativeWindow> window, SDL_GLContext context)
        : window_(std::move(window))
        , context_(context)
    {
        window_->count_gl_context(1); // under sdl::lock(), as create_gl_context makes it
    }

    ~SdlGLContext() override
    {
        auto guard = sdl::lock();
        if (SDL_GL_GetCurrentContext() == context_)
            SDL_GL_MakeCurrent(window_->window(), nullptr);
        SDL_GL_DeleteContext(context_);
        window_->count_gl_context(-1); // gone: the window may show through its own again
    }

    bool make_current() override
    {
        auto guard = sdl::lock();
        return SDL_GL_MakeCurrent(window_->window(), context_) == 0;
    }

    void release_current() override
    {
        auto guard = sdl::lock();
        if (SDL_GL_GetCurrentContext() == context_)
            SDL_GL_MakeCurrent(window_->window(), nullptr);
    }

    void swap_buffers() override
    {
        auto guard = sdl::lock();
        SDL_GL_SwapWindow(window_->window());
    }

    void* proc_address(const char* name) override
    {
        auto guard = sdl::lock();
        return SDL_GL_GetProcAddress(name);
    }

    void drawable_size(int& width, int& height) override
    {
        auto guard = sdl::lock();
        SDL_GL_GetDrawableSize(window_->window(), &width, &height);
    }

private:
    std::shared_ptr<sdl::NativeWindow> window_; // the SDL window lives as long as its context
    SDL_GLContext context_;
};

}

std::unique_ptr<GLContext> create_gl_context(HWND window)
{
    std::shared_ptr<sdl::NativeWindow> native;
    {
        user::Lock lock(user::state().mutex);
        user::Window* w = user::find(window);
        if (!w || !w->native || !w->native->has_gl())
            return nullptr;
        native = w->native;
    }
    auto guard = sdl::lock();
    // Creating a context makes it current; the calling thread gets back what
    // it had, and the new context is free for any thread to take.
    SDL_Window* previous_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    SDL_GLContext context = SDL_GL_CreateContext(native->window());
    if (!context)
        return nullptr;
    if (previous)
        SDL_GL_MakeCurrent(previous_window, previous);
    else
        SDL_GL_MakeCurrent(native->window(), nullptr);
    return std::make_unique<SdlGLContext>(std::move(native), context);
}

}
