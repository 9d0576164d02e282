#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kav {

/// A handle on one thread. The default handle names the calling thread; one
/// made from a function starts a new thread that runs it. Threads are never
/// killed: destroying or detaching a handle leaves its thread running until
/// its function returns. An exception escaping the function is traced and
/// dropped.
class KAV_EXPORT thread {
public:
    thread();
    explicit thread(std::function<void()> body);
    ~thread();

    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    /// Waits at most that long for the thread to end; false on time-out. A
    /// handle that did not start its thread, or a thread waiting for itself,
    /// gets false at once.
    bool join(long milliseconds);
    /// Waits without limit until the thread has ended; returns at once for a
    /// handle that did not start its thread and for a thread waiting for itself.
    void join();
    /// Gives up the handle's hold on the thread; join still waits for its end.
    void detach();

    std::thread::id id() const { return m_id; }
    bool operator==(const thread& other) const { return m_id == other.m_id; }

private:
    struct state {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };

    bool waitable() const;
    void complete_join();

    std::shared_ptr<state> m_state;
    std::mutex m_join_lock;
    std::thread m_thread;
    std::thread::id m_id;
};

}
