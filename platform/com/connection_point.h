#pragma once

// A connection point for our own objects: the sinks of one dispatch source
// interface, and the firing of its events.

#include "platform/com/com_ptr.h"
#include "platform/com/ocidl.h"

#include <mutex>
#include <vector>

namespace com {

/// Lives inside its container object and shares its reference count. Sinks
/// must answer the source interface; each is called through IDispatch.
class KAV_EXPORT ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& container, REFIID events);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    REFIID events() const { return m_events; }
    /// Invokes the member as a method on every sink connected when it is
    /// called; the arguments are in call order.
    void fire(DISPID member, std::vector<VARIANT> arguments = {});
    size_t connections() const;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

private:
    struct Connection {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };

    IConnectionPointContainer& m_container;
    IID m_events;
    mutable std::mutex m_lock;
    DWORD m_last_cookie = 0;
    std::vector<Connection> m_connections;
};

}
