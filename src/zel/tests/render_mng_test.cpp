/*
 * Runs the render manager on a real thread with a recording device and checks its pacing,
 * messages, pauses, layers, redraws and the thread's input and COM state. A factory registered by
 * name supplies the device, and a subclass of the manager notes each update pass and message under
 * a lock, so the test thread can wait for counts reached on the render thread. The manager starts
 * out paused: tests resume it, then pause it with a wait before they change or read what a frame
 * uses. The last two tests call the manager directly, with no thread.
 */
#include "platform/com/objbase.h"
#include "platform/com/tests/test_class.h"
#include "src/rtl/kav_message.h"
#include "src/zel/camera.h"
#include "src/zel/layer.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"
#include "src/zel/updatable.h"
#include "src/zel/zel_context.h"
#include "src/zel/tests/test_application.h"
#include "src/zel/tests/test_device.h"
#include "src/tests/wait_until.h"
#include "src/zel/tests/test_facet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using zel::test::TestDevice;
using zel::test::TestFacet;
using kav::testing::wait_until;

/// Makes the test devices that the render managers below ask for by name.
class TestDeviceFactory : public zel::RenderDeviceFactory {
public:
    const wchar_t* name() override { return L"TestDevice"; }
    zel::RenderDevice* create() override
    {
        last = new TestDevice(L"TestDevice");
        return last;
    }
    // Nothing here deletes the device, so the pointer is good only as long as the manager keeps
    // it. A further create() overwrites it.
    TestDevice* last = nullptr;
};

// A global, so that it outlives the plug-in table entries that point to it.
TestDeviceFactory g_factory;

/// Records the messages the loop dispatches, with the update pass each came in.
class TestRenderMng : public zel::RenderMng {
public:
    // The name is what the thread falls back on to make a device when init was not called.
    TestRenderMng() : RenderMng(L"TestDevice") { }

    // Only stores the mode and reports success; the base class's own mode change is not run.
    bool change_mode(const zel::DeviceMode& mode) override
    {
        set_mode(mode);
        return true;
    }

    // The pass is counted before the base class does its work, so a count of n means that n passes
    // have begun and the last may still be running. The lock is let go before the base call, so
    // readers on the test thread do not wait for a whole update.
    void Update(time_type time) override
    {
        {
            std::lock_guard lock(m_lock);
            ++m_updates;
            m_times.push_back(time);
            m_update_clock.push_back(std::chrono::steady_clock::now());
        }
        RenderMng::Update(time);
    }

    // Lets a test dispatch on its own thread, without the loop, and see the result code.
    long dispatch(message_ptr message) { return dispatch_message(std::move(message)); }

    struct Dispatch {
        long id;
        // Passes begun when the message came: 0 means that it was dispatched before the first
        // update.
        int updates_before;
    };
    std::vector<Dispatch> dispatched()
    {
        std::lock_guard lock(m_lock);
        return m_dispatched;
    }
    int updates()
    {
        std::lock_guard lock(m_lock);
        return m_updates;
    }
    std::vector<time_type> times()
    {
        std::lock_guard lock(m_lock);
        return m_times;
    }
    std::vector<std::chrono::steady_clock::time_point> update_clock()
    {
        std::lock_guard lock(m_lock);
        return m_update_clock;
    }

protected:
    // The message is noted before anything is thrown, so 900 and 901 are counted too. 900 throws
    // an ordinary exception, 901 throws the exit signal, and the rest go to the base class.
    long dispatch_message(message_ptr message) override
    {
        {
            std::lock_guard lock(m_lock);
            m_dispatched.push_back({ message->id, m_updates });
        }
        if (message->id == 900)
            throw std::runtime_error("bad message");
        if (message->id == 901)
            throw kav::kav_exit_signal(3, "");
        return RenderMng::dispatch_message(message);
    }

private:
    // Guards the fields below, which the render thread writes while the test thread reads. The
    // readers return copies, so nothing is used after the lock is released.
    std::mutex m_lock;
    int m_updates = 0;
    std::vector<Dispatch> m_dispatched;
    std::vector<time_type> m_times;
    std::vector<std::chrono::steady_clock::time_point> m_update_clock;
};

zel::DeviceMode test_mode(long width = 640, long height = 480)
{
    zel::DeviceMode mode {};
    mode.width = width;
    mode.height = height;
    mode.bits_per_pixel = 32;
    mode.windowed = 1;
    // Not a real window: the tests only compare this value with what the manager and the device
    // give back.
    mode.window = reinterpret_cast<void*>(0x1234);
    return mode;
}

class RenderLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        zel::render_device_plugins()[L"TestDevice"] = zel::device_plugin { {}, &g_factory, {} };
        manager.reset(new TestRenderMng);
        manager->set_mode(test_mode());
    }

    // The thread ends before the manager goes, and the manager goes before the plug-in entry and
    // the context it uses. A failed assertion inside stop() leaves only stop(), so the rest still
    // runs.
    void TearDown() override
    {
        stop();
        manager.reset();
        zel::render_device_plugins().erase(L"TestDevice");
        zel::zelContext::uninit();
    }

    /// Makes the device, starts the thread and lets frames run.
    TestDevice& run()
    {
        // init makes the device on this thread, so the factory's pointer is set before the render
        // thread starts and can be handed to the test at once.
        EXPECT_TRUE(manager->init(L"TestDevice", test_mode()));
        TestDevice& device = *g_factory.last;
        start();
        return device;
    }

    void start()
    {
        kav::ThreadOfControl::start(manager, false);
        started = true;
        // The manager is paused from the start, so the new thread runs no frame until this call.
        manager->pause(false, false);
    }

    // May be called by a test and again by TearDown: the second call finds the flag cleared and
    // returns. The waiting pause lets the current frame end before the thread is told to finish.
    void stop()
    {
        if (!manager || !started)
            return;
        started = false;
        manager->pause(true, true);
        manager->kill();
        ASSERT_EQ(manager->wait_for_complete(3000), 1) << "the render thread did not end";
    }

    // The count runs from the making of the manager, so after a pause callers add to updates()
    // rather than pass a small number.
    bool wait_updates(int count)
    {
        return wait_until([&] { return manager->updates() >= count; });
    }

    std::shared_ptr<TestRenderMng> manager;
    bool started = false;
    std::shared_ptr<zel::test::Log> log = std::make_shared<zel::test::Log>();
};

TEST_F(RenderLoop, RegistersInTheContextAndClearsItAtTheEnd)
{
    zel::zelContext& context = zel::zelContext::instance();
    EXPECT_EQ(context.render_manager, manager.get());
    EXPECT_EQ(manager->get_fps(), 25);
    EXPECT_TRUE(manager->is_pause());
    EXPECT_EQ(manager->get_camera(), zel::Camera::get_camera(L"Default camera"));

    ASSERT_TRUE(manager->init(L"TestDevice", test_mode(800, 600)));
    EXPECT_EQ(g_factory.last->init_calls.load(), 1);
    EXPECT_EQ(g_factory.last->display_window, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(context.device, manager->get_device());
    EXPECT_EQ(manager->get_mode().width, 800);

    // Both calls are expected to be refused, even for a plain callback.
    EXPECT_FALSE(manager->subscribe([](zel::RenderMng::time_type) { }));
    EXPECT_FALSE(manager->unsubscribe([](zel::RenderMng::time_type) { }));

    // Dropping the manager must clear its entries in the context. TearDown then finds no manager,
    // and stop() returns at once.
    manager.reset();
    EXPECT_EQ(context.render_manager, nullptr);
    EXPECT_EQ(context.device, nullptr);
    EXPECT_EQ(context.env_indep, nullptr);
}

TEST_F(RenderLoop, AModeSetOnOneThreadIsReadWholeOnAnother)
{
    // As the render thread applies a new mode while the window thread reads it.
    std::atomic<bool> done { false };
    std::thread writer([&] {
        // Even turns write 640x480 and odd ones 800x600, so a reader that sees 640x600 or 800x480
        // has caught half of a write. The window is the same in both modes and must never read
        // differently.
        for (int i = 0; i < 2000; ++i)
            manager->set_mode(i % 2 ? test_mode(800, 600) : test_mode(640, 480));
        done = true;
    });
    int torn = 0;
    while (!done) {
        const zel::DeviceMode mode = manager->get_mode();
        torn += (mode.width == 640 && mode.height == 480) || (mode.width == 800 && mode.height == 600) ? 0 : 1;
        EXPECT_EQ(manager->window(), reinterpret_cast<void*>(0x1234));
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(RenderLoop, AnUnknownDeviceGivesNoInitAndEndsTheThread)
{
    std::shared_ptr<TestRenderMng> other(new TestRenderMng);
    EXPECT_FALSE(other->init(L"NoSuchDevice", test_mode()));
    // Without a device the thread tries its own name, which nothing answers either.
    zel::render_device_plugins().erase(L"TestDevice");
    zel::zelContext::instance().device.reset();
    // This manager is never resumed, so the thread has to give up on the missing device before it
    // waits in its pause.
    kav::ThreadOfControl::start(other, false);
    EXPECT_EQ(other->wait_for_complete(3000), 1);
    EXPECT_EQ(other->updates(), 0);
}

TEST_F(RenderLoop, TheThreadMakesItsDeviceWhenInitWasSkipped)
{
    // start() rather than run(), so no init comes first and the device must be made by the render
    // thread before its first update.
    start();
    ASSERT_TRUE(wait_updates(1));
    ASSERT_NE(manager->get_device(), nullptr);
    EXPECT_EQ(g_factory.last->set_display_calls.load(), 1);
}

TEST_F(RenderLoop, PacesFramesAtTheFrameRate)
{
    // A stage that changes at every frame.
    zel::hold_stage_live(true);
    // The hold is not tied to this manager, so it is let go by a destructor, which also runs when
    // an assertion leaves the test early.
    struct Release {
        ~Release() { zel::hold_stage_live(false); }
    } release;
    TestDevice& device = run();
    // 50 frame periods at 25 fps are 2 seconds; the loop never runs early. A
    // loaded machine only stretches the frames, so the wait for them is long:
    // it fails only a loop that stops.
    ASSERT_TRUE(wait_until([&] { return manager->updates() >= 52; }, 60s));
    std::vector<std::chrono::steady_clock::time_point> clock = manager->update_clock();
    // From pass 1 to pass 51 there are 50 periods of 40 ms, 2000 ms in all; the check allows 100
    // ms less. Starting at pass 1 leaves out the first period after the start.
    auto span = clock[51] - clock[1];
    EXPECT_GE(span, 1900ms);
    // Each frame updated was drawn and ended (the last may be under way).
    const Lines calls = device.take_calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "end_frame"), 51);
}

TEST_F(RenderLoop, FrameRateZeroRunsFramesBackToBack)
{
    // At the default 25 frames a second, 200 passes would take 8 seconds.
    manager->set_fps(0);
    run();
    ASSERT_TRUE(wait_updates(200));
}

TEST_F(RenderLoop, DispatchesOneMessagePerFrameOnlyWhileRunning)
{
    // All three are queued before the thread runs, so a loop that emptied its queue in one go
    // would show 0 updates before each of them. One message a frame, taken before the frame's
    // update, gives 0, 1 and 2.
    for (long id : { 801, 802, 803 })
        manager->post_message(std::make_shared<kav::kav_message>(id));
    TestDevice& device = run();
    ASSERT_TRUE(wait_until([&] { return manager->dispatched().size() == 3; }));
    std::vector<TestRenderMng::Dispatch> dispatched = manager->dispatched();
    EXPECT_EQ(dispatched[0].id, 801);
    EXPECT_EQ(dispatched[0].updates_before, 0) << "the first frame after the resume";
    EXPECT_EQ(dispatched[1].updates_before, 1);
    EXPECT_EQ(dispatched[2].updates_before, 2);
    (void)device;
}

TEST_F(RenderLoop, AThrowingMessageIsTracedAndTheLoopGoesOn)
{
    manager->post_message(std::make_shared<kav::kav_message>(900));
    manager->post_message(std::make_shared<kav::kav_message>(802));
    run();
    // The throwing message is noted before it throws, so both are counted. The second one and the
    // later passes show that the loop went on.
    ASSERT_TRUE(wait_until([&] { return manager->dispatched().size() == 2; }));
    ASSERT_TRUE(wait_updates(3));
}

TEST_F(RenderLoop, TheExitSignalEndsTheLoop)
{
    manager->post_message(std::make_shared<kav::kav_message>(901));
    run();
    // The message is taken before the first update, so the signal ends the thread with no pass
    // counted. TearDown still calls stop() afterwards, so a waiting pause must also return when
    // the thread has already ended.
    EXPECT_EQ(manager->wait_for_complete(3000), 1);
    EXPECT_EQ(manager->updates(), 0);
}

TEST_F(RenderLoop, PauseStopsFramesAndTime)
{
    run();
    ASSERT_TRUE(wait_updates(3));
    // The waiting form returns only when no frame is under way, so the count and the time read
    // next cannot move any more.
    manager->pause(true, true);
    EXPECT_TRUE(manager->is_pause());
    const int updates = manager->updates();
    const auto time_at_pause = manager->get_current_time();
    // Posted during the pause, it must stay in the queue and be dispatched after the resume.
    manager->post_message(std::make_shared<kav::kav_message>(805));
    // Longer than seven frame periods, so a loop that kept running would be noticed.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(manager->updates(), updates) << "no frame while paused";
    EXPECT_TRUE(manager->dispatched().empty()) << "no message while paused";

    manager->pause(false, false);
    ASSERT_TRUE(wait_updates(updates + 3));
    ASSERT_TRUE(wait_until([&] { return manager->dispatched().size() == 1; }));
    // times[updates] is the first pass after the resume, as the passes before the pause fill
    // indexes 0 to updates - 1. Times are in microseconds: the 150,000 allowed is half the length
    // of the sleep, so a clock that ran on through the pause fails.
    std::vector<zel::RenderMng::time_type> times = manager->times();
    // Frames are 40 ms apart; the 300 ms paused do not count.
    EXPECT_LT(times[updates] - time_at_pause, 150'000u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i], times[i - 1]);
    for (zel::RenderMng::time_type time : times)
        EXPECT_EQ(time % 1000, 0u) << "the time advances in whole milliseconds";

    // Pausing twice and resuming twice change nothing more.
    manager->pause(true, true);
    manager->pause(true, true);
    manager->pause(false, false);
    manager->pause(false, false);
    ASSERT_TRUE(wait_updates(manager->updates() + 2));
}

TEST_F(RenderLoop, APauseThatWaitsReturnsWhenTheLoopWasResumedButHasNotWokenYet)
{
    run();
    ASSERT_TRUE(wait_updates(1));
    // The loop waits in its pause; a resume and a waiting pause come before
    // it wakes, so it never runs the frame whose end the pause would wait for.
    std::atomic<bool> done { false };
    std::thread caller([&] {
        // Each round resumes and then pauses again at once, so the loop, still asleep, often
        // misses the resume. Fifty rounds give the two calls many chances to meet in that order.
        for (int i = 0; i < 50; ++i) {
            manager->pause(true, true);
            std::this_thread::sleep_for(2ms);
            manager->pause(false, false);
        }
        manager->pause(true, true);
        done.store(true);
    });
    // Done by polling rather than by joining, because a pause that never returned would hang the
    // join and the whole test run with it.
    const bool returned = wait_until([&] { return done.load(); }, 10s);
    if (!returned)
        manager->kill(); // ends the wait, so that the thread can be joined
    caller.join();
    EXPECT_TRUE(returned) << "a waiting pause did not return";
    EXPECT_TRUE(manager->is_pause());
}

TEST_F(RenderLoop, WorkRunsInTheRenderThreadsSteadOnlyWhileTheLoopIsPaused)
{
    // Before the thread runs the loop is paused: the work runs on this thread, with the device.
    ASSERT_TRUE(manager->init(L"TestDevice", test_mode()));
    // Filled in by the work itself, to show which thread it ran on and which device it was given.
    std::thread::id ran_on;
    zel::RenderDevice* given = nullptr;
    EXPECT_TRUE(manager->run_while_paused([&](zel::RenderDevice& device) {
        ran_on = std::this_thread::get_id();
        given = &device;
    }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(given, manager->get_device().get());

    // While frames run, nothing runs.
    start();
    ASSERT_TRUE(wait_updates(2));
    bool ran = false;
    EXPECT_FALSE(manager->run_while_paused([&](zel::RenderDevice&) { ran = true; }));
    EXPECT_FALSE(ran);

    // Paused, no frame starts while the work runs, even once it resumes the loop.
    manager->pause(true, true);
    const int before = manager->updates();
    int during = -1;
    EXPECT_TRUE(manager->run_while_paused([&](zel::RenderDevice&) {
        // The resume frees the loop, but the work still holds off the next frame. The 200 ms sleep
        // is five frame periods, so a frame that got through would change the count.
        manager->pause(false, false);
        std::this_thread::sleep_for(200ms);
        during = manager->updates();
    }));
    EXPECT_EQ(during, before);
    EXPECT_TRUE(wait_updates(before + 2));
}

TEST_F(RenderLoop, DrawsLayersFromTheFarthestAndContainsFailures)
{
    TestDevice& device = run();
    // Paused before the facets are added, so no frame draws a half-built stage and the logs can be
    // emptied at a known point.
    manager->pause(true, true);
    std::vector<std::shared_ptr<TestFacet>> facets;
    for (long depth : { 3L, -1L, 7L, 5L }) {
        auto facet = std::make_shared<TestFacet>(log, "depth " + std::to_string(depth));
        manager->set_facet_depth(facet, depth);
        facets.push_back(facet);
    }
    // The third layer drawn fails before its facets are drawn.
    int layer_calls = 0;
    device.on_begin_2D_mode = [&] {
        // Depths are drawn as 7, 5, 3, -1, so the third of every four calls belongs to depth 3.
        // The remainder makes the same layer fail in each frame drawn, as the counter is never
        // reset.
        if (++layer_calls % 4 == 3)
            throw std::runtime_error("layer fails");
    };
    device.take_calls();
    log->take();
    const int updates = manager->updates();
    manager->pause(false, false);
    ASSERT_TRUE(wait_updates(updates + 1));
    manager->pause(true, true);
    Lines drawn = log->take();
    // Only the first frame's three draws are kept, in case another frame ran before the pause. A
    // shorter list would be filled up with empty strings and fail the comparison.
    drawn.resize(3);
    EXPECT_EQ(drawn, (Lines { "depth 7", "depth 5", "depth -1" }));

    Lines calls = device.take_calls();
    ASSERT_GE(calls.size(), 10u);
    calls.resize(10);
    // All four layers are begun although the third throws, and the scene and the frame are still
    // ended.
    EXPECT_EQ(calls, (Lines { "begin_scene", "end_scene", "begin_frame", "begin_scene", "begin_2D_mode",
                         "begin_2D_mode", "begin_2D_mode", "begin_2D_mode", "end_scene", "end_frame" }));
    EXPECT_EQ(device.clear_colour[1].load(), 0);
    // The hook refers to a local counter, so it is taken off before that counter goes; the device
    // lives on until TearDown.
    device.on_begin_2D_mode = nullptr;
}

TEST_F(RenderLoop, AStillStageIsDrawnAndPresentedOnlyAfterAChange)
{
    TestDevice& device = run();
    auto facet = std::make_shared<TestFacet>(log, "facet");
    manager->pause(true, true);
    manager->set_facet_depth(facet, 1);
    // Frames drawn and presented (the facet's draws) in the next passes of the loop.
    const auto drawn_in_passes = [&](int passes) {
        // Both logs are emptied while the loop is paused and read after it is paused again, so
        // they cover the same passes.
        log->take();
        device.take_calls();
        const int updates = manager->updates();
        manager->pause(false, false);
        EXPECT_TRUE(wait_updates(updates + passes));
        manager->pause(true, true);
        int presented = 0;
        for (const std::string& call : device.take_calls())
            presented += call == "end_frame";
        const Lines draws = log->take();
        // The facet is drawn once for each frame presented, so a pass that drew without
        // presenting, or presented without drawing, is caught.
        EXPECT_EQ(presented, std::count(draws.begin(), draws.end(), "facet"));
        return presented;
    };
    // Of four passes only the first finds a change; the other three update and draw nothing.
    EXPECT_EQ(drawn_in_passes(4), 1) << "the stage as it was set up";
    EXPECT_EQ(drawn_in_passes(6), 0) << "nothing changed";

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    auto other = std::make_shared<TestFacet>(log, "other");
    // Applied in order, each on top of the ones before. The order matters: the entry that takes a
    // facet off needs layer 2, which the entry before it makes.
    const Change changes[] = {
        { "a facet moved", [&] { facet->set_topleft(5, 6); } },
        { "a facet resized", [&] { facet->set_size(20, 10); } },
        { "a facet hidden", [&] { facet->set_visible(false); } },
        { "a facet faded", [&] { facet->set_alpha(50); } },
        { "a facet put on a layer", [&] { manager->set_facet_depth(other, 2); } },
        { "a facet taken off", [&] { manager->get_layer(2, false)->del_facet(other); } },
        { "the background colour", [&] { manager->set_bg_color(1, 2, 3); } },
        { "the camera", [&] { manager->set_camera(zel::Camera::create_camera(L"another")); } },
        { "a mark of a change elsewhere", [] { zel::mark_stage_changed(); } },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        EXPECT_EQ(drawn_in_passes(4), 1);
    }

    zel::hold_stage_live(true);
    // The wait asks for at least five passes and the loop may fit in more before it is paused,
    // hence no exact number.
    EXPECT_GE(drawn_in_passes(5), 5) << "a stage held live is drawn at every pass";
    zel::hold_stage_live(false);
    // The pass after the hold may still draw, so its result is not checked; the four that follow
    // must draw nothing.
    drawn_in_passes(1);
    EXPECT_EQ(drawn_in_passes(4), 0);
}

TEST_F(RenderLoop, BackgroundColourAndLostDevice)
{
    // Set before the device exists, so the colour has to be kept by the manager and reach the
    // device with a frame.
    manager->set_bg_color(10, 20, 30);
    TestDevice& device = run();
    ASSERT_TRUE(wait_until([&] { return device.clear_colour[3].load() == 30; }));
    EXPECT_EQ(device.clear_colour[1].load(), 10);
    EXPECT_EQ(device.clear_colour[2].load(), 20);

    manager->pause(true, true);
    device.lost = true;
    // Emptied while paused, so the list read below holds only calls made with the device lost.
    device.take_calls();
    int updates = manager->updates();
    manager->pause(false, false);
    ASSERT_TRUE(wait_updates(updates + 2));
    manager->pause(true, true);
    for (const std::string& call : device.take_calls())
        EXPECT_NE(call, "begin_frame") << "a lost device is updated, not drawn";
}

TEST_F(RenderLoop, WorldMatrixGoesToTheDevice)
{
    TestDevice& device = run();
    zel::mat4 world;
    world.set_translation(zel::vec3(1, 2, 3));
    manager->set_world_mat(world);
    // A translation by (1, 2, 3) puts 2 in m[13] and 3 in m[14]. The first is read from what the
    // device was given, the second from the manager's own copy.
    EXPECT_EQ(device.adjusted.m[13], 2.0f);
    EXPECT_EQ(manager->get_world_mat().m[14], 3.0f);
}

/// Notes the focus window as the render thread sees it.
class FocusProbe : public zel::Updatable {
public:
    void update(std::uint64_t) override
    {
        // GetFocus answers for the calling thread's input state and gives null for a window of
        // another thread, unless the two threads' input is attached.
        focus.store(GetFocus());
        // Stored after the focus, so a test that sees the flag set also reads a focus that was
        // really noted.
        seen.store(true);
    }
    std::atomic<HWND> focus { nullptr };
    std::atomic<bool> seen { false };
};

LRESULT plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(RenderLoop, SharesInputStateWithTheGuiThread)
{
    WNDCLASSEXA wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "zelRenderLoopMain";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "zelRenderLoopMain", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The focus is given to the window on this thread before the render thread starts, so the
    // probe's first pass already has a window to find.
    SetFocus(window);
    ASSERT_EQ(GetFocus(), window);
    {
        zel::test::ApplicationScope application(window);
        auto probe = std::make_shared<FocusProbe>();
        manager->add_updatable(probe);
        run();
        ASSERT_TRUE(wait_until([&] { return probe->seen.load(); }));
        EXPECT_EQ(probe->focus.load(), window);
        // Stopped inside the scope, so the render thread has ended before the application and then
        // the window go away.
        stop();
    }
    DestroyWindow(window);
}

/// Creates the COM test class once per frame, and notes at the end of the
/// thread it ran on whether COM was still initialised there.
class ComProbe : public zel::Updatable {
public:
    void update(std::uint64_t) override
    {
        // Made at the first update on the render thread and destroyed as that thread exits, which
        // is when the apartment is tested. It shares the promise, so the result can be set whether
        // or not the probe is still alive.
        thread_local EndOfThread end { m_end };
        IComTestObject* object = nullptr;
        const HRESULT result = CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IComTestObject,
            reinterpret_cast<void**>(&object));
        // Released at once, so the count of live objects returns to where it began.
        if (object)
            object->Release();
        std::lock_guard lock(m_lock);
        m_results.push_back(result);
    }
    std::vector<HRESULT> results()
    {
        std::lock_guard lock(m_lock);
        return m_results;
    }
    /// The result of initialising COM multithreaded as the thread ended:
    /// RPC_E_CHANGED_MODE while its single-threaded apartment was still open.
    std::future<HRESULT> end_of_thread() { return m_end->get_future(); }

private:
    struct EndOfThread {
        std::shared_ptr<std::promise<HRESULT>> end;
        ~EndOfThread()
        {
            // Succeeds only when no single-threaded apartment is open on the thread. A success has
            // to be balanced by CoUninitialize, while a refusal must not be.
            const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(result))
                CoUninitialize();
            end->set_value(result);
        }
    };
    std::shared_ptr<std::promise<HRESULT>> m_end = std::make_shared<std::promise<HRESULT>>();
    std::mutex m_lock;
    std::vector<HRESULT> m_results;
};

TEST_F(RenderLoop, TheRenderThreadIsASingleThreadedApartment)
{
    // Other tests may have left objects alive, so the count is compared with this one and not with
    // zero.
    const int live = com_test_live_objects();
    auto probe = std::make_shared<ComProbe>();
    std::future<HRESULT> end = probe->end_of_thread();
    manager->add_updatable(probe);
    run();
    ASSERT_TRUE(wait_until([&] { return probe->results().size() >= 3; }));
    stop();
    for (HRESULT result : probe->results())
        EXPECT_EQ(result, S_OK);
    EXPECT_EQ(com_test_live_objects(), live);
    // The result is set by a destructor that runs as the thread exits, which may come a little
    // after the thread is reported complete.
    ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(end.get(), S_OK) << "the thread left COM initialised";
}

TEST(RenderMngLayers, GetLayerKeepsDepthOrder)
{
    // There is no fixture here, so the plug-in entry and the context are set up and cleared by the
    // test itself.
    zel::render_device_plugins()[L"TestDevice"] = zel::device_plugin { {}, &g_factory, {} };
    std::shared_ptr<TestRenderMng> manager(new TestRenderMng);
    EXPECT_EQ(manager->get_layer(5, false), nullptr);
    // Made out of order, so that finding depth 5 again does not depend on the order of creation.
    auto three = manager->get_layer(3, true);
    auto seven = manager->get_layer(7, true);
    auto five = manager->get_layer(5, true);
    auto minus = manager->get_layer(-2, true);
    EXPECT_EQ(manager->get_layer(5, false), five);
    EXPECT_EQ(five->get_name(), L"5");

    auto log = std::make_shared<zel::test::Log>();
    auto a = std::make_shared<TestFacet>(log, "a");
    auto b = std::make_shared<TestFacet>(log, "b");
    auto c = std::make_shared<TestFacet>(log, "c");
    // Gives all three the same area, so (5, 5) lies in each of them and only the depth and the
    // order within a layer decide which is found.
    for (const auto& facet : { a, b, c })
        facet->set_size(10, 10);
    manager->set_facet_depth(a, 2);
    manager->set_facet_depth(b, 1);
    manager->set_facet_depth(c, 1);
    EXPECT_EQ(manager->get_facet_under(5, 5), c) << "depth 1 before 2, the last added first";
    // Setting the same depth again is not ignored: the facet goes to the end of its layer, and the
    // last one is found first. The layer still counts two facets, so b was moved and not added
    // twice.
    manager->set_facet_depth(b, 1);
    EXPECT_EQ(manager->get_facet_under(5, 5), b) << "moved to the end of its own layer";
    EXPECT_EQ(manager->get_layer(1, false)->get_list().size(), 2u);
    // Moves b away from layer 1, which keeps only c, to layer 2 behind a.
    manager->set_facet_depth(b, 2);
    EXPECT_EQ(b->get_depth(), 2);
    EXPECT_EQ(manager->get_layer(1, false)->get_list().size(), 1u);

    // Notification codes 0 and 1 reach every facet; others are not handled.
    log->take();
    EXPECT_EQ(manager->dispatch(std::make_shared<zel::notification_event>(zel::notify_device_restored)), 0);
    // Layer 2 holds a and b, layer 1 holds c, so the facets are told from the farthest layer to
    // the nearest, as they are drawn.
    EXPECT_EQ(log->take(), (Lines { "a notified 1", "b notified 1", "c notified 1" }));
    EXPECT_EQ(manager->dispatch(std::make_shared<zel::notification_event>(2)), -1);
    EXPECT_EQ(manager->dispatch(std::make_shared<kav::kav_message>(224, 0)), -1);
    EXPECT_TRUE(log->take().empty());

    manager->clear_all_layers();
    EXPECT_EQ(manager->get_layer(1, false), nullptr);
    // The locals still hold the three facets, so this line notes a call made on them and not their
    // destruction. Here the nearest layer comes first: c, then a and b.
    EXPECT_EQ(log->take(), (Lines { "c freed", "a freed", "b freed" }));
    manager.reset();
    zel::render_device_plugins().erase(L"TestDevice");
    zel::zelContext::uninit();
}

/// Counts its updates; may stop or restart its registration from inside one.
class Ticker : public zel::Updatable {
public:
    void update(std::uint64_t time) override
    {
        ++calls;
        last_time = time;
        // Takes the object out of the manager's registrations during the very pass that is calling
        // it, so the manager must bear a change to its list while it goes through it.
        if (stop_inside)
            stop_update();
    }
    int calls = 0;
    std::uint64_t last_time = 0;
    bool stop_inside = false;
};

TEST(Updatable, RegistrationsFollowTheirObjects)
{
    std::shared_ptr<TestRenderMng> manager(new TestRenderMng);
    Ticker kept;
    // Held by pointer, so that it can be destroyed partway through while still registered.
    auto gone = std::make_unique<Ticker>();
    Ticker stopper;
    kept.start_update();
    kept.start_update();
    gone->start_update();
    stopper.start_update();
    stopper.stop_inside = true;

    // The qualified call goes past the test class's override, straight to the base class's pass
    // with a chosen time.
    manager->RenderMng::Update(1000);
    EXPECT_EQ(kept.calls, 1) << "started twice, updated once";
    EXPECT_EQ(kept.last_time, 1000u);
    EXPECT_EQ(gone->calls, 1);
    EXPECT_EQ(stopper.calls, 1) << "the stopping call completes";

    // Destroyed without stop_update, so its destructor must end the registration; otherwise the
    // next pass would call an object that is gone.
    gone.reset();
    manager->RenderMng::Update(2000);
    EXPECT_EQ(kept.calls, 2);
    EXPECT_EQ(stopper.calls, 1);

    // The count of 2 is copied but the registration is not, so after the next pass the copy still
    // has 2 while the original has 3.
    Ticker copy = kept;
    manager->RenderMng::Update(3000);
    EXPECT_EQ(copy.calls, 2) << "a copy starts unregistered";
    EXPECT_EQ(kept.calls, 3);

    auto direct = std::make_shared<Ticker>();
    // Unlike start_update, adding directly does not look for an earlier registration: two adds
    // give two calls in a pass.
    manager->add_updatable(direct);
    manager->add_updatable(direct);
    manager->RenderMng::Update(4000);
    EXPECT_EQ(direct->calls, 2) << "registered twice, updated twice";
    // Takes away one registration at a time: the pass at 4000 made two calls, the pass at 5000
    // makes one, and the count goes from 2 to 3.
    manager->remove_updatable(direct);
    manager->RenderMng::Update(5000);
    EXPECT_EQ(direct->calls, 3);
    manager->remove_updatable(direct);
    // By now nothing is left to remove, and the extra call must do no harm.
    manager->remove_updatable(direct);
    manager->RenderMng::Update(6000);
    EXPECT_EQ(direct->calls, 3);
    // The last object still registered, taken out before the manager is dropped.
    kept.stop_update();
    manager.reset();
    zel::zelContext::uninit();
}

}
