#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kav::testing {

/// Checks the condition every millisecond until it holds; false when it did
/// not hold within the limit.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}
