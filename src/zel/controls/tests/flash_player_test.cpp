/*
 * Runs the Flash player host against the fake control and checks both directions: calls and
 * properties that reach the control, and events that come back to listeners. The fixture registers
 * the fake before a player is made and lends the application context a recording scene manager.
 * Tests then set the fake's answers, act on the player and read the recorded calls. Movie files
 * are written to disk because the player looks at their header before loading.
 */
#include "src/zel/controls/flash_player.h"
#include "src/zel/controls/tests/controls_fixture.h"
#include "src/zel/controls/tests/fake_flash.h"

#include "outside/plix/testing/recording_scene_manager.h"
#include "src/tests/test_folder.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

using controls_test::ControlsTest;
using zel::ax::axFlashPlayer;

namespace {

/// A plain movie file of that version, 550 x 400 pixels, 12 frames a second, 120 frames.
std::string write_movie(const std::string& name, std::uint8_t version)
{
    // n = 15: x max 11000 and y max 8000 twips.
    const std::vector<std::uint8_t> bytes { 'F', 'W', 'S', version, 30, 0, 0, 0, 0x78, 0x00, 0x05, 0x5F, 0x00, 0x00,
        0x0F, 0xA0, 0x00, 0x80, 12, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    const std::string path = (kav::testing::fresh_folder("flash-" + name) / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class FlashPlayerTest : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        // The record outlives a test, so calls and answers left by the one before are dropped
        // first. The class has to be registered before a player is created.
        fake_flash::record().clear();
        fake_flash::register_class();
        kav::kavContext::instance().scene_manager = &scene;
    }
    void TearDown() override
    {
        // The scene manager is a member of the fixture, so the context must let go of it before
        // the fixture is destroyed.
        kav::kavContext::instance().scene_manager = nullptr;
        fake_flash::unregister_class();
        ControlsTest::TearDown();
    }

    // With the default size of 0 by 0 the movie decides how large the player becomes, as the
    // loading test shows.
    std::shared_ptr<axFlashPlayer> make_player(long w = 0, long h = 0)
    {
        auto player = std::make_shared<axFlashPlayer>();
        EXPECT_TRUE(off_gui([&] { return player->create(4, 4, w, h); }));
        return player;
    }

    void answer_version(long major)
    {
        std::lock_guard guard(fake_flash::record().lock);
        // Captures the number by value because the function is called long after this one has
        // returned. Names without a branch leave the result untouched and still succeed.
        fake_flash::record().answer = [major](const std::wstring& name, VARIANT* result) -> HRESULT {
            if (name == L"FlashVersion") {
                result->vt = VT_I4;
                // The major version sits in the upper 16 bits, so 8 is sent as 524288.
                result->lVal = static_cast<LONG>(major << 16);
            } else if (name == L"Playing" || name == L"IsPlaying") {
                result->vt = VT_BOOL;
                result->boolVal = VARIANT_TRUE;
            } else if (name == L"TotalFrames") {
                // Fails on purpose, to show what the player makes of a property it cannot read.
                return E_FAIL;
            } else if (name == L"CurrentFrame") {
                result->vt = VT_I4;
                result->lVal = 24;
            } else if (name == L"Movie") {
                result->vt = VT_BSTR;
                result->bstrVal = SysAllocString(L"intro.swf");
            }
            return S_OK;
        };
    }

    plix_test::RecordingSceneManager scene;
};

// Uses the base fixture, which leaves the fake unregistered. A player whose creation failed must
// still answer simple questions, with a null window and a duration of 0.
TEST_F(ControlsTest, AFlashPlayerCannotBeCreatedWhereNoFlashControlIsInstalled)
{
    std::shared_ptr<zel::FlashPlayer> player = zel::create_flashplayer();
    EXPECT_FALSE(off_gui([&] { return player->create(0, 0, 10, 10); }));
    EXPECT_EQ(player->get_window(), nullptr);
    EXPECT_EQ(player->get_duration(), 0);
}

TEST_F(FlashPlayerTest, HostCreationSetsThePlayerUpAndAttachesItsWindow)
{
    std::shared_ptr<axFlashPlayer> player = make_player(40, 30);
    std::vector<fake_flash::Call> menu = fake_flash::record().named(L"Menu");
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(menu[0].arguments, (std::vector<std::wstring> { L"0" }));
    std::vector<fake_flash::Call> mode = fake_flash::record().named(L"WMode");
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].arguments, (std::vector<std::wstring> { L"transparent" }));
    // The player reports the window that the control made, not one of its own.
    EXPECT_EQ(player->get_window(), static_cast<void*>(fake_flash::record().window));
    // Even with a size given, the player stays hidden as long as no movie is loaded.
    EXPECT_FALSE(player->get_visible());
}

TEST_F(FlashPlayerTest, CallsReachThePlayerWithBooleansAsMinusOneAndZero)
{
    answer_version(8);
    std::shared_ptr<axFlashPlayer> player = make_player(40, 30);
    player->put_loop(true);
    player->put_playing(false);
    player->goto_frame(7);
    player->set_variable(L"name", L"value");
    // back() takes the latest call, in case the same member was already used while the player was
    // being created.
    EXPECT_EQ(fake_flash::record().named(L"Loop").back().arguments, (std::vector<std::wstring> { L"-1" }));
    EXPECT_EQ(fake_flash::record().named(L"Playing").back().arguments, (std::vector<std::wstring> { L"0" }));
    EXPECT_EQ(fake_flash::record().named(L"GotoFrame").back().arguments, (std::vector<std::wstring> { L"7" }));
    EXPECT_EQ(fake_flash::record().named(L"SetVariable").back().arguments,
        (std::vector<std::wstring> { L"name", L"value" }));
    EXPECT_TRUE(player->get_playing());
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(player->get_movie(), L"intro.swf");
    EXPECT_EQ(player->flash_version() >> 16, 8);
    // A failing frame count reads as 0.
    EXPECT_EQ(player->get_total_frames(), 0);
    player->put_window_mode(1);
    // The window mode is not passed on: the setter leaves no call in the record and the getter
    // answers -1.
    EXPECT_EQ(player->get_window_mode(), -1);
    EXPECT_TRUE(fake_flash::record().named(L"WindowMode").empty());
    player->call_function(nullptr);
    // A null request reaches the control as empty text.
    EXPECT_EQ(fake_flash::record().named(L"CallFunction").back().arguments, (std::vector<std::wstring> { L"" }));
}

TEST_F(FlashPlayerTest, ANewerMovieIsReportedAndNotLoaded)
{
    answer_version(7);
    std::shared_ptr<axFlashPlayer> player = make_player();
    // The movie asks for version 8 while the control says 7. The player has to notice this from
    // the file alone, before any LoadMovie call, and report the path, its own version and the
    // movie's, in that order.
    const std::wstring path = wide(write_movie("kav_flash_v8.swf", 8));
    player->load_movie(0, path);
    EXPECT_TRUE(fake_flash::record().named(L"LoadMovie").empty());
    const plix_test::RecordingSceneManager::call expected { "report_event",
        { L"not_the_true_version_flash", path, L"7", L"8" } };
    EXPECT_EQ(scene.calls(), (std::vector<plix_test::RecordingSceneManager::call> { expected }));
    EXPECT_FALSE(player->get_visible());
}

TEST_F(FlashPlayerTest, AMovieLoadsOnTheGuiThreadAndSizesTheFacet)
{
    answer_version(8);
    std::shared_ptr<axFlashPlayer> player = make_player();
    const std::wstring path = wide(write_movie("kav_flash_v8_ok.swf", 8));
    off_gui([&] {
        player->load_movie(0, L"file://" + path);
        return 0;
    });
    std::vector<fake_flash::Call> loads = fake_flash::record().named(L"LoadMovie");
    ASSERT_EQ(loads.size(), 1u);
    // The address goes to the control as given, prefix included, although the header is read from
    // the local path behind it.
    EXPECT_EQ(loads[0].arguments, (std::vector<std::wstring> { L"0", L"file://" + path }));
    // load_movie was called through off_gui, yet the control must see the call on this thread, the
    // one running the test.
    EXPECT_EQ(loads[0].thread, GetCurrentThreadId());
    EXPECT_TRUE(scene.calls().empty());
    // The header's 11000 by 8000 twips are divided by 20 to give pixels. The player was created
    // without a size, so it takes this one.
    EXPECT_EQ(player->get_size(), (std::pair<long, long>(550, 400)));
    EXPECT_EQ(player->get_native_size(), (std::pair<long, long>(550, 400)));
    EXPECT_TRUE(player->get_visible());
    EXPECT_EQ(player->get_fps(), 12);
    // The control refuses TotalFrames, so the 120 frames come from the file's header: 120 / 12 is
    // 10 seconds.
    EXPECT_EQ(player->get_duration(), 10000);
    // The control answers frame 24, and 24 / 12 is 2 seconds. Setting a position goes the other
    // way: 2500 ms at 12 a second is frame 30.
    EXPECT_EQ(player->get_position(), 2000);
    player->set_position(2500);
    EXPECT_EQ(fake_flash::record().named(L"GotoFrame").back().arguments, (std::vector<std::wstring> { L"30" }));
    // A file that cannot be opened loads nothing.
    player->load_movie(0, L"/no/such/movie.swf");
    // Still the one call from before, so the missing file was turned down before it got to the
    // control.
    EXPECT_EQ(fake_flash::record().named(L"LoadMovie").size(), 1u);
}

struct Heard {
    std::vector<long> states;
    std::vector<long> progress;
    std::vector<std::pair<std::wstring, std::wstring>> commands;
};

void on_state(void* context, long state)
{
    static_cast<Heard*>(context)->states.push_back(state);
}
void on_progress(void* context, long percent)
{
    static_cast<Heard*>(context)->progress.push_back(percent);
}
void on_command(void* context, const wchar_t* command, const wchar_t* arguments)
{
    // Null is stored as a word of its own, which keeps it apart from empty text; building a
    // wstring from a null pointer is undefined.
    static_cast<Heard*>(context)->commands.emplace_back(command ? command : L"(null)", arguments ? arguments : L"(null)");
}

TEST_F(FlashPlayerTest, EventsReachTheListeners)
{
    std::shared_ptr<axFlashPlayer> player = make_player(20, 20);
    Heard heard;
    // The cast to void* hides the signature from the compiler, so the three callbacks have to keep
    // the parameters the player passes.
    player->reg_state_listener(&heard, reinterpret_cast<void*>(&on_state));
    player->reg_progress_listener(&heard, reinterpret_cast<void*>(&on_progress));
    player->reg_fs_command_listener(&heard, reinterpret_cast<void*>(&on_command));
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 4;
    // The member number picks the listener: -609 ends up at the state listener, 1958 at the
    // progress one and 150 at the command one. The same variant serves twice, since each event is
    // delivered before its value changes.
    fake_flash::fire(-609, { number });
    number.lVal = 75;
    fake_flash::fire(1958, { number });
    VARIANT command;
    VariantInit(&command);
    command.vt = VT_BSTR;
    command.bstrVal = SysAllocString(L"quit");
    VARIANT empty;
    VariantInit(&empty);
    // The second argument is an empty variant, which the listener receives as a null pointer.
    fake_flash::fire(150, { command, empty });
    // Firing the event does not take the string over, so it is freed here, after the listener has
    // made its copy.
    SysFreeString(command.bstrVal);
    EXPECT_EQ(heard.states, (std::vector<long> { 4 }));
    EXPECT_EQ(heard.progress, (std::vector<long> { 75 }));
    ASSERT_EQ(heard.commands.size(), 1u);
    EXPECT_EQ(heard.commands[0].first, L"quit");
    EXPECT_EQ(heard.commands[0].second, L"(null)");
}

TEST_F(FlashPlayerTest, ATimerTickIsDroppedWhileTheCaptureIsBusy)
{
    std::shared_ptr<axFlashPlayer> player = make_player(20, 20);
    HWND window = static_cast<HWND>(player->get_window());
    ASSERT_NE(window, nullptr);
    // SendMessageW returns once the window has handled the tick, so the count can be read at once.
    SendMessageW(window, WM_TIMER, 1, 0);
    EXPECT_EQ(fake_flash::record().timer_ticks, 1);

    std::promise<void> held;
    std::promise<void> release;
    // The lock is held by another thread, so the tick below meets a capture that its own thread
    // does not own.
    std::thread holder([&] {
        player->lock_capture();
        held.set_value();
        // The limit ends the hold after 30 seconds even if nobody signals release.
        release.get_future().wait_for(std::chrono::seconds(30));
        player->unlock_capture();
    });
    // Without this wait the tick could be sent before the lock is taken.
    held.get_future().wait();
    SendMessageW(window, WM_TIMER, 1, 0);
    EXPECT_EQ(fake_flash::record().timer_ticks, 1);
    release.set_value();
    // Joining makes sure that the capture is unlocked before the next tick.
    holder.join();
    SendMessageW(window, WM_TIMER, 1, 0);
    // 2 and not 3: the tick sent during the hold was lost, not put off until later.
    EXPECT_EQ(fake_flash::record().timer_ticks, 2);
}

}
