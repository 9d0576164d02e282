/*
 * Sends Win32 messages to the fixture's window and checks what the Direct3D 8 device behind it
 * does with them. Two sinks show the result: the event queue receives the input the device
 * translates, and main_log() records the messages that reach the window's own procedure.
 * SendMessageW to a window of the calling thread returns after the procedure has run, so results
 * can be read at once; where another thread waits on the window, the test pumps messages instead.
 * The handling looks up the device through zelContext, which is why several tests swap that
 * pointer. Taking from a sink empties it, which discards what set-up left behind.
 */
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace zel;
using zel::test::D3D8DeviceTest;
using zel::test::main_log;
using zel::test::pump_until;

// Packs a point as mouse messages carry it, x in the low word and y in the high word: (64, 50)
// becomes 0x00320040.
LPARAM position(int x, int y)
{
    // The masks keep a negative coordinate inside its own 16 bits; without them, the sign bits of
    // x would overwrite y.
    return static_cast<LPARAM>((static_cast<std::uint32_t>(x) & 0xFFFF) | ((static_cast<std::uint32_t>(y) & 0xFFFF) << 16));
}

bool contains(const std::vector<UINT>& messages, UINT message)
{
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

TEST_F(D3D8DeviceTest, MouseMessagesAreMappedIntoTheDeviceRectangleAndQueued)
{
    // A client area twice the back buffer, and a device rectangle from the viewport.
    SetWindowPos(main, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    RECT frame_rect { 0, 0, 128, 100 };
    // Turns the wanted client size into an outer window size for the current styles. The left and
    // top edges can become negative, so the resize below uses differences between edges and not
    // right and bottom alone.
    AdjustWindowRectEx(&frame_rect, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
        static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)));
    SetWindowPos(main, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
        SWP_NOMOVE | SWP_NOZORDER);
    RECT client {};
    GetClientRect(main, &client);
    // The expected positions below are worked out for exactly 128 by 100, so another client size
    // has to stop the test here.
    ASSERT_EQ(client.right, 128);
    ASSERT_EQ(client.bottom, 100);
    // The viewport gives an origin and a size, while the device rectangle holds edges: 10 + 40 and
    // 20 + 30 give the right and bottom of 50.
    D3DVIEWPORT8 viewport { 10, 20, 40, 30, 0.0f, 1.0f };
    d3d->SetViewport(&viewport);
    device->adjust(mat4());
    ASSERT_EQ(device->get_device_rect(), kav::Rect(10, 20, 50, 50));
    queue.take();
    main_log().take();

    struct Case {
        UINT message;
        int x, y;
        int expected_x, expected_y;
    };
    // A position is scaled by rectangle size over client size, then moved by the rectangle's
    // origin: x 64 gives 10 + 64 * 40 / 128 = 30, and y 50 gives 20 + 50 * 30 / 100 = 35.
    // Fractions are cut off, so 127 gives 39 and not 39.7, which keeps the last pixel inside the
    // rectangle. The 0x20B message is queued too, but with a position of zero.
    for (const Case& c : { Case { WM_MOUSEMOVE, 64, 50, 10 + 20, 20 + 15 }, Case { WM_LBUTTONDOWN, 127, 99, 10 + 39, 20 + 29 },
             Case { WM_RBUTTONUP, 0, 0, 10, 20 }, Case { 0x20B /* WM_XBUTTONDOWN */, 64, 50, 0, 0 } }) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(SendMessageW(main, c.message, 0x21, position(c.x, c.y)), 0);
        std::vector<rm::rmEvent> events = queue.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, c.message);
        EXPECT_EQ(events[0].x, c.expected_x);
        EXPECT_EQ(events[0].y, c.expected_y);
        EXPECT_EQ(events[0].wparam, 0x21u);
        EXPECT_EQ(events[0].next, nullptr);
    }
    // The wheel's position is on the screen.
    POINT origin { 0, 0 };
    // Adding the client origin makes the wheel point the same client point (64, 50) as in the
    // first case, so the same 30 and 35 must come out once the screen offset is removed.
    ClientToScreen(main, &origin);
    SendMessageW(main, WM_MOUSEWHEEL, 0x780000, position(origin.x + 64, origin.y + 50));
    std::vector<rm::rmEvent> events = queue.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 30);
    EXPECT_EQ(events[0].y, 35);
    // Mouse messages stop at the device window.
    std::vector<UINT> passed = main_log().take();
    EXPECT_FALSE(contains(passed, WM_MOUSEMOVE));
    EXPECT_FALSE(contains(passed, WM_LBUTTONDOWN));

    // Without a device in the engine context the position goes on as it came.
    std::shared_ptr<RenderDevice> kept = std::move(zelContext::instance().device);
    // The context's pointer was moved from and is null while this message is handled. It is put
    // back straight after, before an assertion can leave the test.
    SendMessageW(main, WM_MOUSEMOVE, 0, position(64, 50));
    zelContext::instance().device = kept;
    events = queue.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 64);

    // Without an event queue nothing is pushed, and nothing fails.
    kav::kavContext::instance().event_queue = nullptr;
    // The queue pointer is null only during this send. The take() below then proves that the event
    // was dropped and not kept for later.
    SendMessageW(main, WM_MOUSEMOVE, 0, position(1, 1));
    kav::kavContext::instance().event_queue = &queue;
    EXPECT_TRUE(queue.take().empty());
}

TEST_F(D3D8DeviceTest, AnEmptyClientAreaPassesThePositionUnscaled)
{
    // With a size of zero only the frame is left, so the client area has no width or no height to
    // divide by. The position must then come through as sent, without scaling or offset.
    SetWindowPos(main, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);
    RECT client {};
    GetClientRect(main, &client);
    ASSERT_TRUE(client.right == 0 || client.bottom == 0);
    queue.take();
    SendMessageW(main, WM_MOUSEMOVE, 0, position(5, 7));
    std::vector<rm::rmEvent> events = queue.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 5);
    EXPECT_EQ(events[0].y, 7);
}

TEST_F(D3D8DeviceTest, KeyMessagesCarryModifiersAndPassOn)
{
    queue.take();
    main_log().take();
    const LPARAM key_lparam = static_cast<LPARAM>(0x001E0003); // scan code 0x1E, repeat count 3
    SendMessageW(main, WM_KEYDOWN, 'A', key_lparam);
    SendMessageW(main, WM_KEYUP, 'A', key_lparam);
    std::vector<rm::rmEvent> events = queue.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, WM_KEYDOWN);
    EXPECT_EQ(events[0].wparam, static_cast<std::uint32_t>('A'));
    // The toggle state of Caps Lock belongs to the machine running the test, so the expected flag
    // is read and not assumed.
    const int caps = GetKeyState(VK_CAPITAL) != 0 ? 0x40 : 0;
    // For a key press, x holds the repeat count from bit 8 up, with modifier flags below it: a
    // count of 3 gives 0x0300, or 0x0340 with Caps Lock on. The scan code goes to y.
    EXPECT_EQ(events[0].x, 0x0300 | caps);
    EXPECT_EQ(events[0].y, 0x1E);
    EXPECT_EQ(events[1].code, WM_KEYUP);
    // The release was sent with the same lparam, yet neither the repeat count nor the scan code is
    // carried over.
    EXPECT_EQ(events[1].x, 0);
    EXPECT_EQ(events[1].y, 0);
    std::vector<UINT> passed = main_log().take();
    EXPECT_TRUE(contains(passed, WM_KEYDOWN));
    EXPECT_TRUE(contains(passed, WM_KEYUP));

    // Timers other than the tracking timer, paint and 0x8001 as the table says.
    SendMessageW(main, WM_TIMER, 7, 0);
    // Unlike the timer message, a background erase is kept from the window's own procedure.
    SendMessageW(main, WM_ERASEBKGND, 0, 0);
    passed = main_log().take();
    EXPECT_TRUE(contains(passed, WM_TIMER));
    EXPECT_FALSE(contains(passed, WM_ERASEBKGND));
}

TEST_F(D3D8DeviceTest, ModeChangesRunOnTheWindowThreadWhileTheCallerWaits)
{
    main_log().take();
    {
        // The guard lives in its own block so that the lock is free again before the mode change
        // makes the window log new sizes.
        std::lock_guard guard(main_log().lock);
        main_log().size_messages.clear();
    }
    // The caller is another thread; the test thread owns the window and serves it.
    std::future<bool> changed = std::async(std::launch::async,
        [&] { return device->toggle_mode(zel::test::windowed_mode(48, 32)); });
    // Polls the future with a zero wait while messages are pumped. A plain get() here would block
    // the thread that has to carry out the mode change, and both threads would wait for each
    // other.
    ASSERT_TRUE(pump_until([&] { return changed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(changed.get());
    EXPECT_EQ(device->parameters().BackBufferWidth, 48u);
    EXPECT_EQ(device->parameters().BackBufferHeight, 32u);
    EXPECT_EQ(device->get_view_rect(), kav::Rect(0, 0, 48, 32));
    RECT client {};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 48);
    EXPECT_EQ(client.bottom, 32);
    std::lock_guard guard(main_log().lock);
    ASSERT_FALSE(main_log().size_messages.empty());
    // WM_SIZE carries the client width in the low word and the height in the high word, so the
    // last one logged must match the new back buffer.
    EXPECT_EQ(main_log().size_messages.back().second, static_cast<LPARAM>(48 | (32 << 16)));
}

TEST_F(D3D8DeviceTest, F11FlipsBetweenWindowedAndFullScreen)
{
    // The switch runs inside the send, so the device parameters, the manager's mode and the window
    // styles can be compared at once. They have to change together in both directions.
    SendMessageW(main, WM_KEYDOWN, VK_F11, 0);
    EXPECT_FALSE(device->parameters().Windowed);
    EXPECT_EQ(manager->get_mode().windowed, 0);
    EXPECT_EQ(device->parameters().FullScreen_RefreshRateInHz, 60u);
    EXPECT_TRUE(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongPtrW(main, GWL_STYLE) & WS_POPUP);
    SendMessageW(main, WM_KEYDOWN, VK_F11, 0);
    EXPECT_TRUE(device->parameters().Windowed);
    EXPECT_EQ(manager->get_mode().windowed, 1);
    // The way back must also bring back the windowed size the device had before the first key
    // press.
    EXPECT_EQ(device->parameters().BackBufferWidth, 64u);
    EXPECT_FALSE(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongPtrW(main, GWL_STYLE) & WS_CAPTION);
}

TEST_F(D3D8DeviceTest, ALostDeviceIsResetOnTheWindowThreadAndReportedOnce)
{
    // Discards earlier notifications, so that the list compared at the end holds only this loss
    // and this recovery.
    manager->notifications();
    ASSERT_EQ(KavD3D8LoseDevice(d3d), D3D_OK);
    // The loss was caused directly on the Direct3D device; running a frame lets the wrapper find
    // out before its state is checked.
    device->begin_frame(false, 0, 0, 0, 0);
    device->end_frame();
    ASSERT_TRUE(device->is_lost());

    // The render thread asks for the reset and waits; the window's thread answers.
    std::atomic<bool> allow { false };
    std::atomic<int> attempts { 0 };
    std::atomic<bool> done { false };
    // Each failed begin_scene() is one refused recovery. The third one raises the flag that lets
    // the test thread permit the reset, so failure is exercised before success.
    std::thread render([&] {
        while (!device->begin_scene()) {
            if (++attempts == 3)
                allow = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        device->end_scene();
        done = true;
    });
    // Pumping answers the render thread's reset requests. exchange() clears the flag as it reads
    // it, so the reset is allowed once, and from this thread.
    ASSERT_TRUE(pump_until([&] {
        if (allow.exchange(false))
            KavD3D8AllowReset(d3d);
        return done.load();
    }));
    render.join();
    // More than three failures are fine: the render thread may try again between raising the flag
    // and the reset being allowed.
    EXPECT_GE(attempts.load(), 3);
    EXPECT_FALSE(device->is_lost());
    // However many attempts failed, exactly one loss and one recovery are reported, in that order.
    EXPECT_EQ(manager->notifications(), (std::vector<long> { notify_device_lost, notify_device_restored }));

    // The device draws again.
    ASSERT_TRUE(device->begin_frame(false, 0, 1, 2, 3));
    // The last three arguments come out as red, green and blue. The pixel's alpha is 255 although
    // the argument before them is 0.
    EXPECT_EQ(at(frame(), 5, 5), D3DCOLOR_ARGB(255, 1, 2, 3));
    device->end_frame();
    EXPECT_FALSE(device->is_lost());
}

TEST_F(D3D8DeviceTest, ResetsThatKeepFailingStartCountingAgainAndStayLost)
{
    ASSERT_EQ(KavD3D8LoseDevice(d3d), D3D_OK);
    // The message is sent directly, so one pass is one reset attempt on the window's thread. It
    // returns 0 while the reset is refused, and the device has to stay lost through all 101
    // passes.
    for (int attempt = 1; attempt <= 101; ++attempt) {
        ASSERT_EQ(SendMessageW(main, d3d8::WM_ZEL_TOGGLE_MODE, 0, 0), 0) << attempt;
        ASSERT_TRUE(device->is_lost());
    }
    KavD3D8AllowReset(d3d);
    // A long run of failures must not make the device give up: the first attempt after the reset
    // is allowed succeeds.
    EXPECT_NE(SendMessageW(main, d3d8::WM_ZEL_TOGGLE_MODE, 0, 0), 0);
    EXPECT_FALSE(device->is_lost());
}

TEST_F(D3D8DeviceTest, AnOwnWindowIsTopLevelAndGoesWithTheDevice)
{
    auto own = std::shared_ptr<d3d8::D3D8Device>(new d3d8::D3D8Device);
    ASSERT_TRUE(own->init());
    const std::shared_ptr<RenderDevice> kept = zelContext::instance().device;
    // Mouse handling goes through the context's device, so the new one has to stand there while
    // its window is tested.
    zelContext::instance().device = own;
    ASSERT_TRUE(own->set_display(nullptr, zel::test::windowed_mode(32, 32)));
    HWND window = own->window();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window, main);
    EXPECT_FALSE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(GetParent(window), nullptr);
    // Its messages are handled as the subclassed window's are.
    queue.take();
    SendMessageW(window, WM_MOUSEMOVE, 0, position(4, 4));
    EXPECT_EQ(queue.take().size(), 1u);
    // Restoring the context drops its reference to the new device. Only then does own.reset()
    // release the last one held here and take the window down with it.
    zelContext::instance().device = kept;
    own.reset();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(D3D8DeviceTest, RemovingTheDeviceGivesTheWindowBackItsProcedure)
{
    // The fixture and the context both hold the device, so both references must go before its
    // window handling can end.
    device.reset();
    zelContext::instance().device.reset();
    queue.take();
    main_log().take();
    SendMessageW(main, WM_MOUSEMOVE, 0, position(1, 1));
    EXPECT_TRUE(queue.take().empty());
    EXPECT_TRUE(contains(main_log().take(), WM_MOUSEMOVE));
}

TEST_F(D3D8DeviceTest, ThePointerLeavingTheWindowIsQueuedAsAMoveOnce)
{
    queue.take();
    // This move puts the pointer inside the window as far as the device knows; without it there
    // would be no leaving to report.
    SendMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, position(3, 3));
    ASSERT_EQ(queue.take().size(), 1u);
    // Other timers are not the device's.
    SendMessageW(main, WM_TIMER, 7, 0);
    EXPECT_TRUE(queue.take().empty());

    SetCursorPos(5000, 5000);
    // The tick is sent by hand after the cursor is moved far off, so the test does not wait for a
    // real timer.
    SendMessageW(main, WM_TIMER, d3d8::DeviceWindow::tracking_timer, 0);
    std::vector<rm::rmEvent> events = queue.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, WM_MOUSEMOVE);
    // The reported move has no button flags, although the last real move carried MK_LBUTTON.
    EXPECT_EQ(events[0].wparam, 0u);
    // The pointer is out: the next tick says nothing.
    SendMessageW(main, WM_TIMER, d3d8::DeviceWindow::tracking_timer, 0);
    EXPECT_TRUE(queue.take().empty());
}

TEST_F(D3D8DeviceTest, ActivationResumesTheRenderLoopAndMinimisedDeactivationPausesIt)
{
    auto runner = std::shared_ptr<zel::test::RunnerRenderMng>(new zel::test::RunnerRenderMng);
    runner->set_mode(zel::test::windowed_mode());
    const std::shared_ptr<RenderDevice> kept = zelContext::instance().device;
    ASSERT_TRUE(runner->create_device(L"Direct3D8"));
    ASSERT_TRUE(runner->get_device()->set_display(nullptr, zel::test::windowed_mode()));
    // Puts the fixture's device back into the context, so that messages to the main window are
    // still handled by it and not by the runner's device.
    zelContext::instance().device = kept;
    // The loop starts paused, as the next assertion confirms; otherwise the activation below would
    // have nothing to resume.
    kav::ThreadOfControl::start(runner, true);
    ASSERT_TRUE(runner->is_pause());
    main_log().take();

    SendMessageW(main, WM_ACTIVATEAPP, 1, 0);
    EXPECT_FALSE(runner->is_pause());
    EXPECT_TRUE(contains(main_log().take(), WM_ACTIVATEAPP));
    // Deactivation pauses only a minimised window.
    SendMessageW(main, WM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(runner->is_pause());
    ShowWindow(main, SW_MINIMIZE);
    // Pausing depends on the window being minimised, so the second deactivation proves nothing
    // unless this holds.
    ASSERT_TRUE(IsIconic(main));
    SendMessageW(main, WM_ACTIVATEAPP, 0, 0);
    EXPECT_TRUE(runner->is_pause());

    // The loop is ended before the last reference held here is dropped.
    runner->terminate();
    runner.reset();
}

TEST_F(D3D8DeviceTest, ActivationWhileTheRenderThreadDrawsLeavesTheDeviceDrawing)
{
    // Activation has the window's thread look at the device while the
    // render thread draws with it and reads whether it is lost.
    auto runner = std::shared_ptr<zel::test::RunnerRenderMng>(new zel::test::RunnerRenderMng);
    runner->set_mode(zel::test::windowed_mode());
    const std::shared_ptr<RenderDevice> kept = zelContext::instance().device;
    ASSERT_TRUE(runner->create_device(L"Direct3D8"));
    ASSERT_TRUE(runner->get_device()->set_display(nullptr, zel::test::windowed_mode()));
    zelContext::instance().device = kept;
    kav::ThreadOfControl::start(runner, true);

    constexpr int activations = 50;
    std::atomic<int> scenes { 0 };
    std::atomic<bool> stop { false };
    std::atomic<bool> failed { false };
    // The thread notes a failure in a flag and returns. The main loop and its wait both watch that
    // flag, so neither goes on waiting for scenes that will not come.
    std::thread render([&] {
        while (!stop) {
            if (device->is_lost() || !device->begin_scene()) {
                failed = true;
                return;
            }
            device->end_scene();
            ++scenes;
        }
    });
    for (int i = 0; i < activations && !failed; ++i) {
        // The count is read before the message is sent, so the wait ends only when a scene has
        // finished since then, and the activations are spread over a running render loop.
        const int before = scenes.load();
        SendMessageW(main, WM_ACTIVATEAPP, 1, 0);
        // Each activation overlaps a scene of the render thread's.
        ASSERT_TRUE(pump_until([&] { return failed || scenes.load() > before; }));
    }
    stop = true;
    render.join();
    EXPECT_FALSE(failed.load());
    EXPECT_FALSE(device->is_lost());
    // A loss reported and repaired in between would leave is_lost() false, so the notifications
    // must be empty as well.
    EXPECT_TRUE(manager->notifications().empty());

    runner->terminate();
    runner.reset();
}

TEST_F(D3D8DeviceTest, ThePixelServiceOutlivesItsDevice)
{
    // This reference is taken while the device exists and must stay usable after the fixture and
    // the context have let go of the device.
    std::shared_ptr<EnvIndepDriver> pixels = device->get_env_indep();
    device.reset();
    zelContext::instance().device.reset();
    EXPECT_EQ(pixels->alpha_texture_type(), 0x1000000A);
}

// The procedure that was installed when top_proc took over. It is global because a window
// procedure has no parameter for data of its own.
WNDPROC g_below_top = nullptr;
/// Mouse moves seen by the subclass on top.
int g_top_calls = 0;

LRESULT top_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_MOUSEMOVE)
        ++g_top_calls;
    // Every message is forwarded, counted or not, so the procedures underneath still see the full
    // traffic. CallWindowProcW is needed because the stored value may be a handle and not a plain
    // function address.
    return CallWindowProcW(g_below_top, window, message, wparam, lparam);
}

TEST_F(D3D8DeviceTest, ADeviceGoneUnderALaterSubclassForwardsAndANewDeviceTakesOver)
{
    g_top_calls = 0;
    // SetWindowLongPtrW returns the procedure it replaces, which is the device's here, so top_proc
    // now sits in front of it.
    g_below_top = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&top_proc)));
    // The device goes while top_proc still forwards to its procedure. Putting the original
    // procedure back on the window would cut top_proc off, so the old link has to stay callable
    // and pass messages down.
    device.reset();
    zelContext::instance().device.reset();
    queue.take();
    main_log().take();
    SendMessageW(main, WM_MOUSEMOVE, 0, position(1, 1));
    EXPECT_EQ(g_top_calls, 1);
    EXPECT_TRUE(queue.take().empty());
    EXPECT_TRUE(contains(main_log().take(), WM_MOUSEMOVE));

    device = std::dynamic_pointer_cast<d3d8::D3D8Device>(ZEL_createDevice(L"Direct3D8", &zelContext::instance()));
    ASSERT_TRUE(device && device->init());
    ASSERT_TRUE(device->set_display(main, zel::test::windowed_mode()));
    EXPECT_EQ(device->window(), main);
    SendMessageW(main, WM_MOUSEMOVE, 0, position(2, 2));
    EXPECT_EQ(g_top_calls, 2);
    // One event, not two: the link left by the first device must not handle the move a second
    // time.
    EXPECT_EQ(queue.take().size(), 1u);
    EXPECT_FALSE(contains(main_log().take(), WM_MOUSEMOVE));

    // A second device cannot take a window that one handles: it makes its own.
    auto second = std::shared_ptr<d3d8::D3D8Device>(new d3d8::D3D8Device);
    ASSERT_TRUE(second->init());
    ASSERT_TRUE(second->set_display(main, zel::test::windowed_mode(16, 16)));
    EXPECT_NE(second->window(), main);
    second.reset();
    // Takes top_proc off the window again, so the test's counter and forwarding do not stay in its
    // chain.
    SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_below_top));
}

}
