#pragma once

#include <chrono>
#include <functional>

namespace kav::testing {

/// Checks the condition every millisecond until it holds; false when it did
/// not hold within the limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

/// The same, with between run after each check that failed, before the
/// pause (such as serving the thread's messages).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
    const std::function<void()>& between);

}
