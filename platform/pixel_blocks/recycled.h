#pragma once

// Memory for large pixel buffers that come and go one after another: pictures
// decoded, image surfaces and textures made and dropped as a scene loads.
// Through malloc a block of a megabyte is mapped anew, or taken from the top
// of a heap that glibc has just given back, and every page of it faults again
// when it is first written. A few freed blocks are kept here for the next
// request of the same size. The pool is the process's: one library holds it
// for every user of it (decoded pictures, the Direct3D stand-in's memory).

#include "platform/win32/uninitialised.h"

#include <cstddef>

namespace pixel_blocks {

/// Blocks this large or larger are kept; smaller ones go straight to malloc.
inline constexpr std::size_t k_recycled_min_bytes = 256u << 10;
/// A scene loads its pictures one after another, mostly of few sizes: a
/// picture's decoded bitmap, its image surface and its texture's memory are
/// in flight together, so a handful of blocks covers a load. At most this
/// many blocks and bytes are kept, and no block larger than the largest.
inline constexpr std::size_t k_kept = 6;
inline constexpr std::size_t k_kept_bytes = 24u << 20;
inline constexpr std::size_t k_largest_kept = 16u << 20;

/// A block of the size, a kept one where there is one of exactly that size;
/// throws std::bad_alloc as operator new does. Any thread.
KAV_EXPORT void* take_block(std::size_t bytes);
/// Gives back a block from take_block with its size: kept for reuse within a
/// bound, freed otherwise. Any thread.
KAV_EXPORT void give_block(void* block, std::size_t bytes) noexcept;

struct Kept {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};
/// What the pool keeps at the moment. Any thread.
KAV_EXPORT Kept kept();

/// An allocator over take_block and give_block for large buffers whose
/// bytes are about to be written (see Uninitialised).
template <class T>
struct Recycled : win32::Uninitialised<T> {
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
