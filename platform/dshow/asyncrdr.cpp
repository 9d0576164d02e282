/*
 * Serves byte-range reads of a stream to a DirectShow graph, either on the caller's thread or
 * queued to one worker thread. The output pin turns a sample's times into a byte range and hands
 * it to CAsyncIo, whose worker moves each request from the waiting queue to the done queue, where
 * WaitForNext collects it. One mutex and one condition variable guard both queues, the busy count
 * and the flags. A flush cancels what is waiting and refuses new requests until EndFlush. The
 * stream is borrowed and must outlive the reader.
 */
#include "platform/dshow/asyncrdr.h"

#include "platform/dshow/worker_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

CAsyncIo::CAsyncIo(CAsyncStream* stream)
    : m_stream(stream)
{
}

// Stops the worker after the read it is in. Requests still waiting are dropped without touching
// their contexts, so whoever queued them has to flush and collect them first, as the CAsyncReader
// destructor does.
CAsyncIo::~CAsyncIo()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread exists only once a request has been queued; with synchronous reads alone there is
    // nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT CAsyncIo::read(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LONG* actual)
{
    // The stream has a single position shared by the worker and synchronous callers, so the seek
    // and the read must happen under one hold of its lock.
    m_stream->Lock();
    HRESULT result = m_stream->SetPointer(position);
    DWORD got = 0;
    if (result == S_OK)
        result = m_stream->Read(buffer, static_cast<DWORD>(length), aligned, &got);
    m_stream->Unlock();
    *actual = static_cast<LONG>(got);
    if (FAILED(result))
        return result;
    // A short read gives S_FALSE, as does a position outside the stream, where nothing is read.
    // Asking for 4096 bytes and getting 1000 returns S_FALSE with actual set to 1000.
    return got == static_cast<DWORD>(length) && result == S_OK ? S_OK : S_FALSE;
}

HRESULT CAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, void* context, DWORD_PTR user)
{
    if (length < 0 || position < 0 || (!buffer && length > 0))
        return E_INVALIDARG;
    {
        std::lock_guard lock(m_lock);
        if (m_flushing)
            return VFW_E_WRONG_STATE;
        // The worker starts with the first request. Doing this under the lock keeps two callers
        // from both starting one.
        if (!m_thread.joinable() && !dshow::start_worker(m_thread, "asynchronous reader", [this] { work(); }))
            return E_OUTOFMEMORY;
        m_waiting.push_back({ position, length, aligned, buffer, context, user, S_OK, 0 });
    }
    m_changed.notify_all();
    return S_OK;
}

void CAsyncIo::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // The same condition variable wakes the worker and the callers of WaitForNext and
        // EndFlush, hence notify_all throughout and a predicate on each wait.
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_stopping)
            return;
        Request_ request = m_waiting.front();
        m_waiting.pop_front();
        // Counted before the lock is released, so a request that has left the waiting queue is
        // still seen as pending by WaitForNext and EndFlush during its read.
        ++m_busy;
        lock.unlock();
        request.result = read(request.position, request.length, request.aligned, request.buffer, &request.actual);
        lock.lock();
        --m_busy;
        m_done.push_back(request);
        m_changed.notify_all();
    }
}

HRESULT CAsyncIo::WaitForNext(DWORD timeout, void** context, DWORD_PTR* user, LONG* actual)
{
    *context = nullptr;
    *user = 0;
    *actual = 0;
    std::unique_lock lock(m_lock);
    // Finished requests are handed out even during a flush. With none left, a flush ends the wait
    // only when no read is in progress, since that read will still add its result.
    auto ready = [this] {
        return !m_done.empty() || (m_flushing && m_waiting.empty() && m_busy == 0) || m_stopping;
    };
    // INFINITE is 0xFFFFFFFF, which taken as milliseconds would run out after about 49.7 days.
    if (timeout == INFINITE)
        m_changed.wait(lock, ready);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeout), ready))
        return VFW_E_TIMEOUT;
    if (m_done.empty())
        return VFW_E_WRONG_STATE;
    const Request_ request = m_done.front();
    m_done.pop_front();
    *context = request.context;
    *user = request.user;
    *actual = request.actual;
    // The result of the read itself, so a failure here still comes with the context of the request
    // that failed.
    return request.result;
}

HRESULT CAsyncIo::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (length < 0 || position < 0 || (!buffer && length > 0))
        return E_INVALIDARG;
    LONG actual = 0;
    return read(position, length, FALSE, buffer, &actual);
}

HRESULT CAsyncIo::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    *total = m_stream->Size(available);
    return S_OK;
}

HRESULT CAsyncIo::BeginFlush()
{
    {
        // Request checks the flag under this same lock, so a request is either cancelled here or
        // refused there, and none slips in between. A read in progress is left alone, and its
        // result lands behind the cancelled ones.
        std::lock_guard lock(m_lock);
        m_flushing = true;
        // Requests not yet started finish at once, cancelled.
        for (Request_& request : m_waiting) {
            request.result = VFW_E_WRONG_STATE;
            request.actual = 0;
            m_done.push_back(request);
        }
        m_waiting.clear();
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CAsyncIo::EndFlush()
{
    // New requests stay refused until the read in progress is done. Results already in the done
    // queue are kept for WaitForNext.
    std::unique_lock lock(m_lock);
    // The request being read when the flush began finishes first.
    m_changed.wait(lock, [this] { return m_busy == 0; });
    m_flushing = false;
    return S_OK;
}

CAsyncOutputPin::CAsyncOutputPin(HRESULT* result, CAsyncReader* reader, CAsyncIo* io, std::recursive_mutex* lock)
    : CBasePin(L"Async output pin", reader, lock, result, L"Output", PINDIR_OUTPUT)
    , m_pReader(reader)
    , m_pIo(io)
{
}

HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    if (riid == IID_IFormatMemo)
        return GetInterface(static_cast<IFormatMemo*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
}

std::shared_ptr<const FormatNote> CAsyncOutputPin::RecallFormat()
{
    std::lock_guard lock(m_note_lock);
    // Returns a shared reference, so a note replaced by KeepFormat lives on for those still
    // holding it.
    return m_note;
}

void CAsyncOutputPin::KeepFormat(std::shared_ptr<const FormatNote> note)
{
    std::lock_guard lock(m_note_lock);
    m_note = std::move(note);
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = *m_pReader->LoadType();
    return S_OK;
}

// Rejection is S_FALSE, which SUCCEEDED accepts, so callers have to compare with S_OK.
HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    const CMediaType* own = m_pReader->LoadType();
    if (!(type->majortype == own->majortype))
        return S_FALSE;
    if (own->subtype == GUID_NULL || type->subtype == own->subtype)
        return S_OK;
    return S_FALSE;
}

HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
    IMemAllocator** actual)
{
    if (!properties || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES wanted = *properties;
    // The stricter of the two alignments: 1 asked for by the caller and 512 by the stream gives
    // 512.
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, m_pIo->Alignment());
    ALLOCATOR_PROPERTIES got {};
    // The preferred allocator may settle on another alignment than requested, so what it granted
    // is checked; if it refuses or falls short, an allocator of our own is used.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &got)) && m_pIo->IsAligned(got.cbAlign)) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    com::ComPtr<dshow::MemAllocator> own = dshow::MemAllocator::create();
    if (HRESULT result = own->SetProperties(&wanted, &got); FAILED(result))
        return result;
    *actual = own.copy();
    return S_OK;
}

// Sample times carry byte positions multiplied by UNITS. In a stream of 100000 bytes, a sample
// from 65536 to 131072 has its end cut to 100000 and its length becomes 34464. That length may be
// unaligned because it reaches the end of the stream; the position and the buffer address must be
// aligned in every case.
HRESULT CAsyncOutputPin::range_of(IMediaSample* sample, LONGLONG& position, LONG& length, BYTE*& buffer)
{
    REFERENCE_TIME start = 0, stop = 0;
    if (!sample)
        return E_POINTER;
    if (FAILED(sample->GetTime(&start, &stop)) || stop < start)
        return E_INVALIDARG;
    position = start / UNITS;
    LONGLONG end = stop / UNITS;
    LONGLONG total = 0, available = 0;
    m_pIo->Length(&total, &available);
    // The last piece of the stream may end anywhere.
    if (end > total)
        end = total;
    if (end - position > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    length = static_cast<LONG>(std::max<LONGLONG>(0, end - position));
    if (!m_pIo->IsAligned(position) || (end != total && !m_pIo->IsAligned(length)))
        return VFW_E_BADALIGN;
    if (FAILED(sample->GetPointer(&buffer)))
        return E_POINTER;
    if (!m_pIo->IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer))))
        return VFW_E_BADALIGN;
    return S_OK;
}

HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    if (HRESULT checked = range_of(sample, position, length, buffer); FAILED(checked))
        return checked;
    // The sample stays held while its read is queued.
    sample->AddRef();
    HRESULT result = m_pIo->Request(position, length, TRUE, buffer, sample, user);
    // Nothing was queued, so no WaitForNext will hand this reference on.
    if (FAILED(result))
        sample->Release();
    return result;
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user)
{
    if (!sample || !user)
        return E_POINTER;
    void* context = nullptr;
    LONG actual = 0;
    HRESULT result = m_pIo->WaitForNext(timeout, &context, user, &actual);
    // Request passed an IMediaSample pointer as the context, so this cast must name that same
    // type. It is null on a timeout or when a flush has left nothing to collect; otherwise the
    // caller must release the sample even if the result is a failure.
    auto* done = static_cast<IMediaSample*>(context);
    *sample = done;
    if (done) {
        done->SetActualDataLength(actual);
        // The caller takes over the reference Request took.
    }
    return result;
}

HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample)
{
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    if (HRESULT checked = range_of(sample, position, length, buffer); FAILED(checked))
        return checked;
    HRESULT result = m_pIo->SyncRead(position, length, buffer);
    LONGLONG total = 0, available = 0;
    m_pIo->Length(&total, &available);
    sample->SetActualDataLength(static_cast<LONG>(std::max<LONGLONG>(0, std::min<LONGLONG>(length, total - position))));
    return result;
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    return m_pIo->SyncRead(position, length, buffer);
}

HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    return m_pIo->Length(total, available);
}

HRESULT CAsyncOutputPin::BeginFlush()
{
    return m_pIo->BeginFlush();
}

HRESULT CAsyncOutputPin::EndFlush()
{
    return m_pIo->EndFlush();
}

// The pin keeps pointers to the reader and to m_Io. Members are built in the order of their
// declaration and destroyed in reverse, so m_Io outlives the pin.
CAsyncReader::CAsyncReader(LPCWSTR name, IUnknown* outer, CAsyncStream* stream, HRESULT* result)
    : CBaseFilter(name, outer, &m_csFilter, GUID_NULL)
    , m_Io(stream)
    , m_OutputPin(result, this, &m_Io, &m_csFilter)
{
}

CAsyncReader::~CAsyncReader()
{
    // Samples of requests still queued or finished go back to their allocator.
    m_Io.BeginFlush();
    // The flush guarantees that the infinite wait ends: once the queues are empty and the worker
    // is idle, WaitForNext returns a null sample. A null can mean nothing else, since range_of
    // refuses null samples before they are queued.
    for (;;) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        m_OutputPin.WaitForNext(INFINITE, &sample, &user);
        if (!sample)
            break;
        sample->Release();
    }
}
