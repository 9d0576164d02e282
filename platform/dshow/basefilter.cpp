/*
 * Implements the common base of DirectShow filters and their pins: reference counting, the change
 * between stopped, paused and running, and the agreement of two pins on a media type. Derived
 * classes supply the pins, the media types and the hooks run around a connection. A connecting pin
 * picks a type in Connect, reserves itself in AttemptConnection and calls the other pin's
 * ReceiveConnection, and either side undoes its own part on failure. Connections are made and
 * broken only while the filter is stopped, and starting or stopping it calls each connected pin's
 * Active or Inactive. Filter and pins work under recursive mutexes passed in by pointer, so a
 * method holding one may call another that takes it.
 */
#include "platform/dshow/basefilter.h"

#include "platform/com/enumerator.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

/// Hands out a copy of a media type; null when out of memory.
struct HandMediaType {
    // The receiver of the type owns it and frees it with DeleteMediaType, as Connect does with the
    // types it enumerates.
    static AM_MEDIA_TYPE* give(const CMediaType& type) { return CreateMediaType(&type); }
};

using PinEnumerator = com::SnapshotEnumerator<IEnumPins, IID_IEnumPins, com::ComPtr<IPin>, IPin, com::HandReference>;
using TypeEnumerator
    = com::SnapshotEnumerator<IEnumMediaTypes, IID_IEnumMediaTypes, CMediaType, AM_MEDIA_TYPE, HandMediaType>;

// Cuts a name that is too long and always ends it with a null: a size of 128 keeps at most 127
// characters. The size must be at least 1, or size - 1 wraps round.
void copy_name(const std::wstring& name, WCHAR* target, size_t size)
{
    const size_t length = std::min(name.size(), size - 1);
    std::wmemcpy(target, name.data(), length);
    target[length] = L'\0';
}

}

// Both arguments are ignored, so an outer object passed here is not used for aggregation.
CUnknown::CUnknown(LPCWSTR, IUnknown*) { }

// The end of the chain: it knows no interface, not even IUnknown, so each derived class must
// answer for that itself.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    return ++m_references;
}

ULONG CUnknown::NonDelegatingRelease()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

// Stores the pointer as it is, so the caller must first cast to the interface asked for. The
// reference added here belongs to whoever receives the pointer.
HRESULT GetInterface(IUnknown* unknown, void** object)
{
    if (!object)
        return E_POINTER;
    *object = unknown;
    unknown->AddRef();
    return S_OK;
}

CBaseFilter::CBaseFilter(LPCWSTR name, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid)
    : CUnknown(name, outer)
    , m_pLock(lock)
    , m_clsid(clsid)
{
}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    // IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer serves all
    // four.
    if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// A pin that fails does not keep the others from being stopped: the loop goes on, the first
// failure is returned, and the filter counts as stopped either way. Pins still see the old state
// during Inactive.
HRESULT CBaseFilter::Stop()
{
    std::lock_guard lock(*m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* pin = GetPin(i); pin && pin->IsConnected())
                if (HRESULT inactive = pin->Inactive(); FAILED(inactive) && SUCCEEDED(result))
                    result = inactive;
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause()
{
    std::lock_guard lock(*m_pLock);
    // Pins are started only when coming from stopped; from running, just the state changes. A
    // pin's failure returns before the state is set, so the filter still reports stopped.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* pin = GetPin(i); pin && pin->IsConnected())
                if (HRESULT active = pin->Active(); FAILED(active))
                    return active;
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start)
{
    std::lock_guard lock(*m_pLock);
    // Going straight from stopped to running passes through Pause, which is what activates the
    // pins.
    if (m_State == State_Stopped)
        if (HRESULT paused = Pause(); FAILED(paused))
            return paused;
    m_tStart = start;
    m_State = State_Running;
    return S_OK;
}

// The timeout is unused: the answer is the present state, given at once.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    std::lock_guard lock(*m_pLock);
    m_pClock = com::ComPtr<IReferenceClock>(clock);
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    *clock = m_pClock.copy();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    // The pins are gathered under the lock into a list of their own, so the enumerator walks the
    // pins as they were at this call.
    std::vector<com::ComPtr<IPin>> all;
    {
        std::lock_guard lock(*m_pLock);
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* pin = GetPin(i))
                all.emplace_back(static_cast<IPin*>(pin));
    }
    *pins = new PinEnumerator(std::move(all));
    return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    *pin = nullptr;
    std::lock_guard lock(*m_pLock);
    // With two pins of the same name the first one is found. GetInterface adds the caller's
    // reference.
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id)
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    copy_name(m_name, info->achName, MAX_FILTER_NAME);
    // The caller gets a reference to the graph and must release it; outside a graph the pointer is
    // null.
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    std::lock_guard lock(*m_pLock);
    // The graph holds its filters; a filter does not hold its graph.
    m_pGraph = graph;
    // Leaving the graph, with a null graph, also clears the name.
    m_name = graph && name ? name : L"";
    return S_OK;
}

CBasePin::CBasePin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result,
    LPCWSTR name, PIN_DIRECTION direction)
    : CUnknown(object_name, nullptr)
    , m_pFilter(filter)
    , m_pLock(lock)
    , m_pName(name ? name : L"")
    , m_dir(direction)
{
    if (result)
        *result = S_OK;
}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IUnknown || riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// The base pin offers no types. This is a success code, so loops over the types must compare with
// S_OK; a SUCCEEDED test would never end them.
HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type)
{
    m_mt = *type;
    return S_OK;
}

// Two pins connect only when their directions differ: an output offered another output gets
// VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction)))
        return E_FAIL;
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Hook for undoing a connection. It also runs after a failed attempt, even when the receiver
// refused and CompleteConnect was never called, so an override must cope with having nothing to
// undo.
HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

// Tries one media type in three steps: reserve this pin under the lock, ask the receiver without
// it, then complete or roll back. The rollback leaves the pin unconnected, so Connect can try the
// next type.
HRESULT CBasePin::AttemptConnection(IPin* receiver, const CMediaType* type)
{
    {
        std::lock_guard lock(*m_pLock);
        // The lock was let go since Connect looked: another connection or a
        // start may have come in between.
        if (m_Connected)
            return VFW_E_ALREADY_CONNECTED;
        if (m_pFilter->state() != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // S_FALSE also means refusal but would pass as success to the caller, so it is turned into
        // an error code.
        if (HRESULT checked = CheckMediaType(type); checked != S_OK)
            return FAILED(checked) ? checked : VFW_E_TYPE_NOT_ACCEPTED;
        // Taken while the receiver answers, so that no second connection starts.
        m_Connected = com::ComPtr<IPin>(receiver);
        SetMediaType(type);
    }
    HRESULT result = receiver->ReceiveConnection(this, type);
    if (SUCCEEDED(result)) {
        result = CompleteConnect(receiver);
        if (SUCCEEDED(result))
            return S_OK;
        // The receiver has already accepted and holds its end, so it must be told to let go.
        receiver->Disconnect();
    }
    std::lock_guard lock(*m_pLock);
    // BreakConnect comes before the resets, so an override still finds the peer and the type in
    // place.
    BreakConnect();
    m_Connected.reset();
    m_mt = CMediaType();
    return result;
}

HRESULT CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type)
{
    if (!receiver)
        return E_POINTER;
    // The receiver is called without this pin's lock: it takes its own filter's
    // lock, and a filter that connects to this one the other way round takes
    // the two in the other order. The lock is held only to read this pin's own
    // state; AttemptConnection looks again before it connects.
    {
        std::lock_guard lock(*m_pLock);
        if (m_Connected)
            return VFW_E_ALREADY_CONNECTED;
        if (m_pFilter->state() != State_Stopped)
            return VFW_E_NOT_STOPPED;
    }
    if (HRESULT checked = CheckConnect(receiver); FAILED(checked))
        return checked;
    if (type) {
        const CMediaType given(*type);
        // A complete type is the only one tried, and its own result is returned. A partial type
        // serves as a filter on the types offered below.
        if (!given.IsPartiallySpecified())
            return AttemptConnection(receiver, &given);
    }
    // The types are collected first and tried after the lock is released. The mutex is recursive,
    // so a lock held here would stay held while AttemptConnection calls the receiver.
    std::vector<CMediaType> own;
    {
        std::lock_guard lock(*m_pLock);
        for (int i = 0;; ++i) {
            CMediaType offered;
            if (GetMediaType(i, &offered) != S_OK)
                break;
            own.push_back(std::move(offered));
        }
    }
    const CMediaType wanted = type ? CMediaType(*type) : CMediaType {};
    // The pin's own types first, then the receiver's.
    for (const CMediaType& offered : own)
        if ((!type || wanted.MatchesPartial(&offered)) && SUCCEEDED(AttemptConnection(receiver, &offered)))
            return S_OK;
    com::ComPtr<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receiver->EnumMediaTypes(theirs.put())) && theirs) {
        AM_MEDIA_TYPE* offered = nullptr;
        while (theirs->Next(1, &offered, nullptr) == S_OK) {
            // The candidate is taken before the enumerated type is freed, as it is still needed
            // for the attempt.
            const CMediaType candidate(*offered);
            DeleteMediaType(offered);
            if ((!type || wanted.MatchesPartial(&candidate)) && SUCCEEDED(AttemptConnection(receiver, &candidate)))
                return S_OK;
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half of AttemptConnection, run under this pin's lock throughout. Any failure
// leaves the pin unconnected, so the connector may come back with another type.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (m_pFilter->state() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (HRESULT checked = CheckConnect(connector); FAILED(checked))
        return checked;
    const CMediaType given(*type);
    if (CheckMediaType(&given) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_Connected = com::ComPtr<IPin>(connector);
    SetMediaType(&given);
    if (HRESULT completed = CompleteConnect(connector); FAILED(completed)) {
        BreakConnect();
        m_Connected.reset();
        m_mt = CMediaType();
        return completed;
    }
    return S_OK;
}

// Releases this end only; the other pin needs its own Disconnect. A pin that is not connected
// answers S_FALSE, which still counts as success.
HRESULT CBasePin::Disconnect()
{
    std::lock_guard lock(*m_pLock);
    if (m_pFilter->state() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!m_Connected)
        return S_FALSE;
    BreakConnect();
    m_Connected.reset();
    m_mt = CMediaType();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    *pin = m_Connected.copy();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard lock(*m_pLock);
    // The type is cleared when there is no connection, so a caller that frees it anyway finds no
    // format block.
    if (!m_Connected) {
        *type = AM_MEDIA_TYPE {};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller owns this reference to the filter and must release it.
    m_pFilter->AddRef();
    info->dir = m_dir;
    copy_name(m_pName, info->achName, MAX_PIN_NAME);
    return S_OK;
}

// Takes no lock: another pin's ReceiveConnection asks this through CheckConnect while holding its
// own.
HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

// The pin's name doubles as its id. The copy includes the ending null, so "In" takes three
// characters, and the caller frees it with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((m_pName.size() + 1) * sizeof(WCHAR)));
    if (!*id)
        return E_OUTOFMEMORY;
    std::wmemcpy(*id, m_pName.c_str(), m_pName.size() + 1);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    const CMediaType given(*type);
    // Every refusal, error codes included, becomes S_FALSE.
    return CheckMediaType(&given) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    std::vector<CMediaType> offered;
    // The first answer other than S_OK ends the list, so a derived pin must number its types from
    // 0 without gaps. A pin without types gives an empty enumerator.
    for (int i = 0;; ++i) {
        CMediaType type;
        if (GetMediaType(i, &type) != S_OK)
            break;
        offered.push_back(type);
    }
    *types = new TypeEnumerator(std::move(offered));
    return S_OK;
}
