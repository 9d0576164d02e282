/*
 * Drives the subclassed main window through its private messages and watches what happens to
 * calls, child windows and browser popups. The test thread plays the GUI thread: the fixture
 * creates the main window there and hands it to zelInit, and a helper thread sends messages while
 * the test thread pumps. A fake browser writes its address and host window into a log owned by the
 * fixture, so no real browser control is needed. Teardown closes popups, drops the browser maker
 * and shuts the library down before it destroys the main window.
 */
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/zel_api.h"
#include "src/zel/tests/test_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::test::pump_until;

LRESULT plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

/// Registers a plain window class of the engine library once.
const char* engine_class()
{
    // Runs once per process, as the static is initialised on the first call. Registering the same
    // class name a second time would fail.
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = plain_proc;
        // Window classes are looked up by name and module, so the child window can be created only
        // if the library passes this same module.
        wc.hInstance = zel::engine_module();
        wc.lpszClassName = "zelTestChild";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "zelTestChild";
}

const char* main_class()
{
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = plain_proc;
        wc.lpszClassName = "zelTestMain";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "zelTestMain";
}

/// Records where its browser was sent.
struct BrowserLog {
    // Both lists grow together in navigate, so urls[i] was opened in hosts[i].
    std::vector<std::wstring> urls;
    std::vector<HWND> hosts;
};

class TestBrowser : public zel::popup_browser {
public:
    TestBrowser(BrowserLog& log, HWND host) : m_log(log), m_host(host) { }
    void navigate(const std::wstring& url) override
    {
        m_log.urls.push_back(url);
        m_log.hosts.push_back(m_host);
    }

private:
    // A reference into the fixture, so the browser must be gone before the fixture is. TearDown
    // sees to that by closing the popups.
    BrowserLog& m_log;
    HWND m_host;
};

/// The test thread is the GUI thread: it owns the main window, which zelInit subclasses.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // WS_CLIPCHILDREN is set on purpose: the child window test checks that creating a child
        // removes it.
        main = CreateWindowExA(0, main_class(), "main", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 100, 100, 640, 480,
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        zelInit(main);
        ASSERT_EQ(zel::host_window().window(), main);
    }

    void TearDown() override
    {
        // The list is copied first because closing empties it, and the handles are still needed to
        // wait for the windows to go.
        std::vector<HWND> open = zel::host_window().popups();
        zel::host_window().on_close_popups();
        EXPECT_TRUE(pump_until([&] {
            return std::none_of(open.begin(), open.end(), [](HWND popup) { return IsWindow(popup); });
        }));
        // The test maker captures the fixture, so it must not stay behind in the library after the
        // test.
        zel::host_window().set_browser_maker(nullptr);
        zelUninit();
        // A test may already have destroyed the window itself, as the shutdown test does.
        if (IsWindow(main))
            DestroyWindow(main);
    }

    /// Sends from another thread while this one serves its messages.
    LRESULT send_from_other_thread(UINT message, WPARAM wparam, LPARAM lparam)
    {
        // SendMessageW to another thread's window blocks until that thread handles the message.
        // The test thread therefore has to keep pumping, and calling get() straight away would
        // deadlock.
        auto result = std::async(std::launch::async, [=, this] { return SendMessageW(main, message, wparam, lparam); });
        EXPECT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }

    void use_test_browser()
    {
        zel::host_window().set_browser_maker([this](HWND host, const wchar_t* prog_id) {
            EXPECT_STREQ(prog_id, L"Shell.Explorer");
            return std::make_unique<TestBrowser>(browsers, host);
        });
    }

    SIZE client_size(HWND window)
    {
        RECT rect {};
        GetClientRect(window, &rect);
        return SIZE { rect.right - rect.left, rect.bottom - rect.top };
    }

    HWND main = nullptr;
    BrowserLog browsers;
};

// The function under call is passed as a plain pointer and cannot capture anything, so it reports
// its thread through a global.
std::atomic<DWORD> g_called_on { 0 };

LONG_PTR note_thread(LONG_PTR argument)
{
    g_called_on = GetCurrentThreadId();
    return argument * 2;
}

TEST_F(HostWindowTest, CallsRunOnTheGuiThread)
{
    // wParam carries the function and lParam its argument. The 42 shows that 21 went in and that
    // the doubled value came back to the sending thread.
    EXPECT_EQ(send_from_other_thread(zel::WM_ZEL_CALL, reinterpret_cast<WPARAM>(&note_thread), 21), 42);
    EXPECT_EQ(g_called_on.load(), GetCurrentThreadId());
    // Other messages reach the window's own procedure.
    SetWindowTextA(main, "renamed");
    char text[16] {};
    GetWindowTextA(main, text, sizeof text);
    EXPECT_STREQ(text, "renamed");
}

TEST_F(HostWindowTest, CreatesChildWindowsOnTheGuiThread)
{
    // Parent and module stay null here. The checks below expect the handler to supply the main
    // window and the engine module. The structure can live on this stack, as the send returns only
    // after it has been handled.
    CREATESTRUCTA create {};
    create.lpszClass = engine_class();
    create.lpszName = "child";
    create.style = static_cast<LONG>(WS_CHILD | WS_VISIBLE);
    create.x = 5;
    create.y = 6;
    create.cx = 70;
    create.cy = 80;
    auto child = reinterpret_cast<HWND>(
        send_from_other_thread(zel::WM_ZEL_CREATE_WINDOW, 0, reinterpret_cast<LPARAM>(&create)));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), main);
    EXPECT_EQ(GetWindowThreadProcessId(child, nullptr), GetCurrentThreadId());
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(child, GWLP_HINSTANCE)), zel::engine_module());
    EXPECT_EQ(client_size(child).cx, 70);
    EXPECT_FALSE(GetWindowLongPtrA(main, GWL_STYLE) & WS_CLIPCHILDREN);

    // Puts the style back, so the next check shows that a request without a structure creates
    // nothing but still clears it.
    SetWindowLongPtrA(main, GWL_STYLE, GetWindowLongPtrA(main, GWL_STYLE) | WS_CLIPCHILDREN);
    EXPECT_EQ(send_from_other_thread(zel::WM_ZEL_CREATE_WINDOW, 0, 0), 0);
    EXPECT_FALSE(GetWindowLongPtrA(main, GWL_STYLE) & WS_CLIPCHILDREN);

    // An unknown class makes creation fail, and the sender sees that as 0.
    create.lpszClass = "NoSuchClass";
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_CREATE_WINDOW, 0, reinterpret_cast<LPARAM>(&create)), 0);
}

TEST(PopupOptions, SizesFromTheUrl)
{
    struct Case {
        const wchar_t* url;
        long width;
        long height;
    };
    // A missing size is reported as -1, while one that is present but not a number gives 0. Names
    // match in any case, and spaces around the equals sign are accepted.
    const std::vector<Case> cases {
        { L"http://host/page?width=640&height=480", 640, 480 },
        { L"http://host/page?height=300", -1, 300 },
        { L"http://host/page?width = 500", 500, -1 },
        { L"http://host/page?WIDTH=200&Height=100", 200, 100 },
        { L"http://host/page?a=1&width=20&b=2", 20, -1 },
        { L"http://host/page", -1, -1 },
        { L"http://host/page?width=abc", 0, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.url, c.url + std::wcslen(c.url)));
        EXPECT_EQ(zel::popup_size_options(c.url), (std::pair<long, long>(c.width, c.height)));
    }
}

TEST_F(HostWindowTest, PopupsOpenSizedAndNavigateToTheUrlAsGiven)
{
    use_test_browser();
    // Not a real icon, just a value to recognise when it is read back from the popup.
    auto icon = reinterpret_cast<HICON>(0x4321);
    SendMessageW(main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    zel::test::ApplicationScope application(main);

    // Capitals and spaces have to be understood when the size is read, yet reach the browser
    // unchanged.
    const std::wstring url = L"http://Host/Page?WIDTH = 500&height=300";
    EXPECT_EQ(send_from_other_thread(zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(url.c_str()), 0), 0);
    ASSERT_EQ(zel::host_window().popups().size(), 1u);
    HWND popup = zel::host_window().popups()[0];
    EXPECT_EQ(browsers.urls, std::vector<std::wstring> { url });
    EXPECT_EQ(browsers.hosts, std::vector<HWND> { popup });
    EXPECT_EQ(client_size(popup).cx, 500);
    EXPECT_EQ(client_size(popup).cy, 300);
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_EQ(GetParent(popup), nullptr);
    // The main window's big icon serves as both the big and the small icon of the popup.
    EXPECT_EQ(SendMessageW(popup, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(SendMessageW(popup, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));

    // Centred over the main window.
    RECT over {}, placed {};
    GetWindowRect(main, &over);
    GetWindowRect(popup, &placed);
    // One pixel of slack covers the rounding when odd sizes are halved.
    EXPECT_NEAR((placed.left + placed.right) / 2, (over.left + over.right) / 2, 1);
    EXPECT_NEAR((placed.top + placed.bottom) / 2, (over.top + over.bottom) / 2, 1);

    // Only a height: the width stays the default one.
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:blank"), 0);
    HWND plain = zel::host_window().popups().back();
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:blank?height=200"), 0);
    HWND tall = zel::host_window().popups().back();
    RECT plain_window {};
    GetWindowRect(plain, &plain_window);
    EXPECT_EQ(client_size(tall).cy, 200);
    // The default width is an outer width. Once a height is given, that same number is applied as
    // the client width, so the second popup is wider overall by its borders.
    EXPECT_EQ(client_size(tall).cx, plain_window.right - plain_window.left);
}

TEST_F(HostWindowTest, ClosingPopupsReachesEachOnce)
{
    use_test_browser();
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:one"), 0);
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:two"), 0);
    std::vector<HWND> popups = zel::host_window().popups();
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_CLOSE_POPUPS, 0, 0), 0);
    // The list empties at once, while the windows themselves go away only when their messages are
    // pumped.
    EXPECT_TRUE(zel::host_window().popups().empty());
    ASSERT_TRUE(pump_until([&] { return !IsWindow(popups[0]) && !IsWindow(popups[1]); }));

    // A popup closed by the user is forgotten; wParam 0 closes the rest.
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:three"), 0);
    SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:four"), 0);
    popups = zel::host_window().popups();
    DestroyWindow(popups[0]);
    // Destroying a popup directly must take it off the list, or a later close would reach a dead
    // handle.
    EXPECT_EQ(zel::host_window().popups(), std::vector<HWND> { popups[1] });
    // An open request without an address acts as a close request.
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, 0, 0), 0);
    EXPECT_TRUE(zel::host_window().popups().empty());
    ASSERT_TRUE(pump_until([&] { return !IsWindow(popups[1]); }));
}

TEST_F(HostWindowTest, NoBrowserNoPopup)
{
    // Top-level windows of this thread; other tests of this process may have left some behind.
    auto top_levels = [] {
        int count = 0;
        EnumThreadWindows(GetCurrentThreadId(), [](HWND, LPARAM counted) {
            ++*reinterpret_cast<int*>(counted);
            return TRUE;
        }, reinterpret_cast<LPARAM>(&count));
        return count;
    };
    // Counting before and after, and not expecting a fixed number, keeps leftovers of other tests
    // out of the result.
    const int before = top_levels();
    zel::host_window().set_browser_maker(nullptr);
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:blank"), 0), 0);
    EXPECT_TRUE(zel::host_window().popups().empty());
    // This maker is given a window, so the popup already exists when no browser comes back and has
    // to be destroyed again.
    zel::host_window().set_browser_maker([](HWND, const wchar_t*) { return std::unique_ptr<zel::popup_browser>(); });
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(L"about:blank"), 0), 0);
    EXPECT_TRUE(zel::host_window().popups().empty());
    EXPECT_EQ(top_levels(), before) << "no popup window stays";
}

TEST_F(HostWindowTest, ShutdownLeavesTheWindowAsItWas)
{
    zelUninit();
    EXPECT_EQ(zel::host_window().window(), nullptr);
    // note_thread would have returned 2. The 0 shows that the message went to the window's own
    // procedure.
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_CALL, reinterpret_cast<WPARAM>(&note_thread), 1), 0)
        << "no longer handled";
    // A window destroyed before shutdown is not touched.
    zelInit(main);
    DestroyWindow(main);
    EXPECT_FALSE(zel::host_window().is_window());
    // TearDown calls zelUninit once more after this, so a repeated shutdown has to be harmless.
    zelUninit();
}

}
