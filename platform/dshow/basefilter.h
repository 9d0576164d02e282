#pragma once

// Base classes for our own filters and pins: a non-delegating IUnknown,
// CBaseFilter (state, clock, pin enumeration) and CBasePin (connection and
// media-type negotiation). Pins live inside their filter and share its count.

#include "platform/com/com_ptr.h"
#include "platform/dshow/mtype.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

/// The reference count of an object, whose first reference the first
/// NonDelegatingQueryInterface takes (counts start at 0).
class KAV_EXPORT CUnknown {
public:
    CUnknown(LPCWSTR name, IUnknown* outer);
    virtual ~CUnknown() = default;
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object);
    virtual ULONG NonDelegatingAddRef();
    virtual ULONG NonDelegatingRelease();

private:
    std::atomic<ULONG> m_references { 0 };
};

/// Hands out an interface pointer with a reference.
KAV_EXPORT HRESULT GetInterface(IUnknown* unknown, void** object);

namespace dshow {

/// Makes a T from the arguments and answers riid with its first reference;
/// the object goes again when it does not answer.
template <class T, class... Args>
HRESULT create_instance(REFIID riid, void** object, Args&&... args)
{
    T* made = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!made)
        return E_OUTOFMEMORY;
    made->NonDelegatingAddRef();
    const HRESULT result = made->NonDelegatingQueryInterface(riid, object);
    made->NonDelegatingRelease();
    return result;
}

}

#define DECLARE_IUNKNOWN                                                                                              \
    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); } \
    ULONG AddRef() override { return NonDelegatingAddRef(); }                                                         \
    ULONG Release() override { return NonDelegatingRelease(); }

class CBasePin;

/// A filter: its state, clock, graph and name; derived classes give the pins.
class KAV_EXPORT CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(LPCWSTR name, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    FILTER_STATE state() const { return m_State; }
    std::recursive_mutex* filter_lock() const { return m_pLock; }
    REFERENCE_TIME start_time() const { return m_tStart; }
    IReferenceClock* clock() const { return m_pClock.get(); }

protected:
    std::recursive_mutex* m_pLock;
    std::atomic<FILTER_STATE> m_State { State_Stopped };
    com::ComPtr<IReferenceClock> m_pClock;
    /// Set by Run under the filter lock, read by streaming threads (start_time()) without it.
    std::atomic<REFERENCE_TIME> m_tStart { 0 };
    IFilterGraph* m_pGraph = nullptr;
    std::wstring m_name;
    CLSID m_clsid;
};

/// A pin: connection to one other pin with one media type.
class KAV_EXPORT CBasePin : public CUnknown, public IPin {
public:
    CBasePin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result, LPCWSTR name,
        PIN_DIRECTION direction);
    ~CBasePin() override;

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return m_pFilter->AddRef(); }
    ULONG Release() override { return m_pFilter->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    /// Whether the pin takes the type; S_OK when it does.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    /// The position-th type the pin offers; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pin);
    /// The filter leaves or enters the stopped state.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }

    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    bool IsConnected() const { return m_Connected.get() != nullptr; }
    IPin* GetConnected() const { return m_Connected.get(); }
    const std::wstring& Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const CMediaType& CurrentMediaType() const { return m_mt; }

protected:
    HRESULT AttemptConnection(IPin* receiver, const CMediaType* type);

    CBaseFilter* m_pFilter;
    std::recursive_mutex* m_pLock;
    std::wstring m_pName;
    PIN_DIRECTION m_dir;
    com::ComPtr<IPin> m_Connected;
    CMediaType m_mt;
};
