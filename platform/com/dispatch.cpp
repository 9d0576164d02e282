/*
 * Lets plain callables act as automation objects. DispatchObject holds a list of named methods and
 * properties; GetIDsOfNames turns a name into a DISPID, and Invoke uses that DISPID to pick the
 * member and the flags to pick its method, getter or setter. EventSink is the receiving end for
 * events: it answers the event interface it was made for and passes each Invoke to a single
 * handler.
 */
#include "platform/com/dispatch.h"

#include <cwctype>

namespace {

// Compares without regard to case, and both texts must end together: "Name" matches "NAME" but not
// "Names".
bool same_name(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && !b[i];
}

}

namespace com {

ComPtr<DispatchObject> DispatchObject::create()
{
    return ComPtr<DispatchObject>::adopt(new DispatchObject);
}

// The DISPID is the member's position plus one, so the first member added gets 1. Removing or
// reordering members would change the meaning of DISPIDs that callers already hold. A negative
// count accepts any number of arguments.
DISPID DispatchObject::add_method(std::wstring name, Method method, int count)
{
    m_members.push_back({ std::move(name), std::move(method), count, {}, {} });
    return static_cast<DISPID>(m_members.size());
}

// An empty getter or setter makes that direction unavailable: Invoke then answers
// DISP_E_MEMBERNOTFOUND.
DISPID DispatchObject::add_property(std::wstring name, Getter get, Setter put)
{
    m_members.push_back({ std::move(name), {}, -1, std::move(get), std::move(put) });
    return static_cast<DISPID>(m_members.size());
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // The first name is the member; further names would be its parameters,
    // which have none here.
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (!names[0])
        return DISP_E_UNKNOWNNAME;
    // Runs through the whole list, so of two members with the same name the one added later is
    // found.
    for (size_t m = 0; m < m_members.size(); ++m)
        if (same_name(m_members[m].name, names[0]))
            ids[0] = static_cast<DISPID>(m + 1);
    // With extra names the call fails, yet ids[0] still holds the member's DISPID if the first
    // name was known.
    if (ids[0] == DISPID_UNKNOWN || count > 1)
        result = DISP_E_UNKNOWNNAME;
    return result;
}

HRESULT DispatchObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
    EXCEPINFO*, UINT* argument_error)
{
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (id < 1 || static_cast<size_t>(id) > m_members.size())
        return DISP_E_MEMBERNOTFOUND;
    const Member& member = m_members[static_cast<size_t>(id - 1)];
    DISPPARAMS none {};
    if (!parameters)
        parameters = &none;
    if (parameters->cArgs > 0 && !parameters->rgvarg)
        return E_INVALIDARG;
    // Overwrites without freeing, so the caller must not pass a VARIANT that still owns something.
    if (result)
        VariantInit(result);

    // Puts are handled first because their value arrives as a named argument, which the check
    // further down refuses for calls and reads.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (!member.put)
            return DISP_E_MEMBERNOTFOUND;
        if (parameters->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        if (parameters->cNamedArgs != 1 || !parameters->rgdispidNamedArgs
            || parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        return member.put(parameters->rgvarg[0]);
    }
    if (parameters->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    // Callers may set the method and get flags together when they can't tell a call from a read. A
    // property has no method, so it falls through to its getter.
    if ((flags & DISPATCH_METHOD) && member.method) {
        if (member.count >= 0 && parameters->cArgs != static_cast<UINT>(member.count))
            return DISP_E_BADPARAMCOUNT;
        Arguments arguments;
        // Turns the last-first order of rgvarg into call order: with three arguments the method
        // sees rgvarg[2], rgvarg[1], rgvarg[0]. The entries are pointers into the caller's array,
        // not copies.
        for (UINT i = parameters->cArgs; i > 0; --i)
            arguments.push_back(&parameters->rgvarg[i - 1]);
        // Gives the method somewhere to write when the caller wants no result; clearing it
        // afterwards frees what was put there.
        VARIANT ignored;
        VariantInit(&ignored);
        const HRESULT called = member.method(arguments, result ? result : &ignored);
        VariantClear(&ignored);
        if (FAILED(called) && argument_error)
            *argument_error = 0;
        return called;
    }
    if ((flags & DISPATCH_PROPERTYGET) && member.get) {
        if (parameters->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        VARIANT ignored;
        VariantInit(&ignored);
        const HRESULT got = member.get(result ? result : &ignored);
        VariantClear(&ignored);
        return got;
    }
    // Also reached when the member exists but not in the form asked for, such as a method that is
    // only read.
    return DISP_E_MEMBERNOTFOUND;
}

ComPtr<EventSink> EventSink::create(REFIID events, Handler handler)
{
    return ComPtr<EventSink>::adopt(new EventSink(events, std::move(handler)));
}

EventSink::EventSink(REFIID events, Handler handler)
    : m_events(events)
    , m_handler(std::move(handler))
{
}

HRESULT EventSink::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // Answering the event interface is what lets ConnectionPoint::Advise accept this sink.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_events) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG EventSink::AddRef()
{
    return ++m_references;
}

ULONG EventSink::Release()
{
    // Kept in a local because the object, and its counter, may be gone by the return.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

// Events arrive by DISPID, so there are no names to resolve.
HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
    UINT*)
{
    DISPPARAMS none {};
    // The handler gets the parameters as they came, so arguments are last first, unlike in
    // DispatchObject methods. The result pointer may be null, and the handler must check it before
    // writing.
    return m_handler(member, parameters ? parameters : &none, result);
}

}
