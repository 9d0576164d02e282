/*
 * Moves samples from an output pin to the input pin it is connected to, and runs the thread that
 * produces them. On connection the two pins agree on one allocator; Active commits it, and
 * CSourceStream's thread then takes a buffer, fills it and hands it to the input's Receive until
 * the stream ends, a call fails or m_stopping is set. Stopping needs a fixed order: set
 * m_stopping, flush downstream, decommit the allocator, join the thread, and only then end the
 * flush.
 */
#include "platform/dshow/pins.h"

#include "platform/dshow/worker_thread.h"

CBaseOutputPin::CBaseOutputPin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
    LPCWSTR name)
    : CBasePin(object_name, filter, lock, result, name, PINDIR_OUTPUT)
{
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    if (HRESULT checked = CBasePin::CheckConnect(pin); FAILED(checked))
        return checked;
    com::ComPtr<IMemInputPin> input;
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, input.put_void())))
        return VFW_E_NO_TRANSPORT;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* pin)
{
    com::ComPtr<IMemInputPin> input;
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, input.put_void())))
        return VFW_E_NO_TRANSPORT;
    com::ComPtr<IMemAllocator> allocator;
    if (FAILED(input->GetAllocator(allocator.put())) || !allocator)
        allocator = com::ComPtr<IMemAllocator>(dshow::MemAllocator::create().get());
    // The input is called without this pin's lock (see CBasePin::Connect).
    {
        std::lock_guard lock(*m_pLock);
        ALLOCATOR_PROPERTIES request {};
        if (HRESULT decided = DecideBufferSize(allocator.get(), &request); FAILED(decided))
            return decided;
    }
    if (HRESULT notified = input->NotifyAllocator(allocator.get(), FALSE); FAILED(notified))
        return notified;
    std::lock_guard lock(*m_pLock);
    // Stored only once the input has accepted the allocator, so a refused connection leaves both
    // members as they were.
    m_pInputPin = input;
    m_pAllocator = allocator;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    // Decommitting first makes a GetBuffer that waits on this allocator fail, instead of waiting
    // on after the pin has let go of it.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    m_pAllocator.reset();
    m_pInputPin.reset();
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::Inactive()
{
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample)
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    return m_pInputPin ? m_pInputPin->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    com::ComPtr<IPin> connected(GetConnected());
    return connected ? connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    com::ComPtr<IPin> connected(GetConnected());
    return connected ? connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    com::ComPtr<IPin> connected(GetConnected());
    return connected ? connected->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    com::ComPtr<IPin> connected(GetConnected());
    return connected ? connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

CBaseInputPin::CBaseInputPin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
    LPCWSTR name)
    : CBasePin(object_name, filter, lock, result, name, PINDIR_INPUT)
{
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    // Made at the first request and kept, so later calls hand out the same allocator until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator)
        m_pAllocator = com::ComPtr<IMemAllocator>(dshow::MemAllocator::create().get());
    *allocator = m_pAllocator.copy();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL)
{
    std::lock_guard lock(*m_pLock);
    m_pAllocator = com::ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    if (m_bFlushing)
        return S_FALSE;
    if (m_pFilter->state() == State_Stopped)
        return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT CBaseInputPin::BeginFlush()
{
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush()
{
    m_bFlushing = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    std::lock_guard lock(*m_pLock);
    m_pAllocator.reset();
    return S_OK;
}

CSourceStream::CSourceStream(LPCWSTR object_name, HRESULT* result, CBaseFilter* filter, LPCWSTR name)
    : CBaseOutputPin(object_name, filter, filter->filter_lock(), result, name)
{
}

CSourceStream::~CSourceStream()
{
    stop_thread();
}

HRESULT CSourceStream::Active()
{
    // The allocator must be committed before the thread starts, or its first GetBuffer would fail
    // and end it. A pin without an allocator stops here with VFW_E_NO_ALLOCATOR.
    if (HRESULT committed = CBaseOutputPin::Active(); FAILED(committed))
        return committed;
    return start_thread() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSourceStream::Inactive()
{
    // Waiting downstream filters let go at the flush; the thread then ends.
    m_stopping = true;
    // A Receive cut short by the flush may return S_FALSE, which is no failure to thread_proc;
    // m_stopping, set before, is what ends the loop.
    DeliverBeginFlush();
    stop_thread();
    // The flush ends only after the join, so no old sample can arrive downstream once samples are
    // accepted again.
    DeliverEndFlush();
    return CBaseOutputPin::Inactive();
}

// The change runs while the thread is stopped, so it cannot race with FillBuffer there. If the
// thread was not running, only the change is made and no thread is started.
void CSourceStream::Restart(const std::function<void()>& change)
{
    const bool running = m_thread.joinable();
    if (running) {
        m_stopping = true;
        DeliverBeginFlush();
        if (m_pAllocator)
            m_pAllocator->Decommit();
        stop_thread();
        DeliverEndFlush();
    }
    change();
    // stop_thread decommitted the allocator, so it is committed again before the new thread asks
    // for a buffer.
    if (running && m_pFilter->state() != State_Stopped && m_pAllocator && SUCCEEDED(m_pAllocator->Commit()))
        start_thread();
}

bool CSourceStream::start_thread()
{
    if (m_thread.joinable())
        return true;
    // Cleared before the thread exists; a flag left from the last stop would end the loop before
    // its first sample.
    m_stopping = false;
    return dshow::start_worker(m_thread, "source stream", [this] { thread_proc(); });
}

void CSourceStream::stop_thread()
{
    m_stopping = true;
    // Frees the thread from a GetBuffer that waits for a free buffer; the join could otherwise
    // last forever.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    if (m_thread.joinable())
        m_thread.join();
}

void CSourceStream::thread_proc()
{
    OnThreadStartPlay();
    while (!m_stopping) {
        com::ComPtr<IMediaSample> sample;
        if (FAILED(GetDeliveryBuffer(sample.put())))
            return;
        const HRESULT filled = FillBuffer(sample.get());
        if (filled == S_FALSE) {
            DeliverEndOfStream();
            return;
        }
        // A sample filled while a stop was requested is dropped, not delivered.
        if (FAILED(filled) || m_stopping)
            return;
        if (FAILED(Deliver(sample.get())))
            return;
    }
}
