#pragma once

// A window sprite that hosts an ActiveX control named by its ProgID: calls
// of the control's members by name or by DISPID, its events forwarded by
// name to the host's handler, and a script object the control's scripts can
// call.

#include "platform/com/com_ptr.h"
#include "platform/com/oaidl.h"
#include "platform/com/objidl.h"
#include "yarro3d/core/window_sprite.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yarro3d {

/// Implemented by the host: control events (is_event true) and calls from
/// the control's scripts (false), by name.
class KAV_EXPORT iactivex_handler {
public:
    virtual void on_invoke(const wchar_t* name, DISPPARAMS* arguments, VARIANT* result, bool is_event) = 0;

protected:
    ~iactivex_handler() = default;
};

class KAV_EXPORT iactivex : public ibase {
public:
    /// Calls member id with arguments described by the type string (one byte
    /// per argument; bit 0x40 passes by reference) and stores the result,
    /// converted to result_type, at result. Nothing happens without a control.
    virtual void invoke(DISPID id, uint16_t flags, VARTYPE result_type, void* result, const char* types, ...) = 0;
    virtual HRESULT put_property(const wchar_t* name, VARIANT* value) = 0;
    /// out receives the value; the caller clears it.
    virtual HRESULT get_property(const wchar_t* name, VARIANT* out) = 0;
    /// Calls a method by name with count arguments in call order.
    virtual HRESULT call(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result) = 0;
    /// Makes (or, with adopt, takes) the window and, with a ProgID, creates
    /// the control in it, loading state when a stream is given.
    virtual bool create_control(const wchar_t* prog_id, IStream* state, HWND window, const RECT* rect, bool adopt) = 0;

protected:
    ~iactivex() = default;
};

/// Event names of one control class, by DISPID.
struct KAV_EXPORT event_name_table {
    std::wstring prog_id;
    IID events {};
    std::wstring low[256];
    std::vector<std::pair<DISPID, std::wstring>> others;

    /// Null for a DISPID without a name.
    const std::wstring* find(DISPID id) const;
};

/// The tables built so far, one per ProgID, kept for the life of the process.
KAV_EXPORT std::vector<std::unique_ptr<event_name_table>>& event_name_tables();

/// Calls on a control's IDispatch.
class KAV_EXPORT dispatch_driver {
public:
    explicit dispatch_driver(IDispatch* dispatch = nullptr)
        : m_dispatch(dispatch)
    {
    }

    /// A method by name; arguments in call order.
    static HRESULT call_named(
        IDispatch* dispatch, const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result);
    HRESULT access_property(const wchar_t* name, VARIANT* value, bool put);
    /// The type-string call; see iactivex::invoke.
    void invoke_helper(
        DISPID id, uint16_t flags, VARTYPE result_type, void* result, const char* types, va_list arguments);

private:
    IDispatch* m_dispatch;
};

/// Receives the control's events and hands them to the handler by name.
class KAV_EXPORT activex_event_sink final : public IDispatch {
public:
    void attach(iactivex_handler* handler, const event_name_table* names);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
        EXCEPINFO* exception, UINT* argument_error) override;

private:
    iactivex_handler* m_handler = nullptr;
    const event_name_table* m_names = nullptr;
};

class activex_sprite;

/// The control's external object: every name its scripts call reaches the handler.
class KAV_EXPORT activex_script_object final : public IDispatch {
public:
    explicit activex_script_object(activex_sprite& owner)
        : m_owner(owner)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
        EXCEPINFO* exception, UINT* argument_error) override;

private:
    activex_sprite& m_owner;
};

class KAV_EXPORT activex_sprite : public window_sprite, public iactivex {
public:
    activex_sprite(HWND parent, iactivex_handler* handler);
    /// Disconnects the events and lets the control go, then the window sprite's destruction.
    ~activex_sprite() override;

    void release() override;
    /// ibase, isprite, ibutton, iloadable, iwindow, ipluginsupport, iactivex, ivisibleobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    void invoke(DISPID id, uint16_t flags, VARTYPE result_type, void* result, const char* types, ...) override;
    HRESULT put_property(const wchar_t* name, VARIANT* value) override;
    HRESULT get_property(const wchar_t* name, VARIANT* out) override;
    HRESULT call(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result) override;
    bool create_control(const wchar_t* prog_id, IStream* state, HWND window, const RECT* rect, bool adopt) override;

    /// Creates the control in the sprite's window and connects it.
    bool attach_control(const wchar_t* prog_id, IStream* state);

    iactivex* as_iactivex() { return this; }
    IUnknown* control() const { return m_control.get(); }
    iactivex_handler* handler() const { return m_handler; }
    std::vector<std::wstring>& script_names() { return m_names; }
    DWORD cookie() const { return m_cookie; }
    IDispatch* script_object() { return &m_script; }
    IDispatch* event_sink() { return &m_sink; }

protected:
    /// The ActiveX sprite handles no message itself.
    LRESULT process_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    /// The control's IDispatch, fetched on first use; null when it has none.
    IDispatch* control_dispatch();
    /// The sprite's own named call: a control method, or execScript through
    /// the control's document.
    HRESULT call_control(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result);

    activex_script_object m_script { *this };
    activex_event_sink m_sink;
    std::vector<std::wstring> m_names;
    com::ComPtr<IUnknown> m_host;
    com::ComPtr<IUnknown> m_control;
    com::ComPtr<IDispatch> m_dispatch;
    DWORD m_cookie = 0;
    iactivex_handler* m_handler = nullptr;

private:
    const event_name_table* names_for(const wchar_t* prog_id);
};

} // namespace yarro3d
