#pragma once

#include "src/event_queue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rm {

/// The process's one input event queue. Any thread may push; one consumer
/// thread marks and pops.
///
/// Events wait in three lists: urgent ones, newest first; the chain the
/// consumer took from the queue, which it pops without the lock; and the
/// appended ones. A pop takes all appended events in one step when its chain
/// runs out, so a busy producer meets the consumer on the lock once per chain
/// instead of once per event, and the consumer sees an empty queue without
/// taking the lock at all.
class KAV_EXPORT EventQueue final : public rmEventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    /// Frees the queued nodes; their data buffers are left to nobody, as they
    /// belong to the consumer that never took them.
    ~EventQueue();

    void push(const rmEvent& event, bool urgent) override;
    void push_text(const wchar_t* text, int length) override;
    void push_data(std::uint16_t value, std::uint16_t kind, const char* bytes, std::uint16_t length) override;
    void push_signal() override;
    void push_narrow(const char* bytes, std::uint32_t length) override;
    void push_tagged(std::uint8_t tag, bool flag, const char* bytes, std::uint16_t length, bool urgent) override;
    rmEvent pop() override;
    void* lookup(const rmEvent* event, std::uint16_t* tag) override;
    void release(const rmEvent* event) override;
    void push_copydata(std::uint8_t kind, std::uint32_t value, const char* bytes, std::uint32_t length) override;
    void mark() override;
    void* alloc(std::uint32_t size) override;
    void free(void* buffer) override;

private:
    /// A mutex for critical sections of a few stores: a thread that finds it
    /// taken retries for a moment before it sleeps, since the holder is about
    /// to let go and a sleep with its wake-up costs two system calls.
    class BriefMutex {
    public:
        void lock();
        void unlock() { m_mutex.unlock(); }

    private:
        std::mutex m_mutex;
    };

    /// Queues a built event whose buffer is already filled.
    void push_built(std::uint16_t code, void* data, std::uint32_t length, bool urgent);
    /// A node holding the event, from the spare nodes (a new block of them when
    /// there are none); null when none can be had. Called under the lock.
    rmEvent* new_node(const rmEvent& event);
    /// The consumer's side, under the lock: hands the nodes it popped back to
    /// the spare ones.
    void give_back();
    /// The consumer's side: the event of a node just unlinked, which is kept
    /// for give_back.
    rmEvent deliver(rmEvent* node, const rmEvent& event);
    /// The consumer's side: the answer at the end of the queue or of the batch.
    rmEvent end_batch();

    static constexpr std::size_t block_size = 256;
    /// Keeps the consumer's fields, the fields it reads without the lock and the
    /// producers' fields off each other's cache lines.
    static constexpr std::size_t cache_line = 64;

    // Touched by the consumer only.
    alignas(cache_line) rmEvent* m_taken = nullptr;
    rmEvent* m_taken_last = nullptr;
    /// Nodes popped since the consumer last held the lock.
    rmEvent* m_popped = nullptr;
    rmEvent* m_popped_last = nullptr;
    /// The node that ends the marked batch; with m_mark_all set instead, the
    /// batch ends when the queue runs empty (a mark taken on an empty queue).
    rmEvent* m_mark = nullptr;
    bool m_mark_all = false;
    /// Whether the batch's last node has been delivered.
    bool m_batch_done = false;

    // Written under the lock, read by the consumer without it.
    alignas(cache_line) std::atomic<rmEvent*> m_urgent = nullptr;
    std::atomic<rmEvent*> m_head = nullptr;
    std::atomic<bool> m_ever_held = false;

    // Under the lock.
    alignas(cache_line) BriefMutex m_lock;
    rmEvent* m_tail = nullptr;
    /// The urgent event queued first, which ends the urgent list.
    rmEvent* m_urgent_last = nullptr;
    /// The node of the one mouse move that may wait, wherever it is, and the
    /// move it stands for now: a later move takes the place of the one
    /// waiting, and the node itself is not written again once queued, as the
    /// consumer reads its chain without the lock.
    rmEvent* m_move = nullptr;
    rmEvent m_move_event {};
    rmEvent* m_spare = nullptr;
    /// Every node lives in one of these blocks, freed with the queue.
    std::vector<std::unique_ptr<rmEvent[]>> m_blocks;
};

/// The process's event queue, which lives as long as the library.
KAV_EXPORT EventQueue& event_queue();

}
