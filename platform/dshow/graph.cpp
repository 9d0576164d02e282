/*
 * Implements the filter graph: it holds the filters, joins their pins, runs them against one clock
 * and reports when playback ends. Joining tries a direct link, then filters already present, then
 * new ones from the filter table, recursively to a fixed depth, and takes back what failed. State
 * changes go through the filters downstream first. Renderers feed back the positions the graph
 * reports and the EC_COMPLETE events it counts. The graph lock covers filters, state and
 * positions; the event lock covers queue and completion, and may be taken inside the graph lock
 * but not the other way round.
 */
#include "platform/com/class_table.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enumerator.h"
#include "platform/dshow/filters.h"
#include "platform/win32/synch.h"
#include "platform/win32/handles.h"
#include "platform/win32/winuser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dshow {

namespace {

// A success code: the filter was added, but under a changed name.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
/// How far ahead of the clock a run starts, so the first samples are not late.
constexpr REFERENCE_TIME start_latency = 20 * 10000;
/// How many filters intelligent connection may put between two pins.
constexpr int connect_depth = 4;
/// How many filters rendering a pin may chain behind it.
constexpr int render_depth = 8;
/// How many events wait for a reader at most; later ones are dropped.
constexpr size_t max_events = 256;
/// Flag of SetNotifyFlags: no events are queued.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

/// The monotonic clock in reference-time units.
class SystemClock final : public com::UnknownImpl<IReferenceClock, IID_IReferenceClock> {
public:
    // Nanoseconds over 100 give units of 100 ns, so a millisecond is 10,000. The steady clock does
    // not jump when the time of day is set; its zero point means nothing, differences alone count.
    HRESULT GetTime(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 100;
        return S_OK;
    }

private:
};

}

// Goes by the C++ class, so the clock of another graph of this library counts too; null or a clock
// of the application's gives false.
bool is_graph_clock(IReferenceClock* clock)
{
    return dynamic_cast<SystemClock*>(clock) != nullptr;
}

namespace {

using FilterEnumerator
    = com::SnapshotEnumerator<IEnumFilters, IID_IEnumFilters, com::ComPtr<IBaseFilter>, IBaseFilter, com::HandReference>;

// Returns references in a list of its own, so the caller may connect and disconnect pins while
// walking it. A filter that cannot list its pins counts as having none.
std::vector<com::ComPtr<IPin>> pins_of(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    std::vector<com::ComPtr<IPin>> found;
    com::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())) || !pins)
        return found;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        // Next hands over a reference; adopting it releases pins of the other direction as well.
        auto held = com::ComPtr<IPin>::adopt(pin);
        PIN_DIRECTION direction;
        if (SUCCEEDED(held->QueryDirection(&direction)) && direction == wanted)
            found.push_back(held);
    }
    return found;
}

// A pin that fails to answer counts as free.
bool connected(IPin* pin)
{
    com::ComPtr<IPin> other;
    return SUCCEEDED(pin->ConnectedTo(other.put())) && other;
}

// The pin info carries a reference to the filter, which the returned pointer takes over. Empty
// when the pin cannot tell.
com::ComPtr<IBaseFilter> owner_of(IPin* pin)
{
    PIN_INFO info {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return {};
    return com::ComPtr<IBaseFilter>::adopt(info.pFilter);
}

class FilterGraph final : public IFilterGraph2, public IMediaControl, public IMediaSeeking, public IMediaEventEx,
                          public IMediaFilter, public IMediaEventSink, public IVideoWindow, public IBasicVideo,
                          public IBasicAudio {
public:
    // The graph begins with a clock of its own, so it is paced even if nobody sets one. The event
    // is of the manual-reset kind and starts unsignalled: it is to stay set for as long as events
    // wait.
    FilterGraph()
        : m_clock(com::ComPtr<IReferenceClock>::adopt(new SystemClock))
        , m_event_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Each interface lives in a base of its own, so the cast decides which method table the
        // caller gets. IUnknown is answered with the same pointer each time, which COM needs to
        // tell whether two pointers mean one object.
        if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
            *object = static_cast<IFilterGraph2*>(this);
        else if (riid == IID_IMediaControl)
            *object = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaSeeking)
            *object = static_cast<IMediaSeeking*>(this);
        else if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent)
            *object = static_cast<IMediaEventEx*>(this);
        else if (riid == IID_IMediaFilter || riid == IID_IPersist)
            *object = static_cast<IMediaFilter*>(this);
        else if (riid == IID_IMediaEventSink)
            *object = static_cast<IMediaEventSink*>(this);
        else if (riid == IID_IVideoWindow)
            *object = static_cast<IVideoWindow*>(this);
        else if (riid == IID_IBasicVideo)
            *object = static_cast<IBasicVideo*>(this);
        else if (riid == IID_IBasicAudio)
            *object = static_cast<IBasicAudio*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        // The count is taken from the decrement itself: read again afterwards, it could show
        // another thread's change or belong to a deleted object.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override
    {
        if (!filter)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (find(filter) != m_filters.end())
            return VFW_E_DUPLICATE_NAME;
        std::wstring unique = name && *name ? name : L"Filter";
        HRESULT result = S_OK;
        // Numbers are tried until the name is free: with "Video" and "Video 1" in the graph,
        // another "Video" becomes "Video 2" and the caller gets the code for a changed name.
        for (int copy = 1; named(unique); ++copy) {
            unique = (name && *name ? std::wstring(name) : L"Filter") + L" " + std::to_wstring(copy);
            result = VFW_S_DUPLICATE_NAME;
        }
        // Nothing is recorded before the filter agrees, so a refusal leaves nothing to undo.
        if (HRESULT joined = filter->JoinFilterGraph(this, unique.c_str()); FAILED(joined))
            return joined;
        filter->SetSyncSource(m_clock.get());
        m_filters.push_back({ com::ComPtr<IBaseFilter>(filter), unique });
        // The newcomer may be a renderer to wait for or the filter that seeks, so what was
        // remembered of both is out of date.
        note_renderers();
        forget_seeker();
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override
    {
        std::lock_guard lock(m_lock);
        auto found = find(filter);
        if (found == m_filters.end())
            return VFW_E_NOT_FOUND;
        // Both ends of each connection are undone while the filter is still a member; otherwise a
        // neighbour would stay tied to a filter that has left.
        for (PIN_DIRECTION direction : { PINDIR_INPUT, PINDIR_OUTPUT })
            for (const auto& pin : pins_of(filter, direction))
                disconnect_both(pin.get());
        filter->JoinFilterGraph(nullptr, nullptr);
        // Drops the graph's reference. note_renderers() must follow, because the event side
        // remembers renderers by bare pointer.
        m_filters.erase(found);
        note_renderers();
        forget_seeker();
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** filters) override
    {
        if (!filters)
            return E_POINTER;
        // The enumerator gets a list of its own: filters added or removed later do not disturb it,
        // and the references keep its filters alive.
        std::vector<com::ComPtr<IBaseFilter>> all;
        {
            std::lock_guard lock(m_lock);
            for (const Entry& entry : m_filters)
                all.push_back(entry.filter);
        }
        *filters = new FilterEnumerator(std::move(all));
        return S_OK;
    }

    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override
    {
        if (!name || !filter)
            return E_POINTER;
        *filter = nullptr;
        std::lock_guard lock(m_lock);
        // The comparison is exact, case included. AddFilter keeps names unique, so the first match
        // is the only one.
        for (const Entry& entry : m_filters)
            if (entry.name == name) {
                *filter = entry.filter.copy();
                return S_OK;
            }
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override
    {
        if (!output || !input)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        // Connections change while stopped alone: seeker() relies on that when it keeps its answer
        // in the other states.
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return output->Connect(input, type);
    }

    HRESULT Disconnect(IPin* pin) override
    {
        if (!pin)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // Undoes this end; the other pin needs a call of its own, which disconnect_both() makes
        // for the graph's internal use.
        return pin->Disconnect();
    }

    // IGraphBuilder
    HRESULT Connect(IPin* output, IPin* input) override
    {
        if (!output || !input)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // Filters that the search took from the table stay in the graph when it succeeds.
        return connect(output, input, connect_depth);
    }

    /// Ends the pin's stream in renderers: through filters of the graph
    /// first, then through filters of the table; each filter put in between
    /// has every output rendered in turn. VFW_S_PARTIAL_RENDER when some
    /// stream behind the pin found no renderer.
    HRESULT Render(IPin* output) override
    {
        if (!output)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        PIN_DIRECTION direction;
        if (FAILED(output->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
            return VFW_E_INVALID_DIRECTION;
        if (connected(output))
            return VFW_E_ALREADY_CONNECTED;
        // Passed down the whole recursion; render_through() sets it where a filter found renderers
        // for some of its free outputs but not for all.
        bool partial = false;
        HRESULT result = render(output, render_depth, partial);
        if (FAILED(result))
            return result;
        return partial ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    // IFilterGraph2
    HRESULT RenderEx(IPin* output, DWORD, DWORD*) override
    {
        if (!output)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // A renderer: a filter of the graph with no output pins and a free
        // input (a splitter not yet connected looks like one too). A direct
        // connection to any of them is tried before one through filters put in
        // between, which are made and dropped again when they do not serve.
        std::vector<com::ComPtr<IPin>> inputs;
        const std::vector<Entry> filters = m_filters;
        for (const Entry& entry : filters) {
            if (!pins_of(entry.filter.get(), PINDIR_OUTPUT).empty())
                continue;
            for (const auto& input : pins_of(entry.filter.get(), PINDIR_INPUT))
                if (!connected(input.get()))
                    inputs.push_back(input);
        }
        for (const auto& input : inputs)
            if (SUCCEEDED(output->Connect(input.get(), nullptr)))
                return S_OK;
        for (const auto& input : inputs)
            if (!connected(input.get()) && SUCCEEDED(connect(output, input.get(), connect_depth)))
                return S_OK;
        return VFW_E_CANNOT_RENDER;
    }

    // IMediaControl
    HRESULT Run() override
    {
        std::lock_guard lock(m_lock);
        // A stopped graph passes through the paused state, so that the filters are set up before
        // they are given a start time.
        if (m_state == State_Stopped)
            if (HRESULT paused = pause_all(); FAILED(paused))
                return paused;
        if (m_state == State_Running)
            return S_OK;
        REFERENCE_TIME start = 0;
        if (m_clock) {
            m_clock->GetTime(&start);
            // Stream time is clock time less the start. Paused at 5 s with the clock at 100 s, the
            // start is 100 + 0.02 - 5 = 95.02 s: the stream goes on from 5 s, 20 ms from now.
            start += start_latency - m_paused_at;
        }
        // Set before the filters run, so WaitForCompletion accepts a caller as soon as anything
        // can end.
        set_running(true);
        for (IBaseFilter* filter : downstream_first())
            filter->Run(start);
        // Kept for Pause, which works out from it how far the stream got.
        m_start = start;
        m_state = State_Running;
        return S_OK;
    }

    HRESULT Pause() override
    {
        std::lock_guard lock(m_lock);
        if (m_state == State_Paused)
            return S_OK;
        if (m_state == State_Running) {
            REFERENCE_TIME now = 0;
            if (m_clock)
                m_clock->GetTime(&now);
            // The stream time reached, which the next Run takes off its start again: started at
            // 95.02 s and paused with the clock at 103 s, it is 7.98 s. Without a clock there is
            // no stream time to keep.
            m_paused_at = m_clock ? now - m_start : 0;
            for (IBaseFilter* filter : downstream_first())
                filter->Pause();
            m_state = State_Paused;
            // Wakes threads in WaitForCompletion, which gives up when the graph no longer runs.
            set_running(false);
            return S_OK;
        }
        HRESULT result = pause_all();
        if (FAILED(result))
            return result;
        // Looks without waiting. S_FALSE says that some filter is still getting ready; GetState
        // can wait for it.
        return cued(0) ? S_OK : S_FALSE;
    }

    HRESULT Stop() override
    {
        std::lock_guard lock(m_lock);
        if (m_state == State_Stopped)
            return S_OK;
        // Read before the filters stop, while the renderers still answer for what they have shown.
        const REFERENCE_TIME position = rendered_position();
        for (IBaseFilter* filter : downstream_first())
            filter->Stop();
        m_state = State_Stopped;
        // Pins may connect and disconnect again: the filter that seeks is looked for afresh.
        forget_seeker();
        set_running(false);
        forget_completion();
        // The next run begins a new segment at stream time 0, so nothing of the old pause may be
        // taken off its start.
        m_paused_at = 0;
        // A later Pause or Run goes on from here.
        if (auto seeking = seeker()) {
            LONGLONG at = position;
            seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        // The renderers are not asked while the graph is stopped; GetPositions answers from this.
        m_position = position;
        return S_OK;
    }

    HRESULT GetState(LONG timeout, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *state = m_state;
        if (m_state == State_Stopped)
            return S_OK;
        // A negative time-out waits as long as cued() allows. The state has been written already,
        // so the caller has it even when the result says that filters are still on their way.
        return cued(timeout < 0 ? INFINITE : static_cast<DWORD>(timeout)) ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }

    // IMediaSeeking: forwarded to the filter that seeks; positions from the renderers.
    HRESULT GetCapabilities(DWORD* capabilities) override { return forward([&](IMediaSeeking* s) { return s->GetCapabilities(capabilities); }); }
    HRESULT IsFormatSupported(const GUID* format) override { return forward([&](IMediaSeeking* s) { return s->IsFormatSupported(format); }); }
    HRESULT GetTimeFormat(GUID* format) override { return forward([&](IMediaSeeking* s) { return s->GetTimeFormat(format); }); }
    HRESULT SetTimeFormat(const GUID* format) override
    {
        std::lock_guard lock(m_lock);
        // The format stays fixed outside the stopped state.
        if (m_state != State_Stopped)
            return VFW_E_WRONG_STATE;
        auto seeking = seeker();
        return seeking ? seeking->SetTimeFormat(format) : E_NOTIMPL;
    }
    HRESULT GetDuration(LONGLONG* duration) override { return forward([&](IMediaSeeking* s) { return s->GetDuration(duration); }); }
    HRESULT GetStopPosition(LONGLONG* stop) override { return forward([&](IMediaSeeking* s) { return s->GetStopPosition(stop); }); }
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override
    {
        return forward([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, target_format, source, source_format); });
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override
    {
        if (!current)
            return E_POINTER;
        // GetPositions is given a place for the stop position, which this caller does not need.
        LONGLONG stop = 0;
        return GetPositions(current, &stop);
    }
    // Either pointer may be null. The position is worked out in media time, turned into the format
    // of the filter that seeks and held to the stop position: when a last sample ends at 60.02 s
    // and the stop is 60 s, the answer is 60 s.
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override
    {
        std::lock_guard lock(m_lock);
        auto seeking = seeker();
        if (!seeking)
            return E_NOTIMPL;
        LONGLONG end = 0;
        if (HRESULT got = seeking->GetStopPosition(&end); FAILED(got))
            return got;
        if (stop)
            *stop = end;
        if (!current)
            return S_OK;
        // Stopped, the position is what Stop or SetPositions left; otherwise it comes from the
        // renderers.
        const REFERENCE_TIME media = m_state == State_Stopped ? m_position : rendered_position();
        // Preset to media time for a filter that fails to name its format.
        GUID format = TIME_FORMAT_MEDIA_TIME;
        seeking->GetTimeFormat(&format);
        if (format == TIME_FORMAT_MEDIA_TIME)
            *current = media;
        else if (FAILED(seeking->ConvertTimeFormat(current, &format, media, &TIME_FORMAT_MEDIA_TIME)))
            *current = 0;
        *current = std::min(*current, end);
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override
    {
        std::lock_guard lock(m_lock);
        auto seeking = seeker();
        if (!seeking)
            return E_NOTIMPL;
        // A relative move counts from what the renderers have shown, so the graph resolves it
        // itself: at 10 s, a move of +5 s goes on as absolute 15 s. The other flag bits are kept.
        if ((current_flags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning && current) {
            LONGLONG now = 0;
            GetCurrentPosition(&now);
            *current += now;
            current_flags = (current_flags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning;
        }
        HRESULT result = seeking->SetPositions(current, current_flags, stop, stop_flags);
        // A call that leaves the current position alone, to set a new stop perhaps, must not
        // restart the stream's time or the count of ended renderers.
        if (FAILED(result) || (current_flags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
            return result;
        if (current) {
            GUID format = TIME_FORMAT_MEDIA_TIME;
            seeking->GetTimeFormat(&format);
            // m_position is held in media time, so another format is converted just below.
            m_position = *current;
            if (!(format == TIME_FORMAT_MEDIA_TIME))
                seeking->ConvertTimeFormat(&m_position, &TIME_FORMAT_MEDIA_TIME, *current, &format);
        }
        // The new segment's samples start again at stream time 0.
        m_paused_at = 0;
        forget_completion();
        // Running filters still hold the old start. With the clock at 200 s they now get 200.02 s,
        // and the new segment's time 0 falls 20 ms from now.
        if (m_state == State_Running && m_clock) {
            REFERENCE_TIME start = 0;
            m_clock->GetTime(&start);
            m_start = start + start_latency;
            for (IBaseFilter* filter : downstream_first())
                filter->Run(m_start);
        }
        return result;
    }

    // IMediaFilter
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }
    // The same question through the other interface: INFINITE turns into -1 as a LONG, which is
    // the endless wait there.
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override
    {
        OAFilterState got = 0;
        HRESULT result = GetState(static_cast<LONG>(timeout), &got);
        if (state)
            *state = static_cast<FILTER_STATE>(got);
        return result;
    }
    // The caller's start time is not used; the graph works out its own from its clock.
    HRESULT Run(REFERENCE_TIME) override { return Run(); }
    HRESULT SetSyncSource(IReferenceClock* clock) override
    {
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // Null is allowed: Run then passes a start of 0 and Pause keeps no stream time. The clock
        // goes to all filters, and AddFilter gives it to those that come later.
        m_clock = com::ComPtr<IReferenceClock>(clock);
        for (const Entry& entry : m_filters)
            entry.filter->SetSyncSource(clock);
        return S_OK;
    }
    HRESULT GetSyncSource(IReferenceClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *clock = m_clock.copy();
        return S_OK;
    }

    // IMediaEventSink: EC_COMPLETE from a renderer counts until every renderer sent it.
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override
    {
        // Takes the event lock and not the graph lock, so a streaming thread can report while
        // another thread holds the graph in Stop or GetState.
        std::lock_guard lock(m_event_lock);
        if (code == EC_COMPLETE) {
            // The second parameter names the renderer that ended. The pointer serves as a key and
            // is not called through.
            m_completed.insert(reinterpret_cast<IBaseFilter*>(param2));
            // With two renderers, the first report returns here and the second goes on. A graph
            // without renderers passes at the first report.
            for (IBaseFilter* renderer : m_renderers)
                if (!m_completed.count(renderer))
                    return S_OK;
            // A renderer that reports twice does not bring a second event.
            if (m_complete_queued)
                return S_OK;
            m_complete_queued = true;
            m_finished = EC_COMPLETE;
            // The application gets one event for the whole graph: success, and no single filter
            // named.
            param1 = S_OK;
            param2 = 0;
        } else if (code == EC_USERABORT || code == EC_ERRORABORT) {
            // An abort ends WaitForCompletion at once, whichever renderers are still playing.
            m_finished = code;
        }
        // Needed besides the wake-up in queue_event(), which drops the event when the queue is
        // full or switched off: WaitForCompletion must see the end even then.
        m_event_changed.notify_all();
        queue_event(code, param1, param2);
        return S_OK;
    }

    // IMediaEvent
    HRESULT GetEventHandle(OAEVENT* handle) override
    {
        if (!handle)
            return E_POINTER;
        *handle = reinterpret_cast<OAEVENT>(m_event_handle);
        return m_event_handle ? S_OK : E_FAIL;
    }
    // Takes the oldest event. A negative time-out waits without limit, 0 just looks; on a time-out
    // the results are set to 0.
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override
    {
        if (!code || !param1 || !param2)
            return E_POINTER;
        std::unique_lock lock(m_event_lock);
        const auto waiting = [this] { return !m_events.empty(); };
        if (timeout < 0)
            m_event_changed.wait(lock, waiting);
        else if (!m_event_changed.wait_for(lock, std::chrono::milliseconds(timeout), waiting)) {
            *code = 0;
            *param1 = *param2 = 0;
            return E_ABORT;
        }
        const Event next = m_events.front();
        m_events.pop_front();
        // The handle stays signalled until the last event is taken, so one wait on it can be
        // followed by reading until nothing is left.
        if (m_events.empty() && m_event_handle)
            ResetEvent(m_event_handle);
        *code = next.code;
        *param1 = next.param1;
        *param2 = next.param2;
        return S_OK;
    }
    // Watches the completion state and not the queue, so the events remain there for GetEvent and
    // the wait works with events switched off.
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        std::unique_lock lock(m_event_lock);
        // Refused unless the graph runs: paused or stopped, it would not reach an end by itself.
        if (!m_running)
            return VFW_E_WRONG_STATE;
        // Also satisfied when another thread pauses or stops the graph, so the caller is not left
        // waiting.
        const auto done = [this] { return m_finished != 0 || !m_running; };
        if (timeout < 0)
            m_event_changed.wait(lock, done);
        else if (!m_event_changed.wait_for(lock, std::chrono::milliseconds(timeout), done))
            return E_ABORT;
        // Woken by a pause or stop and not by an end.
        if (m_finished == 0)
            return VFW_E_WRONG_STATE;
        *code = m_finished;
        return S_OK;
    }
    HRESULT CancelDefaultHandling(LONG) override { return S_OK; }
    HRESULT RestoreDefaultHandling(LONG) override { return S_OK; }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // IMediaEventEx
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override
    {
        std::lock_guard lock(m_event_lock);
        // A null window switches the messages off. Below, one message stands for all the events
        // already waiting, however many there are.
        m_notify_window = reinterpret_cast<HWND>(window);
        m_notify_message = static_cast<UINT>(message);
        m_notify_instance = instance;
        // Events already waiting are announced as well.
        if (m_notify_window && !m_events.empty())
            PostMessageW(m_notify_window, m_notify_message, 0, m_notify_instance);
        return S_OK;
    }
    HRESULT SetNotifyFlags(LONG flags) override
    {
        // Bits other than the one known flag are refused and change nothing.
        if (flags & ~AM_MEDIAEVENT_NONOTIFY)
            return E_INVALIDARG;
        std::lock_guard lock(m_event_lock);
        m_notify_flags = flags;
        // Switching events off also throws away those waiting, and the handle must then no longer
        // say that there are some.
        if (flags & AM_MEDIAEVENT_NONOTIFY) {
            m_events.clear();
            if (m_event_handle)
                ResetEvent(m_event_handle);
        }
        return S_OK;
    }
    HRESULT GetNotifyFlags(LONG* flags) override
    {
        if (!flags)
            return E_POINTER;
        std::lock_guard lock(m_event_lock);
        *flags = m_notify_flags;
        return S_OK;
    }

    // IVideoWindow, IBasicVideo, IBasicAudio: the first filter of the graph that has it.
    HRESULT put_Owner(OAHWND owner) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->put_Owner(owner); }); }
    // With no such filter in the graph these calls return E_NOINTERFACE and leave the caller's
    // variables as they were.
    HRESULT get_Owner(OAHWND* owner) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->get_Owner(owner); }); }
    HRESULT put_WindowStyle(LONG style) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->put_WindowStyle(style); }); }
    HRESULT get_WindowStyle(LONG* style) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->get_WindowStyle(style); }); }
    HRESULT put_MessageDrain(OAHWND drain) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->put_MessageDrain(drain); }); }
    HRESULT get_MessageDrain(OAHWND* drain) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->get_MessageDrain(drain); }); }
    HRESULT put_Visible(LONG visible) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->put_Visible(visible); }); }
    HRESULT get_Visible(LONG* visible) override { return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->get_Visible(visible); }); }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override
    {
        return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->SetWindowPosition(left, top, width, height); });
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override
    {
        return to<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->GetWindowPosition(left, top, width, height); });
    }
    HRESULT get_AvgTimePerFrame(REFERENCE_TIME* time) override { return to<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* v) { return v->get_AvgTimePerFrame(time); }); }
    HRESULT GetVideoSize(LONG* width, LONG* height) override { return to<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* v) { return v->GetVideoSize(width, height); }); }
    HRESULT put_Volume(LONG volume) override { return to<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->put_Volume(volume); }); }
    HRESULT get_Volume(LONG* volume) override { return to<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->get_Volume(volume); }); }
    HRESULT put_Balance(LONG balance) override { return to<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->put_Balance(balance); }); }
    HRESULT get_Balance(LONG* balance) override { return to<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->get_Balance(balance); }); }

private:
    // The name is the one the filter was told when it joined, made unique by AddFilter.
    struct Entry {
        com::ComPtr<IBaseFilter> filter;
        std::wstring name;
    };

    // Private, so that the object is ended by Release() alone.
    ~FilterGraph()
    {
        // Releasing a running graph stops it, which ends every streaming thread.
        Stop();
        std::lock_guard lock(m_lock);
        // All connections are undone before the first filter is told to leave, so no filter goes
        // while a neighbour is still tied to it.
        for (const Entry& entry : m_filters)
            for (PIN_DIRECTION direction : { PINDIR_INPUT, PINDIR_OUTPUT })
                for (const auto& pin : pins_of(entry.filter.get(), direction))
                    disconnect_both(pin.get());
        for (const Entry& entry : m_filters)
            entry.filter->JoinFilterGraph(nullptr, nullptr);
        // Closed last, after the filters have been told that they have no graph to notify.
        if (m_event_handle)
            CloseHandle(m_event_handle);
    }

    std::vector<Entry>::iterator find(IBaseFilter* filter)
    {
        return std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.get() == filter; });
    }
    bool named(const std::wstring& name) const
    {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
    }

    static void disconnect_both(IPin* pin)
    {
        // The other pin is asked for first: once this one is disconnected it can no longer name
        // it.
        com::ComPtr<IPin> other;
        if (SUCCEEDED(pin->ConnectedTo(other.put())) && other)
            other->Disconnect();
        pin->Disconnect();
    }

    /// Direct, then through filters of the graph, then through filters of the table.
    HRESULT connect(IPin* output, IPin* input, int depth)
    {
        if (SUCCEEDED(output->Connect(input, nullptr)))
            return S_OK;
        // Depth 4 allows four filters in between: each one put in lowers it by one, and at 0 just
        // the direct link above is tried. may_lead() then spares a search that cannot succeed.
        if (depth <= 0 || !may_lead(output, input))
            return VFW_E_CANNOT_CONNECT;
        const com::ComPtr<IBaseFilter> from = owner_of(output), to = owner_of(input);
        // A copy, because the search adds filters to m_filters and removes them again, which would
        // upset a walk over the list itself.
        const std::vector<Entry> filters = m_filters;
        for (const Entry& entry : filters) {
            // The filters at both ends are no candidates: going through them would lead the stream
            // back into itself.
            if (entry.filter.get() == from.get() || entry.filter.get() == to.get())
                continue;
            if (SUCCEEDED(connect_through(entry.filter.get(), output, input, depth)))
                return S_OK;
        }
        const bool joined
            = through_new_filter(output, [&](IBaseFilter* inserted) { return connect_through(inserted, output, input, depth); });
        return joined ? S_OK : VFW_E_CANNOT_CONNECT;
    }

    /// Whether filters of the graph or of the table could lead a stream from
    /// the output to the input, by the major types their routes take and
    /// give. False only when the filters of both pins and every filter that
    /// could be put between them answer routes (a table's class by what it
    /// was registered with), and no major type the output offers, or that
    /// filters taking it give in turn, is one the input's filter takes: the
    /// search between them would fail, after opening every decoder on the way.
    bool may_lead(IPin* output, IPin* input)
    {
        // Empty for a filter that does not tell its routes. Below, such an unknown makes the
        // answer true, so that no possible connection is ruled out by mistake.
        const auto routes_of = [](IBaseFilter* filter) {
            com::ComPtr<IMediaRoutes> routes;
            if (filter && FAILED(filter->QueryInterface(IID_IMediaRoutes, routes.put_void())))
                routes.reset();
            return routes;
        };
        const com::ComPtr<IBaseFilter> to = owner_of(input);
        const com::ComPtr<IMediaRoutes> target = routes_of(to.get());
        if (!target || !routes_of(owner_of(output).get()))
            return true;
        // Filters of the graph with a free input; the others stay as they are while the search runs.
        std::vector<com::ComPtr<IMediaRoutes>> between;
        for (const Entry& entry : m_filters) {
            if (entry.filter.get() == to.get())
                continue;
            const auto inputs = pins_of(entry.filter.get(), PINDIR_INPUT);
            // True for a filter with no inputs as well, so sources are left out along with those
            // fully connected.
            if (std::all_of(inputs.begin(), inputs.end(), [](const auto& pin) { return connected(pin.get()); }))
                continue;
            com::ComPtr<IMediaRoutes> routes = routes_of(entry.filter.get());
            if (!routes)
                return true;
            between.push_back(std::move(routes));
        }
        // Both the types found so far and the list of work: reach() appends to it while the loop
        // below walks it.
        std::vector<GUID> reached;
        // False when one of the types is any type.
        const auto reach = [&](const std::vector<GUID>& majors) {
            for (const GUID& major : majors) {
                if (major == GUID_NULL)
                    return false;
                if (std::find(reached.begin(), reached.end(), major) == reached.end())
                    reached.push_back(major);
            }
            return true;
        };
        com::ComPtr<IEnumMediaTypes> types;
        if (SUCCEEDED(output->EnumMediaTypes(types.put())) && types) {
            AM_MEDIA_TYPE* type = nullptr;
            while (types->Next(1, &type, nullptr) == S_OK) {
                // The answer is kept until the type has been freed, so the early return does not
                // leak it.
                const bool known = reach({ type->majortype });
                DeleteMediaType(type);
                if (!known)
                    return true;
            }
        }
        // An output that names no type may still agree on one with an input.
        if (reached.empty())
            return true;
        const std::vector<FilterEntry> table = registered_filters();
        // Used again for each filter, and read after a Route that answered S_OK.
        std::vector<GUID> gives;
        // Goes by index, as the list grows on the way. Say the output offers a byte stream, a
        // class of the table takes it and gives video and audio, and the input takes video: the
        // first round adds the two types, and the second finds video taken. A type is entered
        // once, so filters that feed each other do not keep the loop going.
        for (size_t next = 0; next < reached.size(); ++next) {
            const GUID major = reached[next];
            if (target->Route(major, nullptr) == S_OK)
                return true;
            for (const auto& routes : between)
                if (routes->Route(major, &gives) == S_OK && !reach(gives))
                    return true;
            for (const FilterEntry& entry : table) {
                const bool takes = std::any_of(entry.inputs.begin(), entry.inputs.end(), [&](const auto& in) { return in.first == major; });
                // A class registered without its output types might give anything. Subtypes are
                // left out of the comparison, so the answer errs towards searching.
                if (takes && (!entry.gives || !reach(*entry.gives)))
                    return true;
            }
        }
        return false;
    }

    /// Adds filters of the table that take one of the output's types, best
    /// merit first, until through(filter) succeeds; each one it fails on is
    /// removed again. False when none served.
    template <class Through>
    bool through_new_filter(IPin* output, Through through)
    {
        // Gathered once, before any filter is added, and used for all candidates.
        MediaTypes offered;
        com::ComPtr<IEnumMediaTypes> types;
        if (SUCCEEDED(output->EnumMediaTypes(types.put())) && types) {
            AM_MEDIA_TYPE* type = nullptr;
            while (types->Next(1, &type, nullptr) == S_OK) {
                offered.emplace_back(type->majortype, type->subtype);
                DeleteMediaType(type);
            }
        }
        // Walks a copy of the table, already in order of merit, so the table's lock is not held
        // while filters are created and connected.
        for (const FilterEntry& candidate : registered_filters()) {
            const bool fits = std::any_of(offered.begin(), offered.end(), [&](const auto& o) {
                // The major types must be equal; a registered subtype of GUID_NULL takes any
                // subtype.
                return std::any_of(candidate.inputs.begin(), candidate.inputs.end(), [&](const auto& in) {
                    return in.first == o.first && (in.second == GUID_NULL || in.second == o.second);
                });
            });
            if (!fits)
                continue;
            com::ComPtr<IBaseFilter> inserted;
            // A class that cannot be created, or a filter that will not join, is passed over for
            // the next in merit.
            if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, inserted.put_void())))
                continue;
            if (FAILED(AddFilter(inserted.get(), candidate.name.c_str())))
                continue;
            // On success the filter stays: the graph has a reference of its own by now, so
            // dropping this one does no harm.
            if (SUCCEEDED(through(inserted.get())))
                return true;
            RemoveFilter(inserted.get());
        }
        return false;
    }

    /// output -> the filter's free input; one of its free outputs -> input. Undone on failure.
    HRESULT connect_through(IBaseFilter* filter, IPin* output, IPin* input, int depth)
    {
        for (const auto& middle_in : pins_of(filter, PINDIR_INPUT)) {
            if (connected(middle_in.get()) || FAILED(output->Connect(middle_in.get(), nullptr)))
                continue;
            // From here the filter's output looks for the input in turn, by a direct link or
            // through yet another filter.
            for (const auto& middle_out : pins_of(filter, PINDIR_OUTPUT))
                if (!connected(middle_out.get()) && SUCCEEDED(connect(middle_out.get(), input, depth - 1)))
                    return S_OK;
            // No output got through, so the connection is taken back: the output has to be free
            // for the next input or the next filter.
            disconnect_both(middle_in.get());
        }
        return VFW_E_CANNOT_CONNECT;
    }

    /// Every filter after the filters its outputs lead to.
    std::vector<IBaseFilter*> downstream_first()
    {
        // The order lets a filter be ready to receive before the one that feeds it starts to
        // deliver.
        std::vector<IBaseFilter*> order;
        std::vector<IBaseFilter*> left;
        for (const Entry& entry : m_filters)
            left.push_back(entry.filter.get());
        // Each round takes the filters whose outputs lead to none still in left. With source,
        // decoder and renderer added in that order, the first round takes the renderer, the second
        // the decoder and the third the source.
        while (!left.empty()) {
            bool moved = false;
            for (auto it = left.begin(); it != left.end();) {
                bool ready = true;
                for (const auto& out : pins_of(*it, PINDIR_OUTPUT)) {
                    com::ComPtr<IPin> other;
                    // An unconnected output puts no demand on the order.
                    if (FAILED(out->ConnectedTo(other.put())) || !other)
                        continue;
                    auto next = owner_of(other.get());
                    if (std::find(left.begin(), left.end(), next.get()) != left.end())
                        ready = false;
                }
                if (ready) {
                    order.push_back(*it);
                    it = left.erase(it);
                    moved = true;
                } else {
                    ++it;
                }
            }
            // Filters connected in a ring would wait for each other forever. The rest is appended
            // as it stands, so that they too get their call.
            if (!moved) {
                order.insert(order.end(), left.begin(), left.end());
                break;
            }
        }
        return order;
    }

    HRESULT pause_all()
    {
        // Before the first filter pauses, so that a report from the new cue is not wiped away with
        // the old ones.
        forget_completion();
        for (IBaseFilter* filter : downstream_first())
            if (HRESULT paused = filter->Pause(); FAILED(paused)) {
                // All are stopped, those not yet paused too. The state has not been changed, so
                // the graph still counts as stopped.
                for (IBaseFilter* stopping : downstream_first())
                    stopping->Stop();
                return paused;
            }
        m_state = State_Paused;
        return S_OK;
    }

    /// Whether every filter reached the state within the time-out.
    bool cued(DWORD timeout)
    {
        // One deadline for all the filters together: if the first takes 300 of 500 ms, the others
        // share 200. INFINITE is cut to an hour.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 3600000 : timeout);
        for (const Entry& entry : m_filters) {
            for (;;) {
                FILTER_STATE state;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                // Time already used up becomes 0, which is a mere look. Any result but the
                // intermediate one ends the wait for this filter, a failure too.
                if (entry.filter->GetState(static_cast<DWORD>(std::max<long long>(0, left.count())), &state) != VFW_S_STATE_INTERMEDIATE)
                    break;
                // A filter may answer before its time is up; it is asked again until the deadline
                // has passed.
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
            }
        }
        return true;
    }

    /// The furthest media time a renderer has shown; the stop position once every renderer ended.
    REFERENCE_TIME rendered_position()
    {
        REFERENCE_TIME furthest = m_position;
        bool any = false, all_ended = true;
        for (const com::ComPtr<IRenderedPosition>& renderer : m_rendered) {
            REFERENCE_TIME position = 0;
            BOOL ended = FALSE;
            renderer->GetRendered(&position, &ended);
            // The first renderer replaces the starting value, so an old m_position further on
            // cannot win; after that the largest counts: 4.0 s and 4.2 s give 4.2 s.
            furthest = any ? std::max(furthest, position) : position;
            any = true;
            all_ended = all_ended && ended;
        }
        // The last samples may end a little off the stop position; once all renderers have ended,
        // the stop itself is the answer, in media time like the rest.
        if (any && all_ended)
            if (auto seeking = seeker()) {
                LONGLONG stop = 0;
                GUID format = TIME_FORMAT_MEDIA_TIME;
                seeking->GetTimeFormat(&format);
                if (SUCCEEDED(seeking->GetStopPosition(&stop))) {
                    if (!(format == TIME_FORMAT_MEDIA_TIME))
                        seeking->ConvertTimeFormat(&stop, &TIME_FORMAT_MEDIA_TIME, stop, &format);
                    return stop;
                }
            }
        // A graph without renderers stays at the last position set.
        return any ? furthest : m_position;
    }

    /// The filter that seeks: the first one added that answers IMediaSeeking
    /// and can seek now (a splitter left unconnected cannot). A graph that is
    /// not stopped keeps what it found: its pins do not connect or disconnect
    /// then, and a filter that joins or leaves makes it look again.
    com::ComPtr<IMediaSeeking> seeker()
    {
        if (m_seeker_known)
            return m_seeker;
        com::ComPtr<IMediaSeeking> found;
        for (const Entry& entry : m_filters) {
            com::ComPtr<IMediaSeeking> seeking;
            DWORD capabilities = 0;
            // Having the interface is not enough: the filter must also tell its capabilities,
            // which shows that it can seek at present.
            if (SUCCEEDED(entry.filter->QueryInterface(IID_IMediaSeeking, seeking.put_void())) && seeking
                && SUCCEEDED(seeking->GetCapabilities(&capabilities))) {
                found = std::move(seeking);
                break;
            }
        }
        // A search that found nothing is remembered too, which is why a flag stands beside the
        // pointer.
        if (m_state != State_Stopped) {
            m_seeker = found;
            m_seeker_known = true;
        }
        return found;
    }

    /// Under the graph lock.
    void forget_seeker()
    {
        m_seeker.reset();
        m_seeker_known = false;
    }

    // Runs the call on the filter that seeks, with the graph lock held throughout; E_NOTIMPL when
    // there is none.
    template <class F>
    HRESULT forward(F call)
    {
        std::lock_guard lock(m_lock);
        auto seeking = seeker();
        return seeking ? call(seeking.get()) : E_NOTIMPL;
    }

    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    /// Under the event lock.
    void queue_event(LONG code, LONG_PTR param1, LONG_PTR param2)
    {
        // A dropped event is lost to GetEvent and to the window, but Notify has already recorded
        // an end for WaitForCompletion.
        if ((m_notify_flags & AM_MEDIAEVENT_NONOTIFY) || m_events.size() >= max_events)
            return;
        m_events.push_back({ code, param1, param2 });
        if (m_event_handle)
            SetEvent(m_event_handle);
        // Wakes all waiters, because GetEvent and WaitForCompletion share the condition: waking
        // one could pick the thread that has no use for the event.
        m_event_changed.notify_all();
        if (m_notify_window)
            PostMessageW(m_notify_window, m_notify_message, 0, m_notify_instance);
    }

    /// The renderers whose EC_COMPLETE the graph waits for, and whose
    /// positions it reads (under the graph lock).
    void note_renderers()
    {
        // Gathered before the event lock is taken, so no filter is called with that lock held.
        std::set<IBaseFilter*> renderers;
        m_rendered.clear();
        for (const Entry& entry : m_filters) {
            com::ComPtr<IRenderedPosition> renderer;
            if (SUCCEEDED(entry.filter->QueryInterface(IID_IRenderedPosition, renderer.put_void())) && renderer) {
                renderers.insert(entry.filter.get());
                m_rendered.push_back(std::move(renderer));
            }
        }
        std::lock_guard lock(m_event_lock);
        m_renderers = std::move(renderers);
        // A filter that has left must not count as ended: its address could come back as that of a
        // new renderer.
        std::erase_if(m_completed, [&](IBaseFilter* f) { return !m_renderers.count(f); });
    }

    /// A stop, a seek or a new cue starts the count of ended renderers again.
    void forget_completion()
    {
        std::lock_guard lock(m_event_lock);
        m_completed.clear();
        m_complete_queued = false;
        m_finished = 0;
    }

    // Notifies in both directions; the waiters in WaitForCompletion check the flag themselves.
    void set_running(bool running)
    {
        std::lock_guard lock(m_event_lock);
        m_running = running;
        m_event_changed.notify_all();
    }

    // Finds the filter under the graph lock but calls it after letting go, so a slow window or
    // sound call holds up no other method. The reference in found keeps the object alive
    // meanwhile.
    template <class Interface, class F>
    HRESULT to(REFIID iid, F call)
    {
        com::ComPtr<Interface> found;
        {
            std::lock_guard lock(m_lock);
            for (const Entry& entry : m_filters)
                if (SUCCEEDED(entry.filter->QueryInterface(iid, found.put_void())) && found)
                    break;
        }
        return found ? call(found.get()) : E_NOINTERFACE;
    }

    /// Connects the output to a free input of a filter of the graph, or of a
    /// new filter of the table, whose outputs render in turn. Undone on failure.
    HRESULT render(IPin* output, int depth, bool& partial)
    {
        // Ends a chain that would grow without reaching a renderer: each filter passed on the way
        // lowers the depth by one.
        if (depth <= 0)
            return VFW_E_CANNOT_RENDER;
        const com::ComPtr<IBaseFilter> from = owner_of(output);
        // A copy for the same reason as in connect(): rendering may add and remove filters.
        const std::vector<Entry> filters = m_filters;
        for (const Entry& entry : filters) {
            if (entry.filter.get() == from.get())
                continue;
            if (SUCCEEDED(render_through(entry.filter.get(), output, depth, partial)))
                return S_OK;
        }
        const bool rendered
            = through_new_filter(output, [&](IBaseFilter* inserted) { return render_through(inserted, output, depth, partial); });
        return rendered ? S_OK : VFW_E_CANNOT_RENDER;
    }

    // Connects the output to one of the filter's free inputs and renders what comes out behind it.
    // Succeeds when the filter is itself an end or at least one of its free outputs found one.
    HRESULT render_through(IBaseFilter* filter, IPin* output, int depth, bool& partial)
    {
        for (const auto& input : pins_of(filter, PINDIR_INPUT)) {
            if (connected(input.get()) || FAILED(output->Connect(input.get(), nullptr)))
                continue;
            // Asked for after the input is connected: a splitter may have no output pins until it
            // knows its stream.
            const auto outputs = pins_of(filter, PINDIR_OUTPUT);
            if (outputs.empty())
                return S_OK;
            // Outputs already connected are left out of both counts. A splitter with three free
            // outputs, two of which find a renderer, gives 2 of 3: it is kept and the result is
            // marked partial.
            int rendered = 0, free = 0;
            for (const auto& next : outputs) {
                if (connected(next.get()))
                    continue;
                ++free;
                if (SUCCEEDED(render(next.get(), depth - 1, partial)))
                    ++rendered;
            }
            if (rendered > 0) {
                if (rendered < free)
                    partial = true;
                return S_OK;
            }
            // Nothing behind this input could be rendered, so the output is freed for the next
            // attempt.
            disconnect_both(input.get());
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Recursive, because public methods are also used from inside: the connection search holds it
    // and calls AddFilter and RemoveFilter, which lock it again.
    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    /// The renderers of m_filters, in their order.
    std::vector<com::ComPtr<IRenderedPosition>> m_rendered;
    /// What seeker() found while the graph was not stopped.
    com::ComPtr<IMediaSeeking> m_seeker;
    bool m_seeker_known = false;
    com::ComPtr<IReferenceClock> m_clock;
    FILTER_STATE m_state = State_Stopped;
    // The clock time at which stream time 0 falls, from the last start.
    REFERENCE_TIME m_start = 0;
    // The stream time at which the graph was paused; a stop or a seek sets it back to 0.
    REFERENCE_TIME m_paused_at = 0;
    // In media time: where the graph stands when stopped, and the fallback when no renderer tells
    // a position.
    REFERENCE_TIME m_position = 0;
    // Starts at one, the reference of whoever creates the graph.
    std::atomic<ULONG> m_references { 1 };

    // Guards the members below, except the handle itself, which stays the same from constructor to
    // destructor. Code that holds it must not take the graph lock.
    std::mutex m_event_lock;
    std::condition_variable m_event_changed;
    HANDLE m_event_handle;
    std::deque<Event> m_events;
    HWND m_notify_window = nullptr;
    UINT m_notify_message = 0;
    LONG_PTR m_notify_instance = 0;
    LONG m_notify_flags = 0;
    // Bare pointers, for comparison alone; note_renderers() renews them whenever a filter joins or
    // leaves.
    std::set<IBaseFilter*> m_renderers;
    std::set<IBaseFilter*> m_completed;
    bool m_complete_queued = false;
    // The event code that ended playback, 0 while nothing has.
    LONG m_finished = 0;
    // Tells under the event lock whether the graph runs, so WaitForCompletion can sleep without
    // holding up the graph.
    bool m_running = false;
};

// Lets the graph be created by its class id from the time this object is constructed.
const com::ClassRegistration g_registration(CLSID_FilterGraph, com::create_object<FilterGraph>);

}

}
