#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace zel::rf {

/// Memory for the cells a reader makes: handed out from large blocks and given
/// back all at once when the reader and every cell made from it are gone, so
/// that a document of many small cells is built and dropped with few
/// allocations. One thread allocates at a time; the cells may die on any thread.
class KAV_EXPORT cell_arena {
public:
    /// A new arena, held once by the caller until it calls release.
    static cell_arena* create() { return new cell_arena; }
    cell_arena(const cell_arena&) = delete;
    cell_arena& operator=(const cell_arena&) = delete;

    /// Memory for one object; it holds the arena until it is given back with release.
    void* allocate(std::size_t bytes, std::size_t alignment);
    /// Drops one hold; the last frees the arena and all its memory.
    void release() noexcept
    {
        if (m_holds.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    cell_arena() = default;
    ~cell_arena();

    std::atomic<std::size_t> m_holds { 1 };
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
