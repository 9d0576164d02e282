/*
 * Puts a COM control in place of the player, so that tests can see what a host asks of it and
 * choose the answers. After register_class, a host reaches Factory, which makes a FakeFlash;
 * DoVerb gives that a child window in the host's site, and Invoke logs calls in the record before
 * asking its answer function. Events go the other way: fire sends them through the connection
 * point of the control made last. The record and g_current are shared by the whole process, so
 * state stays until clear or the control's end.
 */
#include "src/zel/controls/tests/fake_flash.h"

#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/objbase.h"
#include "platform/com/oleidl.h"

#include <algorithm>
#include <atomic>

namespace fake_flash {

namespace {

constexpr CLSID CLSID_FakeFlash = { 0x4C1D7A30, 0x3B5E, 0x4F02, { 0x9A, 0x61, 0x2E, 0x70, 0x55, 0x0C, 0x81, 0x01 } };
// FindConnectionPoint accepts no other id, so a host has to ask for exactly this one to hear
// events.
constexpr IID DIID_FlashEvents = { 0xD27CDB6D, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A tick is counted when it gets as far as this procedure, so a host that holds WM_TIMER back
    // leaves the number unchanged.
    if (message == WM_TIMER) {
        std::lock_guard guard(record().lock);
        ++record().timer_ticks;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Converts into a variant of its own, so the argument stays as the caller passed it. What cannot
// be turned into text is logged as "?", and a null string as empty text.
std::wstring as_text(const VARIANT& v)
{
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        return L"?";
    std::wstring out = text.bstrVal ? text.bstrVal : L"";
    VariantClear(&text);
    return out;
}

class FakeFlash;
// The control constructed last, held without a reference; its destructor takes it out again.
std::atomic<FakeFlash*> g_current { nullptr };

// Lives by its reference count: the destructor is private, so it ends through Release. The count
// starts at 1 for whoever created it.
class FakeFlash final : public IOleObject,
                        public IOleInPlaceObject,
                        public IViewObject,
                        public IDispatch,
                        public IConnectionPointContainer {
public:
    FakeFlash()
        : m_events(*this, DIID_FlashEvents)
    {
        g_current = this;
    }

    com::ConnectionPoint& events() { return m_events; }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Several bases bring their own IUnknown, and COM wants one object to answer with the same
        // IUnknown pointer each time, so that request goes through IOleObject. The casts matter
        // because each interface has its own address within the object.
        if (riid == IID_IUnknown || riid == IID_IOleObject)
            *object = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(this);
        else if (riid == IID_IViewObject)
            *object = static_cast<IViewObject*>(this);
        else if (riid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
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
        // The new count is kept in a local because the member is gone after the delete.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT SetClientSite(IOleClientSite* site) override
    {
        m_site = com::ComPtr<IOleClientSite>(site);
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** site) override
    {
        *site = m_site.copy();
        return S_OK;
    }
    HRESULT Close(DWORD) override { return InPlaceDeactivate(); }
    HRESULT DoVerb(LONG, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT position) override
    {
        // The verb number is ignored: whichever one is sent makes the window, provided the site
        // passed in supports in-place activation.
        auto in_place = com::ComPtr<IOleClientSite>(site).query<IOleInPlaceSite>(IID_IOleInPlaceSite);
        if (!in_place)
            return E_FAIL;
        HWND parent = nullptr;
        in_place->GetWindow(&parent);
        // The static runs the registration once per process; registering the same class name a
        // second time would fail.
        static const bool registered = [] {
            WNDCLASSEXA wc {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = window_proc;
            wc.lpszClassName = "MacromediaFlashPlayerActiveX";
            return RegisterClassExA(&wc) != 0;
        }();
        if (!registered)
            return E_FAIL;
        // Without a position the window is made with no size. Otherwise the edges become a width
        // and a height: left 4 and right 44 give 40.
        const RECT r = position ? *position : RECT {};
        m_window = CreateWindowExA(0, "MacromediaFlashPlayerActiveX", "", WS_CHILD | WS_VISIBLE, r.left, r.top,
            r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        std::lock_guard guard(record().lock);
        // Published so that a test can compare it with the handle the host reports.
        record().window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT GetWindow(HWND* window) override
    {
        *window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override
    {
        // The window may already have gone with its parent, hence IsWindow. Clearing the handle
        // afterwards lets Close be followed by the destructor without destroying twice.
        if (m_window && IsWindow(m_window))
            DestroyWindow(m_window);
        m_window = nullptr;
        return S_OK;
    }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT position, LPCRECT) override
    {
        if (m_window && position)
            MoveWindow(m_window, position->left, position->top, position->right - position->left,
                position->bottom - position->top, TRUE);
        return S_OK;
    }
    HRESULT Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL, BOOL (*)(ULONG_PTR),
        ULONG_PTR) override
    {
        if (!dc || !bounds)
            return E_INVALIDARG;
        HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
        // FillRect wants a RECT and the bounds come as a RECTL, so the edges are copied over.
        const RECT all { bounds->left, bounds->top, bounds->right, bounds->bottom };
        FillRect(dc, &all, green);
        DeleteObject(green);
        return S_OK;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Any name is accepted: an unknown one is added to the list, and its id is its index plus 1.
    // The first name asked for gets 1, the second 2, and asking again gives the same number
    // because names are not removed. Upper and lower case count as different.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        std::lock_guard guard(m_lock);
        for (UINT i = 0; i < count; ++i) {
            auto found = std::find(m_names.begin(), m_names.end(), std::wstring(names[i]));
            if (found == m_names.end())
                found = m_names.insert(m_names.end(), names[i]);
            ids[i] = static_cast<DISPID>(found - m_names.begin()) + 1;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
        UINT*) override
    {
        Call call;
        {
            std::lock_guard guard(m_lock);
            // Valid ids run from 1 to the number of names. The test against 1 comes first, as a
            // negative id would turn into a huge number in the cast.
            if (member < 1 || static_cast<std::size_t>(member) > m_names.size())
                return DISP_E_MEMBERNOTFOUND;
            call.name = m_names[static_cast<std::size_t>(member) - 1];
        }
        call.flags = flags;
        call.thread = GetCurrentThreadId();
        // COM passes arguments last one first, so this walks from the end to restore call order:
        // for SetVariable(name, value) slot 1 holds the name and slot 0 the value. Testing before
        // the decrement keeps the unsigned index from wrapping below 0.
        for (UINT i = parameters ? parameters->cArgs : 0; i-- > 0;)
            call.arguments.push_back(as_text(parameters->rgvarg[i]));
        std::function<HRESULT(const std::wstring&, VARIANT*)> answer;
        {
            std::lock_guard guard(record().lock);
            record().calls.push_back(call);
            // Copied under the lock but called after it is released, so an answer function can use
            // the record itself without blocking on a mutex its own thread holds.
            answer = record().answer;
        }
        // Property writes are logged above but do not reach the answer function.
        if (flags & DISPATCH_PROPERTYPUT)
            return S_OK;
        // Stands in when the caller wants no result, so answer functions can write without testing
        // for null. Clearing it frees a string they may have put there.
        VARIANT ignored;
        VariantInit(&ignored);
        const HRESULT answered = answer ? answer(call.name, result ? result : &ignored) : S_OK;
        VariantClear(&ignored);
        return answered;
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        *point = nullptr;
        if (!(riid == DIID_FlashEvents))
            return CONNECT_E_NOCONNECTION;
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

private:
    ~FakeFlash()
    {
        FakeFlash* self = this;
        // Clears the pointer only if it still means this control. If A and then B were made and A
        // goes first, B stays current. The exchange may overwrite its first argument, which is why
        // self is a local.
        g_current.compare_exchange_strong(self, nullptr);
        InPlaceDeactivate();
    }

    std::atomic<ULONG> m_references { 1 };
    com::ConnectionPoint m_events;
    com::ComPtr<IOleClientSite> m_site;
    HWND m_window = nullptr;
    std::mutex m_lock;
    std::vector<std::wstring> m_names;
};

// Has static lifetime, so the counts it returns are constants and nothing deletes it.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The new object has count 1. A successful QueryInterface makes it 2 and Release leaves 1
        // for the caller; after a failed one Release deletes the object.
        auto* control = new FakeFlash;
        const HRESULT result = control->QueryInterface(riid, object);
        control->Release();
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;
DWORD g_cookie = 0;

}

void Record::clear()
{
    std::lock_guard guard(lock);
    calls.clear();
    answer = nullptr;
    window = nullptr;
    timer_ticks = 0;
}

// Returns copies, so a test can examine the calls without the lock. It takes the lock itself, so
// do not call it while holding it.
std::vector<Call> Record::named(const std::wstring& name)
{
    std::lock_guard guard(lock);
    std::vector<Call> out;
    for (const Call& call : calls)
        if (call.name == name)
            out.push_back(call);
    return out;
}

Record& record()
{
    static Record r;
    return r;
}

// With no control alive the event is dropped. Strings inside the variants stay the caller's to
// free.
void fire(DISPID member, std::vector<VARIANT> arguments)
{
    if (FakeFlash* control = g_current.load())
        control->events().fire(member, std::move(arguments));
}

void register_class()
{
    // The host knows just the name; this leads it to the class id, and the next call leads from
    // there to the factory. Multiple use lets one registration serve many creations.
    com::register_prog_id(L"ShockwaveFlash.ShockwaveFlash", CLSID_FakeFlash);
    CoRegisterClassObject(CLSID_FakeFlash, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &g_cookie);
}

void unregister_class()
{
    // Uses the cookie stored by register_class, which therefore has to run first.
    CoRevokeClassObject(g_cookie);
}

}
