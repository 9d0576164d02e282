#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <vector>

namespace zel::rf {

/// Memory for the cells a reader makes: handed out from large blocks and given
/// back all at once when the reader and every cell made from it are gone, so
/// that a document of many small cells is built and dropped with few
/// allocations. One thread allocates at a time; the cells may die on any thread.
/// As a memory resource it holds the texts of the words, on the same terms.
class KAV_EXPORT cell_arena : public std::pmr::memory_resource {
public:
    /// A new arena, held once by the caller until it calls close.
    static cell_arena* create() { return new cell_arena; }
    cell_arena(const cell_arena&) = delete;
    cell_arena& operator=(const cell_arena&) = delete;

    /// Memory for one object; it holds the arena until it is given back with release.
    void* allocate(std::size_t bytes, std::size_t alignment);
    /// Memory that takes no hold and is never given back on its own: it lasts as
    /// long as the arena, for a part of an object whose own allocation holds it.
    void* allocate_unheld(std::size_t bytes, std::size_t alignment);
    /// Drops one hold; the last frees the arena and all its memory.
    void release() noexcept { release(1); }
    /// The creator's release: drops its own hold and the holds it took ahead for
    /// allocations that did not come. Allocations after it take their holds one by one.
    void close() noexcept
    {
        const std::size_t unused = m_prepaid + 1;
        m_prepaid = 0;
        m_closed = true;
        release(unused);
    }

private:
    cell_arena() = default;
    ~cell_arena() override;

    void* do_allocate(std::size_t bytes, std::size_t alignment) override { return allocate(bytes, alignment); }
    void do_deallocate(void*, std::size_t, std::size_t) override { release(); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    void release(std::size_t holds) noexcept
    {
        if (m_holds.fetch_sub(holds, std::memory_order_acq_rel) == holds)
            delete this;
    }
    /// One hold for an allocation. Until the creator closes the arena, holds are
    /// taken ahead in batches: one atomic step for many cells.
    void take_hold()
    {
        if (m_prepaid == 0) {
            const std::size_t batch = m_closed ? 1 : prepaid_batch;
            m_holds.fetch_add(batch, std::memory_order_relaxed);
            m_prepaid = batch;
        }
        --m_prepaid;
    }

    static constexpr std::size_t prepaid_batch = 1024;
    std::atomic<std::size_t> m_holds { 1 };
    /// Holds taken ahead and not yet given to an allocation; only the allocating thread uses these two.
    std::size_t m_prepaid = 0;
    bool m_closed = false;
    /// Blocks of the standard size, and those made for one large request.
    std::vector<std::byte*> m_blocks;
    std::vector<std::byte*> m_large;
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
};

/// Allocates from a cell_arena; what it hands out keeps the arena alive until given back.
template <class T>
class arena_allocator {
public:
    using value_type = T;

    explicit arena_allocator(cell_arena* arena) : m_arena(arena) { }
    template <class U>
    arena_allocator(const arena_allocator<U>& other) : m_arena(other.arena())
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the arena's blocks come from operator new");
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(m_arena->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T*, std::size_t) noexcept { m_arena->release(); }

    cell_arena* arena() const { return m_arena; }

    template <class U>
    bool operator==(const arena_allocator<U>& other) const
    {
        return m_arena == other.arena();
    }

private:
    cell_arena* m_arena;
};

}
