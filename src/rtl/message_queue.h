#pragma once

#include "src/rtl/kav_message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kav {

/// The queue of an active object: hands out the message of the greatest
/// priority first, and messages of equal priority in the order they came.
/// The priority counts as it was when the message was pushed. Not locked:
/// its owner guards it.
class KAV_EXPORT message_queue {
public:
    using message_ptr = std::shared_ptr<kav_message>;

    bool empty() const { return m_heap.empty(); }
    std::size_t size() const { return m_heap.size(); }
    /// The next message; the queue must not be empty.
    const message_ptr& top() const { return m_heap.front().message; }
    void push(message_ptr message);
    /// Removes the next message; the queue must not be empty.
    void pop();

private:
    struct entry {
        message_ptr message;
        long priority;
        std::uint64_t order;
    };
    static bool comes_later(const entry& a, const entry& b);

    std::vector<entry> m_heap;
    std::uint64_t m_next_order = 0;
};

}
