/*
 * Checks a named pipe server and client that run over Unix sockets: how bytes become messages, who
 * may connect, who owns a name, and how the server copes with too many clients or too few
 * descriptors. The server reports from its own thread to a Collector, which frames the bytes per
 * client and stores the results under a lock. The tests wait on the Collector's condition until
 * the result they expect is there. Where Serving runs the server, it is declared after the server
 * and the collector, so its destructor ends the thread before either of them goes away.
 */
#include "platform/win32/windows.h"
#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr auto kLongWait = std::chrono::seconds(10); // bounds every wait that should end soon
// The tests that create a server share this name, and a name takes one server at a time, so a
// test's server must be gone before the next test begins.
const char kPipe[] = "\\\\.\\pipe\\KAV_Player_cmd";

// Gives UTF-16 text as bytes, low byte first: U+0434 becomes 34 04. Text with NULs must be passed
// as an s literal, since a plain literal would end at its first NUL.
std::string le_bytes(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Collects what a server reports, framed per client.
class Collector : public win32::PipeServer::Handler {
public:
    void connected(int client) override
    {
        std::lock_guard guard(m_lock);
        m_clients.push_back(client);
        m_changed.notify_all();
    }
    void received(int client, const char* data, std::size_t size) override
    {
        std::lock_guard guard(m_lock);
        // The first bytes of a client create its framer, and an unfinished message stays there
        // until more arrive, so the bytes of different clients do not mix.
        for (auto& message : m_framers[client].feed(data, size))
            m_messages.emplace_back(client, std::move(message));
        m_changed.notify_all();
    }
    void disconnected(int client) override
    {
        std::lock_guard guard(m_lock);
        m_gone.push_back(client);
        m_changed.notify_all();
    }
    void refused(uid_t user) override
    {
        std::lock_guard guard(m_lock);
        m_refused.push_back(user);
        m_changed.notify_all();
    }

    // Waits until done holds, or gives false after kLongWait. The condition is tested before
    // sleeping, so a report that came earlier counts too. It runs with the lock held and must not
    // call locked or wait_until, which would lock the same mutex again.
    template <typename Done>
    bool wait_until(Done done)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kLongWait, [&] { return done(*this); });
    }

    /// What read gives, read under the lock: the server's thread may report
    /// more while the test reads.
    template <typename Read>
    auto locked(Read read)
    {
        std::lock_guard guard(m_lock);
        return read(*this);
    }

    // Entries stay in the order of the reports. While the server's thread runs, read them inside
    // wait_until or locked; once it has been joined they can be read directly.
    std::vector<int> m_clients, m_gone;
    std::vector<uid_t> m_refused;
    std::vector<std::pair<int, std::u16string>> m_messages;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, win32::Utf16MessageFramer> m_framers;
};

// Runs a server on its own thread for the length of a scope.
class Serving {
public:
    // The thread starts at once and uses both arguments until the destructor has joined it, so
    // both must outlive this object.
    Serving(win32::PipeServer& server, Collector& collector)
        : m_server(server)
        , m_thread([&] { server.run(collector); })
    {
    }
    ~Serving()
    {
        // stop makes run return, so it has to come before the join.
        m_server.stop();
        m_thread.join();
    }

    /// The CPU time the server's thread has used so far.
    std::chrono::nanoseconds cpu_time()
    {
        // A thread's CPU clock stands still while the thread sleeps, so the difference between two
        // readings tells a waiting server from a spinning one.
        clockid_t clock {};
        timespec used {};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
            return std::chrono::nanoseconds::max();
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }

private:
    win32::PipeServer& m_server;
    std::thread m_thread;
};

}

TEST(Pipes, FramingAtDoubleNul)
{
    // The pieces go to one framer in turn, as separate reads would deliver them. Two NUL units end
    // a message, and a third one is not taken as the start of the next. An expected text with a
    // NUL inside needs the s literal to keep its full length.
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::u16string> expected;
        // The longest message let through, not counting its NULs: with 7, "1234567" passes and
        // "12345678" is dropped.
        std::size_t max_units = 4094;
    } cases[] = {
        { "one message", { le_bytes(u"OPEN_MODULE cat:entry\0\0"s) }, { u"OPEN_MODULE cat:entry" } },
        { "two in one write, three NULs between", { le_bytes(u"A 1\0\0\0B 2\0\0"s) }, { u"A 1", u"B 2" } },
        { "message in two writes", { le_bytes(u"OPEN_"), le_bytes(u"LOGON\0\0"s) }, { u"OPEN_LOGON" } },
        { "NULs split between writes", { le_bytes(u"X\0"s), le_bytes(u"\0Y\0\0"s) }, { u"X", u"Y" } },
        { "unit split between writes", { le_bytes(u"\u0434\0\0"s).substr(0, 1), le_bytes(u"\u0434\0\0"s).substr(1) },
            { u"\u0434" } },
        { "a lone NUL stays", { le_bytes(u"A\0B\0\0"s) }, { u"A\0B"s } },
        { "unfinished text waits", { le_bytes(u"OPEN_MODULE x\0"s) }, {} },
        { "too long is dropped whole", { le_bytes(u"12345678\0\0short\0\0"s) }, { u"short" }, 7 },
        { "just long enough", { le_bytes(u"1234567\0\0"s) }, { u"1234567" }, 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new framer for each case, since text left waiting in one would run into the next.
        win32::Utf16MessageFramer framer(c.max_units);
        std::vector<std::u16string> messages;
        for (const std::string& piece : c.pieces)
            for (auto& message : framer.feed(piece.data(), piece.size()))
                messages.push_back(std::move(message));
        EXPECT_EQ(messages, c.expected);
    }
}

TEST(Pipes, TheFramerCountsTheMessagesItDrops)
{
    win32::Utf16MessageFramer framer(7);
    EXPECT_EQ(framer.dropped(), 0u);
    // Eight units, one more than the limit, with no end yet.
    const std::string first = le_bytes(u"12345678"s);
    EXPECT_TRUE(framer.feed(first.data(), first.size()).empty());
    // Counted when the message's end arrives, not before.
    EXPECT_EQ(framer.dropped(), 0u);
    // The 9 and its NULs finish the first long message, "ok" passes, and the twelve units after it
    // are the second one dropped, all in a single feed.
    const std::string rest = le_bytes(u"9\0\0ok\0\0"s + u"123456789012\0\0"s);
    EXPECT_EQ(framer.feed(rest.data(), rest.size()), std::vector<std::u16string> { u"ok" });
    EXPECT_EQ(framer.dropped(), 2u);
}

TEST(Pipes, ServerTakesMessagesFromSeveralClients)
{
    EXPECT_FALSE(win32::pipe_is_served(kPipe));
    auto server = win32::PipeServer::create(kPipe);
    ASSERT_NE(server, nullptr);
    Collector collector;
    Serving serving(*server, collector);
    EXPECT_TRUE(win32::pipe_is_served("\\\\.\\PIPE\\kav_player_CMD")) << "names compare without case";
    // Asking whether the pipe is served makes a connection that the server reports like a
    // client's. Its end is awaited here, so that it is entry 0 of m_gone in the checks below.
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_gone.size() == 1; })) << "the probe left";

    auto first = win32::PipeClient::connect(kPipe);
    auto second = win32::PipeClient::connect(kPipe);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::string one = le_bytes(u"OPEN_MODULE cat:entry\0\0"s);
    std::string two = le_bytes(u"OPEN_LOGON\0\0"s);
    ASSERT_TRUE(second->write(two.data(), two.size()));
    ASSERT_TRUE(first->write(one.data(), one.size()));
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_messages.size() == 2; }));
    // Messages of different clients may arrive in either order, so the clients are looked up by
    // text rather than by position.
    std::map<std::u16string, int> by_text;
    for (const auto& [client, text] : collector.locked([](Collector& c) { return c.m_messages; }))
        by_text[text] = client;
    EXPECT_EQ(by_text.size(), 2u);
    EXPECT_NE(by_text[u"OPEN_MODULE cat:entry"], by_text[u"OPEN_LOGON"]);

    first.reset();
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_gone.size() == 2; }));
    // Entry 1 follows the probe's entry and must be the client that sent OPEN_MODULE, which is the
    // one closed above.
    EXPECT_EQ(collector.locked([](Collector& c) { return c.m_gone[1]; }), by_text[u"OPEN_MODULE cat:entry"]);
    ASSERT_TRUE(second->write(one.data(), one.size())) << "the other client goes on";
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_messages.size() == 3; }));
}

TEST(Pipes, PeersOfAnotherUserAreRefused)
{
    // A user id this process does not have. Given as the one peer allowed, it turns the test's own
    // connections into those of a stranger.
    uid_t other = geteuid() + 1;
    auto server = win32::PipeServer::create(kPipe, other);
    ASSERT_NE(server, nullptr);
    Collector collector;
    {
        Serving serving(*server, collector);
        auto client = win32::PipeClient::connect(kPipe);
        ASSERT_NE(client, nullptr);
        std::string text = le_bytes(u"OPEN_LOGON\0\0"s);
        // The result is not checked, because the server may already have closed the connection
        // when the bytes are written.
        client->write(text.data(), text.size());
        ASSERT_TRUE(collector.wait_until([](Collector& c) { return !c.m_refused.empty(); }));
        EXPECT_EQ(collector.locked([](Collector& c) { return c.m_refused[0]; }), geteuid());
        SetLastError(0);
        EXPECT_EQ(win32::PipeClient::connect(kPipe, other), nullptr) << "the client checks the server too";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Leaving the scope above has joined the server's thread, so the members are read without the
    // lock.
    EXPECT_TRUE(collector.m_clients.empty());
    EXPECT_TRUE(collector.m_messages.empty());
}

TEST(Pipes, OneServerPerNameAndStaleSocketsReplaced)
{
    auto server = win32::PipeServer::create(kPipe);
    ASSERT_NE(server, nullptr);
    SetLastError(0);
    EXPECT_EQ(win32::PipeServer::create(kPipe), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    server.reset();
    EXPECT_FALSE(win32::pipe_is_served(kPipe));
    EXPECT_EQ(win32::PipeClient::connect(kPipe), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A server that is killed leaves its socket; the next one takes the name.
    int ready[2];
    // The child says through this pipe whether it holds the server, so the parent does not test
    // the name too early.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = win32::PipeServer::create(kPipe);
        (void)!write(ready[1], held ? "y" : "n", 1);
        // The child stays here until it is killed. SIGKILL runs no destructors, which is what
        // leaves the socket behind.
        for (;;)
            pause();
    }
    pollfd wait_for_child { ready[0], POLLIN, 0 };
    // Bounds the wait to ten seconds. The parent holds the write end too, so a plain read would go
    // on waiting if the child died without an answer.
    ASSERT_EQ(poll(&wait_for_child, 1, 10000), 1);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(win32::PipeServer::create(kPipe), nullptr) << "served by the child";
    kill(child, SIGKILL);
    // Once the child has been reaped its descriptors are closed, so nothing listens on the socket
    // it left.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(win32::pipe_is_served(kPipe));
    EXPECT_NE(win32::PipeServer::create(kPipe), nullptr);

    // A pipe on another host has no socket path here: the result is empty and the last error tells
    // why.
    EXPECT_EQ(win32::pipe_socket_path("\\\\host\\pipe\\x"), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(Pipes, StopEndsAWaitingServer)
{
    auto server = win32::PipeServer::create(kPipe);
    ASSERT_NE(server, nullptr);
    Collector collector;
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    // A plain thread rather than Serving, whose destructor would join without a limit if stop did
    // not work.
    std::thread runner([&] {
        server->run(collector);
        std::lock_guard guard(lock);
        ended = true;
        done.notify_all();
    });
    // Nothing waits for the thread to reach run, so the stop may come before or during the
    // server's wait, and has to end it in both cases.
    server->stop();
    std::unique_lock wait(lock);
    bool stopped = done.wait_for(wait, kLongWait, [&] { return ended; });
    // The thread needs this lock to set ended. Keeping it after a timeout would block the thread
    // there, and the join below would not return.
    wait.unlock();
    EXPECT_TRUE(stopped);
    if (!stopped)
        server->stop();
    runner.join();
}

TEST(Pipes, IdleClientsPastTheCapMakeRoomForNewOnes)
{
    kav::testing::TraceCapture trace;
    auto server = win32::PipeServer::create(kPipe);
    ASSERT_NE(server, nullptr);
    Collector collector;
    Serving serving(*server, collector);
    constexpr std::size_t extra = 8;
    constexpr std::size_t cap = win32::PipeServer::max_clients;
    std::vector<std::unique_ptr<win32::PipeClient>> idle;
    for (std::size_t i = 0; i < cap + extra; ++i) {
        idle.push_back(win32::PipeClient::connect(kPipe));
        ASSERT_NE(idle.back(), nullptr);
        // One at a time, so that the quietest is always the first still held.
        ASSERT_TRUE(collector.wait_until([&](Collector& c) { return c.m_clients.size() == i + 1; }));
    }
    // Clients are numbered from 1 in the order they connect. None has sent anything, so the eight
    // past the cap push out clients 1 to 8, oldest first.
    ASSERT_TRUE(collector.wait_until([&](Collector& c) { return c.m_gone.size() == extra; }));
    EXPECT_EQ(collector.locked([](Collector& c) { return c.m_gone; }), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    // One that has sent lately stays; the quietest of the others gives way.
    const std::string bytes = le_bytes(u"OPEN_LOGON\0\0"s);
    // idle[8] is client 9, the quietest still held. Sending makes it one of the latest, so client
    // 10 is next to go.
    ASSERT_TRUE(idle[extra]->write(bytes.data(), bytes.size()));
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_messages.size() == 1; }));
    auto late = win32::PipeClient::connect(kPipe);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(late->write(bytes.data(), bytes.size()));
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_messages.size() == 2; }));
    // The message of the late client shows that it was taken in, and room had to be made for it
    // first, so its effect on m_gone can be read now.
    const std::vector<int> gone = collector.locked([](Collector& c) { return c.m_gone; });
    EXPECT_EQ(gone.size(), extra + 1);
    EXPECT_EQ(gone.back(), static_cast<int>(extra + 2));
    // With the cap of 64 that the trace text names, the late client is number 64 + 8 + 1 = 73.
    EXPECT_EQ(collector.locked([](Collector& c) { return c.m_messages.back().first; }), static_cast<int>(cap + extra + 1));
    EXPECT_NE(trace.text().find("dropped: 64 clients are connected"), std::string::npos);
}

TEST(Pipes, RunningOutOfDescriptorsDoesNotSpinTheServer)
{
    kav::testing::TraceCapture trace;
    auto server = win32::PipeServer::create(kPipe);
    ASSERT_NE(server, nullptr);
    Collector collector;
    Serving serving(*server, collector);
    // Opening the trace file takes a descriptor, so something is written now; the message looked
    // for at the end could not open it later.
    OutputDebugStringA("pipe test: the trace file is open before the descriptors run out\n");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = win32::pipe_socket_path(kPipe);
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::vector<int> waiting;
    // The client sockets are made while there are descriptors left; connecting them later needs no
    // new ones in this thread.
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(waiting.back(), 0);
    }
    // Nobody has connected yet. Asked here, while descriptors are still free,
    // for the sanitizer build too: UBSan's check of the collector's dynamic
    // type opens a pipe the first time it meets it, which fails once every
    // descriptor is taken and is then reported as a bad object.
    ASSERT_TRUE(collector.wait_until([](Collector& c) { return c.m_clients.empty(); }));

    // Every descriptor the limit allows is taken: lower the limit to the
    // highest open one, and fill what is free below it.
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = 0;
    // The entries "." and ".." count as 0 and do no harm. The descriptor of the listing itself may
    // be the highest; once closed, it is one of the gaps filled below.
    if (DIR* open_fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(open_fds))
            highest = std::max(highest, std::atoi(entry->d_name));
        closedir(open_fds);
    }
    rlimit lowered = before;
    // The limit is one more than the highest descriptor allowed: if the highest is 20, a limit of
    // 21 permits 0 to 20.
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    // Each copy takes the lowest free number, and the loop ends when none is left below the limit.
    for (int fd; (fd = fcntl(waiting[0], F_DUPFD_CLOEXEC, 0)) >= 0;)
        fillers.push_back(fd);
    // The kernel completes a connection when it enters the listening socket's queue, so these
    // succeed although the server has no descriptor to accept them with.
    for (int fd : waiting)
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto spent_before = serving.cpu_time();
    // A server that retried at once would use nearly all of this half second as CPU time; the
    // check below allows a fifth of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto spent = serving.cpu_time() - spent_before;
    // Kept for later rather than checked here: the descriptors and the limit are put back first,
    // so a failed check does not leave the process without them.
    const bool none_yet = collector.wait_until([](Collector& c) { return c.m_clients.empty(); });
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

    EXPECT_LT(spent, std::chrono::milliseconds(100)) << "the server waits rather than retrying at once";
    EXPECT_TRUE(none_yet);
    // With descriptors free again, the waiting connections are taken.
    EXPECT_TRUE(collector.wait_until([](Collector& c) { return c.m_clients.size() == 3; }));
    EXPECT_NE(trace.text().find("no descriptor for a new client"), std::string::npos);
    for (int fd : waiting)
        close(fd);
}
