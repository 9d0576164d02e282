// Module pages served by the real resource manager (kav_res) from a package
// the test makes.

#include "platform/webbrowser/tests/browser_fixture.h"
#include "platform/webbrowser/urls.h"
#include "resmgr/tests/res_fixture.h"

#include <malloc.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

class BrowserModule : public res_test::ResTest {
protected:
    BrowserModule()
    {
        std::vector<res_test::ZipEntry> entries = package_entries(res_test::simple_lom("web", "mod"));
        entries.push_back({ "page.html",
            "<html><head><meta charset='utf-8'></head><body style='margin:0;background:#00ff00'>"
            "<img src='img/pic.svg' style='display:block'>"
            "<a id='go' href='\xD0\xA3\xD1\x80\xD0\xBE\xD0\xBA 1.html'>go</a></body></html>" });
        entries.push_back({ "img/pic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
                                           R"(<rect width="40" height="40" fill="#0000ff"/></svg>)" });
        // Entry names are stored in code page 866.
        entries.push_back({ "\x93\xE0\xAE\xAA 1.html",
            "<html><head><title>lesson</title></head><body></body></html>" });
        entries.push_back({ "own.txt", "OWN-TEXT" });
        entries.push_back({ "own.html", "<html><body>OWN-PAGE</body></html>" });
        EXPECT_EQ(import(make_package("web.kav", entries)), 0);

        std::vector<res_test::ZipEntry> other = package_entries(res_test::simple_lom("web", "other"));
        other.push_back({ "secret.html", "<html><body>SECRET-OF-OTHER</body></html>" });
        other.push_back({ "secret.txt", "SECRET-OF-OTHER" });
        EXPECT_EQ(import(make_package("other.kav", other)), 0);
    }

    /// The page's title once a script has set it to a text starting with "done ".
    static std::wstring wait_title(test::BrowserHost& host)
    {
        std::wstring title;
        test::pump_until([&] {
            BSTR name = nullptr;
            host.browser->get_LocationName(&name);
            title = test::text(name);
            SysFreeString(name);
            return title.starts_with(L"done ");
        });
        return title;
    }
};

// Tries a frame, fetch and XMLHttpRequest on each URL (a JavaScript array in
// "urls"), and puts what each read into the title as "done " and a JSON array
// of [frame text, fetch text, request text] for each URL ("-" when it read
// nothing).
constexpr const wchar_t* kReadEach = LR"JS(
(function () {
    var results = [];
    var left = urls.length * 3;
    function put(i, k, text) {
        results[i][k] = text === null || text === undefined || text === '' ? '-' : String(text);
        if (--left === 0)
            document.title = 'done ' + JSON.stringify(results);
    }
    urls.forEach(function (url, i) {
        results.push(['?', '?', '?']);
        var frame = document.createElement('iframe');
        var framed = false;
        function read_frame() {
            if (framed)
                return;
            framed = true;
            var text = null;
            try { text = frame.contentDocument && frame.contentDocument.body && frame.contentDocument.body.innerText; }
            catch (e) { text = null; }
            put(i, 0, text);
        }
        frame.onload = read_frame;
        setTimeout(read_frame, 3000);
        frame.src = url;
        document.body.appendChild(frame);
        fetch(url).then(function (r) { return r.text(); }).then(function (t) { put(i, 1, t); },
            function () { put(i, 1, null); });
        try {
            var request = new XMLHttpRequest();
            request.open('GET', url);
            request.onload = function () { put(i, 2, request.responseText); };
            request.onerror = function () { put(i, 2, null); };
            request.send();
        } catch (e) {
            put(i, 2, null);
        }
    });
})();
)JS";

TEST_F(BrowserModule, APageOfAPackageShowsWithItsImageAndLinksToAFileWithCyrillicLettersAndASpace)
{
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://web:mod/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    EXPECT_EQ(host.event_ids(),
        (std::vector<DISPID> { DISPID_BEFORENAVIGATE2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE }));
    EXPECT_TRUE(test::pump_until([&] {
        return host.pixels({ { 20, 20 }, { 200, 150 } }) == std::vector<unsigned> { 0x0000FF, 0x00FF00 };
    }));

    const size_t before = host.events().size();
    ASSERT_EQ(host.exec(L"document.getElementById('go').click()"), S_OK);
    ASSERT_TRUE(host.wait_document(before));
    const std::wstring lesson = L"kav-module://web:mod/\x0423\x0440\x043E\x043A 1.html";
    for (size_t i = before; i < host.events().size(); ++i)
        EXPECT_EQ(host.events()[i].url, lesson);
    BSTR name = nullptr;
    host.browser->get_LocationName(&name);
    EXPECT_EQ(test::text(name), L"lesson");
    SysFreeString(name);
}

}

namespace {

TEST_F(BrowserModule, AModulePageReadsItsOwnModuleButNothingOfAnotherModule)
{
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://web:mod/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));

    // The other module as the engine names it, in the form of old, and from the page's own folder.
    const std::wstring other_page = webbrowser::to_engine_url(L"kav-module://web:other/secret.html");
    const std::wstring other_text = webbrowser::to_engine_url(L"kav-module://web:other/secret.txt");
    const std::wstring urls = L"var urls = ['own.html', 'own.txt', '" + other_page + L"', '" + other_text
        + L"', 'kav-module:///web:other/secret.html', 'kav-module://web:other/secret.txt', "
          L"'/../../web:other/secret.txt'];";
    ASSERT_EQ(host.exec(urls + kReadEach), S_OK);
    const std::wstring title = wait_title(host);
    // Its own module: the frame and XMLHttpRequest read it (Qt WebEngine 6.4 offers fetch for no scheme of
    // the program's own).
    EXPECT_EQ(title,
        L"done [[\"OWN-PAGE\",\"-\",\"<html><body>OWN-PAGE</body></html>\"],"
        L"[\"OWN-TEXT\",\"-\",\"OWN-TEXT\"],"
        L"[\"-\",\"-\",\"-\"],[\"-\",\"-\",\"-\"],[\"-\",\"-\",\"-\"],[\"-\",\"-\",\"-\"],[\"-\",\"-\",\"-\"]]");
    EXPECT_EQ(title.find(L"SECRET"), std::wstring::npos);
}

TEST_F(BrowserModule, AModuleFolderNamedByItsPathShowsItsPage)
{
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    // "file:" and the folder's path, with a space in it, '|' for each '/'.
    const std::wstring module = folder_url(folder() / "outside mods" / "my mod");
    ASSERT_EQ(host.navigate(module + L"/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    ASSERT_EQ(host.exec(L"document.title = 'done ' + document.body.innerText"), S_OK);
    EXPECT_EQ(wait_title(host), L"done my page");
    BSTR url = nullptr;
    host.browser->get_LocationURL(&url);
    EXPECT_EQ(test::text(url), module + L"/page.html");
    SysFreeString(url);
}

}

namespace {

/// Resident memory of this process in KiB; 0 when it cannot be read.
long resident_kib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A page's browser gives back what it took when it goes: a control made for a
// module page, shown and destroyed again and again, leaves the process's memory
// where it was after the first few.
TEST_F(BrowserModule, ControlsMadeAndDestroyedAgainAndAgainGiveTheirMemoryBack)
{
    const auto visit = [&] {
        test::BrowserHost host(560, 352);
        ASSERT_TRUE(host.ok());
        ASSERT_EQ(host.navigate(L"kav-module://web:mod/page.html"), S_OK);
        ASSERT_TRUE(host.wait_document(0));
        ASSERT_TRUE(test::pump_until([&] {
            return host.pixels({ { 20, 20 }, { 200, 150 } }) == std::vector<unsigned> { 0x0000FF, 0x00FF00 };
        }));
    };
    for (int i = 0; i < 10; ++i)
        visit();
    test::pump_until([] { return false; }, 1s);
    malloc_trim(0); // what the heap keeps free is not counted
    const long level = resident_kib();
    for (int i = 0; i < 40; ++i)
        visit();
    test::pump_until([] { return false; }, 1s);
    malloc_trim(0);
    const long after = resident_kib();
    // The parts of a page that Qt was left to delete took 1.6 MiB a visit: 64 MiB over these 40.
    // ThreadSanitizer's own memory grows as the engine runs on (the shadow of
    // addresses touched anew, the stacks it keeps, the threads' histories: 22
    // MiB over these 40 visits; 45 MiB grown in all), and a block costs five
    // times its size there: a build with it gets five times the room, those
    // parts costing 320 MiB.
#if defined(__SANITIZE_THREAD__)
    constexpr long room_kib = 5 * 16 * 1024;
#else
    constexpr long room_kib = 16 * 1024;
#endif
    EXPECT_LT(after - level, room_kib) << level << " KiB after 10 visits, " << after << " KiB after 50";
}

}
