// The command pipe's channel through real sockets, posting into a recording
// render thread.

#include "example/input_channel.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/tests/wait_until.h"
#include "src/zel/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using kav::testing::wait_until;

namespace {

constexpr char pipe_name[] = "\\\\.\\pipe\\KAV_Player_cmd";

/// Keeps the command and argument of every communication event posted to it.
class RecordingRenderThread final : public kav::ThreadOfControl {
public:
    void post_message(message_ptr message) override
    {
        auto* event = dynamic_cast<zel::communication_event*>(message.get());
        ASSERT_NE(event, nullptr);
        std::lock_guard lock(m_lock);
        m_events.emplace_back(event->command, event->argument);
        m_changed.notify_all();
    }
    /// The events once there are at least count, or what came within the time-out.
    std::vector<std::pair<std::wstring, std::wstring>> wait(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
        return m_events;
    }

protected:
    long dispatch_message(message_ptr) override { return 0; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::wstring, std::wstring>> m_events;
};

std::string le_bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

class InputChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel = std::make_shared<player::input_channel>();
        channel->set_pipe_name(pipe_name);
        channel->set_target(target);
        kav::ThreadOfControl::start(channel, false);
        ASSERT_TRUE(wait_until(served));
    }

    /// Whether someone serves the pipe, found without connecting to it (a
    /// connection would count as one of the channel's clients): its name is
    /// held and its socket is there.
    static bool served()
    {
        auto server = win32::PipeServer::create(pipe_name);
        return !server && GetLastError() == ERROR_PIPE_BUSY
            && access(win32::pipe_socket_path(pipe_name).c_str(), F_OK) == 0;
    }
    void TearDown() override
    {
        channel->kill();
        EXPECT_EQ(channel->wait_for_complete(5000), 1);
    }

    std::unique_ptr<win32::PipeClient> client()
    {
        auto connection = win32::PipeClient::connect(pipe_name);
        EXPECT_TRUE(connection);
        return connection;
    }

    RecordingRenderThread render;
    kav::ThreadOfControl* target = &render;
    std::shared_ptr<player::input_channel> channel;
};

/// Keeps every event posted to it, unhandled, until told to let them go; from
/// then on lets each go at once. Records the arguments in order.
class HoldingRenderThread final : public kav::ThreadOfControl {
public:
    void post_message(message_ptr message) override
    {
        auto* event = dynamic_cast<zel::communication_event*>(message.get());
        ASSERT_NE(event, nullptr);
        std::lock_guard lock(m_lock);
        m_arguments.push_back(event->argument);
        if (m_holding)
            m_held.push_back(std::move(message));
    }
    std::size_t held()
    {
        std::lock_guard lock(m_lock);
        return m_held.size();
    }
    void let_go()
    {
        std::vector<message_ptr> handled;
        std::lock_guard lock(m_lock);
        m_holding = false;
        handled.swap(m_held);
    }
    std::vector<std::wstring> arguments()
    {
        std::lock_guard lock(m_lock);
        return m_arguments;
    }

protected:
    long dispatch_message(message_ptr) override { return 0; }

private:
    std::mutex m_lock;
    bool m_holding = true;
    std::vector<message_ptr> m_held;
    std::vector<std::wstring> m_arguments;
};

class BusyInputChannel : public InputChannel {
protected:
    BusyInputChannel() { target = &holding; }
    HoldingRenderThread holding;
};

/// Writes all bytes without blocking on a socket of the pipe; stops early when
/// the reader takes nothing for the given time. The count written.
std::size_t write_until_stalled(int socket, const std::string& bytes, std::chrono::milliseconds stall)
{
    std::size_t sent = 0;
    auto progress = std::chrono::steady_clock::now();
    while (sent < bytes.size() && std::chrono::steady_clock::now() - progress < stall) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        pollfd writable { socket, POLLOUT, 0 };
        poll(&writable, 1, 50);
    }
    return sent;
}

using Events = std::vector<std::pair<std::wstring, std::wstring>>;

}

TEST_F(InputChannel, EachMessageBecomesOneCommandEvent)
{
    auto writer = client();
    std::string bytes = le_bytes(u"OPEN_MODULE cat:entry\0\0"s);
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    EXPECT_EQ(render.wait(1), (Events { { L"OPEN_MODULE", L"cat:entry" } }));

    bytes = le_bytes(u"OPEN_MODULE file:|a|\u0434.kav\0\0\0OPEN_LOGON\0\0"s);
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    // Two NULs in two writes end the message as well.
    bytes = le_bytes(u"OPEN_MODULE x:y\0"s);
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    std::this_thread::sleep_for(50ms);
    bytes = le_bytes(u"\0"s);
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    EXPECT_EQ(render.wait(4), (Events { { L"OPEN_MODULE", L"cat:entry" }, { L"OPEN_MODULE", L"file:|a|\u0434.kav" },
                                  { L"OPEN_LOGON", L"" }, { L"OPEN_MODULE", L"x:y" } }));
}

TEST_F(InputChannel, AnOverLongMessageIsDroppedWholeWithATraceLine)
{
    kav::testing::TraceCapture capture;
    auto writer = client();
    const std::u16string longest = u"OPEN_MODULE cat:" + std::u16string(4094 - 16, u'a');
    const std::u16string too_long = u"OPEN_MODULE " + std::u16string(4095 - 12 - 9, u'b') + u" OPEN_X y";
    const std::string bytes = le_bytes(too_long + u"\0\0"s + longest + u"\0\0"s);
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    const Events events = render.wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, L"cat:" + std::wstring(4094 - 16, L'a'));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(render.wait(1, 0ms).size(), 1u);
    EXPECT_NE(capture.text().find("example\\InputChannel"), std::string::npos);
    EXPECT_NE(capture.text().find("longer than 4094 characters was dropped"), std::string::npos);
}

TEST_F(InputChannel, ClientsAreNumberedFromTheLastEntry)
{
    auto first = client();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 1; }));
    auto second = client();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 2; }));
    auto third = client();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 3; }));
    EXPECT_EQ(channel->client_numbers(), (std::vector<int> { 1, 2, 3 }));

    // The last one leaves without writing: its number comes round again.
    third.reset();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 2; }));
    auto fourth = client();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 3; }));
    EXPECT_EQ(channel->client_numbers(), (std::vector<int> { 1, 2, 3 }));
    second.reset();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 2; }));
    auto fifth = client();
    ASSERT_TRUE(wait_until([&] { return channel->client_numbers().size() == 3; }));
    EXPECT_EQ(channel->client_numbers(), (std::vector<int> { 1, 3, 4 }));

    // An unfinished text goes with its client; the others still post.
    const std::string half = le_bytes(u"OPEN_MODULE gone:x"s);
    ASSERT_TRUE(first->write(half.data(), half.size()));
    first.reset();
    const std::string bytes = le_bytes(u"OPEN_LOGON\0\0"s);
    ASSERT_TRUE(fifth->write(bytes.data(), bytes.size()));
    EXPECT_EQ(render.wait(1), (Events { { L"OPEN_LOGON", L"" } }));
}

TEST_F(InputChannel, KillEndsTheChannelAtOnceWhileItWaits)
{
    const auto start = std::chrono::steady_clock::now();
    channel->kill();
    EXPECT_EQ(channel->wait_for_complete(2000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(win32::pipe_is_served(pipe_name));

    // A second channel waits for the first server, and ends at once when killed:
    // its wait between attempts outlasts the test, so only the kill can end it.
    auto holder = win32::PipeServer::create(pipe_name);
    ASSERT_TRUE(holder);
    auto waiting = std::make_shared<player::input_channel>();
    waiting->set_pipe_name(pipe_name);
    waiting->set_target(&render);
    waiting->set_retry_ms(3'600'000);
    kav::ThreadOfControl::start(waiting, false);
    ASSERT_TRUE(wait_until([&] { return waiting->busy_attempts() == 1; }));
    EXPECT_EQ(waiting->wait_for_complete(0), 0);
    waiting->kill();
    EXPECT_EQ(waiting->wait_for_complete(10000), 1);
    EXPECT_EQ(waiting->busy_attempts(), 1);

    // And takes over at its next attempt when the first goes.
    auto taker = std::make_shared<player::input_channel>();
    taker->set_pipe_name(pipe_name);
    taker->set_target(&render);
    kav::ThreadOfControl::start(taker, false);
    ASSERT_TRUE(wait_until([&] { return taker->busy_attempts() >= 1; }));
    holder.reset();
    ASSERT_TRUE(wait_until([] { return win32::pipe_is_served(pipe_name); }, 5s));
    taker->kill();
    EXPECT_EQ(taker->wait_for_complete(2000), 1);
    channel = std::make_shared<player::input_channel>();
    channel->set_pipe_name(pipe_name);
    kav::ThreadOfControl::start(channel, false);
}

namespace {

/// Collects what the clients of a server write.
class Collector final : public win32::PipeServer::Handler {
public:
    void received(int, const char* data, std::size_t size) override
    {
        std::lock_guard lock(m_lock);
        m_bytes.append(data, size);
    }
    std::string bytes()
    {
        std::lock_guard lock(m_lock);
        return m_bytes;
    }

private:
    std::mutex m_lock;
    std::string m_bytes;
};

int run_command(const std::string& arguments)
{
    const int status = std::system((std::string(KAV_PLAYER_CMD) + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

TEST(PlayerCommand, WritesTheCommandAsUtf16WithTwoNulsOrFailsWithoutAPlayer)
{
    ASSERT_FALSE(win32::pipe_is_served(pipe_name));
    EXPECT_EQ(run_command("OPEN_MODULE cat:entry"), 1);
    EXPECT_EQ(run_command(""), 2);

    auto server = win32::PipeServer::create(pipe_name);
    ASSERT_TRUE(server);
    Collector collector;
    std::thread serving([&] { server->run(collector); });
    EXPECT_EQ(run_command("OPEN_MODULE 'file:|a b|\xD0\xB4.kav'"), 0);
    const std::string expected = le_bytes(u"OPEN_MODULE file:|a b|\u0434.kav\0\0"s);
    EXPECT_TRUE(wait_until([&] { return collector.bytes().size() >= expected.size(); }));
    server->stop();
    serving.join();
    EXPECT_EQ(collector.bytes(), expected);
}

TEST_F(BusyInputChannel, ReadingWaitsWhileTheTargetHasNotHandledItsCommands)
{
    kav::testing::TraceCapture trace;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = win32::pipe_socket_path(pipe_name);
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int flooder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(flooder, 0);
    ASSERT_EQ(connect(flooder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    constexpr int count = 20000;
    std::string flood;
    for (int i = 0; i < count; ++i)
        flood += le_bytes(u"OPEN_MODULE cat:" + kav::to_utf16(std::to_wstring(i)) + u"\0\0"s);

    std::size_t sent = write_until_stalled(flooder, flood, 1s);
    EXPECT_LT(sent, flood.size()) << "the channel stopped reading";
    EXPECT_EQ(holding.held(), player::input_channel::max_pending_commands);
    auto other = client();
    const std::string logon = le_bytes(u"OPEN_LOGON\0\0"s);
    ASSERT_TRUE(other->write(logon.data(), logon.size()));

    // Once the target handles its commands, every one arrives, in the order written.
    holding.let_go();
    sent += write_until_stalled(flooder, flood.substr(sent), 10s);
    EXPECT_EQ(sent, flood.size());
    ASSERT_TRUE(wait_until([&] { return holding.arguments().size() == count + 1; }));
    std::vector<std::wstring> flooded = holding.arguments();
    // The other client's command came while the flood was held: it waits behind the commands pending then and
    // what is left of the flooder's read under way, not behind the rest of the flood.
    const auto logon_at = static_cast<std::size_t>(std::find(flooded.begin(), flooded.end(), L"") - flooded.begin());
    const std::size_t per_read = win32::PipeServer::read_size / le_bytes(u"OPEN_MODULE cat:0\0\0"s).size();
    EXPECT_LE(logon_at, player::input_channel::max_pending_commands + per_read) << "of " << flooded.size();
    std::erase(flooded, L"");
    ASSERT_EQ(flooded.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(flooded[static_cast<std::size_t>(i)], L"cat:" + std::to_wstring(i));
    close(flooder);
    EXPECT_NE(trace.text().find("16 commands wait to be handled"), std::string::npos);
}
