#include "src/zel/rich_format/rf_arena.h"

#include <algorithm>
#include <cstdint>

namespace zel::rf {

namespace {

constexpr std::size_t block_size = 64 * 1024;

/// Room for one more entry, made before the block it will hold, so that adding it cannot throw.
void make_room(std::vector<std::byte*>& blocks)
{
    if (blocks.size() == blocks.capacity())
        blocks.reserve(std::max<std::size_t>(16, 2 * blocks.size()));
}

}

cell_arena::~cell_arena()
{
    for (std::byte* block : m_large)
        ::operator delete(block);
    for (std::byte* block : m_blocks)
        ::operator delete(block);
}

void* cell_arena::allocate(std::size_t bytes, std::size_t alignment)
{
    const auto misalignment = reinterpret_cast<std::uintptr_t>(m_next) % alignment;
    const std::size_t padding = misalignment ? alignment - misalignment : 0;
    if (m_next && padding <= static_cast<std::size_t>(m_end - m_next)
        && bytes <= static_cast<std::size_t>(m_end - m_next) - padding) {
        std::byte* found = m_next + padding;
        m_next = found + bytes;
        m_holds.fetch_add(1, std::memory_order_relaxed);
        return found;
    }
    if (bytes > block_size / 4) {
        make_room(m_large);
        m_large.push_back(static_cast<std::byte*>(::operator new(bytes)));
        m_holds.fetch_add(1, std::memory_order_relaxed);
        return m_large.back();
    }
    make_room(m_blocks);
    m_blocks.push_back(static_cast<std::byte*>(::operator new(block_size)));
    m_next = m_blocks.back();
    m_end = m_next + block_size;
    std::byte* found = m_next;
    m_next += bytes;
    m_holds.fetch_add(1, std::memory_order_relaxed);
    return found;
}

}
