#pragma once
// Samples in memory of their own, handed out by an allocator that waits
// while every sample is in use.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dshow {

class MemAllocator;

/// Memory of a sample: the bytes and how many there are.
struct SampleMemory {
    std::unique_ptr<BYTE[]> bytes;
    std::size_t size = 0;
};

/// Memory of samples let go, kept for the samples made next (those of the
/// next graph, say: a movie opened after another one, or again): they get
/// pages already in use instead of new ones, which the system would map and
/// clear one at a time as a decoder first writes them, and the heap they
/// come from is not given back to the system at each close only to grow
/// again at the next open. Kept blocks are bounded in number and bytes.
class KAV_EXPORT SampleMemoryCache {
public:
    /// Bytes and blocks kept at most: the buffers of a few graphs of
    /// full-HD pictures.
    static constexpr std::size_t max_bytes = 32u << 20;
    static constexpr std::size_t max_blocks = 16;

    static SampleMemoryCache& instance();

    /// At least size bytes: the smallest kept block that is not more than
    /// twice as large, else new memory (left uninitialised either way).
    SampleMemory take(std::size_t size);
    /// Keeps the memory within the bounds, else frees it.
    void give(SampleMemory memory);
    /// Frees what is kept.
    void clear();
    std::size_t kept_bytes() const;

private:
    mutable std::mutex m_lock;
    std::vector<SampleMemory> m_kept;
    std::size_t m_bytes = 0;
};

/// A sample of an allocator: its last release gives it back.
class KAV_EXPORT MediaSample final : public IMediaSample {
public:
    MediaSample(MemAllocator& allocator, LONG size, LONG align);
    ~MediaSample();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    LONG GetActualDataLength() override { return m_length; }
    HRESULT SetActualDataLength(LONG length) override;

    /// Sound samples the decoder discards from the end of what the packet
    /// in the sample decodes to (the padding of a stream's last block), as
    /// the FFmpeg splitters pass it to the FFmpeg decoders; 0 when handed out.
    std::uint32_t discard_end() const { return m_discard_end; }
    void set_discard_end(std::uint32_t samples) { m_discard_end = samples; }
    /// The size of a picture the decoder scaled to the size it is shown at
    /// (IShownSize), other than its stream's; 0, 0 when handed out.
    std::pair<LONG, LONG> picture_size() const { return m_picture_size; }
    void set_picture_size(LONG width, LONG height) { m_picture_size = { width, height }; }

private:
    MemAllocator& m_allocator;
    /// Left uninitialised: a buffer is written before it is read, and its
    /// pages are touched only as far as samples fill them.
    SampleMemory m_memory;
    BYTE* m_buffer;
    LONG m_size;
    LONG m_length = 0;
    bool m_has_time = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    std::uint32_t m_discard_end = 0;
    std::pair<LONG, LONG> m_picture_size { 0, 0 };
    std::atomic<ULONG> m_references { 0 };
};

class KAV_EXPORT MemAllocator final : public com::UnknownImpl<IMemAllocator, IID_IMemAllocator> {
public:
    /// A new allocator with one reference.
    static com::ComPtr<MemAllocator> create();

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;

    void give_back(MediaSample* sample);

private:
    MemAllocator() = default;
    ~MemAllocator();

    std::mutex m_lock;
    std::condition_variable m_freed;
    ALLOCATOR_PROPERTIES m_properties {};
    bool m_committed = false;
    std::vector<MediaSample*> m_samples;
    std::vector<MediaSample*> m_free;
};

}
