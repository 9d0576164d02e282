#include "platform/pixel_blocks/recycled.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(RecycledBlocks, AGivenBackBlockServesTheNextRequestOfItsSizeOnAnyThread)
{
    // Sizes nothing else in this test program asks for.
    constexpr std::size_t size = (1u << 20) + 3 * 4096;
    constexpr std::size_t other_size = size + 4096;
    void* first = pixel_blocks::take_block(size);
    std::memset(first, 0x5A, size);
    std::thread([&] { pixel_blocks::give_block(first, size); }).join();

    void* other = pixel_blocks::take_block(other_size);
    EXPECT_NE(other, first) << "a block of another size was handed out";
    void* again = pixel_blocks::take_block(size);
    EXPECT_EQ(again, first);
    // The whole block is usable.
    std::memset(again, 0, size);
    std::memset(other, 0, other_size);
    pixel_blocks::give_block(other, other_size);
    pixel_blocks::give_block(again, size);
}

TEST(RecycledBlocks, VectorsKeepTheirContentsThroughGrowthAndCopies)
{
    std::vector<unsigned char, pixel_blocks::Recycled<unsigned char>> bytes;
    for (int round = 0; round < 3; ++round) {
        bytes.assign(600u << 10, static_cast<unsigned char>(round + 1));
        bytes.resize(bytes.size() + (300u << 10), 0xEE);
        const auto copy = bytes;
        ASSERT_EQ(copy.size(), 900u << 10);
        EXPECT_EQ(copy.front(), round + 1);
        EXPECT_EQ(copy[(600u << 10) - 1], round + 1);
        EXPECT_EQ(copy.back(), 0xEE);
        bytes.clear();
        bytes.shrink_to_fit();
    }
}

TEST(RecycledBlocks, ThePoolKeepsTheNewestBlocksWithinItsCountAndBytes)
{
    using namespace pixel_blocks;
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t given;
        std::size_t expected_kept;
    };
    // Many blocks of a megabyte stop at the count; blocks of the largest size kept at the bytes.
    for (const Case& c : { Case { "count", 1u << 20, k_kept + 3, k_kept },
             Case { "bytes", k_largest_kept, 3, k_kept_bytes / k_largest_kept } }) {
        SCOPED_TRACE(c.what);
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < c.given; ++i)
            blocks.push_back(take_block(c.size));
        for (void* block : blocks)
            give_block(block, c.size);
        const Kept now = kept();
        EXPECT_EQ(now.blocks, c.expected_kept);
        EXPECT_EQ(now.bytes, c.expected_kept * c.size);
        // They come back newest first.
        std::vector<void*> again;
        for (std::size_t i = 0; i < c.expected_kept; ++i) {
            again.push_back(take_block(c.size));
            EXPECT_EQ(again.back(), blocks[c.given - 1 - i]) << i;
        }
        EXPECT_EQ(kept().blocks, 0u);
        for (void* block : again)
            give_block(block, c.size);
    }
}

TEST(RecycledBlocks, BlocksOutsideTheKeptSizesAreFreed)
{
    using namespace pixel_blocks;
    for (const std::size_t size : { k_recycled_min_bytes - 1, k_largest_kept + 1 }) {
        SCOPED_TRACE(size);
        const Kept before = kept();
        give_block(take_block(size), size);
        const Kept after = kept();
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.bytes, before.bytes);
    }
}
