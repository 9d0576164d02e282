#pragma once

// Shared pieces of the window tests: a message log, a window class that logs
// what its procedure sees, bounded waits for messages, and a watchdog for
// tests that could deadlock.

#include "platform/win32/tests/message_pump.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct Logged {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

/// Messages seen by the logging procedure, in order, from every thread.
class MessageLog {
public:
    void add(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        std::lock_guard guard(mutex_);
        entries_.push_back(Logged { hwnd, message, wparam, lparam });
    }
    std::vector<Logged> take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(entries_, {});
    }
    /// The logged messages among the given ones, in order.
    std::vector<UINT> only(const std::vector<UINT>& wanted)
    {
        std::lock_guard guard(mutex_);
        std::vector<UINT> out;
        for (const Logged& e : entries_)
            for (UINT w : wanted)
                if (e.message == w)
                    out.push_back(e.message);
        return out;
    }
    std::vector<Logged> of(UINT message)
    {
        std::lock_guard guard(mutex_);
        std::vector<Logged> out;
        for (const Logged& e : entries_)
            if (e.message == message)
                out.push_back(e);
        return out;
    }
    void clear()
    {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Logged> entries_;
};

inline MessageLog& log()
{
    static MessageLog l;
    return l;
}

/// Handlers a test can put on the logging procedure; the default is
/// DefWindowProcA.
inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)>& hook()
{
    static std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> h;
    return h;
}

inline LRESULT logging_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    log().add(hwnd, message, wparam, lparam);
    if (hook()) {
        bool handled = false;
        LRESULT r = hook()(hwnd, message, wparam, lparam, handled);
        if (handled)
            return r;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

inline const char* logging_class(UINT style = CS_DBLCLKS)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.style = style;
        wc.lpfnWndProc = logging_proc;
        wc.cbWndExtra = 16;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "KavTestWindow";
        registered = RegisterClassExA(&wc) != 0;
        EXPECT_TRUE(registered);
    }
    return "KavTestWindow";
}

inline HWND make_window(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, DWORD ex_style = 0)
{
    return CreateWindowExA(ex_style, logging_class(), "test", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

/// Ends the process with a message when a test does not finish in time (for
/// waits that no message loop can bound, such as a deadlocked SendMessage).
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit, const char* what)
        : thread_([this, limit, what] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %lld ms\n", what,
                    static_cast<long long>(limit.count()));
                std::_Exit(1);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

using win32_test::pump_until;

/// Runs fn on a thread of its own; the result is ready before the starting
/// thread's message loop is woken with WM_NULL, so pump_until can wait for it.
template <typename R>
class Background {
public:
    template <typename F>
    explicit Background(F fn)
    {
        DWORD waiting = GetCurrentThreadId();
        future_ = promise_.get_future();
        thread_ = std::thread([this, fn, waiting] {
            promise_.set_value(fn());
            PostThreadMessageA(waiting, WM_NULL, 0, 0);
        });
    }
    ~Background() { thread_.join(); }
    bool ready() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    R get() { return future_.get(); }

private:
    std::promise<R> promise_;
    std::future<R> future_;
    std::thread thread_;
};

/// Dispatches every message waiting now.
inline void pump_pending()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}
