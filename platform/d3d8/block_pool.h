#pragma once

// Memory for what one thread makes and another drops at the rate of draws: a
// draw's packet and the state groups it holds are made on the caller's thread
// and dropped on the GL thread. Through malloc every such block leaves the
// caller's thread cache for good, so each new one comes from the shared arena,
// under its lock, which the GL thread's frees also take. Here a dropped block
// goes onto a shared list without a lock, and a thread that runs out of blocks
// of its own takes that whole list at once. Blocks are kept for reuse, never
// given back: a pool holds at most what was once in flight.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace d3d8 {

/// Blocks of one size, for any thread to take and any thread to give back.
template <std::size_t Size>
class BlockPool {
    struct Node {
        Node* next;
    };

public:
    static constexpr std::size_t k_block_size =
        (std::max(Size, sizeof(Node)) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
        alignof(std::max_align_t);

    static void* allocate()
    {
        Local& local = t_local;
        if (!local.head)
            local.head = s_returned.exchange(nullptr, std::memory_order_acquire);
        if (Node* node = local.head) {
            local.head = node->next;
            return node;
        }
        return ::operator new(k_block_size);
    }

    static void deallocate(void* block) noexcept { give_back(new (block) Node { nullptr }, nullptr); }

private:
    /// Puts a chain of blocks, first to last, onto the shared list.
    static void give_back(Node* first, Node* last) noexcept
    {
        if (!last)
            last = first;
        last->next = s_returned.load(std::memory_order_relaxed);
        // Release: whoever takes the blocks sees them as they were left.
        while (!s_returned.compare_exchange_weak(last->next, first, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
        }
    }

    /// A thread's own blocks; what is left when the thread ends goes back to the shared list.
    struct Local {
        Node* head = nullptr;
        ~Local()
        {
            if (!head)
                return;
            Node* last = head;
            while (last->next)
                last = last->next;
            give_back(head, last);
        }
    };

    static inline std::atomic<Node*> s_returned { nullptr };
    static inline thread_local Local t_local;
};

/// An allocator over BlockPool, for allocate_shared: one block holds the
/// object and its reference counts.
template <class T>
struct PoolAllocator {
    using value_type = T;

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept // NOLINT: converting, as allocators are
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n != 1)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(BlockPool<sizeof(T)>::allocate());
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n != 1)
            return std::allocator<T>().deallocate(p, n);
        BlockPool<sizeof(T)>::deallocate(p);
    }

    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T, class... Args>
std::shared_ptr<T> make_pooled_shared(Args&&... args)
{
    return std::allocate_shared<T>(PoolAllocator<T>(), std::forward<Args>(args)...);
}

/// Destroys an object made by make_pooled and gives its block back.
struct PoolDelete {
    template <class T>
    void operator()(T* p) const noexcept
    {
        p->~T();
        BlockPool<sizeof(T)>::deallocate(p);
    }
};

template <class T>
using Pooled = std::unique_ptr<T, PoolDelete>;

template <class T, class... Args>
Pooled<T> make_pooled(Args&&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* block = BlockPool<sizeof(T)>::allocate();
    try {
        return Pooled<T>(new (block) T(std::forward<Args>(args)...));
    } catch (...) {
        BlockPool<sizeof(T)>::deallocate(block);
        throw;
    }
}

}
