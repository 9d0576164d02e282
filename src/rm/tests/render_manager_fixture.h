#pragma once

// The render manager made through its export on zel's Direct3D 8 device over a
// main window of the test thread, with the real resource manager over a depot
// repository, a recording scene manager and an application in the context.

#include "outside/plix/testing/recording_media_object.h"
#include "outside/plix/testing/recording_scene_manager.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "platform/win32/sdl_events.h"
#include "platform/win32/windows.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/rm/event_queue.h"
#include "src/rm/kav_rm.h"
#include "src/rm/render_manager.h"
#include "src/rm/render_object.h"
#include "src/zel/events.h"
#include "src/zel/plugins.h"
#include "src/zel/render_device.h"
#include "src/zel/updatable.h"
#include "src/zel/zel_context.h"
#include "src/zel/tests/test_application.h"
#include "src/zel/tests/test_device.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rm_test {

using namespace depot_test;
using namespace std::chrono_literals;
using plix_test::RecordingMediaObject;
using plix_test::RecordingSceneManager;
using zel::test::pump_until;

constexpr long k_width = 64;
constexpr long k_height = 64;

/// The device's back buffer as 0xRRGGBB values, row by row (k_width a row);
/// empty when it cannot be read.
inline std::vector<D3DCOLOR> back_buffer(zel::RenderDevice& device)
{
    return d3d8_test::read_back_buffer(static_cast<IDirect3DDevice8*>(device.get_device()));
}

inline zel::DeviceMode windowed_mode(HWND window, long width = k_width, long height = k_height)
{
    zel::DeviceMode mode {};
    mode.width = width;
    mode.height = height;
    mode.bits_per_pixel = 32;
    mode.frequency = 60;
    mode.windowed = 1;
    std::wcscpy(mode.driver, L"Direct3D8");
    mode.window = window;
    return mode;
}

inline const char* main_class()
{
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "rmTestMain";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "rmTestMain";
}

/// Counts its restores and notes how many scene-manager calls came before the first.
class RecordingApplication : public zel::test::TestApplication {
public:
    RecordingApplication(HWND window, RecordingSceneManager& scene) : TestApplication(window), m_scene(scene) { }
    int restore() override
    {
        if (restores.fetch_add(1) == 0)
            scene_calls_before = m_scene.calls().size();
        return 0;
    }
    std::atomic<int> restores { 0 };
    std::size_t scene_calls_before = 0;

private:
    RecordingSceneManager& m_scene;
};

/// The render manager made through its export on the built-in Direct3D 8
/// device over a main window of the test thread, the real resource manager over
/// a repository holding the module cat:entry, a recording scene manager in slot
/// 0 and an application in slot 3.
class RenderManager : public DepotTest {
protected:
    void SetUp() override
    {
        std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "entry"));
        entries.push_back({ "page.txt", "entry page" });
        // A deriving fixture's file takes the place of a default one of the same name.
        for (const ZipEntry& extra : m_extra_entries)
            std::erase_if(entries, [&](const ZipEntry& entry) { return entry.name == extra.name; });
        entries.insert(entries.end(), m_extra_entries.begin(), m_extra_entries.end());
        ASSERT_EQ(import(make_package("entry.kav", entries)), 0);
        m_context.message_log = &m_log;
        m_context.scene_manager = &m_scene;
        ASSERT_EQ(CreateResourceManager(&m_context), 0);

        main = CreateWindowExA(0, main_class(), "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, m_window_width,
            m_window_height, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        m_application = std::make_unique<RecordingApplication>(main, m_scene);
        m_context.application = m_application.get();
        m_context.render_manager = nullptr;
        m_context.event_queue = nullptr;
        const zel::DeviceMode mode = windowed_mode(main);
        ASSERT_EQ(CreateRenderManager(L"Direct3D8", &mode, &m_context, true), 0);
        ASSERT_NE(m_context.render_manager, nullptr);
        manager = std::dynamic_pointer_cast<rm::rmRenderManager>(
            static_cast<rm::rmRenderManager*>(m_context.render_manager)->shared_from_this());
        ASSERT_TRUE(manager);
    }

    void TearDown() override
    {
        if (manager) {
            manager->terminate();
            manager.reset();
        }
        m_context.render_manager = nullptr;
        m_context.event_queue = nullptr;
        m_context.application = nullptr;
        m_context.scene_manager = nullptr;
        DestroyResourceManager();
        m_context.message_log = nullptr;
        m_context.resource_provider = nullptr;
        if (main)
            DestroyWindow(main);
    }

    /// Lets the loop run until the scene manager has had that many more
    /// updates, serving the window thread meanwhile, then pauses it.
    void run_frames(std::uint64_t count)
    {
        const std::uint64_t target = m_scene.updates() + count;
        manager->pause(false, false);
        EXPECT_TRUE(pump_until([&] { return m_scene.updates() >= target; }));
        pause();
    }

    /// Runs the function once on the render thread, in the scene manager's
    /// update of the next frame, and pauses the loop again.
    void on_render_thread(const std::function<void()>& function)
    {
        std::atomic<bool> done = false;
        m_scene.on_update = [&] {
            if (!done) {
                function();
                done = true;
            }
        };
        manager->pause(false, false);
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
        pause();
        m_scene.on_update = nullptr;
    }

    /// Sets the world matrix as the player does: stage (0, 0) at the top
    /// left, y growing downwards, on a stage that many pixels high.
    void stage_from_top_left(long height = k_height)
    {
        zel::mat4 flip;
        flip.m[5] = -1.0f;
        flip.m[10] = -1.0f;
        zel::mat4 translation;
        translation.m[13] = -static_cast<float>(height);
        manager->set_world_mat(flip * translation);
    }

    /// Pauses the loop and waits for the frame in progress.
    void pause()
    {
        auto paused = std::async(std::launch::async, [this] { manager->pause(true, true); });
        EXPECT_TRUE(pump_until([&] { return paused.wait_for(0s) == std::future_status::ready; }));
    }

    std::wstring resolved(const std::wstring& reference)
    {
        wchar_t buffer[512] {};
        m_context.resource_manager->resolve(reference.c_str(), buffer, 512);
        return buffer;
    }

    kav::kavContext& m_context = kav::kavContext::instance();
    kav::MessageLog m_log;
    RecordingSceneManager m_scene;
    std::unique_ptr<RecordingApplication> m_application;
    /// More files of cat:entry, set by a deriving fixture's constructor.
    std::vector<ZipEntry> m_extra_entries;
    /// The main window's size, set by a deriving fixture's constructor: the
    /// device draws no more of a larger display mode than the window first had.
    long m_window_width = 300;
    long m_window_height = 200;
    HWND main = nullptr;
    std::shared_ptr<rm::rmRenderManager> manager;
};

}
