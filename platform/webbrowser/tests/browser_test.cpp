#include "platform/webbrowser/tests/browser_fixture.h"

#include "platform/com/mshtml.h"
#include "platform/com/oaidl.h"
#include "platform/com/ocidl.h"
#include "platform/win32/sdl_events.h"
#include "src/rtl/tests/trace_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test::BrowserHost;
using test::ModuleFiles;

const char* const kPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
                             R"(<rect width="40" height="40" fill="#0000ff"/></svg>)";

std::string page(const std::string& body, const std::string& title = "page")
{
    return "<html><head><meta charset='utf-8'><title>" + title + "</title></head>"
           "<body style='margin:0;background:#00ff00'>" + body + "</body></html>";
}

class Browser : public ::testing::Test {
protected:
    ModuleFiles files;
};

TEST_F(Browser, AModulePageRaisesItsEventsInOrderAndShowsItsImageFromTheModule)
{
    files.add(L"kav-module://cat:entry/page.html", page("<img src='pic.svg' style='display:block'>"));
    files.add(L"kav-module://cat:entry/pic.svg", kPicture);
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));

    const std::vector<DISPID> expected { DISPID_BEFORENAVIGATE2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE };
    EXPECT_EQ(host.event_ids(), expected);
    for (const test::Event& e : host.events())
        EXPECT_EQ(e.url, L"kav-module://cat:entry/page.html");
    const auto asked = files.asked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), L"kav-module://cat:entry/pic.svg"), asked.end());

    // The picture: the image's blue over the page's green.
    ASSERT_TRUE(test::pump_until([&] { return host.pixels({ { 20, 20 } }) == std::vector<unsigned> { 0x0000FF }; }));
    EXPECT_EQ(host.pixels({ { 20, 20 }, { 200, 150 } }), (std::vector<unsigned> { 0x0000FF, 0x00FF00 }));

    BSTR url = nullptr;
    ASSERT_EQ(host.browser->get_LocationURL(&url), S_OK);
    EXPECT_EQ(test::text(url), L"kav-module://cat:entry/page.html");
    SysFreeString(url);
    READYSTATE state {};
    ASSERT_EQ(host.browser->get_ReadyState(&state), S_OK);
    EXPECT_EQ(state, READYSTATE_COMPLETE);

    // The document window shows itself at the first document.
    HWND document = test::document_window(host.window);
    ASSERT_TRUE(document);
    EXPECT_TRUE(IsWindowVisible(document));
}

// The engine runs off screen and draws in software whatever platform the
// environment names, and tells Qt so itself: the environment stays as it was,
// for the threads that read it and the programs the process starts.
TEST_F(Browser, TheEngineRunsOffScreenAndLeavesTheEnvironmentAsItWas)
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("QT_QUICK_BACKEND");
    files.add(L"kav-module://cat:entry/page.html", page(""));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    EXPECT_TRUE(test::pump_until([&] { return host.pixels({ { 20, 20 } }) == std::vector<unsigned> { 0x00FF00 }; }));
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
    EXPECT_EQ(std::getenv("QT_QUICK_BACKEND"), nullptr);
}

TEST_F(Browser, CancelInBeforeNavigate2StopsTheNavigation)
{
    files.add(L"kav-module://cat:entry/first.html", page("first", "first"));
    files.add(L"kav-module://cat:entry/second.html", page("second", "second"));
    for (VARIANT_BOOL cancel : { VARIANT_BOOL(1), VARIANT_TRUE }) {
        SCOPED_TRACE(cancel);
        BrowserHost host;
        ASSERT_TRUE(host.ok());
        host.navigate(L"kav-module://cat:entry/first.html");
        ASSERT_TRUE(host.wait_document(0));
        host.cancel_with = cancel;
        const size_t before = host.events().size();
        const auto asked_before = files.asked();
        host.navigate(L"kav-module://cat:entry/second.html");
        // Cancelled: no document follows, and a later navigation still works.
        EXPECT_FALSE(host.wait_document(before, 1500ms));
        ASSERT_GT(host.events().size(), before);
        EXPECT_EQ(host.events()[before].id, DISPID_BEFORENAVIGATE2);
        BSTR url = nullptr;
        host.browser->get_LocationURL(&url);
        EXPECT_EQ(test::text(url), L"kav-module://cat:entry/first.html");
        SysFreeString(url);
        EXPECT_EQ(files.asked(), asked_before);
        host.cancel_with = 0;
        const size_t again = host.events().size();
        host.navigate(L"kav-module://cat:entry/second.html");
        EXPECT_TRUE(host.wait_document(again));
    }
}

TEST_F(Browser, AModuleFileWithCyrillicLettersAndASpaceIsAskedForUnderItsOwnName)
{
    const std::wstring name = L"kav-module://cat:entry/\x0423\x0440\x043E\x043A 1.html";
    files.add(name, page("lesson", "lesson"));
    files.add(L"kav-module://cat:entry/index.html",
        page("<a id='go' href='\xD0\xA3\xD1\x80\xD0\xBE\xD0\xBA 1.html'>go</a>"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());

    // By Navigate, then by a link from another page of the module.
    for (bool by_link : { false, true }) {
        SCOPED_TRACE(by_link);
        const size_t before = host.events().size();
        if (by_link) {
            host.navigate(L"kav-module://cat:entry/index.html");
            ASSERT_TRUE(host.wait_document(before));
            const size_t clicked = host.events().size();
            ASSERT_EQ(host.exec(L"document.getElementById('go').click()"), S_OK);
            ASSERT_TRUE(host.wait_document(clicked));
            for (size_t i = clicked; i < host.events().size(); ++i)
                EXPECT_EQ(host.events()[i].url, name);
        } else {
            host.navigate(name);
            ASSERT_TRUE(host.wait_document(before));
            for (size_t i = before; i < host.events().size(); ++i)
                EXPECT_EQ(host.events()[i].url, name);
        }
        BSTR url = nullptr;
        host.browser->get_LocationURL(&url);
        EXPECT_EQ(test::text(url), name);
        SysFreeString(url);
        const auto asked = files.asked();
        EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end());
    }
}

TEST_F(Browser, TheDocumentPropertyAndTheEventsAreFoundByName)
{
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    for (const wchar_t* name : { L"document", L"DOCUMENT", L"Document" }) {
        SCOPED_TRACE(testing::Message() << name);
        std::wstring n = name;
        LPOLESTR names[] = { n.data() };
        DISPID id = 0;
        ASSERT_EQ(host.browser->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, DISPID_DOCUMENT);
    }

    GUID library {};
    IID source {};
    unsigned short major = 0, minor = 0;
    ASSERT_EQ(AtlGetObjectSourceInterface(host.browser.get(), &library, &source, &major, &minor), S_OK);
    EXPECT_EQ(source, DIID_DWebBrowserEvents2);

    // The walk a host makes to name the events: class, its default source, its functions.
    auto provide = host.browser.query<IProvideClassInfo>(IID_IProvideClassInfo);
    ASSERT_TRUE(provide);
    com::ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(provide->GetClassInfo(coclass.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    const UINT implemented = attributes->cImplTypes;
    coclass->ReleaseTypeAttr(attributes);
    std::vector<std::pair<DISPID, std::wstring>> events;
    for (UINT i = 0; i < implemented; ++i) {
        INT flags = 0;
        coclass->GetImplTypeFlags(i, &flags);
        if (flags != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE type = 0;
        coclass->GetRefTypeOfImplType(i, &type);
        com::ComPtr<ITypeInfo> info;
        ASSERT_EQ(coclass->GetRefTypeInfo(type, info.put()), S_OK);
        TYPEATTR* a = nullptr;
        info->GetTypeAttr(&a);
        for (UINT f = 0; f < a->cFuncs; ++f) {
            FUNCDESC* description = nullptr;
            info->GetFuncDesc(f, &description);
            BSTR name = nullptr;
            info->GetDocumentation(description->memid, &name, nullptr, nullptr, nullptr);
            events.emplace_back(description->memid, test::text(name));
            SysFreeString(name);
            info->ReleaseFuncDesc(description);
        }
        info->ReleaseTypeAttr(a);
    }
    const std::vector<std::pair<DISPID, std::wstring>> expected {
        { 250, L"BeforeNavigate2" }, { 252, L"NavigateComplete2" }, { 259, L"DocumentComplete" }
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Browser, ExecScriptRunsInThePageAndFailsWhenTheScriptThrows)
{
    files.add(L"kav-module://cat:entry/page.html", page("", "before"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    host.navigate(L"kav-module://cat:entry/page.html");
    ASSERT_TRUE(host.wait_document(0));

    struct Case {
        const wchar_t* code;
        const wchar_t* language;
        bool succeeds;
    };
    const Case cases[] = {
        { L"document.title = 'after'", L"JavaScript", true },
        { L"var x = 1;", L"", true },
        { L"var y = 2;", L"JScript", true },
        { L"throw new Error('no')", L"JavaScript", false },
        { L"this is not a script", L"JavaScript", false },
        { L"x = 1", L"VBScript", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " / " << c.language);
        const HRESULT result = host.exec(c.code, c.language);
        EXPECT_EQ(SUCCEEDED(result), c.succeeds);
    }
    BSTR name = nullptr;
    ASSERT_TRUE(test::pump_until([&] {
        SysFreeString(name);
        host.browser->get_LocationName(&name);
        return test::text(name) == L"after";
    }));
    SysFreeString(name);
}

/// An external dispatch with one method, foo, that records its arguments.
class External final : public com::DispatchObject {
public:
    static com::ComPtr<External> create()
    {
        auto* made = new External;
        made->add_method(L"foo", [made](const Arguments& arguments, VARIANT* result) {
            made->calls.emplace_back();
            for (VARIANT* a : arguments) {
                VARIANT text;
                VariantInit(&text);
                VariantChangeType(&text, a, 0, VT_BSTR);
                made->calls.back().push_back(test::text(text.bstrVal));
                VariantClear(&text);
            }
            if (result) {
                result->vt = VT_I4;
                result->lVal = 42;
            }
            return S_OK;
        });
        return com::ComPtr<External>::adopt(made);
    }
    std::vector<std::vector<std::wstring>> calls;
};

TEST_F(Browser, WindowExternalReachesTheHostsDispatchAndReturnsItsResult)
{
    files.add(L"kav-module://cat:entry/page.html",
        page("<script>function call() { document.title = 'got ' + window.external.foo(1, 'x'); }</script>"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    auto external = External::create();
    host.host->SetExternalDispatch(external.get());
    host.navigate(L"kav-module://cat:entry/page.html");
    ASSERT_TRUE(host.wait_document(0));
    ASSERT_EQ(host.exec(L"call()"), S_OK);
    ASSERT_EQ(external->calls.size(), 1u);
    EXPECT_EQ(external->calls[0], (std::vector<std::wstring> { L"1", L"x" }));
    BSTR name = nullptr;
    host.browser->get_LocationName(&name);
    EXPECT_EQ(test::text(name), L"got 42");
    SysFreeString(name);
    // A member the host does not have fails in the script.
    EXPECT_EQ(host.exec(L"window.external.bar()"), E_FAIL);
    // So does a call past the longest the host takes, which never reaches it;
    // one of a learner record's longest value does.
    EXPECT_EQ(host.exec(L"window.external.foo('x'.repeat(2 * 1024 * 1024))"), E_FAIL);
    ASSERT_EQ(external->calls.size(), 1u);
    EXPECT_EQ(host.exec(L"window.external.foo('y'.repeat(64000))"), S_OK);
    ASSERT_EQ(external->calls.size(), 2u);
    EXPECT_EQ(external->calls[1][0].size(), 64000u);
}

TEST_F(Browser, TheScriptObjectCallsThePagesFunctions)
{
    files.add(L"kav-module://cat:entry/page.html", page("<script>function twice(n, s) { return s + (n * 2); }</script>"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    host.navigate(L"kav-module://cat:entry/page.html");
    ASSERT_TRUE(host.wait_document(0));
    com::ComPtr<IDispatch> document;
    ASSERT_EQ(host.browser->get_Document(document.put()), S_OK);
    auto html = document.query<IHTMLDocument>(IID_IHTMLDocument);
    ASSERT_TRUE(html);
    com::ComPtr<IDispatch> script;
    ASSERT_EQ(html->get_Script(script.put()), S_OK);
    std::wstring name = L"twice";
    LPOLESTR names[] = { name.data() };
    DISPID id = 0;
    ASSERT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    VARIANT arguments[2];
    arguments[0].vt = VT_BSTR; // last first
    arguments[0].bstrVal = SysAllocString(L"n=");
    arguments[1].vt = VT_I4;
    arguments[1].lVal = 21;
    DISPPARAMS parameters { arguments, nullptr, 2, 0 };
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(test::text(result.bstrVal), L"n=42");
    VariantClear(&result);
    VariantClear(&arguments[0]);

    std::wstring missing = L"nothing";
    LPOLESTR missing_names[] = { missing.data() };
    EXPECT_EQ(script->GetIDsOfNames(IID_NULL, missing_names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(Browser, TwoControlsLiveAtOnce)
{
    files.add(L"kav-module://cat:entry/red.html",
        "<html><body style='margin:0;background:#ff0000'></body></html>");
    files.add(L"kav-module://cat:entry/blue.html",
        "<html><body style='margin:0;background:#0000ff'></body></html>");
    BrowserHost first;
    BrowserHost second;
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    first.navigate(L"kav-module://cat:entry/red.html");
    second.navigate(L"kav-module://cat:entry/blue.html");
    ASSERT_TRUE(first.wait_document(0));
    ASSERT_TRUE(second.wait_document(0));
    EXPECT_TRUE(test::pump_until([&] {
        return first.pixels({ { 5, 5 } }) == std::vector<unsigned> { 0xFF0000 }
            && second.pixels({ { 5, 5 } }) == std::vector<unsigned> { 0x0000FF };
    }));
}

}

namespace {

TEST_F(Browser, CallsFromAnotherThreadRunOnTheGuiThreadAndWaitForIt)
{
    files.add(L"kav-module://cat:entry/page.html", page("", "from afar"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    std::atomic<bool> done { false };
    HRESULT navigated = E_FAIL;
    std::wstring url;
    std::thread scene([&] {
        navigated = host.navigate(L"kav-module://cat:entry/page.html");
        // Properties asked from this thread while the GUI thread pumps.
        for (int i = 0; i < 2000 && url.empty(); ++i) {
            BSTR u = nullptr;
            host.browser->get_LocationURL(&u);
            url = test::text(u);
            SysFreeString(u);
            if (url.empty())
                std::this_thread::sleep_for(5ms);
        }
        done = true;
    });
    const bool finished = test::pump_until([&] { return done.load(); });
    scene.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(navigated, S_OK);
    EXPECT_EQ(url, L"kav-module://cat:entry/page.html");
    EXPECT_TRUE(host.wait_document(0));
}

}

namespace {

TEST_F(Browser, HistoryHomeAndTheBrowsersOwnKeys)
{
    files.add(L"kav-module://cat:entry/page.html", page("", "page"));
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    host.navigate(L"kav-module://cat:entry/page.html");
    ASSERT_TRUE(host.wait_document(0));
    // No history yet: going back or forward fails.
    EXPECT_TRUE(FAILED(host.browser->GoBack()));
    EXPECT_TRUE(FAILED(host.browser->GoForward()));

    // GoHome goes to about:blank, after which the module page is in the history.
    size_t before = host.events().size();
    ASSERT_EQ(host.browser->GoHome(), S_OK);
    ASSERT_TRUE(host.wait_document(before));
    EXPECT_EQ(host.events().back().url, L"about:blank");
    before = host.events().size();
    ASSERT_EQ(host.browser->GoBack(), S_OK);
    ASSERT_TRUE(host.wait_document(before));
    EXPECT_EQ(host.events().back().url, L"kav-module://cat:entry/page.html");

    // F5 is the browser's own (it reloads the page); plain keys are the page's.
    auto active = host.browser.query<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
    ASSERT_TRUE(active);
    MSG key { test::document_window(host.window), WM_KEYDOWN, VK_F5, 0, 0, {} };
    before = host.events().size();
    EXPECT_EQ(active->TranslateAccelerator(&key), S_OK);
    EXPECT_TRUE(host.wait_document(before));
    key.wParam = 'A';
    EXPECT_EQ(active->TranslateAccelerator(&key), S_FALSE);
}

}

namespace {

std::vector<HWND> host_windows()
{
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), [](HWND window, LPARAM list) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == CAxWindowClassName)
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&found));
    return found;
}

/// The page's button that fills its top left corner: a click on it opens "opened.html" in a window.
const char* const kOpener = "<button id='open' style='position:absolute;left:0;top:0;width:200px;height:100px'"
                            " onclick=\"document.title = window.open('opened.html') ? 'open' : 'refused'\">open</button>";

// A click's window.open: the host hears of it (NewWindow3) and, as it does not
// handle it, the window opens in a browser of its own in a top-level window of
// the ActiveX host, which closes with the browser that opened it.
TEST_F(Browser, WindowOpenOnAClickShowsTheNewPageInAPopupThatClosesWithItsOpener)
{
    files.add(L"kav-module://cat:entry/opener.html", page(kOpener, "opener"));
    files.add(L"kav-module://cat:entry/opened.html", page("", "opened"));
    std::optional<BrowserHost> host(std::in_place);
    ASSERT_TRUE(host->ok());
    host->navigate(L"kav-module://cat:entry/opener.html");
    ASSERT_TRUE(host->wait_document(0));
    const std::vector<HWND> before = host_windows();
    test::click(*host, 50, 50);
    ASSERT_TRUE(test::pump_until([&] { return test::title(*host) == L"open"; }));
    const std::vector<DISPID> ids = host->event_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), DISPID_NEWWINDOW3), ids.end());

    HWND popup = nullptr;
    com::ComPtr<IWebBrowser2> opened;
    ASSERT_TRUE(test::pump_until([&] {
        for (HWND w : host_windows())
            if (std::find(before.begin(), before.end(), w) == before.end())
                popup = w;
        if (!popup)
            return false;
        com::ComPtr<IUnknown> control;
        if (FAILED(AtlAxGetControl(popup, control.put())))
            return false;
        opened = control.query<IWebBrowser2>(IID_IWebBrowser2);
        BSTR url = nullptr;
        opened->get_LocationURL(&url);
        const bool there = test::text(url) == L"kav-module://cat:entry/opened.html";
        SysFreeString(url);
        return there;
    }));
    EXPECT_EQ(GetParent(popup), nullptr);
    EXPECT_TRUE(IsWindowVisible(popup));
    // Its window shows the opened page (green) in the middle. The engine
    // starts the new page's document late when the process is slow (20 s
    // and more under ThreadSanitizer): the wait is long, and ends as soon as
    // the page shows.
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    EXPECT_TRUE(test::pump_until(
        [&] {
            return win32::shown_picture(popup, pixels, width, height) && width > 0 && height > 0
                && pixels[static_cast<size_t>(height / 2) * width + width / 2] == 0x00FF00u;
        },
        std::chrono::seconds(90)));
    opened.reset();
    host.reset();
    EXPECT_FALSE(IsWindow(popup)) << "the window outlived the browser whose page opened it";
}

// A page opens no window without a click (window.open answers null, and the
// first refusal of a page is traced), nor one its host refuses.
TEST_F(Browser, NoWindowOpensWithoutAClickOrWhenTheHostRefusesIt)
{
    files.add(L"kav-module://cat:entry/opener.html", page(kOpener, "opener"));
    files.add(L"kav-module://cat:entry/opened.html", page("", "opened"));
    kav::testing::TraceCapture trace;
    BrowserHost host;
    ASSERT_TRUE(host.ok());
    host.navigate(L"kav-module://cat:entry/opener.html");
    ASSERT_TRUE(host.wait_document(0));
    const std::vector<HWND> before = host_windows();
    ASSERT_EQ(host.exec(L"document.title = [1, 2, 3].map(function () { return String(window.open('opened.html')); })"
                        L".join(' ')"),
        S_OK);
    ASSERT_TRUE(test::pump_until([&] { return test::title(host) == L"null null null"; }));
    const std::string traced = trace.text();
    const std::string refusal = "may not open a window without a click; window.open answers null";
    EXPECT_NE(traced.find(refusal), std::string::npos) << traced;
    EXPECT_EQ(traced.find(refusal), traced.rfind(refusal)) << "one line a page";

    // The engine has answered a click's window.open before the host is asked: the host's refusal
    // shows as a window that is closed at once.
    host.refuse_windows_with = VARIANT_TRUE;
    test::click(host, 50, 50);
    ASSERT_TRUE(test::pump_until([&] {
        const std::vector<DISPID> ids = host.event_ids();
        return std::find(ids.begin(), ids.end(), DISPID_NEWWINDOW3) != ids.end();
    }));
    EXPECT_TRUE(test::pump_until([&] { return test::title(host) == L"open"; }));
    EXPECT_EQ(host_windows(), before);
}

}
