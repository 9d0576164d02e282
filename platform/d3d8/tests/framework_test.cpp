// The application framework on a real top-level window: enumeration through
// the confirm filter, device creation from settings and the device-object
// callbacks around a reset.

#include "platform/d3d8/framework.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HWND make_window(int width, int height)
{
    // A static initialiser runs once per process; registering the same class name a second time
    // would fail.
    static const bool registered = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KavD3D8FrameworkWindow";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // A popup without a border has a client area equal to the requested size, which the
    // back-buffer width check relies on.
    return CreateWindowExA(0, "KavD3D8FrameworkWindow", "framework", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
        nullptr, nullptr, nullptr, nullptr);
}

// Records the framework's callbacks by name so tests can compare their exact order. The
// constructor argument decides whether confirm_device accepts or refuses what it is offered.
class RecordingFramework : public D3DFramework {
public:
    explicit RecordingFramework(bool accept = true)
        : m_accept(accept)
    {
        // Asking for depth with at least one stencil bit is what leads to the D3DFMT_D24S8
        // expected below.
        m_use_depth_buffer = true;
        m_min_stencil_bits = 1;
    }
    // The release must happen here: once the base destructor runs, virtual calls no longer reach
    // these overrides. It also runs after a test has already called release_all.
    ~RecordingFramework() override { release_all(); }

    std::vector<std::string> calls;

protected:
    HRESULT confirm_device(const D3DCAPS8&, DWORD, D3DFORMAT) override { return m_accept ? D3D_OK : E_FAIL; }
    HRESULT one_time_scene_init() override { return note("init"); }
    HRESULT init_device_objects() override { return note("create"); }
    HRESULT restore_device_objects() override { return note("restore"); }
    HRESULT invalidate_device_objects() override { return note("invalidate"); }
    HRESULT delete_device_objects() override { return note("delete"); }
    HRESULT final_cleanup() override { return note("cleanup"); }

private:
    // Reports success so that the framework carries on to its next callback.
    HRESULT note(const char* what)
    {
        calls.push_back(what);
        return D3D_OK;
    }

    bool m_accept;
};

TEST(FrameworkTest, CreatesAndResetsADeviceFromItsSettings)
{
    HWND window = make_window(160, 120);
    ASSERT_NE(window, nullptr);
    {
        // The inner scope destroys the framework, and the device with it, before the window goes.
        RecordingFramework framework;
        ASSERT_TRUE(framework.take_window(window));
        ASSERT_FALSE(framework.adapters().empty());
        const D3DFrameworkAdapter& adapter = framework.adapters()[0];
        ASSERT_FALSE(adapter.devices.empty());
        EXPECT_EQ(adapter.devices[0].type, D3DDEVTYPE_HAL);
        EXPECT_TRUE(adapter.devices[0].can_run_windowed);
        EXPECT_FALSE(adapter.devices[0].modes.empty());

        // A device's modes are indexes into its adapter's mode list, hence the double lookup. The
        // back buffer still takes its width, 160, from the window.
        framework.settings() = D3DFrameworkSettings { 0, 0, adapter.modes[adapter.devices[0].modes[0]], true };
        ASSERT_TRUE(framework.create_device_from_settings());
        ASSERT_NE(framework.device(), nullptr);
        EXPECT_EQ(framework.back_buffer_description().Width, 160u);
        EXPECT_EQ(framework.presentation().AutoDepthStencilFormat, D3DFMT_D24S8);
        EXPECT_EQ(framework.calls, (std::vector<std::string> { "init", "create", "restore" }));

        // Emptied before each phase, so a comparison sees only that phase's callbacks.
        framework.calls.clear();
        ASSERT_EQ(KavD3D8LoseDevice(framework.device()), D3D_OK);
        ASSERT_EQ(KavD3D8AllowReset(framework.device()), D3D_OK);
        EXPECT_EQ(framework.reset_device(), D3D_OK);
        EXPECT_EQ(framework.device()->TestCooperativeLevel(), D3D_OK);
        // A reset keeps the device, so only the invalidate and restore pair runs, without delete
        // or create.
        EXPECT_EQ(framework.calls, (std::vector<std::string> { "invalidate", "restore" }));

        framework.calls.clear();
        framework.release_all();
        EXPECT_EQ(framework.device(), nullptr);
        // Tear-down mirrors creation: restored objects are invalidated first, then deleted, and
        // the one-time clean-up comes last.
        EXPECT_EQ(framework.calls, (std::vector<std::string> { "invalidate", "delete", "cleanup" }));
    }
    DestroyWindow(window);
}

TEST(FrameworkTest, ConfirmFilterCanRefuseEverything)
{
    HWND window = make_window(64, 64);
    ASSERT_NE(window, nullptr);
    {
        RecordingFramework framework(false);
        // With every candidate refused, taking the window fails, the adapter list stays empty, and
        // creating a device fails too.
        EXPECT_FALSE(framework.take_window(window));
        EXPECT_TRUE(framework.adapters().empty());
        EXPECT_FALSE(framework.create_device_from_settings());
    }
    DestroyWindow(window);
}

} // namespace
