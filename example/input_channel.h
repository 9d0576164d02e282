#pragma once

#include "platform/win32/pipe.h"
#include "src/rtl/thread_of_control.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace player {

/// The command pipe's server, on its own thread "input_channel": each message a
/// client writes (UTF-16LE, ended by two NULs) is posted to the render thread as
/// a communication event. Nothing is written back. While another player serves
/// the pipe, the channel tries again every 800 ms. While max_pending_commands
/// events wait to be handled, the channel reads no more until one has been.
class input_channel : public kav::ThreadOfControl, private win32::PipeServer::Handler {
public:
    /// How long a second player waits between two attempts to serve the pipe.
    static constexpr DWORD retry_ms = 800;
    /// The longest message, in UTF-16 units before its two NULs.
    static constexpr std::size_t max_message_units = 4094;
    /// Commands posted and not yet handled. Opening a module takes a while, so
    /// a longer line only keeps memory and makes a later command wait; the
    /// senders wait instead, their writes held by the pipe.
    static constexpr std::size_t max_pending_commands = 16;

    input_channel();
    ~input_channel() override;

    /// Null or empty sets the empty name; always true. Set before start.
    bool set_pipe_name(const char* name);
    /// Where the events go; null (the default) for the media engine's render manager.
    /// The target must outlive the channel's thread.
    void set_target(kav::ThreadOfControl* target) { m_target = target; }

    /// Ends the loop at once, also while it waits for a client or for another player.
    void kill() override;

    /// The numbers of the clients connected now, in the order of the list.
    std::vector<int> client_numbers();

    /// The wait between two attempts to serve the pipe (retry_ms unless set). Set before start.
    void set_retry_ms(DWORD milliseconds) { m_retry_ms = milliseconds; }
    /// How often the channel found the pipe served by another player.
    int busy_attempts() const { return m_busy_attempts.load(); }

protected:
    void thread_proc_impl() override;
    /// Messages sent to the channel are ignored.
    long dispatch_message(message_ptr message) override;

private:
    struct Client {
        int server_id;
        int number;
        win32::Utf16MessageFramer framer { max_message_units };
    };

    void connected(int client) override;
    void received(int client, const char* data, std::size_t size) override;
    void disconnected(int client) override;
    void refused(uid_t user) override;
    void post(const std::u16string& message);

    /// The commands posted and not yet handled; shared with the events, which
    /// may outlive the channel in the target's queue.
    struct Pending {
        std::mutex lock;
        std::condition_variable room;
        std::size_t count = 0;
        bool full_traced = false; // once per time the line fills
    };

    std::string m_pipe_name;
    std::mutex m_lock;
    /// Touched by the channel's thread; the lock is for client_numbers.
    std::vector<Client> m_clients;
    HANDLE m_stop;
    /// The server while it runs; guarded by m_lock.
    win32::PipeServer* m_server = nullptr;
    kav::ThreadOfControl* m_target = nullptr;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
    DWORD m_retry_ms = retry_ms;
    std::atomic<int> m_busy_attempts { 0 };
};

}
