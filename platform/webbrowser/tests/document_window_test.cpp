// The document window: its painting (as a paint interception catches it)
// and the input it hands to the page; pages from local files.

#include "platform/webbrowser/tests/browser_fixture.h"

#include "platform/win32/paint_redirect.h"
#include "src/tests/test_folder.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

bool wait_title(test::BrowserHost& host, const std::wstring& expected)
{
    return test::pump_until([&] { return test::title(host) == expected; });
}

// A capture of the document window's painting: a 24-bit bitmap its BeginPaint draws into.
struct Capture {
    static constexpr int width = 320;
    static constexpr int height = 240;
    HWND window = nullptr;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    unsigned char* bits = nullptr;
    int paints = 0;

    unsigned pixel(int x, int y) const
    {
        const int stride = (width * 3 + 3) & ~3;
        const unsigned char* p = bits + y * stride + x * 3;
        return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
    }
};
Capture g_capture;

HDC capture_begin(HWND window, PAINTSTRUCT* paint)
{
    if (window != g_capture.window)
        return win32::own_paint_functions().begin_paint(window, paint);
    *paint = PAINTSTRUCT {};
    paint->hdc = g_capture.dc;
    ValidateRect(window, nullptr);
    ++g_capture.paints;
    return paint->hdc;
}
BOOL capture_end(HWND window, const PAINTSTRUCT* paint)
{
    if (window != g_capture.window)
        return win32::own_paint_functions().end_paint(window, paint);
    return TRUE;
}

TEST(BrowserDocumentWindow, ItsPaintingDrawsEachNewFrameOfThePage)
{
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/page.html",
        "<html><body style='margin:0;background:#00ff00'></body></html>");
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = Capture::width;
    info.bmiHeader.biHeight = -Capture::height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    g_capture.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    g_capture.bits = static_cast<unsigned char*>(bits);
    g_capture.dc = CreateCompatibleDC(nullptr);
    g_capture.previous = SelectObject(g_capture.dc, g_capture.bitmap);
    static const win32::paint_functions table { win32::own_paint_functions().scroll_dc, capture_begin, capture_end,
        win32::own_paint_functions().get_dc_ex, win32::own_paint_functions().release_dc };
    {
        test::BrowserHost host(Capture::width, Capture::height);
        ASSERT_TRUE(host.ok());
        win32::redirect_painting(&table);
        host.navigate(L"kav-module://cat:entry/page.html");
        ASSERT_TRUE(host.wait_document(0));
        g_capture.window = test::document_window(host.window);
        ASSERT_TRUE(g_capture.window);
        InvalidateRect(g_capture.window, nullptr, FALSE);
        EXPECT_TRUE(test::pump_until([] { return g_capture.pixel(160, 120) == 0x00FF00; }));

        // The page changes: its new frame reaches the capture without being asked for.
        ASSERT_EQ(host.exec(L"document.body.style.background = '#0000ff'"), S_OK);
        EXPECT_TRUE(test::pump_until([] { return g_capture.pixel(160, 120) == 0x0000FF; }));
        EXPECT_EQ(g_capture.pixel(0, 0), 0x0000FFu);
        EXPECT_EQ(g_capture.pixel(319, 239), 0x0000FFu);
        win32::redirect_painting(nullptr);
        g_capture.window = nullptr;
    }
    SelectObject(g_capture.dc, g_capture.previous);
    DeleteDC(g_capture.dc);
    DeleteObject(g_capture.bitmap);
}

TEST(BrowserDocumentWindow, MouseAndKeysOnTheWindowBecomeThePagesInput)
{
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/input.html",
        "<html><body style='margin:0'>"
        "<button id='b' style='position:absolute;left:0;top:0;width:100px;height:50px'"
        " onclick=\"document.title = 'clicked'\">b</button>"
        "<input id='t' style='position:absolute;left:0;top:100px;width:200px;height:30px'"
        " oninput='document.title = this.value'>"
        "</body></html>");
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    host.navigate(L"kav-module://cat:entry/input.html");
    ASSERT_TRUE(host.wait_document(0));
    HWND document = test::document_window(host.window);
    ASSERT_TRUE(document);

    auto click = [&](int x, int y) {
        PostMessageW(document, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        PostMessageW(document, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(document, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    };
    click(50, 25);
    EXPECT_TRUE(wait_title(host, L"clicked"));

    click(50, 115);
    for (wchar_t c : std::wstring(L"hi"))
        PostMessageW(document, WM_CHAR, c, 0);
    EXPECT_TRUE(wait_title(host, L"hi"));
}

TEST(BrowserDocumentWindow, ALocalPageLoadsItsOwnFilesButItsScriptsCannotReadFiles)
{
    const std::filesystem::path folder = kav::testing::fresh_folder("browser_local");
    auto write = [&](const char* name, const std::string& text) { std::ofstream(folder / name) << text; };
    write("style.css", "body { margin: 0; background: #ff0000; }");
    write("pic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
                     R"(<rect width="40" height="40" fill="#0000ff"/></svg>)");
    write("secret.txt", "secret");
    // A picture outside the page's folder is not the page's to show.
    std::ofstream(folder.parent_path() / "browser_local_outside.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
           R"(<rect width="40" height="40" fill="#00ff00"/></svg>)";
    write("page.html",
        "<html><head><link rel='stylesheet' href='style.css'></head><body>"
        "<img src='pic.svg' style='display:block'>"
        "<img src='../browser_local_outside.svg' onload=\"document.body.dataset.outside = 'shown'\""
        " onerror=\"document.body.dataset.outside = 'refused'\">"
        "<script>var x = new XMLHttpRequest();"
        " try { x.open('GET', 'secret.txt', false); x.send(); document.title = 'read ' + x.responseText; }"
        " catch (e) { document.title = 'refused'; }"
        " fetch('secret.txt').then(function (r) { return r.text(); })"
        ".then(function (t) { document.title += ', fetched ' + t; }, function () { document.title += ', no fetch'; });"
        "</script></body></html>");

    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    // An absolute path without a scheme.
    ASSERT_EQ(host.navigate((folder / "page.html").wstring()), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    EXPECT_TRUE(wait_title(host, L"refused, no fetch"));
    EXPECT_TRUE(test::pump_until([&] {
        return host.pixels({ { 20, 20 }, { 200, 150 } }) == std::vector<unsigned> { 0x0000FF, 0xFF0000 };
    }));
    EXPECT_TRUE(test::pump_until([&] { return host.exec(L"if (!document.body.dataset.outside) throw 1") == S_OK; }));
    EXPECT_EQ(host.exec(L"if (document.body.dataset.outside !== 'refused') throw 1"), S_OK);
    BSTR url = nullptr;
    host.browser->get_LocationURL(&url);
    EXPECT_EQ(test::text(url), L"file://" + (folder / "page.html").wstring());
    SysFreeString(url);
}

}
