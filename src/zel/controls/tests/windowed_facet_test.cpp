/*
 * Checks WindowedFacet against real child windows on a live device. The fixture puts a logging
 * window behind a subclassing facet, so a test can tell which messages the facet let through. The
 * tests follow a picture from the capture bitmap through the write and shown textures to rendered
 * pixels, then cover window stacking, mouse routing and painting while the capture lock is held
 * elsewhere. Tests that share the global log clear it before counting.
 */
#include "src/zel/controls/tests/controls_fixture.h"

#include "platform/win32/sdl_events.h"
#include "src/zel/texture.h"

#include <string>
#include <thread>
#include <vector>

using controls_test::ControlsTest;
using controls_test::PatternAx;
using d3d8_test::near_color;
using zel::WindowedFacet;

namespace {

/// The messages that reached the plain windows' own procedure.
struct PlainLog {
    std::vector<std::pair<HWND, UINT>> seen;
    int count(HWND window, UINT message) const
    {
        int n = 0;
        // The comparison is evaluated before the addition, so a matching pair adds 1 and any other
        // pair adds 0.
        for (const auto& [w, m] : seen)
            n += w == window && m == message;
        return n;
    }
};
// Global because a window procedure receives no object pointer. Entries stay until a test clears
// them.
PlainLog g_plain;

// Sits behind the facet's subclass procedure, so a message is logged here only when
// process_window_message returned false for it.
LRESULT plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    g_plain.seen.emplace_back(window, message);
    return DefWindowProcW(window, message, wparam, lparam);
}

const char* plain_class()
{
    // The static initialiser runs once per process; registering the same class name a second time
    // would fail.
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = plain_proc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "KavPlainChild";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "KavPlainChild";
}

class WindowedFacetTest : public ControlsTest {
protected:
    /// A windowed facet over a new visible child of the main window at its place.
    std::shared_ptr<WindowedFacet> facet_with_window(long x, long y, long w, long h)
    {
        // The facet does not own this window: its destructor only lets go of it, so a test
        // destroys the window itself.
        HWND window = CreateWindowExA(0, plain_class(), "", WS_CHILD | WS_VISIBLE, static_cast<int>(x),
            static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), main, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        auto facet = std::make_shared<WindowedFacet>();
        // Subclassing comes before placing, so that the position and size hooks already find a
        // window to move.
        EXPECT_TRUE(facet->subclass(window));
        facet->set_topleft(x, y);
        facet->set_size(w, h);
        return facet;
    }

    // Draws one facet alone on a black frame, which is why pixels outside the facet can be
    // compared with opaque black.
    std::vector<D3DCOLOR> render_frame(zel::Facet& facet)
    {
        EXPECT_TRUE(device->begin_frame(true, 255, 0, 0, 0));
        EXPECT_TRUE(device->begin_scene());
        device->begin_2D_mode();
        facet.render(*device);
        device->end_scene();
        std::vector<D3DCOLOR> pixels = frame();
        device->end_frame();
        return pixels;
    }

    /// The main window's children from the top of the stacking down.
    std::vector<HWND> children_top_down()
    {
        std::vector<HWND> out;
        // GW_CHILD gives the topmost child and GW_HWNDNEXT the next one below it.
        for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            out.push_back(child);
        return out;
    }
};

// Without a size, adjust_drawing falls back to a 2 by 2 bitmap and leaves both textures null; the
// later calls must cope with that.
TEST_F(WindowedFacetTest, AnEmptyFacetGetsATwoByTwoCaptureAndNoTextures)
{
    WindowedFacet facet;
    facet.adjust_drawing();
    DIBSECTION section {};
    ASSERT_EQ(GetObject(facet.capture_bitmap(), sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBm.bmWidth, 2);
    EXPECT_EQ(section.dsBm.bmHeight, 2);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 24);
    // A negative height marks a top-down bitmap, with the first row of memory at the top.
    EXPECT_EQ(section.dsBmih.biHeight, -2);
    EXPECT_FALSE(facet.write_texture());
    EXPECT_FALSE(facet.shown_texture());
    // With no write texture the copy returns before it raises the new-frame flag, so the update
    // below has nothing to swap.
    facet.dib_to_backbuff();
    EXPECT_FALSE(facet.new_frame());
    facet.update(0);
    EXPECT_FALSE(facet.get_texture());

    facet.set_size(10, 3);
    ASSERT_EQ(GetObject(facet.capture_bitmap(), sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBm.bmWidth, 10);
    EXPECT_EQ(section.dsBmih.biHeight, -3);
    // Ten pixels of 3 bytes make 30, rounded up to a multiple of four: 32.
    EXPECT_EQ(facet.stride(), 32u);
    ASSERT_TRUE(facet.write_texture());
    ASSERT_TRUE(facet.shown_texture());
    EXPECT_EQ(facet.write_texture()->real_width(), 10);
    // The first picture after a set-up goes into the texture already shown.
    EXPECT_EQ(facet.get_texture(), facet.write_texture());
}

// The new-frame mark is a flag and not a counter, so a second copy before an update overwrites the
// same texture and adds no further swap.
TEST_F(WindowedFacetTest, TwoCopiesBeforeAFrameGiveOneSwap)
{
    WindowedFacet facet;
    facet.set_size(8, 8);
    // Both textures are held here because write_texture and shown_texture change their answers
    // after each swap.
    const std::shared_ptr<zel::Texture> first = facet.write_texture();
    const std::shared_ptr<zel::Texture> second = facet.shown_texture();
    facet.dib_to_backbuff();
    facet.dib_to_backbuff();
    EXPECT_EQ(facet.write_texture(), first);
    facet.update(0);
    EXPECT_FALSE(facet.new_frame());
    EXPECT_EQ(facet.get_texture(), first);
    EXPECT_EQ(facet.write_texture(), second);
    // No copy was made since the last update, so this one must leave the textures as they are.
    facet.update(0);
    EXPECT_EQ(facet.get_texture(), first);
    // This copy goes into the second texture, which the first swap made the write texture.
    facet.dib_to_backbuff();
    facet.update(0);
    EXPECT_EQ(facet.get_texture(), second);
}

TEST_F(WindowedFacetTest, TheControlsPictureShowsInTheFacet)
{
    // The control covers x 8 to 39 and y 8 to 23. Its left half, up to x 23, is red and its right
    // half, from x 24, is blue; the probes below sit on both sides of these edges.
    std::shared_ptr<PatternAx> control = make_control(8, 8, 32, 16);
    HWND inner = static_cast<HWND>(control->get_window());
    ASSERT_NE(inner, nullptr);
    control->set_visible(true);
    // RDW_UPDATENOW has the window painted before the call returns, so the new-frame flag can be
    // checked at once.
    RedrawWindow(inner, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_TRUE(control->new_frame());
    control->update(0);
    const std::vector<D3DCOLOR> pixels = render_frame(*control);
    for (auto [x, y, want] : { std::tuple<long, long, D3DCOLOR>(9, 9, 0xFFFF0000u), { 23, 23, 0xFFFF0000u },
             { 24, 9, 0xFF0000FFu }, { 39, 23, 0xFF0000FFu }, { 7, 9, 0xFF000000u }, { 40, 23, 0xFF000000u },
             { 20, 24, 0xFF000000u } }) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        EXPECT_TRUE(near_color(at(pixels, x, y), want, 0)) << std::hex << at(pixels, x, y);
    }
}

TEST_F(WindowedFacetTest, WindowsStackAsTheirFacetsAreDrawnAndDeadWindowsDropOut)
{
    std::shared_ptr<WindowedFacet> a = facet_with_window(0, 0, 10, 10);
    std::shared_ptr<WindowedFacet> b = facet_with_window(0, 0, 10, 10);
    std::shared_ptr<WindowedFacet> c = facet_with_window(0, 0, 10, 10);
    // The handles are kept apart because hwnd() turns null once a window is destroyed, and a facet
    // that is gone cannot be asked.
    HWND wa = a->hwnd(), wb = b->hwnd(), wc = c->hwnd();
    manager->set_facet_depth(a, 10);
    manager->set_facet_depth(b, 5);
    manager->set_facet_depth(c, 10);
    // Front first: the smaller depth, then at equal depth the later facet.
    using Entry = std::pair<const WindowedFacet*, HWND>;
    EXPECT_EQ(WindowedFacet::stacking_order(), (std::vector<Entry> { { b.get(), wb }, { c.get(), wc }, { a.get(), wa } }));
    EXPECT_EQ(children_top_down(), (std::vector<HWND> { wb, wc, wa }));

    // The dead window's entry stays in the list until the next depth change, here that of a, which
    // drops entries whose window no longer exists.
    DestroyWindow(wc);
    manager->set_facet_depth(a, 1);
    EXPECT_EQ(WindowedFacet::stacking_order(), (std::vector<Entry> { { a.get(), wa }, { b.get(), wb } }));
    EXPECT_EQ(children_top_down(), (std::vector<HWND> { wa, wb }));

    // A facet that goes away leaves the list.
    b.reset();
    EXPECT_EQ(WindowedFacet::stacking_order(), (std::vector<Entry> { { a.get(), wa } }));
    // The window outlives its facet, which only restored the previous procedure.
    DestroyWindow(wb);
    a.reset();
    DestroyWindow(wa);
    EXPECT_TRUE(WindowedFacet::stacking_order().empty());
}

TEST_F(WindowedFacetTest, TheMouseGoesBeneathWhereAnotherFacetIsInFront)
{
    ShowWindow(main, SW_SHOW);
    std::shared_ptr<WindowedFacet> back = facet_with_window(0, 0, 40, 40);
    HWND window = back->hwnd();
    manager->set_facet_depth(back, 10);
    // The facet in front has no window of its own, so only the facet order, not the window order,
    // can make the mouse pass the window behind.
    auto front = std::make_shared<zel::Facet>();
    front->set_topleft(10, 10);
    front->set_size(10, 10);
    manager->set_facet_depth(front, 5);
    test::pump_pending();

    const std::uint32_t id = win32::sdl_window_id(main);
    ASSERT_NE(id, 0u);
    // Sends a move, a press and a release at one point, then pumps so that posted messages arrive
    // before the log is read.
    auto click = [&](int x, int y) {
        g_plain.seen.clear();
        for (Uint32 type : { SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP }) {
            SDL_Event e {};
            e.type = type;
            if (type == SDL_MOUSEMOTION) {
                e.motion.windowID = id;
                e.motion.x = x;
                e.motion.y = y;
            } else {
                e.button.windowID = id;
                e.button.button = SDL_BUTTON_LEFT;
                e.button.clicks = 1;
                e.button.x = x;
                e.button.y = y;
            }
            win32::handle_sdl_event(e);
        }
        test::pump_pending();
    };
    // Tells whether the facet passes WM_SETCURSOR on. The answer depends on where the preceding
    // click left the cursor.
    auto cursor_taken = [&] {
        g_plain.seen.clear();
        SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return g_plain.count(window, WM_SETCURSOR) == 1;
    };

    click(30, 30);
    EXPECT_EQ(g_plain.count(window, WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(cursor_taken());
    // The front facet covers 10 to 19 both ways, so it owns this point and the window behind
    // reports itself transparent.
    click(15, 15);
    EXPECT_EQ(g_plain.count(window, WM_LBUTTONDOWN), 0);
    EXPECT_FALSE(cursor_taken());
    // Hiding the front facet gives the same point back to the window behind.
    front->set_visible(false);
    click(15, 15);
    EXPECT_EQ(g_plain.count(window, WM_LBUTTONDOWN), 1);
    DestroyWindow(window);
}

TEST_F(WindowedFacetTest, ACallThatMakesTheControlRepaintNeverDeadlocks)
{
    std::shared_ptr<PatternAx> control = make_control(0, 0, 16, 8);
    HWND inner = static_cast<HWND>(control->get_window());
    ASSERT_NE(inner, nullptr);
    control->set_visible(true);
    RedrawWindow(inner, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // The corner starts red, so green further down can come only from the requested repaint.
    ASSERT_EQ(GetPixel(control->capture_dc(), 2, 2), RGB(255, 0, 0));
    const int before = control->paints;

    // The method repaints its window from the calling thread, waiting for the
    // GUI thread to paint, while the call holds the capture lock.
    test::Watchdog watchdog(std::chrono::seconds(60), "a call that repaints");
    plix::ML_VARIANT colour {};
    colour.vt = VT_I4;
    colour.lVal = static_cast<std::int32_t>(RGB(0, 255, 0));
    // The call has to run off the GUI thread: the capture lock is recursive, so on the painting
    // thread itself it would count as free and no paint would be skipped.
    EXPECT_EQ(off_gui([&] { return control->call(L"Repaint", 1, &colour, nullptr); }), S_OK);
    const int during = control->paints - before;
    EXPECT_GE(during, 1);
    EXPECT_LE(during, 2);
    // The paint skipped while the lock was held comes once afterwards.
    EXPECT_TRUE(zel::test::pump_until([&] { return GetPixel(control->capture_dc(), 2, 2) == RGB(0, 255, 0); }));
    // Pumping first lets any surplus repaint show up in the count. A skipped window is noted once
    // however often it was skipped, so one more paint is allowed after the two during the call.
    test::pump_pending();
    EXPECT_LE(control->paints - before, 3);
}

}
