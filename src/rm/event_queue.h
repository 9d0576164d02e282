#pragma once

#include "src/event_queue.h"

#include <memory>
#include <mutex>
#include <vector>

namespace rm {

/// The process's one input event queue: a list of nodes, one per event, with
/// a tail for appending and a batch mark, all under one mutex.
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
    /// Queues a built event whose buffer is already filled.
    void push_built(std::uint16_t code, void* data, std::uint32_t length, bool urgent);
    /// A node holding the event, from the spare nodes (a new block of them when
    /// there are none); null when none can be had. Called under the lock, as
    /// free_node, which keeps the node for reuse.
    rmEvent* new_node(const rmEvent& event);
    void free_node(rmEvent* node);

    static constexpr std::size_t block_size = 256;

    std::mutex m_lock;
    rmEvent* m_head = nullptr;
    rmEvent* m_tail = nullptr;
    /// The node that ends the marked batch; with m_mark_all set instead, the
    /// batch ends when the queue runs empty (a mark taken on an empty queue).
    rmEvent* m_mark = nullptr;
    bool m_mark_all = false;
    /// Whether the batch's last node has been delivered.
    bool m_batch_done = false;
    bool m_ever_held = false;
    /// Mouse moves queued: 0 or 1.
    int m_moves_waiting = 0;
    rmEvent* m_spare = nullptr;
    /// Every node lives in one of these blocks, freed with the queue.
    std::vector<std::unique_ptr<rmEvent[]>> m_blocks;
};

/// The process's event queue, which lives as long as the library.
KAV_EXPORT EventQueue& event_queue();

}
