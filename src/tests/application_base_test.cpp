#include "src/application_base.h"
#include "src/context.h"
#include "src/rtl/kav_message.h"
#include "src/rtl/tests/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

/// An application whose message pump runs one scripted step per pass, on the
/// application's own thread, as the player's does.
class TestApplication : public kav::ApplicationBase {
public:
    using Step = std::function<void()>;

    explicit TestApplication(std::vector<Step> steps)
        : m_steps(std::move(steps))
    {
        m_name = "Application";
    }

    int exit_code = -1;
    std::size_t passes = 0;
    bool always_waits = true;

    int hide() override { return 0; }
    int minimize() override { return 0; }
    int restore() override { return 0; }
    int close() override { return 0; }
    HCURSOR set_cursor(int) override { return nullptr; }
    int client_width() override { return 0; }
    int client_height() override { return 0; }
    kav::Size client_size() override { return kav::Size(0, 0); }
    HWND window_handle() override { return nullptr; }
    void reserved9(std::int32_t, std::int32_t) override { }
    long send_copydata(unsigned char, HWND, long, const void*) override { return 0; }
    HMODULE load_library(const char*) override { return nullptr; }
    BOOL free_library(HMODULE) override { return FALSE; }
    void* get_proc_address(HMODULE, const char*) override { return nullptr; }
    HRESULT create_guid_string(wchar_t*, int) override { return E_NOTIMPL; }
    void set_screen_mode(int, int, bool) override { }
    int request_focus() override { return 0; }

protected:
    void thread_proc_impl() override
    {
        initialize();
        exit_code = message_loop();
    }
    long dispatch_message(message_ptr) override { return -1; }
    void process_messages(bool wait) override
    {
        always_waits = always_waits && wait;
        if (passes == m_steps.size())
            throw kav::kav_exit_signal(-99, "script ran out");
        m_steps[passes++]();
    }

private:
    std::vector<Step> m_steps;
};

}

TEST(ApplicationBase, MessageLoopEndsWithTheExitSignalsCode)
{
    kav::testing::TraceCapture capture;
    kav::kavContext& context = kav::kavContext::instance();
    kav::kavIApplication* published = nullptr;
    kav::MessageLog* published_log = nullptr;

    auto application = std::make_shared<TestApplication>(std::vector<TestApplication::Step> {
        [] {},
        [] { throw std::runtime_error("swallowed"); },
        [] { throw 42; },
        [&] {
            published = context.application;
            published_log = context.message_log;
        },
        [] { throw kav::kav_exit_signal(7, "bye"); },
    });
    kav::ThreadOfControl::start(application, false);
    ASSERT_EQ(application->wait_for_complete(3000), 1) << "the loop did not end";

    EXPECT_EQ(application->exit_code, 7);
    EXPECT_EQ(application->passes, 5u);
    EXPECT_TRUE(application->always_waits);
    EXPECT_EQ(published, static_cast<kav::kavIApplication*>(application.get()));
    EXPECT_EQ(published_log, &application->message_log());
    // Only the exit signal leaves a trace line: a catch line with its text.
    EXPECT_THAT(capture.text(), ::testing::MatchesRegex(
        R"(src/application_base\.cpp\([0-9]+\) : bye \([0-9/]+ [0-9:]+ [0-9]+\) -  \(catch\) <-
)"));

    // Through the slot, other libraries write to the application's log.
    context.message_log->format_message("%s missing\n", "a.png");
    EXPECT_EQ(application->message_log().get_text(true), "a.png missing\n");

    application.reset();
    EXPECT_EQ(context.application, nullptr);
    EXPECT_EQ(context.message_log, nullptr);
}

TEST(ApplicationBase, SlotsFollowInitializeAndDestruction)
{
    kav::kavContext& context = kav::kavContext::instance();
    auto application = std::make_shared<TestApplication>(std::vector<TestApplication::Step> {});
    EXPECT_EQ(context.application, nullptr) << "nothing is published before initialize";
    application->initialize();
    application->uninitialize();
    EXPECT_EQ(context.application, static_cast<kav::kavIApplication*>(application.get()));
    EXPECT_EQ(context.message_log, &application->message_log());
    EXPECT_EQ(context.reserved, nullptr);

    // Without a context the destructor has nothing to clear and makes none.
    kav::kavContext::uninit();
    application.reset();
    EXPECT_FALSE(kav::kavContext::is_init());
    kav::kavContext::instance();
}
