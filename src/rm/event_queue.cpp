#include "src/rm/event_queue.h"

#include "src/rtl/unicode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace rm {

namespace {

constexpr std::uint16_t mouse_move = 512;

}

EventQueue::~EventQueue() = default;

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

void EventQueue::free_node(rmEvent* node)
{
    node->next = m_spare;
    m_spare = node;
}

void EventQueue::push(const rmEvent& event, bool urgent)
{
    std::lock_guard lock(m_lock);
    if (event.code == mouse_move && m_moves_waiting) {
        // At most one mouse move waits, and it carries the latest position.
        for (rmEvent* node = m_head; node; node = node->next) {
            if (node->code == mouse_move) {
                rmEvent* next = node->next;
                *node = event;
                node->next = next;
                return;
            }
        }
    }
    if (event.code == mouse_move)
        urgent = false;
    rmEvent* node = new_node(event);
    if (!node)
        return;
    m_ever_held = true;
    if (event.code == mouse_move)
        ++m_moves_waiting;
    if (urgent && m_head) {
        node->next = m_head;
        m_head = node;
        return;
    }
    node->next = nullptr;
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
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

rmEvent EventQueue::pop()
{
    std::lock_guard lock(m_lock);
    rmEvent result {};
    const bool batch_over = (m_mark && m_batch_done) || (m_mark_all && !m_head);
    if (!m_head || batch_over) {
        m_mark = nullptr;
        m_mark_all = false;
        m_batch_done = false;
        return result;
    }
    rmEvent* node = m_head;
    m_head = node->next;
    if (!m_head)
        m_tail = nullptr;
    if (node == m_mark)
        m_batch_done = true;
    result = *node;
    result.next = nullptr;
    if (result.code == mouse_move)
        --m_moves_waiting;
    free_node(node);
    return result;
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
    std::lock_guard lock(m_lock);
    if (m_mark || m_mark_all || !m_ever_held)
        return;
    // The batch includes the event queued last, so a lone event (the release
    // that ends a click) is not held back until more input comes.
    if (m_tail)
        m_mark = m_tail;
    else
        m_mark_all = true;
    m_batch_done = false;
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
