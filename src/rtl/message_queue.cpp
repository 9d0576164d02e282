#include "src/rtl/message_queue.h"

#include <algorithm>
#include <utility>

namespace kav {

bool message_queue::comes_later(const entry& a, const entry& b)
{
    if (a.priority != b.priority)
        return a.priority < b.priority;
    return a.order > b.order;
}

void message_queue::push(message_ptr message)
{
    long priority = message ? message->priority : 0;
    m_heap.push_back(entry { std::move(message), priority, m_next_order++ });
    std::push_heap(m_heap.begin(), m_heap.end(), comes_later);
}

void message_queue::pop()
{
    std::pop_heap(m_heap.begin(), m_heap.end(), comes_later);
    m_heap.pop_back();
}

}
