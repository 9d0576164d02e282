// Window backing stores: what is painted into a window's device context stays
// there, and BitBlt from a window's device context reads the window with its
// visible children composed over it.

#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"

#include <map>

using test::make_window;

namespace {

// The fill colour of each window made by painting_window. It is read at paint time, so changing an
// entry takes effect with the window's next WM_PAINT.
std::map<HWND, COLORREF> g_colours;

LRESULT painting_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A window enters the map only after CreateWindowExA returns, so messages sent during creation
    // get the default handling. Testing with count also keeps the lookup below from adding an
    // entry.
    if (message == WM_PAINT && g_colours.count(hwnd)) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(g_colours[hwnd]);
        RECT client {};
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND painting_window(DWORD style, int x, int y, int w, int h, HWND parent, COLORREF colour)
{
    // The initializer of a local static runs once, so later calls and tests reuse the class
    // instead of registering its name again, which would fail.
    static const bool registered = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = painting_proc;
        wc.lpszClassName = "BackingStoreTest";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND hwnd = CreateWindowExA(0, "BackingStoreTest", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    g_colours[hwnd] = colour;
    return hwnd;
}

// The colour at each point of a window, read through BitBlt from its DC.
COLORREF read_back(HWND window, int x, int y)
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
    // A 1x1 bitmap with 32 bits per pixel is enough: the blit below moves the wanted point to (0,
    // 0), where GetPixel reads it.
    HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, picture);
    EXPECT_TRUE(BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY));
    COLORREF c = GetPixel(memory, 0, 0);
    // The bitmap must leave the memory DC before it is deleted, as GDI does not delete a bitmap
    // that is still selected.
    SelectObject(memory, old);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return c;
}

}

TEST(BackingStore, BitBltFromAWindowReadsItsPaintingWithVisibleChildrenOverItInZOrder)
{
    constexpr COLORREF red = RGB(200, 0, 0), green = RGB(0, 180, 0), blue = RGB(0, 0, 190), grey = RGB(90, 90, 90);
    // In parent coordinates, "lower" covers x 10 to 49 and y 10 to 39, and "upper" x 30 to 69 and
    // y 20 to 49, so they overlap from (30, 20) to (49, 39). The nested window starts at (60, 45)
    // and would reach (89, 74), but "upper" cuts it at (69, 49).
    HWND parent = painting_window(WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, red);
    HWND lower = painting_window(WS_CHILD | WS_VISIBLE, 10, 10, 40, 30, parent, green);
    HWND upper = painting_window(WS_CHILD | WS_VISIBLE, 30, 20, 40, 30, parent, blue);
    painting_window(WS_CHILD, 80, 10, 30, 30, parent, grey); // hidden
    HWND nested = painting_window(WS_CHILD | WS_VISIBLE, 30, 25, 30, 30, upper, grey); // cut by its parent
    // Children are kept top first: make "upper" the top one.
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_EQ(GetWindow(parent, GW_CHILD), upper);

    // RDW_UPDATENOW paints before the call returns, so the stores are filled without a message
    // loop.
    ASSERT_TRUE(RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN));
    const struct {
        const char* what;
        HWND window;
        int x, y;
        COLORREF expected;
    } cases[] = {
        { "parent alone", parent, 5, 5, red },
        { "lower child", parent, 15, 15, green },
        { "upper child over the lower", parent, 35, 25, blue },
        { "hidden child left out", parent, 90, 20, red },
        { "nested child inside its parent", parent, 65, 48, grey },
        { "nested child cut by its parent", parent, 65, 60, red },
        { "a child read alone", lower, 35, 15, green },
        { "a child with its own child", upper, 32, 27, grey },
    };
    // Points are relative to the window being read. Point (35, 15) of "lower" is (45, 25) of the
    // parent, where "upper" lies on top, yet the read gives green: a sibling is not composed into
    // a child's own DC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_back(c.window, c.x, c.y), c.expected);
    }

    // Hiding a child shows what lies below it; the stores keep their pixels.
    ShowWindow(upper, SW_HIDE);
    // With "upper" hidden, its nested child goes too: (35, 25) falls on "lower", and (65, 48) lies
    // right of it, on the parent.
    EXPECT_EQ(read_back(parent, 35, 25), green);
    EXPECT_EQ(read_back(parent, 65, 48), red);
    (void)nested;
    // Destroying the parent destroys its children as well, so only the colour map is left to
    // clear.
    DestroyWindow(parent);
    g_colours.clear();
}

TEST(BackingStore, WhatIsDrawnIntoAWindowDcStaysAndFollowsTheClientSize)
{
    HWND window = make_window(WS_POPUP | WS_VISIBLE, 0, 0, 60, 40);
    HDC dc = GetDC(window);
    // The right and bottom edges are exclusive, so this is the last 10x10 corner of the 60x40
    // client area.
    RECT spot { 50, 30, 60, 40 };
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    EXPECT_TRUE(FillRect(dc, &spot, brush));
    EXPECT_TRUE(SetPixel(dc, 2, 3, RGB(1, 2, 3)) != CLR_INVALID);
    ReleaseDC(window, dc);

    // A newly obtained DC must show the same pixels, which proves that they belong to the window
    // and not to the released DC.
    dc = GetDC(window);
    EXPECT_EQ(GetPixel(dc, 55, 35), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(dc, 2, 3), RGB(1, 2, 3));
    ReleaseDC(window, dc);

    // Smaller: what lies inside stays, the rest is cut; larger again: new
    // pixels are white.
    SetWindowPos(window, nullptr, 0, 0, 30, 20, SWP_NOMOVE | SWP_NOZORDER);
    dc = GetDC(window);
    EXPECT_EQ(GetPixel(dc, 2, 3), RGB(1, 2, 3));
    // The point is now outside the 30x20 client area, so there is no pixel to read.
    EXPECT_EQ(GetPixel(dc, 55, 35), CLR_INVALID);
    ReleaseDC(window, dc);
    SetWindowPos(window, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    // The fill that covered this point before the shrink must not come back.
    EXPECT_EQ(read_back(window, 55, 35), RGB(255, 255, 255));
    EXPECT_EQ(read_back(window, 2, 3), RGB(1, 2, 3));
    DeleteObject(brush);
    DestroyWindow(window);
}

TEST(BackingStore, ATopLevelWindowWithoutGlShowsItsStoreWithItsChildrenInItsSdlWindow)
{
    constexpr COLORREF red = RGB(200, 0, 0), blue = RGB(0, 0, 190), green = RGB(0, 180, 0);
    HWND top = painting_window(WS_POPUP | WS_VISIBLE, 0, 0, 80, 60, nullptr, red);
    HWND child = painting_window(WS_CHILD | WS_VISIBLE, 20, 10, 30, 20, top, blue);
    // Without an SDL window there is no shown picture to compare.
    if (!win32::sdl_window_id(top))
        GTEST_SKIP() << "no video driver";
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    EXPECT_FALSE(win32::shown_picture(top, pixels, width, height)); // nothing painted yet

    ASSERT_TRUE(RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN));
    // Captures by reference, so each call reads the pixels and width of the latest shown_picture.
    // Rows follow each other from the top: with width 80, point (25, 15) is index 1225.
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    ASSERT_TRUE(win32::shown_picture(top, pixels, width, height));
    ASSERT_EQ(width, 80);
    ASSERT_EQ(height, 60);
    // The picture holds red in the high byte, the reverse of COLORREF: RGB(200, 0, 0) reads as
    // 0xC80000, and the child's blue of 190 as 0xBE.
    EXPECT_EQ(at(5, 5), 0xC80000u);
    EXPECT_EQ(at(25, 15), 0x0000BEu);

    // A child repainting alone updates what the window shows.
    g_colours[child] = green;
    // Only the child is invalidated, and UpdateWindow sends its WM_PAINT at once, so the parent
    // does not repaint. The point (70, 50) outside the child must keep its red.
    InvalidateRect(child, nullptr, TRUE);
    UpdateWindow(child);
    ASSERT_TRUE(win32::shown_picture(top, pixels, width, height));
    EXPECT_EQ(at(25, 15), 0x00B400u);
    EXPECT_EQ(at(70, 50), 0xC80000u);
    DestroyWindow(top);
    g_colours.clear();
}
