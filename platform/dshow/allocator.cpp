/*
 * Lends out media samples from a pool and recycles their memory across the whole process.
 * GetBuffer takes a sample from the free list, or waits for one; the sample's last Release puts it
 * back through give_back and wakes the waiters. Each sample that is out holds a reference to its
 * allocator, so the pool cannot vanish under it. When an allocator dies, its samples' blocks go to
 * a shared cache with its own lock, from which later samples are served.
 */
#include "platform/dshow/allocator.h"

#include <algorithm>
#include <cstdint>

namespace dshow {

SampleMemoryCache& SampleMemoryCache::instance()
{
    // Never destroyed: samples may go after the static objects at exit.
    static SampleMemoryCache* const cache = new SampleMemoryCache;
    return *cache;
}

SampleMemory SampleMemoryCache::take(std::size_t size)
{
    {
        std::lock_guard lock(m_lock);
        // Looks for the smallest kept block that fits without being more than about twice too
        // large. A request for 1000 bytes accepts sizes from 1000 to 2001, as 2002 / 2 is already
        // above 1000.
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->size >= size && it->size / 2 <= size && (best == m_kept.end() || it->size < best->size))
                best = it;
        if (best != m_kept.end()) {
            SampleMemory taken = std::move(*best);
            m_kept.erase(best);
            m_bytes -= taken.size;
            return taken;
        }
    }
    // Allocated outside the lock and left uninitialized; a reused block likewise still holds its
    // old contents.
    return { std::make_unique_for_overwrite<BYTE[]>(size), size };
}

void SampleMemoryCache::give(SampleMemory memory)
{
    if (!memory.bytes)
        return;
    std::lock_guard lock(m_lock);
    // A block that would exceed either limit is not moved from, so it is freed with the parameter.
    if (m_kept.size() < max_blocks && m_bytes + memory.size <= max_bytes) {
        m_bytes += memory.size;
        m_kept.push_back(std::move(memory));
    }
}

void SampleMemoryCache::clear()
{
    // Declared outside the locked scope, so the blocks are freed only after the lock is released.
    std::vector<SampleMemory> kept;
    {
        std::lock_guard lock(m_lock);
        kept.swap(m_kept);
        m_bytes = 0;
    }
}

std::size_t SampleMemoryCache::kept_bytes() const
{
    std::lock_guard lock(m_lock);
    return m_bytes;
}

MediaSample::MediaSample(MemAllocator& allocator, LONG size, LONG align)
    : m_allocator(allocator)
    , m_memory(SampleMemoryCache::instance().take(static_cast<size_t>(size) + static_cast<size_t>(align)))
    , m_size(size)
{
    const auto address = reinterpret_cast<uintptr_t>(m_memory.bytes.get());
    // Rounds up to the next multiple of align: address 1003 with align 16 gives 1008, an offset of
    // 5. The offset is at most align - 1, which the extra align bytes requested above cover.
    const uintptr_t aligned = (address + static_cast<uintptr_t>(align) - 1) / static_cast<uintptr_t>(align) * static_cast<uintptr_t>(align);
    m_buffer = m_memory.bytes.get() + (aligned - address);
}

MediaSample::~MediaSample()
{
    SampleMemoryCache::instance().give(std::move(m_memory));
}

HRESULT MediaSample::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *object = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MediaSample::AddRef()
{
    return ++m_references;
}

ULONG MediaSample::Release()
{
    // Kept in a local because after give_back another thread may already have taken the sample, or
    // the allocator may have deleted it.
    const ULONG left = --m_references;
    if (left == 0)
        m_allocator.give_back(this);
    return left;
}

HRESULT MediaSample::GetPointer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!m_has_time)
        return VFW_E_WRONG_STATE;
    *start = m_start;
    *stop = m_stop;
    return S_OK;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    // Both times are needed; a null for either marks the sample as having none, and GetTime then
    // fails.
    m_has_time = start && stop;
    if (m_has_time) {
        m_start = *start;
        m_stop = *stop;
    }
    return S_OK;
}

HRESULT MediaSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_length = length;
    return S_OK;
}

com::ComPtr<MemAllocator> MemAllocator::create()
{
    return com::ComPtr<MemAllocator>::adopt(new MemAllocator);
}

MemAllocator::~MemAllocator()
{
    // Reached only with all samples home, since each one out holds a reference to the allocator.
    for (MediaSample* sample : m_samples)
        delete sample;
}

HRESULT MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    const LONG align = request->cbAlign > 0 ? request->cbAlign : 1;
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 12 & 11 is 8 and is
    // refused.
    if ((align & (align - 1)) != 0 || request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return VFW_E_BADALIGN;
    std::lock_guard lock(m_lock);
    if (m_committed || m_samples.size() != m_free.size())
        return VFW_E_WRONG_STATE;
    m_properties = *request;
    m_properties.cBuffers = std::max<LONG>(1, request->cBuffers);
    m_properties.cbAlign = align;
    *actual = m_properties;
    return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *properties = m_properties;
    return S_OK;
}

HRESULT MemAllocator::Commit()
{
    std::lock_guard lock(m_lock);
    if (m_properties.cbBuffer <= 0)
        return VFW_E_WRONG_STATE;
    if (m_committed)
        return S_OK;
    if (m_samples.empty()) {
        for (LONG i = 0; i < m_properties.cBuffers; ++i) {
            auto* sample = new MediaSample(*this, m_properties.cbBuffer, m_properties.cbAlign);
            m_samples.push_back(sample);
            m_free.push_back(sample);
        }
    }
    m_committed = true;
    return S_OK;
}

HRESULT MemAllocator::Decommit()
{
    {
        std::lock_guard lock(m_lock);
        m_committed = false;
    }
    m_freed.notify_all();
    return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    std::unique_lock lock(m_lock);
    m_freed.wait(lock, [this] { return !m_committed || !m_free.empty(); });
    // Tested before the free list is used, so a waiter woken by Decommit fails even if a sample is
    // free.
    if (!m_committed)
        return VFW_E_NOT_COMMITTED;
    MediaSample* taken = m_free.back();
    m_free.pop_back();
    // A sample out holds its allocator.
    AddRef();
    // Clears what the previous user left behind: the full size counts as data again, and the
    // times, discard mark and picture size are reset.
    taken->SetActualDataLength(taken->GetSize());
    taken->SetTime(nullptr, nullptr);
    taken->set_discard_end(0);
    taken->set_picture_size(0, 0);
    taken->AddRef();
    *sample = taken;
    return S_OK;
}

void MemAllocator::give_back(MediaSample* sample)
{
    {
        std::lock_guard lock(m_lock);
        m_free.push_back(sample);
    }
    m_freed.notify_all();
    // Comes last and outside the lock, because it may drop the final reference and destroy the
    // allocator together with its mutex and this sample.
    Release();
}

}
