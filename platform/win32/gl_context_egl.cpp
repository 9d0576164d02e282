/*
 * Creates desktop OpenGL contexts that need no window by giving each one an EGL pbuffer as its
 * framebuffer. The factory obtains a display shared by the whole process, picks a config, makes
 * the surface and then the context, and hands both to an object that destroys them. A failure at
 * any step yields null. The new context is not current, so a caller must call make_current before
 * issuing GL calls.
 */
#include "platform/win32/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

namespace win32 {
namespace {

// Matches whole space-separated names only. Looking for EGL_KHR_image in "EGL_KHR_image_base
// EGL_KHR_image", the first hit is followed by '_' and rejected; the search resumes 13 characters
// on and accepts the second.
bool has_extension(const char* list, const char* name)
{
    // EGL returns null here when it has no client extensions to report without a display.
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += length) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

// One display connection for the process, initialised on first use and kept:
// terminating it would destroy the contexts of every other user.
EGLDisplay offscreen_display()
{
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::call_once(once, [] {
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
            auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (get_platform_display)
                display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (display == EGL_NO_DISPLAY)
            display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // A failed initialisation is remembered too: call_once does not run again, so later calls
        // also get EGL_NO_DISPLAY.
        if (display != EGL_NO_DISPLAY && !eglInitialize(display, nullptr, nullptr))
            display = EGL_NO_DISPLAY;
    });
    return display;
}

// A desktop GL context drawing into a pbuffer, which serves as its default
// framebuffer.
class OffscreenGLContext final : public GLContext {
public:
    // Takes ownership of the surface and the context, but not of the shared display.
    OffscreenGLContext(EGLDisplay display, EGLSurface surface, EGLContext context, int width, int height)
        : m_display(display)
        , m_surface(surface)
        , m_context(context)
        , m_width(width)
        , m_height(height)
    {
    }

    ~OffscreenGLContext() override
    {
        // EGL defers destroying a context that is still current, so it is unbound from this thread
        // first.
        if (eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        eglDestroySurface(m_display, m_surface);
    }

    bool make_current() override
    {
        // The bound API is per-thread state that starts as OpenGL ES, so it is selected on
        // whichever thread takes the context.
        eglBindAPI(EGL_OPENGL_API);
        return eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
    }

    void release_current() override { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

    void swap_buffers() override { }

    void* proc_address(const char* name) override { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

    void drawable_size(int& width, int& height) override
    {
        // A pbuffer keeps the size it was created with, so the stored values stay right.
        width = m_width;
        height = m_height;
    }

private:
    EGLDisplay m_display;
    EGLSurface m_surface;
    EGLContext m_context;
    int m_width;
    int m_height;
};

}

std::unique_ptr<GLContext> create_offscreen_gl_context(int width, int height)
{
    if (width < 1 || height < 1)
        return nullptr;
    EGLDisplay display = offscreen_display();
    if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API))
        return nullptr;

    // Depth and stencil buffers when the driver has them, as a window would.
    EGLint config_attributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with zero matches, hence the check of count as well.
    if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1) {
        // Index 12 holds EGL_DEPTH_SIZE; ending the list there drops both the depth and the
        // stencil request and keeps the colour sizes.
        config_attributes[12] = EGL_NONE;
        if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1)
            return nullptr;
    }

    const EGLint surface_attributes[] = { EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE };
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
    if (surface == EGL_NO_SURFACE)
        return nullptr;

    // Versions below 3.2 have no profiles: the driver gives its compatibility profile.
    const EGLint context_attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) {
        // No wrapper object owns the surface yet, so it must be released by hand.
        eglDestroySurface(display, surface);
        return nullptr;
    }
    return std::make_unique<OffscreenGLContext>(display, surface, context, width, height);
}

}
