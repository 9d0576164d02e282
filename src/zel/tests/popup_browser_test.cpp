// Popups of zel's host window on the real web browser control.

#include "platform/com/atlhost.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exdisp.h"
#include "platform/win32/sdl_events.h"
#include "src/zel/controls/popup_browser.h"
#include "src/zel/host_window.h"
#include "src/zel/zel_api.h"
#include "src/zel/tests/test_application.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using zel::test::pump_until;

LRESULT plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

// Each test gets its own main window handed to zelInit and one page on disk. Popups are asked for
// by sending messages to that window and are found again through the host window's list.
class Popups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered once per process, because registering the same class name again fails. The
        // static keeps the result for the tests that follow.
        static const bool registered = [] {
            WNDCLASSEXA wc {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = plain_proc;
            wc.lpszClassName = "zelPopupTestMain";
            return RegisterClassExA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        main = CreateWindowExA(0, "zelPopupTestMain", "main", WS_OVERLAPPEDWINDOW, 100, 100, 800, 600, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        zelInit(main);
        // The page is one solid colour with no margin, so a pixel anywhere in the popup can be
        // checked. The temporary stream closes at the end of its statement, so the file is
        // complete before a browser opens it.
        const std::filesystem::path folder = kav::testing::fresh_folder("popup_pages");
        std::ofstream(folder / "page.html") << "<html><head><title>popup page</title></head>"
                                               "<body style='margin:0;background:#ff0000'></body></html>";
        page = L"file://" + (folder / "page.html").wstring();
    }

    void TearDown() override
    {
        // Copied before closing, because the host window's own list drops closed popups and the
        // wait below needs their handles.
        std::vector<HWND> open = zel::host_window().popups();
        zel::host_window().on_close_popups();
        // The windows may go only as messages are handled, so the queue is pumped until none is
        // left, and only then is zel shut down.
        EXPECT_TRUE(pump_until([&] {
            return std::none_of(open.begin(), open.end(), [](HWND popup) { return IsWindow(popup); });
        }));
        zelUninit();
        if (IsWindow(main))
            DestroyWindow(main);
    }

    // Returns the newest popup, or null when the list did not grow. SendMessageW returns only
    // after the message is handled, so the list is up to date and the url's buffer need live no
    // longer than the call.
    HWND open(const std::wstring& url)
    {
        const size_t before = zel::host_window().popups().size();
        SendMessageW(main, zel::WM_ZEL_OPEN_POPUP, reinterpret_cast<WPARAM>(url.c_str()), 0);
        const auto popups = zel::host_window().popups();
        return popups.size() > before ? popups.back() : nullptr;
    }

    static com::ComPtr<IWebBrowser2> browser_in(HWND popup)
    {
        com::ComPtr<IUnknown> control;
        if (FAILED(AtlAxGetControl(popup, control.put())))
            return {};
        return control.query<IWebBrowser2>(IID_IWebBrowser2);
    }

    static std::wstring location(IWebBrowser2* browser)
    {
        // A BSTR carries its own length. A null one gives an empty string here, and SysFreeString
        // accepts null.
        BSTR url = nullptr;
        browser->get_LocationURL(&url);
        std::wstring out = url ? std::wstring(url, SysStringLen(url)) : std::wstring();
        SysFreeString(url);
        return out;
    }

    // The colour at a point of a window, read through BitBlt from its DC.
    static COLORREF read_back(HWND window, int x, int y)
    {
        HDC screen = GetDC(window);
        HDC memory = CreateCompatibleDC(nullptr);
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = 1;
        info.bmiHeader.biHeight = 1;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, picture);
        BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY);
        COLORREF c = GetPixel(memory, 0, 0);
        // The bitmap must leave the DC before it is deleted, as GDI does not delete a selected
        // one.
        SelectObject(memory, old);
        DeleteObject(picture);
        DeleteDC(memory);
        ReleaseDC(window, screen);
        return c;
    }

    HWND main = nullptr;
    std::wstring page;
};

TEST_F(Popups, APopupHoldsTheRealControlSizedByItsUrlAndShowsThePage)
{
    const std::wstring url = page + L"?width=640&height=480";
    HWND popup = open(url);
    ASSERT_NE(popup, nullptr);
    RECT client {};
    GetClientRect(popup, &client);
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
    EXPECT_TRUE(IsWindowVisible(popup));

    com::ComPtr<IWebBrowser2> browser = browser_in(popup);
    ASSERT_TRUE(browser);
    READYSTATE state = READYSTATE_UNINITIALIZED;
    // The page loads through this thread's messages, so the wait has to pump them.
    ASSERT_TRUE(pump_until([&] { return browser->get_ReadyState(&state) == S_OK && state == READYSTATE_COMPLETE; },
        std::chrono::seconds(20)));
    EXPECT_EQ(location(browser.get()), url);
    // The page's window fills the popup.
    HWND document = GetWindow(popup, GW_CHILD);
    ASSERT_NE(document, nullptr);
    RECT shown {};
    GetClientRect(document, &shown);
    EXPECT_EQ(shown.right, 640);
    EXPECT_EQ(shown.bottom, 480);

    // The popup's SDL window shows the page (red), as does its device context.
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    auto screen_shows_page = [&] {
        // Pixels lie row by row: 240 * 640 + 320 is the middle, and 5 * 640 + 5 is close to the
        // top left corner. Both must be red, so a page that covers only part of the popup fails.
        return win32::shown_picture(popup, pixels, width, height) && width == 640 && height == 480
            && pixels[240 * 640 + 320] == 0xFF0000u && pixels[5 * 640 + 5] == 0xFF0000u;
    };
    EXPECT_TRUE(pump_until(screen_shows_page, std::chrono::seconds(20)));
    // A COLORREF keeps red in its low byte, so this red is 0x0000FF, where the picture above has
    // 0xFF0000.
    EXPECT_EQ(read_back(popup, 320, 240), RGB(255, 0, 0));
}

TEST_F(Popups, CloseMessageEndsEachOpenPopupOnce)
{
    HWND first = open(page);
    HWND second = open(page + L"?height=200");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_CLOSE_POPUPS, 0, 0), 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(first) && !IsWindow(second); }));

    // One closed by the user is forgotten and not closed again.
    HWND third = open(page);
    HWND fourth = open(page);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(fourth, nullptr);
    // Nothing is pumped before the next check, so the list must lose the popup during
    // DestroyWindow itself.
    DestroyWindow(third);
    EXPECT_EQ(zel::host_window().popups(), std::vector<HWND> { fourth });
    EXPECT_EQ(SendMessageW(main, zel::WM_ZEL_CLOSE_POPUPS, 0, 0), 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(fourth); }));
    EXPECT_TRUE(zel::host_window().popups().empty());
}

TEST_F(Popups, AControlThatIsNotInstalledMakesNoPopup)
{
    HWND window = CreateWindowExW(0, L"zelPopupTestMain", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
        nullptr);
    EXPECT_EQ(zel::make_popup_browser(window, L"Not.An.Installed.Control"), nullptr);
    DestroyWindow(window);
}

}
