/*
 * Exercises the window calls end to end: subclassing, frame sizes, creation and destruction order,
 * coordinates, moving, showing, stored data and system menus. Many tests build a window with
 * make_window, act on it, and then compare the return values, the geometry and the messages
 * recorded in log(). A test that needs to step into message handling installs a lambda through
 * test::hook(). The log and the hook outlive a single test, so the fixture resets them, and tests
 * clear the log again just before the step whose messages they count.
 */
#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"

#include <SDL2/SDL.h>

#include <cstring>

using test::log;
using test::make_window;

namespace {

class Window : public ::testing::Test {
protected:
    // A hook or log entries left by an earlier test would change how messages are answered or
    // counted here.
    void SetUp() override
    {
        log().clear();
        test::hook() = nullptr;
    }
    // Runs even when an ASSERT leaves the test early, so a hook set in the middle of a test does
    // not reach the next one.
    void TearDown() override { test::hook() = nullptr; }
};

// A chain of procedures: each logs its name and passes the message on.
std::vector<std::string> g_calls;
// Each holds the procedure that was in place before its namesake was installed. They are filled
// from the return value of SetWindowLongPtrA, so first_proc and second_proc can pass messages on
// only after that assignment.
WNDPROC g_before_first = nullptr;
WNDPROC g_before_second = nullptr;

LRESULT first_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Logging starts at WM_USER, so messages the system sends on its own do not disturb the
    // expected call lists.
    if (message >= WM_USER)
        g_calls.push_back("first");
    return CallWindowProcA(g_before_first, hwnd, message, wparam, lparam);
}

LRESULT second_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message >= WM_USER)
        g_calls.push_back("second");
    // The one message that stops here: the older procedures must not see it, and the sender gets
    // 77 instead of the 10 from base_proc.
    if (message == WM_USER + 2)
        return 77; // handled here, not passed on
    return CallWindowProcA(g_before_second, hwnd, message, wparam, lparam);
}

LRESULT base_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The end of the chain. The 10 travels back through CallWindowProcA to the sender, which shows
    // that the results are passed back as well as the message.
    if (message >= WM_USER) {
        g_calls.push_back("base");
        return 10;
    }
    // Creation messages come through here too, and WM_NCCREATE needs the default answer or
    // CreateWindowExA would fail.
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

}

TEST_F(Window, SubclassChainsRunNewestFirstAndUnsubclassRestores)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = base_proc;
    wc.lpszClassName = "ChainBase";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND hwnd = CreateWindowExA(0, "ChainBase", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);

    // SetWindowLongPtrA returns the procedure it replaces. Saving it is what links the chain:
    // second_proc calls first_proc, which calls base_proc.
    g_before_first = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(first_proc)));
    EXPECT_EQ(g_before_first, base_proc);
    g_before_second = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(second_proc)));
    EXPECT_EQ(g_before_second, first_proc);

    g_calls.clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 0, 0), 10);
    EXPECT_EQ(g_calls, (std::vector<std::string> { "second", "first", "base" }));

    g_calls.clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 2, 0, 0), 77);
    EXPECT_EQ(g_calls, (std::vector<std::string> { "second" }));

    // Posted messages go the same way through DispatchMessage.
    g_calls.clear();
    // Posting only queues the message, so the calls appear in g_calls once pump_pending has run.
    PostMessageA(hwnd, WM_USER + 3, 0, 0);
    test::pump_pending();
    EXPECT_EQ(g_calls, (std::vector<std::string> { "second", "first", "base" }));

    // Unsubclassing the newest restores the one before it.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_before_second))),
        second_proc);
    // g_before_first still points to base_proc, so the shortened chain works without relinking.
    g_calls.clear();
    SendMessageA(hwnd, WM_USER + 1, 0, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string> { "first", "base" }));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC)), first_proc);
    // A null procedure is tolerated and gives 0.
    EXPECT_EQ(CallWindowProcA(nullptr, hwnd, WM_USER, 0, 0), 0);
    DestroyWindow(hwnd);
}

TEST_F(Window, AdjustWindowRectExGrowsByTheFixedFrame)
{
    struct Case {
        const char* name;
        DWORD style;
        BOOL menu;
        DWORD ex_style;
        RECT expected;
    };
    // Each expected rectangle is 0, 0, 640, 480 grown by the frame. A sizing frame of 4 and a
    // caption of 19 put the top at -23, and a menu takes another 19, giving -42. A fixed frame of
    // 3 gives -22, and the smaller tool caption of 15 gives -18. A plain border adds 1 and a
    // client edge 2 more, hence -3 for the child.
    const Case cases[] = {
        { "overlapped window", WS_OVERLAPPEDWINDOW, FALSE, 0, { -4, -23, 644, 484 } },
        { "overlapped window with menu", WS_OVERLAPPEDWINDOW, TRUE, 0, { -4, -42, 644, 484 } },
        { "fixed caption", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0, { -3, -22, 643, 483 } },
        { "popup", WS_POPUP, FALSE, 0, { 0, 0, 640, 480 } },
        { "popup, menu ignored by style", WS_POPUP | WS_BORDER, FALSE, 0, { -1, -1, 641, 481 } },
        { "child with client edge", WS_CHILD | WS_BORDER, FALSE, WS_EX_CLIENTEDGE, { -3, -3, 643, 483 } },
        { "tool window caption", WS_CAPTION, FALSE, WS_EX_TOOLWINDOW, { -3, -18, 643, 483 } },
        { "sizing popup", WS_POPUP | WS_THICKFRAME, FALSE, 0, { -4, -4, 644, 484 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the call grows the rectangle in place.
        RECT r { 0, 0, 640, 480 };
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.ex_style));
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    // These are the parts the table above is built from: caption, sizing frame and fixed frame.
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 19);
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXFIXEDFRAME), 3);
}

TEST_F(Window, CreationSendsItsMessagesAndFailuresReturnNull)
{
    HWND hwnd = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100);
    ASSERT_NE(hwnd, nullptr);
    // The order matters as well as the set. WM_SHOWWINDOW is in the list because the window is
    // created with WS_VISIBLE.
    EXPECT_EQ(log().only({ WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW }),
        (std::vector<UINT> { WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW }));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Overlapped windows always have a caption and clip their siblings.
    EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & (WS_CAPTION | WS_CLIPSIBLINGS), LONG(WS_CAPTION | WS_CLIPSIBLINGS));

    // Answering WM_CREATE with -1 refuses the window, so make_window must return null. The hook
    // also checks that CREATESTRUCTA carries the requested size of 30 by 40. For other messages
    // handled is left alone.
    test::hook() = [](HWND, UINT message, WPARAM, LPARAM lparam, bool& handled) -> LRESULT {
        if (message == WM_CREATE) {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            EXPECT_EQ(cs->cx, 30);
            EXPECT_EQ(cs->cy, 40);
            EXPECT_STREQ(cs->lpszClass, "KavTestWindow");
            handled = true;
            return -1;
        }
        return 0;
    };
    SetLastError(0);
    EXPECT_EQ(make_window(WS_POPUP, 0, 0, 30, 40), nullptr);
    test::hook() = nullptr;

    // Cleared so that the code read below can only come from the failed creation. A child without
    // a parent is refused.
    SetLastError(0);
    EXPECT_EQ(make_window(WS_CHILD, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TLW_WITH_WSCHILD));
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Window, DestroyGoesParentFirstThenChildrenFirstAndOwnedWindowsBefore)
{
    HWND top = make_window(WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    HWND child = make_window(WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top);
    // The owner passed in is a child window, but ownership moves up to its top-level window, so
    // the checks below expect top and not child.
    HWND owned = make_window(WS_POPUP, 0, 0, 50, 50, child);
    ASSERT_TRUE(child && owned);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetParent(owned), top);
    EXPECT_EQ(GetAncestor(owned, GA_ROOTOWNER), top);
    EXPECT_EQ(GetAncestor(child, GA_ROOTOWNER), top);
    EXPECT_EQ(GetAncestor(child, GA_PARENT), top);
    EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());

    // Only the owning thread may destroy it.
    std::thread([&] {
        // The last error is kept per thread, so it has to be read inside this thread and not after
        // the join.
        EXPECT_FALSE(DestroyWindow(top));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }).join();

    log().clear();
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> seen;
    for (const auto& e : log().take())
        if (e.message == WM_DESTROY || e.message == WM_NCDESTROY)
            seen.emplace_back(e.hwnd, e.message);
    // The owned popup is completely gone before top hears anything. Then WM_DESTROY runs from
    // parent to child, while WM_NCDESTROY reaches the child before the parent, so top is the last
    // to finish.
    std::vector<std::pair<HWND, UINT>> expected { { owned, WM_DESTROY }, { owned, WM_NCDESTROY }, { top, WM_DESTROY },
        { child, WM_DESTROY }, { child, WM_NCDESTROY }, { top, WM_NCDESTROY } };
    EXPECT_EQ(seen, expected);
    for (HWND h : { top, child, owned })
        EXPECT_FALSE(IsWindow(h));
}

TEST_F(Window, RectanglesOfTopLevelAndChildWindows)
{
    HWND top = make_window(WS_OVERLAPPEDWINDOW, 100, 50, 400, 300);
    HWND child = make_window(WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 20, 100, 50, top);
    ASSERT_TRUE(top && child);
    ShowWindow(top, SW_SHOW);

    RECT r;
    GetWindowRect(top, &r);
    EXPECT_EQ((std::vector<LONG> { r.left, r.top, r.right, r.bottom }), (std::vector<LONG> { 100, 50, 500, 350 }));
    GetClientRect(top, &r);
    // The sizing frame takes 4 on each side and the caption 19: 400 - 8 = 392 and 300 - 27 = 273.
    EXPECT_EQ((std::vector<LONG> { r.left, r.top, r.right, r.bottom }), (std::vector<LONG> { 0, 0, 392, 273 }));
    POINT p { 0, 0 };
    ClientToScreen(top, &p);
    // The client origin lies inside the frame: 100 + 4 = 104 and 50 + 4 + 19 = 73.
    EXPECT_EQ(p.x, 104);
    EXPECT_EQ(p.y, 73);

    // The SDL window is the client area.
    SDL_Window* native = SDL_GetWindowFromID(win32::sdl_window_id(top));
    ASSERT_NE(native, nullptr);
    int x, y, w, h;
    SDL_GetWindowPosition(native, &x, &y);
    SDL_GetWindowSize(native, &w, &h);
    EXPECT_EQ((std::vector<int> { x, y, w, h }), (std::vector<int> { 104, 73, 392, 273 }));
    // A child has no SDL window of its own, which shows as id 0.
    EXPECT_EQ(win32::sdl_window_id(child), 0u);

    GetWindowRect(child, &r);
    // A child is placed relative to its parent's client area: 104 + 10 = 114 and 73 + 20 = 93,
    // then 100 by 50 further.
    EXPECT_EQ((std::vector<LONG> { r.left, r.top, r.right, r.bottom }), (std::vector<LONG> { 114, 93, 214, 143 }));
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 98);
    EXPECT_EQ(r.bottom, 48);
    POINT q { 0, 0 };
    // The child's client origin lies inside its border of 1, so it maps to 10 + 1 and 20 + 1.
    MapWindowPoints(child, top, &q, 1);
    EXPECT_EQ(q.x, 11);
    EXPECT_EQ(q.y, 21);
    POINT s { 150, 100 };
    // On the screen the child's client area starts at 115, 94, so 150, 100 becomes 35, 6.
    ScreenToClient(child, &s);
    EXPECT_EQ(s.x, 35);
    EXPECT_EQ(s.y, 6);

    struct Hit {
        POINT at;
        HWND expected;
    };
    for (const Hit& hit : { Hit { { 150, 100 }, child }, Hit { { 300, 300 }, top }, Hit { { 10, 10 }, nullptr } }) {
        SCOPED_TRACE(hit.at.x);
        EXPECT_EQ(WindowFromPoint(hit.at), hit.expected);
    }
    // A hidden child no longer catches the point, and the window behind it does.
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(WindowFromPoint(POINT { 150, 100 }), top);
    DestroyWindow(top);
}

TEST_F(Window, SetWindowPosMovesSizesAndReportsThroughMessages)
{
    HWND hwnd = make_window(WS_POPUP | WS_VISIBLE, 10, 10, 100, 100);
    struct Case {
        const char* name;
        int x, y, cx, cy;
        UINT flags;
        RECT expected;
        std::vector<UINT> messages;
    };
    // The cases build on each other, since one window goes through them in order. "no move" keeps
    // 20, 30 from the first case and ends at 20 + 120 and 30 + 110; "no size" then keeps 120 by
    // 110. Reordering them would break the rectangles. WM_MOVE and WM_SIZE are expected only when
    // that part really changed.
    const Case cases[] = {
        { "move and size", 20, 30, 200, 150, SWP_NOZORDER, { 20, 30, 220, 180 },
            { WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE } },
        { "no move", 99, 99, 120, 110, SWP_NOMOVE | SWP_NOZORDER, { 20, 30, 140, 140 },
            { WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE } },
        { "no size", 5, 6, 1, 1, SWP_NOSIZE | SWP_NOZORDER, { 5, 6, 125, 116 },
            { WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE } },
        { "nothing changes", 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER, { 5, 6, 125, 116 },
            { WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        ASSERT_TRUE(SetWindowPos(hwnd, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
        RECT r;
        GetWindowRect(hwnd, &r);
        EXPECT_EQ((std::vector<LONG> { r.left, r.top, r.right, r.bottom }),
            (std::vector<LONG> { c.expected.left, c.expected.top, c.expected.right, c.expected.bottom }));
        EXPECT_EQ(log().only({ WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE }), c.messages);
    }

    // WM_WINDOWPOSCHANGING may change the request.
    test::hook() = [](HWND, UINT message, WPARAM, LPARAM lparam, bool&) -> LRESULT {
        if (message == WM_WINDOWPOSCHANGING)
            reinterpret_cast<WINDOWPOS*>(lparam)->cx = 64;
        return 0;
    };
    // 300 is asked for, but the hook writes 64 into the request before it is applied. A bare popup
    // has no frame, so the client area is exactly 64 by 40.
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 40, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 64);
    EXPECT_EQ(r.bottom, 40);
    test::hook() = nullptr;

    // SWP_NOZORDER must be absent here, because it would make the call ignore HWND_TOPMOST.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DestroyWindow(hwnd);
}

TEST_F(Window, FittingAClientSizeWithStyleChangesAndAdjustWindowRectEx)
{
    // What the player's window does with a size message: choose the frame,
    // grow the client size to a window size and resize without moving.
    HWND hwnd = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200);
    struct Case {
        const char* name;
        bool framed;
        int width, height;
    };
    for (const Case& c : { Case { "framed", true, 640, 480 }, Case { "bare", false, 800, 600 } }) {
        SCOPED_TRACE(c.name);
        // Read again on every pass, so the second case starts from the style the first one left.
        LONG style = GetWindowLongA(hwnd, GWL_STYLE);
        style = c.framed ? (style | WS_CAPTION | WS_SYSMENU) : (style & ~(WS_CAPTION | WS_SYSMENU));
        style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME);
        log().clear();
        SetWindowLongA(hwnd, GWL_STYLE, style);
        EXPECT_EQ(log().only({ WM_STYLECHANGING, WM_STYLECHANGED }), (std::vector<UINT> { WM_STYLECHANGING, WM_STYLECHANGED }));
        // For the framed case this grows to -3, -22, 643, 483, so the window is set to 646 by 505
        // and its client area comes out as 640 by 480.
        RECT r { 0, 0, c.width, c.height };
        AdjustWindowRectEx(&r, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
        // SWP_FRAMECHANGED applies the frame of the style just set, and SWP_NOMOVE makes the two
        // zeros meaningless.
        ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
            SWP_NOMOVE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_NOZORDER));
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        int w, h;
        SDL_GetWindowSize(SDL_GetWindowFromID(win32::sdl_window_id(hwnd)), &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_TRUE(RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));
    }
    DestroyWindow(hwnd);
}

TEST_F(Window, ShowWindowMinimizesAndRestores)
{
    HWND hwnd = make_window(WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    // The result tells whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));

    log().clear();
    EXPECT_TRUE(ShowWindow(hwnd, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(hwnd));
    auto sizes = log().of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wparam, SIZE_MINIMIZED);

    log().clear();
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    sizes = log().of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(sizes[0].wparam, SIZE_RESTORED);
    // The low word is the client width and the high word the height, here 300 - 8 = 292 and 200 -
    // 27 = 173.
    EXPECT_EQ(sizes[0].lparam, MAKELPARAM(WORD(client.right), WORD(client.bottom)));

    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    DestroyWindow(hwnd);
}

TEST_F(Window, DesktopSizeComesFromTheDisplay)
{
    // This test creates no window first, so it starts SDL video itself before asking for the
    // display bounds.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_Rect bounds;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), bounds.w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), bounds.h);
    RECT r;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
    EXPECT_EQ(r.right - r.left, bounds.w);
    EXPECT_EQ(r.bottom - r.top, bounds.h);
    RECT work;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    // Panels may take part of the screen, so the work area is only bounded by the display and not
    // equal to it.
    EXPECT_LE(work.right - work.left, bounds.w);
    EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

TEST_F(Window, LongsTextsAndProperties)
{
    HWND hwnd = make_window(WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 1234);
    // Extra bytes of the class (16 here), and an index past them.
    EXPECT_EQ(SetWindowLongPtrA(hwnd, 8, 0x55), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 0x55);
    // 0 is also a valid stored value, so only the last error tells a failure apart. The 8-byte
    // value at index 8 fills bytes 8 to 15; at 12 it would run past the 16.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 12), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));

    const char* title = "Окно \xE2\x84\x96 1";
    ASSERT_TRUE(SetWindowTextA(hwnd, title));
    wchar_t wide[64];
    // Counts wide characters, while GetWindowTextLengthA counts bytes: the same title is 8
    // characters but 14 bytes.
    EXPECT_EQ(GetWindowTextW(hwnd, wide, 64), 8);
    EXPECT_EQ(std::wstring(wide), L"Окно № 1");
    EXPECT_EQ(GetWindowTextLengthA(hwnd), int(std::strlen(title)));
    char narrow[5];
    // Four bytes and the NUL fill the buffer, which is just two Cyrillic letters of two bytes
    // each.
    EXPECT_EQ(GetWindowTextA(hwnd, narrow, 5), 4); // cut at a character boundary
    EXPECT_STREQ(narrow, "Ок");
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GetWindowFromID(win32::sdl_window_id(hwnd))), title);
    // Titles are matched without regard to case: this one starts with a small letter.
    EXPECT_EQ(FindWindowA(nullptr, "окно № 1"), hwnd);

    int value = 5;
    // The A and W calls share one set of properties, and names match without regard to case.
    EXPECT_TRUE(SetPropA(hwnd, "Kav.Owner", &value));
    EXPECT_EQ(GetPropW(hwnd, L"KAV.OWNER"), &value);
    EXPECT_EQ(RemovePropA(hwnd, "kav.owner"), &value);
    EXPECT_EQ(GetPropA(hwnd, "Kav.Owner"), nullptr);
    // An integer packed into the pointer also serves as a name, so it must not be read as a
    // string.
    EXPECT_TRUE(SetPropA(hwnd, MAKEINTRESOURCEA(0xC123), &value));
    EXPECT_EQ(GetPropA(hwnd, MAKEINTRESOURCEA(0xC123)), &value);

    // The class icon, and the window's own icons.
    EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HICON), 0u);
    // A made-up handle, used only to see that the same value comes back. WM_SETICON returns the
    // former icon, which is none.
    auto icon = reinterpret_cast<HICON>(0x1234);
    EXPECT_EQ(SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    DestroyWindow(hwnd);
}

TEST_F(Window, SystemMenusHoldSeparatorsAndTextItems)
{
    HWND w = make_window(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    HMENU menu = GetSystemMenu(w, FALSE);
    ASSERT_NE(menu, nullptr);
    // Asking again gives the same menu, so items added through one handle are seen through the
    // other.
    EXPECT_EQ(GetSystemMenu(w, FALSE), menu);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    EXPECT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(menu, MF_STRING, 101, "About \xD0\x90"));
    // A refused item must not be added, so the count below stays at 2.
    EXPECT_FALSE(AppendMenuA(menu, 0x10, 5, "popup"));
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 0), 0u);
    EXPECT_EQ(GetMenuItemID(menu, 1), 101u);
    EXPECT_EQ(GetMenuItemID(menu, 2), static_cast<UINT>(-1));
    char text[16] {};
    // The result is in bytes without the NUL: six for "About " and two for the Cyrillic letter.
    EXPECT_EQ(GetMenuStringA(menu, 101, text, sizeof text, MF_BYCOMMAND), 8);
    EXPECT_STREQ(text, "About \xD0\x90");
    // Position 1 is the text item, after the separator. Room for 4 leaves 3 characters and the
    // NUL.
    EXPECT_EQ(GetMenuStringA(menu, 1, text, 4, MF_BYPOSITION), 3);
    EXPECT_STREQ(text, "Abo");
    EXPECT_EQ(GetMenuStringA(menu, 7, text, sizeof text, MF_BYCOMMAND), 0);
    // Passing TRUE resets the menu and returns null. The old handle is dead afterwards, which the
    // count of -1 shows.
    EXPECT_EQ(GetSystemMenu(w, TRUE), nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), -1);
    DestroyWindow(w);
    EXPECT_EQ(GetSystemMenu(w, FALSE), nullptr);
}
