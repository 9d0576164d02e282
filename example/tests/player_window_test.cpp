// The application object started in-process on the test thread, with the real
// render manager on zel's Direct3D 8 device, the real resource manager and the
// outside managers' stand-ins.

#include "example/about_dialog.h"
#include "example/player_strings.h"
#include "example/win32_application.h"
#include "src/interfaces/plix_scene_manager.h"
#include "outside/plix/testing/quiet_scene_manager.h"
#include "platform/com/objbase.h"
#include "platform/win32/dialog.h"
#include "platform/win32/menu_popup.h"
#include "platform/win32/sdl_events.h"
#include "src/interfaces/res_interfaces.h"
#include "src/tests/wait_until.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/event_queue.h"
#include "src/rm/render_manager.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/zel/camera.h"
#include "src/zel/host_window.h"
#include "src/zel/render_mng.h"
#include "src/zel/tests/test_application.h"
#include "src/zel/zel_context.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <future>
#include <mutex>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zel::test::pump_until;

namespace {

/// Answers WM_ACTIVATEAPP's messages in place of the render manager's scene manager.
class ActivationScene final : public plix_test::QuietSceneManager {
public:
    void on_activate() override { record(226); }
    void on_deactivate() override { record(227); }

    void record(int message)
    {
        std::lock_guard lock(m_lock);
        m_activations.push_back(message);
    }
    std::vector<int> take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_activations, {});
    }

private:
    std::mutex m_lock;
    std::vector<int> m_activations;
};

class PlayerWindow : public depot_test::DepotTest {
protected:
    void SetUp() override
    {
        kav::testing::write_file(folder() / "kavPlayer.ini", "[screen]\nwidth=320\nheight=240\n");
        CoInitialize(nullptr);
        application = std::make_shared<player::win32_Application>(L"kavplayer");
        application->initialize();
        window = application->window_handle();
        ASSERT_NE(window, nullptr);
        // The player's scene manager takes the events on the render thread;
        // the queue has one consumer at a time.
        with_loop_paused([this] { drain(); });
    }

    void TearDown() override
    {
        application->uninitialize();
        CoUninitialize();
    }

    /// Runs the pump's steps on every waiting message for a while.
    void pump(std::chrono::milliseconds time = 100ms)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                application->pump_message(msg);
            std::this_thread::sleep_for(2ms);
        }
    }

    /// Runs change while the render loop is paused, between two frames: what
    /// the render thread reads (the scene manager, the event queue) may change.
    /// The pause is waited for on another thread while this one serves the
    /// window, which a frame may send to.
    void with_loop_paused(const std::function<void()>& change)
    {
        auto paused = std::async(std::launch::async, [this] { render().pause(true, true); });
        ASSERT_TRUE(pump_until([&] { return paused.wait_for(0s) == std::future_status::ready; }));
        change();
        render().pause(false, false);
    }

    /// Puts scene in the context for the render thread, between its frames.
    void set_scene_manager(plix::plixISceneManager* scene)
    {
        with_loop_paused([scene] { kav::kavContext::instance().scene_manager = scene; });
    }

    /// The player's own event codes in the queue, taking every event out.
    std::vector<int> drain()
    {
        std::vector<int> codes;
        rm::rmEventQueue* queue = kav::kavContext::instance().event_queue;
        if (!queue)
            return codes;
        for (rm::rmEvent event = queue->pop(); event.code; event = queue->pop()) {
            if (event.code >= player::win32_Application::event_ctrl_u
                && event.code <= player::win32_Application::event_ctrl_r)
                codes.push_back(event.code);
        }
        return codes;
    }

    void key(SDL_Scancode code, SDL_Keycode sym, bool down)
    {
        SDL_Event e {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = win32::sdl_window_id(window);
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        win32::handle_sdl_event(e);
    }

    zel::RenderMng& render() { return *zel::zelContext::instance().render_manager; }

    std::shared_ptr<player::win32_Application> application;
    HWND window = nullptr;
};

}

TEST_F(PlayerWindow, StartUpMakesTheMainWindowAndPublishesTheApplication)
{
    kav::kavContext& context = kav::kavContext::instance();
    EXPECT_TRUE(application->started());
    EXPECT_EQ(context.application, static_cast<kav::kavIApplication*>(application.get()));
    EXPECT_NE(context.render_manager, nullptr);
    EXPECT_NE(context.sound_manager, nullptr);
    EXPECT_NE(context.scene_manager, nullptr);
    EXPECT_NE(context.resource_manager, nullptr);
    char text[32] {};
    GetClassNameA(window, text, sizeof text);
    EXPECT_STREQ(text, "KAVPLAYERHALVIK");
    EXPECT_EQ(FindWindowA(nullptr, "KAV"), window);
    EXPECT_TRUE(IsWindowVisible(window));
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_FALSE(render().is_pause());
    // The world matrix puts (0, 0) in the top-left corner: (x, y, z) goes to (x, height - y, -z).
    const zel::mat4& world = render().get_world_mat();
    const zel::vec4 mapped = world * zel::vec4(10, 20, 3, 1);
    EXPECT_FLOAT_EQ(mapped.x, 10);
    EXPECT_FLOAT_EQ(mapped.y, 220);
    EXPECT_FLOAT_EQ(mapped.z, -3);
    EXPECT_EQ(application->client_width(), 320);
    EXPECT_EQ(application->client_height(), 240);
    EXPECT_EQ(application->client_size(), kav::Size(320, 240));
}

TEST_F(PlayerWindow, CtrlRMAndUPushTheirCodesAndNothingElseDoes)
{
    // The player's scene manager reads the queue each frame; a stand-in that does not leaves the codes to the test.
    kav::kavContext& context = kav::kavContext::instance();
    plix::plixISceneManager* scene_manager = context.scene_manager;
    static ActivationScene quiet; // see ActivationReachesTheRenderThreadAsMessages226And227
    set_scene_manager(&quiet);
    pump(100ms);
    drain();
    SetFocus(window);
    const struct {
        bool ctrl;
        SDL_Scancode code;
        SDL_Keycode sym;
        std::vector<int> expected;
    } cases[] = {
        { true, SDL_SCANCODE_R, SDLK_r, { 16379 } },
        { true, SDL_SCANCODE_M, SDLK_m, { 16378 } },
        { true, SDL_SCANCODE_U, SDLK_u, { 16377 } },
        { true, SDL_SCANCODE_X, SDLK_x, {} },
        { false, SDL_SCANCODE_R, SDLK_r, {} },
        { false, SDL_SCANCODE_M, SDLK_m, {} },
        { false, SDL_SCANCODE_U, SDLK_u, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.sym));
        if (c.ctrl)
            key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true);
        key(c.code, c.sym, true);
        key(c.code, c.sym, false);
        if (c.ctrl)
            key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false);
        pump();
        EXPECT_EQ(drain(), c.expected);
    }
    set_scene_manager(scene_manager);
    pump(100ms);
}

TEST_F(PlayerWindow, TheCursorTableHidesUnknownKinds)
{
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    const struct {
        int kind;
        HCURSOR expected;
    } cases[] = {
        { 0, nullptr }, { 1, arrow }, { 2, LoadCursorA(nullptr, IDC_HAND) }, { 3, LoadCursorA(nullptr, IDC_WAIT) },
        { 4, LoadCursorA(nullptr, IDC_IBEAM) }, { 5, LoadCursorA(nullptr, IDC_SIZEALL) }, { 6, arrow }, { 9, arrow },
        { 10, nullptr }, { -3, nullptr }, { 1, arrow },
    };
    HCURSOR previous = arrow;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(application->set_cursor(c.kind), previous);
        EXPECT_EQ(GetCursor(), c.expected);
        previous = c.expected;
    }
    // WM_SETCURSOR over the client area shows the current cursor again.
    application->set_cursor(2);
    SetCursor(arrow);
    EXPECT_EQ(SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
        TRUE);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
}

TEST_F(PlayerWindow, GuidStringsFitTheirBufferOrLeaveItEmpty)
{
    wchar_t buffer[48];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    ASSERT_EQ(application->create_guid_string(buffer, 39), 39);
    const std::wstring text(buffer);
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), L'{');
    EXPECT_EQ(text.back(), L'}');
    for (std::size_t dash : { 9u, 14u, 19u, 24u })
        EXPECT_EQ(text[dash], L'-');
    EXPECT_EQ(buffer[39], L'#');
    wchar_t second[39];
    application->create_guid_string(second, 39);
    EXPECT_NE(text, std::wstring(second));

    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(application->create_guid_string(buffer, 10), 0);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(buffer[10], L'#');
    EXPECT_EQ(application->create_guid_string(buffer, 0), 0);
    EXPECT_EQ(application->create_guid_string(buffer, -5), 0);
}

TEST_F(PlayerWindow, ResizeRequestsFitTheWindowToTheDesktop)
{
    RECT desktop {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const long width = desktop.right - desktop.left;
    const long height = desktop.bottom - desktop.top;
    ASSERT_GT(width, 0);
    // The cases of a 1280 by 1024 desktop, scaled to this one.
    const struct {
        long request_width, request_height;
        bool captioned;
        long client_width, client_height;
    } cases[] = {
        { width * 5 / 8, height * 75 / 128, true, width * 5 / 8, height * 75 / 128 },
        { width, height, false, width, height },
        { width * 5 / 4, height * 225 / 256, false, width, height },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request_width) + "x" + std::to_string(c.request_height));
        SendMessageA(window, zel::WM_ZEL_CLIENT_SIZE, zel::size_message_marker,
            MAKELPARAM(c.request_width, c.request_height));
        const LONG style = GetWindowLongA(window, GWL_STYLE);
        EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, c.captioned);
        EXPECT_EQ((style & WS_SYSMENU) != 0, c.captioned);
        EXPECT_EQ(application->client_width(), c.client_width);
        EXPECT_EQ(application->client_height(), c.client_height);
        RECT frame {};
        GetWindowRect(window, &frame);
        if (!c.captioned) {
            EXPECT_EQ(frame.right - frame.left, c.client_width);
        }
    }
    // Without the guard value nothing changes.
    RECT before {};
    GetWindowRect(window, &before);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    SendMessageA(window, zel::WM_ZEL_CLIENT_SIZE, 1234, MAKELPARAM(200, 100));
    RECT after {};
    GetWindowRect(window, &after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), style);
}

TEST_F(PlayerWindow, AScreenModeChangeResizesThroughTheDeviceAndResetsTheView)
{
    const std::uint64_t frames = render().frame_count();
    application->set_screen_mode(320, 240, false);
    EXPECT_EQ(render().get_mode().width, 320);

    // The device asks the window to fit the new back buffer (0x8002 with the guard).
    auto changed = std::async(std::launch::async, [this] { application->set_screen_mode(400, 300, false); });
    ASSERT_TRUE(pump_until([&] { return changed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(render().get_mode().width, 400);
    EXPECT_EQ(render().get_mode().height, 300);
    EXPECT_EQ(application->client_width(), 400);
    EXPECT_EQ(application->client_height(), 300);
    const zel::vec4 mapped = render().get_world_mat() * zel::vec4(0, 0, 0, 1);
    EXPECT_FLOAT_EQ(mapped.y, 300);
    std::shared_ptr<zel::Camera> camera = zel::Camera::create_camera(L"Main");
    ASSERT_TRUE(camera);
    const zel::mat4& projection = camera->get_project();
    EXPECT_FLOAT_EQ(projection.m[0], 2.0f / 400);
    EXPECT_FLOAT_EQ(projection.m[5], 2.0f / 300);
    EXPECT_GE(render().frame_count(), frames);
}

TEST_F(PlayerWindow, ActivationReachesTheRenderThreadAsMessages226And227)
{
    kav::kavContext& context = kav::kavContext::instance();
    plix::plixISceneManager* stand_in = context.scene_manager;
    // The render thread may be inside a frame's calls on the scene when the
    // test puts the stand-in back: the scene lives until that thread has ended.
    static ActivationScene scene;
    set_scene_manager(&scene);
    // Whatever the window system's own activation sent is handled first.
    pump(300ms);
    scene.take();
    for (const auto& [active, expected] : { std::pair { FALSE, 227 }, std::pair { TRUE, 226 } }) {
        SendMessageA(window, WM_ACTIVATEAPP, active, 0);
        std::vector<int> seen;
        EXPECT_TRUE(pump_until([&] {
            seen = scene.take();
            return !seen.empty();
        }));
        EXPECT_EQ(seen, std::vector<int> { expected });
    }
    set_scene_manager(stand_in);
}

TEST_F(PlayerWindow, TheWindowOperationsWorkFromOtherThreadsAndEndWithTheWindow)
{
    auto on_other_thread = [](const std::function<void()>& work) {
        auto done = std::async(std::launch::async, work);
        EXPECT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    };
    SetFocus(nullptr);
    on_other_thread([this] { application->request_focus(); });
    pump(50ms);
    EXPECT_EQ(GetFocus(), window);

    on_other_thread([this] { application->minimize(); });
    EXPECT_TRUE(IsIconic(window));
    // A double click on the caption brings it back and never maximizes it.
    SendMessageA(window, WM_SYSCOMMAND, 0xF032, 0);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_FALSE(IsZoomed(window));

    EXPECT_EQ(application->load_library(nullptr), nullptr);
    EXPECT_EQ(application->get_proc_address(nullptr, "x"), nullptr);
    HMODULE library = application->load_library("libkav_sm.so");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(application->get_proc_address(library, "CreateSoundManager"), nullptr);
    EXPECT_TRUE(application->free_library(library));

    // Closing destroys the window, which ends the pump with exit code 0.
    auto closed = std::async(std::launch::async, [this] { return application->close(); });
    bool quit = false;
    kav::testing::wait_until([&] { return quit; }, 10s, [&] {
        MSG msg;
        while (!quit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                EXPECT_EQ(msg.wParam, 0u);
            } else {
                application->pump_message(msg);
            }
        }
    });
    EXPECT_TRUE(quit);
    closed.wait();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(application->client_width(), 0);
    EXPECT_EQ(application->client_height(), 0);
}

namespace {

/// A window of the test that keeps the WM_COPYDATA replies it gets.
struct Requester {
    static LRESULT proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_COPYDATA) {
            auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            replies().push_back({ copy->dwData, std::string(static_cast<const char*>(copy->lpData), copy->cbData) });
            return 1;
        }
        return DefWindowProcA(window, message, wparam, lparam);
    }
    static std::vector<std::pair<ULONG_PTR, std::string>>& replies()
    {
        static std::vector<std::pair<ULONG_PTR, std::string>> list;
        return list;
    }
    static HWND create()
    {
        static const bool registered = [] {
            WNDCLASSEXA wc {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &Requester::proc;
            wc.lpszClassName = "PlayerTestRequester";
            return RegisterClassExA(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        return CreateWindowExA(0, "PlayerTestRequester", "requester", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
            nullptr);
    }
};

/// Counts the scene manager's module openings (as the render thread announces them).
class OpeningScene final : public plix_test::QuietSceneManager {
public:
    void set_state(int) override { ++states; }
    void module_opening() override { ++openings; }
    std::atomic<int> openings { 0 };
    /// set_state ends an opening: after it the render thread no longer calls this object.
    std::atomic<int> states { 0 };
};

}

TEST_F(PlayerWindow, LogRequestsAreAnsweredBeforeTheyReturn)
{
    Requester::replies().clear();
    HWND requester = Requester::create();
    ASSERT_NE(requester, nullptr);
    kav::MessageLog& log = application->message_log();
    log.get_text(true);
    log.format_message("first line\n");

    auto request = [&](ULONG_PTR kind, HWND to) {
        COPYDATASTRUCT copy {};
        copy.dwData = kind;
        return SendMessageA(window, WM_COPYDATA, reinterpret_cast<WPARAM>(to), reinterpret_cast<LPARAM>(&copy));
    };
    const std::string all = log.get_text(true);
    EXPECT_EQ(request(0, requester), 0);
    ASSERT_EQ(Requester::replies().size(), 1u);
    EXPECT_EQ(request(0, requester), 0);
    log.format_message("second line\n");
    EXPECT_EQ(request(1, requester), 0);
    EXPECT_EQ(request(1, requester), 0);
    // A request whose sender is no window gets no reply.
    EXPECT_EQ(request(0, reinterpret_cast<HWND>(0x7777)), 0);
    const std::vector<std::pair<ULONG_PTR, std::string>> expected {
        { 0, all + std::string(1, '\0') },
        { 0, all + std::string(1, '\0') },
        { 1, "second line\n" + std::string(1, '\0') },
        { 1, std::string(1, '\0') },
    };
    EXPECT_EQ(Requester::replies(), expected);
    DestroyWindow(requester);
}

TEST_F(PlayerWindow, DataForTheSceneGoesIntoTheQueueByItsLowByte)
{
    // The player's scene manager reads the queue each frame; a stand-in that does not leaves the events to the test.
    kav::kavContext& context = kav::kavContext::instance();
    plix::plixISceneManager* scene_manager = context.scene_manager;
    static ActivationScene quiet; // see ActivationReachesTheRenderThreadAsMessages226And227
    set_scene_manager(&quiet);
    pump(100ms);
    HWND sender = Requester::create();
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    rm::rmEventQueue& queue = *kav::kavContext::instance().event_queue;
    for (ULONG_PTR kind : { 2u, 258u }) {
        SCOPED_TRACE(kind);
        COPYDATASTRUCT copy { kind, static_cast<DWORD>(bytes.size()), bytes.data() };
        EXPECT_EQ(SendMessageA(window, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&copy)), 0);
        rm::rmEvent found {};
        for (rm::rmEvent event = queue.pop(); event.code; event = queue.pop())
            if (event.code == rm::event_copydata + 2)
                found = event;
        ASSERT_EQ(found.code, rm::event_copydata + 2);
        ASSERT_EQ(found.wparam, 300u);
        std::uint32_t value = 0;
        std::memcpy(&value, found.data, 4);
        EXPECT_EQ(value, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sender)));
        EXPECT_EQ(std::string(static_cast<const char*>(found.data) + 4, 300), bytes);
        queue.release(&found);
    }
    DestroyWindow(sender);
    set_scene_manager(scene_manager);
}

TEST_F(PlayerWindow, TheSystemMenuHoldsAboutAndOpen)
{
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    // The program's items only: no separator before the first of them.
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(GetMenuItemID(menu, 0), 101u);
    EXPECT_EQ(GetMenuItemID(menu, 1), 0u);
    EXPECT_EQ(GetMenuItemID(menu, 2), 217u);
    char text[64] {};
    GetMenuStringA(menu, 101, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "\xD0\x9E \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB5");
    GetMenuStringA(menu, 217, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C \xD0\xAD\xD0\xA3\xD0\x9C");
}

TEST_F(PlayerWindow, OpenPostsTheModuleChosenInADialogTitledAsTheItemWhereTheUserLastChose)
{
    std::vector<depot_test::ZipEntry> entries = depot_test::package_entries(depot_test::simple_lom("open", "pkg"));
    entries.push_back({ "page.txt", "opened page" });
    fs::create_directories(folder() / "shelf");
    const fs::path package = make_package("shelf/pkg.kav", entries);
    kav::kavContext& context = kav::kavContext::instance();
    plix::plixISceneManager* stand_in = context.scene_manager;
    static OpeningScene scene; // see ActivationReachesTheRenderThreadAsMessages226And227
    scene.openings = 0;
    set_scene_manager(&scene);
    // A user without a documents folder: the dialog opens in the home folder, not the program's or the current one.
    const fs::path home = folder() / "home";
    fs::create_directories(home);
    const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    const fs::path log = folder() / "chooser.log";
    setenv("KAV_CHOOSER", KAV_TEST_CHOOSER, 1);
    setenv("RM_TEST_CHOOSER_LOG", log.c_str(), 1);
    // Titled as the menu item, module packages first.
    const std::string asked = "open\n" + home.string()
        + "\n\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C \xD0\xAD\xD0\xA3\xD0\x9C\n"
          "files\nModules (*.kav)\nAll files (*)\n\n";

    // Cancelled: nothing is posted.
    unsetenv("RM_TEST_CHOOSER_ANSWER");
    SendMessageA(window, WM_SYSCOMMAND, 217, 0);
    pump(300ms);
    EXPECT_EQ(scene.openings.load(), 0);
    EXPECT_EQ(storage_test::read_file(log), asked);

    setenv("RM_TEST_CHOOSER_ANSWER", package.c_str(), 1);
    SendMessageA(window, WM_SYSCOMMAND, 217, 0);
    std::wstring piped = package.wstring();
    std::replace(piped.begin(), piped.end(), L'/', L'|');
    std::wstring base;
    EXPECT_TRUE(pump_until([&] {
        wchar_t resolved[1024] {};
        context.resource_manager->resolve(L"page.txt", resolved, 1024);
        base = resolved;
        return scene.openings.load() == 1 && scene.states.load() == 1 && base.find(L"pkg.kav") != std::wstring::npos;
    })) << std::string(base.begin(), base.end());
    EXPECT_NE(base.find(L"file:" + piped), std::wstring::npos) << std::string(base.begin(), base.end());

    // The next dialog opens where the module was chosen (kept for the user, for later runs too).
    unsetenv("RM_TEST_CHOOSER_ANSWER");
    fs::remove(log);
    SendMessageA(window, WM_SYSCOMMAND, 217, 0);
    std::string asked_again = asked;
    asked_again.replace(5, home.string().size(), (folder() / "shelf").string());
    EXPECT_EQ(storage_test::read_file(log), asked_again);

    for (const char* name : { "KAV_CHOOSER", "RM_TEST_CHOOSER_LOG", "XDG_CONFIG_HOME" })
        unsetenv(name);
    setenv("HOME", kept_home.c_str(), 1);
    set_scene_manager(stand_in);
}

TEST_F(PlayerWindow, ShiftF10ShowsTheSystemMenuWhoseOpenItemOpensAModule)
{
    std::vector<depot_test::ZipEntry> entries = depot_test::package_entries(depot_test::simple_lom("menu", "pkg"));
    entries.push_back({ "page.txt", "page of the menu" });
    const fs::path package = make_package("menu.kav", entries);
    kav::kavContext& context = kav::kavContext::instance();
    plix::plixISceneManager* stand_in = context.scene_manager;
    static OpeningScene scene; // see ActivationReachesTheRenderThreadAsMessages226And227
    scene.openings = 0;
    set_scene_manager(&scene);
    setenv("KAV_CHOOSER", KAV_TEST_CHOOSER, 1);
    setenv("RM_TEST_CHOOSER_ANSWER", package.c_str(), 1);

    // Once the menu shows (its first item is About), Down and Enter choose Open.
    std::vector<std::string> items;
    std::thread driver([&] {
        win32::PopupMenuPicture picture;
        if (!kav::testing::wait_until([&] { return win32::popup_menu_picture(picture); }, 20s,
                [] { std::this_thread::sleep_for(5ms); }))
            return;
        items.push_back(std::to_string(picture.items.size()) + " items, lit " + std::to_string(picture.highlighted));
        for (const auto& [code, sym] : { std::pair { SDL_SCANCODE_DOWN, SDLK_DOWN }, std::pair { SDL_SCANCODE_RETURN, SDLK_RETURN } }) {
            key(code, sym, true);
            key(code, sym, false);
        }
    });
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    key(SDL_SCANCODE_F10, SDLK_F10, true);
    key(SDL_SCANCODE_F10, SDLK_F10, false);
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    std::wstring base;
    EXPECT_TRUE(pump_until([&] {
        wchar_t resolved[1024] {};
        context.resource_manager->resolve(L"page.txt", resolved, 1024);
        base = resolved;
        return scene.openings.load() == 1 && base.find(L"menu.kav") != std::wstring::npos;
    }, 30s)) << std::string(base.begin(), base.end());
    driver.join();
    EXPECT_EQ(items, std::vector<std::string> { "3 items, lit 0" });
    unsetenv("RM_TEST_CHOOSER_ANSWER");
    unsetenv("KAV_CHOOSER");
    set_scene_manager(stand_in);
}

TEST_F(PlayerWindow, TheSystemMenusAboutItemOpensTheAboutDialogUntilACommandClosesIt)
{
    const std::wstring caption = L"\u041E \u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0435";
    const struct {
        const char* name;
        std::vector<std::pair<SDL_Scancode, SDL_Keycode>> opening;
        WORD closing;
    } cases[] = {
        { "Shift+F10, closed by OK", { { SDL_SCANCODE_LSHIFT, SDLK_LSHIFT }, { SDL_SCANCODE_F10, SDLK_F10 } }, 1 },
        { "Alt+Space, closed by command 7", { { SDL_SCANCODE_LALT, SDLK_LALT }, { SDL_SCANCODE_SPACE, SDLK_SPACE } }, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done { false };
        std::string version;
        RECT ok_at {}, ok_units { 172, 89, 222, 103 };
        int version_ink = 0, second_ink = 0;
        std::vector<RECT> text_boxes;
        bool owner_disabled = false;
        RECT picture_at[2] {};
        int keys[2] {}, inks[2] {}, faces[2] {};
        std::thread driver([&] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            win32::PopupMenuPicture menu;
            const auto pause = [] { std::this_thread::sleep_for(5ms); };
            kav::testing::wait_until([&] { return win32::popup_menu_picture(menu); }, 20s, pause);
            // About is the menu's first item.
            key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
            key(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
            HWND about = nullptr;
            std::vector<std::uint32_t> pixels;
            int width = 0, height = 0;
            const COLORREF face = GetSysColor(COLOR_BTNFACE);
            const std::uint32_t face_pixel = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
            auto pixel = [](COLORREF c) -> std::uint32_t { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
            // Counts of each picture's key, ink and face pixels inside its rectangle.
            auto count_pictures = [&] {
                for (int i = 0; i < 2; ++i) {
                    RECT r = player::AboutDialog::picture_units[i];
                    MapDialogRect(about, &r);
                    picture_at[i] = r;
                    keys[i] = inks[i] = faces[i] = 0;
                    for (LONG y = r.top; y < r.bottom && y < height; ++y)
                        for (LONG x = r.left; x < r.right && x < width; ++x) {
                            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
                            keys[i] += p == pixel(player::AboutDialog::picture_key[i]);
                            inks[i] += p == pixel(player::AboutDialog::picture_ink[i]);
                            faces[i] += p == face_pixel;
                        }
                }
                return inks[0] > 0 && inks[1] > 0;
            };
            // Until the dialog has painted its pictures.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!kav::testing::wait_until(
                    [&] {
                        return (about = FindWindowW(nullptr, caption.c_str()))
                            && win32::dialog_picture(about, pixels, width, height) && count_pictures();
                    },
                    std::max(left, 0ms), pause)) {
                done = true;
                return;
            }
            owner_disabled = !IsWindowEnabled(window);
            char text[64] {};
            GetWindowTextA(GetDlgItem(about, player::AboutDialog::version_id), text, sizeof text);
            version = text;
            GetWindowRect(GetDlgItem(about, IDOK), &ok_at);
            MapWindowPoints(nullptr, about, reinterpret_cast<POINT*>(&ok_at), 2);
            MapDialogRect(about, &ok_units);
            RECT version_units { 85, 31, 222, 39 };
            MapDialogRect(about, &version_units);
            for (LONG y = version_units.top; y < version_units.bottom && y < height; ++y)
                for (LONG x = version_units.left; x < version_units.right && x < width; ++x)
                    version_ink += pixels[static_cast<std::size_t>(y) * width + x] != face_pixel;
            // Every line shows: no text box lies over another, and the second line has ink.
            EnumChildWindows(about, [](HWND child, LPARAM boxes) -> BOOL {
                char name[16] {};
                GetClassNameA(child, name, sizeof name);
                if (strcasecmp(name, "Static") == 0) {
                    RECT r {};
                    GetWindowRect(child, &r);
                    reinterpret_cast<std::vector<RECT>*>(boxes)->push_back(r);
                }
                return TRUE;
            }, reinterpret_cast<LPARAM>(&text_boxes));
            RECT second_units { 85, 18, 222, 30 };
            MapDialogRect(about, &second_units);
            for (LONG y = second_units.top; y < second_units.bottom && y < height; ++y)
                for (LONG x = second_units.left; x < second_units.right && x < width; ++x)
                    second_ink += pixels[static_cast<std::size_t>(y) * width + x] != face_pixel;
            PostMessageA(about, WM_COMMAND, MAKEWPARAM(c.closing, 0), 0);
            done = true;
        });
        for (const auto& [code, sym] : c.opening)
            key(code, sym, true);
        for (auto it = c.opening.rbegin(); it != c.opening.rend(); ++it)
            key(it->first, it->second, false);
        EXPECT_TRUE(pump_until([&] { return done.load() && !FindWindowW(nullptr, caption.c_str()); }, 30s));
        driver.join();
        EXPECT_EQ(version, player::load_string(214));
        EXPECT_TRUE(owner_disabled);
        EXPECT_TRUE(IsWindowEnabled(window));
        EXPECT_EQ(ok_at.left, ok_units.left);
        EXPECT_EQ(ok_at.top, ok_units.top);
        EXPECT_EQ(ok_at.right, ok_units.right);
        EXPECT_EQ(ok_at.bottom, ok_units.bottom);
        EXPECT_GT(version_ink, 20);
        EXPECT_GT(second_ink, 40) << "the second line shows";
        EXPECT_EQ(text_boxes.size(), 6u);
        for (std::size_t i = 0; i < text_boxes.size(); ++i)
            for (std::size_t j = i + 1; j < text_boxes.size(); ++j) {
                const RECT& a = text_boxes[i];
                const RECT& b = text_boxes[j];
                const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
                EXPECT_FALSE(overlap) << "text boxes " << i << " and " << j << " overlap";
            }
        // Bitmaps 202 and 208 sit at their dialog units, stretched to them,
        // with their key colours left out: the face shows around and inside.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "bitmap 202" : "bitmap 208");
            const LONG w = picture_at[i].right - picture_at[i].left, h = picture_at[i].bottom - picture_at[i].top;
            EXPECT_GE(w, 48); // a dialog unit is 1.5 pixels or more
            EXPECT_EQ(keys[i], 0);
            EXPECT_GT(inks[i], w * h / 4);
            EXPECT_GT(faces[i], w * h / 8);
            EXPECT_EQ(inks[i] + faces[i], w * h);
        }
    }
}
