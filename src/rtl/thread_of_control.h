#pragma once

#include "src/rtl/kav_message.h"
#include "src/rtl/lockable.h"
#include "src/rtl/message_queue.h"
#include "src/rtl/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kav {

/// An active object: one worker thread takes messages from a priority queue
/// and hands them, one at a time, to the derived class's dispatch_message.
///
/// Objects are held by std::shared_ptr and started with start(). Any thread may
/// post, send, kill and terminate; only the worker dispatches, except that
/// send_message on the worker itself runs the queue in place. Keep a reference
/// to the object until its worker has ended (or register it, or terminate it):
/// the worker does not keep the object alive by itself.
class KAV_EXPORT ThreadOfControl : public std::enable_shared_from_this<ThreadOfControl> {
public:
    using message_ptr = std::shared_ptr<kav_message>;

    /// The id that asks for an automatic one at start.
    static constexpr unsigned long auto_id = static_cast<unsigned long>(-1);
    /// How long terminate waits for the worker to end.
    static constexpr long terminate_wait_ms = 3000;

    /// Does not stop the worker.
    virtual ~ThreadOfControl();

    /// Asks the message loop to end; messages still queued are never handled.
    virtual void kill();
    /// Queues the message. On the worker itself, runs the queue up to and
    /// including it and returns the last handler's result (a kav_exit_signal
    /// passes to the caller); from any other thread returns 0 at once.
    virtual long send_message(message_ptr message);
    /// Queues the message and wakes the worker. An empty pointer is ignored.
    virtual void post_message(message_ptr message);

    /// Starts the object's worker unless it has one; with register_object the
    /// thread registry keeps a reference until the worker ends. Failing to make
    /// the thread passes out as std::system_error.
    static void start(const std::shared_ptr<ThreadOfControl>& object, bool register_object);
    /// Kills the loop and waits up to terminate_wait_ms for the worker. A worker
    /// that does not end by then cannot be stopped safely: it is traced, removed
    /// from the registry and left running detached, keeping its own reference to
    /// the object until it returns. Called on the worker itself, it only kills
    /// the loop, which ends when the running handler returns.
    void terminate();
    /// Waits without limit for the worker to end (at once without a worker); returns 0.
    int wait_for_complete();
    /// Waits at most that long; 1 when the worker has ended, 0 on time-out or without a worker.
    int wait_for_complete(long milliseconds);

    std::string name() const { return m_name; }
    unsigned long id() const { return m_id; }

protected:
    ThreadOfControl();

    /// Names the object (date and time when unnamed), picks an automatic id
    /// when asked, and starts the worker.
    virtual void thread_init();
    /// The message loop; ends when killed or when a handler throws kav_exit_signal.
    virtual void thread_proc_impl();
    /// Handles one message on the worker.
    virtual long dispatch_message(message_ptr message) = 0;
    /// Waits until a message is queued or the object is killed; takes out the
    /// next message, or returns an empty pointer when killed with an empty queue.
    virtual message_ptr get_next_msg();
    /// Takes out the next message posted so far, or returns an empty pointer;
    /// never waits. Takes m_queue_lock itself.
    message_ptr take_queued();

    /// The worker's body: the loop, then leaving the registry.
    void thread_proc();

    /// Serialises terminate and start; recursive, so derived classes may use it as their own lock.
    lockable<kav::mutex> m_lock;
    std::shared_ptr<kav::thread> m_worker;
    /// The messages the worker has collected from the posted ones; guarded by
    /// m_queue_lock. A derived loop takes messages with take_queued().
    message_queue m_queue;
    std::mutex m_queue_lock;
    /// Notified by kill (all waiters), which raises m_kill under m_queue_lock; a
    /// derived loop may wait on it with that lock for the kill. The base loop
    /// waits for messages on a condition of its own.
    std::condition_variable m_condition;
    std::string m_name;
    unsigned long m_id = auto_id;
    /// Raised by kill; a derived loop reads it as its stop request.
    std::atomic<long> m_kill { 0 };

private:
    friend class ThreadOfControlMng;

    /// A message posted but not yet collected into m_queue, with its priority as posted.
    struct Posted {
        message_ptr message;
        long priority;
    };
    static constexpr long nothing_posted = std::numeric_limits<long>::min();
    static constexpr std::size_t cache_line = 64;

    bool on_worker() const { return m_worker_id.load() == std::this_thread::get_id(); }
    bool has_ended();
    /// Adds the message to m_posted and wakes the worker if it waits.
    void post(message_ptr message);
    /// Spins for a short while until something is posted or the object is
    /// killed; true when that happened, false when the worker should sleep.
    bool spin_for_post() const;
    /// Moves what was posted since into m_queue, in the order it came, when
    /// m_queue is empty or a posted message outranks its next one; call with
    /// m_queue_lock held.
    void collect_posted();

    // Posting takes m_post_lock only, which the worker takes once per collection
    // (not per message): the two sides do not meet on a lock per message. What
    // the poster writes on every message has a cache line of its own, and what
    // the worker reads on every message another, written about once per
    // collection, so that neither side takes a line from the other per message.
    alignas(cache_line) std::mutex m_post_lock;
    /// Posted, not yet collected, in the order they came; guarded by m_post_lock.
    std::vector<Posted> m_posted;
    /// The greatest priority in m_posted, nothing_posted when it is empty;
    /// written under m_post_lock, read by the worker without it.
    alignas(cache_line) std::atomic<long> m_posted_top { nothing_posted };
    /// Raised with m_posted becoming non-empty, lowered when the worker takes
    /// it; written under m_post_lock, read by the worker without it.
    std::atomic<bool> m_posted_any { false };
    /// Waited on with m_post_lock by the worker while nothing is queued.
    std::condition_variable m_posted_ready;
    /// Taken out of m_posted and being moved into m_queue (from m_collected on);
    /// guarded by m_queue_lock. What a failed push leaves here goes first next time.
    alignas(cache_line) std::vector<Posted> m_collecting;
    std::size_t m_collected = 0;
    /// Whether the worker spins before it sleeps: while posts come close
    /// together (the last spin caught one, or the last sleep was short); the
    /// worker's own.
    bool m_spin_pays = true;

    std::atomic<std::thread::id> m_worker_id;
    // Held by thread_init until m_worker is stored, so the worker never runs without its handle.
    std::mutex m_start_gate;
    std::mutex m_end_lock;
    bool m_ended = false;
    // Set by terminate when it leaves the worker detached; released when the worker returns.
    std::shared_ptr<ThreadOfControl> m_self_hold;
};

}
