/*
 * Checks the exact text the trace functions write, and how guarded and contained turn escaping
 * exceptions into catch lines. Most tests create a TraceCapture, which points KAV_TRACE at a new
 * file, then trace something and compare the whole file with a string or a regex. The setting is
 * process-wide, so a capture must exist before the first traced call, and the newest one receives
 * the output. Patterns for exception lines share stamp, because date, time and ticks differ from
 * run to run.
 */
#include "src/rtl/boundary.h"
#include "src/rtl/trace.h"
#include "src/rtl/tests/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using kav::testing::TraceCapture;

namespace {

// The date and time fields have a fixed width of two digits, while the tick count may have one
// digit or more. The outer escaped parentheses are literal text, not a regex group.
const std::string stamp = R"(\(\d\d/\d\d/\d\d \d\d:\d\d:\d\d \d+\))";

TEST(Trace, LinesHaveExactlyTheirFormat)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a case that
        // captured a variable would not convert.
        void (*write)();
        const char* expected;
    };
    const Case cases[] = {
        { "plain", [] { kav::trace("x"); }, "x" },
        { "located", [] { kav::trace("x", "a.cpp", 7); }, "a.cpp(7) : x" },
        { "located with line end", [] { kav::trace("text\n", "dir/b.cpp", 1234); }, "dir/b.cpp(1234) : text\n" },
        { "formatted", [] { kav::tracef("%s-%d", "y", 3); }, "y-3" },
        { "formatted located", [] { kav::tracef("a.cpp", 7, "%s=%ld", "n", 42L); }, "a.cpp(7) : n=42" },
        { "empty", [] { kav::trace("", "a.cpp", 0); }, "a.cpp(0) : " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps earlier output out of the exact comparison. The expected
        // strings also show that a line end appears only when the caller's text has one.
        TraceCapture capture;
        c.write();
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(Trace, FormattedTextIsCutAt1499Characters)
{
    TraceCapture capture;
    const std::string long_text(4000, 'q');
    kav::tracef("%s", long_text.c_str());
    EXPECT_EQ(capture.text(), std::string(1499, 'q'));

    // The limit applies to the formatted text alone: the prefix "f.cpp(3) : " comes on top of the
    // 1499 characters.
    TraceCapture located;
    kav::tracef("f.cpp", 3, "%s", long_text.c_str());
    EXPECT_EQ(located.text(), "f.cpp(3) : " + std::string(1499, 'q'));

    // Text of exactly 1499 characters passes whole, so the limit is inclusive.
    TraceCapture exact;
    kav::tracef("%s", std::string(1499, 'z').c_str());
    EXPECT_EQ(exact.text(), std::string(1499, 'z'));
}

TEST(Trace, ExceptionLinesCarryDateTimeAndTicks)
{
    TraceCapture capture;
    kav::trace_throw("a.cpp", 7);
    kav::trace_catch("no entry", "a.cpp", 8);
    kav::trace_rethrow("a.cpp", 9);
    // Throw and rethrow lines have no message, which leaves two spaces after the colon: one from
    // the prefix and one before the stamp.
    const std::regex expected(R"(a\.cpp\(7\) :  )" + stamp + R"( -  \(throw\) ->\n)"
                              + R"(a\.cpp\(8\) : no entry )" + stamp + R"( -  \(catch\) <-\n)"
                              + R"(a\.cpp\(9\) :  )" + stamp + R"( -  \(rethrow\) ->\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

TEST(Trace, HelpersNameTheSourcePosition)
{
    TraceCapture capture;
    try {
        try {
            KAV_THROW(std::runtime_error("broken"));
        } catch (const std::exception&) {
            // The rethrow must keep the original type, or the outer runtime_error handler would
            // not be reached. The expected order is therefore throw, rethrow, catch.
            KAV_RETHROW();
        }
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broken");
        KAV_TRACE_CATCH(e);
    }
    const std::string file = R"(src/rtl/tests/trace_test\.cpp\(\d+\) : )";
    const std::regex expected(file + " " + stamp + R"( -  \(throw\) ->\n)"
                              + file + " " + stamp + R"( -  \(rethrow\) ->\n)"
                              + file + "broken " + stamp + R"( -  \(catch\) <-\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

TEST(Trace, ConcurrentWritersProduceWholeLines)
{
    TraceCapture capture;
    constexpr int threads = 8;
    constexpr int lines_each = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            const std::string body(150, static_cast<char>('a' + t));
            for (int i = 0; i < lines_each; ++i)
                kav::tracef("w.cpp", t, "%s %d\n", body.c_str(), i);
        });
    }
    for (auto& writer : writers)
        writer.join();

    std::map<int, int> next_per_thread;
    std::istringstream lines(capture.text());
    std::string line;
    int count = 0;
    // The back reference demands 150 equal letters, one plus 149 repeats, so text mixed in from
    // another writer fails the match. The patterns (\d) and [a-h] fit only the eight writers 0 to
    // 7.
    const std::regex shape(R"(w\.cpp\((\d)\) : ([a-h])\2{149} (\d+))");
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        int writer = std::stoi(match[1]);
        EXPECT_EQ(match[2].str()[0], 'a' + writer);
        // Lines of different writers may interleave, but each writer's own numbers must run 0, 1,
        // 2 and so on. A missing map entry starts at 0.
        EXPECT_EQ(std::stoi(match[3]), next_per_thread[writer]++);
        ++count;
    }
    EXPECT_EQ(count, threads * lines_each);
}

TEST(Trace, TraceStreamIsIgnored)
{
    TraceCapture capture;
    std::ostringstream stream;
    kav::set_trace_stream(stream);
    kav::trace("still here");
    EXPECT_EQ(stream.str(), "");
    EXPECT_EQ(capture.text(), "still here");
}

TEST(Trace, StandardErrorAndNowhere)
{
    setenv("KAV_TRACE", "-", 1);
    ::testing::internal::CaptureStderr();
    kav::trace("to stderr", "e.cpp", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "e.cpp(1) : to stderr");

    // An empty setting discards output, and it is also the state a TraceCapture leaves behind.
    setenv("KAV_TRACE", "", 1);
    ::testing::internal::CaptureStderr();
    kav::trace("lost");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Boundary, MapsExceptionsToTheFailureResult)
{
    TraceCapture capture;
    EXPECT_EQ(kav::guarded(-1, [] { return 5; }), 5);
    EXPECT_EQ(kav::guarded(-1, []() -> int { throw std::invalid_argument("bad handle"); }), -1);
    // An int is not a std::exception and has no message, so the line reads "unknown exception" and
    // the result is still the given -2.
    EXPECT_EQ(kav::guarded(-2, []() -> int { throw 17; }), -2);
    const std::string file = R"(src/rtl/tests/trace_test\.cpp\(\d+\) : )";
    const std::regex expected(file + "bad handle " + stamp + R"( -  \(catch\) <-\n)"
                              + file + "unknown exception " + stamp + R"( -  \(catch\) <-\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

TEST(Boundary, TheVoidFormRunsTheBodyAndTracesWhatEscapesWhereItWasCalled)
{
    TraceCapture capture;
    int runs = 0;
    const auto fails = [&] {
        ++runs;
        throw std::runtime_error("frame failed");
    };
    const auto throws_anything = [&] {
        ++runs;
        throw 17;
    };
    kav::contained([&] { ++runs; });
    // This must stay directly above the call, since the traced line number is that of the
    // contained call, not of the throw inside the lambda.
    const long line = __LINE__ + 1;
    kav::contained(fails);
    const long source_line = __LINE__ + 1;
    kav::contained("example\\source", throws_anything);
    EXPECT_EQ(runs, 3);
    const std::regex expected("src/rtl/tests/trace_test\\.cpp\\(" + std::to_string(line) + "\\) : frame failed " + stamp
        + R"( -  \(catch\) <-\n)" + "example\\\\source\\(" + std::to_string(source_line) + "\\) : unknown exception "
        + stamp + R"( -  \(catch\) <-\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

}
