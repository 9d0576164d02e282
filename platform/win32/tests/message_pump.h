#pragma once

// Waiting on the calling thread while it serves its messages, for tests (and
// benchmarks) of windows, controls and media that reach them through the
// message loop.

#include "platform/win32/windows.h"

#include <chrono>
#include <functional>

namespace win32_test {

/// Dispatches the calling thread's messages (and with them the events of an
/// event source such as the web engine's) until done holds, checking it after
/// each message; false when it did not hold within the limit or the loop was
/// asked to quit.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr); // bounds each wait for a message
    bool reached = false;
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, tick);
    return reached;
}

}
