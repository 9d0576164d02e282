/*
 * Exercises the block pool across threads: blocks given back on one thread and taken on another,
 * blocks written on one thread and checked on a second, and pooled objects destroyed away from the
 * thread that made them. The two tests on raw blocks each use a pool type of their own.
 */
#include "platform/d3d8/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Sizes no device uses, so that these tests alone take and give back their blocks.
using Pool = d3d8::BlockPool<4000>;
using OtherPool = d3d8::BlockPool<4100>;

}

TEST(BlockPool, BlocksGivenBackOnAnotherThreadAreTakenAgainAndThoseOfAnEndedThreadToo)
{
    std::vector<void*> first;
    for (int i = 0; i < 32; ++i)
        first.push_back(Pool::allocate());
    const std::set<void*> made(first.begin(), first.end());
    // The set drops duplicates, so equal sizes prove that no block was handed out twice while in
    // use.
    ASSERT_EQ(made.size(), first.size());

    std::thread([&] {
        for (void* block : first)
            Pool::deallocate(block);
    }).join();
    // A thread takes all that was given back, uses one and ends: the rest goes back with it.
    std::thread([] {
        void* block = Pool::allocate();
        // Writes every byte of the block, so the pool cannot rely on anything it kept inside while
        // the block was free.
        std::memset(block, 0x5A, Pool::k_block_size);
        Pool::deallocate(block);
    }).join();

    std::vector<void*> second;
    for (int i = 0; i < 32; ++i)
        second.push_back(Pool::allocate());
    // All 32 must come from the 32 first made, so a single block lost with either ended thread
    // would show up as a new address.
    for (void* block : second)
        EXPECT_TRUE(made.count(block)) << "a new block where a given back one was free";
    for (void* block : second)
        Pool::deallocate(block);
}

TEST(BlockPool, ObjectsMadeOnOneThreadAndDroppedOnAnotherKeepTheirContents)
{
    // One thread makes numbered blocks and hands them over; the other checks
    // each whole and gives it back, while the first goes on taking blocks.
    constexpr std::uint32_t k_count = 100000;
    constexpr std::size_t k_words = OtherPool::k_block_size / sizeof(std::uint32_t);
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::uint32_t*> handed;
    std::atomic<std::uint32_t> damaged { 0 };

    std::thread consumer([&] {
        // One producer, one consumer and a first-in, first-out queue mean that block n arrives at
        // turn n. Word i of block n holds n + i, so block 5 starts 5, 6, 7, and a block handed out
        // again too early would show another block's words.
        for (std::uint32_t expected = 0; expected < k_count; ++expected) {
            std::uint32_t* block;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !handed.empty(); });
                block = handed.front();
                handed.pop_front();
            }
            // Checked outside the lock, so that the producer can go on taking and filling blocks
            // meanwhile.
            for (std::size_t i = 0; i < k_words; ++i)
                if (block[i] != expected + static_cast<std::uint32_t>(i))
                    ++damaged;
            OtherPool::deallocate(block);
        }
    });
    for (std::uint32_t n = 0; n < k_count; ++n) {
        auto* block = static_cast<std::uint32_t*>(OtherPool::allocate());
        for (std::size_t i = 0; i < k_words; ++i)
            block[i] = n + static_cast<std::uint32_t>(i);
        {
            std::lock_guard lock(mutex);
            handed.push_back(block);
        }
        ready.notify_one();
    }
    consumer.join();
    EXPECT_EQ(damaged.load(), 0u);
}

TEST(BlockPool, SharedObjectsAndPooledObjectsAreMadeAndDestroyed)
{
    struct Counted {
        explicit Counted(int& alive) : alive(alive) { ++alive; }
        ~Counted() { --alive; }
        int& alive;
        char payload[300] = {};
    };
    // Must outlive each Counted, which keeps a reference to it and counts down in its destructor.
    int alive = 0;
    {
        std::shared_ptr<Counted> shared = d3d8::make_pooled_shared<Counted>(alive);
        std::shared_ptr<Counted> copy = shared;
        d3d8::Pooled<Counted> owned = d3d8::make_pooled<Counted>(alive);
        EXPECT_EQ(alive, 2);
        // copy still shares the object, so the count stays at 2.
        shared.reset();
        EXPECT_EQ(alive, 2);
        // Both owners move into the closure, so its resets drop the last references on the new
        // thread. The lambda is mutable because reset() changes the captures, and join() lets the
        // plain int be read afterwards.
        std::thread([held = std::move(copy), mine = std::move(owned)]() mutable {
            held.reset();
            mine.reset();
        }).join();
        EXPECT_EQ(alive, 0);
    }
}
