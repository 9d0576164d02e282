/*
 * Carries named pipes over Unix-domain stream sockets. A pipe name is mapped to a socket path that
 * the server binds and the client connects to, so the two meet only when both compute the same
 * path. The server's loop polls a wake descriptor, its listener and its clients, and hands what
 * arrives to a handler. Calls the handler makes back into the server only mark a client as
 * dropped; closing is left to the loop. The UTF-16 framer is independent of the sockets and keeps
 * unfinished units and text between calls.
 */
#include "platform/win32/pipe.h"

#include "platform/win32/debugapi.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace win32 {

namespace {

bool fill_address(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux and the terminating NUL needs one, so 107 characters is
    // the longest path accepted.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel records the peer's user, so the peer cannot claim another one. A failed query gives
// (uid_t)-1, which matches no ordinary user, so callers that compare it refuse the connection.
uid_t peer_user(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

}

std::string pipe_socket_path(std::string_view name)
{
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    std::string local(name);
    // A name shorter than the prefix gives a shorter head, which simply fails the comparison. A
    // name without the prefix is taken as a local one.
    std::string head = local.substr(0, prefix.size());
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == prefix)
        local.erase(0, prefix.size());
    else if (local.starts_with("\\\\"))
        local.clear(); // a pipe on another machine
    if (local.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    std::string file = "pipe-";
    // Other bytes become a percent sign and two hex digits: "My Pipe" gives "pipe-my%20pipe". A
    // slash turns into %2F, so a name cannot lead out of the folder, and the percent sign is
    // itself escaped, so different names stay different apart from case.
    for (unsigned char c : local) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            file += static_cast<char>(std::tolower(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            file += escape;
        }
    }
    std::string folder = runtime_folder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    // The 1 is for the slash, and >= leaves room for the NUL. A file name that does not fit is
    // replaced by "pipe-" and 16 hex digits, 21 characters however long the name was.
    if (folder.size() + 1 + file.size() >= sizeof(sockaddr_un {}.sun_path)) {
        // Client and server must arrive at the same value, so changing these constants would keep
        // programs built with different ones from finding each other.
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : file)
            hash = (hash ^ c) * 1099511628211ull;
        char short_name[32];
        std::snprintf(short_name, sizeof short_name, "pipe-%016llx", static_cast<unsigned long long>(hash));
        file = short_name;
    }
    std::string path = folder + "/" + file;
    // A long folder can leave no room even for the shortened name.
    if (path.size() >= sizeof(sockaddr_un {}.sun_path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    return path;
}

std::unique_ptr<PipeClient> PipeClient::connect(std::string_view name, uid_t server_user)
{
    std::string path = pipe_socket_path(name);
    sockaddr_un address {};
    if (path.empty() || !fill_address(path, address))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int status;
    do
        status = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (status != 0 && errno == EINTR);
    if (status != 0) {
        // Other errors, such as a refused connection to a socket file nobody listens on, count as
        // an unserved name. The error is chosen before close(), which may change errno.
        LONG error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        close(fd);
        SetLastError(error);
        return nullptr;
    }
    // That something answers at the path does not show who it is, so the user is checked before
    // the caller can send anything.
    if (peer_user(fd) != server_user) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return std::unique_ptr<PipeClient>(new PipeClient(fd));
}

PipeClient::~PipeClient()
{
    close(m_fd);
}

bool PipeClient::write(const void* data, std::size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a closed connection raises SIGPIPE, which ends the
        // process by default. send() may also take only part of the bytes, hence the loop.
        ssize_t n = send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PipeClient::read(void* data, std::size_t size, int timeout_ms)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd watched { m_fd, POLLIN, 0 };
        // The time limit starts anew for each poll: with 100 ms and bytes trickling in singly, the
        // whole call may last far longer than 100 ms. After a failure the buffer may hold the
        // bytes that did arrive.
        int ready = poll(&watched, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        ssize_t n = ready > 0 ? recv(m_fd, bytes, size, 0) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool pipe_is_served(std::string_view name)
{
    // The connection is closed again at once, so a running server sees a client that connects and
    // leaves without sending.
    return PipeClient::connect(name) != nullptr;
}

std::unique_ptr<PipeServer> PipeServer::create(std::string_view name, uid_t allowed_user)
{
    std::string path = pipe_socket_path(name);
    sockaddr_un address {};
    if (path.empty() || !fill_address(path, address))
        return nullptr;
    std::unique_ptr<PipeServer> server(new PipeServer);
    server->m_path = path;
    server->m_allowed = allowed_user;
    // The lock beside the socket is held while serving: whoever holds it owns
    // the name, so a socket without a holder is a stale one.
    server->m_lock = open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (server->m_lock < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // LOCK_NB makes a held lock fail at once. m_listener is still -1 here, so the destructor
    // leaves the other server's socket file alone. The kernel drops the lock when its holder dies,
    // so a crash does not keep the name taken.
    if (flock(server->m_lock, LOCK_EX | LOCK_NB) != 0) {
        SetLastError(ERROR_PIPE_BUSY);
        return nullptr;
    }
    // Only correct while the lock is held; otherwise this could remove the socket of a live
    // server.
    unlink(path.c_str());
    // The socket is made listening under a name of its own and then moved to
    // the pipe's name, so that whoever finds the name can connect at once.
    const std::string ready = path + ".new";
    sockaddr_un ready_address {};
    // ".new" adds four characters, so a path of 105 fits but its temporary name of 109 does not;
    // the socket is then bound directly under the final name.
    const bool moved = fill_address(ready, ready_address);
    const std::string& bound = moved ? ready : path;
    if (moved)
        unlink(ready.c_str());
    server->m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    server->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->m_listener < 0 || server->m_wake < 0
        || bind(server->m_listener, reinterpret_cast<sockaddr*>(moved ? &ready_address : &address), sizeof address)
            != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Before listen() nobody can connect, so the permissions are narrowed in time.
    chmod(bound.c_str(), 0600);
    // listen() must come before rename(), which puts the finished socket in place in one step. On
    // failure m_listener is reset so that the destructor does not close the descriptor a second
    // time.
    if (listen(server->m_listener, SOMAXCONN) != 0 || (moved && rename(ready.c_str(), path.c_str()) != 0)) {
        unlink(bound.c_str());
        close(server->m_listener);
        server->m_listener = -1;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return server;
}

PipeServer::~PipeServer()
{
    // The socket file goes before the lock is released. The other way round, a new server could
    // take the lock and have its fresh socket removed here.
    if (m_listener >= 0) {
        unlink(m_path.c_str());
        close(m_listener);
    }
    if (m_wake >= 0)
        close(m_wake);
    if (m_lock >= 0)
        close(m_lock); // the name is free again
}

void PipeServer::stop()
{
    // The eventfd keeps its count until run() reads it, so a stop() made before run() ends that
    // run at its first poll.
    std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

bool PipeServer::reply(int client, const void* data, std::size_t size)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end() || m_dropped.count(client)) {
        SetLastError(ERROR_BROKEN_PIPE);
        return false;
    }
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(it->second, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Its socket is full of answers it has not read: waiting for it
            // would keep every other client waiting too.
            char line[96];
            std::snprintf(line, sizeof line, "pipe: client %d dropped: it does not read its answers\n", client);
            OutputDebugStringA(line);
            // Part of the answer may already be sent, and the stream cannot be resumed from there,
            // so the client is given up. The descriptor stays open, because run() may be in the
            // middle of this client's turn.
            m_dropped.insert(client);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        if (n <= 0) {
            m_dropped.insert(client);
            SetLastError(ERROR_BROKEN_PIPE);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void PipeServer::drop(int client)
{
    // Unknown numbers are ignored; otherwise a mark could linger for a client that does not exist.
    if (m_clients.count(client))
        m_dropped.insert(client);
}

void PipeServer::run(Handler& handler)
{
    using Clock = std::chrono::steady_clock;
    std::map<int, int> clients; // descriptor -> client number
    std::map<int, Clock::time_point> heard; // client number -> when it connected or last sent
    int next_number = 1;
    Clock::time_point accept_after {};
    bool out_of_descriptors = false;
    // Cleans up on whichever way run() is left, an exception from the handler included. Numbers
    // start at 1 again in the next run(), so old entries would be mistaken for its clients.
    struct Closer {
        PipeServer& server;
        std::map<int, int>& clients;
        ~Closer()
        {
            for (const auto& [fd, number] : clients)
                close(fd);
            server.m_clients.clear();
            server.m_dropped.clear();
        }
    } closer { *this, clients };
    // All records go together with the descriptor, because the kernel may give the same descriptor
    // number to the next client.
    auto close_client = [&](int fd, int number) {
        clients.erase(fd);
        heard.erase(number);
        m_clients.erase(number);
        m_dropped.erase(number);
        close(fd);
    };
    // At the cap, the client quiet for longest makes room for a new one.
    auto make_room = [&] {
        auto quietest = std::min_element(heard.begin(), heard.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
        // The number is copied because close_client erases the element quietest points to. heard
        // is not empty here, since this is called only at the cap.
        const int number = quietest->first;
        char line[96];
        std::snprintf(line, sizeof line, "pipe: client %d dropped: %zu clients are connected\n", number, max_clients);
        OutputDebugStringA(line);
        close_client(m_clients.at(number), number);
        handler.disconnected(number);
    };
    std::vector<char> buffer(read_size);
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool accepting = now >= accept_after;
        // Slot 0 is the wake descriptor, slot 1 the listener, and clients start at 2. poll() skips
        // a negative descriptor, so -1 pauses accepting without shifting the slots.
        std::vector<pollfd> watched { { m_wake, POLLIN, 0 }, { accepting ? m_listener : -1, POLLIN, 0 } };
        for (const auto& [fd, number] : clients)
            watched.push_back({ fd, POLLIN, 0 });
        // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until
        // the pause is over.
        const int timeout = accepting
            ? -1
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(accept_after - now).count());
        if (poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked first, so stopping takes precedence over waiting data. Reading resets the count,
        // which would otherwise end a later run() at once.
        if (watched[0].revents) {
            std::uint64_t count = 0;
            (void)!read(m_wake, &count, sizeof count);
            return;
        }
        std::vector<int> accepted;
        if (watched[1].revents & POLLIN) {
            for (;;) {
                int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // The connection stays queued until a descriptor is free.
                        if (!out_of_descriptors)
                            OutputDebugStringA("pipe: no descriptor for a new client; accepting again later\n");
                        out_of_descriptors = true;
                        accept_after = Clock::now() + std::chrono::milliseconds(accept_pause_ms);
                    }
                    break;
                }
                out_of_descriptors = false;
                uid_t user = peer_user(fd);
                // Checked before the cap, so a connection from another user cannot push out a
                // client.
                if (user != m_allowed) {
                    close(fd);
                    handler.refused(user);
                    continue;
                }
                if (clients.size() >= max_clients)
                    make_room();
                const int number = next_number++;
                clients[fd] = number;
                heard[number] = Clock::now();
                m_clients[number] = fd;
                handler.connected(number);
                // The handler may have dropped the client from within connected(); it is then
                // closed without a call to disconnected().
                if (m_dropped.count(number))
                    close_client(fd, number);
                else
                    accepted.push_back(fd);
            }
        }
        // A client accepted now takes its first turn before the others take theirs: it had none while it waited
        // to be accepted, so a busy client's reads in the meantime would otherwise put it a turn further back.
        std::vector<int> turns = accepted;
        for (std::size_t i = 2; i < watched.size(); ++i) {
            // make_room may have closed a watched descriptor whose number a client accepted in
            // this round now has; the search keeps that client from getting two turns.
            if (watched[i].revents && std::find(accepted.begin(), accepted.end(), watched[i].fd) == accepted.end())
                turns.push_back(watched[i].fd);
        }
        for (const int fd : turns) {
            // A descriptor closed by make_room since the poll is no longer in the map and is
            // passed over.
            auto found = clients.find(fd);
            if (found == clients.end())
                continue;
            int number = found->second;
            // The sockets do not block, so a client accepted just now that has sent nothing gives
            // EAGAIN and stays connected.
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0) {
                heard[number] = Clock::now();
                handler.received(number, buffer.data(), static_cast<std::size_t>(n));
                if (m_dropped.count(number))
                    close_client(fd, number);
                continue;
            }
            close_client(fd, number);
            handler.disconnected(number);
        }
    }
}

std::vector<std::u16string> Utf16MessageFramer::feed(const char* data, std::size_t size)
{
    std::vector<std::u16string> messages;
    std::size_t i = 0;
    auto next_unit = [&](char16_t& unit) {
        // The low byte came with the previous piece: a pending 0x41 followed by 0x04 makes the
        // unit 0x0441.
        if (m_pending_byte >= 0) {
            if (i >= size)
                return false;
            unit = static_cast<char16_t>(m_pending_byte | (static_cast<unsigned char>(data[i++]) << 8));
            m_pending_byte = -1;
            return true;
        }
        if (i + 1 < size) {
            unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
            i += 2;
            return true;
        }
        if (i < size)
            m_pending_byte = static_cast<unsigned char>(data[i++]);
        return false;
    };
    char16_t unit = 0;
    while (next_unit(unit)) {
        if (m_after_end) {
            if (unit == 0)
                continue;
            m_after_end = false;
        }
        // The first NUL is stored as text until the next unit shows whether it begins the end.
        // "A", NUL, NUL stores "A" and one NUL, and the second NUL removes the stored one and
        // delivers "A".
        if (unit == 0 && !m_text.empty() && m_text.back() == 0) {
            m_text.pop_back();
            if (!m_too_long)
                messages.push_back(std::move(m_text));
            else
                ++m_dropped;
            m_text.clear();
            m_too_long = false;
            m_after_end = true;
            continue;
        }
        if (m_too_long) {
            // Only the last unit matters while the rest of a long message passes.
            m_text.assign(1, unit);
            continue;
        }
        m_text += unit;
        // The extra unit is the first NUL of the end. With a limit of 4094, a message of 4094
        // units reaches 4095 and passes; one of 4095 reaches 4096 with its NUL and is dropped.
        // That NUL is kept, so the next one still ends the message.
        if (m_text.size() > m_max_units + 1) {
            m_too_long = true;
            m_text.assign(1, unit);
        }
    }
    return messages;
}

}
