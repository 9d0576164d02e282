#include "src/rm/event_queue.h"

#include "src/rtl/cpu_relax.h"
#include "src/rtl/unicode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace rm {

namespace {

constexpr std::uint16_t mouse_move = 512;

/// Tries before a thread that finds the lock taken sleeps: a few microseconds,
/// several times the longest hold.
constexpr int brief_tries = 100;

}

EventQueue::~EventQueue() = default;

void EventQueue::BriefMutex::lock()
{
    for (int i = 0; i < brief_tries; ++i) {
        if (m_mutex.try_lock())
            return;
        kav::cpu_relax();
    }
    m_mutex.lock();
}

rmEvent* EventQueue::new_node(const rmEvent& event)
{
    if (!m_spare) {
        // Nodes come in blocks, so that a busy producer does not call the
        // allocator under the lock for every event.
        std::unique_ptr<rmEvent[]> block(new (std::nothrow) rmEvent[block_size]);
        if (!block)
            return nullptr;
        for (std::size_t i = 0; i < block_size; ++i) {
            block[i].next = m_spare;
            m_spare = &block[i];
        }
        m_blocks.push_back(std::move(block));
    }
    rmEvent* node = m_spare;
    m_spare = node->next;
    *node = event;
    return node;
}

void EventQueue::give_back()
{
    if (!m_popped)
        return;
    m_popped_last->next = m_spare;
    m_spare = m_popped;
    m_popped = nullptr;
    m_popped_last = nullptr;
}

void EventQueue::push(const rmEvent& event, bool urgent)
{
    std::lock_guard lock(m_lock);
    if (event.code == mouse_move) {
        // At most one mouse move waits, and it carries the latest position.
        if (m_move) {
            m_move_event = event;
            return;
        }
        urgent = false;
    }
    rmEvent* node = new_node(event);
    if (!node)
        return;
    if (event.code == mouse_move) {
        m_move = node;
        m_move_event = event;
    }
    if (urgent) {
        // Into an empty queue this is the same as appending.
        node->next = m_urgent.load(std::memory_order_relaxed);
        if (!node->next)
            m_urgent_last = node;
        m_urgent.store(node, std::memory_order_release);
    } else {
        node->next = nullptr;
        if (m_tail)
            m_tail->next = node;
        else
            m_head.store(node, std::memory_order_release);
        m_tail = node;
    }
    // Set once the node is linked, so that a consumer that sees it set and an
    // empty queue knows the event was taken already.
    if (!m_ever_held.load(std::memory_order_relaxed))
        m_ever_held.store(true, std::memory_order_release);
}

void EventQueue::push_built(std::uint16_t code, void* data, std::uint32_t length, bool urgent)
{
    rmEvent event {};
    event.code = code;
    event.data = data;
    event.wparam = length;
    push(event, urgent);
}

void EventQueue::push_text(const wchar_t* text, int length)
{
    std::wstring_view view = length < 0 ? std::wstring_view(text) : std::wstring_view(text, static_cast<std::size_t>(length));
    std::u16string units = kav::to_utf16(view);
    auto* buffer = static_cast<char16_t*>(alloc(static_cast<std::uint32_t>(2 * units.size() + 2)));
    std::memcpy(buffer, units.data(), 2 * units.size());
    buffer[units.size()] = u'\0';
    push_built(event_text, buffer, static_cast<std::uint16_t>(units.size()), false);
}

void EventQueue::push_data(std::uint16_t value, std::uint16_t kind, const char* bytes, std::uint16_t length)
{
    auto* buffer = static_cast<char*>(alloc(std::uint32_t(length) + 2));
    std::memcpy(buffer, &value, 2);
    if (length)
        std::memcpy(buffer + 2, bytes, length);
    push_built(static_cast<std::uint16_t>(kind + event_data), buffer, length, false);
}

void EventQueue::push_signal()
{
    rmEvent event {};
    event.code = event_signal;
    push(event, true);
}

void EventQueue::push_narrow(const char* bytes, std::uint32_t length)
{
    auto* buffer = static_cast<char*>(alloc(length + 1));
    if (length)
        std::memcpy(buffer, bytes, length);
    buffer[length] = '\0';
    push_built(event_narrow, buffer, length, false);
}

void EventQueue::push_tagged(std::uint8_t tag, bool flag, const char* bytes, std::uint16_t length, bool urgent)
{
    auto* buffer = static_cast<char*>(alloc(std::uint32_t(length) + 1));
    if (length)
        std::memcpy(buffer, bytes, length);
    buffer[length] = '\0';
    std::uint16_t code = event_tagged | tag;
    if (flag)
        code |= 0x80;
    push_built(code, buffer, length, urgent);
}

rmEvent EventQueue::end_batch()
{
    m_mark = nullptr;
    m_mark_all = false;
    m_batch_done = false;
    return {};
}

rmEvent EventQueue::deliver(rmEvent* node, const rmEvent& event)
{
    if (node == m_mark)
        m_batch_done = true;
    rmEvent result = event;
    result.next = nullptr;
    node->next = m_popped;
    m_popped = node;
    if (!m_popped_last)
        m_popped_last = node;
    return result;
}

rmEvent EventQueue::pop()
{
    if (m_mark && m_batch_done)
        return end_batch();
    // Urgent events go before the taken chain too. Seen empty here, the lists
    // can only fill after this pop: only the consumer empties them.
    if (m_urgent.load(std::memory_order_acquire)) {
        std::lock_guard lock(m_lock);
        rmEvent* node = m_urgent.load(std::memory_order_relaxed);
        m_urgent.store(node->next, std::memory_order_relaxed);
        if (!node->next)
            m_urgent_last = nullptr;
        give_back();
        return deliver(node, *node);
    }
    if (!m_taken) {
        if (!m_head.load(std::memory_order_acquire))
            return end_batch();
        std::lock_guard lock(m_lock);
        m_taken = m_head.load(std::memory_order_relaxed);
        m_taken_last = m_tail;
        m_head.store(nullptr, std::memory_order_relaxed);
        m_tail = nullptr;
        give_back();
    }
    rmEvent* node = m_taken;
    m_taken = node->next;
    if (!m_taken)
        m_taken_last = nullptr;
    if (node->code != mouse_move)
        return deliver(node, *node);
    // The one waiting move: its latest position is kept under the lock.
    std::lock_guard lock(m_lock);
    m_move = nullptr;
    give_back();
    return deliver(node, m_move_event);
}

void* EventQueue::lookup(const rmEvent*, std::uint16_t*)
{
    return nullptr;
}

void EventQueue::release(const rmEvent* event)
{
    if (event)
        free(event->data);
}

void EventQueue::push_copydata(std::uint8_t kind, std::uint32_t value, const char* bytes, std::uint32_t length)
{
    if (length > UINT32_MAX - 4)
        throw std::bad_alloc();
    auto* buffer = static_cast<char*>(alloc(length + 4));
    std::memcpy(buffer, &value, 4);
    if (length)
        std::memcpy(buffer + 4, bytes, length);
    push_built(static_cast<std::uint16_t>(event_copydata + kind), buffer, length, false);
}

void EventQueue::mark()
{
    if (m_mark || m_mark_all || !m_ever_held.load(std::memory_order_acquire))
        return;
    m_batch_done = false;
    if (!m_taken && !m_urgent.load(std::memory_order_acquire) && !m_head.load(std::memory_order_acquire)) {
        m_mark_all = true;
        return;
    }
    // The batch includes the event queued last, so a lone event (the release
    // that ends a click) is not held back until more input comes. The last
    // event is the last appended one, else the end of the taken chain, else
    // the urgent event queued first.
    std::lock_guard lock(m_lock);
    m_mark = m_tail ? m_tail : m_taken_last ? m_taken_last : m_urgent_last;
    if (!m_mark)
        m_mark_all = true;
}

void* EventQueue::alloc(std::uint32_t size)
{
    if (size == 0)
        return nullptr;
    void* buffer = std::malloc(size);
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

void EventQueue::free(void* buffer)
{
    std::free(buffer);
}

EventQueue& event_queue()
{
    static EventQueue queue;
    return queue;
}

}
