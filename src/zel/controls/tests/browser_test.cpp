// zel's web browser on the real web browser control.

#include "src/zel/controls/browser.h"
#include "src/zel/controls/tests/controls_fixture.h"
#include "platform/win32/paint_redirect.h"
#include "src/tests/test_folder.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

using controls_test::ControlsTest;
using zel::test::pump_until;

// Collects what the listeners hear; its address is the context of each registration. It has no
// lock, which works because the listeners run on the same test thread that reads it.
struct Heard {
    std::vector<std::wstring> before;
    std::vector<std::wstring> completed;
    std::vector<std::wstring> documents;
    std::vector<DWORD> threads;
    bool cancel_next = false;
    std::vector<std::wstring> external;
};

// Listeners are registered as untyped pointers, so their signatures must be kept in step with the
// browser by hand. cancel_next is not cleared after use: once set, it cancels every later
// navigation too.
void on_before(void* context, const wchar_t* url, long, const wchar_t*, const wchar_t*, bool* cancel)
{
    auto* heard = static_cast<Heard*>(context);
    heard->before.push_back(url);
    heard->threads.push_back(GetCurrentThreadId());
    if (heard->cancel_next)
        *cancel = true;
}
void on_complete(void* context, const wchar_t* url)
{
    static_cast<Heard*>(context)->completed.push_back(url);
}
void on_document(void* context, const wchar_t* url)
{
    static_cast<Heard*>(context)->documents.push_back(url);
}
// Stores the name, the count and, if it is text, arguments[0]. Arguments come last first, so that
// is the script's final one.
void on_external(void* context, const wchar_t* name, std::uint32_t count, plix::ML_VARIANT* arguments,
    plix::ML_VARIANT*, void*)
{
    auto* heard = static_cast<Heard*>(context);
    heard->external.push_back(name);
    heard->external.push_back(std::to_wstring(count));
    if (count > 0 && arguments[0].vt == VT_BSTR && arguments[0].bstrVal)
        heard->external.push_back(arguments[0].bstrVal);
}

// Each test gets a created 320 x 240 browser with all listeners attached and two pages on disk.
// Calls that change the browser mostly go through off_gui, which keeps the test thread pumping the
// messages they depend on.
class BrowserTest : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        ASSERT_FALSE(HasFatalFailure());
        folder = kav::testing::fresh_folder("zel_browser");
        // The temporary stream closes at the end of the statement, so the page is complete on disk
        // before a test opens it. Without a margin the red background also covers pixel (10, 10),
        // which rendered() samples.
        std::ofstream(folder / "page.html")
            << "<html><head><title>page</title></head><body style='margin:0;background:#ff0000'>"
               "<script>function call() { return window.external.foo(1, 'x'); }</script></body></html>";
        std::ofstream(folder / "other.html") << "<html><head><title>other</title></head><body></body></html>";
        browser = std::make_shared<zel::ax::axBrowser>();
        browser->reg_before_navigate_listener(&heard, reinterpret_cast<void*>(&on_before));
        browser->reg_navigate_complete_listener(&heard, reinterpret_cast<void*>(&on_complete));
        browser->reg_document_complete_listener(&heard, reinterpret_cast<void*>(&on_document));
        browser->reg_external_callback(&heard, reinterpret_cast<void*>(&on_external));
        ASSERT_TRUE(off_gui([&] { return browser->create(0, 0, 320, 240); }));
    }
    void TearDown() override
    {
        // A test may already have destroyed and released the browser. Otherwise it must go before
        // the base TearDown takes away COM and the main window.
        if (browser)
            off_gui([&] {
                browser->destroy();
                return true;
            });
        browser.reset();
        ControlsTest::TearDown();
    }

    // Returns true once one more document has completed than before the call, false on timeout.
    // The count is taken first because off_gui pumps messages, so the document may complete before
    // navigate has even returned.
    bool show(const std::wstring& path, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const size_t before = heard.documents.size();
        off_gui([&] {
            browser->navigate(path);
            return true;
        });
        return pump_until([&] { return heard.documents.size() > before; }, timeout);
    }

    /// A frame cleared to blue with the facet rendered over it: the colour at (10, 10).
    D3DCOLOR rendered(zel::Facet& facet)
    {
        EXPECT_TRUE(device->begin_frame(true, 255, 0, 0, 255));
        EXPECT_TRUE(device->begin_scene());
        device->begin_2D_mode();
        facet.render(*device);
        device->end_scene();
        // Masking off the alpha byte lets callers compare plain red, green and blue values such as
        // 0xFF0000.
        const D3DCOLOR colour = at(frame(), 10, 10) & 0xFFFFFF;
        device->end_frame();
        return colour;
    }

    std::filesystem::path folder;
    // Declared before the browser and so destroyed after it, because the browser's listeners hold
    // this object's address.
    Heard heard;
    std::shared_ptr<zel::ax::axBrowser> browser;
};

TEST_F(BrowserTest, ABackslashedPathNavigatesWithSlashesAndListenersRunOnTheGuiThread)
{
    std::wstring backslashed = (folder / "page.html").wstring();
    // Leaves no forward slash in the input, so those in the expected address must come from
    // navigate.
    std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
    ASSERT_TRUE(show(backslashed));
    const std::wstring expected = L"file://" + (folder / "page.html").wstring();
    EXPECT_EQ(heard.before, std::vector<std::wstring> { expected });
    EXPECT_EQ(heard.completed, std::vector<std::wstring> { expected });
    EXPECT_EQ(heard.documents, std::vector<std::wstring> { expected });
    // Exactly one entry: navigate was called on another thread, yet its listener ran on this one.
    EXPECT_EQ(heard.threads, std::vector<DWORD> { GetCurrentThreadId() });
    EXPECT_EQ(off_gui([&] { return browser->get_location_url(); }), expected);
    EXPECT_EQ(off_gui([&] { return browser->get_location_name(); }), L"page");
    EXPECT_NE(browser->get_window(), nullptr);
}

TEST_F(BrowserTest, ACancellingListenerStopsTheNavigation)
{
    ASSERT_TRUE(show((folder / "page.html").wstring()));
    heard.cancel_next = true;
    // The short timeout is the normal path here, since success means that no document arrives.
    EXPECT_FALSE(show((folder / "other.html").wstring(), std::chrono::seconds(2)));
    // Both attempts reach the listener, the finished one and the cancelled one, but the title
    // still belongs to the first page.
    EXPECT_EQ(heard.before.size(), 2u);
    EXPECT_EQ(off_gui([&] { return browser->get_location_name(); }), L"page");
}

TEST_F(BrowserTest, ScriptsAndTheExternalCallbackAndHistoryFailures)
{
    ASSERT_TRUE(show((folder / "page.html").wstring()));
    EXPECT_EQ(off_gui([&] { return browser->exec_script(L"document.title = 'changed'", L"JavaScript"); }), 0u);
    // The code is E_FAIL: an exception thrown by the script comes back as a return value, not as a
    // C++ exception.
    EXPECT_EQ(off_gui([&] { return browser->exec_script(L"throw 1", L"JavaScript"); }), 0x80004005u);
    EXPECT_EQ(off_gui([&] { return browser->exec_script(L"call()", L""); }), 0u);
    // The page's call() runs foo(1, 'x'), which gives the name, a count of 2 and then 'x', the
    // last argument in first place.
    EXPECT_EQ(heard.external, (std::vector<std::wstring> { L"foo", L"2", L"x" }));
    // Only one page was loaded, so there is nothing to go back to and go_back throws. The
    // exception is caught inside the lambda, because off_gui would otherwise rethrow it from the
    // future. If nothing is thrown, S_OK makes the check below fail.
    const HRESULT code = off_gui([&] {
        try {
            browser->go_back();
        } catch (const std::system_error& e) {
            return static_cast<HRESULT>(e.code().value());
        }
        return S_OK;
    });
    EXPECT_TRUE(FAILED(code));
}

TEST_F(BrowserTest, AnHtmlStreamShowsAsAPage)
{
    auto stream = kav::create_memory_stream(0);
    const std::string html = "<html><head><title>streamed</title></head><body><p id='p'>hi</p></body></html>";
    // The stream is handed to navigate just as writing leaves it, without seeking back to the
    // start.
    stream->write(html.data(), html.size());
    const size_t before = heard.documents.size();
    off_gui([&] {
        browser->navigate(stream);
        return true;
    });
    ASSERT_TRUE(pump_until([&] { return heard.documents.size() > before; }, std::chrono::seconds(20)));
    EXPECT_EQ(off_gui([&] { return browser->get_location_name(); }), L"streamed");
    // The script throws if the paragraph is missing, so a 0 shows that the body was parsed as well
    // as the title.
    EXPECT_EQ(off_gui([&] { return browser->exec_script(L"if (!document.getElementById('p')) throw 1", L""); }),
        0u);
}

TEST_F(BrowserTest, AStreamedPageCannotReadAFileBesideIt)
{
    auto stream = kav::create_memory_stream(0);
    // Reads a neighbouring file through a frame, through fetch and through a
    // window of its own (looking for 2 s at each), and shows a neighbouring
    // picture; the title tells the outcomes.
    const std::string html = "<html><head><title>streamed</title><script>"
        "var framed, fetched, opened, pictured;"
        "function tell() {"
        "  if (framed && fetched && opened && pictured) document.title = [framed, fetched, opened, pictured].join(', ');"
        "}"
        "function watch(what, page, done) {"
        "  var looks = 0;"
        "  (function look() {"
        "    var text = '';"
        "    try { text = page().document.body.textContent; } catch (e) { }"
        "    if (text || ++looks == 40) { done(text ? what + ' ' + text : 'no ' + what); tell(); }"
        "    else setTimeout(look, 50);"
        "  })();"
        "}"
        "function probe(name) {"
        "  var frame = document.createElement('iframe');"
        "  frame.src = name;"
        "  document.body.appendChild(frame);"
        "  watch('frame', function () { return frame.contentWindow; }, function (t) { framed = t; });"
        "  var opened_window = window.open(name);"
        "  watch('window', function () { return opened_window; }, function (t) { opened = t; });"
        "  var picture = new Image();"
        "  picture.onload = function () { pictured = 'picture'; tell(); };"
        "  picture.onerror = function () { pictured = 'no picture'; tell(); };"
        "  picture.src = '../beside.svg';"
        "  fetch(name).then(function (r) { return r.text(); })"
        "    .then(function (t) { fetched = 'fetch ' + t; tell(); }, function () { fetched = 'no fetch'; tell(); });"
        "}</script></head><body></body></html>";
    // The page writes its title only after all four probes have an outcome, so the test never sees
    // a partial list. Each watch looks up to 40 times, 50 ms apart, before it settles for "no".
    stream->write(html.data(), html.size());
    const size_t before = heard.documents.size();
    off_gui([&] {
        browser->navigate(stream);
        return true;
    });
    ASSERT_TRUE(pump_until([&] { return heard.documents.size() > before; }, std::chrono::seconds(20)));
    const std::wstring location = off_gui([&] { return browser->get_location_url(); });
    ASSERT_TRUE(location.starts_with(L"file:///")) << "shown from its temporary file";
    // A text beside the page, and a picture in the folder that holds the page's folder.
    const std::filesystem::path folder = std::filesystem::path(location.substr(7)).parent_path();
    const std::filesystem::path beside = folder / "beside.txt";
    const std::filesystem::path picture = folder.parent_path() / "beside.svg";
    // Both files are written before probe runs, so a refusal cannot be mistaken for a missing
    // file. Had the frame been readable, the title would begin with "frame secret".
    std::ofstream(beside) << "secret";
    std::ofstream(picture) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";

    // A 0 only means the probes were started; their outcomes arrive later through the title.
    ASSERT_EQ(off_gui([&] { return browser->exec_script(L"probe('beside.txt')", L""); }), 0u);
    std::wstring title;
    // The assignment inside the condition keeps the latest title, so the comparison below uses the
    // value that ended the wait.
    EXPECT_TRUE(pump_until([&] { return (title = off_gui([&] { return browser->get_location_name(); })) != L"streamed"; },
        std::chrono::seconds(20)));
    EXPECT_EQ(title, L"no frame, no fetch, no window, no picture");
    std::filesystem::remove(beside);
    std::filesystem::remove(picture);
}

TEST_F(BrowserTest, NothingIsDrawnBeforeCreateThenTheCaptureAndAlwaysTheLastPicture)
{
    constexpr D3DCOLOR blue = 0x0000FF, red = 0xFF0000;
    // This browser is never created, so rendering it must leave the blue clear colour even though
    // it is visible.
    auto later = std::make_shared<zel::ax::axBrowser>();
    later->set_visible(true);
    browser->set_visible(true);
    EXPECT_EQ(rendered(*later), blue);
    EXPECT_EQ(rendered(*browser), 0x000000u); // made: its capture, black until the page paints

    ASSERT_TRUE(show((folder / "page.html").wstring()));
    D3DCOLOR seen = blue;
    // A completed document need not have painted yet, so frames are rendered until red appears.
    // The last colour seen is kept for the failure message.
    EXPECT_TRUE(pump_until([&] { return (seen = rendered(*browser)) == red; }, std::chrono::seconds(20)))
        << std::hex << seen;
    // Frames without a new picture keep showing the last one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rendered(*browser), red);
}

TEST_F(BrowserTest, DestroyingOneOfTwoBrowsersKeepsThePaintInterceptionForTheOther)
{
    auto second = std::make_shared<zel::ax::axBrowser>();
    ASSERT_TRUE(off_gui([&] { return second->create(0, 0, 320, 240); }));
    second->set_visible(true);
    // Creating a browser registers it for paint interception, so two live browsers count as 2.
    EXPECT_EQ(zel::ax::paint_hooks::count(), 2);
    off_gui([&] {
        browser->destroy();
        return true;
    });
    browser.reset();
    EXPECT_EQ(zel::ax::paint_hooks::count(), 1);
    EXPECT_NE(win32::painting_redirected(), nullptr);

    // The second still paints into its capture and shows the page.
    const size_t before = heard.documents.size();
    // Only the document listener is attached to the second browser. The first is already gone, so
    // any new entry in heard.documents comes from this one.
    second->reg_document_complete_listener(&heard, reinterpret_cast<void*>(&on_document));
    off_gui([&] {
        second->navigate((folder / "page.html").wstring());
        return true;
    });
    ASSERT_TRUE(pump_until([&] { return heard.documents.size() > before; }, std::chrono::seconds(20)));
    D3DCOLOR seen = 0;
    EXPECT_TRUE(pump_until([&] { return (seen = rendered(*second)) == 0xFF0000; }, std::chrono::seconds(20)))
        << std::hex << seen;
    // TearDown looks after the fixture's browser alone, so this one is destroyed here, which also
    // lets the test see the interception end with the last browser.
    off_gui([&] {
        second->destroy();
        return true;
    });
    second.reset();
    EXPECT_EQ(win32::painting_redirected(), nullptr);
}

TEST_F(BrowserTest, FocusAskedEarlyArrivesWithTheFirstDocumentAndF5DoesNothing)
{
    // No document exists yet, so the request has to be remembered until the first one completes.
    off_gui([&] {
        browser->set_focus();
        return true;
    });
    ASSERT_TRUE(show((folder / "page.html").wstring()));
    HWND document = static_cast<HWND>(browser->get_window());
    ASSERT_NE(document, nullptr);
    // GetFocus reports the focus of the calling thread, so it is asked here on the GUI thread and
    // not through off_gui.
    EXPECT_EQ(GetFocus(), document);

    // A reload would announce itself to the before-navigate listener, so two seconds without a new
    // entry show that F5 was swallowed.
    const size_t before = heard.before.size();
    SendMessageW(document, WM_KEYDOWN, VK_F5, 0);
    EXPECT_FALSE(pump_until([&] { return heard.before.size() > before; }, std::chrono::seconds(2)));
}

}
