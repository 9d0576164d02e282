/*
 * Tests the search for servers with real UDP sockets. A Responder waits for the search's request
 * on its own thread and sends back prepared datagrams, and its endpoints tell the search which
 * ports to use. Some tests pass these endpoints straight to discoverServers; others write them
 * into the shared object behind discoveryEndpoints() and go through scorm_serversEnum, which hands
 * the servers to a callback. The endpoints must be set before the search starts.
 */
#include "scormproxy/backend.h"
#include "scormproxy/scormproxy.h"
#include "scormproxy/server_discovery.h"
#include "scormproxy/tests/scorm_test_support.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using scormtest::WideErrorCapture;

// Owns one descriptor for its whole life. Copying is deleted because two objects with the same
// descriptor would both close it.
class UdpSocket {
public:
    UdpSocket()
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
    }
    ~UdpSocket() { ::close(m_fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Takes address and port in host byte order. With port 0 the system picks a free port, which
    // port() then reads back. After false the call may be repeated on the same socket, as
    // holdAnswerPort() does.
    bool bind(uint32_t address, uint16_t port)
    {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        local.sin_port = htons(port);
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    uint16_t port() const
    {
        sockaddr_in local {};
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A port that no socket holds right now, for the search's answers.
uint16_t freePort()
{
    UdpSocket probe;
    EXPECT_TRUE(probe.bind(INADDR_ANY, 0));
    // The number is read before the probe is destroyed; its destructor then closes the socket and
    // so frees the port for the search.
    return probe.port();
}

// Answers one search on a loopback port with the given datagrams, sent to
// the searching host's answer port. Gives up after ten seconds.
class Responder {
public:
    explicit Responder(std::vector<std::string> answers)
        : m_answers(std::move(answers))
    {
        // The socket is bound before the caller can search, so an early request waits in its
        // queue. The endpoints must be complete before the thread starts, because serve() reads
        // the answer port from them.
        EXPECT_TRUE(m_socket.bind(INADDR_ANY, 0));
        m_endpoints.broadcastAddress = "127.255.255.255";
        m_endpoints.requestPort = m_socket.port();
        m_endpoints.answerPort = freePort();
        m_thread = std::thread([this] { serve(); });
    }
    ~Responder() { finish(); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const Scorm::DiscoveryEndpoints& endpoints() const { return m_endpoints; }
    /// Waits until the responder is done and gives the request it received.
    const std::string& request()
    {
        // Joining first makes the thread's write to m_request visible here without a lock.
        finish();
        return m_request;
    }

private:
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    void serve()
    {
        pollfd waiting { m_socket.fd(), POLLIN, 0 };
        // Without a request in time m_request stays empty, so the comparison in the test fails
        // instead of the test hanging.
        if (::poll(&waiting, 1, 10000) != 1)
            return;
        char buffer[256];
        sockaddr_in from {};
        socklen_t size = sizeof from;
        const ssize_t got
            = ::recvfrom(m_socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0)
            return;
        m_request.assign(buffer, static_cast<std::size_t>(got));
        // Keeps the sender's address and replaces only the port, so the answers reach the agreed
        // port whatever port the request came from.
        from.sin_port = htons(m_endpoints.answerPort);
        for (const std::string& answer : m_answers)
            ::sendto(m_socket.fd(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }

    UdpSocket m_socket;
    std::vector<std::string> m_answers;
    Scorm::DiscoveryEndpoints m_endpoints;
    std::string m_request;
    std::thread m_thread;
};

using Found = std::vector<std::pair<std::wstring, int>>;

Found found(const std::vector<Scorm::ServerAddress>& servers)
{
    Found out;
    for (const auto& server : servers)
        out.emplace_back(server.address, server.port);
    return out;
}

TEST(ServerDiscovery, CollectsTheAnswersThatArriveWithinTheTimeOut)
{
    // The length is given because the constructor would otherwise stop at the NUL: 2 digits, the
    // NUL, a space and 4 digits make 8.
    const std::string nul("90\0 1234", 8);
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int timeout;
        std::vector<int> ports;
    };
    // Each answer is expected to use up one second. With three answers and a time-out of 2, only
    // ports 1 and 2 are found; the last case needs 4 because its one usable port comes fourth,
    // after three dropped answers. 70000 is dropped as it exceeds the highest port, 65535.
    const Case cases[] = {
        { "line feed after the port", { "8080\n" }, 1, { 8080 } },
        { "text after the port", { "8080abc" }, 1, { 8080 } },
        { "white space before the port", { " \t443 server" }, 1, { 443 } },
        { "text up to the first NUL", { nul }, 1, { 90 } },
        { "each answer takes a second", { "1", "2", "3" }, 2, { 1, 2 } },
        { "empty and malformed answers are dropped", { "", "abc", "70000", "81" }, 4, { 81 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder responder(c.answers);
        const Found servers = found(Scorm::discoverServers(c.timeout, responder.endpoints()));
        Found expected;
        for (int port : c.ports)
            expected.emplace_back(L"127.0.0.1", port);
        EXPECT_EQ(servers, expected);
        EXPECT_EQ(responder.request(), "Give Me The Port");
    }
}

TEST(ServerDiscovery, WithoutAnswersItReturnsNothingOnceTheTimeOutEnds)
{
    for (int timeout : { 0, 1 }) {
        SCOPED_TRACE(timeout);
        Responder silent({});
        EXPECT_TRUE(Scorm::discoverServers(timeout, silent.endpoints()).empty());
        EXPECT_EQ(silent.request(), "Give Me The Port");
    }
}

struct Collected {
    Found servers;
    std::size_t stopAfter = 99;
};

bool collect(const wchar_t* address, int32_t port, void* data)
{
    auto* collected = static_cast<Collected*>(data);
    collected->servers.emplace_back(address, port);
    // The server is stored before the count is compared: with stopAfter 1 the first call stores
    // one entry, finds 1 < 1 false and stops there.
    return collected->servers.size() < collected->stopAfter;
}

class ServersEnum : public ::testing::Test {
protected:
    // Restores the defaults because the endpoints outlive the test. Otherwise a later search would
    // use the ports of a responder that is gone, and the held-port test would miss the fixed port.
    ~ServersEnum() override { Scorm::discoveryEndpoints() = Scorm::DiscoveryEndpoints {}; }
};

TEST_F(ServersEnum, HandsEachServerToTheCallbackUntilItAnswersFalse)
{
    struct Case {
        const char* name;
        std::size_t stopAfter;
        Found servers;
    };
    const Case cases[] = {
        { "all", 99, { { L"127.0.0.1", 7001 }, { L"127.0.0.1", 7002 } } },
        { "stopped by the callback", 1, { { L"127.0.0.1", 7001 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder responder({ "7001", "7002" });
        Scorm::discoveryEndpoints() = responder.endpoints();
        Collected collected;
        collected.stopAfter = c.stopAfter;
        EXPECT_TRUE(scorm_serversEnum(2, &collect, &collected));
        EXPECT_EQ(collected.servers, c.servers);
    }

    Responder silent({});
    Scorm::discoveryEndpoints() = silent.endpoints();
    // Without a callback the search still runs, sends its request and succeeds.
    EXPECT_TRUE(scorm_serversEnum(0, nullptr, nullptr));
    EXPECT_EQ(silent.request(), "Give Me The Port");
}

// Holds the fixed answer port; waits while another process holds it.
bool holdAnswerPort(UdpSocket& socket)
{
    return kav::testing::wait_until([&] { return socket.bind(INADDR_ANY, 11816); }, std::chrono::seconds(30),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
}

TEST_F(ServersEnum, AHeldAnswerPortFailsTheSearchAndIsRecorded)
{
    UdpSocket holder;
    ASSERT_TRUE(holdAnswerPort(holder)) << "port 11816 stayed busy";
    Scorm::backend().setImplementation(nullptr);
    WideErrorCapture errors;
    Collected collected;
    EXPECT_FALSE(scorm_serversEnum(0, &collect, &collected));
    EXPECT_TRUE(collected.servers.empty());
    EXPECT_EQ(errors.text(), L"Enum servers error: bind() failed\n");
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_STREQ(scorm_getLastErrorString(), L"bind() failed");

    // A search that succeeds leaves the recorded failure in place.
    Responder silent({});
    // This responder brings its own answer port, so the search succeeds although holder still has
    // 11816.
    Scorm::discoveryEndpoints() = silent.endpoints();
    EXPECT_TRUE(scorm_serversEnum(0, &collect, &collected));
    EXPECT_EQ(scorm_getLastError(), 1);
}

}
