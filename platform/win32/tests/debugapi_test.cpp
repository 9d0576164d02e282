/*
 * Checks where text goes without a debugger or display: debug strings and message boxes are read
 * back as UTF-8 from a TraceCapture, and message boxes from standard error too.
 */
#include "platform/win32/windows.h"

#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

TEST(DebugOutput, NarrowAndWideTextAppendAsUtf8)
{
    kav::testing::TraceCapture capture;
    OutputDebugStringA("one ");
    OutputDebugStringW(L"zwei \u00FCber \u0434\u0432\u0430 \U0001F600");
    OutputDebugStringW(nullptr);
    // The literal is split after \xBC because a hex escape swallows following hex digits, and "be"
    // would be two of them. The null string added nothing.
    EXPECT_EQ(capture.text(), "one zwei \xC3\xBC" "ber \xD0\xB4\xD0\xB2\xD0\xB0 \xF0\x9F\x98\x80");
}

TEST(MessageBoxes, WithoutADisplayTheTextGoesToStandardErrorAndTheTraceAtOnce)
{
    kav::testing::TraceCapture capture;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fflush(stderr);
    // Descriptor 2 itself is swapped, so stderr is flushed before each switch to keep buffered
    // text on its own side.
    const int saved = dup(2);
    dup2(fileno(file), 2);
    const int answer = MessageBoxA(nullptr, "Text \xD0\xB4", "caption", MB_OK);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(answer, IDOK);
    std::rewind(file);
    char buffer[256] {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, length), "caption: Text \xD0\xB4\n");
    EXPECT_EQ(capture.text(), "caption: Text \xD0\xB4\n");
}
