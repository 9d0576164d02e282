/*
 * Tests the player plug-in against a pipe server run by the test itself. The server's thread
 * passes raw data to PlayerPipe, which cuts it into messages, while the test thread waits for them
 * under the same lock. The last test runs the shared plug-in checks.
 */
#include "organizer/depot_adapter/tests/adapter_fixture.h"

#include "organizer/tests/plugin_conformance.h"
#include "platform/win32/pipe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace adapter_test;

namespace {

/// Collects the framed messages of the player's pipe.
class PlayerPipe : public win32::PipeServer::Handler {
public:
    void received(int, const char* data, std::size_t size) override
    {
        std::lock_guard lock(m_lock);
        // One delivery may hold part of a message or several, so the framer keeps its state
        // between calls.
        for (auto& message : m_framer.feed(data, size))
            m_messages.push_back(message);
        m_changed.notify_all();
    }

    std::vector<std::u16string> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        // Gives up after ten seconds and returns what has arrived, so a lost message fails the
        // test instead of hanging it.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    win32::Utf16MessageFramer m_framer;
    std::vector<std::u16string> m_messages;
};

}

TEST(PlayerAccess, SendsOpenModuleToThePlayersPipe)
{
    Adapter plugin(KAV_PLAYER_ACCESS);
    auto started = std::chrono::steady_clock::now();
    EXPECT_LT(plugin->send_player_command_open(L"cat:entry"), 0) << "no player serves the pipe";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Created before the thread starts, so the pipe already exists when the command is sent.
    auto server = win32::PipeServer::create("\\\\.\\pipe\\KAV_Player_cmd");
    ASSERT_NE(server, nullptr);
    PlayerPipe pipe;
    std::thread serving([&] { server->run(pipe); });
    EXPECT_EQ(plugin->send_player_command_open(L"cat:entr\u00E9e"), 0);
    EXPECT_EQ(plugin->send_player_command_close(L"cat:entry"), 0);
    auto messages = pipe.wait_for(1);
    // Must come before join, because the thread ends only when run returns.
    server->stop();
    serving.join();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], u"OPEN_MODULE cat:entr\u00E9e");
}

TEST(PlayerAccess, Conforms)
{
    organizer::testing::ConformanceSetup setup;
    setup.library = KAV_PLAYER_ACCESS;
    organizer::testing::check_plugin_contract(setup);
}
