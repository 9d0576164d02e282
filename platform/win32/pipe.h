#pragma once

// Named pipes between the processes of one user, as Unix-domain stream
// sockets in the user's runtime folder (see folders.h). A pipe name such as
// "\\.\pipe\KAV_Player_cmd" names the socket "pipe-kav_player_cmd" there
// (names compare without regard to case). One server serves a name at a
// time; it accepts any number of clients and hands on what each sends. Both
// ends check that the peer runs as the expected user (by default this one).
//
// Failures set the last error: ERROR_FILE_NOT_FOUND (nobody serves the name),
// ERROR_PIPE_BUSY (another server serves it), ERROR_ACCESS_DENIED (the peer is
// another user), ERROR_INVALID_NAME (not a local pipe name),
// ERROR_PATH_NOT_FOUND (no runtime folder).

#include "platform/win32/wintypes.h"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace win32 {

/// The socket file of a pipe name; empty (with the last error set) when the
/// name is not a local pipe name or there is no runtime folder.
KAV_EXPORT std::string pipe_socket_path(std::string_view name);

/// The client's end of a connection.
class KAV_EXPORT PipeClient {
public:
    /// Connects to the server of a pipe; null when there is none or it runs as
    /// another user than server_user.
    static std::unique_ptr<PipeClient> connect(std::string_view name, uid_t server_user = geteuid());

    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;
    ~PipeClient();

    /// Sends all bytes; false (ERROR_BROKEN_PIPE) when the server has gone.
    bool write(const void* data, std::size_t size);
    /// Reads exactly size bytes of the server's answer, waiting at most
    /// timeout_ms for each piece (-1: without limit); false when the server
    /// closed the connection first (ERROR_BROKEN_PIPE) or the time ran out
    /// (ERROR_TIMEOUT).
    bool read(void* data, std::size_t size, int timeout_ms);

private:
    explicit PipeClient(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

/// True when a server of this user serves the pipe (a connection succeeds).
KAV_EXPORT bool pipe_is_served(std::string_view name);

/// The server of a pipe name. run() serves on the calling thread until stop().
/// It holds at most max_clients connections: a client past that takes the
/// place of the one that has been quiet longest. When the process has no
/// descriptor left for a new connection, the server waits accept_pause_ms
/// before it accepts again; the clients it holds are served meanwhile.
class KAV_EXPORT PipeServer {
public:
    /// Clients held at once. A sender connects, writes and goes, so a few are
    /// open at a time; the cap keeps idle connections from taking the
    /// process's descriptors (1,024 by default) from everything else.
    static constexpr std::size_t max_clients = 64;
    /// How long the server leaves new connections waiting after accepting
    /// one failed for want of descriptors; retrying at once would spin.
    static constexpr int accept_pause_ms = 100;
    /// The most bytes read of one client at its turn: each ready client gets
    /// one read a round, so a client that keeps writing holds up another's
    /// message by at most one read.
    static constexpr std::size_t read_size = 8192;

    /// What the server reports, on the thread that runs it. Clients are
    /// numbered from 1 in the order they connect.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void connected(int client) { (void)client; }
        /// Bytes as they arrived; a stream keeps no boundaries between writes.
        virtual void received(int client, const char* data, std::size_t size) = 0;
        virtual void disconnected(int client) { (void)client; }
        /// A connection from another user, closed at once.
        virtual void refused(uid_t user) { (void)user; }
    };

    /// Starts serving the name for clients that run as allowed_user; null when
    /// another server serves it or the socket cannot be made. A socket left by
    /// a server that ended without closing is replaced.
    static std::unique_ptr<PipeServer> create(std::string_view name, uid_t allowed_user = geteuid());

    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    /// Closes every connection and removes the socket.
    ~PipeServer();

    /// Accepts clients and reads from them until stop() is called.
    void run(Handler& handler);
    /// Makes run() return; callable from any thread, also before run().
    void stop();

    /// For the handler, on the thread that runs the server: sends an answer to
    /// a client without waiting. A client that has gone, or whose unread
    /// answers leave no room for this one, is dropped (as drop()) and the
    /// answer is lost: false. One client never holds up the others.
    bool reply(int client, const void* data, std::size_t size);
    /// For the handler: closes the client's connection once the handler
    /// returns; nothing more of it is reported.
    void drop(int client);

private:
    PipeServer() = default;

    std::map<int, int> m_clients; // client number -> descriptor, while run() runs
    std::set<int> m_dropped;

    std::string m_path;
    int m_lock = -1;
    int m_listener = -1;
    int m_wake = -1;
    uid_t m_allowed = 0;
};

/// Cuts the UTF-16LE byte stream of one client into messages, each ended by
/// two NUL characters; NUL characters after that end are skipped. A unit cut
/// between two pieces is completed by the next piece. A message longer than
/// max_units is dropped whole, up to its end.
class KAV_EXPORT Utf16MessageFramer {
public:
    explicit Utf16MessageFramer(std::size_t max_units = 4094)
        : m_max_units(max_units)
    {
    }

    /// The messages completed by these bytes, in order, without their NULs.
    std::vector<std::u16string> feed(const char* data, std::size_t size);
    /// How many over-long messages have been dropped so far.
    std::size_t dropped() const { return m_dropped; }

private:
    std::size_t m_max_units;
    std::size_t m_dropped = 0;
    std::u16string m_text;
    int m_pending_byte = -1;
    bool m_after_end = false; // skipping the NULs after a message's end
    bool m_too_long = false;
};

}
