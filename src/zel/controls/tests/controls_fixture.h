#pragma once

// The windowed-control tests' world: the built-in Direct3D 8 device on a main
// window owned by the test thread, which is therefore the GUI thread; the
// engine's host-window handling on that window, an application reporting it,
// COM on the thread and the pattern controls registered.

#include "platform/com/objbase.h"
#include "platform/win32/tests/window_fixture.h"
#include "src/zel/controls/ax_control.h"
#include "src/zel/controls/tests/pattern_control.h"
#include "src/zel/host_window.h"
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace controls_test {

/// An ActiveX control on the pattern control that attaches its inner window at creation and counts its paints.
class PatternAx : public zel::ax::axControl {
public:
    explicit PatternAx(const char* prog_id = "Kavelin.PatternControl")
        : axControl(prog_id, pattern::window_class)
    {
    }
    void after_host_create() override { attach_control_window(); }
    void on_paint() override
    {
        ++paints;
        axControl::on_paint();
    }
    std::atomic<int> paints { 0 };
};

class ControlsTest : public zel::test::D3D8DeviceTest {
protected:
    void SetUp() override
    {
        zel::test::D3D8DeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Child windows paint only while the main window shows.
        ShowWindow(main, SW_SHOW);
        ASSERT_TRUE(zel::host_window().subclass(main));
        application = std::make_unique<zel::test::ApplicationScope>(main);
        pattern::record().clear();
        pattern::register_classes();
    }

    void TearDown() override
    {
        pattern::unregister_classes();
        application.reset();
        zel::host_window().unsubclass();
        CoUninitialize();
        zel::test::D3D8DeviceTest::TearDown();
    }

    /// Runs the function on another thread (the scene's) while this one serves the GUI.
    template <class Function>
    auto off_gui(Function function)
    {
        auto result = std::async(std::launch::async, std::move(function));
        EXPECT_TRUE(zel::test::pump_until(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }

    /// A control made through create on the scene's thread.
    std::shared_ptr<PatternAx> make_control(long x, long y, long w, long h,
        const char* prog_id = "Kavelin.PatternControl")
    {
        auto control = std::make_shared<PatternAx>(prog_id);
        EXPECT_TRUE(off_gui([&] { return control->create(x, y, w, h); }));
        return control;
    }

    std::unique_ptr<zel::test::ApplicationScope> application;
};

}
