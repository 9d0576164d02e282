/*
 * Holds each sample on the streaming thread until its time on the clock, then has the subclass
 * render it. The input pin passes samples, flushes and the end of the stream to the filter, where
 * receive() waits on m_changed. The flags and times are guarded by m_render_lock, and a state
 * change or a flush goes through changed() once it has taken effect, to wake the waiters. The end
 * is reported to the graph once, whether it arrives while running or before Run.
 */
#include "platform/dshow/renderer.h"

#include <algorithm>
#include <chrono>

namespace {

/// The longest wait (100 ns units) before a clock other than the graph's is asked again.
constexpr REFERENCE_TIME max_clock_wait = 100000;

REFERENCE_TIME clock_now(IReferenceClock* clock)
{
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    return now;
}

}

CTimedRenderer::InputPin::InputPin(CTimedRenderer* renderer)
    : CBaseInputPin(L"renderer input", renderer, renderer->filter_lock(), nullptr, L"In")
    , m_renderer(renderer)
{
}

HRESULT CTimedRenderer::InputPin::CompleteConnect(IPin* pin)
{
    if (HRESULT base = CBaseInputPin::CompleteConnect(pin); FAILED(base))
        return base;
    return m_renderer->OnConnect(CurrentMediaType());
}

HRESULT CTimedRenderer::InputPin::BreakConnect()
{
    m_renderer->OnDisconnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CTimedRenderer::InputPin::Receive(IMediaSample* sample)
{
    HRESULT checked = CBaseInputPin::Receive(sample);
    if (checked != S_OK)
        return checked;
    return m_renderer->receive(sample);
}

HRESULT CTimedRenderer::InputPin::EndOfStream()
{
    m_renderer->end_of_stream();
    return S_OK;
}

HRESULT CTimedRenderer::InputPin::BeginFlush()
{
    // The flushing flag must be set before flush() wakes receive(), which would otherwise see no
    // change and wait again.
    CBaseInputPin::BeginFlush();
    m_renderer->flush(true);
    return S_OK;
}

HRESULT CTimedRenderer::InputPin::EndFlush()
{
    CBaseInputPin::EndFlush();
    m_renderer->flush(false);
    return S_OK;
}

HRESULT CTimedRenderer::InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double)
{
    // Sample times count from the segment's start: with a start of 50000000 (5 s) and a last stop
    // of 400000 (40 ms), GetRendered gives 50400000.
    m_renderer->changed([&] {
        m_renderer->m_segment_start = start;
        m_renderer->m_last_stop = 0;
    });
    return S_OK;
}

CTimedRenderer::CTimedRenderer(LPCWSTR name, REFCLSID clsid)
    : CBaseFilter(name, nullptr, &m_lock, clsid)
    , m_pin(this)
{
}

CTimedRenderer::~CTimedRenderer() = default;

HRESULT CTimedRenderer::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IRenderedPosition)
        return GetInterface(static_cast<IRenderedPosition*>(this), object);
    if (riid == IID_IMediaRoutes)
        return GetInterface(static_cast<IMediaRoutes*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT CTimedRenderer::Route(REFGUID, std::vector<GUID>* gives)
{
    if (gives)
        gives->clear();
    return S_OK;
}

CBasePin* CTimedRenderer::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

template <class F>
void CTimedRenderer::changed(F change)
{
    {
        // Taking the lock closes the gap between a waiter's check and its wait; a notification in
        // that gap would be lost.
        std::lock_guard lock(m_render_lock);
        change();
    }
    m_changed.notify_all();
}

HRESULT CTimedRenderer::Stop()
{
    HRESULT result = CBaseFilter::Stop();
    changed([this] {
        m_cued = false;
        m_ended = false;
        m_complete_sent = false;
    });
    OnStateChanged(State_Stopped);
    return result;
}

HRESULT CTimedRenderer::Pause()
{
    // Read before the base class changes m_State. Coming from running, the cue and end flags are
    // kept, so GetState need not wait for another sample if one was cued already.
    const bool from_stopped = m_State == State_Stopped;
    HRESULT result = CBaseFilter::Pause();
    changed([&] {
        if (from_stopped) {
            m_cued = false;
            m_ended = false;
            m_complete_sent = false;
        }
    });
    if (SUCCEEDED(result))
        OnStateChanged(State_Paused);
    return result;
}

HRESULT CTimedRenderer::Run(REFERENCE_TIME start)
{
    HRESULT result = CBaseFilter::Run(start);
    // The change is empty, but receive() must still be woken to see the new state and start time.
    changed([] { });
    if (SUCCEEDED(result)) {
        OnStateChanged(State_Running);
        notify_complete();
    }
    return result;
}

HRESULT CTimedRenderer::GetState(DWORD timeout, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::unique_lock lock(m_render_lock);
    *state = m_State;
    if (m_State != State_Paused)
        return S_OK;
    // INFINITE is cut to 3600000 ms, one hour. A timeout of 0 only tests the condition.
    const bool ready = m_changed.wait_for(lock, std::chrono::milliseconds(timeout == INFINITE ? 3600000 : timeout),
        [this] { return m_cued || m_ended || m_State != State_Paused; });
    return ready ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CTimedRenderer::GetRendered(REFERENCE_TIME* position, BOOL* ended)
{
    std::lock_guard lock(m_render_lock);
    if (position)
        *position = m_segment_start + m_last_stop;
    if (ended)
        *ended = m_ended;
    return S_OK;
}

HRESULT CTimedRenderer::receive(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    {
        std::unique_lock lock(m_render_lock);
        m_cued = true;
        m_changed.notify_all();
        bool shown = false;
        for (;;) {
            if (m_pin.IsFlushing())
                return S_FALSE;
            if (m_State == State_Stopped)
                return VFW_E_WRONG_STATE;
            if (m_State == State_Paused) {
                if (!shown) {
                    shown = true;
                    // OnCueSample runs without the lock, so a flush or state change can come in
                    // meanwhile; the loop then tests everything again before it waits. The shown
                    // flag keeps the sample from being cued twice.
                    lock.unlock();
                    OnCueSample(sample);
                    lock.lock();
                    continue;
                }
                m_changed.wait(lock);
                continue;
            }
            IReferenceClock* reference = clock();
            if (!timed || !reference)
                break;
            // With a start time of 1000000000, a sample at 400000 and the clock at 1000100000,
            // 300000 units (30 ms) are left: on the graph's clock they are waited out, on another
            // the wait is 10 ms. A late sample gives less than 0 and is rendered at once, not
            // dropped.
            const REFERENCE_TIME left = start_time() + start - clock_now(reference);
            if (left <= 0)
                break;
            // A state change, a flush or a new start wakes the wait. The
            // graph's clock keeps steady time, so the wait lasts the time left;
            // another clock may run faster or slower and is asked again every 10 ms.
            const REFERENCE_TIME wait = dshow::is_graph_clock(reference) ? left : std::min<REFERENCE_TIME>(left, max_clock_wait);
            m_changed.wait_for(lock, std::chrono::microseconds(wait / 10));
        }
    }
    const HRESULT rendered = DoRenderSample(sample);
    if (timed)
        changed([&] { m_last_stop = stop; });
    // Success codes such as S_FALSE become S_OK, since S_FALSE from Receive tells the sender to
    // stop sending.
    return FAILED(rendered) ? rendered : S_OK;
}

void CTimedRenderer::end_of_stream()
{
    changed([this] { m_ended = true; });
    notify_complete();
}

void CTimedRenderer::flush(bool begin)
{
    // Both ends of a flush wake receive(); only the end clears the flags, so that the next end of
    // stream is reported anew.
    changed([&] {
        if (!begin) {
            m_cued = false;
            m_ended = false;
            m_complete_sent = false;
        }
    });
    if (begin)
        OnFlush();
}

void CTimedRenderer::notify_complete()
{
    IFilterGraph* graph = nullptr;
    {
        std::lock_guard lock(m_render_lock);
        if (!m_ended || m_complete_sent || m_State != State_Running)
            return;
        // Tested and set under one lock, so Run and the streaming thread cannot both send it.
        m_complete_sent = true;
        graph = m_pGraph;
    }
    com::ComPtr<IMediaEventSink> sink;
    // Sent without m_render_lock, which is not recursive: a call back into GetState from Notify
    // would otherwise deadlock.
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.put_void())) && sink)
        sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}
