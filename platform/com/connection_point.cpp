/*
 * Keeps the sinks of one event interface and calls them when an event fires. Advise stores a sink
 * under a new cookie, Unadvise drops it by that cookie, and fire works on a copy of the list so
 * that no sink runs under the lock. AtlAdvise and AtlUnadvise are the client side: they ask an
 * object for its container, find the point for the interface and pass the call on.
 */
#include "platform/com/connection_point.h"

#include <algorithm>

namespace com {

// Keeps a plain reference to the container without counting it, since a counted one would make the
// container keep itself alive.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID events)
    : m_container(container)
    , m_events(events)
{
}

ConnectionPoint::~ConnectionPoint() = default;

void ConnectionPoint::fire(DISPID member, std::vector<VARIANT> arguments)
{
    // The copies hold references, so a sink may call Advise or Unadvise from its handler without
    // deadlock. A sink dropped meanwhile can still get this one event.
    std::vector<ComPtr<IDispatch>> sinks;
    {
        std::lock_guard lock(m_lock);
        for (const Connection& c : m_connections)
            sinks.push_back(c.sink);
    }
    // DISPPARAMS holds arguments last first: a call with (a, b) is passed as rgvarg[0] = b,
    // rgvarg[1] = a.
    std::reverse(arguments.begin(), arguments.end());
    for (const ComPtr<IDispatch>& sink : sinks) {
        DISPPARAMS parameters { arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0 };
        VARIANT result;
        VariantInit(&result);
        // The returned code is ignored, so a failing sink does not keep the event from the others.
        sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr);
        VariantClear(&result);
    }
}

size_t ConnectionPoint::connections() const
{
    std::lock_guard lock(m_lock);
    return m_connections.size();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Counting on the container keeps it, and this member of it, alive while a client holds just the
// point.
ULONG ConnectionPoint::AddRef()
{
    return m_container.AddRef();
}

ULONG ConnectionPoint::Release()
{
    return m_container.Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_events;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    m_container.AddRef();
    *container = &m_container;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    ComPtr<IDispatch> events;
    // The pointer obtained for m_events is used as an IDispatch, so the event interface must
    // derive from it. The query runs before the lock is taken, as it calls into the sink.
    if (FAILED(sink->QueryInterface(m_events, events.put_void())) || !events)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_lock);
    *cookie = ++m_last_cookie;
    m_connections.push_back({ *cookie, std::move(events) });
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    // Declared before the lock so that it is destroyed after it: the sink's last release then runs
    // unlocked and may call back into this point.
    ComPtr<IDispatch> dropped;
    std::lock_guard lock(m_lock);
    auto found = std::find_if(
        m_connections.begin(), m_connections.end(), [&](const Connection& c) { return c.cookie == cookie; });
    if (found == m_connections.end())
        return CONNECT_E_NOCONNECTION;
    dropped = std::move(found->sink);
    m_connections.erase(found);
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (connections)
        *connections = nullptr;
    return E_NOTIMPL;
}

}

// The cookie is valid only for the point of this iid, so AtlUnadvise needs the same pair. If no
// point is found, the cookie is left untouched.
HRESULT AtlAdvise(IUnknown* object, IUnknown* sink, REFIID iid, LPDWORD cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    com::ComPtr<IConnectionPointContainer> container;
    HRESULT result = object->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(result))
        return result;
    com::ComPtr<IConnectionPoint> point;
    result = container->FindConnectionPoint(iid, point.put());
    if (FAILED(result))
        return result;
    return point->Advise(sink, cookie);
}

HRESULT AtlUnadvise(IUnknown* object, REFIID iid, DWORD cookie)
{
    if (!object)
        return E_INVALIDARG;
    com::ComPtr<IConnectionPointContainer> container;
    HRESULT result = object->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(result))
        return result;
    com::ComPtr<IConnectionPoint> point;
    result = container->FindConnectionPoint(iid, point.put());
    if (FAILED(result))
        return result;
    return point->Unadvise(cookie);
}
