#include "src/zel/rich_format/rf_arena.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace zel::rf {

namespace {

constexpr std::size_t block_size = 64 * 1024;

/// Blocks of arenas that are gone, kept for the next ones up to a bound. The
/// cells of a document take their memory together, so when they go it is
/// often all handed back to the system at once, and a later reading then
/// pays for every page again; kept blocks stay mapped.
constexpr std::size_t kept_blocks_max = (64u << 20) / block_size;

std::mutex g_kept_lock;
std::array<std::byte*, kept_blocks_max> g_kept;
std::size_t g_kept_count = 0;

std::byte* new_block()
{
    {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        if (g_kept_count > 0)
            return g_kept[--g_kept_count];
    }
    return static_cast<std::byte*>(::operator new(block_size));
}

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
    std::size_t kept = 0;
    {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        kept = std::min(m_blocks.size(), kept_blocks_max - g_kept_count);
        std::copy_n(m_blocks.begin(), kept, g_kept.begin() + static_cast<std::ptrdiff_t>(g_kept_count));
        g_kept_count += kept;
    }
    for (std::size_t i = kept; i < m_blocks.size(); ++i)
        ::operator delete(m_blocks[i]);
}

void* cell_arena::allocate(std::size_t bytes, std::size_t alignment)
{
    void* found = allocate_unheld(bytes, alignment);
    take_hold();
    return found;
}

void* cell_arena::allocate_unheld(std::size_t bytes, std::size_t alignment)
{
    // Alignments are powers of two.
    const auto misalignment = reinterpret_cast<std::uintptr_t>(m_next) & (alignment - 1);
    const std::size_t padding = misalignment ? alignment - misalignment : 0;
    if (m_next && padding <= static_cast<std::size_t>(m_end - m_next)
        && bytes <= static_cast<std::size_t>(m_end - m_next) - padding) {
        std::byte* found = m_next + padding;
        m_next = found + bytes;
        return found;
    }
    if (bytes > block_size / 4) {
        make_room(m_large);
        m_large.push_back(static_cast<std::byte*>(::operator new(bytes)));
        return m_large.back();
    }
    make_room(m_blocks);
    m_blocks.push_back(new_block());
    m_next = m_blocks.back();
    m_end = m_next + block_size;
    std::byte* found = m_next;
    m_next += bytes;
    return found;
}

}
