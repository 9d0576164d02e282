#include "platform/win32/event_source.h"
#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <numeric>
#include <sstream>

using namespace std::chrono_literals;
using test::log;
using test::make_window;

namespace {

class Messages : public ::testing::Test {
protected:
    void SetUp() override
    {
        log().clear();
        test::hook() = nullptr;
    }
    void TearDown() override { test::hook() = nullptr; }
};

std::vector<UINT> drain(HWND filter = nullptr, UINT first = 0, UINT last = 0)
{
    std::vector<UINT> out;
    MSG msg;
    while (PeekMessageA(&msg, filter, first, last, PM_REMOVE))
        out.push_back(msg.message);
    return out;
}

}

TEST_F(Messages, PostedMessagesComeInOrderAndFiltersPickAmongThem)
{
    HWND a = make_window(WS_POPUP, 0, 0, 10, 10);
    HWND b = make_window(WS_POPUP, 0, 0, 10, 10);
    PostMessageA(a, WM_USER + 1, 1, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 2, 0);
    PostMessageA(b, WM_USER + 3, 3, 0);
    PostMessageA(nullptr, WM_USER + 4, 4, 0);
    PostMessageA(a, WM_APP, 5, 0);

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_EQ(drain(b), (std::vector<UINT> { WM_USER + 3 }));
    EXPECT_EQ(drain(reinterpret_cast<HWND>(-1)), (std::vector<UINT> { WM_USER + 2, WM_USER + 4 }));
    EXPECT_EQ(drain(nullptr, WM_APP, WM_APP), (std::vector<UINT> { WM_APP }));
    EXPECT_EQ(drain(), (std::vector<UINT> { WM_USER + 1 }));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    DestroyWindow(b);
    EXPECT_FALSE(PostMessageA(b, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetMessageA(&msg, b, 0, 0), -1);
    DestroyWindow(a);
}

TEST_F(Messages, QuitComesAfterThePostedMessagesAndEndsTheLoop)
{
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    PostQuitMessage(7);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    MSG msg;
    std::vector<UINT> seen;
    while (GetMessageA(&msg, nullptr, 0, 0))
        seen.push_back(msg.message);
    EXPECT_EQ(seen, (std::vector<UINT> { WM_USER, WM_USER + 1 }));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // the quit is taken once
}

namespace {
int g_timer_proc_calls = 0;
void count_timer(HWND, UINT message, UINT_PTR, DWORD)
{
    if (message == WM_TIMER)
        ++g_timer_proc_calls;
}
}

TEST_F(Messages, TimersRepeatUntilKilledAndComeAfterOtherMessages)
{
    HWND hwnd = make_window(WS_POPUP, 0, 0, 10, 10);
    // A window timer answers with its own identifier, which kills it later.
    UINT_PTR window_timer = SetTimer(hwnd, 100, 20, nullptr);
    ASSERT_EQ(window_timer, 100u);
    int ticks = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::pump_until([&] {
        ticks = static_cast<int>(log().of(WM_TIMER).size());
        return ticks >= 3;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms); // three periods, the first after 20 ms
    for (const auto& e : log().of(WM_TIMER)) {
        EXPECT_EQ(e.hwnd, hwnd);
        EXPECT_EQ(e.wparam, 100u);
    }

    // A posted message waiting goes before a due timer.
    PostMessageA(hwnd, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(test::pump_until([&] { return PeekMessageA(&msg, hwnd, 0, 0, PM_NOREMOVE) != 0; }));
    EXPECT_EQ(msg.message, WM_USER);
    test::pump_pending();

    EXPECT_TRUE(KillTimer(hwnd, window_timer));
    EXPECT_FALSE(KillTimer(hwnd, 100));
    log().clear();

    // A thread timer with a procedure: DispatchMessage calls it.
    UINT_PTR id = SetTimer(nullptr, 0, 10, count_timer);
    ASSERT_NE(id, 0u);
    EXPECT_NE(SetTimer(nullptr, 0, 10, count_timer), id);
    ASSERT_TRUE(test::pump_until([] { return g_timer_proc_calls >= 2; }));
    EXPECT_TRUE(log().of(WM_TIMER).empty());
    EXPECT_TRUE(KillTimer(nullptr, id));
    DestroyWindow(hwnd);
}

TEST_F(Messages, SendFromAnotherThreadWaitsForTheOwnersAnswer)
{
    test::Watchdog watchdog(20s, "cross-thread send");
    HWND hwnd = make_window(WS_POPUP, 0, 0, 10, 10);
    DWORD owner = GetCurrentThreadId();
    DWORD handled_on = 0;
    BOOL in_send = FALSE;
    test::hook() = [&](HWND, UINT message, WPARAM wparam, LPARAM, bool& handled) -> LRESULT {
        if (message != WM_USER + 5)
            return 0;
        handled = true;
        handled_on = GetCurrentThreadId();
        in_send = InSendMessage();
        return static_cast<LRESULT>(wparam * 2);
    };
    test::Background<LRESULT> reply([&] { return SendMessageA(hwnd, WM_USER + 5, 21, 0); });
    ASSERT_TRUE(test::pump_until([&] { return reply.ready(); }));
    EXPECT_EQ(reply.get(), 42);
    EXPECT_EQ(handled_on, owner);
    EXPECT_TRUE(in_send);
    EXPECT_FALSE(InSendMessage());
    // Pointers pass unchanged within the process (the private call message).
    auto call = [](LPARAM arg) -> LRESULT { return *reinterpret_cast<int*>(arg) + 1; };
    test::hook() = [&](HWND, UINT message, WPARAM wparam, LPARAM lparam, bool& handled) -> LRESULT {
        if (message != 3030)
            return 0;
        handled = true;
        return reinterpret_cast<LRESULT (*)(LPARAM)>(wparam)(lparam);
    };
    int value = 41;
    LRESULT (*fn)(LPARAM) = call;
    test::Background<LRESULT> called([&] {
        return SendMessageA(hwnd, 3030, reinterpret_cast<WPARAM>(fn), reinterpret_cast<LPARAM>(&value));
    });
    ASSERT_TRUE(test::pump_until([&] { return called.ready(); }));
    EXPECT_EQ(called.get(), 42);
    DestroyWindow(hwnd);
}

TEST_F(Messages, AWaitingSenderHandlesWhatIsSentToItWithoutDeadlock)
{
    test::Watchdog watchdog(20s, "nested cross-thread send");
    // The main window on this thread; a worker with a window of its own
    // sends to it, and the main window's procedure sends back to the
    // worker's window while the worker waits.
    HWND main_window = make_window(WS_POPUP, 0, 0, 10, 10);
    DWORD main_thread = GetCurrentThreadId();
    std::promise<HWND> worker_window;
    auto worker_window_ready = worker_window.get_future().share();
    std::atomic<DWORD> worker_id { 0 };
    std::promise<void> worker_done;
    std::atomic<LRESULT> worker_result { 0 };
    std::atomic<bool> release_worker { false };

    test::hook() = [&](HWND hwnd, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (message == WM_USER + 1 && hwnd == main_window) {
            handled = true;
            HWND other = worker_window_ready.get();
            return SendMessageA(other, WM_USER + 2, 0, 0) + 1;
        }
        if (message == WM_USER + 2) {
            handled = true;
            return 5;
        }
        return 0;
    };
    std::thread worker([&] {
        worker_id = GetCurrentThreadId();
        HWND own = make_window(WS_POPUP, 0, 0, 10, 10);
        worker_window.set_value(own);
        worker_result = SendMessageA(main_window, WM_USER + 1, 0, 0);
        worker_done.set_value(); // before the wake-up below
        PostThreadMessageA(main_thread, WM_NULL, 0, 0);
        // Keep the window (and its thread) until the main thread has looked.
        MSG msg;
        while (!release_worker && GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(own);
    });
    auto done = worker_done.get_future();
    ASSERT_TRUE(test::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(worker_result.load(), 6);
    release_worker = true;
    PostThreadMessageA(worker_id, WM_NULL, 0, 0);
    worker.join();
    DestroyWindow(main_window);
}

TEST_F(Messages, ASendToAThreadThatEndsReturnsZero)
{
    test::Watchdog watchdog(20s, "send to an ending thread");
    std::promise<HWND> made;
    std::promise<void> go;
    auto go_future = go.get_future();
    std::thread owner([&] {
        HWND hwnd = make_window(WS_POPUP, 0, 0, 10, 10);
        made.set_value(hwnd);
        go_future.wait(); // ends without taking its messages
    });
    HWND hwnd = made.get_future().get();
    auto reply = std::async(std::launch::async, [&] { return SendMessageA(hwnd, WM_USER, 0, 0); });
    EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout); // waits for the owner
    go.set_value();
    owner.join();
    EXPECT_EQ(reply.get(), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST_F(Messages, PaintComesWhenInvalidatedAndRedrawNowPaintsAtOnce)
{
    HWND hwnd = make_window(WS_POPUP | WS_VISIBLE, 0, 0, 50, 40);
    test::pump_pending();
    log().clear();
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    RECT part { 5, 5, 10, 10 };
    InvalidateRect(hwnd, &part, TRUE);
    PostMessageA(hwnd, WM_USER, 0, 0);
    test::pump_pending();
    EXPECT_EQ(log().only({ WM_USER, WM_PAINT, WM_ERASEBKGND }), (std::vector<UINT> { WM_USER, WM_PAINT, WM_ERASEBKGND }));
    // The default handling validated the window: no more paint.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // The system's paint rectangle is the invalid part.
    RECT painted {};
    test::hook() = [&](HWND h, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (message != WM_PAINT)
            return 0;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        painted = ps.rcPaint;
        EndPaint(h, &ps);
        handled = true;
        return 0;
    };
    log().clear();
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(log().only({ WM_PAINT, WM_ERASEBKGND }), (std::vector<UINT> { WM_PAINT, WM_ERASEBKGND }));
    EXPECT_EQ(painted.right, 50);
    EXPECT_EQ(painted.bottom, 40);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // Hidden windows get no paint.
    ShowWindow(hwnd, SW_HIDE);
    InvalidateRect(hwnd, nullptr, FALSE);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    DestroyWindow(hwnd);
}

TEST_F(Messages, AttachedThreadsShareFocusAndKeyState)
{
    test::Watchdog watchdog(20s, "attached input");
    HWND hwnd = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 40);
    SetFocus(hwnd);
    DWORD gui = GetCurrentThreadId();
    HWND seen_focus = nullptr, seen_before = reinterpret_cast<HWND>(1);
    std::thread([&] {
        seen_before = GetFocus();
        ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), gui, TRUE));
        seen_focus = GetFocus();
        EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), gui, FALSE));
        EXPECT_EQ(GetFocus(), nullptr);
    }).join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(seen_focus, hwnd);
    EXPECT_FALSE(AttachThreadInput(gui, gui, TRUE));
    DestroyWindow(hwnd);
}

namespace {

/// An outside event loop: events are functions queued from any thread.
class Loop final : public win32::event_source {
public:
    void queue(std::function<void()> event)
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    void wake() override
    {
        std::lock_guard lock(m_lock);
        m_woken = true;
        m_changed.notify_all();
    }
    void poll() override { run_ready(); }
    void wait(std::chrono::milliseconds timeout) override
    {
        {
            std::unique_lock lock(m_lock);
            m_timeouts.push_back(timeout);
            auto ready = [&] { return m_woken || !m_events.empty(); };
            if (timeout.count() < 0)
                m_changed.wait(lock, ready);
            else
                m_changed.wait_for(lock, timeout, ready);
            m_woken = false;
        }
        run_ready();
    }

    std::vector<std::chrono::milliseconds> timeouts()
    {
        std::lock_guard lock(m_lock);
        return m_timeouts;
    }

private:
    void run_ready()
    {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(m_lock);
            ready.swap(m_events);
        }
        for (auto& event : ready)
            event();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_events;
    std::vector<std::chrono::milliseconds> m_timeouts;
    bool m_woken = false;
};

}

TEST_F(Messages, AnEventSourceIsServedWhileTheThreadWaitsAndWokenByItsQueue)
{
    test::Watchdog watchdog(20s, "waits in an event source");
    // On a thread of its own, whose queue holds nothing from other tests.
    std::thread owner([] {
        Loop loop;
        win32::set_event_source(&loop);
        const DWORD self = GetCurrentThreadId();

        // An event of the source posts to the queue: GetMessage returns it.
        std::thread other([&] { loop.queue([&] { PostThreadMessageA(self, WM_APP + 71, 0, 0); }); });
        MSG msg;
        EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_APP + 71u);
        other.join();

        // A message posted from another thread ends the source's endless wait.
        std::thread poster([&] {
            std::this_thread::sleep_for(20ms);
            PostThreadMessageA(self, WM_APP + 72, 0, 0);
        });
        EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_APP + 72u);
        poster.join();
        EXPECT_LT(loop.timeouts().back().count(), 0);

        // With a timer the wait is bounded by its due time.
        const UINT_PTR timer = SetTimer(nullptr, 0, 60, nullptr);
        EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, UINT(WM_TIMER));
        KillTimer(nullptr, timer);
        const auto bounded = loop.timeouts().back();
        EXPECT_GE(bounded.count(), 0);
        EXPECT_LE(bounded.count(), 60);

        // PeekMessage polls the source without waiting.
        bool ran = false;
        loop.queue([&] { ran = true; });
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_TRUE(ran);
        win32::set_event_source(nullptr);
    });
    owner.join();
}

namespace {

/// How often the calling thread has given up the processor to wait, from the kernel's count.
long voluntary_switches()
{
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        long count = -1;
        if (fields >> name >> count && name == "voluntary_ctxt_switches:")
            return count;
    }
    return -1;
}

/// A visible top-level window of the calling thread, with its SDL window (whose identifier goes to id) and its
/// first messages taken; null when it has none.
HWND native_window(std::uint32_t& id)
{
    HWND top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 120, 80);
    id = top ? win32::sdl_window_id(top) : 0;
    test::pump_pending();
    return id ? top : nullptr;
}

/// Takes messages on the calling thread, dispatching them, until one of the kind comes (true) or the limit
/// passes (false: another thread posts a marker then, so that a wait that nothing ends still ends).
bool get_until(UINT wanted, MSG& got, std::chrono::milliseconds limit = 5s)
{
    constexpr UINT marker = WM_APP + 99;
    const DWORD self = GetCurrentThreadId();
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread guard([&] {
        if (finished.wait_for(limit) == std::future_status::timeout)
            PostThreadMessageA(self, marker, 0, 0);
    });
    bool found = false;
    for (MSG msg; GetMessageA(&msg, nullptr, 0, 0) > 0;) {
        if (msg.message == wanted) {
            got = msg;
            found = true;
            break;
        }
        if (msg.message == marker)
            break;
        DispatchMessageA(&msg);
    }
    done.set_value();
    guard.join();
    drain(nullptr, marker, marker);
    return found;
}

}

// The thread of a native window waits in GetMessage for what comes to it (a
// message posted from another thread, an event SDL is given by another
// thread, its timer) instead of looking at SDL's queue every few
// milliseconds; each of them ends the wait at once.
TEST_F(Messages, AThreadWithANativeWindowSleepsUntilAMessageAnSdlEventOrItsTimerComes)
{
    test::Watchdog watchdog(60s, "waits with a native window");
    std::thread owner([] {
        std::uint32_t id = 0;
        HWND top = native_window(id);
        ASSERT_NE(top, nullptr);
        const DWORD self = GetCurrentThreadId();
        MSG msg {};

        // Half a second with nothing for it: the thread sleeps through it (a
        // look every 10 ms would be 50 wakes).
        const long before = voluntary_switches();
        ASSERT_GE(before, 0);
        std::thread poster([&] {
            std::this_thread::sleep_for(500ms);
            PostThreadMessageA(self, WM_APP + 81, 0, 0);
        });
        EXPECT_TRUE(get_until(WM_APP + 81, msg));
        poster.join();
        EXPECT_LT(voluntary_switches() - before, 20) << "wakes while nothing came";

        // An event another thread gives SDL comes as the window's input at
        // once, however long that thread is held up in SDL after the event
        // has woken the waiting thread (here in an event watcher, for longer
        // than a waiting thread would keep looking for an event on its way).
        const SDL_EventFilter hold_up = [](void*, SDL_Event* e) {
            if (e->type == SDL_MOUSEMOTION && e->motion.x == 7)
                std::this_thread::sleep_for(1500ms);
            return 1;
        };
        SDL_AddEventWatch(hold_up, nullptr);
        std::thread pusher([&] {
            std::this_thread::sleep_for(50ms);
            SDL_Event e {};
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = id;
            e.motion.x = 7;
            e.motion.y = 9;
            SDL_PushEvent(&e);
        });
        EXPECT_TRUE(get_until(WM_MOUSEMOVE, msg, 1s));
        pusher.join();
        SDL_DelEventWatch(hold_up, nullptr);
        EXPECT_EQ(msg.hwnd, top);
        EXPECT_EQ(msg.lParam, MAKELPARAM(7, 9));

        // The thread's timer ends the wait when it is due; the push taken
        // above no longer has the thread looking every few milliseconds.
        const long before_timer = voluntary_switches();
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
        EXPECT_TRUE(get_until(WM_TIMER, msg));
        EXPECT_LT(voluntary_switches() - before_timer, 10) << "wakes after the pushed event was taken";
        EXPECT_EQ(msg.wParam, timer);
        KillTimer(nullptr, timer);
        DestroyWindow(top);
        drain();
    });
    owner.join();
}

// Threads that push into SDL at once, while the window's thread takes what
// they pushed, lose no event, and each thread's events come in the order it
// pushed them; the last one comes too, though its thread is held up in SDL
// after it (in an event watcher) for longer than a waiting thread would keep
// looking for it.
TEST_F(Messages, EventsPushedFromSeveralThreadsAtOnceAllComeInEachThreadsOrder)
{
    test::Watchdog watchdog(60s, "events pushed from several threads");
    constexpr int threads = 4;
    constexpr int each = 300;
    std::thread owner([] {
        std::uint32_t id = 0;
        HWND top = native_window(id);
        ASSERT_NE(top, nullptr);

        // A wheel turn of n steps says which thread pushed it and when: its
        // messages are neither merged nor dropped.
        auto push = [id](int thread, int index, bool held) {
            SDL_Event e {};
            e.type = SDL_MOUSEWHEEL;
            e.wheel.windowID = id;
            e.wheel.preciseY = static_cast<float>(thread * 1000 + index + 1) / WHEEL_DELTA;
            e.wheel.mouseX = held ? 7 : 5;
            e.wheel.mouseY = 5;
            SDL_PushEvent(&e);
        };
        // The thread waits for its window's events before the pushes begin.
        MSG msg {};
        const DWORD self = GetCurrentThreadId();
        std::thread poster([&] {
            std::this_thread::sleep_for(50ms);
            PostThreadMessageA(self, WM_APP + 82, 0, 0);
        });
        EXPECT_TRUE(get_until(WM_APP + 82, msg));
        poster.join();

        const SDL_EventFilter hold_up = [](void*, SDL_Event* e) {
            if (e->type == SDL_MOUSEWHEEL && e->wheel.mouseX == 7)
                std::this_thread::sleep_for(1500ms);
            return 1;
        };
        SDL_AddEventWatch(hold_up, nullptr);
        std::atomic<int> ready { 0 };
        std::atomic<int> count { 0 };
        std::vector<std::thread> pushers;
        for (int t = 0; t < threads; ++t) {
            pushers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                for (int i = 0; i < each; ++i) {
                    const bool last = i == each - 1;
                    // The first thread's last event comes once every other has been taken, and its
                    // thread is held up after it.
                    if (t == 0 && last) {
                        const auto limit = std::chrono::steady_clock::now() + 20s;
                        while (count.load() < threads * each - 1 && std::chrono::steady_clock::now() < limit)
                            std::this_thread::sleep_for(1ms);
                    }
                    push(t, i, t == 0 && last);
                    if (i % 50 == 49)
                        std::this_thread::sleep_for(1ms);
                }
            });
        }
        std::vector<std::vector<int>> seen(threads);
        while (count < threads * each && get_until(WM_MOUSEWHEEL, msg, 5s)) {
            const int steps = static_cast<short>(HIWORD(msg.wParam)) - 1;
            const int thread = steps / 1000;
            ++count;
            EXPECT_TRUE(thread >= 0 && thread < threads) << steps;
            if (thread >= 0 && thread < threads)
                seen[static_cast<std::size_t>(thread)].push_back(steps % 1000);
        }
        for (std::thread& pusher : pushers)
            pusher.join();
        SDL_DelEventWatch(hold_up, nullptr);
        std::vector<int> in_order(each);
        std::iota(in_order.begin(), in_order.end(), 0);
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(seen[static_cast<std::size_t>(t)], in_order) << "thread " << t;
        DestroyWindow(top);
        drain();
    });
    owner.join();
}
