#include "src/zel/controls/browser.h"

#include "platform/com/atlhost.h"
#include "platform/com/mshtml.h"
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"

#include <algorithm>
#include <system_error>

namespace zel {

namespace {

std::wstring variant_text(const VARIANT* value)
{
    if (!value)
        return {};
    const VARIANT* v = value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal ? value->pvarVal : value;
    if (v->vt == VT_BSTR && v->bstrVal)
        return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal && *v->pbstrVal)
        return std::wstring(*v->pbstrVal, SysStringLen(*v->pbstrVal));
    return {};
}

bool is_text(const VARIANT* value)
{
    if (!value)
        return false;
    const VARIANT* v = value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal ? value->pvarVal : value;
    return v->vt == VT_BSTR || v->vt == (VT_BYREF | VT_BSTR);
}

constexpr wchar_t page_window_class[] = L"zelPageWindow";
constexpr wchar_t opener_property[] = L"zel.opener";
/// The size a page's window opens at.
constexpr int page_window_width = 800;
constexpr int page_window_height = 600;

void raise(HRESULT result)
{
    if (FAILED(result))
        throw std::system_error(static_cast<int>(result), std::system_category(), "web browser");
}

}

Browser::~Browser() = default;

void Browser::reg_scrolled_listener(void* c, void* f) { m_listeners.reg(scrolled_event, c, f); }
void Browser::reg_before_navigate_listener(void* c, void* f) { m_listeners.reg(before_navigate_event, c, f); }
void Browser::reg_navigate_complete_listener(void* c, void* f) { m_listeners.reg(navigate_complete_event, c, f); }
void Browser::reg_document_complete_listener(void* c, void* f) { m_listeners.reg(document_complete_event, c, f); }
void Browser::reg_progress_change_listener(void* c, void* f) { m_listeners.reg(progress_change_event, c, f); }
void Browser::reg_download_begin_listener(void* c, void* f) { m_listeners.reg(download_begin_event, c, f); }
void Browser::reg_download_complete_listener(void* c, void* f) { m_listeners.reg(download_complete_event, c, f); }
void Browser::reg_command_state_change_listener(void* c, void* f) { m_listeners.reg(command_state_change_event, c, f); }
void Browser::reg_navigate_error_listener(void* c, void* f) { m_listeners.reg(navigate_error_event, c, f); }
void Browser::reg_new_window_listener(void* c, void* f) { m_window_listener.reg(0, c, f); }

std::shared_ptr<Browser> create_browser()
{
    return std::make_shared<ax::axBrowser>();
}

namespace ax {

axBrowser::axBrowser()
    : axControl("Shell.Explorer", "Internet Explorer_Server")
{
    paint_hooks::add(this);
}

axBrowser::~axBrowser()
{
    before_host_destroy(); // axControl's destructor unregisters from the paint interception
}

com::ComPtr<IWebBrowser2> axBrowser::browser() const
{
    return m_browser;
}

void axBrowser::navigate(const std::wstring& url)
{
    com::ComPtr<IWebBrowser2> b = browser();
    if (!b)
        return;
    std::wstring slashed = url;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    BSTR text = SysAllocStringLen(slashed.data(), static_cast<UINT>(slashed.size()));
    VARIANT empty[4];
    for (VARIANT& e : empty)
        VariantInit(&e);
    b->Navigate(text, &empty[0], &empty[1], &empty[2], &empty[3]);
    SysFreeString(text);
}

void axBrowser::navigate(std::shared_ptr<kav::Stream> stream)
{
    com::ComPtr<IWebBrowser2> b = browser();
    if (!b)
        return;
    m_tmp_file.close();
    // A page's stream: the engine reads local files by their name's extension.
    // A local page may show files of its own folder, so the page has a folder
    // to itself: nothing else lies within its reach.
    if (!m_tmp_file.create(std::move(stream), ".htm", true))
        raise(E_FAIL);
    const std::wstring path = m_tmp_file;
    BSTR text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    const HRESULT result = b->Navigate(text, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(text);
    raise(result);
}

void axBrowser::go_back()
{
    if (auto b = browser())
        raise(b->GoBack());
}
void axBrowser::go_forward()
{
    if (auto b = browser())
        raise(b->GoForward());
}
void axBrowser::go_home()
{
    if (auto b = browser())
        raise(b->GoHome());
}
void axBrowser::go_search()
{
    if (auto b = browser())
        raise(b->GoSearch());
}
void axBrowser::refresh()
{
    if (auto b = browser())
        raise(b->Refresh());
}
void axBrowser::stop()
{
    if (auto b = browser())
        raise(b->Stop());
}

namespace {

struct ScriptCall {
    IWebBrowser2* browser;
    const std::wstring* script;
    const std::wstring* language;
};

LONG_PTR run_script(LONG_PTR argument)
{
    auto* call = reinterpret_cast<ScriptCall*>(argument);
    com::ComPtr<IDispatch> document;
    if (FAILED(call->browser->get_Document(document.put())) || !document)
        return E_FAIL;
    auto html = document.query<IHTMLDocument2>(IID_IHTMLDocument2);
    com::ComPtr<IHTMLWindow2> window;
    if (!html || FAILED(html->get_parentWindow(window.put())) || !window)
        return E_FAIL;
    BSTR code = SysAllocStringLen(call->script->data(), static_cast<UINT>(call->script->size()));
    BSTR language = SysAllocStringLen(call->language->data(), static_cast<UINT>(call->language->size()));
    VARIANT result;
    VariantInit(&result);
    const HRESULT done = window->execScript(code, language, &result);
    VariantClear(&result);
    SysFreeString(code);
    SysFreeString(language);
    return SUCCEEDED(done) ? 0 : E_FAIL;
}

}

unsigned axBrowser::exec_script(const std::wstring& script, const std::wstring& language)
{
    com::ComPtr<IWebBrowser2> b = browser();
    if (!b)
        return 0x80004005u;
    ScriptCall call { b.get(), &script, &language };
    const LONG_PTR result = SendMessageW(zel::host_window().window(), WM_ZEL_CALL, reinterpret_cast<WPARAM>(&run_script),
        reinterpret_cast<LPARAM>(&call));
    return result == 0 ? 0u : 0x80004005u;
}

std::wstring axBrowser::get_location_name()
{
    com::ComPtr<IWebBrowser2> b = browser();
    BSTR name = nullptr;
    if (!b || FAILED(b->get_LocationName(&name)) || !name)
        return {};
    std::wstring out(name, SysStringLen(name));
    SysFreeString(name);
    return out;
}

std::wstring axBrowser::get_location_url()
{
    com::ComPtr<IWebBrowser2> b = browser();
    BSTR url = nullptr;
    if (!b || FAILED(b->get_LocationURL(&url)) || !url)
        return {};
    std::wstring out(url, SysStringLen(url));
    SysFreeString(url);
    return out;
}

bool axBrowser::get_busy()
{
    com::ComPtr<IWebBrowser2> b = browser();
    VARIANT_BOOL busy = VARIANT_FALSE;
    return b && SUCCEEDED(b->get_Busy(&busy)) && busy != VARIANT_FALSE;
}

void axBrowser::set_focus()
{
    if (HWND window = hwnd())
        SendMessageW(window, WM_ZEL_SET_FOCUS, 0, 0);
    else
        m_pending_focus = true;
}

void axBrowser::after_host_create()
{
    com::ComPtr<IUnknown> control = axControl::control();
    m_browser = control ? control.query<IWebBrowser2>(IID_IWebBrowser2) : com::ComPtr<IWebBrowser2>();
    if (control) {
        m_sink = com::EventSink::create(DIID_DWebBrowserEvents2,
            [this](DISPID member, DISPPARAMS* parameters, VARIANT*) { return on_event(member, parameters); });
        if (FAILED(AtlAdvise(control.get(), m_sink.get(), DIID_DWebBrowserEvents2, &m_sink_cookie)))
            m_sink_cookie = 0;
    }
    set_picture_ready(true);
}

void axBrowser::before_host_destroy()
{
    close_windows();
    if (m_sink_cookie) {
        if (com::ComPtr<IUnknown> control = axControl::control())
            AtlUnadvise(control.get(), DIID_DWebBrowserEvents2, m_sink_cookie);
        m_sink_cookie = 0;
    }
    m_sink.reset();
    {
        capture_guard guard(*this);
        m_browser.reset();
    }
    m_tmp_file.close();
    if (HWND window = hwnd(); window && IsWindow(window))
        unsubclass();
}

HRESULT axBrowser::on_event(DISPID member, DISPPARAMS* parameters)
{
    const UINT count = parameters ? parameters->cArgs : 0;
    auto argument = [&](UINT index_from_first) -> VARIANT* { // arguments arrive last first
        return index_from_first < count ? &parameters->rgvarg[count - 1 - index_from_first] : nullptr;
    };
    switch (member) {
    case DISPID_BEFORENAVIGATE2: {
        const std::wstring url = variant_text(argument(1));
        long flags = 0;
        if (VARIANT* f = argument(2)) {
            const VARIANT* v = f->vt == (VT_BYREF | VT_VARIANT) && f->pvarVal ? f->pvarVal : f;
            if (v->vt == VT_I4)
                flags = v->lVal;
        }
        const std::wstring target = variant_text(argument(3));
        const std::wstring post = variant_text(argument(4));
        VARIANT* cancel_argument = argument(6);
        VARIANT_BOOL* cancel_value = cancel_argument && cancel_argument->vt == (VT_BYREF | VT_BOOL)
            ? cancel_argument->pboolVal
            : nullptr;
        bool cancel = cancel_value && *cancel_value != VARIANT_FALSE;
        m_listeners.fire(before_navigate_event, url.c_str(), flags, target.c_str(), post.c_str(), &cancel);
        if (cancel_value)
            *cancel_value = cancel ? 1 : 0;
        return S_OK;
    }
    case DISPID_NAVIGATECOMPLETE2: {
        if (!hwnd())
            attach_control_window();
        VARIANT* url = argument(1);
        if (is_text(url)) {
            const std::wstring text = variant_text(url);
            m_listeners.fire(navigate_complete_event, text.c_str());
        }
        if (m_pending_focus && hwnd()) {
            m_pending_focus = false;
            set_focus();
        }
        on_paint();
        return S_OK;
    }
    case DISPID_DOCUMENTCOMPLETE: {
        const std::wstring text = variant_text(argument(1));
        m_listeners.fire(document_complete_event, text.c_str());
        on_paint();
        return S_OK;
    }
    case DISPID_NEWWINDOW3:
        return open_window(parameters);
    default:
        return S_OK;
    }
}

HRESULT axBrowser::open_window(DISPPARAMS* parameters)
{
    const UINT count = parameters ? parameters->cArgs : 0;
    auto argument = [&](UINT index_from_first) -> VARIANT* {
        return index_from_first < count ? &parameters->rgvarg[count - 1 - index_from_first] : nullptr;
    };
    VARIANT* given = argument(0);
    VARIANT* cancel_argument = argument(1);
    if (!given || given->vt != (VT_BYREF | VT_DISPATCH) || !given->ppdispVal || !cancel_argument
        || cancel_argument->vt != (VT_BYREF | VT_BOOL) || !cancel_argument->pboolVal)
        return E_INVALIDARG;
    VARIANT_BOOL& cancel = *cancel_argument->pboolVal;
    const std::wstring url = variant_text(argument(4));
    bool refused = m_closing.load();
    if (!refused)
        m_window_listener.fire(0, url.c_str(), m_open_windows.load() + 1, &refused);
    if (refused) {
        cancel = VARIANT_TRUE;
        return S_OK;
    }
    static const bool registered = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &axBrowser::window_proc;
        wc.hInstance = engine_module();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = page_window_class;
        return RegisterClassExW(&wc) != 0;
    }();
    HWND window = registered ? CreateWindowExW(WS_EX_APPWINDOW, page_window_class, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   CW_USEDEFAULT, CW_USEDEFAULT, page_window_width, page_window_height, nullptr, nullptr,
                                   engine_module(), nullptr)
                             : nullptr;
    if (!window) {
        cancel = VARIANT_TRUE;
        return S_OK;
    }
    SetPropW(window, opener_property, static_cast<HANDLE>(this));
    // The window's own pages open windows in turn through this browser.
    com::ComPtr<com::EventSink> sink = com::EventSink::create(DIID_DWebBrowserEvents2,
        [this](DISPID member, DISPPARAMS* inner, VARIANT*) {
            return member == DISPID_NEWWINDOW3 ? open_window(inner) : S_OK;
        });
    com::ComPtr<IUnknown> control;
    com::ComPtr<IDispatch> dispatch;
    if (SUCCEEDED(AtlAxCreateControlEx(L"Shell.Explorer", window, nullptr, nullptr, control.put(),
            DIID_DWebBrowserEvents2, sink.get()))
        && control)
        dispatch = control.query<IDispatch>(IID_IDispatch);
    {
        std::lock_guard lock(m_windows_lock);
        m_windows.push_back({ window, sink });
        m_open_windows = static_cast<long>(m_windows.size());
    }
    if (!dispatch) {
        DestroyWindow(window);
        cancel = VARIANT_TRUE;
        return S_OK;
    }
    *given->ppdispVal = dispatch.copy();
    return S_OK;
}

LRESULT axBrowser::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        if (auto* opener = static_cast<axBrowser*>(GetPropW(window, opener_property)))
            opener->forget_window(window);
        RemovePropW(window, opener_property);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void axBrowser::forget_window(HWND window)
{
    long left = 0;
    {
        std::lock_guard lock(m_windows_lock);
        std::erase_if(m_windows, [window](const PageWindow& w) { return w.window == window; });
        left = static_cast<long>(m_windows.size());
        m_open_windows = left;
    }
    if (!m_closing.load())
        m_window_listener.fire(0, L"", left, static_cast<bool*>(nullptr));
}

LONG_PTR axBrowser::close_windows_call(LONG_PTR browser)
{
    auto* self = reinterpret_cast<axBrowser*>(browser);
    std::vector<HWND> windows;
    {
        std::lock_guard lock(self->m_windows_lock);
        for (const PageWindow& w : self->m_windows)
            windows.push_back(w.window);
    }
    for (HWND window : windows)
        if (IsWindow(window))
            DestroyWindow(window);
    // A window whose destruction did not reach its procedure must not call back.
    std::lock_guard lock(self->m_windows_lock);
    for (const PageWindow& w : self->m_windows)
        RemovePropW(w.window, opener_property);
    self->m_windows.clear();
    self->m_open_windows = 0;
    return 0;
}

void axBrowser::close_windows()
{
    m_closing = true;
    {
        std::lock_guard lock(m_windows_lock);
        if (m_windows.empty())
            return;
    }
    // On the GUI thread, which owns the windows and opens new ones.
    HWND main = zel::host_window().window();
    DWORD process = 0;
    if (main && IsWindow(main) && GetWindowThreadProcessId(main, &process) != GetCurrentThreadId())
        SendMessageW(main, WM_ZEL_CALL, reinterpret_cast<WPARAM>(&axBrowser::close_windows_call),
            reinterpret_cast<LPARAM>(this));
    else
        close_windows_call(reinterpret_cast<LONG_PTR>(this));
}

void axBrowser::on_paint()
{
    HWND window = hwnd();
    if (!window)
        return;
    if (com::ComPtr<IWebBrowser2> b = browser()) {
        READYSTATE state = READYSTATE_UNINITIALIZED;
        if (FAILED(b->get_ReadyState(&state)) || state < READYSTATE_LOADED)
            return;
    }
    paint_guard guard(*this, window);
    if (!guard || !m_view || !capture_dc())
        return;
    RECT client {};
    GetClientRect(window, &client);
    const RECTL bounds { client.left, client.top, client.right, client.bottom };
    if (SUCCEEDED(m_view->Draw(DVASPECT_CONTENT, 1, nullptr, nullptr, nullptr, capture_dc(), &bounds, nullptr, nullptr,
            0)))
        set_picture_ready(true);
}

void axBrowser::render(RenderDevice& device)
{
    {
        capture_guard guard(*this);
        if (get_visible() && get_width() > 0 && get_height() > 0 && picture_ready()) {
            dib_to_backbuff();
            set_picture_ready(false);
            m_has_picture = true;
        }
    }
    if (m_has_picture)
        Facet::render(device);
}

bool axBrowser::process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result)
{
    switch (message) {
    case WM_KEYDOWN: {
        if (wparam == VK_F5) {
            result = 0;
            return true;
        }
        com::ComPtr<IUnknown> control = axControl::control();
        if (auto active = control ? control.query<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject)
                                  : com::ComPtr<IOleInPlaceActiveObject>()) {
            MSG msg { window, WM_KEYDOWN, wparam, lparam, 0, {} };
            active->TranslateAccelerator(&msg);
        }
        return axControl::process_window_message(window, message, wparam, lparam, result);
    }
    case WM_CHAR:
        def_window_proc(message, wparam, lparam);
        result = 0;
        return true;
    case WM_ZEL_SET_FOCUS:
        result = reinterpret_cast<LRESULT>(SetFocus(window));
        return true;
    case WM_PAINT:
        result = def_window_proc(message, wparam, lparam);
        return true;
    default:
        return axControl::process_window_message(window, message, wparam, lparam, result);
    }
}

}

}
