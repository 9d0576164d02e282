#pragma once

// What the plain programs that floor the player's pages share: a 640x480
// SDL2 window with an OpenGL 2.1 context, RGBA textures drawn as quads at
// page coordinates, presentation 25 times a second, and an end on SIGTERM
// with status 0. With KAV_FRAME_TIMES naming a file, the time of each
// presentation is appended to it as the player's device writes them
// (microseconds of the monotonic clock, one a line).

#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace floors {

inline volatile std::sig_atomic_t g_stop = 0;

inline void on_term(int)
{
    g_stop = 1;
}

class Window {
public:
    static constexpr int width = 640, height = 480;

    /// False when no window or context can be made; with depth, a 24-bit
    /// depth and an 8-bit stencil buffer too.
    bool open(float red, float green, float blue, bool depth = false)
    {
        std::signal(SIGTERM, on_term);
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth ? 24 : 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, depth ? 8 : 0);
        m_window = SDL_CreateWindow("floor", 0, 0, width, height, SDL_WINDOW_OPENGL);
        m_context = m_window ? SDL_GL_CreateContext(m_window) : nullptr;
        if (!m_context)
            return false;
        glViewport(0, 0, width, height);
        glClearColor(red, green, blue, 1.0f);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -1, 1);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        m_next = std::chrono::steady_clock::now();
        if (const char* times = std::getenv("KAV_FRAME_TIMES"); times && *times)
            m_times = std::fopen(times, "a");
        return true;
    }

    ~Window()
    {
        if (m_times)
            std::fclose(m_times);
        if (m_context)
            SDL_GL_DeleteContext(m_context);
        if (m_window)
            SDL_DestroyWindow(m_window);
        SDL_Quit();
    }

    /// A texture of w x h RGBA pixels (none: uninitialised), linearly filtered.
    static GLuint texture(int w, int h, const std::uint8_t* rgba)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return name;
    }

    /// The texture on the page's rectangle (x, y, w, h).
    static void quad(GLuint name, float x, float y, float w, float h)
    {
        glBindTexture(GL_TEXTURE_2D, name);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(x, y);
        glTexCoord2f(1, 0);
        glVertex2f(x + w, y);
        glTexCoord2f(1, 1);
        glVertex2f(x + w, y + h);
        glTexCoord2f(0, 1);
        glVertex2f(x, y + h);
        glEnd();
    }

    /// Handles the window's events and clears it; false once SIGTERM came.
    bool begin_frame()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        glClear(GL_COLOR_BUFFER_BIT);
        return !g_stop;
    }

    /// Presents the frame and waits for the next one, 40 ms after the last.
    void present()
    {
        SDL_GL_SwapWindow(m_window);
        if (m_times) {
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            std::fprintf(m_times, "%lld\n", static_cast<long long>(now.count()));
            std::fflush(m_times);
        }
        m_next += std::chrono::microseconds(40000);
        const auto now = std::chrono::steady_clock::now();
        if (m_next < now)
            m_next = now;
        std::this_thread::sleep_until(m_next);
    }

private:
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    std::chrono::steady_clock::time_point m_next;
    std::FILE* m_times = nullptr;
};

}
