#pragma once

#include "src/rtl/kav_message.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace kav {

/// The queue of an active object: hands out the message of the greatest
/// priority first, and messages of equal priority in the order they came.
/// The priority counts as it was when the message was pushed. Not locked:
/// its owner guards it.
class KAV_EXPORT message_queue {
public:
    using message_ptr = std::shared_ptr<kav_message>;

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    /// The next message; the queue must not be empty.
    const message_ptr& top() const { return m_buckets.begin()->second.front(); }
    /// The priority the next message was pushed with; the queue must not be empty.
    long top_priority() const { return m_buckets.begin()->first; }
    void push(message_ptr message);
    /// Pushes with the priority the message had when it was posted. Moves the
    /// message in only on success: when it throws, the message is left as it was.
    void push(message_ptr&& message, long priority);
    /// Removes the next message; the queue must not be empty.
    void pop();
    /// Removes the next message and hands it over; the queue must not be empty.
    message_ptr take();

private:
    // One first-in first-out bucket per priority, the greatest first. Only
    // non-empty buckets are kept, except that the last one stays when it runs
    // dry, so that a queue that keeps emptying does not reallocate.
    std::map<long, std::deque<message_ptr>, std::greater<long>> m_buckets;
    std::size_t m_size = 0;
};

}
