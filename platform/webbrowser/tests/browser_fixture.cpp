#include "platform/webbrowser/tests/browser_fixture.h"

#include "platform/com/com_object.h"
#include "platform/com/mshtml.h"
#include "platform/com/oleidl.h"

#include <algorithm>
#include <cstring>

namespace test {

std::wstring text(BSTR value)
{
    return value ? std::wstring(value, SysStringLen(value)) : std::wstring();
}

std::wstring title(BrowserHost& host)
{
    BSTR name = nullptr;
    host.browser->get_LocationName(&name);
    std::wstring out = text(name);
    SysFreeString(name);
    return out;
}

HWND document_window(HWND host)
{
    for (HWND child = GetWindow(host, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (std::wstring(name) == L"Internet Explorer_Server")
            return child;
    }
    return nullptr;
}

void click(BrowserHost& host, int x, int y)
{
    HWND document = document_window(host.window);
    PostMessageW(document, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    PostMessageW(document, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(document, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

namespace {

class Protocol final : public com::UnknownImpl<IInternetProtocol, IID_IInternetProtocolRoot, IID_IInternetProtocol> {
public:
    explicit Protocol(std::shared_ptr<ModuleFiles::State> state)
        : m_state(std::move(state))
    {
    }
    HRESULT Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, ULONG_PTR) override
    {
        std::lock_guard lock(m_state->lock);
        m_state->asked.push_back(url);
        auto found = m_state->files.find(url);
        if (found == m_state->files.end())
            return S_FALSE;
        m_data = found->second;
        m_sink = com::ComPtr<IInternetProtocolSink>(sink);
        return S_OK;
    }
    HRESULT Continue(PROTOCOLDATA*) override { return S_OK; }
    HRESULT Abort(HRESULT, DWORD) override { return S_OK; }
    HRESULT Terminate(DWORD) override
    {
        m_sink.reset();
        return S_OK;
    }
    HRESULT Suspend() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        const size_t n = std::min<size_t>(count, m_data.size() - m_at);
        std::memcpy(buffer, m_data.data() + m_at, n);
        m_at += n;
        if (read)
            *read = static_cast<ULONG>(n);
        return m_at < m_data.size() ? S_OK : S_FALSE;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT LockRequest(DWORD) override { return S_OK; }
    HRESULT UnlockRequest() override { return S_OK; }

private:
    std::shared_ptr<ModuleFiles::State> m_state;
    com::ComPtr<IInternetProtocolSink> m_sink;
    std::string m_data;
    size_t m_at = 0;
};

class Factory final : public com::UnknownImpl<IClassFactory, IID_IClassFactory> {
public:
    explicit Factory(std::shared_ptr<ModuleFiles::State> state)
        : m_state(std::move(state))
    {
    }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override
    {
        auto* protocol = new Protocol(m_state);
        HRESULT result = protocol->QueryInterface(riid, object);
        protocol->Release();
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<ModuleFiles::State> m_state;
};

const CLSID kFilesClass = { 0x6B1D0E57, 0x1A2B, 0x4C3D, { 0x9E, 0x0F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };

}

ModuleFiles::ModuleFiles()
    : m_state(std::make_shared<State>())
{
    m_factory = com::ComPtr<IClassFactory>::adopt(new Factory(m_state));
    com::ComPtr<IInternetSession> session;
    CoInternetGetSession(0, session.put(), 0);
    session->RegisterNameSpace(m_factory.get(), kFilesClass, L"kav-module", 0, nullptr, 0);
}

ModuleFiles::~ModuleFiles()
{
    com::ComPtr<IInternetSession> session;
    CoInternetGetSession(0, session.put(), 0);
    session->UnregisterNameSpace(m_factory.get(), L"kav-module");
}

void ModuleFiles::add(const std::wstring& url, std::string data)
{
    std::lock_guard lock(m_state->lock);
    m_state->files[url] = std::move(data);
}

std::vector<std::wstring> ModuleFiles::asked() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->asked;
}

BrowserHost::BrowserHost(int width, int height)
    : m_width(width)
    , m_height(height)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    AtlAxWinInit();
    window = CreateWindowExW(0, CAxWindowClassName, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
        nullptr, nullptr, nullptr);
    if (!window)
        return;
    m_sink = com::EventSink::create(DIID_DWebBrowserEvents2, [this](DISPID id, DISPPARAMS* parameters, VARIANT*) {
        Event e { id, {} };
        const UINT count = parameters ? parameters->cArgs : 0;
        if (count >= 2) {
            const VARIANT& url = parameters->rgvarg[count - 2]; // the second argument
            if (url.vt == VT_BSTR)
                e.url = text(url.bstrVal);
        }
        if (id == DISPID_BEFORENAVIGATE2 && count == 7 && cancel_with) {
            VARIANT& cancel = parameters->rgvarg[0];
            if (cancel.vt == (VT_BYREF | VT_BOOL))
                *cancel.pboolVal = cancel_with;
        }
        if (id == DISPID_NEWWINDOW3 && count == 5 && refuse_windows_with) {
            VARIANT& cancel = parameters->rgvarg[count - 2];
            if (cancel.vt == (VT_BYREF | VT_BOOL))
                *cancel.pboolVal = refuse_windows_with;
        }
        m_events.push_back(e);
        return S_OK;
    });
    com::ComPtr<IUnknown> container;
    com::ComPtr<IUnknown> control;
    if (FAILED(AtlAxCreateControlEx(L"Shell.Explorer", window, nullptr, container.put(), control.put(),
            DIID_DWebBrowserEvents2, m_sink.get())))
        return;
    host = container.query<IAxWinHostWindow>(IID_IAxWinHostWindow);
    browser = control.query<IWebBrowser2>(IID_IWebBrowser2);
}

BrowserHost::~BrowserHost()
{
    browser.reset();
    host.reset();
    if (window)
        DestroyWindow(window);
}

HRESULT BrowserHost::navigate(const std::wstring& url)
{
    BSTR u = SysAllocString(url.c_str());
    const HRESULT result = browser->Navigate(u, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(u);
    return result;
}

bool BrowserHost::wait_document(size_t already, std::chrono::milliseconds timeout)
{
    return pump_until(
        [&] {
            for (size_t i = already; i < m_events.size(); ++i)
                if (m_events[i].id == DISPID_DOCUMENTCOMPLETE)
                    return true;
            return false;
        },
        timeout);
}

std::vector<DISPID> BrowserHost::event_ids() const
{
    std::vector<DISPID> ids;
    for (const Event& e : m_events)
        ids.push_back(e.id);
    return ids;
}

HRESULT BrowserHost::exec(const std::wstring& code, const std::wstring& language)
{
    com::ComPtr<IDispatch> document;
    HRESULT result = browser->get_Document(document.put());
    if (FAILED(result) || !document)
        return E_FAIL;
    auto html = document.query<IHTMLDocument2>(IID_IHTMLDocument2);
    com::ComPtr<IHTMLWindow2> page;
    if (!html || FAILED(html->get_parentWindow(page.put())))
        return E_FAIL;
    BSTR c = SysAllocString(code.c_str());
    BSTR l = SysAllocString(language.c_str());
    VARIANT out;
    VariantInit(&out);
    result = page->execScript(c, l, &out);
    VariantClear(&out);
    SysFreeString(c);
    SysFreeString(l);
    return result;
}

std::vector<unsigned> BrowserHost::pixels(const std::vector<POINT>& points)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_width;
    info.bmiHeader.biHeight = -m_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto view = browser.query<IViewObject>(IID_IViewObject);
    RECTL bounds { 0, 0, m_width, m_height };
    std::vector<unsigned> out;
    if (view && SUCCEEDED(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0))) {
        for (POINT p : points)
            out.push_back(static_cast<const unsigned*>(bits)[p.y * m_width + p.x] & 0xFFFFFF);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return out;
}

}
