#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using dshow::MemAllocator;
using dshow::SampleMemoryCache;

struct Request {
    LONG buffers;
    LONG size;
    LONG align;
};

/// A committed allocator and every sample it has, each filled with its own pattern.
struct Committed {
    com::ComPtr<MemAllocator> allocator;
    std::vector<com::ComPtr<IMediaSample>> samples;
};

Committed commit(const Request& request)
{
    Committed made { MemAllocator::create(), {} };
    ALLOCATOR_PROPERTIES wanted {}, actual {};
    wanted.cBuffers = request.buffers;
    wanted.cbBuffer = request.size;
    wanted.cbAlign = request.align;
    EXPECT_EQ(made.allocator->SetProperties(&wanted, &actual), S_OK);
    EXPECT_EQ(made.allocator->Commit(), S_OK);
    for (LONG i = 0; i < request.buffers; ++i) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(made.allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        made.samples.push_back(com::ComPtr<IMediaSample>::adopt(sample));
    }
    return made;
}

BYTE pattern(std::uintptr_t sample, LONG at) { return static_cast<BYTE>((sample * 31 + static_cast<std::uintptr_t>(at)) % 251); }

/// Fills every byte of every sample of every allocator, then reads them all
/// back: a sample that shares memory with another, or has less than its size,
/// loses bytes to the other's pattern.
void fill_and_check(std::vector<Committed>& live)
{
    std::uintptr_t n = 0;
    for (Committed& c : live)
        for (auto& sample : c.samples) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            ++n;
            for (LONG at = 0; at < sample->GetSize(); ++at)
                data[at] = pattern(n, at);
        }
    n = 0;
    for (Committed& c : live)
        for (auto& sample : c.samples) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            ++n;
            LONG wrong = 0;
            for (LONG at = 0; at < sample->GetSize(); ++at)
                wrong += data[at] != pattern(n, at);
            EXPECT_EQ(wrong, 0) << "sample " << n << " of " << sample->GetSize() << " bytes";
        }
}

}

TEST(SampleMemory, SamplesOfAllocatorsMadeAfterOthersWentAreWholeAlignedAndTheirOwn)
{
    // Allocators of several sizes and alignments go and come again in other
    // orders, so that later samples are made from memory earlier ones had.
    const std::vector<std::vector<Request>> rounds = {
        { { 2, 1 << 20, 1 }, { 4, 256 << 10, 1 }, { 1, 921600, 64 }, { 2, 4096, 16 } },
        { { 1, 921600, 64 }, { 2, 1 << 20, 1 }, { 4, 256 << 10, 1 }, { 2, 4096, 16 } },
        // Larger than what was let go, and several at once of one size.
        { { 3, (1 << 20) + 1, 64 }, { 6, 256 << 10, 32 }, { 2, 921600, 64 } },
        // Much smaller than the kept blocks, which are not taken for them.
        { { 8, 1000, 8 }, { 2, 300 << 10, 1 }, { 2, 1 << 20, 1 } },
    };
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<Committed> live;
        for (const Request& request : rounds[round]) {
            live.push_back(commit(request));
            for (auto& sample : live.back().samples) {
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(request.align), 0u);
                EXPECT_EQ(sample->GetSize(), request.size);
            }
        }
        fill_and_check(live);
        for (Committed& c : live) {
            c.samples.clear();
            c.allocator->Decommit();
        }
    }
}

TEST(SampleMemory, MemoryKeptForLaterSamplesStaysWithinItsBound)
{
    SampleMemoryCache::instance().clear();
    for (int i = 0; i < 3; ++i) {
        // Full-HD pictures' buffers: far more than the bound altogether.
        std::vector<Committed> live;
        for (int j = 0; j < 4; ++j)
            live.push_back(commit({ 4, 1920 * 1080 * 4, 64 }));
        live.push_back(commit({ 40, 64 << 10, 1 }));
    }
    EXPECT_GT(SampleMemoryCache::instance().kept_bytes(), 0u);
    EXPECT_LE(SampleMemoryCache::instance().kept_bytes(), SampleMemoryCache::max_bytes);
    SampleMemoryCache::instance().clear();
    EXPECT_EQ(SampleMemoryCache::instance().kept_bytes(), 0u);
}
