/*
 * Implements an in-place control for exercising a host, together with the type library that
 * describes its events. A host gives it a site, starts it with InitNew or Load, and activates it
 * through DoVerb, which makes a child window in the site's window. InPlaceDeactivate undoes that
 * activation, and both Close and the destructor go through it. One flag set at construction
 * decides whether the control offers class information and which class ID it reports. A file-wide
 * counter tracks the controls alive.
 */
#include "platform/com/tests/test_control.h"

#include <atomic>

namespace {

std::atomic<int> g_live { 0 };

constexpr wchar_t control_class[] = L"KavelinTestControl";

void register_window_class()
{
    // The static initialiser runs once, even with several threads, because registering the same
    // class name again would fail. A failed registration is not reported here; it shows when
    // DoVerb cannot create its window.
    static const bool registered = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = control_class;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

// Lists the other source interface first and without IMPLTYPEFLAG_FDEFAULT, so a reader must go by
// the flags, not by position, to find the events the control really fires. The caller owns the
// returned reference.
ITypeLib* make_library()
{
    return com::TypeLibraryBuilder(LIBID_TestControl, 2, 5)
        .dispinterface(DIID_TestControlOther, L"_OtherEvents", { { 1, L"Other" } })
        .dispinterface(DIID_TestControlEvents, L"_TestControlEvents",
            { { DISPID_TEST_CLICKED, L"Clicked" }, { DISPID_TEST_LOADED, L"Loaded" }, { -600, L"Click" } })
        .coclass(CLSID_TestControl, L"TestControl",
            { { DIID_TestControlOther, IMPLTYPEFLAG_FSOURCE },
                { DIID_TestControlEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE } })
        .build();
}

class TestControl final : public ITestControl,
                          public IOleObject,
                          public IOleInPlaceObject,
                          public IViewObject,
                          public IPersistStreamInit,
                          public IProvideClassInfo,
                          public IConnectionPointContainer {
public:
    explicit TestControl(bool class_info)
        : m_class_info(class_info)
        , m_events(*this, DIID_TestControlEvents)
    {
        ++g_live;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Each base interface brings its own IUnknown, so IID_IUnknown must always give the
        // ITestControl one: COM compares objects by that pointer. IProvideClassInfo is refused
        // when the control was made without class information.
        if (riid == IID_IUnknown || riid == IID_ITestControl)
            *object = static_cast<ITestControl*>(this);
        else if (riid == IID_IOleObject)
            *object = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(this);
        else if (riid == IID_IViewObject)
            *object = static_cast<IViewObject*>(this);
        else if (riid == IID_IPersistStreamInit || riid == IID_IPersist)
            *object = static_cast<IPersistStreamInit*>(this);
        else if (riid == IID_IProvideClassInfo && m_class_info)
            *object = static_cast<IProvideClassInfo*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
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
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // ITestControl
    HWND window() override { return m_window; }
    std::wstring state() override { return m_state; }
    bool started_empty() override { return m_started_empty; }
    IDispatch* external() override
    {
        com::ComPtr<IDocHostUIHandler> handler = m_site.query<IDocHostUIHandler>(IID_IDocHostUIHandler);
        // Starts as null so that a site without a handler, or a handler that sets nothing, yields
        // null. A reference received here passes to the caller.
        IDispatch* external = nullptr;
        if (handler)
            handler->GetExternal(&external);
        return external;
    }
    com::ConnectionPoint& events() override { return m_events; }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override
    {
        m_site = com::ComPtr<IOleClientSite>(site);
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** site) override
    {
        if (!site)
            return E_POINTER;
        *site = m_site.copy();
        return S_OK;
    }
    // Ends the activation only; the client site stays held until SetClientSite replaces it or the
    // control dies.
    HRESULT Close(DWORD) override
    {
        InPlaceDeactivate();
        return S_OK;
    }
    HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT position) override
    {
        if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW)
            return E_NOTIMPL;
        // The in-place site comes from the site passed with the verb, not from the one
        // SetClientSite stored.
        com::ComPtr<IOleInPlaceSite> in_place
            = com::ComPtr<IOleClientSite>(site).query<IOleInPlaceSite>(IID_IOleInPlaceSite);
        if (!in_place || in_place->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        HWND parent = nullptr;
        in_place->GetWindow(&parent);
        register_window_class();
        // Window creation takes a size, not a far corner: a position of left 10, top 20, right
        // 110, bottom 70 gives a 100 by 50 window at 10, 20. Without a position the window starts
        // empty at 0, 0.
        const RECT r = position ? *position : RECT {};
        m_window = CreateWindowExW(0, control_class, L"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
            r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        if (!m_window)
            return E_FAIL;
        // Stored only once the window exists, so a failed activation leaves no site that
        // InPlaceDeactivate would notify. It precedes the notification, so the control is already
        // fully active when the site hears of it.
        m_in_place_site = in_place;
        in_place->OnInPlaceActivate();
        return S_OK;
    }

    // IOleWindow and IOleInPlaceObject
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override
    {
        // The handle may already be dead, since destroying a parent window destroys its children
        // too.
        if (m_window && IsWindow(m_window))
            DestroyWindow(m_window);
        // Cleared before the site is told, so GetWindow already answers E_FAIL during the
        // notification. With the site reset as well, a repeated call does nothing, which lets the
        // destructor follow an earlier Close.
        m_window = nullptr;
        if (m_in_place_site)
            m_in_place_site->OnInPlaceDeactivate();
        m_in_place_site.reset();
        return S_OK;
    }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT position, LPCRECT) override
    {
        if (!position)
            return E_POINTER;
        if (!m_window)
            return OLE_E_NOT_INPLACEACTIVE;
        MoveWindow(m_window, position->left, position->top, position->right - position->left,
            position->bottom - position->top, TRUE);
        return S_OK;
    }

    // IViewObject
    HRESULT Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
        BOOL (*)(ULONG_PTR), ULONG_PTR) override
    {
        // Paints nothing; it only checks that the host asked for the content aspect with a device
        // context and bounds.
        return aspect == DVASPECT_CONTENT && dc && bounds ? S_OK : E_INVALIDARG;
    }

    // IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = m_class_info ? CLSID_TestControl : CLSID_PlainTestControl;
        return S_OK;
    }
    // Reports no changes at any time, also right after Load or InitNew.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPSTREAM stream) override
    {
        if (!stream)
            return E_POINTER;
        wchar_t buffer[256];
        ULONG read = 0;
        // One read takes at most 256 characters. The count comes back in bytes, so with a two-byte
        // wchar_t 10 bytes become 5 characters; if it stays 0, the state becomes empty.
        stream->Read(buffer, sizeof(buffer), &read);
        m_state.assign(buffer, read / sizeof(wchar_t));
        m_started_empty = false;
        return S_OK;
    }
    HRESULT Save(LPSTREAM stream, BOOL) override
    {
        if (!stream)
            return E_POINTER;
        // Writes the bare characters with neither length nor terminator, so Load relies on the end
        // of the stream to find the end of the text.
        return stream->Write(m_state.data(), static_cast<ULONG>(m_state.size() * sizeof(wchar_t)), nullptr);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        if (!size)
            return E_POINTER;
        // The bound holds because the state is only ever filled by Load, whose buffer has this
        // size.
        size->QuadPart = 256 * sizeof(wchar_t);
        return S_OK;
    }
    HRESULT InitNew() override
    {
        m_state.clear();
        m_started_empty = true;
        return S_OK;
    }

    // IProvideClassInfo
    HRESULT GetClassInfo(ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        // Builds a fresh library per call and adopts the reference that make_library returns. It
        // is dropped on return, so the type information must itself keep whatever it needs of the
        // library.
        com::ComPtr<ITypeLib> library = com::ComPtr<ITypeLib>::adopt(make_library());
        return library->GetTypeInfoOfGuid(CLSID_TestControl, info);
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points)
            *points = nullptr;
        // Enumeration is not offered; a host has to ask FindConnectionPoint for the interface by
        // its ID.
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        // The other source interface from the type library is refused as well, so a host that
        // picked the wrong one gets an error here.
        if (!(riid == DIID_TestControlEvents))
            return CONNECT_E_NOCONNECTION;
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

private:
    ~TestControl()
    {
        // A control released while still active thus takes its window down and tells its site.
        InPlaceDeactivate();
        --g_live;
    }

    const bool m_class_info;
    com::ConnectionPoint m_events;
    com::ComPtr<IOleClientSite> m_site;
    com::ComPtr<IOleInPlaceSite> m_in_place_site;
    HWND m_window = nullptr;
    std::wstring m_state;
    bool m_started_empty = false;
    std::atomic<ULONG> m_references { 1 };
};

}

HRESULT create_test_control(bool class_info, REFIID riid, void** object)
{
    auto* control = new TestControl(class_info);
    const HRESULT result = control->QueryInterface(riid, object);
    // Drops the reference the control was born with. On success the count goes 1, 2, 1 and the
    // caller holds the last one; if the interface is refused it goes 1, 0 and the control is
    // deleted.
    static_cast<ITestControl*>(control)->Release();
    return result;
}

int live_test_controls()
{
    return g_live;
}
