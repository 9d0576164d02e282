// The web browser control: a COM object over a Qt WebEngine page that lives on
// the GUI thread. Calls from other threads are carried there and wait the way
// SendMessage waits.

#include "platform/com/atlhost.h"
#include "platform/com/class_table.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/exdisp.h"
#include "platform/com/oaidl.h"
#include "platform/com/objbase.h"
#include "platform/com/oleidl.h"
#include "platform/webbrowser/document.h"
#include "platform/webbrowser/engine.h"
#include "platform/webbrowser/input_mapping.h"
#include "platform/webbrowser/script_values.h"
#include "platform/webbrowser/urls.h"
#include "platform/win32/shell.h"

#include <QApplication>
#include <QBackingStore>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWheelEvent>

#include <immintrin.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace webbrowser {

namespace {

constexpr wchar_t kDocumentClass[] = L"Internet Explorer_Server";
// Carries a call from another thread to the GUI thread: lParam points at a
// std::function<HRESULT()>.
constexpr UINT kCallMessage = WM_APP + 0x3A1;
/// The longest window.external call a page may make, its name and values as
/// JSON: a page is untrusted, and the host's calls carry values of some
/// kilobytes (a learner record's longest is 64,000 characters).
constexpr qsizetype max_external_request = 1 << 20;

/// Answered only by this library's browsers (with the IWebBrowser2 pointer):
/// a browser a host hands back for a page's new window must be one of them.
constexpr IID IID_KavBrowser = { 0x6B3F2A1C, 0x84D7, 0x4E2B, { 0x9C, 0x51, 0x2F, 0x7A, 0x1E, 0x60, 0xB4, 0x93 } };

class Browser;

/// The page: navigation requests become BeforeNavigate2, prompts from the
/// frame script become window.external calls and document starts.
class Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, Browser& browser)
        : QWebEnginePage(profile)
        , m_browser(browser)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result) override;
    void javaScriptAlert(const QUrl&, const QString& message) override;
    bool javaScriptConfirm(const QUrl&, const QString& message) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override { }
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files, const QStringList& types) override;

private:
    int message_box(const QString& message, UINT type);

    Browser& m_browser;
};

/// Watches the view's widgets for painting: each new frame of the page.
class FrameWatch final : public QObject {
public:
    /// painted gets the part of the top widget that changed.
    explicit FrameWatch(std::function<void(const QRect&)> painted)
        : m_painted(std::move(painted))
    {
    }

    void watch(QObject* object)
    {
        object->installEventFilter(this);
        for (QObject* child : object->children())
            if (child->isWidgetType())
                watch(child);
    }

    bool quiet = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        const EngineCall call;
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType())
                watch(child);
        } else if (event->type() == QEvent::Paint && !quiet && object->parent() && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            const QRect changed = static_cast<QPaintEvent*>(event)->rect();
            m_painted(QRect(widget->mapTo(widget->window(), changed.topLeft()), changed.size()));
        }
        return false;
    }

private:
    std::function<void(const QRect&)> m_painted;
};

// ---------------------------------------------------------------------------
// The control

ITypeLib* type_library()
{
    static ITypeLib* library = com::TypeLibraryBuilder(LIBID_SHDocVw, 1, 1)
                                   .dispinterface(IID_IWebBrowser2, L"IWebBrowser2",
                                       { { DISPID_GOBACK, L"GoBack" }, { DISPID_GOFORWARD, L"GoForward" },
                                           { DISPID_GOHOME, L"GoHome" }, { DISPID_GOSEARCH, L"GoSearch" },
                                           { DISPID_NAVIGATE, L"Navigate" }, { DISPID_REFRESH, L"Refresh" },
                                           { DISPID_STOP, L"Stop" } })
                                   .dispinterface(DIID_DWebBrowserEvents2, L"DWebBrowserEvents2",
                                       { { DISPID_BEFORENAVIGATE2, L"BeforeNavigate2" },
                                           { DISPID_NAVIGATECOMPLETE2, L"NavigateComplete2" },
                                           { DISPID_DOCUMENTCOMPLETE, L"DocumentComplete" } })
                                   .coclass(CLSID_WebBrowser, L"WebBrowser",
                                       { { IID_IWebBrowser2, IMPLTYPEFLAG_FDEFAULT },
                                           { DIID_DWebBrowserEvents2, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE } })
                                   .build(); // kept for the life of the process
    return library;
}

struct Member {
    const wchar_t* name;
    DISPID id;
};

constexpr Member kMembers[] = {
    { L"GoBack", DISPID_GOBACK },
    { L"GoForward", DISPID_GOFORWARD },
    { L"GoHome", DISPID_GOHOME },
    { L"GoSearch", DISPID_GOSEARCH },
    { L"Navigate", DISPID_NAVIGATE },
    { L"Refresh", DISPID_REFRESH },
    { L"Stop", DISPID_STOP },
    { L"Document", DISPID_DOCUMENT },
    { L"LocationName", DISPID_LOCATIONNAME },
    { L"LocationURL", DISPID_LOCATIONURL },
    { L"Busy", DISPID_BUSY },
    { L"ReadyState", DISPID_READYSTATE },
};

LRESULT document_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

bool register_document_class()
{
    static const bool registered = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = document_window_proc;
        wc.lpszClassName = kDocumentClass;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

class Browser final : public IWebBrowser2,
                      public IOleObject,
                      public IOleInPlaceObject,
                      public IOleInPlaceActiveObject,
                      public IViewObject,
                      public IConnectionPointContainer,
                      public IProvideClassInfo {
public:
    Browser()
        : m_events(*this, DIID_DWebBrowserEvents2)
        , m_thread(GetCurrentThreadId())
    {
        Engine* engine = Engine::get();
        m_page = std::make_unique<Page>(engine->profile(), *this);
        m_view = std::make_unique<QWebEngineView>();
        m_view->setPage(m_page.get());
        m_view->setAttribute(Qt::WA_DontShowOnScreen);
        m_view->resize(m_size);
        m_watch = std::make_unique<FrameWatch>([this](const QRect& changed) { on_frame(changed); });
        m_watch->watch(m_view.get());
        m_view->show();
        QObject::connect(m_page.get(), &QWebEnginePage::loadStarted, m_watch.get(), [this] { m_busy = true; });
        QObject::connect(m_page.get(), &QWebEnginePage::loadFinished, m_watch.get(), [this](bool ok) {
            const EngineCall call;
            on_load_finished(ok);
        });
        QObject::connect(m_page.get(), &QWebEnginePage::renderProcessTerminated, m_watch.get(),
            [](QWebEnginePage::RenderProcessTerminationStatus status, int code) { page_process_ended(status, code); });
        // Told before the page's window is asked for (createWindow).
        QObject::connect(m_page.get(), &QWebEnginePage::newWindowRequested, m_watch.get(),
            [this](QWebEngineNewWindowRequest& request) {
                m_window_url = request.requestedUrl();
                m_window_clicked = request.isUserInitiated();
            });
    }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2)
            *object = static_cast<IWebBrowser2*>(this);
        else if (riid == IID_IOleObject)
            *object = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(this);
        else if (riid == IID_IOleInPlaceActiveObject)
            *object = static_cast<IOleInPlaceActiveObject*>(this);
        else if (riid == IID_IViewObject)
            *object = static_cast<IViewObject*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IProvideClassInfo)
            *object = static_cast<IProvideClassInfo*>(this);
        else if (riid == IID_KavBrowser)
            *object = static_cast<IWebBrowser2*>(this);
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

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids)
            return E_POINTER;
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const std::wstring name = lower(names[i]);
            ids[i] = DISPID_UNKNOWN;
            for (const Member& m : kMembers)
                if (lower(m.name) == name)
                    ids[i] = m.id;
            if (ids[i] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
        UINT*) override
    {
        const UINT count = parameters ? parameters->cArgs : 0;
        auto argument = [&](UINT index) -> VARIANT* { // call order
            return index < count ? &parameters->rgvarg[count - 1 - index] : nullptr;
        };
        const bool get = flags & DISPATCH_PROPERTYGET;
        VARIANT value;
        VariantInit(&value);
        HRESULT done = DISP_E_MEMBERNOTFOUND;
        switch (member) {
        case DISPID_GOBACK:
            return GoBack();
        case DISPID_GOFORWARD:
            return GoForward();
        case DISPID_GOHOME:
            return GoHome();
        case DISPID_GOSEARCH:
            return GoSearch();
        case DISPID_REFRESH:
            return Refresh();
        case DISPID_STOP:
            return Stop();
        case DISPID_NAVIGATE: {
            VARIANT* url = argument(0);
            if (!url)
                return DISP_E_BADPARAMCOUNT;
            VARIANT text;
            VariantInit(&text);
            if (FAILED(VariantChangeType(&text, url, 0, VT_BSTR)))
                return DISP_E_TYPEMISMATCH;
            done = Navigate(text.bstrVal, argument(1), argument(2), argument(3), argument(4));
            VariantClear(&text);
            return done;
        }
        case DISPID_DOCUMENT:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            value.vt = VT_DISPATCH;
            done = get_Document(&value.pdispVal);
            break;
        case DISPID_LOCATIONNAME:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            value.vt = VT_BSTR;
            done = get_LocationName(&value.bstrVal);
            break;
        case DISPID_LOCATIONURL:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            value.vt = VT_BSTR;
            done = get_LocationURL(&value.bstrVal);
            break;
        case DISPID_BUSY:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            value.vt = VT_BOOL;
            done = get_Busy(&value.boolVal);
            break;
        case DISPID_READYSTATE: {
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            READYSTATE state = READYSTATE_UNINITIALIZED;
            done = get_ReadyState(&state);
            value.vt = VT_I4;
            value.lVal = state;
            break;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        if (FAILED(done)) {
            VariantInit(&value);
            return done;
        }
        if (result)
            *result = value;
        else
            VariantClear(&value);
        return S_OK;
    }

    // IWebBrowser2
    HRESULT GoBack() override
    {
        return on_gui([&] {
            if (!m_page->history()->canGoBack())
                return E_FAIL;
            m_page->triggerAction(QWebEnginePage::Back);
            return S_OK;
        });
    }
    HRESULT GoForward() override
    {
        return on_gui([&] {
            if (!m_page->history()->canGoForward())
                return E_FAIL;
            m_page->triggerAction(QWebEnginePage::Forward);
            return S_OK;
        });
    }
    HRESULT GoHome() override { return go(L"about:blank"); }
    HRESULT GoSearch() override { return go(L"about:blank"); }
    HRESULT Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override
    {
        if (!url)
            return E_INVALIDARG;
        return go(std::wstring(url, SysStringLen(url)));
    }
    HRESULT Refresh() override
    {
        return on_gui([&] {
            m_page->triggerAction(QWebEnginePage::Reload);
            return S_OK;
        });
    }
    HRESULT Stop() override
    {
        return on_gui([&] {
            m_page->triggerAction(QWebEnginePage::Stop);
            return S_OK;
        });
    }
    HRESULT get_Document(IDispatch** document) override
    {
        if (!document)
            return E_POINTER;
        *document = nullptr;
        return on_gui([&] {
            if (!m_committed_once)
                return S_OK;
            *document = new_document(m_page.get());
            return S_OK;
        });
    }
    HRESULT get_LocationName(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        return on_gui([&] {
            QString title = m_page->title();
            *name = bstr(title.isEmpty() ? host_url(m_page->url()) : wide(title));
            return S_OK;
        });
    }
    HRESULT get_LocationURL(BSTR* url) override
    {
        if (!url)
            return E_POINTER;
        return on_gui([&] {
            *url = bstr(m_page->url().isEmpty() ? std::wstring() : host_url(m_page->url()));
            return S_OK;
        });
    }
    HRESULT get_Busy(VARIANT_BOOL* busy) override
    {
        if (!busy)
            return E_POINTER;
        return on_gui([&] {
            *busy = m_busy ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT get_ReadyState(READYSTATE* state) override
    {
        if (!state)
            return E_POINTER;
        return on_gui([&] {
            *state = !m_committed_once ? (m_busy ? READYSTATE_LOADING : READYSTATE_UNINITIALIZED)
                : m_busy               ? READYSTATE_INTERACTIVE
                                       : READYSTATE_COMPLETE;
            return S_OK;
        });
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
    HRESULT Close(DWORD) override
    {
        return on_gui([&] {
            destroy_window();
            return S_OK;
        });
    }
    HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT position) override
    {
        if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_UIACTIVATE
            && verb != OLEIVERB_PRIMARY)
            return verb == OLEIVERB_HIDE ? S_OK : E_NOTIMPL;
        if (GetCurrentThreadId() != m_thread)
            return RPC_E_WRONG_THREAD;
        if (site && !m_site)
            m_site = com::ComPtr<IOleClientSite>(site);
        if (!parent || !IsWindow(parent))
            return E_INVALIDARG;
        if (!m_window) {
            if (!register_document_class())
                return E_FAIL;
            RECT r = position ? *position : RECT {};
            m_rect = r;
            // Hidden until the first document commits.
            m_window = CreateWindowExW(0, kDocumentClass, nullptr, WS_CHILD | WS_CLIPSIBLINGS, r.left, r.top,
                r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
            if (!m_window)
                return E_FAIL;
            SetPropW(m_window, L"kav.webbrowser", static_cast<HANDLE>(this));
            resize_view();
            if (auto in_place = m_site.query<IOleInPlaceSite>(IID_IOleInPlaceSite))
                in_place->OnInPlaceActivate();
        }
        return S_OK;
    }

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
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
        return on_gui([&] {
            destroy_window();
            return S_OK;
        });
    }
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT position, LPCRECT) override
    {
        if (!position)
            return E_POINTER;
        const RECT r = *position;
        return on_gui([&] {
            m_rect = r;
            if (m_window)
                MoveWindow(m_window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
            resize_view();
            return S_OK;
        });
    }
    HRESULT TranslateAccelerator(LPMSG message) override
    {
        if (!message)
            return E_INVALIDARG;
        // Keys the page would use itself (editing and moving) are not
        // accelerators; the browser's own shortcuts (reload, history) are.
        if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)
            return S_FALSE;
        const bool control = GetKeyState(VK_CONTROL) < 0;
        const bool alt = GetKeyState(VK_MENU) < 0 || message->message == WM_SYSKEYDOWN;
        const WPARAM key = message->wParam;
        return on_gui([&] {
            if (key == VK_F5 || (control && key == 'R')) {
                m_page->triggerAction(QWebEnginePage::Reload);
                return S_OK;
            }
            if (alt && (key == VK_LEFT || key == VK_RIGHT)) {
                m_page->triggerAction(key == VK_LEFT ? QWebEnginePage::Back : QWebEnginePage::Forward);
                return S_OK;
            }
            return S_FALSE;
        });
    }

    // IViewObject
    HRESULT Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw_dc, LPCRECTL bounds, LPCRECTL,
        BOOL (*)(ULONG_PTR), ULONG_PTR) override
    {
        if (aspect != DVASPECT_CONTENT)
            return E_INVALIDARG;
        if (!draw_dc || !bounds)
            return E_INVALIDARG;
        const RECTL b = *bounds;
        return on_gui([&] {
            refresh_frame();
            if (!m_memory)
                return S_OK;
            const int width = std::min<int>(b.right - b.left, m_frame_size.width());
            const int height = std::min<int>(b.bottom - b.top, m_frame_size.height());
            if (width > 0 && height > 0)
                BitBlt(draw_dc, b.left, b.top, width, height, m_memory, 0, 0, SRCCOPY);
            return S_OK;
        });
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (!(riid == DIID_DWebBrowserEvents2))
            return CONNECT_E_NOCONNECTION;
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

    // IProvideClassInfo
    HRESULT GetClassInfo(ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        ITypeLib* library = type_library();
        return library ? library->GetTypeInfoOfGuid(CLSID_WebBrowser, info) : E_FAIL;
    }

    // From the page and the document window, on the GUI thread.
    bool navigation_requested(const QUrl& url, bool main_frame)
    {
        if (!main_frame)
            return true;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        std::vector<VARIANT> arguments(7);
        for (VARIANT& a : arguments)
            VariantInit(&a);
        arguments[0].vt = VT_DISPATCH;
        arguments[0].pdispVal = static_cast<IWebBrowser2*>(this);
        arguments[1].vt = VT_BSTR;
        arguments[1].bstrVal = bstr(host_url(url));
        arguments[2].vt = VT_I4;
        arguments[3].vt = VT_BSTR;
        arguments[3].bstrVal = bstr(L"");
        arguments[5].vt = VT_BSTR;
        arguments[5].bstrVal = bstr(L"");
        arguments[6].vt = VT_BYREF | VT_BOOL;
        arguments[6].pboolVal = &cancel;
        com::ComPtr<Browser> alive(this);
        m_events.fire(DISPID_BEFORENAVIGATE2, arguments);
        for (int i : { 1, 3, 5 })
            VariantClear(&arguments[i]);
        if (cancel != VARIANT_FALSE)
            return false;
        m_committed = false;
        m_navigating = true;
        m_started = false;
        return true;
    }

    void document_started()
    {
        if (m_started)
            return; // already seen for this navigation
        m_started = true;
        m_window_refusal_traced = false;
        m_committed = true;
        m_committed_once = true;
        m_navigating = false;
        if (m_window && !IsWindowVisible(m_window))
            ShowWindow(m_window, SW_SHOWNA);
        fire_url_event(DISPID_NAVIGATECOMPLETE2);
        // A document that loads nothing (about:blank) has finished before its start is seen.
        if (!m_busy && m_committed) {
            m_committed = false;
            fire_url_event(DISPID_DOCUMENTCOMPLETE);
        }
    }

    QString external_call(const QUrl& origin, const QString& request)
    {
        auto failure = [](HRESULT code) {
            return QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("error"), double(code) } })
                                         .toJson(QJsonDocument::Compact));
        };
        const std::wstring frame = wide(origin.toString());
        const std::wstring top = host_url(m_page->url());
        if (!frame_may_call(frame, top))
            return failure(DISP_E_UNKNOWNNAME);
        if (request.size() > max_external_request) {
            const std::string line = "webbrowser: a window.external call of " + std::to_string(request.size())
                + " characters is refused (at most " + std::to_string(max_external_request) + ")\n";
            OutputDebugStringA(line.c_str());
            return failure(E_INVALIDARG);
        }
        const QJsonArray call = QJsonDocument::fromJson(request.toUtf8()).array();
        const QString name = call.at(0).toString();
        const QJsonArray values = call.at(1).toArray();
        com::ComPtr<IDispatch> external = host_external();
        if (!external || name.isEmpty())
            return failure(DISP_E_UNKNOWNNAME);
        std::wstring wide_name = wide(name);
        LPOLESTR names[] = { wide_name.data() };
        DISPID id = DISPID_UNKNOWN;
        HRESULT result = external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(result))
            return failure(result);
        std::vector<VARIANT> arguments(static_cast<size_t>(values.size()));
        for (qsizetype i = 0; i < values.size(); ++i) // last first, as Invoke takes them
            from_json(values.at(i), &arguments[arguments.size() - 1 - static_cast<size_t>(i)]);
        DISPPARAMS parameters { arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0 };
        VARIANT answer;
        VariantInit(&answer);
        result = external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &answer, nullptr,
            nullptr);
        for (VARIANT& a : arguments)
            VariantClear(&a);
        if (FAILED(result))
            return failure(result);
        const QJsonValue value = to_json(answer);
        VariantClear(&answer);
        return QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("value"), value } })
                                     .toJson(QJsonDocument::Compact));
    }

    QWebEnginePage* page() const { return m_page.get(); }

    /// A page process of the engine that ended other than normally: its
    /// pages show nothing. Traced once a process, with the cause.
    static void page_process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int code)
    {
        static std::atomic<bool> told { false };
        if (status == QWebEnginePage::NormalTerminationStatus || told.exchange(true))
            return;
        const char* how = status == QWebEnginePage::CrashedTerminationStatus ? "crashed"
            : status == QWebEnginePage::KilledTerminationStatus             ? "was killed"
                                                                             : "ended abnormally";
        const std::string line = std::string("webbrowser: a page process of the web engine ") + how + " (exit code "
            + std::to_string(code) + "); its pages show nothing (further ends are not traced)\n";
        OutputDebugStringA(line.c_str());
    }

    /// The page in which a window the page opens shows (null: none opens).
    /// The host hears of it first (NewWindow3): it may refuse it, or give the
    /// browser it shows in, whose window it then keeps. Otherwise the window
    /// is a browser of its own in a top-level window of the ActiveX host, as
    /// the control's is when its host does not handle the event; such windows
    /// close with this browser.
    QWebEnginePage* open_window()
    {
        const std::wstring url = m_window_url.isEmpty() ? std::wstring() : host_url(m_window_url);
        const bool clicked = std::exchange(m_window_clicked, true);
        m_window_url = QUrl();
        // A window it opened would be the local page's to read, whatever local file it shows.
        if (m_page->url().isLocalFile()) {
            OutputDebugStringA("webbrowser: a local page may not open windows\n");
            return nullptr;
        }
        if (!clicked) {
            OutputDebugStringA("webbrowser: a page may not open a window without a click\n");
            return nullptr;
        }
        std::erase_if(m_opened, [](HWND window) { return !IsWindow(window); });
        IDispatch* given = nullptr;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        std::vector<VARIANT> arguments(5);
        for (VARIANT& a : arguments)
            VariantInit(&a);
        arguments[0].vt = VT_BYREF | VT_DISPATCH;
        arguments[0].ppdispVal = &given;
        arguments[1].vt = VT_BYREF | VT_BOOL;
        arguments[1].pboolVal = &cancel;
        arguments[2].vt = VT_I4;
        arguments[2].lVal = NWMF_USERINITIATED;
        arguments[3].vt = VT_BSTR;
        arguments[3].bstrVal = bstr(host_url(m_page->url()));
        arguments[4].vt = VT_BSTR;
        arguments[4].bstrVal = bstr(url);
        {
            com::ComPtr<Browser> alive(this);
            m_events.fire(DISPID_NEWWINDOW3, arguments);
        }
        VariantClear(&arguments[3]);
        VariantClear(&arguments[4]);
        const com::ComPtr<IDispatch> window = com::ComPtr<IDispatch>::adopt(given);
        if (cancel != VARIANT_FALSE)
            return nullptr;
        if (window) {
            void* ours = nullptr;
            if (FAILED(window->QueryInterface(IID_KavBrowser, &ours)) || !ours)
                return nullptr;
            auto* browser = static_cast<Browser*>(static_cast<IWebBrowser2*>(ours));
            QWebEnginePage* shown = browser->page();
            browser->Release(); // the host's window holds the browser
            return shown;
        }
        if (!AtlAxWinInit())
            return nullptr;
        HWND popup = CreateWindowExW(WS_EX_APPWINDOW, CAxWindowClassName, L"Shell.Explorer",
            WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr, nullptr,
            nullptr);
        if (!popup)
            return nullptr;
        com::ComPtr<IUnknown> control;
        com::ComPtr<IWebBrowser2> opened;
        if (SUCCEEDED(AtlAxGetControl(popup, control.put())))
            opened = control.query<IWebBrowser2>(IID_IWebBrowser2);
        if (!opened) {
            DestroyWindow(popup);
            return nullptr;
        }
        m_opened.push_back(popup);
        // Only this library makes controls of this class.
        return static_cast<Browser*>(opened.get())->page();
    }

    /// A page's window.open without a click, which the frame script answered
    /// with null: traced once a document.
    void window_refused(const QUrl& origin)
    {
        if (std::exchange(m_window_refusal_traced, true))
            return;
        const std::string line = "webbrowser: a page of " + origin.toString().toStdString()
            + " may not open a window without a click; window.open answers null (further ones of the page are "
              "not traced)\n";
        OutputDebugStringA(line.c_str());
    }

    LRESULT window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        switch (message) {
        case kCallMessage:
            return (*reinterpret_cast<std::function<HRESULT()>*>(lparam))();
        case WM_PAINT: {
            RECT changed {};
            if (!GetUpdateRect(window, &changed, FALSE))
                changed = RECT { 0, 0, m_size.width(), m_size.height() };
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (dc && !paint_into_bitmap(dc, changed)) {
                refresh_frame();
                if (m_memory)
                    BitBlt(dc, 0, 0, m_frame_size.width(), m_frame_size.height(), m_memory, 0, 0, SRCCOPY);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            mouse(message, wparam, lparam);
            if (message == WM_LBUTTONDOWN)
                SetFocus(window);
            return 0;
        case WM_MOUSEWHEEL:
            wheel(wparam, lparam);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            key(message, wparam);
            return 0;
        case WM_CHAR:
            character(static_cast<wchar_t>(wparam));
            return 0;
        case WM_SETFOCUS:
            if (m_view)
                m_view->setFocus();
            return 0;
        case WM_DESTROY:
            RemovePropW(window, L"kav.webbrowser");
            if (window == m_window)
                m_window = nullptr;
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

private:
    ~Browser()
    {
        destroy_window();
        // The windows its pages opened go with it.
        for (HWND window : m_opened)
            if (IsWindow(window))
                DestroyWindow(window);
        // The members below go next: the view, then the page, then the watcher.
    }

    /// Runs the call on the GUI thread: directly there, else through the
    /// document window, waiting as SendMessage waits.
    HRESULT on_gui(const std::function<HRESULT()>& call)
    {
        if (GetCurrentThreadId() == m_thread)
            return call();
        if (!m_window)
            return RPC_E_WRONG_THREAD;
        std::function<HRESULT()> carried = call;
        return static_cast<HRESULT>(SendMessageW(m_window, kCallMessage, 0, reinterpret_cast<LPARAM>(&carried)));
    }

    HRESULT go(std::wstring url)
    {
        return on_gui([&] {
            const std::wstring engine_url = to_engine_url(url);
            const QUrl target(qt(engine_url));
            if (!target.isValid())
                return E_INVALIDARG;
            if (!is_module_url(engine_url)) {
                const std::wstring origin = origin_of(wide(QString::fromUtf8(target.toEncoded())));
                if (!origin.empty())
                    m_host_origins.insert(origin);
            }
            // The engine asks about no navigation to an "about:" page: the host hears of it all the same.
            if (target.scheme() == QStringLiteral("about") && !navigation_requested(target, true))
                return S_OK;
            m_page->load(target);
            return S_OK;
        });
    }

    bool frame_may_call(const std::wstring& frame, const std::wstring& top)
    {
        // The frame's origin as the engine names it: a module's, "kav-module://<host>".
        return external_call_allowed(from_engine_url(frame), top, m_host_origins);
    }

    com::ComPtr<IDispatch> host_external()
    {
        com::ComPtr<IDocHostUIHandler> handler = m_site.query<IDocHostUIHandler>(IID_IDocHostUIHandler);
        if (!handler)
            return {};
        com::ComPtr<IDispatch> external;
        if (handler->GetExternal(external.put()) != S_OK)
            return {};
        return external;
    }

    void fire_url_event(DISPID event)
    {
        std::vector<VARIANT> arguments(2);
        VariantInit(&arguments[0]);
        VariantInit(&arguments[1]);
        arguments[0].vt = VT_DISPATCH;
        arguments[0].pdispVal = static_cast<IWebBrowser2*>(this);
        arguments[1].vt = VT_BSTR;
        arguments[1].bstrVal = bstr(host_url(m_page->url()));
        com::ComPtr<Browser> alive(this);
        m_events.fire(event, arguments);
        VariantClear(&arguments[1]);
    }

    void on_load_finished(bool ok)
    {
        m_busy = false;
        // Documents that run no script of ours (about:blank) commit unseen: their load's end stands for it.
        if (ok && m_navigating && !m_committed)
            document_started();
        m_navigating = false;
        if (!m_committed)
            return;
        m_committed = false;
        fire_url_event(DISPID_DOCUMENTCOMPLETE);
    }

    void on_frame(const QRect& changed)
    {
        m_dirty = true;
        if (m_window) {
            const RECT r { changed.left(), changed.top(), changed.right() + 1, changed.bottom() + 1 };
            InvalidateRect(m_window, &r, FALSE);
        }
    }

    void resize_view()
    {
        const QSize size(std::max<int>(m_rect.right - m_rect.left, 1), std::max<int>(m_rect.bottom - m_rect.top, 1));
        if (size != m_size) {
            m_size = size;
            m_view->resize(size);
            m_dirty = true;
        }
    }

    /// Takes the page's latest picture into the frame bitmap when it changed.
    void refresh_frame()
    {
        if (!m_dirty || !m_committed_once)
            return;
        m_dirty = false;
        const QImage* image = picture();
        if (!image)
            return;
        if (image->size() != m_frame_size || !m_memory)
            make_frame_bitmap(image->size());
        if (!m_bits)
            return;
        const size_t row = static_cast<size_t>(image->width()) * 4;
        for (int y = 0; y < image->height(); ++y)
            std::memcpy(static_cast<char*>(m_bits) + static_cast<size_t>(y) * row, image->constScanLine(y), row);
    }

    /// The page's latest picture (32 bits a pixel, 0xffRRGGBB): the view's
    /// backing store, into which the page paints each frame, or else a grab.
    const QImage* picture()
    {
        QBackingStore* store = m_view->backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (device && device->devType() == QInternal::Image) {
            const auto* image = static_cast<const QImage*>(device);
            if (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
                || image->format() == QImage::Format_ARGB32_Premultiplied) {
                if (image->size() == m_view->size())
                    return image;
            }
        }
        m_watch->quiet = true;
        m_grabbed = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        m_watch->quiet = false;
        return m_grabbed.isNull() ? nullptr : &m_grabbed;
    }

    /// Copies the page's picture straight into the pixels of a top-down 24- or
    /// 32-bit DIB section selected into the DC (a capture of the painting),
    /// saving the frame bitmap's copy; false for any other DC.
    bool paint_into_bitmap(HDC dc, const RECT& changed)
    {
        if (!m_committed_once)
            return false;
        DIBSECTION section {};
        HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
        if (!bitmap || GetObjectW(bitmap, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits)
            return false;
        const BITMAPINFOHEADER& header = section.dsBmih;
        if (header.biHeight >= 0 || header.biCompression != BI_RGB
            || (header.biBitCount != 24 && header.biBitCount != 32))
            return false;
        const QImage* image = picture();
        if (!image)
            return false;
        // Only the part that changed since the last painting.
        const int left = std::max<int>(changed.left, 0);
        const int top = std::max<int>(changed.top, 0);
        const int right = std::min({ image->width(), static_cast<int>(section.dsBm.bmWidth), static_cast<int>(changed.right) });
        const int bottom = std::min({ image->height(), static_cast<int>(-header.biHeight), static_cast<int>(changed.bottom) });
        const int bytes = header.biBitCount / 8;
        auto* bits = static_cast<unsigned char*>(section.dsBm.bmBits);
        for (int y = top; y < bottom; ++y) {
            const uchar* in = image->constScanLine(y) + left * 4;
            unsigned char* out = bits + static_cast<size_t>(y) * static_cast<size_t>(section.dsBm.bmWidthBytes) + left * bytes;
            if (bytes == 4)
                std::memcpy(out, in, static_cast<size_t>(right - left) * 4);
            else if (right > left)
                pack_24(in, out, right - left);
        }
        return true;
    }

    /// 32-bit pixels (blue, green, red, unused) to 24-bit ones.
    static void pack_24(const uchar* in, unsigned char* out, int width)
    {
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        int x = shuffles ? pack_24_ssse3(in, out, width) : 0;
        in += x * 4;
        out += x * 3;
        for (; x < width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }

    /// Four pixels a step with a byte shuffle; each store writes 16 bytes of
    /// which the next step overwrites the last 4, so it stops short of the
    /// row's end. Returns the pixels done.
    __attribute__((target("ssse3"))) static int pack_24_ssse3(const uchar* in, unsigned char* out, int width)
    {
        const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        int x = 0;
        for (; x + 6 <= width; x += 4, in += 16, out += 12) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
        }
        return x;
    }

    void make_frame_bitmap(QSize size)
    {
        free_frame_bitmap();
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = size.width();
        info.bmiHeader.biHeight = -size.height(); // top-down, as Qt's rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        if (!m_bitmap) {
            m_bits = nullptr;
            return;
        }
        m_memory = CreateCompatibleDC(nullptr);
        m_previous = SelectObject(m_memory, m_bitmap);
        m_frame_size = size;
    }

    void free_frame_bitmap()
    {
        if (m_memory) {
            SelectObject(m_memory, m_previous);
            DeleteDC(m_memory);
        }
        if (m_bitmap)
            DeleteObject(m_bitmap);
        m_memory = nullptr;
        m_bitmap = nullptr;
        m_bits = nullptr;
        m_frame_size = QSize();
    }

    void destroy_window()
    {
        if (m_window) {
            HWND window = m_window;
            m_window = nullptr;
            RemovePropW(window, L"kav.webbrowser");
            DestroyWindow(window);
        }
        free_frame_bitmap();
    }

    QWidget* input_widget() const { return m_view ? m_view->focusProxy() : nullptr; }

    void mouse(UINT message, WPARAM keys, LPARAM lparam)
    {
        QWidget* target = input_widget();
        if (!target)
            return;
        const QPointF at(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        QEvent::Type type = QEvent::MouseMove;
        Qt::MouseButton button = Qt::NoButton;
        switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            type = QEvent::MouseButtonPress;
            button = Qt::LeftButton;
            break;
        case WM_LBUTTONUP:
            type = QEvent::MouseButtonRelease;
            button = Qt::LeftButton;
            break;
        case WM_RBUTTONDOWN:
            type = QEvent::MouseButtonPress;
            button = Qt::RightButton;
            break;
        case WM_RBUTTONUP:
            type = QEvent::MouseButtonRelease;
            button = Qt::RightButton;
            break;
        case WM_MBUTTONDOWN:
            type = QEvent::MouseButtonPress;
            button = Qt::MiddleButton;
            break;
        case WM_MBUTTONUP:
            type = QEvent::MouseButtonRelease;
            button = Qt::MiddleButton;
            break;
        default:
            break;
        }
        QMouseEvent event(type, at, target->mapToGlobal(at), button, mouse_buttons(keys), key_modifiers());
        QCoreApplication::sendEvent(target, &event);
    }

    void wheel(WPARAM wparam, LPARAM lparam)
    {
        QWidget* target = input_widget();
        if (!target)
            return;
        POINT at { GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam) };
        if (m_window)
            ScreenToClient(m_window, &at);
        const QPointF local(at.x, at.y);
        const int delta = static_cast<short>(HIWORD(wparam));
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta),
            mouse_buttons(LOWORD(wparam)), key_modifiers(), Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    }

    void key(UINT message, WPARAM vk)
    {
        QWidget* target = input_widget();
        const int code = qt_key(vk);
        if (!target || !code)
            return;
        // Keys that make text arrive again as WM_CHAR, which carries the text.
        const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        QString text;
        if (vk == VK_RETURN)
            text = QStringLiteral("\r");
        else if (vk == VK_BACK)
            text = QStringLiteral("\b");
        else if (vk == VK_TAB)
            text = QStringLiteral("\t");
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE)
            return;
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, code, key_modifiers(), text);
        QCoreApplication::sendEvent(target, &event);
    }

    void character(wchar_t c)
    {
        QWidget* target = input_widget();
        if (!target || c < 0x20)
            return;
        const QString text = QString::fromWCharArray(&c, 1);
        QKeyEvent press(QEvent::KeyPress, 0, key_modifiers(), text);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, key_modifiers(), text);
        QCoreApplication::sendEvent(target, &release);
    }

    std::atomic<ULONG> m_references { 1 };
    com::ConnectionPoint m_events;
    DWORD m_thread;
    com::ComPtr<IOleClientSite> m_site;
    HWND m_window = nullptr;
    RECT m_rect {};
    QSize m_size { 1, 1 };
    std::set<std::wstring> m_host_origins;
    /// The top-level windows of the browsers this one opened itself.
    std::vector<HWND> m_opened;
    /// What the engine said of the window it asks for next.
    QUrl m_window_url;
    bool m_window_clicked = true;
    bool m_window_refusal_traced = false;
    bool m_busy = false;
    bool m_committed = false;
    bool m_navigating = false;
    bool m_started = false;
    bool m_committed_once = false;
    bool m_dirty = false;
    QSize m_frame_size;
    HBITMAP m_bitmap = nullptr;
    HDC m_memory = nullptr;
    HGDIOBJ m_previous = nullptr;
    void* m_bits = nullptr;
    QImage m_grabbed;
    // Owned here, none with a Qt parent, declared in reverse of the order they
    // go in, before every other member: the view first (it deletes nothing
    // else, as the page has no parent), then the page, then the watcher that
    // holds the page's connections.
    std::unique_ptr<FrameWatch> m_watch;
    std::unique_ptr<Page> m_page;
    std::unique_ptr<QWebEngineView> m_view;
};

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame)
{
    const EngineCall call;
    return m_browser.navigation_requested(url, main_frame);
}

bool Page::javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result)
{
    const EngineCall call;
    if (message == QString::fromUtf8(document_mark)) {
        m_browser.document_started();
        *result = QString();
        return true;
    }
    if (message == QString::fromUtf8(external_call_mark)) {
        *result = m_browser.external_call(origin, value);
        return true;
    }
    if (message == QString::fromUtf8(window_refused_mark)) {
        m_browser.window_refused(origin);
        *result = QString();
        return true;
    }
    return false;
}

// A page's alert and confirm are the program's own message boxes, titled
// with the page's title (or its URL); without a display nobody answers them,
// and a confirm is cancelled.
int Page::message_box(const QString& message, UINT type)
{
    const EngineCall call;
    const QString caption = title().isEmpty() ? QString::fromStdWString(host_url(url())) : title();
    return MessageBoxA(nullptr, message.toUtf8().constData(), caption.toUtf8().constData(), type);
}

void Page::javaScriptAlert(const QUrl&, const QString& message)
{
    message_box(message, MB_OK | MB_ICONINFORMATION);
}

bool Page::javaScriptConfirm(const QUrl&, const QString& message)
{
    return message_box(message, MB_OKCANCEL) == IDOK;
}

QStringList Page::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&)
{
    const EngineCall call;
    // The engine's own dialog would be modal on its off-screen display, where
    // nobody sees or closes it, and would hold this thread (and the program's
    // end) for good. The system's chooser program shows the Open dialog
    // instead, as the player's Open does (its folder chooser for a folder's
    // upload); without one no file is chosen. A page gets no place to save to.
    if (mode == FileSelectSave)
        return {};
    if (mode == FileSelectUploadFolder) {
        BROWSEINFOA request {};
        request.ulFlags = BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&request);
        if (!chosen)
            return {};
        wchar_t path[MAX_PATH] {};
        const bool named = SHGetPathFromIDListW(chosen, path);
        CoTaskMemFree(chosen);
        return named ? QStringList { QString::fromWCharArray(path) } : QStringList();
    }
    static constexpr char filter[] = "All files (*)\0*\0";
    char path[4096] {};
    OPENFILENAMEA request {};
    request.lStructSize = sizeof request;
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&request))
        return {};
    return { QString::fromUtf8(path) };
}

QWebEnginePage* Page::createWindow(WebWindowType type)
{
    const EngineCall call;
    if (type == WebDialog)
        return nullptr;
    return m_browser.open_window();
}

LRESULT document_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* browser = static_cast<Browser*>(GetPropW(window, L"kav.webbrowser"));
    if (!browser)
        return DefWindowProcW(window, message, wparam, lparam);
    return browser->window_message(window, message, wparam, lparam);
}

HRESULT create_browser(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!Engine::get())
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* browser = new Browser;
    const HRESULT result = browser->QueryInterface(riid, object);
    browser->Release();
    return result;
}

const com::ClassRegistration g_registration(CLSID_WebBrowser, create_browser);

}

}

