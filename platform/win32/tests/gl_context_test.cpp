/*
 * Checks that a GL context made for a window draws into what that window shows, that a second
 * thread can use it, and that it outlives its window. Both tests make a window, create the
 * context, make it current and only then fill a table of GL entry points from it, because GL calls
 * act on the context current in the calling thread. The first test swaps and then compares pixels
 * taken from outside the drawing path where it can; the second reads back what it has just
 * cleared.
 */
#include "platform/win32/gl_context.h"
#include "platform/win32/tests/window_fixture.h"

#include "platform/win32/sdl_events.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// The GL calls the test makes, taken from the context as a renderer would.
struct GL {
    explicit GL(win32::GLContext& context)
    {
        load(context, "glGetString", GetString);
        load(context, "glClearColor", ClearColor);
        load(context, "glClear", Clear);
        load(context, "glViewport", Viewport);
        load(context, "glBegin", Begin);
        load(context, "glEnd", End);
        load(context, "glColor3ub", Color3ub);
        load(context, "glVertex2f", Vertex2f);
        load(context, "glReadPixels", ReadPixels);
        load(context, "glReadBuffer", ReadBuffer);
        load(context, "glFinish", Finish);
    }
    // F is deduced from the member passed in, so the cast takes that member's exact signature. One
    // missing entry point turns ok false for good, while the later loads still run.
    template <typename F>
    void load(win32::GLContext& context, const char* name, F& f)
    {
        f = reinterpret_cast<F>(context.proc_address(name));
        ok = ok && f;
    }
    // The default initializers run before the constructor's body, so they can't wipe what load()
    // stores.
    bool ok = true;
    const GLubyte* (*GetString)(GLenum) = nullptr;
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*Clear)(GLbitfield) = nullptr;
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*Begin)(GLenum) = nullptr;
    void (*End)() = nullptr;
    void (*Color3ub)(GLubyte, GLubyte, GLubyte) = nullptr;
    void (*Vertex2f)(GLfloat, GLfloat) = nullptr;
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void (*ReadBuffer)(GLenum) = nullptr;
    void (*Finish)() = nullptr;
};

// What the window shows, as rows of RGB from the top: from the X server on a
// display, from the front buffer under the offscreen driver.
std::vector<std::vector<int>> screenshot(HWND hwnd, GL& gl, int width, int height)
{
    // Pixels start as empty vectors, so after the early return below the caller's indexing stays
    // in range and its colour comparisons fail.
    std::vector<std::vector<int>> pixels(static_cast<std::size_t>(width * height));
    SDL_Window* native = SDL_GetWindowFromID(win32::sdl_window_id(hwnd));
    SDL_SysWMinfo info;
    // SDL fills in the window information only if the caller has first set the version it was
    // built with.
    SDL_VERSION(&info.version);
    if (native && SDL_GetWindowWMInfo(native, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        // Waits until the server has handled the requests already queued on this connection, so
        // the image is taken after them.
        XSync(display, False);
        XImage* image = XGetImage(display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height), AllPlanes, ZPixmap);
        // An ASSERT macro returns without a value and can't be used in a function that returns
        // one, hence EXPECT and a return by hand.
        EXPECT_NE(image, nullptr);
        if (!image)
            return pixels;
        // Moves the mask down to its lowest set bit and scales the field to 0..255. A five-bit
        // mask 0xF800 gives shift 11 and mask 31, so a field of 31 becomes 31 * 255 / 31 = 255. A
        // zero mask yields 0 without looping forever or dividing by zero.
        auto component = [](unsigned long value, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return mask ? static_cast<int>(((value >> shift) & mask) * 255 / mask) : 0;
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long v = XGetPixel(image, x, y);
                pixels[static_cast<std::size_t>(y * width + x)] = { component(v, image->red_mask),
                    component(v, image->green_mask), component(v, image->blue_mask) };
            }
        XDestroyImage(image);
        return pixels;
    }
    std::vector<unsigned char> shot(static_cast<std::size_t>(width * height * 4));
    // After a swap the finished picture is in front, and the back buffer's contents are undefined.
    gl.ReadBuffer(GL_FRONT);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // GL counts rows from the bottom, so the rows are flipped: with height 48, y = 0 reads
            // GL row 47. Alpha is dropped.
            const unsigned char* p = &shot[static_cast<std::size_t>(((height - 1 - y) * width + x) * 4)];
            pixels[static_cast<std::size_t>(y * width + x)] = { p[0], p[1], p[2] };
        }
    return pixels;
}

}

// Draws into a real window through its GL context and takes a screenshot of
// what the window shows. Runs under the offscreen driver and, in its own
// ctest entry, on an X server (Xvfb).
TEST(GLContext, WindowShowsWhatWasDrawnAndSwapped)
{
    HWND hwnd = test::make_window(WS_POPUP | WS_VISIBLE, 20, 20, 64, 48);
    ASSERT_NE(hwnd, nullptr);
    auto context = win32::create_gl_context(hwnd);
    ASSERT_NE(context, nullptr);
    int width = 0, height = 0;
    context->drawable_size(width, height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    ASSERT_TRUE(context->make_current());
    GL gl(*context);
    ASSERT_TRUE(gl.ok);
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // atof stops at the first character that isn't part of the number, so vendor text after the
    // version does no harm.
    EXPECT_GE(std::atof(version), 2.1) << version;

    // A blue background with a fixed-function red quad over the left half.
    gl.Viewport(0, 0, width, height);
    gl.ClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // No matrix is set, so the vertices are already in clip space: x from -1 to 0 covers columns 0
    // to 31 of 64.
    gl.Color3ub(255, 0, 0);
    gl.Begin(GL_QUADS);
    gl.Vertex2f(-1, -1);
    gl.Vertex2f(0, -1);
    gl.Vertex2f(0, 1);
    gl.Vertex2f(-1, 1);
    gl.End();
    context->swap_buffers();
    gl.Finish();

    auto shot = screenshot(hwnd, gl, width, height);
    auto pixel = [&](int x, int y) { return shot[static_cast<std::size_t>(y * width + x)]; };
    // The last two probes sit on either side of the edge, columns 31 and 32, and in the top and
    // bottom rows, so a shifted or short picture fails too.
    EXPECT_EQ(pixel(8, 24), (std::vector<int> { 255, 0, 0 }));
    EXPECT_EQ(pixel(56, 24), (std::vector<int> { 0, 0, 255 }));
    EXPECT_EQ(pixel(31, 0), (std::vector<int> { 255, 0, 0 }));
    EXPECT_EQ(pixel(32, 47), (std::vector<int> { 0, 0, 255 }));
    context->release_current();
    DestroyWindow(hwnd);
}

TEST(GLContext, AnotherThreadCanTakeTheContextAndItOutlivesTheWindow)
{
    HWND hwnd = test::make_window(WS_POPUP, 0, 0, 32, 32);
    auto context = win32::create_gl_context(hwnd);
    ASSERT_NE(context, nullptr);
    bool drawn = false;
    // A failed ASSERT leaves only this lambda; drawn then stays false and the check after join()
    // reports it.
    std::thread([&] {
        ASSERT_TRUE(context->make_current());
        GL gl(*context);
        ASSERT_TRUE(gl.ok);
        gl.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        unsigned char px[4] = {};
        gl.ReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        drawn = px[1] == 255 && px[0] == 0;
        // A context can be current in only one thread at a time, so it is let go here before the
        // main thread takes it below.
        context->release_current();
    }).join();
    EXPECT_TRUE(drawn);
    DestroyWindow(hwnd);
    // The context still works after its window is gone (drawing to nowhere).
    EXPECT_TRUE(context->make_current());
    context->release_current();
    context.reset();

    // The handle of a destroyed window and a child window both get no context.
    EXPECT_EQ(win32::create_gl_context(hwnd), nullptr);
    HWND child_host = test::make_window(WS_POPUP, 0, 0, 32, 32);
    HWND child = test::make_window(WS_CHILD, 0, 0, 8, 8, child_host);
    EXPECT_EQ(win32::create_gl_context(child), nullptr);
    DestroyWindow(child_host);
}
