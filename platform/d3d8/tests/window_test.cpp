// Devices on real top-level windows: what Present shows in the window, and
// the reset protocol of a render thread and the window's thread, where the
// render thread asks for a reset with a blocking SendMessage.

#include "platform/d3d8/tests/device_fixture.h"
#include "platform/win32/gl_context.h"
#include "platform/win32/sdl_events.h"
#include "platform/win32/windows.h"
#include "src/tests/wait_until.h"

#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace d3d8_test;
using namespace std::chrono_literals;

namespace {

constexpr UINT k_reset_message = 0x8001;
constexpr auto k_timeout = 20s;

// The window's answers: a reset for the reset message, a device test on
// activation, as the engine's device window gives them.
struct WindowState {
    // While this is null, window_procedure refuses resets and leaves activation to DefWindowProcA,
    // so messages that arrive without a device do no harm to the test.
    IDirect3DDevice8* device = nullptr;
    D3DPRESENT_PARAMETERS parameters {};
    std::atomic<int> resets { 0 };
    // Written by whichever thread ran Reset, so that the test can compare it with the thread that
    // owns the window.
    std::atomic<std::thread::id> reset_thread;
};
WindowState g_window;

LRESULT window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == k_reset_message) {
        IDirect3DDevice8* device = g_window.device;
        // Only D3DERR_DEVICENOTRESET leads to a reset. A device that is still lost, or one that is
        // already working, gets FALSE, and the sender has to test the device again.
        if (!device || device->TestCooperativeLevel() != D3DERR_DEVICENOTRESET)
            return FALSE;
        // Reset takes a non-const pointer, so it gets a copy and the stored parameters stay the
        // same for the next loss.
        D3DPRESENT_PARAMETERS p = g_window.parameters;
        if (device->Reset(&p) != D3D_OK)
            return FALSE;
        g_window.reset_thread = std::this_thread::get_id();
        ++g_window.resets;
        // One cleared frame after the reset.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        return TRUE;
    }
    if (message == WM_ACTIVATEAPP && g_window.device) {
        g_window.device->TestCooperativeLevel();
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

HWND make_window(int width, int height)
{
    // A class name can be registered only once in a process, so the static initializer does it on
    // the first call and later calls reuse the result.
    static const bool registered = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = window_procedure;
        wc.lpszClassName = "KavD3D8TestWindow";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // A WS_POPUP window has no frame, so its client area is the full width by height and window
    // pixels can be compared with back buffer pixels directly.
    return CreateWindowExA(0, "KavD3D8TestWindow", "d3d8", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

// A window that paints itself green, as windows do before their device is made.
LRESULT painting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Nonzero tells the system that the background is taken care of, so the only color comes from
    // WM_PAINT below.
    if (message == WM_ERASEBKGND)
        return 1;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint also validates the update region; a WM_PAINT handled without it would be sent
        // again and again.
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(dc, &client, green);
        DeleteObject(green);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

/// What the window shows, as A8R8G8B8 rows from the top, read from its front
/// buffer through a context of the test's own.
std::vector<D3DCOLOR> window_pixels(HWND window, int width, int height)
{
    // Stays empty when the context or its entry points cannot be had, so callers check the size
    // before they index into it.
    std::vector<D3DCOLOR> pixels;
    auto context = win32::create_gl_context(window);
    if (!context || !context->make_current())
        return pixels;
    auto read_buffer = reinterpret_cast<void (*)(GLenum)>(context->proc_address("glReadBuffer"));
    auto read_pixels = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
        context->proc_address("glReadPixels"));
    if (read_buffer && read_pixels) {
        // Four bytes a pixel make each row a multiple of four, which fits OpenGL's default pack
        // alignment, so the rows follow each other without padding.
        std::vector<BYTE> rgba(static_cast<std::size_t>(width) * height * 4);
        // The front buffer holds what was presented; a double-buffered context reads from the back
        // buffer unless told otherwise.
        read_buffer(GL_FRONT);
        read_pixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // glReadPixels delivers the bottom row first, so the rows are taken in reverse: with a
        // height of 48, row 47 is pushed first and becomes row 0 of the result.
        for (int y = height - 1; y >= 0; --y)
            for (int x = 0; x < width; ++x) {
                const BYTE* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                // The alpha that was read is dropped. D3DCOLOR_XRGB sets it to 255, so the results
                // compare equal to colors the tests build with the same macro.
                pixels.push_back(D3DCOLOR_XRGB(p[0], p[1], p[2]));
            }
    }
    context->release_current();
    return pixels;
}

}

TEST(DeviceWindow, PresentShowsTheBackBufferInTheWindow)
{
    constexpr int width = 64, height = 48;
    const struct {
        UINT back_width, back_height;
        D3DSWAPEFFECT swap;
    } cases[] = {
        { width, height, D3DSWAPEFFECT_FLIP },     // drawn in the window itself
        { width, height, D3DSWAPEFFECT_COPY },     // kept in a texture, copied on Present
        { width / 2, height / 2, D3DSWAPEFFECT_FLIP }, // stretched to the window
    };
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.back_width << " x " << c.back_height << " swap " << c.swap);
        HWND window = make_window(width, height);
        ASSERT_NE(window, nullptr);
        D3DPRESENT_PARAMETERS p = windowed_parameters(c.back_width, c.back_height);
        p.SwapEffect = c.swap;
        p.hDeviceWindow = window;
        IDirect3DDevice8* device = nullptr;
        ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
                  D3D_OK);
        // Blue, with the left half of the back buffer red.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0),
                  D3D_OK);
        // The right and bottom edges are exclusive: a back buffer 64 wide is red in columns 0 to
        // 31, one 32 wide in columns 0 to 15.
        const D3DRECT left { 0, 0, static_cast<LONG>(c.back_width / 2), static_cast<LONG>(c.back_height) };
        ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ScreenVertex quad[4];
        // A green strip over the top two rows tells top from bottom; stretched to twice the height
        // it covers four rows of the window.
        screen_rectangle(quad, 0, 0, static_cast<float>(c.back_width), 2, D3DCOLOR_XRGB(0, 255, 0));
        ASSERT_EQ(device->SetVertexShader(k_screen_fvf), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // A count of zero shows that nothing still holds the device. The window is read after
        // that, so the picture has to outlast the device that drew it.
        EXPECT_EQ(device->Release(), 0u);

        const std::vector<D3DCOLOR> shown = window_pixels(window, width, height);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(width * height));
        auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y) * width + x]; };
        // The points suit all three cases. In the stretched one, window columns 8 and 56 come from
        // back buffer columns 4 and 28, on either side of the edge at 16, and row 46 comes from
        // row 23, the last.
        EXPECT_EQ(at(8, 24), D3DCOLOR_XRGB(255, 0, 0));
        EXPECT_EQ(at(56, 24), D3DCOLOR_XRGB(0, 0, 255));
        EXPECT_EQ(at(8, 46), D3DCOLOR_XRGB(255, 0, 0)); // the bottom row stays at the bottom
        EXPECT_EQ(at(40, 0), D3DCOLOR_XRGB(0, 255, 0)); // the top row at the top
        DestroyWindow(window);
    }
    direct3d->Release();
}

TEST(DeviceWindow, RenderThreadGetsItsResetsFromTheWindowsThreadThroughSendMessage)
{
    // This thread owns the window and pumps its messages; the render thread
    // draws and, when the device is lost, sends the reset message and waits.
    constexpr int width = 64, height = 64;
    // Messages sent to a window run in the thread that created it, so creating it here makes this
    // the thread that has to perform the resets.
    HWND window = make_window(width, height);
    ASSERT_NE(window, nullptr);
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    g_window.parameters = windowed_parameters(width, height);
    g_window.parameters.hDeviceWindow = window;
    // g_window is shared by the whole program, so the count starts afresh for the comparisons with
    // loss + 1 below.
    g_window.resets = 0;
    D3DPRESENT_PARAMETERS p = g_window.parameters;
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
              D3D_OK);
    // Set before the render thread starts, so that its first reset message already finds the
    // device.
    g_window.device = device;

    std::atomic<int> frames { 0 };
    std::atomic<int> refused { 0 };
    std::atomic<bool> stop { false };
    std::thread render([&] {
        ScreenVertex quad[4];
        screen_rectangle(quad, 0, 0, 32, 32, D3DCOLOR_XRGB(255, 0, 0));
        while (!stop) {
            if (device->TestCooperativeLevel() != D3D_OK) {
                // Blocks until the window's thread has run window_procedure. Zero means no reset
                // took place, so the refusal is counted and the loop asks again; after a
                // successful answer the device is still tested before the next frame.
                if (!SendMessageA(window, k_reset_message, 0, 0)) {
                    ++refused;
                    std::this_thread::yield();
                }
                continue;
            }
            device->BeginScene();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
            device->SetVertexShader(k_screen_fvf);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
            ++frames;
        }
    });
    // Pumps this thread's messages until the condition holds; false on timeout.
    auto pump_until = [&](const std::function<bool()>& condition) {
        return kav::testing::wait_until(condition, k_timeout, [&] {
            MSG msg;
            // PeekMessageA also delivers messages sent from other threads, even when it finds
            // nothing posted, and this is where the render thread's SendMessageA gets its answer.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            // Activation asks about the device while the render thread may be mid-frame.
            SendMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
        });
    };

    // Ends the render thread, however the test leaves; it may be waiting in
    // SendMessage, so this thread serves messages until it has ended.
    auto finish = [&] {
        // After the explicit call at the end of the test, the one from the Finish destructor finds
        // nothing left to join.
        if (!render.joinable())
            return true;
        stop = true;
        std::atomic<bool> ended { false };
        // Joining directly would deadlock if the render thread sat in SendMessageA, since only
        // this thread can answer it. A helper thread does the join while this one keeps pumping.
        std::thread joiner([&] {
            render.join();
            ended = true;
        });
        const bool in_time = pump_until([&] { return ended.load(); });
        joiner.join();
        return in_time;
    };
    struct Finish {
        decltype(finish)& f;
        // Runs on an early return from a failed ASSERT too, before render is destroyed, as a
        // std::thread still joinable then would terminate the process.
        ~Finish() { f(); }
    } finally { finish };

    constexpr int losses = 5;
    for (int loss = 0; loss < losses; ++loss) {
        SCOPED_TRACE(loss);
        const int before = frames;
        ASSERT_TRUE(pump_until([&] { return frames >= before + 3; }));
        ASSERT_EQ(KavD3D8LoseDevice(device), D3D_OK);
        // While lost, the window refuses: the render thread keeps asking.
        const int refusals = refused;
        // A new refusal proves both that the render thread noticed the loss and that the window
        // does not reset a device before it is allowed to.
        ASSERT_TRUE(pump_until([&] { return refused > refusals; }));
        ASSERT_EQ(KavD3D8AllowReset(device), D3D_OK);
        // Each loss must bring exactly one reset: the count is 1 after loss 0 and 5 after loss 4.
        ASSERT_TRUE(pump_until([&] { return g_window.resets == loss + 1; }));
        const int after = frames;
        // Three further frames put the render thread's picture over the blue one that
        // window_procedure presented after the reset.
        ASSERT_TRUE(pump_until([&] { return frames >= after + 3; }));
    }
    EXPECT_TRUE(finish());
    EXPECT_EQ(g_window.resets, losses);
    EXPECT_EQ(g_window.reset_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    const std::vector<D3DCOLOR> pixels = read_surface(back);
    // GetBackBuffer added a reference, which has to go before the device's own count is checked
    // below.
    back->Release();
    // Rows are 64 pixels wide, so this is index 650, inside the 32 by 32 quad; index 2600 below
    // lies outside it and shows the clear color.
    EXPECT_EQ(pixels.at(10 * width + 10), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixels.at(40 * width + 40), D3DCOLOR_XRGB(0, 255, 0));
    // Cleared before the release, because DestroyWindow can still bring messages to
    // window_procedure, which would otherwise call a device that is gone.
    g_window.device = nullptr;
    EXPECT_EQ(device->Release(), 0u);
    direct3d->Release();
    DestroyWindow(window);
}

TEST(DeviceWindow, AWindowThatShowedItsPaintingFirstStillGetsItsDeviceWhichDrawsIt)
{
    constexpr int width = 64, height = 48;
    WNDCLASSA wc {};
    wc.lpfnWndProc = painting_procedure;
    wc.lpszClassName = "KavD3D8PaintingWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "KavD3D8PaintingWindow", "d3d8", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(win32::sdl_window_id(window), 0u);
    std::vector<std::uint32_t> store;
    int store_width = 0, store_height = 0;
    // Forces a repaint and looks at the center pixel, index 24 * 64 + 32 = 1568. RDW_UPDATENOW has
    // WM_PAINT handled before RedrawWindow returns, so the picture is ready to be fetched. The
    // size tests come before the index, which is only valid for a picture of the expected size.
    auto painted_and_shown = [&] {
        store.clear();
        return RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW)
            && win32::shown_picture(window, store, store_width, store_height) && store_width == width
            && store_height == height && store[static_cast<std::size_t>(height / 2) * width + width / 2] == 0x00FF00u;
    };
    ASSERT_TRUE(painted_and_shown()) << "the window shows its painting before it has a device";

    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DPRESENT_PARAMETERS p = windowed_parameters(width, height);
    p.hDeviceWindow = window;
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
              D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Painting while the device draws the window leaves the window to it.
    ASSERT_TRUE(RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    // The same call succeeded before the device existed; now the window has no painted picture to
    // give, although WM_PAINT was just forced.
    EXPECT_FALSE(win32::shown_picture(window, store, store_width, store_height));
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0), D3D_OK);
    const D3DRECT left { 0, 0, width / 2, height };
    ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
    direct3d->Release();

    const std::vector<D3DCOLOR> shown = window_pixels(window, width, height);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(width * height)) << "the window has no context of the device";
    // Column 8 lies in the red half and column 56 in the blue one, with the edge at 32. Green at
    // either would mean the painting had covered the device's picture.
    EXPECT_EQ(shown[static_cast<std::size_t>(height / 2) * width + 8], D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(shown[static_cast<std::size_t>(height / 2) * width + 56], D3DCOLOR_XRGB(0, 0, 255));

    // Without its device the window shows its painting again.
    EXPECT_TRUE(painted_and_shown());
    DestroyWindow(window);
}
