// Windows of the user's other processes: the server of this process's windows,
// the handles that stand for windows of other processes, and the requests
// FindWindow and SendMessage(WM_COPYDATA) make to other processes.

#include "platform/win32/window_peers.h"

#include "platform/win32/folders.h"
#include "platform/win32/pipe.h"
#include "platform/win32/user_state.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <vector>

namespace win32 {

// The id has to stay the last part of the name: find_peer_window asks for the name of id 0, cuts
// the final 0 off its socket path and takes what remains as the prefix of every peer's socket
// file.
std::string window_pipe_name(pid_t process)
{
    return "\\\\.\\pipe\\kav-windows-" + std::to_string(process);
}

}

namespace win32::user {

namespace {

// Handles that stand for windows of other processes: kPeerBase + 4 * index.
constexpr std::uintptr_t kPeerBase = 0x7E000000;
// With this limit the last handle is 0x7E000000 + 4 * 65535 = 0x7E03FFFC, still below 2^31.
constexpr std::size_t kMaxPeerWindows = 65536;
// A peer gets this long to answer whether it has a window.
constexpr int kFindTimeoutMs = 2000;
// Class names and titles asked of peers are at most this long.
constexpr std::size_t kMaxFindName = 4096;

struct PeerWindow {
    pid_t process;
    std::uint64_t handle;
};

// The windows vector turns an index into a window, and the index map turns a window back into its
// index. Entries are only ever appended, so a handle once given out keeps its meaning.
struct PeerTable {
    std::mutex mutex;
    std::vector<PeerWindow> windows;
    std::map<std::pair<pid_t, std::uint64_t>, std::size_t> index;
};

PeerTable& peers()
{
    static PeerTable* table = new PeerTable; // used by the server thread up to the end
    return *table;
}

// Undoes the arithmetic of peer_handle: 0x7E00000C is 12 above the base, which is index 3. Values
// below the base, off the step of 4 or past the end of the table are not peer windows, and out is
// then left untouched.
bool lookup(HWND window, PeerWindow& out)
{
    auto value = reinterpret_cast<std::uintptr_t>(window);
    if (value < kPeerBase || (value - kPeerBase) % 4 != 0)
        return false;
    std::size_t i = (value - kPeerBase) / 4;
    PeerTable& t = peers();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (i >= t.windows.size())
        return false;
    out = t.windows[i];
    return true;
}

/// This process's handle for a window of another process; null when the
/// table is full.
HWND peer_handle(pid_t process, std::uint64_t handle)
{
    PeerTable& t = peers();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The current size is the index the window gets if it is new. A window already known keeps its
    // old index, so the same window always has the same handle and handles can be compared.
    auto [it, added] = t.index.try_emplace({ process, handle }, t.windows.size());
    if (added) {
        if (t.windows.size() >= kMaxPeerWindows) {
            // The map entry was made before the limit was checked; left in place, it would point
            // at a slot that the vector does not have.
            t.index.erase(it);
            return nullptr;
        }
        t.windows.push_back({ process, handle });
    }
    return reinterpret_cast<HWND>(kPeerBase + 4 * it->second);
}

bool is_local_window(HWND window)
{
    // The lock covers the lookup only, so answer_window_record no longer holds it here when it
    // goes on to send.
    Lock lock(state().mutex);
    return find(window) != nullptr;
}

/// A window handle given to another process, as (process, handle).
std::pair<std::uint32_t, std::uint64_t> describe(HWND window)
{
    // A handle that stands for a peer's window is described by its owner, not by this process. If
    // process 100 passes a window of process 200 back to 200, window_from there sees its own id
    // and returns the real local handle.
    PeerWindow peer {};
    if (lookup(window, peer))
        return { static_cast<std::uint32_t>(peer.process), peer.handle };
    if (window && is_local_window(window))
        return { static_cast<std::uint32_t>(getpid()), reinterpret_cast<std::uintptr_t>(window) };
    return { 0, 0 };
}

/// A window handle from another process, as a handle of this one.
HWND window_from(std::uint32_t process, std::uint64_t handle)
{
    // An id above 0x7FFFFFFF would turn negative as a pid_t.
    if (!process || !handle || process > 0x7FFFFFFF)
        return nullptr;
    if (static_cast<pid_t>(process) == getpid()) {
        auto local = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
        return is_local_window(local) ? local : nullptr;
    }
    return peer_handle(static_cast<pid_t>(process), handle);
}

// --- the server of this process's windows ----------------------------------

class WindowRequests final : public PipeServer::Handler {
public:
    explicit WindowRequests(PipeServer& server)
        : m_server(server)
    {
    }

    void received(int client, const char* data, std::size_t size) override
    {
        // Starts out true because a piece of data may complete no record, and then the callback
        // never runs.
        bool answered = true;
        const bool acceptable
            = m_readers[client].feed(data, size, [&](const WindowRecordHeader& header, std::string& bytes) {
                  const std::int64_t answer = detail::answer_window_record(header, bytes);
                  answered = m_server.reply(client, &answer, sizeof answer);
                  return answered;
              });
        if (!acceptable) {
            m_readers.erase(client);
            m_server.drop(client);
        } else if (!answered) {
            m_readers.erase(client); // dropped: the rest goes unanswered
        }
    }

    // A record cut short by its sender is dropped with its connection.
    void disconnected(int client) override { m_readers.erase(client); }

private:
    PipeServer& m_server;
    std::map<int, detail::WindowRecordReader> m_readers;
};

struct Served {
    std::mutex mutex;
    uid_t user = geteuid();
    // Set before the server is created and not cleared if that fails, so serve_windows tries only
    // once.
    bool started = false;
    pid_t owner = 0;
    std::unique_ptr<PipeServer> server;
    std::thread thread;
    std::string socket_path;
};

Served& served()
{
    static Served* s = new Served; // its thread may run up to the end
    return *s;
}

void remove_socket_at_exit()
{
    Served& s = served();
    // A child that ends without exec leaves its parent's socket alone.
    if (s.owner == getpid() && !s.socket_path.empty()) {
        unlink(s.socket_path.c_str());
        unlink((s.socket_path + ".lock").c_str());
    }
}

void start_serving(Served& s)
{
    const std::string name = window_pipe_name(getpid());
    s.server = PipeServer::create(name, s.user);
    if (!s.server)
        return;
    s.owner = getpid();
    s.socket_path = pipe_socket_path(name);
    // The thread keeps the plain pointer because set_window_peer_user moves the unique_ptr out of
    // Served while the thread still runs; the server itself stays at its address.
    PipeServer* server = s.server.get();
    s.thread = std::thread([server] {
        WindowRequests requests(*server);
        server->run(requests);
    });
    // A static initializer runs once, so a restart for another user does not register the exit
    // handler again.
    static const bool registered = std::atexit(remove_socket_at_exit) == 0;
    (void)registered;
}

uid_t peer_user()
{
    Served& s = served();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.user;
}

std::string record(const WindowRecordHeader& header, const void* bytes)
{
    std::string out(sizeof header + header.size, '\0');
    std::memcpy(out.data(), &header, sizeof header);
    if (header.size)
        std::memcpy(out.data() + sizeof header, bytes, header.size);
    return out;
}

/// A socket whose server has gone (its lock is free) is removed.
void remove_if_stale(const std::string& socket_path)
{
    const std::string lock_path = socket_path + ".lock";
    // Without O_CREAT, a missing lock file is not made, and nothing is removed.
    int lock = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0)
        return;
    // A running server holds the lock, so the attempt fails at once and both files stay. Otherwise
    // they are removed while the lock is held here, and close releases it.
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        unlink(socket_path.c_str());
        unlink(lock_path.c_str());
    }
    close(lock);
}

}

void serve_windows()
{
    Served& s = served();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.started)
        return;
    s.started = true;
    start_serving(s);
}

bool is_peer_window(HWND window)
{
    PeerWindow peer {};
    return lookup(window, peer);
}

LRESULT send_to_peer(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    PeerWindow peer {};
    if (!lookup(window, peer)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (message != WM_COPYDATA) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // The size limit is the one WindowRecordReader::acceptable applies at the other end, where a
    // larger record would cost the connection.
    if (!copy || copy->cbData > max_copy_data || (copy->cbData && !copy->lpData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowRecordHeader header;
    header.kind = WindowRecordHeader::send;
    header.message = message;
    header.target = peer.handle;
    auto [process, handle] = describe(reinterpret_cast<HWND>(wparam));
    header.sender_process = process;
    header.sender_window = handle;
    header.size = copy->cbData;
    header.data_tag = copy->dwData;
    std::string bytes = record(header, copy->lpData);
    const uid_t user = peer_user();
    const std::string name = window_pipe_name(peer.process);
    // The call runs on another thread, so it owns copies of the name and the record and does not
    // touch the caller's COPYDATASTRUCT. A failed connect, write or read gives 0, as does a target
    // that is no longer a window.
    return call_while_serving([name, user, bytes = std::move(bytes)]() -> LRESULT {
        auto client = PipeClient::connect(name, user);
        std::int64_t answer = 0;
        if (!client || !client->write(bytes.data(), bytes.size()) || !client->read(&answer, sizeof answer, -1))
            return 0;
        return static_cast<LRESULT>(answer);
    });
}

HWND find_peer_window(const char* class_name, const char* title)
{
    // IS_INTRESOURCE holds for null too, but a null class means that any class will do, so it goes
    // on.
    if (IS_INTRESOURCE(class_name) && class_name)
        return nullptr; // atoms belong to their process
    std::string names;
    WindowRecordHeader header;
    header.kind = WindowRecordHeader::find;
    // A missing text still adds its NUL, so the receiver always finds two. Class "Edit" without a
    // title becomes "Edit" and two NULs, 6 bytes, with only has_class set; the flag tells a
    // missing title from an empty one.
    for (auto [text, flag] : { std::pair { class_name, WindowRecordHeader::has_class },
             std::pair { title, WindowRecordHeader::has_title } }) {
        if (text) {
            if (std::strlen(text) > kMaxFindName)
                return nullptr;
            names += text;
            header.flags |= flag;
        }
        names += '\0';
    }
    header.size = static_cast<std::uint32_t>(names.size());
    const std::string bytes = record(header, names.data());

    // The path for id 0 serves as a pattern for the folder and the file prefix.
    const std::string own = pipe_socket_path(window_pipe_name(0));
    if (own.empty())
        return nullptr;
    if (!own.ends_with("/pipe-kav-windows-0"))
        return nullptr; // a runtime folder too deep for the names
    const std::string folder = own.substr(0, own.rfind('/') + 1);
    const std::string prefix = own.substr(folder.size(), own.size() - folder.size() - 1);
    // The ids are gathered first, so the folder is no longer being read when stale sockets are
    // removed from it below.
    std::vector<pid_t> processes;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string_view file = entry->d_name;
            // At most nine digits may follow the prefix, so neither stol nor pid_t can overflow. A
            // lock file such as pipe-kav-windows-4321.lock passes this length test but fails the
            // digit test.
            if (!file.starts_with(prefix) || file.size() == prefix.size() || file.size() > prefix.size() + 9)
                continue;
            std::string_view digits = file.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            pid_t process = static_cast<pid_t>(std::stol(std::string(digits)));
            if (process != getpid())
                processes.push_back(process);
        }
        closedir(dir);
    }
    const uid_t user = peer_user();
    for (pid_t process : processes) {
        const std::string name = window_pipe_name(process);
        auto client = PipeClient::connect(name, user);
        if (!client) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                remove_if_stale(pipe_socket_path(name));
            continue;
        }
        std::int64_t answer = 0;
        // A peer that fails, takes too long or answers 0 is passed over for the next one. Peers
        // are asked in the order the folder listed them, which is not sorted.
        if (client->write(bytes.data(), bytes.size()) && client->read(&answer, sizeof answer, kFindTimeoutMs)
            && answer != 0)
            return peer_handle(process, static_cast<std::uint64_t>(answer));
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

}

namespace win32::detail {

// Without a running server only the user is recorded, for later requests and for a server started
// later. Must not be called on the server thread, which would then join itself.
void set_window_peer_user(uid_t user)
{
    user::Served& s = user::served();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.user = user;
    if (!s.server)
        return;
    // The server ends outside the lock: a request it handles may reach a peer.
    std::unique_ptr<PipeServer> server = std::move(s.server);
    // Moving the thread out also leaves s.thread empty, as start_serving needs: assigning to a
    // std::thread that is still joinable ends the process.
    std::thread thread = std::move(s.thread);
    lock.unlock();
    // The order matters: stop lets run return, join waits for the handler that refers to the
    // server, and only then is the server destroyed.
    server->stop();
    if (thread.joinable())
        thread.join();
    server.reset();
    lock.lock();
    // A call made while the lock was free found no server and just set s.user, so the new server
    // starts for the latest user.
    if (!s.server)
        user::start_serving(s);
}

}

namespace win32::detail {

bool WindowRecordReader::feed(const char* data, std::size_t size,
    const std::function<bool(const WindowRecordHeader&, std::string&)>& each)
{
    // Bytes of an unfinished record wait here for the next call. If the 54 bytes of a find for
    // "Edit" arrive as 30 and 24, the first call returns true without a record and the second
    // hands it over.
    m_buffer.append(data, size);
    while (m_buffer.size() >= sizeof(WindowRecordHeader)) {
        WindowRecordHeader header;
        std::memcpy(&header, m_buffer.data(), sizeof header);
        // The header is judged before its data is awaited, so a size beyond the limit is refused
        // without buffering that much.
        if (!acceptable(header)) {
            m_buffer.clear();
            return false;
        }
        // The loop condition guarantees a whole header, so the subtraction cannot wrap.
        if (m_buffer.size() - sizeof header < header.size)
            return true;
        std::string bytes = m_buffer.substr(sizeof header, header.size);
        // The record leaves the buffer before each sees it; bytes is a separate string that the
        // callee may change.
        m_buffer.erase(0, sizeof header + header.size);
        if (!each(header, bytes))
            return true;
    }
    return true;
}

bool WindowRecordReader::acceptable(const WindowRecordHeader& header)
{
    if (header.magic != WindowRecordHeader::magic_value)
        return false;
    // Two names of at most 4096 bytes, each with its NUL: 8194 bytes.
    if (header.kind == WindowRecordHeader::find)
        return header.size <= 2 * (user::kMaxFindName + 1);
    return header.kind == WindowRecordHeader::send && header.message == WM_COPYDATA && header.size <= max_copy_data;
}

std::int64_t answer_window_record(const WindowRecordHeader& header, std::string& bytes)
{
    if (header.kind == WindowRecordHeader::find) {
        std::size_t end = bytes.find('\0');
        // Both NULs must be present before the names are cut out. For "Edit" without a title they
        // are at 4 and 5, so the title's length is 5 - 4 - 1 = 0.
        if (end == std::string::npos || bytes.find('\0', end + 1) == std::string::npos)
            return 0;
        std::string class_name = bytes.substr(0, end);
        std::string title = bytes.substr(end + 1, bytes.find('\0', end + 1) - end - 1);
        HWND found = user::find_local_window(header.flags & WindowRecordHeader::has_class ? class_name.c_str() : nullptr,
            header.flags & WindowRecordHeader::has_title ? title.c_str() : nullptr);
        return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(found));
    }
    auto target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(header.target));
    // Where pointers have 32 bits, the cast above would cut a larger target down to some other
    // handle, so the full value is compared. Only windows of this process are accepted; a handle
    // standing for a peer's window is not passed on.
    if (header.target > UINTPTR_MAX || !user::is_local_window(target))
        return 0;
    HWND sender = user::window_from(header.sender_process, header.sender_window);
    // The structure and the bytes it points to live in this call and its caller, so lpData is
    // valid only until send returns.
    COPYDATASTRUCT copy {};
    copy.dwData = static_cast<ULONG_PTR>(header.data_tag);
    copy.cbData = header.size;
    copy.lpData = header.size ? bytes.data() : nullptr;
    return static_cast<std::int64_t>(
        user::send(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&copy)));
}

}
