#include "platform/win32/windows.h"

#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

TEST(DebugOutput, NarrowAndWideTextAppendAsUtf8)
{
    kav::testing::TraceCapture capture;
    OutputDebugStringA("one ");
    OutputDebugStringW(L"zwei \u00FCber \u0434\u0432\u0430 \U0001F600");
    OutputDebugStringW(nullptr);
    EXPECT_EQ(capture.text(), "one zwei \xC3\xBC" "ber \xD0\xB4\xD0\xB2\xD0\xB0 \xF0\x9F\x98\x80");
}
