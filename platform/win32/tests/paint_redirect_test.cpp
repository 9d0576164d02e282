/*
 * Checks ScrollDC on memory and window DCs, and the redirection of painting calls through a table
 * of functions. The scroll tests draw a canvas whose colours encode each pixel's position, so a
 * pixel read back after the scroll tells where it came from. The redirection test installs entries
 * that count into one global, then either answer for a chosen window or pass the call to
 * own_paint_functions(). The counts and the chosen window are set before the table goes in,
 * because the entries read them on each call.
 */
#include "platform/win32/paint_redirect.h"
#include "platform/win32/tests/window_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/// A 24-bit top-down section of 8 x 4 pixels in a memory DC, each pixel's red the column and green the row.
struct Canvas {
    Canvas()
    {
        BITMAPINFO info {};
        info.bmiHeader = BITMAPINFOHEADER { sizeof(BITMAPINFOHEADER), 8, -4, 1, 24, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                SetPixel(dc, x, y, RGB(x, y, 0));
    }
    ~Canvas()
    {
        // A bitmap cannot be deleted while it is selected into a DC, so the DC's first object goes
        // back before both are deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
};

bool same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ScrollDC, MovesPixelsAndReportsTheUncoveredPart)
{
    struct Case {
        int dx, dy;
        RECT update;
        // The source pixel that lands at (4, 2).
        int from_x, from_y;
    };
    // The pixel at (4, 2) comes from (4 - dx, 2 - dy): a shift of (1, 1) brings (3, 1). A shift of
    // 9 would need column -5, so the pixel keeps its colour. The diagonal shift uncovers a row and
    // a column, whose bounding rectangle is the whole canvas.
    const std::vector<Case> cases {
        { 2, 0, { 0, 0, 2, 4 }, 2, 2 },
        { -3, 0, { 5, 0, 8, 4 }, 7, 2 },
        { 0, 1, { 0, 0, 8, 1 }, 4, 1 },
        { 0, -1, { 0, 3, 8, 4 }, 4, 3 },
        { 1, 1, { 0, 0, 8, 4 }, 3, 1 },
        { 9, 0, { 0, 0, 8, 4 }, 4, 2 },
        { 0, 0, { 0, 0, 0, 0 }, 4, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        Canvas canvas;
        // No case expects these values, so an update left unwritten fails even where the expected
        // rectangle is all zeros.
        RECT update { -1, -1, -1, -1 };
        ASSERT_TRUE(ScrollDC(canvas.dc, c.dx, c.dy, nullptr, nullptr, nullptr, &update));
        EXPECT_TRUE(same(update, c.update));
        EXPECT_EQ(GetPixel(canvas.dc, 4, 2), RGB(c.from_x, c.from_y, 0));
    }
}

TEST(ScrollDC, StaysInsideTheScrollAndClipRectangles)
{
    Canvas canvas;
    const RECT scroll { 2, 0, 6, 4 };
    const RECT clip { 0, 1, 8, 3 };
    RECT update {};
    ASSERT_TRUE(ScrollDC(canvas.dc, 1, 0, &scroll, &clip, nullptr, &update));
    // The two rectangles meet in { 2, 1, 6, 3 }; moving that right by one uncovers column 2 in
    // rows 1 and 2.
    EXPECT_TRUE(same(update, RECT { 2, 1, 3, 3 }));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 1), RGB(2, 1, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 5, 2), RGB(4, 2, 0));
    // Outside the clip and past the scroll rectangle nothing moved.
    EXPECT_EQ(GetPixel(canvas.dc, 3, 0), RGB(3, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 6, 1), RGB(6, 1, 0));

    EXPECT_FALSE(ScrollDC(nullptr, 1, 0, nullptr, nullptr, nullptr, &update));
    EXPECT_FALSE(ScrollDC(canvas.dc, 1, 0, nullptr, nullptr, reinterpret_cast<HRGN>(0x10), &update));
}

TEST(ScrollDC, OnAWindowOnlyComputesTheUpdate)
{
    HWND window = test::make_window(WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
    ASSERT_NE(window, nullptr);
    RECT client {};
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    RECT update {};
    EXPECT_TRUE(ScrollDC(dc, 0, -10, nullptr, nullptr, nullptr, &update));
    // Moving the content up by ten uncovers the bottom ten rows of the client area.
    EXPECT_TRUE(same(update, RECT { 0, client.bottom - 10, client.right, client.bottom }));
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

struct Calls {
    int scroll = 0, begin = 0, end = 0, get = 0, release = 0;
};
Calls g_calls;
// The window that the begin, end and get entries answer for themselves; other windows get the
// normal behaviour.
HWND g_caught = nullptr;

BOOL caught_scroll(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN region, LPRECT update)
{
    ++g_calls.scroll;
    // Calling ScrollDC here would lead back into this function while the table is installed, so
    // the table of own functions is used instead.
    return win32::own_paint_functions().scroll_dc(dc, dx, dy, scroll, clip, region, update);
}
HDC caught_begin(HWND window, PAINTSTRUCT* paint)
{
    ++g_calls.begin;
    if (window != g_caught)
        return win32::own_paint_functions().begin_paint(window, paint);
    *paint = PAINTSTRUCT {};
    // A memory DC differs in object type from a window's DC, which lets the test see who answered.
    // caught_end deletes it.
    paint->hdc = CreateCompatibleDC(nullptr);
    return paint->hdc;
}
BOOL caught_end(HWND window, const PAINTSTRUCT* paint)
{
    ++g_calls.end;
    if (window != g_caught)
        return win32::own_paint_functions().end_paint(window, paint);
    DeleteDC(paint->hdc);
    return TRUE;
}
HDC caught_get(HWND window, HRGN clip, DWORD flags)
{
    ++g_calls.get;
    return window == g_caught ? nullptr : win32::own_paint_functions().get_dc_ex(window, clip, flags);
}
int caught_release(HWND window, HDC dc)
{
    ++g_calls.release;
    return win32::own_paint_functions().release_dc(window, dc);
}

TEST(PaintRedirect, ReachesTheReplacementsUntilRestored)
{
    HWND caught = test::make_window(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    HWND other = test::make_window(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    g_caught = caught;
    g_calls = {};
    // Static storage keeps the table valid for as long as redirect_painting holds its address.
    static const win32::paint_functions table { caught_scroll, caught_begin, caught_end, caught_get, caught_release };
    ASSERT_EQ(win32::painting_redirected(), nullptr);
    win32::redirect_painting(&table);

    PAINTSTRUCT paint {};
    HDC dc = BeginPaint(caught, &paint);
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_TRUE(EndPaint(caught, &paint));
    dc = BeginPaint(other, &paint);
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC));
    EXPECT_EQ(WindowFromDC(dc), other);
    EXPECT_TRUE(EndPaint(other, &paint));
    EXPECT_EQ(GetDCEx(caught, nullptr, 0), nullptr);
    dc = GetDCEx(other, nullptr, 0);
    EXPECT_NE(dc, nullptr);
    RECT update {};
    EXPECT_TRUE(ScrollDC(dc, 1, 0, nullptr, nullptr, nullptr, &update));
    EXPECT_EQ(ReleaseDC(other, dc), 1);
    // One call for the caught window and one for the other. The count of get calls stays at two as
    // well, so the own begin_paint does not go through that entry.
    EXPECT_EQ(g_calls.begin, 2);
    EXPECT_EQ(g_calls.end, 2);
    EXPECT_EQ(g_calls.get, 2);
    EXPECT_EQ(g_calls.scroll, 1);
    // The stand-in's own EndPaint frees its DC without a trip through the table.
    EXPECT_EQ(g_calls.release, 1);

    win32::redirect_painting(nullptr);
    EXPECT_EQ(win32::painting_redirected(), nullptr);
    dc = BeginPaint(caught, &paint);
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC));
    EXPECT_TRUE(EndPaint(caught, &paint));
    dc = GetDCEx(caught, nullptr, 0);
    EXPECT_NE(dc, nullptr);
    ReleaseDC(caught, dc);
    // Still two: the BeginPaint after the restore did not reach the table.
    EXPECT_EQ(g_calls.begin, 2);
    DestroyWindow(caught);
    DestroyWindow(other);
}

}
