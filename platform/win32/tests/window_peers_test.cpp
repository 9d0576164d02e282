// Windows of another process: the test helper shows a window in a process of
// its own; this process finds it and sends WM_COPYDATA to it over the real
// sockets of the runtime folder.

#include "platform/win32/window_peers.h"
#include "platform/win32/windows.h"
#include "src/tests/child_process.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kLongWait = std::chrono::seconds(20); // bounds every wait that should end soon

struct Reply {
    HWND sender;
    ULONG_PTR tag;
    std::string bytes;
};

std::vector<Reply> g_replies;

LRESULT keep_replies(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA) {
        auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        g_replies.push_back({ reinterpret_cast<HWND>(wparam), copy->dwData,
            std::string(static_cast<const char*>(copy->lpData), copy->cbData) });
        return 1;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

class WindowPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_replies.clear();
        static const bool registered = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = keep_replies;
            wc.lpszClassName = "KavPeerTestWindow";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        m_window = CreateWindowExA(0, "KavPeerTestWindow", "peer test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
    }

    void TearDown() override
    {
        win32::detail::set_window_peer_user(geteuid());
        if (m_helper > 0) {
            ::kill(m_helper, SIGKILL);
            waitpid(m_helper, nullptr, 0);
        }
        DestroyWindow(m_window);
    }

    /// Starts the helper's window with this title; its handle here once found.
    HWND start_helper(const std::string& title)
    {
        const pid_t helper = kav::testing::spawn({ .path = KAV_TEST_HELPER, .arguments = { "window", title } });
        EXPECT_GT(helper, 0);
        if (helper <= 0)
            return nullptr;
        m_helper = helper;
        HWND found = nullptr;
        kav::testing::wait_until([&] { return (found = FindWindowA(nullptr, title.c_str())) != nullptr; }, kLongWait,
            [] { std::this_thread::sleep_for(10ms); });
        return found;
    }

    LRESULT send(HWND to, ULONG_PTR tag, const std::string& bytes, HWND from)
    {
        COPYDATASTRUCT copy { tag, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : const_cast<char*>(bytes.data()) };
        return SendMessageA(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&copy));
    }

    HWND m_window = nullptr;
    pid_t m_helper = 0;
};

/// A request that finds a window by its title.
std::string find_title_record(const std::string& title)
{
    win32::WindowRecordHeader ask;
    ask.kind = win32::WindowRecordHeader::find;
    ask.flags = win32::WindowRecordHeader::has_title;
    const std::string names = '\0' + title + '\0';
    ask.size = static_cast<std::uint32_t>(names.size());
    return std::string(reinterpret_cast<const char*>(&ask), sizeof ask) + names;
}

}

TEST_F(WindowPeers, FindWindowReachesAnotherProcessWithAHandleThatFitsIn32Bits)
{
    HWND found = start_helper("helper window \xE2\x84\x96 1");
    ASSERT_TRUE(found);
    EXPECT_NE(found, m_window);
    EXPECT_TRUE(IsWindow(found));
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(found), std::uintptr_t { 1 } << 31);
    // The same window is found again under the same handle, by class, title or both, also wide.
    EXPECT_EQ(FindWindowA("KavHelperWindow", nullptr), found);
    EXPECT_EQ(FindWindowA("kavhelperwindow", "HELPER WINDOW \xE2\x84\x96 1"), found);
    EXPECT_EQ(FindWindowW(L"KavHelperWindow", L"helper window \u2116 1"), found);
    EXPECT_EQ(FindWindowA(nullptr, "no such window"), nullptr);
    EXPECT_EQ(FindWindowA("KavHelperWindow", "peer test"), nullptr);
    // This process's own windows come first.
    EXPECT_EQ(FindWindowA(nullptr, "peer test"), m_window);

    // Once the process has gone, its window is no longer found.
    ::kill(m_helper, SIGKILL);
    waitpid(m_helper, nullptr, 0);
    m_helper = 0;
    EXPECT_EQ(FindWindowA(nullptr, "helper window \xE2\x84\x96 1"), nullptr);
    EXPECT_EQ(send(found, 1, "late", m_window), 0);
}

TEST_F(WindowPeers, CopyDataArrivesWholeAndItsReplyComesBeforeTheSendReturns)
{
    HWND helper = start_helper("copy data helper");
    ASSERT_TRUE(helper);
    std::string binary(300, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 7);
    const struct {
        std::string bytes;
        ULONG_PTR tag;
    } cases[] = {
        { "abc", 1 },
        { binary, 258 },
        { "", 2 },
        { std::string(win32::max_copy_data, 'x'), 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        g_replies.clear();
        EXPECT_EQ(send(helper, c.tag, c.bytes, m_window), static_cast<LRESULT>(2 * c.bytes.size() + 1));
        // The helper's reply was handled here while this thread waited.
        ASSERT_EQ(g_replies.size(), 1u);
        EXPECT_EQ(g_replies[0].sender, helper);
        EXPECT_EQ(g_replies[0].tag, c.tag + 100);
        EXPECT_EQ(g_replies[0].bytes, std::string(c.bytes.rbegin(), c.bytes.rend()));
    }

    // A wParam that is no window arrives as none, and gets no reply.
    g_replies.clear();
    EXPECT_EQ(send(helper, 1, "abc", reinterpret_cast<HWND>(0x4321)), 6);
    EXPECT_TRUE(g_replies.empty());

    // Over the limit, nothing is sent; other messages stay in the process.
    SetLastError(0);
    EXPECT_EQ(send(helper, 1, std::string(win32::max_copy_data + 1, 'x'), m_window), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SendMessageA(helper, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_FALSE(PostMessageA(helper, WM_USER, 0, 0));
    EXPECT_TRUE(g_replies.empty());
}

TEST_F(WindowPeers, MalformedRecordsAreDroppedAndTheServerGoesOn)
{
    HWND helper = start_helper("sturdy helper");
    ASSERT_TRUE(helper);
    const std::string pipe = win32::window_pipe_name(m_helper);

    win32::WindowRecordHeader oversized;
    oversized.kind = win32::WindowRecordHeader::send;
    oversized.message = WM_COPYDATA;
    oversized.size = win32::max_copy_data + 1;
    win32::WindowRecordHeader bad_magic = oversized;
    bad_magic.magic = 0x12345678;
    bad_magic.size = 4;
    win32::WindowRecordHeader other_message = bad_magic;
    other_message.magic = win32::WindowRecordHeader::magic_value;
    other_message.message = WM_SETTEXT;
    for (const auto& header : { oversized, bad_magic, other_message }) {
        SCOPED_TRACE(header.size);
        auto client = win32::PipeClient::connect(pipe);
        ASSERT_TRUE(client);
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes += "data";
        ASSERT_TRUE(client->write(bytes.data(), bytes.size()));
        // The connection is closed unanswered.
        std::int64_t answer = 0;
        EXPECT_FALSE(client->read(&answer, sizeof answer, 10000));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    }
    {
        // A record cut short: half a header, then the sender goes.
        auto client = win32::PipeClient::connect(pipe);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->write(&oversized, sizeof oversized / 2));
    }
    EXPECT_EQ(send(helper, 1, "still here", m_window), 21);
    EXPECT_EQ(g_replies.size(), 1u);
}

TEST_F(WindowPeers, PeersOfAnotherUserAreRefusedBothWays)
{
    HWND helper = start_helper("guarded helper");
    ASSERT_TRUE(helper);
    const std::string request = find_title_record("peer test");

    win32::detail::set_window_peer_user(geteuid() + 1);
    // This process no longer accepts the helper's server, which runs as this user...
    EXPECT_EQ(FindWindowA(nullptr, "guarded helper"), nullptr);
    EXPECT_EQ(send(helper, 1, "abc", m_window), 0);
    // ...and its own server closes connections of this user unanswered.
    {
        auto client = win32::PipeClient::connect(win32::window_pipe_name(getpid()));
        ASSERT_TRUE(client);
        client->write(request.data(), request.size());
        std::int64_t answer = 0;
        EXPECT_FALSE(client->read(&answer, sizeof answer, 10000));
    }

    win32::detail::set_window_peer_user(geteuid());
    EXPECT_EQ(FindWindowA(nullptr, "guarded helper"), helper);
    auto client = win32::PipeClient::connect(win32::window_pipe_name(getpid()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write(request.data(), request.size()));
    std::int64_t answer = 0;
    ASSERT_TRUE(client->read(&answer, sizeof answer, 10000));
    EXPECT_EQ(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(answer)), m_window);
}

TEST_F(WindowPeers, AClientThatDoesNotReadItsAnswersIsDroppedAndOthersAreStillServed)
{
    const std::string request = find_title_record("peer test");
    const std::string path = win32::pipe_socket_path(win32::window_pipe_name(getpid()));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int hostile = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(hostile, 0);
    ASSERT_EQ(connect(hostile, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Far more requests than its socket holds answers for, none of them read.
    std::string flood;
    for (int i = 0; i < 20000; ++i)
        flood += request;
    std::size_t sent = 0;
    int error = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (sent < flood.size() && std::chrono::steady_clock::now() - last_progress < 2s) {
        const ssize_t n = ::send(hostile, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) {
            error = errno;
            break;
        }
        pollfd writable { hostile, POLLOUT, 0 };
        poll(&writable, 1, 100);
    }
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "sent " << sent << " of " << flood.size();

    // Another client is answered at once, while the first is still there.
    auto client = win32::PipeClient::connect(win32::window_pipe_name(getpid()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write(request.data(), request.size()));
    std::int64_t answer = 0;
    EXPECT_TRUE(client->read(&answer, sizeof answer, 1000));
    EXPECT_EQ(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(answer)), m_window);
    close(hostile);
}
