#pragma once
// Helpers for our own automation objects: a dispatch object over a table of
// named members, and an event sink that hands each event to a function.

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/oleauto.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace com {

/// IDispatch over named methods and properties. Names compare without
/// regard to case; identifiers count from 1 in the order members are added.
/// Members are added before the object is handed out. GetTypeInfo answers
/// E_NOTIMPL.
class KAV_EXPORT DispatchObject : public com::UnknownImpl<IDispatch, IID_IDispatch> {
public:
    /// The arguments in call order (Invoke delivers them last first).
    using Arguments = std::vector<VARIANT*>;
    using Method = std::function<HRESULT(const Arguments& arguments, VARIANT* result)>;
    using Getter = std::function<HRESULT(VARIANT* result)>;
    using Setter = std::function<HRESULT(const VARIANT& value)>;

    /// A new object with one reference.
    static ComPtr<DispatchObject> create();

    /// A method taking count arguments, or any number when count is -1.
    DISPID add_method(std::wstring name, Method method, int count = -1);
    /// A property; without a setter it is read-only.
    DISPID add_property(std::wstring name, Getter get, Setter put = {});

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
        EXCEPINFO* exception, UINT* argument_error) override;

protected:
    DispatchObject() = default;
    virtual ~DispatchObject() = default;

private:
    struct Member {
        std::wstring name;
        Method method;
        int count = -1;
        Getter get;
        Setter put;
    };

    std::vector<Member> m_members;
};

/// Receives a source interface's events by dispatch identifier. It answers
/// IUnknown, IDispatch and the source interface.
class KAV_EXPORT EventSink final : public IDispatch {
public:
    using Handler = std::function<HRESULT(DISPID member, DISPPARAMS* parameters, VARIANT* result)>;

    /// A new sink with one reference.
    static ComPtr<EventSink> create(REFIID events, Handler handler);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
        EXCEPINFO* exception, UINT* argument_error) override;

private:
    EventSink(REFIID events, Handler handler);
    ~EventSink() = default;

    IID m_events;
    Handler m_handler;
    std::atomic<ULONG> m_references { 1 };
};

}
