#include "scormproxy/server_discovery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Scorm {

namespace {

constexpr char requestText[] = "Give Me The Port";
constexpr std::size_t requestSize = sizeof(requestText) - 1;

class Socket {
public:
    Socket()
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP))
    {
        if (m_fd < 0)
            throw std::runtime_error("socket() failed");
    }
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sendRequest(const DiscoveryEndpoints& endpoints)
{
    Socket request;
    const int on = 1;
    (void)::setsockopt(request.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(endpoints.requestPort);
    const bool sent = ::inet_pton(AF_INET, endpoints.broadcastAddress.c_str(), &to.sin_addr) == 1
        && ::sendto(request.fd(), requestText, requestSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
            == static_cast<ssize_t>(requestSize);
    request.close();
    if (!sent)
        throw std::runtime_error("");
}

std::wstring dottedAddress(const sockaddr_in& from)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}

DiscoveryEndpoints& discoveryEndpoints()
{
    static DiscoveryEndpoints g_endpoints;
    return g_endpoints;
}

bool portFromAnswer(std::string_view answer, uint16_t& port)
{
    std::size_t at = 0;
    while (at < answer.size()
           && (answer[at] == ' ' || answer[at] == '\t' || answer[at] == '\n' || answer[at] == '\v'
               || answer[at] == '\f' || answer[at] == '\r'))
        ++at;
    if (at == answer.size() || answer[at] < '0' || answer[at] > '9')
        return false;
    uint32_t value = 0;
    for (; at < answer.size() && answer[at] >= '0' && answer[at] <= '9'; ++at) {
        value = value * 10 + static_cast<uint32_t>(answer[at] - '0');
        if (value > UINT16_MAX)
            return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

std::vector<ServerAddress> discoverServers(int timeoutSeconds, const DiscoveryEndpoints& endpoints)
{
    Socket answers;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(endpoints.answerPort);
    if (::bind(answers.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind() failed");

    sendRequest(endpoints);

    std::vector<ServerAddress> servers;
    int64_t remaining = timeoutSeconds;
    while (remaining >= 1) {
        const int64_t noted = nowSeconds();
        pollfd readable { answers.fd(), POLLIN, 0 };
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<int64_t>(remaining * 1000, INT_MAX)));
        if (ready < 0 && errno == EINTR) {
            remaining -= nowSeconds() - noted;
            continue;
        }
        if (ready < 0)
            throw std::runtime_error("select() failed");
        if (ready == 0)
            break;

        int waiting = 0;
        if (::ioctl(answers.fd(), FIONREAD, &waiting) != 0 || waiting < 0)
            throw std::runtime_error("ioctlsocket() failed");
        std::string datagram(static_cast<std::size_t>(waiting), '\0');
        sockaddr_in from {};
        socklen_t fromSize = sizeof from;
        const ssize_t received = ::recvfrom(answers.fd(), datagram.data(), datagram.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (received < 0)
            throw std::runtime_error("recvfrom() failed");
        datagram.resize(static_cast<std::size_t>(received));

        if (!datagram.empty()) {
            const std::string_view text(datagram.c_str());
            uint16_t port = 0;
            if (portFromAnswer(text, port))
                servers.push_back({ dottedAddress(from), port });
        }
        remaining -= std::max<int64_t>(1, nowSeconds() - noted);
    }
    return servers;
}

std::vector<ServerAddress> Backend::findServers(int timeoutSeconds)
{
    try {
        return discoverServers(timeoutSeconds, discoveryEndpoints());
    } catch (...) {
        recordCurrentException();
        throw;
    }
}

}
