#pragma once

// Memory for large pixel buffers that come and go one after another: pictures
// decoded, image surfaces and textures made and dropped as a scene loads.
// Through malloc a block of a megabyte is mapped anew, or taken from the top
// of a heap that glibc has just given back, and every page of it faults again
// when it is first written. A few freed blocks are kept here for the next
// request of the same size.

#include "platform/win32/uninitialised.h"
#include "platform/win32/wintypes.h"

#include <cstddef>

namespace win32 {

/// Blocks this large or larger are kept; smaller ones go straight to malloc.
inline constexpr std::size_t k_recycled_min_bytes = 256u << 10;

/// A block of the size, a kept one where there is one of exactly that size;
/// throws std::bad_alloc as operator new does. Any thread.
KAV_EXPORT void* take_block(std::size_t bytes);
/// Gives back a block from take_block with its size: kept for reuse within a
/// bound, freed otherwise. Any thread.
KAV_EXPORT void give_block(void* block, std::size_t bytes) noexcept;

/// An allocator over take_block and give_block for large buffers whose
/// bytes are about to be written (see Uninitialised).
template <class T>
struct Recycled : Uninitialised<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = Recycled<U>;
    };
    Recycled() = default;
    template <class U>
    Recycled(const Recycled<U>&) noexcept
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(take_block(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { give_block(block, count * sizeof(T)); }
    template <class U>
    bool operator==(const Recycled<U>&) const noexcept
    {
        return true;
    }
};

}
