#include "platform/com/atlhost.h"

#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

// The window property that holds a window's host.
constexpr wchar_t host_property[] = L"kav.com.AxHost";

/// The site of one control in one window. It belongs to its window: the
/// window's end closes the control and drops the window's reference.
class Host final : public IAxWinHostWindow,
                   public IOleClientSite,
                   public IOleInPlaceSite,
                   public IDocHostUIHandler {
public:
    explicit Host(HWND window)
        : m_window(window)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAxWinHostWindow)
            *object = static_cast<IAxWinHostWindow*>(this);
        else if (riid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IDocHostUIHandler)
            *object = static_cast<IDocHostUIHandler*>(this);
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

    // IAxWinHostWindow
    HRESULT CreateControl(LPCOLESTR name, HWND window, IStream* stream) override
    {
        return CreateControlEx(name, window, stream, nullptr, IID_NULL, nullptr);
    }

    HRESULT CreateControlEx(LPCOLESTR name, HWND window, IStream* stream, IUnknown** control, REFIID advise_iid,
        IUnknown* advise_sink) override
    {
        if (control)
            *control = nullptr;
        if (!name || !*name)
            return E_INVALIDARG;
        if (window && window != m_window)
            return E_INVALIDARG;
        CLSID clsid;
        HRESULT result = name[0] == L'{' ? CLSIDFromString(name, &clsid) : CLSIDFromProgID(name, &clsid);
        if (FAILED(result))
            return result;
        com::ComPtr<IUnknown> created;
        result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, created.put_void());
        if (FAILED(result))
            return result;
        result = activate(created, stream);
        if (FAILED(result))
            return result;
        if (advise_sink && !(advise_iid == IID_NULL)) {
            DWORD cookie = 0;
            if (SUCCEEDED(AtlAdvise(created.get(), advise_sink, advise_iid, &cookie))) {
                m_advised = advise_iid;
                m_cookie = cookie;
            }
        }
        if (control)
            *control = created.copy();
        return S_OK;
    }

    HRESULT AttachControl(IUnknown* control, HWND window) override
    {
        if (!control)
            return E_INVALIDARG;
        if (window && window != m_window)
            return E_INVALIDARG;
        return activate(com::ComPtr<IUnknown>(control), nullptr, false);
    }

    HRESULT QueryControl(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!m_control)
            return E_NOINTERFACE;
        return m_control->QueryInterface(riid, object);
    }

    HRESULT SetExternalDispatch(IDispatch* external) override
    {
        m_external = com::ComPtr<IDispatch>(external);
        return S_OK;
    }

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }

    // IOleWindow and IOleInPlaceSite
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override
    {
        m_in_place = true;
        return S_OK;
    }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override
    {
        m_in_place = false;
        return S_OK;
    }
    HRESULT OnPosRectChange(LPCRECT position) override
    {
        if (!position)
            return E_POINTER;
        com::ComPtr<IOleInPlaceObject> in_place = m_control.query<IOleInPlaceObject>(IID_IOleInPlaceObject);
        if (in_place)
            in_place->SetObjectRects(position, position);
        return S_OK;
    }

    // IDocHostUIHandler
    HRESULT GetExternal(IDispatch** external) override
    {
        if (!external)
            return E_POINTER;
        *external = m_external.copy();
        return *external ? S_OK : S_FALSE;
    }

    HWND window() const { return m_window; }
    IUnknown* control() const { return m_control.get(); }

    /// Fits the control to the window's client area.
    void resize()
    {
        com::ComPtr<IOleInPlaceObject> in_place = m_control.query<IOleInPlaceObject>(IID_IOleInPlaceObject);
        if (!in_place)
            return;
        RECT client {};
        GetClientRect(m_window, &client);
        in_place->SetObjectRects(&client, &client);
    }

    /// Closes and releases the control, and every object the host holds.
    void release_control()
    {
        com::ComPtr<IUnknown> control = std::move(m_control);
        if (control) {
            if (m_cookie)
                AtlUnadvise(control.get(), m_advised, m_cookie);
            if (auto in_place = control.query<IOleInPlaceObject>(IID_IOleInPlaceObject); in_place && m_in_place)
                in_place->InPlaceDeactivate();
            if (auto object = control.query<IOleObject>(IID_IOleObject)) {
                object->Close(OLECLOSE_NOSAVE);
                object->SetClientSite(nullptr);
            }
        }
        m_cookie = 0;
        m_in_place = false;
    }

    void end()
    {
        release_control();
        m_external.reset();
    }

    /// The window procedure the host replaced when it made an existing window its host.
    WNDPROC previous = nullptr;

private:
    ~Host() = default;

    /// Sites the control, gives it its state and activates it in place.
    HRESULT activate(com::ComPtr<IUnknown> control, IStream* stream, bool initialise = true)
    {
        release_control();
        com::ComPtr<IOleObject> object = control.query<IOleObject>(IID_IOleObject);
        if (object)
            object->SetClientSite(this);
        if (initialise) {
            if (auto persist = control.query<IPersistStreamInit>(IID_IPersistStreamInit)) {
                const HRESULT loaded = stream ? persist->Load(stream) : persist->InitNew();
                if (FAILED(loaded)) {
                    if (object)
                        object->SetClientSite(nullptr);
                    return loaded;
                }
            }
        }
        m_control = control;
        if (object) {
            RECT client {};
            GetClientRect(m_window, &client);
            object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_window, &client);
        }
        return S_OK;
    }

    HWND m_window;
    com::ComPtr<IUnknown> m_control;
    com::ComPtr<IDispatch> m_external;
    IID m_advised = IID_NULL;
    DWORD m_cookie = 0;
    bool m_in_place = false;
    std::atomic<ULONG> m_references { 1 };
};

Host* host_of(HWND window)
{
    if (!window || !IsWindow(window))
        return nullptr;
    return static_cast<Host*>(GetPropW(window, host_property));
}

/// Drops the window's host at the window's end.
void end_host(HWND window)
{
    Host* host = host_of(window);
    if (!host)
        return;
    RemovePropW(window, host_property);
    host->end();
    host->Release();
}

LRESULT host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE: {
        auto* host = new Host(window);
        SetPropW(window, host_property, static_cast<HANDLE>(host));
        const int length = GetWindowTextLengthW(window);
        if (length > 0) {
            std::wstring name(static_cast<size_t>(length) + 1, L'\0');
            name.resize(static_cast<size_t>(GetWindowTextW(window, name.data(), length + 1)));
            if (FAILED(host->CreateControl(name.c_str(), window, nullptr))) {
                end_host(window);
                return -1;
            }
        }
        return 0;
    }
    case WM_SIZE:
        if (Host* host = host_of(window))
            host->resize();
        return 0;
    case WM_DESTROY:
        end_host(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

/// The procedure of an ordinary window that AtlAxCreateControlEx made a host.
LRESULT subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    Host* host = host_of(window);
    if (!host)
        return DefWindowProcW(window, message, wparam, lparam);
    const WNDPROC previous = host->previous;
    if (message == WM_DESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        end_host(window);
        return CallWindowProcW(previous, window, message, wparam, lparam);
    }
    const LRESULT result = CallWindowProcW(previous, window, message, wparam, lparam);
    if (message == WM_SIZE)
        host->resize();
    return result;
}

}

BOOL AtlAxWinInit()
{
    static std::once_flag registered;
    static BOOL result = FALSE;
    std::call_once(registered, [] {
        bool ok = true;
        for (const wchar_t* name : { CAxWindowClassName, CAxWindowLicClassName }) {
            WNDCLASSEXW wc {};
            wc.cbSize = sizeof(wc);
            wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
            wc.lpfnWndProc = host_window_proc;
            wc.lpszClassName = name;
            ok = RegisterClassExW(&wc) != 0 && ok;
        }
        result = ok ? TRUE : FALSE;
    });
    return result;
}

HRESULT AtlAxGetControl(HWND window, IUnknown** control)
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    Host* host = host_of(window);
    if (!host || !host->control())
        return E_FAIL;
    return host->control()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(control));
}

HRESULT AtlAxGetHost(HWND window, IUnknown** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    Host* host = host_of(window);
    if (!host)
        return E_FAIL;
    return host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(result));
}

HRESULT AtlAxCreateControlEx(LPCOLESTR name, HWND window, IStream* stream, IUnknown** container, IUnknown** control,
    REFIID sink_iid, IUnknown* sink)
{
    if (container)
        *container = nullptr;
    if (control)
        *control = nullptr;
    if (!window || !IsWindow(window))
        return E_INVALIDARG;
    Host* host = host_of(window);
    const bool made = !host;
    if (made) {
        host = new Host(window);
        SetPropW(window, host_property, static_cast<HANDLE>(host));
        host->previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc)));
    }
    const HRESULT result = host->CreateControlEx(name, window, stream, control, sink_iid, sink);
    if (FAILED(result)) {
        if (made) {
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(host->previous));
            end_host(window);
        }
        return result;
    }
    if (container)
        host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(container));
    return S_OK;
}

HRESULT AtlAxCreateControl(LPCOLESTR name, HWND window, IStream* stream, IUnknown** container)
{
    return AtlAxCreateControlEx(name, window, stream, container, nullptr, IID_NULL, nullptr);
}
