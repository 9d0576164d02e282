/*
 * Hosts an ActiveX control in a sprite's window and carries calls both ways between the control
 * and the host's handler. Outgoing calls pass from the sprite to a temporary dispatch_driver,
 * which packs the arguments in the reverse order that IDispatch expects and calls the control.
 * Incoming calls arrive at two objects inside the sprite: the sink, for events, and the script
 * object, for calls from scripts; both turn a DISPID into a name and pass it to the same handler.
 * Event names are read from the control's type library into tables shared by ProgID. A window
 * comes first, then the control in it, then the event connection; the destructor undoes the
 * connection while the control is still held.
 */
#include "yarro3d/core/activex_sprite.h"

#include "platform/com/atlhost.h"
#include "platform/com/mshtml.h"
#include "platform/com/ocidl.h"
#include "platform/com/oleidl.h"
#include "yarro3d/core/codepage.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/scene_library.h"

#include <cstring>

namespace yarro3d {

namespace {

    // Lies above 255, so its name is kept in the others list of a table, not in low.
    constexpr DISPID dispid_document_complete = 259;

    /// The current engine's 2D scene re-arranges its window-backed sprites.
    void rearrange_current_scene()
    {
        yarro3d::engine* current = root::instance().get_current_engine();
        if (!current || !current->scenes())
            return;
        if (iscene2d* s = current->scenes()->get_scene2d())
            static_cast<scene2d*>(s)->collect_windowed_sprites();
    }

    // Releases what a failed Invoke left in info. The deferred fill-in has to run first, since it
    // may allocate the very strings freed below; the reset at the end leaves no pointers to freed
    // strings.
    void free_exception(EXCEPINFO& info)
    {
        if (info.pfnDeferredFillIn)
            info.pfnDeferredFillIn(&info);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        info = EXCEPINFO {};
    }

} // namespace

// ---- event names

const std::wstring* event_name_table::find(DISPID id) const
{
    // Ids 0 to 255 index the array directly, and an empty string there means no name. Negative ids
    // and those from 256 up, such as 259, are looked up in the list.
    if (id >= 0 && id < 256)
        return low[id].empty() ? nullptr : &low[id];
    for (const auto& [other, name] : others)
        if (other == id)
            return &name;
    return nullptr;
}

std::vector<std::unique_ptr<event_name_table>>& event_name_tables()
{
    // Built on the first call. The tables are held by pointer so that their addresses stay the
    // same when the vector grows; connected sinks keep raw pointers to them.
    static std::vector<std::unique_ptr<event_name_table>> tables;
    return tables;
}

// ---- dispatch driver

HRESULT dispatch_driver::call_named(
    IDispatch* dispatch, const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result)
{
    if (!dispatch || !name)
        return E_INVALIDARG;
    DISPID id = 0;
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    // A negative count, or a null argument array, makes a call without arguments.
    const int32_t n = count > 0 && arguments ? count : 0;
    std::vector<VARIANT> reversed(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // IDispatch takes the last argument first: with n = 3, arguments[0] goes to slot 2 and
        // arguments[2] to slot 0.
        VARIANT& slot = reversed[static_cast<size_t>(n - 1 - i)];
        slot = arguments[i];
        // Strings are duplicated by their stored length, so embedded zeros survive and the caller
        // keeps its own string. Other types are copied bit by bit and still belong to the caller,
        // which is why only strings are freed after the call.
        if (slot.vt == VT_BSTR)
            slot.bstrVal = SysAllocStringLen(arguments[i].bstrVal, SysStringLen(arguments[i].bstrVal));
    }
    DISPPARAMS parameters { n ? reversed.data() : nullptr, nullptr, static_cast<UINT>(n), 0 };
    // Only the type tag is overwritten and nothing is released, so result must not own a value on
    // entry.
    if (result)
        result->vt = VT_EMPTY;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result, nullptr, nullptr);
    for (VARIANT& v : reversed)
        if (v.vt == VT_BSTR)
            SysFreeString(v.bstrVal);
    return hr;
}

// Reads or writes a property by name. Both directions share the name lookup; if that fails, value
// is left as it was.
HRESULT dispatch_driver::access_property(const wchar_t* name, VARIANT* value, bool put)
{
    if (!name || !value)
        return E_INVALIDARG;
    if (!m_dispatch)
        return E_NOINTERFACE;
    DISPID id = 0;
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    HRESULT hr = m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    if (put) {
        VARIANT copy = *value;
        if (copy.vt == VT_BSTR)
            copy.bstrVal = SysAllocStringLen(value->bstrVal, SysStringLen(value->bstrVal));
        // A property put must pass the new value as a named argument with this special id.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS parameters { &copy, &named, 1, 1 };
        hr = m_dispatch->Invoke(
            id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr, nullptr);
        if (copy.vt == VT_BSTR)
            SysFreeString(copy.bstrVal);
        return hr;
    }
    // The caller's value is replaced without being cleared first, and also when Invoke fails, so
    // it must not own anything on entry. After success the caller owns what it receives.
    VARIANT got {};
    got.vt = VT_EMPTY;
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    hr = m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr);
    *value = got;
    return hr;
}

// Builds the argument array from the type string and the variable arguments, calls the member,
// then converts the answer and stores it at result. The types in the string must match what was
// really passed, because each va_arg below trusts them.
void dispatch_driver::invoke_helper(
    DISPID id, uint16_t flags, VARTYPE result_type, void* result, const char* types, va_list list)
{
    if (!m_dispatch)
        return;
    // The string ends at its first zero byte, so each argument's type code must be nonzero.
    const size_t count = types ? std::strlen(types) : 0;
    std::vector<VARIANT> arguments(count);
    std::vector<bool> copied(count, false);
    for (size_t i = 0; i < count; ++i) {
        // The string is read in call order but the array is filled from its end, as IDispatch
        // expects.
        VARIANT& v = arguments[count - 1 - i];
        v = VARIANT {};
        const auto byte = static_cast<unsigned char>(types[i]);
        // By reference: 0x43, for example, gives base 3 (VT_I4), and the slot becomes VT_I4 |
        // VT_BYREF with the caller's pointer in it, so the control writes straight into the
        // caller's variable.
        if (byte & 0x40) {
            const VARTYPE base = byte & ~0x40;
            if ((base >= VT_I2 && base <= VT_UNKNOWN) || base == VT_UI1) {
                void* pointer = va_arg(list, void*);
                // The caller's boolean is a 32-bit integer, while the control sees a 16-bit
                // VARIANT_BOOL at the same address. Any nonzero value is rewritten as 0xFFFF,
                // whose low half reads as VARIANT_TRUE.
                if (base == VT_BOOL && pointer)
                    *static_cast<int32_t*>(pointer) = *static_cast<int32_t*>(pointer) ? 0xFFFF : 0;
                v.vt = base | VT_BYREF;
                v.byref = pointer;
            }
            continue;
        }
        switch (byte) {
        case VT_I2:
            v.vt = VT_I2;
            // Types narrower than int arrive as int in a variable argument list, and float arrives
            // as double, so they are read wide and narrowed.
            v.iVal = static_cast<SHORT>(va_arg(list, int));
            break;
        case VT_I4:
        case VT_ERROR:
            v.vt = byte;
            v.lVal = va_arg(list, int32_t);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            v.vt = byte;
            v.punkVal = va_arg(list, IUnknown*);
            break;
        case VT_R4:
            v.vt = VT_R4;
            v.fltVal = static_cast<float>(va_arg(list, double));
            break;
        case VT_R8:
        case VT_DATE:
            v.vt = byte;
            v.dblVal = va_arg(list, double);
            break;
        // Currency is passed by pointer; null gives an amount of zero.
        case VT_CY: {
            const auto* currency = va_arg(list, const CY*);
            v.vt = VT_CY;
            if (currency)
                v.cyVal = *currency;
            break;
        }
        case VT_BSTR:
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(va_arg(list, const wchar_t*));
            break;
        case VT_BOOL:
            v.vt = VT_BOOL;
            v.boolVal = va_arg(list, int) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        // The variant is copied bit by bit and its contents stay the caller's, even when it holds
        // a string. Null leaves the argument empty.
        case VT_VARIANT: {
            const auto* source = va_arg(list, const VARIANT*);
            if (source)
                v = *source;
            break;
        }
        // Code 14 marks a narrow string in code page 1251, which is sent as a wide BSTR; a null
        // pointer becomes a null BSTR.
        case 14: {
            const char* narrow = va_arg(list, const char*);
            v.vt = VT_BSTR;
            v.bstrVal = narrow ? SysAllocString(cp1251_to_wide(narrow).c_str()) : nullptr;
            break;
        }
        case VT_UI1:
            v.vt = VT_UI1;
            v.bVal = static_cast<BYTE>(va_arg(list, int));
            break;
        default:
            break;
        }
        // Marks the slots whose strings were allocated here, so that strings lent by the caller
        // inside a variant are not freed below.
        copied[count - 1 - i] = byte == VT_BSTR || byte == 14;
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters { count ? arguments.data() : nullptr, nullptr, static_cast<UINT>(count), 0 };
    // For puts, the single named argument refers to the first array slot, which holds the last
    // argument of the call: the new value. Any index arguments stay positional.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    VARIANT answer {};
    answer.vt = VT_EMPTY;
    EXCEPINFO exception {};
    UINT argument_error = 0;
    // The control is given no place for an answer when the caller expects none.
    const HRESULT hr = m_dispatch->Invoke(
        id, IID_NULL, 0, flags, &parameters, result_type != VT_EMPTY ? &answer : nullptr, &exception, &argument_error);
    for (size_t i = 0; i < count; ++i)
        if (copied[i])
            SysFreeString(arguments[i].bstrVal);
    // Clearing leaves the answer empty and the code goes on, so a failed call still writes to
    // result: a VT_I4 result, for example, becomes 0.
    if (FAILED(hr)) {
        VariantClear(&answer);
        free_exception(exception);
    }
    if (result_type == VT_EMPTY || !result)
        return;
    // An answer of another type is converted, so a VT_I2 of 5 asked for as VT_I4 is stored as a
    // LONG of 5. VT_VARIANT takes the answer in whatever type it came.
    if (result_type != VT_VARIANT && answer.vt != result_type) {
        VARIANT converted {};
        if (FAILED(VariantChangeType(&converted, &answer, 0, result_type)))
            VariantClear(&converted);
        VariantClear(&answer);
        answer = converted;
    }
    // The variable behind result must have the width written here; a VT_BOOL result needs 32 bits,
    // not the 16 of a VARIANT_BOOL. Strings, interfaces and whole variants are handed over without
    // a copy, so the caller has to release them.
    switch (result_type) {
    case VT_UI1:
        *static_cast<BYTE*>(result) = answer.bVal;
        break;
    case VT_I2:
        *static_cast<SHORT*>(result) = answer.iVal;
        break;
    case VT_I4:
    case VT_ERROR:
        *static_cast<LONG*>(result) = answer.lVal;
        break;
    case VT_R4:
        *static_cast<float*>(result) = answer.fltVal;
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        *static_cast<IUnknown**>(result) = answer.punkVal;
        break;
    case VT_R8:
    case VT_DATE:
        *static_cast<double*>(result) = answer.dblVal;
        break;
    case VT_CY:
        *static_cast<CY*>(result) = answer.cyVal;
        break;
    case VT_BOOL:
        *static_cast<int32_t*>(result) = answer.boolVal ? 1 : 0;
        break;
    case VT_VARIANT:
        *static_cast<VARIANT*>(result) = answer;
        break;
    case VT_BSTR:
        *static_cast<BSTR*>(result) = answer.bstrVal;
        break;
    default:
        // A type with no case above cannot be handed over, so the answer is released and result
        // stays untouched.
        VariantClear(&answer);
        break;
    }
}

// ---- event sink

void activex_event_sink::attach(iactivex_handler* handler, const event_name_table* names)
{
    // Both pointers are borrowed. The table lasts as long as the process, but the handler has to
    // outlive the event connection.
    m_handler = handler;
    m_names = names;
}

HRESULT activex_event_sink::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Until attach has supplied a handler, every interface is refused.
    if (!m_handler)
        return E_NOTIMPL;
    // The control asks for its own event interface when it is connected, and the plain IDispatch
    // answers for it. No reference is counted, as the sink is a member of the sprite and lives
    // exactly as long.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (m_names && riid == m_names->events)) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT activex_event_sink::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT activex_event_sink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT activex_event_sink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT activex_event_sink::Invoke(
    DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*, UINT*)
{
    // An event without a name in the table is refused and the handler never hears of it.
    const std::wstring* name = m_names ? m_names->find(member) : nullptr;
    if (!name)
        return E_INVALIDARG;
    if (m_handler)
        m_handler->on_invoke(name->c_str(), parameters, result, true);
    // Runs after the handler, so the scene is arranged with whatever changes the handler made.
    if (member == dispid_document_complete)
        rearrange_current_scene();
    return S_OK;
}

// ---- script object

HRESULT activex_script_object::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IDispatch) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOTIMPL;
}

HRESULT activex_script_object::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT activex_script_object::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// Accepts every name a script uses: a new one is appended to the sprite's list, and its position
// becomes its id. Asking for "a", "b" and "a" on an empty list gives 0, 1 and 0. Ids stay valid
// because entries are not removed before the sprite is destroyed. The comparison is
// case-sensitive.
HRESULT activex_script_object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!m_owner.handler())
        return E_NOTIMPL;
    if (!names || !ids)
        return E_POINTER;
    std::vector<std::wstring>& list = m_owner.script_names();
    for (UINT i = 0; i < count; ++i) {
        // A null name is treated as an empty one and gets an id as well.
        const std::wstring name = names[i] ? names[i] : L"";
        size_t position = 0;
        while (position < list.size() && list[position] != name)
            ++position;
        if (position == list.size())
            list.push_back(name);
        ids[i] = static_cast<DISPID>(position);
    }
    return S_OK;
}

HRESULT activex_script_object::Invoke(
    DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*, UINT*)
{
    if (!m_owner.handler())
        return E_NOTIMPL;
    const std::vector<std::wstring>& list = m_owner.script_names();
    // Only ids given out by GetIDsOfNames lie within the list; the id is turned back into its name
    // for the handler.
    if (member < 0 || static_cast<size_t>(member) >= list.size())
        return E_INVALIDARG;
    m_owner.handler()->on_invoke(list[static_cast<size_t>(member)].c_str(), parameters, result, false);
    return S_OK;
}

// ---- the sprite

activex_sprite::activex_sprite(HWND parent, iactivex_handler* handler)
    : m_handler(handler)
{
    // A base class member, so it cannot be set in the initializer list. No window or control
    // exists until create_control.
    m_parent = parent;
}

activex_sprite::~activex_sprite()
{
    // A nonzero cookie means that events are connected. Only the cookie was kept, so the event
    // interface is asked for again, and this must happen before m_control is let go.
    if (m_cookie && m_control) {
        IID events {};
        GUID library {};
        unsigned short major = 0, minor = 0;
        if (SUCCEEDED(AtlGetObjectSourceInterface(m_control.get(), &library, &events, &major, &minor)))
            AtlUnadvise(m_control.get(), events, m_cookie);
        m_cookie = 0;
    }
    // An adopted window outlives the sprite: its host must not keep the script object.
    if (auto site = m_host.query<IAxWinHostWindow>(IID_IAxWinHostWindow))
        site->SetExternalDispatch(nullptr);
    m_dispatch.reset();
    m_control.reset();
    m_host.reset();
    m_names.clear();
}

// There is no reference count: one call destroys the sprite, and every interface pointer obtained
// from it becomes invalid.
void activex_sprite::release() { delete this; }

bool activex_sprite::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_iactivex)
        return answer_interface(as_iactivex(), out);
    return window_sprite::query_interface(iid, out);
}

LRESULT activex_sprite::process_message(UINT, WPARAM, LPARAM, bool&) { return 0; }

IDispatch* activex_sprite::control_dispatch()
{
    // Only a found interface is remembered. While there is no control the answer is null, and a
    // later call tries again.
    if (!m_dispatch && m_control)
        m_dispatch = m_control.query<IDispatch>(IID_IDispatch);
    return m_dispatch.get();
}

void activex_sprite::invoke(DISPID id, uint16_t flags, VARTYPE result_type, void* result, const char* types, ...)
{
    va_list list;
    va_start(list, types);
    // Without a control the helper returns before it reads an argument, and result is not written.
    dispatch_driver(control_dispatch()).invoke_helper(id, flags, result_type, result, types, list);
    va_end(list);
}

HRESULT activex_sprite::put_property(const wchar_t* name, VARIANT* value)
{
    return dispatch_driver(control_dispatch()).access_property(name, value, true);
}

HRESULT activex_sprite::get_property(const wchar_t* name, VARIANT* out)
{
    return dispatch_driver(control_dispatch()).access_property(name, out, false);
}

HRESULT activex_sprite::call(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result)
{
    return call_control(name, count, arguments, result);
}

HRESULT activex_sprite::call_control(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result)
{
    IDispatch* dispatch = control_dispatch();
    if (!dispatch)
        return E_NOINTERFACE;
    // execScript is sent to the HTML window of the control's document, reached through its
    // document property. Only the first argument, the script text, is used on this route. If the
    // control has no such document or the argument is not a string, the call goes on below as an
    // ordinary method of that name.
    if (name && std::wcscmp(name, L"execScript") == 0 && count > 0 && arguments) {
        VARIANT document {};
        if (SUCCEEDED(dispatch_driver(dispatch).access_property(L"document", &document, false))
            && document.vt == VT_DISPATCH && document.pdispVal) {
            com::ComPtr<IHTMLDocument2> html
                = com::ComPtr<IDispatch>(document.pdispVal).query<IHTMLDocument2>(IID_IHTMLDocument2);
            com::ComPtr<IHTMLWindow2> window;
            if (html)
                html->get_parentWindow(window.put());
            VariantClear(&document);
            if (window && arguments[0].vt == VT_BSTR && arguments[0].bstrVal) {
                BSTR language = SysAllocString(L"");
                const HRESULT hr = window->execScript(arguments[0].bstrVal, language, result);
                SysFreeString(language);
                return hr;
            }
        } else {
            VariantClear(&document);
        }
    }
    return dispatch_driver::call_named(dispatch, name, count, arguments, result);
}

bool activex_sprite::create_control(const wchar_t* prog_id, IStream* state, HWND window, const RECT* rect, bool adopt)
{
    // Registers ATL's window classes for hosting controls, so it comes before any window is made.
    AtlAxWinInit();
    if (adopt) {
        adopt_window(window);
    } else {
        if (!create_window(window, rect, WS_CHILD | WS_VISIBLE))
            return false;
    }
    // Without a ProgID the sprite is left with just its window. If the control cannot be created,
    // the window is given up too and the caller gets false.
    if (prog_id && !attach_control(prog_id, state)) {
        destroy_window();
        return false;
    }
    // An adopted window gets the rectangle only here, since create_window was skipped for it.
    if (rect)
        set_rect(rect, true);
    return true;
}

// Finds the event names of a control class, reading them from the type library the first time a
// ProgID is met. Null means the events cannot be described; the unfinished table is then dropped,
// so the next control of that class tries again.
const event_name_table* activex_sprite::names_for(const wchar_t* prog_id)
{
    for (const auto& table : event_name_tables())
        if (table->prog_id == prog_id)
            return table.get();
    auto table = std::make_unique<event_name_table>();
    table->prog_id = prog_id;
    GUID library {};
    unsigned short major = 0, minor = 0;
    if (FAILED(AtlGetObjectSourceInterface(m_control.get(), &library, &table->events, &major, &minor)))
        return nullptr;
    // The class description leads to the type library that contains it, and the library is then
    // searched for the event interface by its IID.
    auto provider = m_control.query<IProvideClassInfo>(IID_IProvideClassInfo);
    com::ComPtr<ITypeInfo> coclass;
    com::ComPtr<ITypeLib> types;
    com::ComPtr<ITypeInfo> events;
    UINT index = 0;
    if (!provider || FAILED(provider->GetClassInfo(coclass.put())) || !coclass
        || FAILED(coclass->GetContainingTypeLib(types.put(), &index)) || !types
        || FAILED(types->GetTypeInfoOfGuid(table->events, events.put())) || !events)
        return nullptr;
    TYPEATTR* attributes = nullptr;
    if (FAILED(events->GetTypeAttr(&attributes)) || !attributes)
        return nullptr;
    // The count is copied out because the attributes are released before the loop; the member id
    // below is handled the same way.
    const WORD functions = attributes->cFuncs;
    events->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* description = nullptr;
        if (FAILED(events->GetFuncDesc(i, &description)) || !description)
            continue;
        const MEMBERID id = description->memid;
        events->ReleaseFuncDesc(description);
        BSTR name = nullptr;
        if (FAILED(events->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) || !name)
            continue;
        // The same split as in find: id 5 goes to low[5], id 259 to the list.
        if (id >= 0 && id < 256)
            table->low[id] = name;
        else
            table->others.emplace_back(id, name);
        SysFreeString(name);
    }
    event_name_tables().push_back(std::move(table));
    // The move left the local pointer empty, so the table is taken from the vector.
    return event_name_tables().back().get();
}

// Needs a window, and fills m_host and m_control together: on failure neither is kept. Events are
// optional, so a control without readable names or a connection still counts as attached.
bool activex_sprite::attach_control(const wchar_t* prog_id, IStream* state)
{
    if (!m_window || !prog_id)
        return false;
    com::ComPtr<IUnknown> host;
    if (FAILED(AtlAxCreateControl(prog_id, m_window, state, host.put())) || !host)
        return false;
    m_host = host;
    if (FAILED(AtlAxGetControl(m_window, m_control.put())) || !m_control) {
        m_host.reset();
        return false;
    }
    // For an adopted window the sprite switches to the control's own window, if it reports one; a
    // window the sprite made itself stays its window.
    if (m_adopted) {
        if (auto ole = m_control.query<IOleWindow>(IID_IOleWindow)) {
            HWND own = nullptr;
            if (SUCCEEDED(ole->GetWindow(&own)) && own)
                m_window = own;
        }
    }
    // Makes the script object the control's external object. The host gets a pointer to a member
    // of this sprite, which the destructor takes back.
    if (auto site = m_host.query<IAxWinHostWindow>(IID_IAxWinHostWindow))
        site->SetExternalDispatch(&m_script);
    if (const event_name_table* names = names_for(prog_id)) {
        // Has to precede AtlAdvise: while connecting, the control queries the sink for the event
        // interface, and the sink needs both its handler and the table's IID to answer.
        m_sink.attach(m_handler, names);
        DWORD cookie = 0;
        if (SUCCEEDED(AtlAdvise(m_control.get(), &m_sink, names->events, &cookie)))
            m_cookie = cookie;
    }
    return true;
}

} // namespace yarro3d
