#include "platform/win32/windows.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

DWORD steady_ms()
{
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

TEST(TimeGetTime, CountsTheMonotonicClocksMillisecondsIn32Bits)
{
    const DWORD before = steady_ms();
    const DWORD read = timeGetTime();
    const DWORD after = steady_ms();
    // Unsigned differences, so that a wrap between the readings still holds.
    EXPECT_LE(static_cast<DWORD>(read - before), static_cast<DWORD>(after - before));

    DWORD later = 0;
    kav::testing::wait_until(
        [&] {
            later = timeGetTime();
            return static_cast<DWORD>(later - read) >= 3;
        },
        std::chrono::seconds(5));
    EXPECT_GE(static_cast<DWORD>(later - read), 3u);
    EXPECT_LT(static_cast<DWORD>(later - read), 5000u);
}

}
