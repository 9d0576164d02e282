/*
 * Files each message in the bucket of its priority and serves from the first bucket, while m_size
 * counts the messages across them.
 */
#include "src/rtl/message_queue.h"

#include <utility>

namespace kav {

void message_queue::push(message_ptr message)
{
    const long priority = message ? message->priority : 0;
    push(std::move(message), priority);
}

void message_queue::push(message_ptr&& message, long priority)
{
    // An empty queue may still hold one dry bucket; left ahead of a lower priority, it would make
    // top read an empty deque.
    if (m_size == 0 && !m_buckets.empty() && m_buckets.begin()->first != priority)
        m_buckets.clear();
    m_buckets[priority].push_back(std::move(message));
    ++m_size;
}

void message_queue::pop()
{
    auto first = m_buckets.begin();
    first->second.pop_front();
    --m_size;
    if (first->second.empty() && m_buckets.size() > 1)
        m_buckets.erase(first);
}

message_queue::message_ptr message_queue::take()
{
    message_ptr message = std::move(m_buckets.begin()->second.front());
    pop();
    return message;
}

}
