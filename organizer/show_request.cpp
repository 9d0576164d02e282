#include "organizer/show_request.h"

#include "platform/win32/folders.h"
#include "platform/win32/debugapi.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace organizer {

namespace {

// Requests that may wait for the GUI thread at once; more are refused by the system until it gets to them.
constexpr int kPendingRequests = 4;

bool make_address(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}

std::string ShowRequestSocket()
{
    const std::string folder = win32::runtime_folder();
    if (folder.empty())
        return {};
    const std::string path = folder + "/KavOrganizer.show";
    sockaddr_un address {};
    return make_address(path, address) ? path : std::string();
}

bool AskRunningOrganizerToShow()
{
    sockaddr_un address {};
    if (!make_address(ShowRequestSocket(), address))
        return false;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool reached = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return reached;
}

ShowRequestListener::ShowRequestListener(std::function<void()> on_request)
    : m_on_request(std::move(on_request))
    , m_path(ShowRequestSocket())
{
    sockaddr_un address {};
    if (!make_address(m_path, address))
        return;
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0)
        return;
    // The caller holds the single-instance name: a socket there is a dead organizer's.
    ::unlink(m_path.c_str());
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_socket, kPendingRequests) != 0) {
        OutputDebugStringA(("organizer: no show requests can be taken at " + m_path + "\n").c_str());
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_socket), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { accept_requests(); });
}

ShowRequestListener::~ShowRequestListener()
{
    if (m_socket < 0)
        return;
    delete m_notifier;
    ::close(m_socket);
    ::unlink(m_path.c_str());
}

void ShowRequestListener::accept_requests()
{
    for (;;) {
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The folder is the user's own; a peer of another user is refused all the same.
        ucred peer {};
        socklen_t size = sizeof peer;
        const bool own = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        ::close(client);
        if (!own) {
            OutputDebugStringA("organizer: a show request of another user is refused\n");
            continue;
        }
        if (m_on_request)
            m_on_request();
    }
}

}
