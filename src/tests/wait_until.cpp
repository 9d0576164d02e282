/*
 * Polls a condition on the calling thread until a steady-clock deadline.
 */
#include "src/tests/wait_until.h"

#include <thread>

namespace kav::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return wait_until(condition, limit, [] {});
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
    const std::function<void()>& between)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Tested only after a failed check, so a zero limit still checks the condition once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}
