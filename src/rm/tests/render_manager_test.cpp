#include "src/rm/tests/render_manager_fixture.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/rm/flash.h"
#include "src/rm/held_count.h"
#include "src/rm/quicktime.h"
#include "src/rm/render_object_factory.h"
#include "src/rm/rotation_math.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/zel/host_window.h"
#include "src/zel/zel_context.h"
#include "yarro3d/core/accessors.h"

#include <memory>
#include <regex>

namespace {

using namespace rm_test;

/// Counts the engine's per-frame updates.
class CountingUpdatable : public zel::Updatable {
public:
    void update(std::uint64_t) override { ++updates; }
    std::atomic<int> updates { 0 };
};

/// A render object for the factory's tests: loads and steps are logged by
/// its number; media of type 0x1301 get one without a loadable.
class TestKind final : public rm::rmRenderObject, public rm::rmIRenderObjectEntry, public rm::rmILoadable {
public:
    struct Log {
        std::mutex lock;
        std::vector<int> loads;
        std::vector<int> updates;
        std::vector<int> destroyed;
    };
    static Log& log()
    {
        static Log instance;
        return instance;
    }
    static inline std::atomic<int> s_made { 0 };

    explicit TestKind(plix::plixIMediaObject* media) : rmRenderObject(media), number(s_made.fetch_add(1)) { }
    ~TestKind() override
    {
        std::lock_guard lock(log().lock);
        log().destroyed.push_back(number);
    }

    rm::rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    rm::rmILoadable* get_loadable() override { return media->type == rm::media_image ? nullptr : this; }
    void update(std::uint64_t) override
    {
        std::lock_guard lock(log().lock);
        log().updates.push_back(number);
    }
    bool load() override
    {
        std::lock_guard lock(log().lock);
        log().loads.push_back(number);
        return true;
    }
    bool save(const wchar_t*) override { return false; }

    static rm::rmIRenderObjectEntry* make(plix::plixIMediaObject* media) { return new TestKind(media); }

    const int number;
};

/// Puts the test kind into the factory for some types while it lives, and
/// gives back the rows it replaced.
class KindRows {
public:
    explicit KindRows(std::vector<std::uint16_t> types) : m_types(std::move(types))
    {
        auto& kinds = rm::render_object_kinds();
        for (std::uint16_t type : m_types) {
            if (auto found = kinds.find(type); found != kinds.end())
                m_kept.emplace(type, found->second);
            kinds[type] = &TestKind::make;
        }
        std::lock_guard lock(TestKind::log().lock);
        TestKind::log().loads.clear();
        TestKind::log().updates.clear();
        TestKind::log().destroyed.clear();
        TestKind::s_made = 0;
    }
    ~KindRows()
    {
        auto& kinds = rm::render_object_kinds();
        for (std::uint16_t type : m_types)
            kinds.erase(type);
        kinds.insert(m_kept.begin(), m_kept.end());
    }

private:
    std::vector<std::uint16_t> m_types;
    std::map<std::uint16_t, rm::render_object_maker> m_kept;
};


std::shared_ptr<kav::kav_message> message(long id, long param = 0)
{
    return std::shared_ptr<kav::kav_message>(new kav::kav_message(id, param));
}

std::shared_ptr<kav::kav_message> command(const wchar_t* name, const wchar_t* argument)
{
    return std::shared_ptr<kav::kav_message>(new zel::communication_event(name, argument));
}

}

TEST_F(RenderManager, CreationPublishesTheQueueAndTheManagerAndLeavesTheLoopPaused)
{
    EXPECT_EQ(m_context.event_queue, &rm::event_queue());
    EXPECT_EQ(m_context.render_manager, static_cast<rm::rmIRenderManager*>(manager.get()));
    EXPECT_EQ(zel::zelContext::instance().render_manager, manager.get());
    ASSERT_TRUE(manager->get_device());
    EXPECT_NE(manager->get_device()->get_device(), nullptr);
    EXPECT_EQ(manager->get_mode().width, k_width);
    EXPECT_EQ(manager->get_mode().window, main);
    EXPECT_TRUE(manager->is_pause());

    // A paused loop runs no frames; resumed, it does.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(m_scene.updates(), 0u);
    run_frames(2);

    DestroyRenderManager();
    EXPECT_EQ(m_context.render_manager, static_cast<rm::rmIRenderManager*>(manager.get()));
    run_frames(1);
}

TEST_F(RenderManager, AnUnknownDriverThrowsAndLeavesTheManagerSlotAlone)
{
    // The engine answers an unknown name with the device it has, if any: the player makes one manager.
    manager->terminate();
    manager.reset();
    ASSERT_FALSE(zel::zelContext::instance().device);
    kav::kavContext context;
    const zel::DeviceMode mode = windowed_mode(main);
    kav::testing::TraceCapture capture;
    try {
        CreateRenderManager(L"NoSuchDriver", &mode, &context, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not init render device");
    }
    EXPECT_TRUE(std::regex_search(capture.text(),
        std::regex(R"(\.\\src\\rm\\rmRenderManager\(134\) :  \(\d\d/\d\d/\d\d \d\d:\d\d:\d\d \d+\) -  \(throw\) ->\n)")))
        << capture.text();
    EXPECT_EQ(context.render_manager, nullptr);
    EXPECT_EQ(context.event_queue, &rm::event_queue());
}

TEST_F(RenderManager, WithoutADirect3DDeviceTheManagerIsStillMade)
{
    manager->terminate();
    manager.reset();
    zel::test::TestDevice* made = nullptr;
    struct Factory : zel::RenderDeviceFactory {
        zel::test::TestDevice** made;
        explicit Factory(zel::test::TestDevice** out) : made(out) { }
        const wchar_t* name() override { return L"RmTestDevice"; }
        zel::RenderDevice* create() override { return *made = new zel::test::TestDevice(L"RmTestDevice"); }
    } factory(&made);
    zel::render_device_plugins()[L"RmTestDevice"] = zel::device_plugin { {}, &factory, {} };

    kav::kavContext context;
    res::resIResourceManager* const resources = m_context.resource_manager;
    context.resource_manager = resources;
    m_context.resource_manager = nullptr;
    const zel::DeviceMode mode = windowed_mode(main);
    EXPECT_EQ(CreateRenderManager(L"RmTestDevice", &mode, &context, true), 0);
    // The resource manager reaches the process-wide context for the 3D objects' sake.
    EXPECT_EQ(m_context.resource_manager, resources);
    m_context.resource_manager = resources;
    zel::render_device_plugins().erase(L"RmTestDevice");
    ASSERT_NE(made, nullptr);
    ASSERT_NE(context.render_manager, nullptr);
    auto* other = static_cast<rm::rmRenderManager*>(context.render_manager);
    EXPECT_EQ(other->get_device()->get_device(), nullptr);
    EXPECT_EQ(other->get_mode().window, main);
    // No 3D engine, and no file library for one.
    EXPECT_EQ(get_iyarro3d()->get_current_engine(), nullptr);
    EXPECT_EQ(other->file_library(), nullptr);
    std::shared_ptr<kav::ThreadOfControl> thread = other->shared_from_this();
    thread->terminate();
}

TEST_F(RenderManager, EachFrameUpdatesTheSceneManagerThenAsksForTheCompositions)
{
    run_frames(3);
    EXPECT_EQ(m_scene.last_out(), -1);
    const std::vector<std::string> calls = m_scene.frame_calls();
    ASSERT_GE(calls.size(), 12u);
    ASSERT_EQ(calls.size() % 4, 0u);
    for (std::size_t i = 0; i < calls.size(); i += 4) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i], "update");
        EXPECT_EQ(calls[i + 1], "get_composition_a");
        EXPECT_EQ(calls[i + 2], "get_composition_b");
        EXPECT_EQ(calls[i + 3], "get_composition_c");
    }
}

TEST_F(RenderManager, ACompositionIsActivatedWhenItBecomesCurrentWithItsInnerCompositions)
{
    RecordingMediaObject inner(rm::media_composition);
    RecordingMediaObject image(rm::media_image);
    RecordingMediaObject x(rm::media_composition, { &image, &inner });
    RecordingMediaObject y(rm::media_composition);
    RecordingMediaObject no_children(rm::media_composition);
    no_children.no_array = true;

    m_scene.composition_a = &x;
    run_frames(3);
    // An activation asks for the children twice: for its 3D scenes, then for
    // its inner compositions.
    EXPECT_EQ(x.calls("children_array"), 2) << "the same composition every frame";
    EXPECT_EQ(x.calls("release_children"), 2);
    EXPECT_EQ(inner.calls("children_array"), 2) << "inner compositions too";
    EXPECT_EQ(image.calls("children_array"), 0);

    m_scene.composition_a = &y;
    run_frames(2);
    m_scene.composition_a = nullptr; // null keeps the current one
    run_frames(2);
    EXPECT_EQ(y.calls("children_array"), 2);
    m_scene.composition_a = &x;
    run_frames(2);
    EXPECT_EQ(x.calls("children_array"), 4) << "X, Y, X";
    EXPECT_EQ(inner.calls("children_array"), 4);

    // B and C are followed each on its own; a composition without an array has no children.
    m_scene.composition_b = &x;
    m_scene.composition_c = &no_children;
    run_frames(2);
    EXPECT_EQ(x.calls("children_array"), 6);
    EXPECT_EQ(no_children.calls("children_array"), 2);
    EXPECT_EQ(no_children.calls("release_children"), 0);
}

TEST_F(RenderManager, WithoutASceneManagerAFrameUpdatesNothing)
{
    KindRows rows({ rm::media_animation });
    RecordingMediaObject animation(rm::media_animation);
    ASSERT_EQ(manager->create_render_object(&animation), S_OK);
    auto counting = std::make_shared<CountingUpdatable>();
    counting->start_update();

    m_context.scene_manager = nullptr;
    const std::uint64_t frames = manager->frame_count();
    manager->pause(false, false);
    EXPECT_TRUE(pump_until([&] { return manager->frame_count() >= frames + 4; }));
    pause();
    EXPECT_EQ(counting->updates.load(), 0);
    {
        std::lock_guard lock(TestKind::log().lock);
        EXPECT_TRUE(TestKind::log().updates.empty());
    }

    m_context.scene_manager = &m_scene;
    run_frames(2);
    EXPECT_GE(counting->updates.load(), 2);
    {
        std::lock_guard lock(TestKind::log().lock);
        EXPECT_GE(TestKind::log().updates.size(), 2u);
    }
    counting->stop_update();
    EXPECT_EQ(manager->destroy_render_object(&animation), S_OK);
}

TEST_F(RenderManager, OpeningAModuleRestoresTellsTheSceneManagerAndSetsTheModuleBase)
{
    m_context.resource_manager->set_module_base(L"kav-module://cat:other");
    std::vector<std::pair<std::string, std::wstring>> bases;
    m_scene.on_call = [&](const std::string& operation) { bases.emplace_back(operation, resolved(L"page.txt")); };
    manager->post_message(command(L"OPEN_MODULE", L"cat:entry"));
    manager->pause(false, false);
    EXPECT_TRUE(pump_until([&] { return m_scene.calls().size() >= 3; }));
    pause();
    m_scene.on_call = nullptr;

    EXPECT_EQ(m_application->restores.load(), 1);
    EXPECT_EQ(m_application->scene_calls_before, 0u);
    using call = RecordingSceneManager::call;
    EXPECT_EQ(m_scene.calls(),
        (std::vector<call> { { "module_opening", {} }, { "module_opened", {} }, { "set_state", { L"0" } } }));
    ASSERT_EQ(bases.size(), 3u);
    EXPECT_EQ(bases[0].second, L"kav-module://cat:other/page.txt") << "the base is set after module_opening";
    EXPECT_EQ(bases[1].second, L"kav-module://cat:entry/page.txt");
    wchar_t base[256] {};
    m_context.resource_manager->resolve(L"page.txt", base, 256);
    res::resIResource* page = nullptr;
    ASSERT_EQ(m_context.resource_manager->get_resource(L"page.txt", &page, 0), S_OK);
    char text[32] {};
    EXPECT_EQ(page->read(text, sizeof text), 10);
    EXPECT_STREQ(text, "entry page");
    page->release();
}

TEST_F(RenderManager, AModuleThatCannotBeOpenedLeavesTheShownOneAndIsToldToTheWindow)
{
    m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    // An unknown entry, a catalog alone (its folder is no module), a path where an identifier belongs.
    for (const wchar_t* argument : { L"cat:nothing", L"cat", L"/tmp/lesson.kav" }) {
        SCOPED_TRACE(kav::to_utf8(argument));
        m_scene.clear();
        kav::testing::TraceCapture capture;
        EXPECT_EQ(manager->dispatch_message(command(L"OPEN_MODULE", argument)), 0);
        EXPECT_EQ(m_scene.calls(), std::vector<RecordingSceneManager::call> {});
        EXPECT_EQ(m_application->restores.load(), 0);
        EXPECT_EQ(resolved(L"a"), L"kav-module://cat:entry/a");
        EXPECT_NE(capture.text().find("RM: module " + kav::to_utf8(argument) + " cannot be opened"), std::string::npos)
            << capture.text();
        MSG posted {};
        ASSERT_TRUE(PeekMessageW(&posted, main, zel::WM_ZEL_MODULE_NOT_OPENED, zel::WM_ZEL_MODULE_NOT_OPENED, PM_REMOVE));
        const std::unique_ptr<std::wstring> module(reinterpret_cast<std::wstring*>(posted.lParam));
        ASSERT_TRUE(module);
        EXPECT_EQ(*module, std::wstring(L"kav-module://") + argument);
    }
}

TEST_F(RenderManager, MessagesTheManagerHandlesAnswerZero)
{
    struct Case {
        const char* name;
        std::shared_ptr<kav::kav_message> message;
        long result;
        std::vector<RecordingSceneManager::call> calls;
    };
    const Case cases[] = {
        { "OPEN_LOGON", command(L"OPEN_LOGON", L"cat:entry"), 0, {} },
        { "another command", command(L"open_module", L"cat:entry"), 0, {} },
        { "activated", message(226), 0, { { "on_activate", {} } } },
        { "deactivated", message(227), 0, { { "on_deactivate", {} } } },
        { "225 that is no command", message(225), 0, {} },
        { "the engine's device notification", std::shared_ptr<kav::kav_message>(new zel::notification_event(1)), 0,
            {} },
        { "unknown to both", message(4242), -1, {} },
    };
    m_context.resource_manager->set_module_base(L"kav-module://cat:other");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_scene.clear();
        EXPECT_EQ(manager->dispatch_message(c.message), c.result);
        EXPECT_EQ(m_scene.calls(), c.calls);
        EXPECT_EQ(m_application->restores.load(), 0);
        EXPECT_EQ(resolved(L"a"), L"kav-module://cat:other/a");
    }

    // Without a scene manager, activation and OPEN_MODULE are ignored.
    m_context.scene_manager = nullptr;
    EXPECT_EQ(manager->dispatch_message(message(226)), 0);
    EXPECT_EQ(manager->dispatch_message(command(L"OPEN_MODULE", L"cat:entry")), 0);
    EXPECT_EQ(m_application->restores.load(), 0);
    EXPECT_EQ(resolved(L"a"), L"kav-module://cat:other/a");
}

TEST_F(RenderManager, MessageOneChangesTheDisplayMode)
{
    const zel::DeviceMode mode = windowed_mode(main, 96, 80);
    manager->post_message(message(1, reinterpret_cast<long>(&mode)));
    manager->pause(false, false);
    EXPECT_TRUE(pump_until([&] { return manager->get_mode().width == 96; }));
    pause();
    EXPECT_EQ(manager->get_mode().height, 80);
    auto* d3d = static_cast<IDirect3DDevice8*>(manager->get_device()->get_device());
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC description {};
    back->GetDesc(&description);
    back->Release();
    EXPECT_EQ(description.Width, 96u);
    EXPECT_EQ(description.Height, 80u);
}

TEST_F(RenderManager, AClickOnTheWindowComesOutOfTheQueueInTheViewsCoordinates)
{
    // A client area twice the view.
    RECT frame { 0, 0, 2 * k_width, 2 * k_height };
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
        static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)));
    SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    RECT client {};
    GetClientRect(main, &client);
    ASSERT_EQ(client.right, 2 * k_width);
    ASSERT_EQ(client.bottom, 2 * k_height);
    // As the player does at start-up; the device takes its rectangle from it.
    manager->set_world_mat(zel::mat4());
    ASSERT_EQ(manager->get_device()->get_device_rect(), kav::Rect(0, 0, k_width, k_height));
    pump_until([] { return false; }, 50ms);
    rm::rmEventQueue& queue = *m_context.event_queue;
    while (queue.pop().code != 0) {
    }

    for (Uint32 type : { SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP }) {
        SDL_Event e {};
        e.type = type;
        e.button.windowID = win32::sdl_window_id(main);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.clicks = 1;
        e.button.x = 40;
        e.button.y = 60;
        win32::handle_sdl_event(e);
    }
    std::vector<rm::rmEvent> clicks;
    EXPECT_TRUE(pump_until([&] {
        queue.mark();
        for (rm::rmEvent event = queue.pop(); event.code != 0; event = queue.pop()) {
            if (event.code == WM_LBUTTONDOWN || event.code == WM_LBUTTONUP)
                clicks.push_back(event);
        }
        return clicks.size() >= 2;
    }));
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].code, WM_LBUTTONDOWN);
    EXPECT_EQ(clicks[1].code, WM_LBUTTONUP);
    for (const rm::rmEvent& click : clicks) {
        EXPECT_EQ(click.x, 20);
        EXPECT_EQ(click.y, 30);
    }
}

TEST_F(RenderManager, TheFactoryMakesKeepsAndDestroysRenderObjects)
{
    KindRows rows({ rm::media_animation, rm::media_image });
    RecordingMediaObject first(rm::media_animation);
    RecordingMediaObject second(rm::media_image);
    RecordingMediaObject third(rm::media_animation);
    RecordingMediaObject composition(rm::media_composition);
    RecordingMediaObject unknown(0x7777);

    struct Case {
        const char* name;
        plix::plixIMediaObject* media;
        HRESULT result;
    };
    for (const Case& c : { Case { "null", nullptr, E_INVALIDARG }, Case { "a composition", &composition, rm::E_RM_NO_CLASS },
             Case { "an unknown type", &unknown, rm::E_RM_NO_CLASS } }) {
        SCOPED_TRACE(c.name);
        rm::rmRenderObject sentinel;
        if (c.media)
            c.media->render_object = &sentinel;
        EXPECT_EQ(manager->create_render_object(c.media), c.result);
        if (c.media) {
            EXPECT_EQ(c.media->render_object, &sentinel) << "left untouched";
            EXPECT_EQ(manager->destroy_render_object(c.media), rm::E_RM_NO_CLASS) << "not the manager's";
            c.media->render_object = nullptr;
            EXPECT_EQ(manager->destroy_render_object(c.media), rm::E_RM_NO_CLASS) << "no render object";
        }
    }
    EXPECT_EQ(manager->destroy_render_object(nullptr), E_INVALIDARG);

    for (RecordingMediaObject* media : { &first, &second, &third })
        ASSERT_EQ(manager->create_render_object(media), S_OK);
    ASSERT_EQ(manager->entries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        rm::rmIRenderObject* object = manager->entries()[i]->get_render_object();
        EXPECT_EQ(static_cast<TestKind*>(object)->number, static_cast<int>(i));
        EXPECT_EQ(object->media, (std::vector<plix::plixIMediaObject*> { &first, &second, &third })[i]);
        EXPECT_EQ(object->media->render_object, object);
    }

    // Reloading loads each in creation order, skipping those without a loadable.
    manager->reload_all();
    {
        std::lock_guard lock(TestKind::log().lock);
        EXPECT_EQ(TestKind::log().loads, (std::vector<int> { 0, 2 }));
    }

    // Frames step the animations only.
    run_frames(2);
    {
        std::lock_guard lock(TestKind::log().lock);
        std::vector<int> stepped = TestKind::log().updates;
        EXPECT_GE(stepped.size(), 4u);
        EXPECT_EQ(std::count(stepped.begin(), stepped.end(), 1), 0);
        EXPECT_EQ(stepped[0], 0);
        EXPECT_EQ(stepped[1], 2);
    }

    EXPECT_EQ(manager->destroy_render_object(&second), S_OK);
    EXPECT_EQ(second.render_object, nullptr);
    EXPECT_EQ(manager->destroy_render_object(&second), rm::E_RM_NO_CLASS) << "twice";
    ASSERT_EQ(manager->entries().size(), 2u);
    EXPECT_EQ(manager->entries()[0]->get_render_object(), first.render_object);
    EXPECT_EQ(manager->entries()[1]->get_render_object(), third.render_object);
    EXPECT_EQ(manager->destroy_render_object(&first), S_OK);
    EXPECT_EQ(manager->destroy_render_object(&third), S_OK);
    std::lock_guard lock(TestKind::log().lock);
    EXPECT_EQ(TestKind::log().destroyed, (std::vector<int> { 1, 0, 2 }));
}

TEST_F(RenderManager, MediaPastThePageBudgetGetNoRenderObjectAndATraceLine)
{
    KindRows rows({ rm::media_text, rm::media_video, rm::media_sound, rm::media_sound_clip, rm::media_quicktime,
        rm::media_edit_control, rm::media_browser, rm::media_flash, rm::media_object3d, rm::media_character,
        rm::media_scene3d, rm::media_viewport, rm::media_content_plugin });
    struct Case {
        const char* name;
        std::vector<std::uint16_t> types; ///< taken in turn
        long width;
        long height;
        std::size_t fitting;
    };
    // 384 MiB of texts: 14 of 1000 x 1000 (3 MiB and 24,000,000 bytes each),
    // 111 of 200 x 100, 128 without a size (3 MiB each).
    const Case cases[] = {
        { "texts of 1000 x 1000", { rm::media_text }, 1000, 1000, 14 },
        { "texts of 200 x 100", { rm::media_text }, 200, 100, 111 },
        { "texts without a size", { rm::media_text }, 0, 0, 128 },
        { "texts of a size that would wrap", { rm::media_text }, 0x7FFFFFFF, 0x7FFFFFFF, 0 },
        { "videos and sounds", { rm::media_video, rm::media_sound, rm::media_sound_clip }, 0, 0, 32 },
        { "movies", { rm::media_quicktime }, 640, 480, 32 },
        { "movies, videos and sounds", { rm::media_quicktime, rm::media_video, rm::media_sound }, 0, 0, 32 },
        // An edit field of 640 x 480: 256 KiB, 3 bytes a pixel and two
        // textures of 1024 x 512 at 8 bytes a texel, 9,572,352 bytes.
        { "edit fields of 640 x 480", { rm::media_edit_control }, 640, 480, 42 },
        { "edit fields without a size", { rm::media_edit_control }, 0, 0, 1536 },
        { "edit fields of a size that would wrap", { rm::media_edit_control }, 0x7FFFFFFF, 0x7FFFFFFF, 0 },
        // Browsers: 16 at most, whatever their size.
        { "browsers without a size", { rm::media_browser }, 0, 0, 16 },
        { "browsers of 640 x 480", { rm::media_browser }, 640, 480, 16 },
        { "browsers of 2000 x 2000", { rm::media_browser }, 2000, 2000, 5 },
        // A Flash movie's window is counted as an edit field's.
        { "Flash movies of 640 x 480", { rm::media_flash }, 640, 480, 42 },
        // 3D elements and content plug-ins at 64 KiB each before their loads count what they make.
        { "3D elements and content plug-ins",
            { rm::media_object3d, rm::media_character, rm::media_scene3d, rm::media_viewport,
                rm::media_content_plugin },
            0, 0, 6144 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture capture;
        plix_test::TestPlacement placement;
        placement.width = c.width;
        placement.height = c.height;
        std::vector<std::unique_ptr<RecordingMediaObject>> page;
        auto add = [&] {
            page.push_back(std::make_unique<RecordingMediaObject>(c.types[page.size() % c.types.size()]));
            page.back()->placement_object = &placement;
            return manager->create_render_object(page.back().get());
        };
        while (page.size() < 7000 && add() == S_OK) { }
        EXPECT_EQ(page.size(), c.fitting + 1);
        EXPECT_EQ(page.back()->render_object, nullptr);
        EXPECT_NE(capture.text().find("past the page's budget"), std::string::npos);
        // Once a medium goes, another fits in its place, and only one.
        if (c.fitting > 0) {
            ASSERT_EQ(manager->destroy_render_object(page.front().get()), S_OK);
            EXPECT_EQ(add(), S_OK);
            EXPECT_EQ(add(), E_OUTOFMEMORY);
        }
        for (const auto& media : page) {
            if (media->render_object) {
                EXPECT_EQ(manager->destroy_render_object(media.get()), S_OK);
            }
        }
        EXPECT_EQ(manager->media_held().bytes, 0u);
        EXPECT_EQ(manager->media_held().streams, 0);
        EXPECT_EQ(manager->media_held().browsers, 0);
    }
}

TEST_F(RenderManager, AControlIsCountedAgainAtItsNewSizeAndOnePastTheBudgetKeepsItsCount)
{
    KindRows rows({ rm::media_edit_control, rm::media_browser });
    plix_test::TestPlacement placement;
    placement.width = 100;
    placement.height = 20;
    RecordingMediaObject edit(rm::media_edit_control);
    RecordingMediaObject browser(rm::media_browser);
    for (RecordingMediaObject* media : { &edit, &browser }) {
        media->placement_object = &placement;
        ASSERT_EQ(manager->create_render_object(media), S_OK);
    }
    const auto entry_of = [&](RecordingMediaObject& media) {
        return dynamic_cast<rm::rmIRenderObjectEntry*>(media.render_object);
    };
    const std::uint64_t small = rm::rmRenderManager::control_cost(100, 20);
    EXPECT_EQ(manager->media_held().bytes, 2 * small);
    // Grown to 2000 x 2000 (some 76 MiB each): the first fits, the second
    // would pass the budget and keeps its count.
    EXPECT_TRUE(manager->recount_control(entry_of(edit), 2000, 2000));
    EXPECT_EQ(manager->media_held().bytes, rm::rmRenderManager::control_cost(2000, 2000) + small);
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(manager->recount_control(entry_of(browser), 5000, 5000));
        EXPECT_NE(capture.text().find("rm: a control of 5000 x 5000 is past the page's budget"), std::string::npos);
    }
    EXPECT_EQ(manager->media_held().bytes, rm::rmRenderManager::control_cost(2000, 2000) + small);
    // Shrunk, it gives the room back.
    EXPECT_TRUE(manager->recount_control(entry_of(edit), 10, 10));
    EXPECT_EQ(manager->media_held().bytes, rm::rmRenderManager::control_cost(10, 10) + small);
    for (RecordingMediaObject* media : { &edit, &browser })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
    EXPECT_EQ(manager->media_held().bytes, 0u);
}

// What a 3D element's load makes is counted as it is made: the device's textures and buffers (twice: the device's
// bytes and GL's copy) and the files the 3D engine reads for it. What would pass the room the page's budget has left
// is refused before it is made (the device answers E_OUTOFMEMORY; the file is not read), with a trace line: the load
// answers false and the element is counted at what it did make. A later load's count takes the place of the last.
TEST_F(RenderManager, WhatA3DElementsLoadMakesIsCountedAndWhatPassesTheBudgetIsRefused)
{
    KindRows rows({ rm::media_object3d });
    RecordingMediaObject media(rm::media_object3d);
    ASSERT_EQ(manager->create_render_object(&media), S_OK);
    rm::rmIRenderObjectEntry* entry = manager->entries().back();
    const std::uint64_t base = manager->media_held().bytes;
    EXPECT_EQ(base, rm::rmRenderManager::element_bytes);
    auto* device = static_cast<IDirect3DDevice8*>(zel::zelContext::instance().device->get_device());
    ASSERT_NE(device, nullptr);
    const auto texture = [&](UINT side) {
        IDirect3DTexture8* made = nullptr;
        const HRESULT result = device->CreateTexture(side, side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made);
        if (made)
            made->Release();
        return result;
    };
    {
        rm::HeldCount counted(entry);
        EXPECT_EQ(texture(1024), D3D_OK);
        EXPECT_TRUE(rm::HeldCount::charge_file(1u << 20, "mesh.x"));
        EXPECT_TRUE(counted.settle());
    }
    EXPECT_EQ(manager->media_held().bytes, base + 2 * (4u << 20) + (1u << 20));
    {
        kav::testing::TraceCapture capture;
        rm::HeldCount counted(entry);
        EXPECT_EQ(texture(4096), D3D_OK);
        EXPECT_EQ(texture(4096), D3D_OK);
        EXPECT_EQ(texture(4096), E_OUTOFMEMORY);
        EXPECT_FALSE(counted.settle());
        EXPECT_NE(capture.text().find("textures or buffers are past the page's budget"), std::string::npos);
    }
    EXPECT_EQ(manager->media_held().bytes, base + 2 * 2 * (64u << 20));
    {
        kav::testing::TraceCapture capture;
        rm::HeldCount counted(entry);
        EXPECT_FALSE(rm::HeldCount::charge_file(400u << 20, "huge.x"));
        EXPECT_FALSE(counted.settle());
        EXPECT_NE(capture.text().find("the 3D file huge.x of 419430400 bytes is past the page's budget"),
            std::string::npos);
    }
    EXPECT_EQ(manager->media_held().bytes, base);
    // Outside a count nothing is counted or refused.
    EXPECT_EQ(texture(4096), D3D_OK);
    EXPECT_TRUE(rm::HeldCount::charge_file(400u << 20, "huge.x"));
    EXPECT_EQ(manager->media_held().bytes, base);
    ASSERT_EQ(manager->destroy_render_object(&media), S_OK);
    EXPECT_EQ(manager->media_held().bytes, 0u);
}

// Windows that a browser's pages keep open count in the page's budget, each as a browser and as a control of the
// size a window opens at; one past it does not open (with a trace line), and those that close give their part back.
TEST_F(RenderManager, WindowsABrowsersPagesOpenCountAsBrowsers)
{
    KindRows rows({ rm::media_browser });
    std::vector<std::unique_ptr<RecordingMediaObject>> page;
    for (int i = 0; i < 10; ++i) {
        page.push_back(std::make_unique<RecordingMediaObject>(rm::media_browser));
        ASSERT_EQ(manager->create_render_object(page.back().get()), S_OK);
    }
    rm::rmIRenderObjectEntry* opener = manager->entries().front();
    const std::uint64_t bytes = manager->media_held().bytes;
    const std::uint64_t window = rm::rmRenderManager::control_cost(rm::rmRenderManager::window_width,
        rm::rmRenderManager::window_height);
    EXPECT_TRUE(rm::recount_windows(opener, 6, L"opened.html"));
    EXPECT_EQ(manager->media_held().browsers, 16);
    EXPECT_EQ(manager->media_held().bytes, bytes + 6 * window);
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(rm::recount_windows(opener, 7, L"seventh.html"));
        EXPECT_NE(capture.text().find("a window that a page opens (seventh.html) is past the page's budget"),
            std::string::npos);
    }
    EXPECT_EQ(manager->media_held().browsers, 16);
    // Two windows closed: another opens.
    EXPECT_TRUE(rm::recount_windows(opener, 4, L""));
    EXPECT_EQ(manager->media_held().browsers, 14);
    EXPECT_TRUE(rm::recount_windows(opener, 5, L"again.html"));
    EXPECT_EQ(manager->media_held().bytes, bytes + 5 * window);
    // The windows go with their browser.
    ASSERT_EQ(manager->destroy_render_object(page.front().get()), S_OK);
    EXPECT_EQ(manager->media_held().browsers, 9);
    for (std::size_t i = 1; i < page.size(); ++i)
        ASSERT_EQ(manager->destroy_render_object(page[i].get()), S_OK);
    EXPECT_EQ(manager->media_held().bytes, 0u);
    EXPECT_EQ(manager->media_held().browsers, 0);
}

TEST_F(RenderManager, OperationsWithoutASceneController)
{
    // A manager whose 3D start-up never ran has no controller. Made and
    // dropped, it takes over zel's context, which gets the fixture's back.
    zel::zelContext& zel_context = zel::zelContext::instance();
    zel::RenderMng* const saved_manager = zel_context.render_manager;
    const auto saved_device = zel_context.device;
    const auto saved_textures = zel_context.texture_manager;
    const auto saved_pixels = zel_context.env_indep;
    auto bare = std::make_shared<rm::rmRenderManager>(&m_context);
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        bare.reset();
        zel_context.render_manager = saved_manager;
        zel_context.device = saved_device;
        zel_context.texture_manager = saved_textures;
        zel_context.env_indep = saved_pixels;
    });
    ASSERT_EQ(bare->scene_controller(), nullptr);
    auto* manager = bare.get();
    RecordingMediaObject scene(rm::media_scene3d);
    RecordingMediaObject image(rm::media_image);
    EXPECT_FALSE(manager->get_flag());
    for (auto [a, b] : { std::pair<std::uint32_t, std::uint32_t> { 0, 0 }, { 7, 0xFFFFFFFF } }) {
        const rm::rmInfo info = manager->get_info(a, b);
        for (double value : info.values)
            EXPECT_EQ(value, 0.0);
    }
    EXPECT_NE(manager->get_rotation_math(), nullptr);
    EXPECT_EQ(manager->get_rotation_math(), manager->get_rotation_math());
    EXPECT_EQ(manager->set_image_value(&image, 5), S_OK);

    for (int mode : { 2, 1, 0, 5 }) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(manager->set_3d_mode(mode));
        EXPECT_EQ(manager->mode_3d(), mode);
        EXPECT_EQ(manager->pick(10, 10), 0);
    }
    EXPECT_TRUE(manager->set_current_scene3d(&scene));
    EXPECT_FALSE(manager->set_current_scene3d(&image));
    EXPECT_FALSE(manager->set_current_scene3d(nullptr));
    EXPECT_EQ(manager->get_scene_control(), nullptr);
    EXPECT_EQ(manager->set_controller_value(&image), 0);
}
