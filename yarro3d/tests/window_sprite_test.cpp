// Window sprites: a real child window over the 3D view, its notices to the
// parent, placement, showing with the 2D scene's re-arrangement, the z-order
// guard and snapshot mode.

#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/win32/windows.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/window_sprite.h"
#include "yarro3d/render/texture_library.h"

#include <memory>
#include <vector>

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

constexpr int k_width = 64;
constexpr int k_height = 48;
// The three channels differ, so a copy that swaps red and blue cannot pass the pixel check.
constexpr COLORREF k_content = RGB(0x20, 0x80, 0xC0);

/// A window sprite of the tests: the base is abstract only by intent.
class test_window_sprite : public window_sprite { };

struct notice {
    WPARAM id;
    HWND window;
};
// Global because a window procedure has no access to the fixture. It outlives a single test, so
// SetUp empties it.
std::vector<notice> g_notices;

LRESULT parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The notice is recorded and then still goes on to the default procedure.
    if (message == WM_WINDOW_SPRITE)
        g_notices.push_back({ wparam, reinterpret_cast<HWND>(lparam) });
    return DefWindowProcA(window, message, wparam, lparam);
}

/// A child that fills itself with k_content when painted.
LRESULT content_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps {};
        // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(window, &ps);
        RECT all {};
        GetClientRect(window, &all);
        HBRUSH brush = CreateSolidBrush(k_content);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

RECT rect_of(int left, int top, int right, int bottom) { return RECT { left, top, right, bottom }; }

class WindowSpriteTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The fixture keeps its own reference to this device and gives it up in TearDown.
        device = new ForwardingDevice(make_device(k_width, k_height));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        WNDCLASSA wc {};
        wc.lpfnWndProc = parent_proc;
        wc.lpszClassName = "Yarro3DSpriteParent";
        // Runs again for each test. Once the class exists a repeated registration fails, which
        // does no harm as the first one stays in use, so the result is not checked.
        RegisterClassA(&wc);
        wc.lpfnWndProc = content_proc;
        wc.lpszClassName = "Yarro3DSpriteContent";
        RegisterClassA(&wc);
        parent = CreateWindowExA(
            0, "Yarro3DSpriteParent", "", WS_POPUP | WS_VISIBLE, 100, 50, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        g_notices.clear();
    }

    void TearDown() override
    {
        // The order matters. Sprites go first, while their parent window and the engine still
        // exist, because destroying the parent would take their child windows with it. Then the
        // engine is destroyed, and the last Release must return 0, which fails if anything still
        // holds the device.
        sprites.clear();
        if (parent)
            DestroyWindow(parent);
        yarro3d::root::instance().destroy_all();
        EXPECT_EQ(device->Release(), 0u);
        EngineTest::TearDown();
    }

    window_sprite* make()
    {
        // Ownership ends through release, not delete, so the pointer carries its own deleter.
        // Tests get a plain pointer that is valid until its entry leaves the vector.
        sprites.push_back(std::unique_ptr<window_sprite, void (*)(window_sprite*)>(
            new test_window_sprite, [](window_sprite* s) { s->release(); }));
        return sprites.back().get();
    }

    window_sprite* created(const RECT& rect, uint32_t style = WS_CHILD | WS_VISIBLE)
    {
        window_sprite* s = make();
        // EXPECT is used because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(s->create_window(parent, &rect, style));
        return s;
    }

    scene2d* scene()
    {
        return static_cast<scene2d*>(yarro3d::root::instance().get_current_engine()->scenes()->get_scene2d());
    }

    static RECT in_parent(window_sprite* s)
    {
        RECT r {};
        s->get_rect_in_parent(&r);
        return r;
    }

    static void expect_rect(const RECT& got, const RECT& want)
    {
        // RECT has no equality operator, so the edges are compared one by one.
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.bottom, want.bottom);
    }

    /// The parent's children from the top of the z-order down.
    std::vector<HWND> z_order()
    {
        std::vector<HWND> out;
        for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            out.push_back(w);
        return out;
    }

    ForwardingDevice* device = nullptr;
    HWND parent = nullptr;
    std::vector<std::unique_ptr<window_sprite, void (*)(window_sprite*)>> sprites;
};

TEST_F(WindowSpriteTest, CreatesAChildWindowTellsTheParentAndAnswersItsInterfaces)
{
    window_sprite* none = make();
    const RECT rect = rect_of(10, 20, 90, 60);
    // Without a parent window creation is refused. The sprite stays usable but has no window, and
    // adopted() is true in that state; it turns false once the sprite has created a window itself.
    EXPECT_FALSE(none->create_window(nullptr, &rect, WS_CHILD));
    EXPECT_FALSE(none->has_window());
    EXPECT_TRUE(none->adopted());
    EXPECT_TRUE(none->get_flags() & object_flag::window_sprite);

    window_sprite* s = created(rect);
    ASSERT_TRUE(s->has_window());
    EXPECT_FALSE(s->adopted());
    EXPECT_EQ(GetParent(s->window()), parent);
    // The requested style does not contain this bit, so create_window adds it. It keeps
    // overlapping sibling windows from painting over each other.
    EXPECT_TRUE(GetWindowLongA(s->window(), GWL_STYLE) & WS_CLIPSIBLINGS);
    expect_rect(in_parent(s), rect);
    // Exactly one notice: the refused creation above sent none.
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].id, 0u);
    EXPECT_EQ(g_notices[0].window, s->window());
    // One blank A8R8G8B8 item of the window's size at (0, 0).
    ASSERT_EQ(s->items().size(), 1u);
    // The position starts at -1 so that a call that writes nothing cannot pass for (0, 0). The
    // size is 90 - 10 = 80 by 60 - 20 = 40.
    int32_t w = 0, h = 0, x = -1, y = -1;
    s->get_item_size(0, &w, &h);
    s->get_item_position(0, &x, &y);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    void* itf = nullptr;
    EXPECT_TRUE(s->query_interface(&iid_iwindow, &itf));
    EXPECT_EQ(itf, static_cast<iwindow*>(s));
    for (const _Y3DGUID* iid :
        { &iid_ibase, &iid_ibutton, &iid_isprite, &iid_iloadable, &iid_ivisibleobject, &iid_ipluginsupport })
        EXPECT_TRUE(s->query_interface(iid, nullptr));
    EXPECT_FALSE(s->query_interface(&iid_iactivex, nullptr));

    // Saved now, because s is destroyed by pop_back, which releases the sprite. The window goes
    // with it and the parent gets the closing notice with the old handle.
    const HWND window = s->window();
    sprites.pop_back();
    EXPECT_FALSE(IsWindow(window));
    ASSERT_EQ(g_notices.size(), 2u);
    EXPECT_EQ(g_notices[1].id, window_sprite_gone);
    EXPECT_EQ(g_notices[1].window, window);
}

TEST_F(WindowSpriteTest, MovesResizesAndPlacesWindowAndItemTogether)
{
    window_sprite* s = created(rect_of(10, 20, 90, 60));
    // Moving keeps the size: 30 + 80 = 110 and 5 + 40 = 45. Resizing then keeps the corner: 30 +
    // 50 = 80 and 5 + 25 = 30.
    s->move(30, 5);
    expect_rect(in_parent(s), rect_of(30, 5, 110, 45));
    s->resize(50, 25);
    expect_rect(in_parent(s), rect_of(30, 5, 80, 30));
    const RECT placed = rect_of(7, 8, 47, 38);
    s->set_rect(&placed, true);
    expect_rect(in_parent(s), placed);
    int32_t w = 0, h = 0, x = 0, y = 0;
    s->get_item_size(0, &w, &h);
    // The item started at (0, 0) whatever the window's place; set_rect gives it the window's
    // corner, and the size 47 - 7 = 40 by 38 - 8 = 30.
    s->get_item_position(0, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    RECT none {};
    // A sprite without a window yields an empty rectangle.
    make()->get_rect_in_parent(&none);
    expect_rect(none, RECT {});
}

TEST_F(WindowSpriteTest, ShowingReArrangesOnlyOnAChangeAndZOrderHoldsOutsideIt)
{
    window_sprite* low = created(rect_of(0, 0, 40, 40));
    window_sprite* high = created(rect_of(20, 20, 60, 60));
    scene()->add_sprite(low->as_ibase(), 5);
    scene()->add_sprite(high->as_ibase(), 1);

    // Outside a re-arrangement the guard keeps the windows where they are.
    const std::vector<HWND> before = z_order();
    ASSERT_EQ(before.size(), 2u);
    // Picks the lowest window, so the call would change the order if the guard let it through.
    SetWindowPos(before.back(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    EXPECT_EQ(z_order(), before);
    // The scene's re-arrangement puts the nearer layer (smaller order) on top.
    scene()->collect_windowed_sprites();
    EXPECT_EQ(z_order(), (std::vector<HWND> { high->window(), low->window() }));

    low->set_visible(0);
    EXPECT_FALSE(IsWindowVisible(low->window()));
    EXPECT_EQ(low->shown(), 0);
    low->set_visible(1);
    EXPECT_TRUE(IsWindowVisible(low->window()));
    // Showing re-arranged: the hidden-then-shown window is still below the nearer
    // one.
    EXPECT_EQ(z_order(), (std::vector<HWND> { high->window(), low->window() }));

    // The same value again neither repaints nor re-arranges: a changed z-order
    // stays.
    SetWindowPos(low->window(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    EXPECT_EQ(z_order(), (std::vector<HWND> { high->window(), low->window() }));
    // Validating first empties the update region, so the one pending afterwards comes from
    // InvalidateRect alone. A repaint inside set_visible would use it up, and GetUpdateRect would
    // then return zero.
    ValidateRect(low->window(), nullptr);
    InvalidateRect(low->window(), nullptr, FALSE);
    low->set_visible(1);
    RECT update {};
    EXPECT_TRUE(GetUpdateRect(low->window(), &update, FALSE)) << "a second set_visible(1) repainted";
}

TEST_F(WindowSpriteTest, SnapshotCopiesTheWindowIntoTheTextureAndHidesIt)
{
    window_sprite* s = created(rect_of(12, 6, 44, 22));
    // Covers the sprite's whole 32x16 area, so each copied pixel must have the content colour.
    HWND content = CreateWindowExA(
        0, "Yarro3DSpriteContent", "", WS_CHILD | WS_VISIBLE, 0, 0, 32, 16, s->window(), nullptr, nullptr, nullptr);
    ASSERT_NE(content, nullptr);

    s->set_visible(0);
    // A hidden window cannot be captured: the call fails and the mode stays off.
    EXPECT_FALSE(s->set_snapshot(true)) << "hidden";
    EXPECT_FALSE(s->in_snapshot_mode());
    s->set_visible(1);

    ASSERT_TRUE(s->set_snapshot(true));
    EXPECT_TRUE(s->in_snapshot_mode());
    // The two swap roles. In snapshot mode the real window is hidden and the sprite is drawn from
    // its texture, so is_visible() speaks of the drawn sprite and not of the window; leaving the
    // mode reverses both.
    EXPECT_FALSE(IsWindowVisible(s->window()));
    EXPECT_TRUE(s->is_visible());
    int32_t x = 0, y = 0, w = 0, h = 0;
    s->get_item_position(0, &x, &y);
    s->get_item_size(0, &w, &h);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);

    texture_library* textures = yarro3d::current_texture_library();
    auto* texture = static_cast<IDirect3DTexture8*>(textures->get_d3d_texture(s->get_texture()));
    ASSERT_NE(texture, nullptr);
    D3DLOCKED_RECT locked {};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // COLORREF keeps red in the lowest byte and D3DCOLOR keeps blue there, so the channels are
    // moved one by one, giving 0xFF2080C0.
    const D3DCOLOR want
        = 0xFF000000 | (GetRValue(k_content) << 16) | (GetGValue(k_content) << 8) | GetBValue(k_content);
    // Rows are stepped by Pitch in bytes, as a locked row may be longer than 32 * 4. Alpha is
    // forced to full before comparing, so only the colour channels count.
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 32; ++col)
            ASSERT_EQ(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + row * locked.Pitch)[col]
                    | 0xFF000000,
                want)
                << col << "," << row;
    texture->UnlockRect(0);

    ASSERT_TRUE(s->set_snapshot(false));
    EXPECT_TRUE(IsWindowVisible(s->window()));
    EXPECT_FALSE(s->is_visible());
}

} // namespace
