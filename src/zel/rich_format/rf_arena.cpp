#include "src/zel/rich_format/rf_arena.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace zel::rf {

namespace {

constexpr std::size_t block_size = 64 * 1024;

/// Blocks of arenas that are gone, kept for the next ones up to a bound, so
/// that reading one document after another reuses memory that is already
/// mapped instead of taking fresh pages from the system each time.
constexpr std::size_t kept_blocks_max = (16u << 20) / block_size;

std::mutex g_kept_lock;
std::vector<std::byte*> g_kept;

std::byte* new_block()
{
    {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        if (!g_kept.empty()) {
            std::byte* block = g_kept.back();
            g_kept.pop_back();
            return block;
        }
    }
    return static_cast<std::byte*>(::operator new(block_size));
}

}

cell_arena::~cell_arena()
{
    for (std::byte* block : m_large)
        ::operator delete(block);
    std::size_t kept = 0;
    {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        if (g_kept.size() < kept_blocks_max) {
            kept = std::min(m_blocks.size(), kept_blocks_max - g_kept.size());
            g_kept.insert(g_kept.end(), m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(kept));
        }
    }
    for (std::size_t i = kept; i < m_blocks.size(); ++i)
        ::operator delete(m_blocks[i]);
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
        m_large.reserve(m_large.size() + 1);
        m_large.push_back(static_cast<std::byte*>(::operator new(bytes)));
        m_holds.fetch_add(1, std::memory_order_relaxed);
        return m_large.back();
    }
    m_blocks.reserve(m_blocks.size() + 1);
    m_blocks.push_back(new_block());
    m_next = m_blocks.back();
    m_end = m_next + block_size;
    std::byte* found = m_next;
    m_next += bytes;
    m_holds.fetch_add(1, std::memory_order_relaxed);
    return found;
}

}
