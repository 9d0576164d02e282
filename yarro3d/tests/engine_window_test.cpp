/*
 * Runs the engine's window layer in its two forms: on a device the host made, and on a window for
 * which the engine makes its own device. A host engine takes its size from the device and must be
 * told through set_mode after a reset. An engine with its own window chooses a mode, draws, and
 * recovers from a lost device inside begin_scene. Helpers reach the renderer and viewport through
 * the global accessors, so they need a current engine. Where a test makes a window, it destroys
 * the engine first and the window afterwards.
 */
#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/win32/windows.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <string>
#include <vector>

using namespace yarro3d_test;

namespace {

struct Delivered {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// Global because a window procedure has no other place to leave its records. It keeps its contents
// between tests, so a test clears it before sending.
std::vector<Delivered> g_delivered;

// Records messages from WM_USER upwards and answers 77, a result the sender can recognise. Lower
// messages, such as those sent during creation, go to the default procedure and leave no record.
LRESULT recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message >= WM_USER) {
        g_delivered.push_back({ message, wparam, lparam });
        return 77;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

HWND make_window(int width, int height)
{
    // A static initialised by a lambda, so the class is registered once per process; a second
    // registration under the same name would fail.
    static const bool registered = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = recording_procedure;
        wc.lpszClassName = "Yarro3DTestWindow";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "Yarro3DTestWindow", "yarro3d", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
        nullptr, nullptr, nullptr);
}

// The accessor gives the interface, and the cast reaches members of the concrete renderer. It is
// unchecked, so the current renderer must really be of this class.
yarro3d::renderer* current_renderer()
{
    return static_cast<yarro3d::renderer*>(get_irenderer());
}

// Reads the viewport of the current engine without a null check, so call it just while an engine
// is current.
D3DVIEWPORT8 current_rect()
{
    D3DVIEWPORT8 rect {};
    get_ivplib()->get_current_viewport()->get_rect(&rect);
    return rect;
}

TEST_F(EngineTest, HostDeviceIsReadAgainAfterTheHostsReset)
{
    IDirect3DDevice8* device = make_device(64, 48);
    ASSERT_NE(root()->create_engine(device, 1), nullptr);
    yarro3d::iengine* window = get_iengine();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(current_renderer()->get_device(), device);
    // A host engine knows the device but has no window of its own.
    EXPECT_EQ(window->get_window(), nullptr);
    int width = 0;
    int height = 0;
    window->get_size(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(window->get_depth_format(), D3DFMT_D24S8);
    EXPECT_EQ(window->get_target_format(), D3DFMT_X8R8G8B8);
    EXPECT_EQ(window->get_depth_bits(), 0);
    EXPECT_EQ(current_rect().Width, 64u);
    EXPECT_EQ(current_rect().Height, 48u);
    yarro3d::engine* e = root()->get_current_engine();
    EXPECT_EQ(e->default_viewport()->get_width(), 64);

    // The host resets its device to a new size, then tells the engine.
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 128;
    p.BackBufferHeight = 96;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    // The size and depth passed here don't matter on a host device: the engine reads the device
    // again and ends up with 128 by 96, not 1024 by 768. The call still reports success.
    EXPECT_TRUE(window->set_mode(1024, 768, 32, false));
    window->get_size(&width, &height);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 96);
    EXPECT_EQ(current_rect().Width, 128u);
    EXPECT_EQ(current_rect().Height, 96u);
    D3DVIEWPORT8 device_viewport {};
    device->GetViewport(&device_viewport);
    // The device's own viewport must agree with the engine's record of it.
    EXPECT_EQ(device_viewport.Width, 128u);

    // get_size writes nothing without a width, and a host engine subclasses nothing.
    height = -5;
    window->get_size(nullptr, &height);
    EXPECT_EQ(height, -5);
    HWND other = make_window(32, 32);
    window->attach_window(other);
    // This window property is where the engine leaves its mark when it subclasses a window, so its
    // absence shows that the window was left alone.
    EXPECT_EQ(GetPropA(other, "Y3DEnginePointer"), nullptr);
    EXPECT_TRUE(root()->destroy_engine_by_key(reinterpret_cast<uintptr_t>(device)));
    DestroyWindow(other);
}

TEST_F(EngineTest, AHostDeviceWithoutARenderTargetFallsBackToItsViewport)
{
    IDirect3DDevice8* real = make_device(64, 48);
    auto* wrapper = new ForwardingDevice(real);
    // Must be set before the engine is created, since that is when the size is read. With no
    // render target to ask, the engine takes the 40 by 30 viewport and not the 64 by 48 back
    // buffer.
    wrapper->fail_render_target = true;
    const D3DVIEWPORT8 part { 8, 4, 40, 30, 0.0f, 1.0f };
    real->SetViewport(&part);
    ASSERT_NE(root()->create_engine(wrapper, 1), nullptr);
    EXPECT_EQ(current_rect().Width, 40u);
    EXPECT_EQ(current_rect().Height, 30u);
    // The wrapper is not in the fixture's device list, so the test destroys the engine itself and
    // then drops the last reference to the wrapper.
    yarro3d::root::instance().destroy_all();
    EXPECT_EQ(wrapper->Release(), 0u);
}

TEST_F(EngineTest, OwnWindowDrawsLosesAndResetsItsDevice)
{
    HWND window = make_window(320, 240);
    ASSERT_NE(window, nullptr);
    yarro3d::engine* e = root()->create_engine_rect(window, 0, 0, 320, 240);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_user_word(), reinterpret_cast<uintptr_t>(window));
    // Engines made this way are kept under their window. A second call returns the same engine and
    // ignores the new rectangle, so the width checked below is still 320.
    EXPECT_EQ(root()->create_engine_rect(window, 0, 0, 10, 10), e);
    yarro3d::iengine* engine_window = get_iengine();
    EXPECT_EQ(engine_window->get_window(), window);
    EXPECT_TRUE(engine_window->is_windowed());
    EXPECT_EQ(engine_window->get_desktop_bits(), 32);
    EXPECT_EQ(engine_window->get_desktop_format(), D3DFMT_X8R8G8B8);
    EXPECT_EQ(engine_window->get_depth_format(), D3DFMT_D24S8);
    // make_window doesn't ask for this style, so the engine must have added it.
    EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_CLIPCHILDREN);
    EXPECT_EQ(current_rect().Width, 320u);

    IDirect3DDevice8* device = current_renderer()->get_device();
    ASSERT_NE(device, nullptr);
    DWORD ambient = 0;
    device->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0x50505050u);

    EXPECT_TRUE(engine_window->begin_scene());
    EXPECT_TRUE(engine_window->is_device_ready());
    EXPECT_TRUE(engine_window->end_scene());
    EXPECT_TRUE(engine_window->present());
    EXPECT_EQ(current_renderer()->frame_number(), 1u);

    // Made and applied before the loss, so that the failure after the reset can be put down to the
    // reset.
    const int block = current_renderer()->create_state_block(D3DSBT_ALL);
    EXPECT_EQ(current_renderer()->apply_state_block(block), D3D_OK);
    ASSERT_EQ(KavD3D8LoseDevice(device), D3D_OK);
    // On a lost device begin_scene still returns true, so its result alone doesn't say that
    // drawing is possible; is_device_ready does, and present fails.
    EXPECT_TRUE(engine_window->begin_scene());
    EXPECT_FALSE(engine_window->is_device_ready());
    EXPECT_FALSE(engine_window->present());
    // Until this call the device stays lost; afterwards the next begin_scene can reset it.
    ASSERT_EQ(KavD3D8AllowReset(device), D3D_OK);
    // The reset goes through the framework, which invalidates the device objects first.
    EXPECT_FALSE(engine_window->begin_scene());
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // The token belonged to the device state before the reset and is no longer valid, so whoever
    // holds a state block must create it again.
    EXPECT_NE(current_renderer()->apply_state_block(block), D3D_OK);
    // The call that performed the reset returned false, so that frame is skipped and drawing
    // resumes with this one.
    EXPECT_TRUE(engine_window->begin_scene());
    EXPECT_TRUE(engine_window->end_scene());
    EXPECT_TRUE(engine_window->present());

    root()->destroy_engine(e);
    DestroyWindow(window);
}

TEST_F(EngineTest, SubclassingForwardsEveryMessageAndIsUndone)
{
    HWND window = make_window(160, 120);
    ASSERT_NE(window, nullptr);
    // Taken before the engine exists, so that it can be compared both after subclassing and after
    // the engine is gone.
    const LONG_PTR original = GetWindowLongPtrA(window, GWLP_WNDPROC);
    ASSERT_NE(root()->create_engine_rect(window, 0, 0, 160, 120), nullptr);
    get_iengine()->attach_window(window);
    EXPECT_NE(GetPropA(window, "Y3DEnginePointer"), nullptr);
    EXPECT_NE(GetWindowLongPtrA(window, GWLP_WNDPROC), original);

    g_delivered.clear();
    // The 77 comes from the window's own procedure, so the subclass must pass on the result as
    // well as the message and both parameters.
    EXPECT_EQ(SendMessageA(window, WM_USER + 5, 11, 22), 77);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(g_delivered[0].wparam, 11u);
    EXPECT_EQ(g_delivered[0].lparam, 22);

    // The engine has to go while the window still exists, because the property and the old
    // procedure are put back on that window.
    yarro3d::root::instance().destroy_all();
    EXPECT_EQ(GetPropA(window, "Y3DEnginePointer"), nullptr);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), original);
    DestroyWindow(window);
}

TEST_F(EngineTest, ModeChoice)
{
    HWND window = make_window(200, 100);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(root()->create_engine_rect(window, 0, 0, 200, 100), nullptr);
    auto* engine_window = root()->get_current_engine()->window();
    ASSERT_NE(engine_window, nullptr);

    // The display mode chosen may be larger than the size asked for, hence the comparisons with at
    // least 640 and 480 below.
    ASSERT_TRUE(engine_window->set_mode(640, 480, 32, false));
    const D3DDISPLAYMODE chosen = engine_window->settings().mode;
    EXPECT_GE(chosen.Width, 640u);
    EXPECT_GE(chosen.Height, 480u);
    EXPECT_EQ(chosen.Format, D3DFMT_X8R8G8B8);
    // The first mode of the list that is large enough.
    const auto& adapter = engine_window->adapters().at(0);
    // Walks the list in the order the adapter gives it and stops at the first match, so a closer
    // fit further down doesn't count.
    for (const D3DDISPLAYMODE& mode : adapter.modes) {
        if (mode.Format == D3DFMT_X8R8G8B8 && mode.Width >= 640 && mode.Height >= 480) {
            EXPECT_EQ(mode.Width, chosen.Width);
            EXPECT_EQ(mode.Height, chosen.Height);
            break;
        }
    }
    // The renderer follows the device the window made.
    EXPECT_EQ(current_renderer()->get_device(), engine_window->own_device());
    // The viewport has the requested width, even where the chosen display mode is wider.
    EXPECT_EQ(current_rect().Width, 640u);

    // Unlike the first call, this one passes true as its last argument and a width of 641, and it
    // is refused. A depth of 24 bits is refused as well.
    EXPECT_FALSE(engine_window->set_mode(641, 480, 32, true));
    EXPECT_FALSE(engine_window->set_mode(640, 480, 24, false));
    yarro3d::root::instance().destroy_all();
    DestroyWindow(window);
}

// A null window must leave no half-made engine behind as the current one.
TEST_F(EngineTest, OwnWindowFailsWithoutAWindow)
{
    EXPECT_EQ(root()->create_engine_rect(nullptr, 0, 0, 100, 100), nullptr);
    EXPECT_EQ(root()->get_current_engine(), nullptr);
}

} // namespace
