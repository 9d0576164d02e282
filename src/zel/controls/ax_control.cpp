#include "src/zel/controls/ax_control.h"

#include "platform/com/objbase.h"
#include "platform/win32/paint_redirect.h"
#include "src/application.h"
#include "src/context.h"
#include "src/rtl/boundary.h"
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"

#include <algorithm>
#include <cstring>

namespace zel::ax {

namespace {

HWND application_window()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    return application ? application->window_handle() : nullptr;
}

/// A copy of a scene value for a dispatch call: a string as a new OLE string,
/// anything else as a variant copy; a failed copy becomes an error value.
VARIANT copy_argument(const plix::ML_VARIANT& value)
{
    const VARIANT& source = reinterpret_cast<const VARIANT&>(value);
    VARIANT copy;
    VariantInit(&copy);
    if (source.vt == VT_BSTR) {
        copy.bstrVal = SysAllocString(source.bstrVal);
        copy.vt = VT_BSTR;
        if (!copy.bstrVal && source.bstrVal) {
            copy.vt = VT_ERROR;
            copy.scode = E_OUTOFMEMORY;
        }
        return copy;
    }
    const HRESULT copied = VariantCopy(&copy, &source);
    if (FAILED(copied)) {
        VariantInit(&copy);
        copy.vt = VT_ERROR;
        copy.scode = copied;
    }
    return copy;
}

void free_exception(EXCEPINFO& exception)
{
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

/// The control's dispatch interface and the member's identifier.
HRESULT find_member(const com::ComPtr<IUnknown>& control, const wchar_t* name, com::ComPtr<IDispatch>& dispatch,
    DISPID& member)
{
    dispatch = control ? control.query<IDispatch>(IID_IDispatch) : com::ComPtr<IDispatch>();
    if (!dispatch)
        return E_NOINTERFACE;
    if (!name)
        return E_INVALIDARG;
    auto* names = const_cast<LPOLESTR>(name);
    return dispatch->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &member);
}

void empty(plix::ML_VARIANT* value)
{
    if (value)
        VariantInit(reinterpret_cast<VARIANT*>(value));
}

}

// --- external object ------------------------------------------------------

HRESULT axExternal::QueryInterface(REFIID riid, void** object)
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

HRESULT axExternal::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT axExternal::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT axExternal::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count && (!names || !ids))
        return E_POINTER;
    std::lock_guard guard(m_lock);
    for (UINT i = 0; i < count; ++i) {
        const std::wstring name = names[i] ? names[i] : L"";
        auto found = std::find(m_names.begin(), m_names.end(), name);
        if (found == m_names.end())
            found = m_names.insert(m_names.end(), name);
        ids[i] = static_cast<DISPID>(found - m_names.begin());
    }
    return S_OK;
}

HRESULT axExternal::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
    UINT*)
{
    std::wstring name;
    {
        std::lock_guard guard(m_lock);
        if (member < 0 || static_cast<std::size_t>(member) >= m_names.size())
            return E_INVALIDARG;
        name = m_names[static_cast<std::size_t>(member)];
    }
    Control::external_callback callback = m_owner.get_external_callback();
    void* context = m_owner.external_context();
    if (!callback || !context)
        return S_OK;
    const std::uint32_t count = parameters ? parameters->cArgs : 0;
    auto* arguments = parameters ? reinterpret_cast<plix::ML_VARIANT*>(parameters->rgvarg) : nullptr;
    callback(context, name.c_str(), count, arguments, reinterpret_cast<plix::ML_VARIANT*>(result), nullptr);
    return S_OK;
}

// --- host window ----------------------------------------------------------

bool axHostWindow::process_window_message(HWND window, UINT message, WPARAM, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_PAINT:
        ValidateRect(window, nullptr);
        result = 0;
        return true;
    case WM_ERASEBKGND:
        result = 1;
        return true;
    case WM_LBUTTONDOWN:
        result = 0;
        return true;
    case WM_MOUSEACTIVATE:
        result = MA_NOACTIVATE;
        return true;
    default:
        return false;
    }
}

// --- control --------------------------------------------------------------

void axControl::set_picture_ready(bool ready)
{
    m_picture_ready = ready;
    if (ready)
        mark_stage_changed();
}

axControl::axControl(const char* prog_id, const char* inner_class)
    : m_external(*this)
    , m_prog_id(prog_id)
    , m_inner_class(inner_class)
{
    set_visible(false);
}

axControl::~axControl()
{
    // The host keeps a plain pointer to the external object, which dies with
    // this object: the host window and its control go first.
    paint_hooks::remove(this);
    close_host();
    unsubclass();
    release_paint_dc();
}

void axControl::release_paint_dc()
{
    if (!m_paint_dc)
        return;
    SelectObject(m_paint_dc, m_paint_old);
    DeleteDC(m_paint_dc);
    DeleteObject(m_paint_bitmap);
    m_paint_dc = nullptr;
    m_paint_bitmap = nullptr;
    m_paint_old = nullptr;
}

bool axControl::create(long x, long y, long w, long h)
{
    HWND main = application_window();
    if (!main || !AtlAxWinInit())
        return false;
    CREATESTRUCTA record {};
    record.hInstance = engine_module();
    record.hwndParent = main;
    record.cx = static_cast<int>(w);
    record.cy = static_cast<int>(h);
    record.x = static_cast<int>(x);
    record.y = static_cast<int>(y);
    record.style = static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    record.lpszName = m_prog_id;
    record.lpszClass = "AtlAxWin71";
    auto host = reinterpret_cast<HWND>(SendMessageW(main, WM_ZEL_CREATE_WINDOW, 0, reinterpret_cast<LPARAM>(&record)));
    if (!host)
        return false;
    // The facet is placed once the host exists, so that a failed create leaves it as it was.
    m_host.subclass(host);
    set_visible(false);
    set_topleft(x, y);
    if (w >= 1 && h >= 1)
        set_size(w, h);

    com::ComPtr<IUnknown> control;
    AtlAxGetControl(host, control.put());
    com::ComPtr<IViewObject> view = control ? control.query<IViewObject>(IID_IViewObject) : com::ComPtr<IViewObject>();
    {
        capture_guard guard(*this);
        m_control = control;
        m_view = view;
    }
    com::ComPtr<IUnknown> host_object;
    if (SUCCEEDED(AtlAxGetHost(host, host_object.put()))) {
        if (auto host_interface = host_object.query<IAxWinHostWindow>(IID_IAxWinHostWindow))
            host_interface->SetExternalDispatch(&m_external);
    }
    after_host_create();
    start_update();
    return true;
}

void axControl::destroy()
{
    before_host_destroy();
    close_host();
    if (HWND inner = hwnd(); inner && !IsWindow(inner))
        unsubclass();
}

void axControl::close_host()
{
    HWND host = m_host.hwnd();
    if (host && IsWindow(host)) {
        com::ComPtr<IUnknown> host_object;
        if (SUCCEEDED(AtlAxGetHost(host, host_object.put()))) {
            if (auto host_interface = host_object.query<IAxWinHostWindow>(IID_IAxWinHostWindow))
                host_interface->SetExternalDispatch(nullptr);
        }
    }
    {
        // Painting reads the view under the lock.
        capture_guard guard(*this);
        m_view.reset();
        m_control.reset();
    }
    if (host && IsWindow(host))
        SendMessageW(host, WM_CLOSE, 0, 0);
    m_host.unsubclass();
}

long axControl::call(const wchar_t* name, int argc, plix::ML_VARIANT* args, plix::ML_VARIANT* result)
{
    capture_guard guard(*this);
    empty(result);
    com::ComPtr<IDispatch> dispatch;
    DISPID member = 0;
    const HRESULT found = find_member(m_control, name, dispatch, member);
    if (FAILED(found))
        return found;
    if (argc < 0 || (argc > 0 && !args))
        return E_INVALIDARG;
    // The dispatch interface takes its arguments last first.
    std::vector<VARIANT> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.insert(arguments.begin(), copy_argument(args[i]));
    DISPPARAMS parameters { arguments.data(), nullptr, static_cast<UINT>(argc), 0 };
    EXCEPINFO exception {};
    UINT argument_error = 0;
    const HRESULT invoked = dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
        reinterpret_cast<VARIANT*>(result), &exception, &argument_error);
    for (VARIANT& argument : arguments)
        VariantClear(&argument);
    free_exception(exception);
    return invoked;
}

long axControl::set(const wchar_t* name, plix::ML_VARIANT* value)
{
    com::ComPtr<IDispatch> dispatch;
    DISPID member = 0;
    const HRESULT found = find_member(m_control, name, dispatch, member);
    if (FAILED(found))
        return found;
    if (!value)
        return E_POINTER;
    VARIANT argument = copy_argument(*value);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters { &argument, &named, 1, 1 };
    EXCEPINFO exception {};
    UINT argument_error = 0;
    const HRESULT invoked = dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
        &parameters, nullptr, &exception, &argument_error);
    VariantClear(&argument);
    free_exception(exception);
    return invoked;
}

long axControl::get(const wchar_t* name, plix::ML_VARIANT* value)
{
    com::ComPtr<IDispatch> dispatch;
    DISPID member = 0;
    const HRESULT found = find_member(m_control, name, dispatch, member);
    if (FAILED(found))
        return found;
    if (!value)
        return E_POINTER;
    empty(value);
    DISPPARAMS parameters { nullptr, nullptr, 0, 0 };
    EXCEPINFO exception {};
    UINT argument_error = 0;
    const HRESULT invoked = dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
        &parameters, reinterpret_cast<VARIANT*>(value), &exception, &argument_error);
    free_exception(exception);
    return invoked;
}

void axControl::on_paint()
{
    HWND inner = hwnd();
    if (!inner)
        return;
    paint_guard guard(*this, inner);
    if (!guard || !m_view || !capture_dc())
        return;
    RECT client {};
    GetClientRect(inner, &client);
    const RECTL bounds { client.left, client.top, client.right, client.bottom };
    // A control's failure to draw leaves the last picture on screen.
    kav::contained([&] {
        if (SUCCEEDED(m_view->Draw(DVASPECT_CONTENT, 1, nullptr, nullptr, nullptr, capture_dc(), &bounds, nullptr,
                nullptr, 0)))
            dib_to_backbuff();
    });
}

void axControl::attach_control_window()
{
    HWND host = m_host.hwnd();
    if (!host || !m_inner_class)
        return;
    struct Search {
        const char* inner_class;
        HWND found = nullptr;
    } search { m_inner_class };
    EnumChildWindows(
        host,
        [](HWND window, LPARAM argument) -> BOOL {
            auto* s = reinterpret_cast<Search*>(argument);
            char name[129] {};
            GetClassNameA(window, name, 128);
            if (std::strcmp(name, s->inner_class) != 0)
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found || search.found == hwnd())
        return;
    unsubclass();
    subclass(search.found);
}

void axControl::on_topleft_change()
{
    if (HWND host = m_host.hwnd(); host && IsWindow(host))
        SetWindowPos(host, nullptr, static_cast<int>(get_left()), static_cast<int>(get_top()), 0, 0,
            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void axControl::on_size_change()
{
    adjust_drawing();
    if (HWND host = m_host.hwnd(); host && IsWindow(host))
        SetWindowPos(host, nullptr, 0, 0, static_cast<int>(get_width()), static_cast<int>(get_height()),
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void axControl::on_visible_change()
{
    const int command = get_visible() ? SW_SHOWNA : SW_HIDE;
    if (HWND host = m_host.hwnd(); host && IsWindow(host))
        ShowWindow(host, command);
    if (HWND inner = static_cast<HWND>(get_window()))
        ShowWindow(inner, command);
}

void axControl::on_depth_change()
{
    z_order_change(m_host.hwnd());
}

// --- paint interception ---------------------------------------------------

namespace {

struct Hooks {
    std::recursive_mutex lock;
    int count = 0;
    std::vector<axControl*> registry;
};

Hooks& hooks()
{
    static Hooks* h = new Hooks;
    return *h;
}

/// The registered control whose inner window this is; call with the lock held.
axControl* registered(HWND window)
{
    if (!window)
        return nullptr;
    for (axControl* control : hooks().registry) {
        if (control->hwnd() == window)
            return control;
    }
    return nullptr;
}

}

class paint_hooks_access {
public:
    static BOOL scroll_dc(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN region, LPRECT update)
    {
        {
            std::lock_guard guard(hooks().lock);
            if (registered(WindowFromDC(dc)))
                return FALSE;
        }
        return win32::own_paint_functions().scroll_dc(dc, dx, dy, scroll, clip, region, update);
    }

    static HDC begin_paint(HWND window, PAINTSTRUCT* paint)
    {
        std::lock_guard guard(hooks().lock);
        axControl* control = registered(window);
        if (!control)
            return win32::own_paint_functions().begin_paint(window, paint);
        if (!paint)
            return nullptr;
        control->release_paint_dc();
        RECT outer {};
        GetWindowRect(window, &outer);
        HDC screen = GetDC(nullptr);
        control->m_paint_dc = CreateCompatibleDC(screen);
        control->m_paint_bitmap = CreateCompatibleBitmap(screen, std::max<LONG>(outer.right - outer.left, 1),
            std::max<LONG>(outer.bottom - outer.top, 1));
        win32::own_paint_functions().release_dc(nullptr, screen);
        control->m_paint_old = SelectObject(control->m_paint_dc, control->m_paint_bitmap);
        std::memset(paint, 0, sizeof *paint);
        paint->hdc = control->m_paint_dc;
        GetClientRect(window, &paint->rcPaint);
        ValidateRect(window, nullptr);
        return control->m_paint_dc;
    }

    static BOOL end_paint(HWND window, const PAINTSTRUCT* paint)
    {
        std::lock_guard guard(hooks().lock);
        axControl* control = registered(window);
        if (!control)
            return win32::own_paint_functions().end_paint(window, paint);
        {
            WindowedFacet::paint_guard capture(*control, window);
            if (capture && control->m_paint_dc && control->capture_dc()) {
                BitBlt(control->capture_dc(), 0, 0, static_cast<int>(control->get_width()),
                    static_cast<int>(control->get_height()), control->m_paint_dc, 0, 0, SRCCOPY);
                control->set_picture_ready(true);
            }
        }
        control->release_paint_dc();
        return TRUE;
    }

    static HDC get_dc_ex(HWND window, HRGN clip, DWORD flags)
    {
        {
            std::lock_guard guard(hooks().lock);
            if (registered(window))
                return nullptr;
        }
        return win32::own_paint_functions().get_dc_ex(window, clip, flags);
    }

    static int release_dc(HWND window, HDC dc) { return win32::own_paint_functions().release_dc(window, dc); }
};

namespace {

const win32::paint_functions g_replacements { &paint_hooks_access::scroll_dc, &paint_hooks_access::begin_paint,
    &paint_hooks_access::end_paint, &paint_hooks_access::get_dc_ex, &paint_hooks_access::release_dc };

}

void paint_hooks::add(axControl* control)
{
    if (!control)
        return;
    Hooks& h = hooks();
    std::lock_guard guard(h.lock);
    if (h.count == 0)
        win32::redirect_painting(&g_replacements);
    h.registry.push_back(control);
    ++h.count;
}

void paint_hooks::remove(axControl* control)
{
    Hooks& h = hooks();
    std::lock_guard guard(h.lock);
    auto found = std::find(h.registry.begin(), h.registry.end(), control);
    if (found == h.registry.end())
        return;
    h.registry.erase(found);
    if (--h.count == 0)
        win32::redirect_painting(nullptr);
}

int paint_hooks::count()
{
    Hooks& h = hooks();
    std::lock_guard guard(h.lock);
    return h.count;
}

}
