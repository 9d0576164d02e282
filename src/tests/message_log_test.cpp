#include "src/message_log.h"
#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lines(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

void write_lines(kav::MessageLog& log, int first, int last)
{
    for (int i = first; i <= last; ++i)
        log.format_message("%d\n", i);
}

}

TEST(MessageLog, TracesEachLineAndStoresItAsFormatted)
{
    kav::testing::TraceCapture capture;
    kav::MessageLog log;
    log.format_message("resource %s not found (%d)", "a.png", 3);
    log.format_message("%s", "");
    log.format_message("%s\n", "next");
    EXPECT_EQ(capture.text(), "resource a.png not found (3)next\n");
    EXPECT_EQ(log.get_text(true), "resource a.png not found (3)next\n");
}

TEST(MessageLog, CutsLongLinesToTheLineBuffer)
{
    kav::MessageLog log;
    const std::string longer(5000, 'x');
    log.format_message("%s", longer.c_str());
    log.format_message("%s", longer.substr(0, kav::MessageLog::max_line).c_str());
    EXPECT_EQ(log.get_text(true), longer.substr(0, 3071) + longer.substr(0, 3071));
}

TEST(MessageLog, TheMarkHandsOutOnlyNewLines)
{
    kav::MessageLog log;
    write_lines(log, 1, 3);
    EXPECT_EQ(log.get_text(false), lines(1, 3));
    EXPECT_EQ(log.get_text(false), "");
    write_lines(log, 4, 4);
    EXPECT_EQ(log.get_text(false), lines(4, 4));
    write_lines(log, 5, 6);
    EXPECT_EQ(log.get_text(true), lines(1, 6));
    EXPECT_EQ(log.get_text(false), "") << "all lines also move the mark";

    std::string text = "old";
    log.get_text(text, true);
    EXPECT_EQ(text, lines(1, 6));
}

TEST(MessageLog, TrimsTheOldestLinesPastTheMaximum)
{
    struct Case {
        const char* name;
        int written;
        int read_after; // lines written when get_text(false) moved the mark (0: never)
        std::string unread;
    };
    // At 1001 lines the oldest 801 go. A mark past them shrinks with them; one
    // inside them drops to 0.
    const Case cases[] = {
        { "1000 lines stay", 1000, 0, lines(1, 1000) },
        { "never read", 1001, 0, lines(802, 1001) },
        { "read at 1000", 1001, 1000, lines(1001, 1001) },
        { "read at 900", 1001, 900, lines(901, 1001) },
        { "read at 100", 1001, 100, lines(802, 1001) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::MessageLog log;
        write_lines(log, 1, c.read_after);
        if (c.read_after)
            log.get_text(false);
        write_lines(log, c.read_after + 1, c.written);
        EXPECT_EQ(log.get_text(false), c.unread);
        EXPECT_EQ(log.get_text(true), c.written == 1000 ? lines(1, 1000) : lines(802, 1001));
    }
}

TEST(MessageLog, LinesFromManyThreadsStayWholeAndInOrder)
{
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    kav::MessageLog log;
    std::vector<std::future<void>> writers;
    for (int t = 0; t < threads; ++t) {
        writers.push_back(std::async(std::launch::async, [&log, t] {
            for (int i = 0; i < per_thread; ++i)
                log.format_message("thread %d line %d of a longer text\n", t, i);
        }));
    }
    for (auto& writer : writers)
        ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::istringstream text(log.get_text(true));
    std::map<int, int> next_line;
    std::string line;
    int count = 0;
    while (std::getline(text, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d of a longer text", &t, &i), 2) << line;
        EXPECT_EQ(i, next_line[t]++) << "thread " << t;
        ++count;
    }
    EXPECT_EQ(count, threads * per_thread);
}
