/*
 * Puts a small in-process COM control behind two class factories and logs what reaches it in one
 * process-wide Record. A factory creates the control; its container hands it a site, and DoVerb
 * then makes a child window under the parent that site names. Calls through IDispatch are logged
 * first and then act on the Record, the stored value or the site. Draw and WM_PAINT share one
 * painting routine, which reads the colour from the Record. Its mutex is not recursive, so it is
 * released before anything that can paint or lock again.
 */
#include "src/zel/controls/tests/pattern_control.h"

#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

#include <atomic>

namespace pattern {

namespace {

constexpr CLSID CLSID_Pattern = { 0x4C1D7A20, 0x3B5E, 0x4F02, { 0x9A, 0x61, 0x2E, 0x70, 0x55, 0x0C, 0x81, 0x01 } };
constexpr CLSID CLSID_PlainPattern = { 0x4C1D7A21, 0x3B5E, 0x4F02, { 0x9A, 0x61, 0x2E, 0x70, 0x55, 0x0C, 0x81, 0x01 } };

// The ids run from 1 in the order of the name tables in GetIDsOfNames and Invoke. A new member has
// to go into the same place in all three, or names resolve to the wrong member.
enum : DISPID { id_echo = 1, id_fail, id_value, id_repaint, id_script };

// Copies the colour out under the lock and does the GDI work without it. FillRect leaves out the
// right and bottom edges, so the halves meet at middle without overlapping: bounds from 0 to 101
// give middle 50, with 50 columns on the left and 51 on the right.
void fill(HDC dc, const RECT& bounds)
{
    COLORREF left = 0;
    {
        std::lock_guard guard(record().lock);
        left = record().colour;
    }
    const LONG middle = (bounds.left + bounds.right) / 2;
    HBRUSH left_brush = CreateSolidBrush(left);
    HBRUSH right_brush = CreateSolidBrush(right_colour);
    const RECT left_half { bounds.left, bounds.top, middle, bounds.bottom };
    const RECT right_half { middle, bounds.top, bounds.right, bounds.bottom };
    FillRect(dc, &left_half, left_brush);
    FillRect(dc, &right_half, right_brush);
    DeleteObject(left_brush);
    DeleteObject(right_brush);
}

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        {
            // This scope has to end before fill runs, because fill takes the same mutex and a
            // second lock on one thread would deadlock.
            std::lock_guard guard(record().lock);
            ++record().window_paints;
        }
        PAINTSTRUCT paint {};
        // BeginPaint also validates the update region; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        RECT client {};
        GetClientRect(window, &client);
        fill(dc, client);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class PatternControl final : public IOleObject, public IOleInPlaceObject, public IViewObject, public IDispatch {
public:
    explicit PatternControl(bool dispatch) : m_dispatch(dispatch) { }

    // Each interface is a separate base with its own vtable pointer, hence the cast per branch.
    // IUnknown is answered with the IOleObject base every time, as COM compares that pointer to
    // tell objects apart. A control built without dispatch refuses IDispatch here, and this is the
    // only place where the two kinds differ.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IOleObject)
            *object = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(this);
        else if (riid == IID_IViewObject)
            *object = static_cast<IViewObject*>(this);
        else if (riid == IID_IDispatch && m_dispatch)
            *object = static_cast<IDispatch*>(this);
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
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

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
    // Closing only takes the window down; the object itself lives until its last Release.
    HRESULT Close(DWORD) override { return InPlaceDeactivate(); }
    // Any verb activates the control in place. The parent window comes from the site passed with
    // this call, not from the one stored by SetClientSite.
    HRESULT DoVerb(LONG, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT position) override
    {
        auto in_place = com::ComPtr<IOleClientSite>(site).query<IOleInPlaceSite>(IID_IOleInPlaceSite);
        if (!in_place)
            return E_FAIL;
        HWND parent = nullptr;
        in_place->GetWindow(&parent);
        // Registration runs once per process, since registering the same class name again would
        // fail. The outcome is remembered, so a failure makes later calls fail too.
        static const bool registered = [] {
            WNDCLASSEXA wc {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = window_proc;
            wc.lpszClassName = window_class;
            return RegisterClassExA(&wc) != 0;
        }();
        if (!registered)
            return E_FAIL;
        // Without a position the window starts at the parent's origin with no size. A rectangle of
        // { 10, 20, 110, 80 } gives a window 100 wide and 60 high.
        const RECT r = position ? *position : RECT {};
        m_window = CreateWindowExA(0, window_class, "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
            r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        if (!m_window)
            return E_FAIL;
        std::lock_guard guard(record().lock);
        record().window = m_window;
        return S_OK;
    }

    // IOleWindow, IOleInPlaceObject
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Serves Close and the destructor as well. A child window dies with its parent, so the handle
    // may already be stale, which is why IsWindow is asked first. Clearing the member makes a
    // repeated call do nothing.
    HRESULT InPlaceDeactivate() override
    {
        if (m_window && IsWindow(m_window))
            DestroyWindow(m_window);
        m_window = nullptr;
        return S_OK;
    }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT position, LPCRECT) override
    {
        if (!position)
            return E_POINTER;
        if (m_window)
            MoveWindow(m_window, position->left, position->top, position->right - position->left,
                position->bottom - position->top, TRUE);
        return S_OK;
    }

    // IViewObject
    HRESULT Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
        BOOL (*)(ULONG_PTR), ULONG_PTR) override
    {
        // Only the content aspect is drawn. Unlike WM_PAINT this path leaves window_paints alone,
        // so the counter tells the two apart.
        if (aspect != DVASPECT_CONTENT || !dc || !bounds)
            return E_INVALIDARG;
        fill(dc, RECT { bounds->left, bounds->top, bounds->right, bounds->bottom });
        return S_OK;
    }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // The id is the index plus one, and the comparison is case-sensitive. An unknown name does
        // not end the loop: { Value, Nope } yields 3 and DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME
        // as the result.
        static const std::vector<std::wstring> known { L"Echo", L"Fail", L"Value", L"Repaint", L"Script" };
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (std::size_t k = 0; k < known.size(); ++k)
                if (known[k] == names[i])
                    ids[i] = static_cast<DISPID>(k + 1);
            if (ids[i] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
        UINT*) override
    {
        static const wchar_t* names[] = { L"", L"Echo", L"Fail", L"Value", L"Repaint", L"Script" };
        // Keeps the id within the names table, so an id out of range is refused before anything is
        // logged.
        if (member < id_echo || member > id_script)
            return DISP_E_MEMBERNOTFOUND;
        {
            // Logged before the member runs, so calls that fail are recorded too. Both vectors
            // grow together and share their indexes. The lock ends with this scope because Echo
            // and Repaint take it again.
            std::lock_guard guard(record().lock);
            record().members.push_back(names[member]);
            record().flags.push_back(flags);
        }
        switch (member) {
        case id_echo: {
            std::lock_guard guard(record().lock);
            // A VARIANT does not free its contents when the vector drops it, so each one is
            // cleared by hand first.
            for (VARIANT& old : record().arguments)
                VariantClear(&old);
            record().arguments.clear();
            record().argument_strings.clear();
            for (UINT i = 0; i < parameters->cArgs; ++i) {
                VARIANT copy;
                // VariantCopy first clears its destination, which therefore has to be a valid
                // VARIANT.
                VariantInit(&copy);
                VariantCopy(&copy, &parameters->rgvarg[i]);
                record().arguments.push_back(copy);
                // Holds the caller's own BSTR pointer, not a copy, with null for other types. It
                // can be compared with a pointer the caller knows, but not read after the caller
                // frees the string.
                record().argument_strings.push_back(
                    parameters->rgvarg[i].vt == VT_BSTR ? parameters->rgvarg[i].bstrVal : nullptr);
            }
            if (result) {
                result->vt = VT_I4;
                result->lVal = static_cast<LONG>(parameters->cArgs);
            }
            return S_OK;
        }
        case id_fail:
            return PATTERN_E_FAILED;
        case id_value:
            // A property put carries its new value as a single argument named DISPID_PROPERTYPUT;
            // any other shape is refused before the old value is touched.
            if (flags & DISPATCH_PROPERTYPUT) {
                if (parameters->cArgs != 1 || parameters->cNamedArgs != 1
                    || parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                    return DISP_E_BADPARAMCOUNT;
                VariantClear(&m_value);
                return VariantCopy(&m_value, &parameters->rgvarg[0]);
            }
            return result ? VariantCopy(result, &m_value) : E_POINTER;
        case id_repaint: {
            if (parameters->cArgs != 1 || parameters->rgvarg[0].vt != VT_I4)
                return DISP_E_TYPEMISMATCH;
            HWND window = nullptr;
            {
                // The handle is copied out so that the lock is free during RedrawWindow, as the
                // paint it waits for locks the same mutex.
                std::lock_guard guard(record().lock);
                record().colour = static_cast<COLORREF>(parameters->rgvarg[0].lVal);
                window = m_window;
            }
            // From the caller's thread this waits for the window's thread to paint.
            RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            return S_OK;
        }
        case id_script: {
            // Arguments arrive last first: the name is the second.
            if (parameters->cArgs != 2 || parameters->rgvarg[1].vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
            auto handler = m_site.query<IDocHostUIHandler>(IID_IDocHostUIHandler);
            com::ComPtr<IDispatch> external;
            if (!handler || FAILED(handler->GetExternal(external.put())) || !external)
                return E_FAIL;
            LPOLESTR name = parameters->rgvarg[1].bstrVal;
            DISPID id = 0;
            const HRESULT found = external->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
            if (FAILED(found))
                return found;
            // Passes on only the last argument, by pointer and without copying. For Script("add",
            // 5), rgvarg[0] is 5 and rgvarg[1] is the name. The callee writes its answer straight
            // into this caller's result.
            DISPPARAMS call { &parameters->rgvarg[0], nullptr, 1, 0 };
            return external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, result, nullptr,
                nullptr);
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Private, so that only Release can end the object. DestroyWindow works only on the thread
    // that created the window, so the last Release belongs on that thread.
    ~PatternControl()
    {
        InPlaceDeactivate();
        VariantClear(&m_value);
    }

    const bool m_dispatch;
    std::atomic<ULONG> m_references { 1 };
    com::ComPtr<IOleClientSite> m_site;
    HWND m_window = nullptr;
    // Zeroed means VT_EMPTY, so reading Value before any put yields an empty variant.
    VARIANT m_value {};
};

// Both instances are globals that are never deleted, so the reference counts are constants and
// QueryInterface adds none.
class Factory final : public IClassFactory {
public:
    explicit Factory(bool dispatch) : m_dispatch(dispatch) { }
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
        auto* control = new PatternControl(m_dispatch);
        const HRESULT result = control->QueryInterface(riid, object);
        // Drops the reference the control was born with. After a successful query the caller holds
        // the only one; after a failed query this deletes the control.
        control->Release();
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    bool m_dispatch;
};

Factory g_factory(true);
Factory g_plain_factory(false);
// Filled by register_classes and handed back by unregister_classes: index 0 is for the class with
// dispatch, index 1 for the plain one.
DWORD g_cookies[2] {};

}

// Returns to the initial values given in the header, which have to be changed together with these.
void Record::clear()
{
    std::lock_guard guard(lock);
    members.clear();
    for (VARIANT& old : arguments)
        VariantClear(&old);
    arguments.clear();
    argument_strings.clear();
    flags.clear();
    colour = RGB(255, 0, 0);
    window = nullptr;
    window_paints = 0;
}

Record& record()
{
    static Record r;
    return r;
}

void register_classes()
{
    com::register_prog_id(L"Kavelin.PatternControl", CLSID_Pattern);
    com::register_prog_id(L"Kavelin.PatternControl.Plain", CLSID_PlainPattern);
    CoRegisterClassObject(CLSID_Pattern, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &g_cookies[0]);
    CoRegisterClassObject(CLSID_PlainPattern, &g_plain_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
        &g_cookies[1]);
}

void unregister_classes()
{
    CoRevokeClassObject(g_cookies[0]);
    CoRevokeClassObject(g_cookies[1]);
}

}
