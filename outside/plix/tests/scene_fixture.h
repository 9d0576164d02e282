#pragma once

// The real render manager, resource manager and event queue, with the scene
// manager under test in slot 0: the road from a module's scene document to
// the frames drawn and the sound played.

#include "outside/plix/media_object.h"
#include "outside/plix/scene_manager.h"
#include "platform/com/objbase.h"
#include "src/rm/event_queue.h"
#include "src/rm/tests/render_manager_fixture.h"
#include "src/zel/audio_driver.h"
#include "src/zel/plugins.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plix_test {

using namespace rm_test;

/// Hands every call to the scene manager under test, and runs the test's
/// function in the frame's update, on the render thread.
class Forwarding final : public plix::plixISceneManager {
public:
    explicit Forwarding(plix::SceneManager& real) : m_real(real) { }
    void load_document(const wchar_t* url) override { m_real.load_document(url); }
    void reserved1() override { }
    void module_opened() override { m_real.module_opened(); }
    void reserved3() override { }
    void reserved4() override { }
    void set_state(int state) override { m_real.set_state(state); }
    void update(std::uint64_t microseconds, int* out) override
    {
        m_real.update(microseconds, out);
        ++updates;
        if (hook)
            hook();
    }
    plix::plixIMediaObject* get_composition_a() override { return m_real.get_composition_a(); }
    plix::plixIMediaObject* get_composition_b() override { return m_real.get_composition_b(); }
    void reserved9() override { }
    void reserved10() override { }
    void reserved11() override { }
    void reserved12() override { }
    void reserved13() override { }
    plix::plixIMediaObject* get_composition_c() override { return nullptr; }
    void on_activate() override { m_real.on_activate(); }
    void on_deactivate() override { m_real.on_deactivate(); }
    void report_event(const wchar_t* name, ...) override
    {
        va_list arguments;
        va_start(arguments, name);
        const wchar_t* first = va_arg(arguments, const wchar_t*);
        va_end(arguments);
        m_real.report_event(name, first, nullptr);
    }
    void report_resource_event(const wchar_t* name, ...) override
    {
        va_list arguments;
        va_start(arguments, name);
        const wchar_t* first = va_arg(arguments, const wchar_t*);
        va_end(arguments);
        m_real.report_resource_event(name, first, nullptr);
    }
    void module_opening() override { m_real.module_opening(); }

    std::atomic<std::uint64_t> updates = 0;
    std::function<void()> hook;

private:
    plix::SceneManager& m_real;
};

/// The render manager and resource manager of rm_test::RenderManager over
/// the module cat:entry (files added by a deriving fixture's constructor),
/// with the scene manager under test in slot 0 (through Forwarding), the
/// stream and image-decoder plug-ins loaded and OpenAL on its null device.
class SceneFixture : public RenderManager {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        zel::unload_stream_plugins();
        zel::load_stream_plugins(nullptr);
        zel::unload_imagedecoder_plugins();
        zel::load_imagedecoder_plugins(nullptr);
        std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"OpenAL");
        ASSERT_TRUE(driver);
        ASSERT_NO_THROW(driver->init(1, nullptr, 2, 44100, 16));
        RenderManager::SetUp();
        ASSERT_TRUE(manager);
        m_context.event_queue = &rm::event_queue();
        scene = std::make_unique<plix::SceneManager>(m_context);
        forwarding = std::make_unique<Forwarding>(*scene);
        m_context.scene_manager = forwarding.get();
    }

    void TearDown() override
    {
        if (manager)
            pause();
        scene.reset();
        m_context.scene_manager = &m_scene;
        RenderManager::TearDown();
        forwarding.reset();
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
        zel::unload_imagedecoder_plugins();
        CoUninitialize();
    }

    /// Runs the function in the next frame's update, on the render thread.
    void in_frame(const std::function<void()>& function)
    {
        std::atomic<bool> done = false;
        forwarding->hook = [&] {
            if (!done) {
                function();
                done = true;
            }
        };
        manager->pause(false, false);
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
        pause();
        forwarding->hook = nullptr;
    }

    /// Lets that many frames run.
    void frames(std::uint64_t count)
    {
        const std::uint64_t target = forwarding->updates + count;
        manager->pause(false, false);
        EXPECT_TRUE(pump_until([&] { return forwarding->updates >= target; }));
        pause();
    }

    /// What the render manager opens a module with.
    void open_module()
    {
        in_frame([&] {
            scene->module_opening();
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
            scene->module_opened();
            scene->set_state(0);
        });
    }

    plix::MediaObject* medium(plix::Scene* in, const std::string& id)
    {
        for (plix::MediaObject* object : in ? in->media() : std::vector<plix::MediaObject*> {}) {
            if (object->id() == id)
                return object;
        }
        return nullptr;
    }

    std::string log_text() { return m_log.get_text(true); }

    std::unique_ptr<plix::SceneManager> scene;
    std::unique_ptr<Forwarding> forwarding;
};

}
