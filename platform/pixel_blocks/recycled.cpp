#include "platform/pixel_blocks/recycled.h"

#include <array>
#include <mutex>
#include <new>

namespace pixel_blocks {
namespace {

struct Block {
    void* block = nullptr;
    std::size_t bytes = 0;
};

struct Cache {
    std::mutex mutex;
    std::array<Block, k_kept> blocks {};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// Never destroyed: blocks come back from static destructors of other
// libraries after this one's would have run.
Cache& cache()
{
    static Cache* const kept = new Cache;
    return *kept;
}

/// Takes the block at index out of the cache, keeping the rest oldest first.
void* take_at(Cache& c, std::size_t index)
{
    void* block = c.blocks[index].block;
    c.bytes -= c.blocks[index].bytes;
    for (std::size_t j = index + 1; j < c.count; ++j)
        c.blocks[j - 1] = c.blocks[j];
    c.blocks[--c.count] = {};
    return block;
}

}

void* take_block(std::size_t bytes)
{
    if (bytes >= k_recycled_min_bytes && bytes <= k_largest_kept) {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        // Newest first: its pages are the likeliest to be in the processor's cache still.
        for (std::size_t i = c.count; i-- > 0;)
            if (c.blocks[i].bytes == bytes)
                return take_at(c, i);
    }
    return ::operator new(bytes);
}

void give_block(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < k_recycled_min_bytes || bytes > k_largest_kept) {
        ::operator delete(block);
        return;
    }
    std::array<void*, k_kept> dropped {};
    std::size_t dropped_count = 0;
    {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        // The oldest blocks make room for this one.
        while (c.count > 0 && (c.count == k_kept || c.bytes + bytes > k_kept_bytes))
            dropped[dropped_count++] = take_at(c, 0);
        c.blocks[c.count++] = { block, bytes };
        c.bytes += bytes;
    }
    for (std::size_t i = 0; i < dropped_count; ++i)
        ::operator delete(dropped[i]);
}

Kept kept()
{
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    return { c.count, c.bytes };
}

}
