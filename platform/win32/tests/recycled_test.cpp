/*
 * Checks that a block given back serves the next request of exactly its size, even across threads,
 * and that vectors using this allocator keep their contents.
 */
#include "platform/win32/recycled.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(RecycledBlocks, AGivenBackBlockServesTheNextRequestOfItsSizeOnAnyThread)
{
    // Sizes nothing else in this test program asks for.
    constexpr std::size_t size = (1u << 20) + 3 * 4096;
    constexpr std::size_t other_size = size + 4096;
    void* first = win32::take_block(size);
    std::memset(first, 0x5A, size);
    // Given back on another thread, and joined, so the block is free before the next request.
    std::thread([&] { win32::give_block(first, size); }).join();

    void* other = win32::take_block(other_size);
    // first is still free here; a request 4096 bytes larger must not take it.
    EXPECT_NE(other, first) << "a block of another size was handed out";
    void* again = win32::take_block(size);
    EXPECT_EQ(again, first);
    // The whole block is usable.
    std::memset(again, 0, size);
    std::memset(other, 0, other_size);
    win32::give_block(other, other_size);
    win32::give_block(again, size);
}

TEST(RecycledBlocks, VectorsKeepTheirContentsThroughGrowthAndCopies)
{
    std::vector<unsigned char, win32::Recycled<unsigned char>> bytes;
    for (int round = 0; round < 3; ++round) {
        // Grows from 614400 to 921600 bytes, so old contents must move along.
        bytes.assign(600u << 10, static_cast<unsigned char>(round + 1));
        bytes.resize(bytes.size() + (300u << 10), 0xEE);
        const auto copy = bytes;
        ASSERT_EQ(copy.size(), 900u << 10);
        EXPECT_EQ(copy.front(), round + 1);
        EXPECT_EQ(copy[(600u << 10) - 1], round + 1);
        EXPECT_EQ(copy.back(), 0xEE);
        // Releases the storage, so the next round can meet used blocks.
        bytes.clear();
        bytes.shrink_to_fit();
    }
}
