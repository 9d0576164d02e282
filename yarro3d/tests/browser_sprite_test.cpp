// Web-browser sprites on the real browser control: module pages from a
// namespace handler of the test, page functions and script text called by
// name, the browser's events by name, and which pages reach the host.

#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/com/objbase.h"
#include "platform/webbrowser/tests/browser_fixture.h"
#include "platform/win32/windows.h"
#include "yarro3d/core/browser_sprite.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace yarro3d;
using namespace yarro3d_test;
using namespace std::chrono_literals;

namespace {

/// A web server on loopback with pages by path.
class Server {
public:
    // The port is bound on the constructing thread, so url() is usable as soon as the constructor
    // returns. The accept loop then keeps the second thread busy until stop().
    Server()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Server()
    {
        // stop() makes listen_after_bind return; without it join() would wait forever. The thread
        // must be joined here because destroying a joinable std::thread ends the process.
        m_server.stop();
        m_thread.join();
    }
    void page(const std::string& path, const std::string& html)
    {
        // The handler captures its own copy of html, so a caller may pass a temporary string.
        m_server.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html; charset=utf-8");
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::wstring wurl(const std::string& path) const
    {
        // Widens byte by byte, which is right only for ASCII; the loopback address, the port
        // digits and the paths used here are all ASCII.
        const std::string u = url(path);
        return std::wstring(u.begin(), u.end());
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Keeps the name and kind of each call in order of arrival and drops the arguments. Browser events
// such as DocumentComplete come with is_event true, calls a page makes on window.external, such as
// ready, with false.
struct recording_handler final : iactivex_handler {
    struct entry {
        std::wstring name;
        bool is_event;
    };
    std::vector<entry> calls;

    void on_invoke(const wchar_t* name, DISPPARAMS*, VARIANT*, bool is_event) override
    {
        calls.push_back({ name, is_event });
    }
    // Both name and kind must match, so a page calling window.external with an event's name is not
    // counted as that event.
    size_t count(const std::wstring& name, bool is_event) const
    {
        size_t n = 0;
        for (const entry& e : calls)
            n += e.name == name && e.is_event == is_event;
        return n;
    }
};

// The caller owns the returned string and must release it with VariantClear.
VARIANT bstr(const std::wstring& text)
{
    VARIANT v {};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    return v;
}

class BrowserSpriteTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The fixture holds this reference until TearDown, where its Release must be the last one.
        device = new ForwardingDevice(make_device(64, 48));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        // The browser control needs a single-threaded apartment, so the tests pump messages on
        // this same thread while they wait.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WNDCLASSA wc {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Yarro3DBrowserParent";
        // Later tests in the same process find the class already registered and this call fails,
        // which does no harm; the window made next is what gets checked.
        RegisterClassA(&wc);
        // A popup without a frame at the screen's origin, so a child's position in the parent
        // equals its screen position. The adopted window's check relies on that.
        parent = CreateWindowExA(
            0, "Yarro3DBrowserParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        files = std::make_unique<test::ModuleFiles>();
    }

    void TearDown() override
    {
        // Sprites go first, while their parent window still exists; destroying the parent would
        // take its child windows along. The device is released after destroy_all, so a count of
        // zero shows that the engine gave up its references.
        sprites.clear();
        if (parent)
            DestroyWindow(parent);
        files.reset();
        yarro3d::root::instance().destroy_all();
        EXPECT_EQ(device->Release(), 0u);
        EngineTest::TearDown();
    }

    browser_sprite* created()
    {
        // The list owns the sprite and ends it through release(), not delete. The returned pointer
        // is borrowed and dies when sprites is cleared.
        sprites.push_back(std::unique_ptr<browser_sprite, void (*)(browser_sprite*)>(
            new browser_sprite(parent, &handler), [](browser_sprite* s) { s->release(); }));
        const RECT rect { 10, 10, 330, 250 };
        EXPECT_TRUE(sprites.back()->create_control(parent, &rect, false));
        return sprites.back().get();
    }

    bool navigate(browser_sprite* s, const std::wstring& url)
    {
        // The handler keeps earlier completions, so the wait is for a count above the present one,
        // not for one above zero. Frames raise DocumentComplete too, so success means that some
        // document finished, not that all of the page's scripts have run.
        const size_t before = handler.count(L"DocumentComplete", true);
        VARIANT where = bstr(url);
        VARIANT result {};
        const HRESULT hr = s->call(L"Navigate", 1, &where, &result);
        VariantClear(&where);
        VariantClear(&result);
        return hr == S_OK && test::pump_until([&] { return handler.count(L"DocumentComplete", true) > before; });
    }

    /// The page function's result as text.
    static std::wstring call_text(browser_sprite* s, const wchar_t* name, std::vector<VARIANT> arguments = {})
    {
        VARIANT result {};
        const HRESULT hr = s->call(name, static_cast<int32_t>(arguments.size()), arguments.data(), &result);
        VARIANT as_text {};
        std::wstring out = L"failed";
        // Any result that converts is compared as text, so the number 5 gives "5". A failed call
        // and a failed conversion both give "failed".
        if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&as_text, &result, 0, VT_BSTR)))
            out = test::text(as_text.bstrVal);
        VariantClear(&as_text);
        VariantClear(&result);
        // The arguments are handed over to this function, which clears them on success and on
        // failure alike.
        for (VARIANT& v : arguments)
            VariantClear(&v);
        return out;
    }

    static std::wstring title(browser_sprite* s)
    {
        // Test pages report by setting document.title, which the control exposes as LocationName.
        // Anything but a string counts as empty, so the title can be polled while a page is still
        // loading.
        VARIANT name {};
        s->get_property(L"LocationName", &name);
        std::wstring out = name.vt == VT_BSTR ? test::text(name.bstrVal) : L"";
        VariantClear(&name);
        return out;
    }

    ForwardingDevice* device = nullptr;
    HWND parent = nullptr;
    // Sprites are given this object's address, so it is declared before them and outlives them.
    recording_handler handler;
    std::unique_ptr<test::ModuleFiles> files;
    std::vector<std::unique_ptr<browser_sprite, void (*)(browser_sprite*)>> sprites;
};

TEST_F(BrowserSpriteTest, ModulePageFunctionsScriptTextAndEventsByName)
{
    files->add(L"kav-module://cat:entry/page.html",
        "<html><head><title>start</title><script>"
        "function add(a, b) { return a + b; }"
        "function heading() { return document.title; }"
        "addEventListener('load', function () { window.external.ready('module'); });"
        "</script></head><body>page</body></html>");
    browser_sprite* s = created();
    ASSERT_NE(s->control(), nullptr);
    EXPECT_FALSE(GetWindowLongA(s->window(), GWL_STYLE) & WS_VISIBLE) << "created hidden";
    s->set_visible(1);
    EXPECT_TRUE(GetWindowLongA(s->window(), GWL_STYLE) & WS_VISIBLE);

    ASSERT_TRUE(navigate(s, L"kav-module://cat:entry/page.html"));
    // The page's own load listener makes this call, so it is waited for apart from
    // DocumentComplete.
    ASSERT_TRUE(test::pump_until([&] { return handler.count(L"ready", false) == 1; }));
    EXPECT_GE(handler.count(L"BeforeNavigate2", true), 1u) << "events named from the browser's type information";

    com::ComPtr<IDispatch> document = com::ComPtr<IDispatch>::adopt(s->get_document());
    EXPECT_TRUE(document);

    // Integers need no VariantClear. The sum 5 shows that they reach the script as numbers, since
    // text would join to "23"; it cannot show the order of the arguments.
    VARIANT two {}, three {};
    two.vt = three.vt = VT_I4;
    two.lVal = 2;
    three.lVal = 3;
    EXPECT_EQ(call_text(s, L"add", { two, three }), L"5");
    EXPECT_EQ(call_text(s, L"heading"), L"start");
    VARIANT nothing {};
    EXPECT_TRUE(FAILED(s->call(L"noSuchFunction", 0, nullptr, &nothing))) << "the page script's unknown name";

    // Script text through the control's document property, then seen by a page function.
    VARIANT code = bstr(L"document.title = 'ran'");
    VARIANT result {};
    EXPECT_EQ(s->call(L"execScript", 1, &code, &result), S_OK);
    VariantClear(&code);
    VariantClear(&result);
    EXPECT_EQ(call_text(s, L"heading"), L"ran");
    // execScript takes its script as a string: no argument and an integer argument are both
    // refused with E_INVALIDARG.
    EXPECT_EQ(s->call(L"execScript", 0, nullptr, &result), E_INVALIDARG);
    VARIANT number {};
    number.vt = VT_I4;
    EXPECT_EQ(s->call(L"execScript", 1, &number, &result), E_INVALIDARG);
}

TEST_F(BrowserSpriteTest, OnlyPagesTheHostNavigatedToAndModulesReachTheHandler)
{
    Server first;
    Server second;
    // The page turns the outcome into its title: "called" when window.external.foo returns,
    // "refused" when it throws.
    const std::string calling = "<script>addEventListener('load', function () {"
                                " try { window.external.foo('page'); document.title = 'called'; }"
                                " catch (e) { document.title = 'refused'; } });</script>";
    first.page("/calling.html", "<html><body>" + calling + "</body></html>");
    first.page(
        "/to-second.html", "<html><body><a id='go' href='" + second.url("/calling.html") + "'>go</a></body></html>");
    second.page("/calling.html", "<html><body>" + calling + "</body></html>");
    // A frame from another origin cannot touch its parent's title, so it posts the outcome as a
    // message. The module page below adds its listener ahead of the iframe, so the message cannot
    // arrive too early.
    second.page("/framed.html",
        "<html><body><script>try { window.external.foo('frame'); parent.postMessage('called', '*'); }"
        " catch (e) { parent.postMessage('refused', '*'); }</script></body></html>");
    files->add(L"kav-module://cat:entry/framing.html",
        "<html><body><script>addEventListener('message', function (e) { document.title = e.data; });</script>"
        "<iframe src='"
            + second.url("/framed.html") + "'></iframe></body></html>");

    struct Case {
        const char* what;
        std::wstring start;
        bool follow_link;
        bool reaches_host;
    };
    const Case cases[] = {
        { "a loopback page the host navigated to", first.wurl("/calling.html"), false, true },
        { "another server reached by a link", first.wurl("/to-second.html"), true, false },
        { "a frame of another server in a module page", L"kav-module://cat:entry/framing.html", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the calls ties the count of foo to one case, and clearing the sprites gives
        // each case a new control that the host has not yet navigated anywhere.
        handler.calls.clear();
        sprites.clear();
        browser_sprite* s = created();
        ASSERT_TRUE(navigate(s, c.start));
        // The click runs inside the page, so the page starts this navigation and not the host's
        // Navigate call. That difference is what the second case tests.
        if (c.follow_link) {
            VARIANT code = bstr(L"document.getElementById('go').click()");
            VARIANT result {};
            ASSERT_EQ(s->call(L"execScript", 1, &code, &result), S_OK);
            VariantClear(&code);
            VariantClear(&result);
        }
        // Waits for either outcome, so a wrong one fails at once in the comparison below instead
        // of running into the timeout. navigate() alone is not enough, as the followed link or the
        // frame may finish later.
        ASSERT_TRUE(test::pump_until([&] {
            const std::wstring t = title(s);
            return t == L"called" || t == L"refused";
        }));
        // Both ends are checked: what the page saw, and whether the handler was really called.
        EXPECT_EQ(title(s), c.reaches_host ? L"called" : L"refused");
        EXPECT_EQ(handler.count(L"foo", false), c.reaches_host ? 1u : 0u);
    }
}

TEST_F(BrowserSpriteTest, TheObjectsLibraryMakesThemAndAnAdoptedWindowKeepsItsPlace)
{
    iobjectslibrary* library = get_iobjslib();
    const RECT rect { 20, 30, 220, 130 };
    iactivex* made = library->create_browser(parent, &handler, &rect, 0);
    ASSERT_NE(made, nullptr);
    VARIANT busy {};
    EXPECT_EQ(made->get_property(L"Busy", &busy), S_OK) << "a browser control behind the table";
    VariantClear(&busy);
    // An object made by the library goes back through the library, so it is not put into sprites.
    library->destroy_object(made);

    HWND given = CreateWindowExA(
        0, "Yarro3DBrowserParent", "", WS_CHILD | WS_VISIBLE, 40, 50, 200, 100, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(given, nullptr);
    // Built by hand because created() has the sprite make its own window from a rectangle. Here
    // the window is given, the rectangle is null and the last argument is true.
    sprites.push_back(std::unique_ptr<browser_sprite, void (*)(browser_sprite*)>(
        new browser_sprite(parent, &handler), [](browser_sprite* s) { s->release(); }));
    browser_sprite* adopted = sprites.back().get();
    ASSERT_TRUE(adopted->create_control(given, nullptr, true));
    EXPECT_TRUE(adopted->adopted());
    RECT where {};
    GetWindowRect(given, &where);
    // The child was placed at 40, 50 in a frameless parent at the screen's origin, so these screen
    // coordinates show that adoption did not move it.
    EXPECT_EQ(where.left, 40);
    EXPECT_EQ(where.top, 50);
    // Releases the sprite while the parent still lives, so only the sprite could have destroyed
    // the given window. The test then destroys that window itself.
    sprites.clear();
    EXPECT_TRUE(IsWindow(given)) << "an adopted window is not destroyed";
    DestroyWindow(given);
}

} // namespace
