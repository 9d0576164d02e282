// The player program run as a child process on a repository made by the test,
// with recording stand-ins of the two outside managers found first on the
// library path. The child shares the test's private registry, runtime and
// temporary folders.

#include "example/settings.h"
#include "platform/win32/pipe.h"
#include "platform/win32/registry.h"
#include "platform/win32/window_peers.h"
#include "platform/win32/windows.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/tests/child_process.h"
#include "src/tests/desktop_window.h"
#include "src/tests/wait_until.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PlayerProcess : public depot_test::DepotTest {
protected:
    void SetUp() override
    {
        std::vector<depot_test::ZipEntry> entries = depot_test::package_entries(depot_test::simple_lom("cat", "entry"));
        entries.push_back({ "page.txt", "entry page" });
        ASSERT_EQ(import(make_package("entry.kav", entries)), 0);
        std::vector<depot_test::ZipEntry> ui = depot_test::package_entries(
            depot_test::simple_lom("ui-module", "ui.default"));
        ui.push_back({ "ui.xml", "<ui/>" });
        ASSERT_EQ(import(make_package("ui.kav", ui)), 0);
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Halvik\\KAV\\KavPlayer");
    }

    void TearDown() override
    {
        for (pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            kav::testing::wait_for_exit(pid, 10s);
        }
    }

    /// Starts the player with these arguments; its log and standard error are the given names.
    pid_t start(const std::vector<std::string>& arguments, const std::vector<std::string>& variables = {},
        const std::string& name = "player", const std::vector<std::string>& removed = {})
    {
        const fs::path log_file = folder() / (name + ".log");
        const fs::path error_file = folder() / (name + ".err");
        fs::remove(log_file);
        std::vector<std::string> environment { std::string("LD_LIBRARY_PATH=") + KAV_PLAYER_FAKES,
            "KAV_PLAYER_TEST_LOG=" + log_file.string(), "KAV_TRACE=" + (folder() / (name + ".trace")).string() };
        environment.insert(environment.end(), variables.begin(), variables.end());
        const pid_t pid = kav::testing::spawn({ .path = KAV_PLAYER_PROGRAM,
            .arguments = arguments,
            .environment = environment,
            .output = folder() / (name + ".out"),
            .errors = error_file,
            .removed = removed });
        EXPECT_GT(pid, 0);
        if (pid > 0)
            m_running.push_back(pid);
        return pid;
    }

    std::vector<std::string> log(const std::string& name = "player")
    {
        std::ifstream in(folder() / (name + ".log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string errors(const std::string& name = "player") { return storage_test::read_file(folder() / (name + ".err")); }

    /// What a player that never got going left behind: whether it still runs or
    /// how it ended (another user's launcher may end every "kavplayer"), its
    /// standard error and the end of its trace.
    std::string post_mortem(pid_t pid, const std::string& name)
    {
        int status = 0;
        std::ostringstream text;
        if (waitpid(pid, &status, WNOHANG) == pid)
            text << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                         : "exited with " + std::to_string(WEXITSTATUS(status)));
        else
            text << "still running";
        const std::string trace = storage_test::read_file(folder() / (name + ".trace"));
        text << "\nstderr: " << errors(name) << "\ntrace end: " << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
        return text.str();
    }

    /// Waits until a log line starts with the prefix; that line, or empty after the time-out.
    std::string wait_for(const std::string& prefix, const std::string& name = "player",
        std::chrono::seconds limit = 120s)
    {
        std::string found;
        kav::testing::wait_until(
            [&] {
                for (const std::string& line : log(name)) {
                    if (line.rfind(prefix, 0) == 0) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            limit, [] { std::this_thread::sleep_for(20ms); });
        return found;
    }

    /// Asks the player to end as a session would; its exit status.
    int stop(pid_t pid)
    {
        if (pid > 0)
            ::kill(pid, SIGTERM);
        const int status = kav::testing::wait_for_exit(pid, 60s);
        m_running.erase(std::remove(m_running.begin(), m_running.end(), pid), m_running.end());
        return status;
    }

    int finish(pid_t pid)
    {
        const int status = kav::testing::wait_for_exit(pid, 60s);
        m_running.erase(std::remove(m_running.begin(), m_running.end(), pid), m_running.end());
        return status;
    }

    /// The log's lines that start with one of the prefixes, in order.
    std::vector<std::string> calls(const std::vector<std::string>& prefixes, const std::string& name = "player")
    {
        std::vector<std::string> result;
        for (const std::string& line : log(name))
            for (const std::string& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    result.push_back(line);
        return result;
    }

    /// The player processes of this user, other tests' included, that this test did not start.
    int foreign_players()
    {
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            std::error_code error;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
            if (error || exe.filename() != fs::path(KAV_PLAYER_PROGRAM).filename())
                continue;
            if (std::find(m_running.begin(), m_running.end(), pid) == m_running.end())
                ++count;
        }
        return count;
    }

    /// Starts a process named like the player that makes no window; it ends with the test.
    pid_t start_windowless_player()
    {
        const fs::path fake = folder() / fs::path(KAV_PLAYER_PROGRAM).filename();
        fs::copy_file("/bin/sleep", fake, fs::copy_options::overwrite_existing);
        const pid_t pid = kav::testing::spawn({ .path = fake.string(), .arguments = { "120" } });
        EXPECT_GT(pid, 0);
        if (pid > 0)
            m_running.push_back(pid);
        return pid;
    }

    std::vector<pid_t> m_running;
};

}

TEST_F(PlayerProcess, StartsInOrderWithTheDefaultsAndShutsDownCleanlyOnSigterm)
{
    player::write_volume(64.5);
    const pid_t pid = start({});
    ASSERT_NE(wait_for("first_update"), "") << post_mortem(pid, "player");
    EXPECT_EQ(stop(pid), 0) << errors();

    const std::vector<std::string> expected {
        "CreateSoundManager DirectSound8 1 1 2 44100 16 render=1 queue=1 resources=1 scene=0",
        "set_volume 64.500000",
        "CreateSceneManager render=1 sound=1 resources=1 application=1",
        "load_document ui:ui.xml ui=kav-module://ui-module:ui.default/ui.xml",
        "mode 1024 768 32 72 1 Direct3D8",
        "get_volume",
        "DestroySceneManager render_thread=0",
        "DestroySoundManager resources=0",
    };
    EXPECT_EQ(calls({ "CreateSoundManager", "set_volume", "CreateSceneManager", "load_document", "mode",
                  "get_volume", "DestroySceneManager", "DestroySoundManager" }),
        expected);
    // Without "-open=" only the interface module opens and nothing is pushed.
    EXPECT_EQ(calls({ "event 16378" }), std::vector<std::string> {});
    EXPECT_EQ(player::read_volume(), 64.5);
}

TEST_F(PlayerProcess, SigtermDuringALongFrameWaitsForItAndShutsDownCleanly)
{
    // The frame outlasts the three seconds that ending a thread waits for it.
    const pid_t pid = start({}, { "KAV_TEST_SLOW_FRAME_MS=6000" });
    ASSERT_NE(wait_for("slow_frame"), "") << post_mortem(pid, "player");
    EXPECT_EQ(stop(pid), 0) << errors();
    // Nothing is taken down under the frame.
    EXPECT_EQ(calls({ "slow_frame_end", "DestroySceneManager", "DestroySoundManager" }),
        (std::vector<std::string> { "slow_frame_end", "DestroySceneManager render_thread=0",
            "DestroySoundManager resources=0" }));
}

TEST_F(PlayerProcess, ACommandLineModuleOpensAndIsAnnouncedOnce)
{
    const pid_t pid = start({ "-open=kav-module://cat:entry" });
    ASSERT_NE(wait_for("event 16378"), "") << errors();
    EXPECT_EQ(wait_for("first_update"), "first_update kav-module://cat:entry/page.txt");
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(calls({ "event 16378" }).size(), 1u);

    // An empty argument opens nothing, and start-up goes on.
    const pid_t empty = start({ "-open=" }, {}, "empty");
    ASSERT_NE(wait_for("first_update", "empty"), "") << post_mortem(empty, "empty");
    EXPECT_EQ(stop(empty), 0);
    EXPECT_EQ(calls({ "event 16378" }, "empty"), std::vector<std::string> {});
    EXPECT_EQ(wait_for("first_update", "empty"), "first_update page.txt");
}

TEST_F(PlayerProcess, FailedStartUpsShutDownAndExitNonZero)
{
    // A 24-bit display mode: the render device refuses it.
    kav::testing::write_file(folder() / "kavPlayer.ini", "[screen]\nbpp=24\n");
    const pid_t refused = start({}, {}, "refused");
    EXPECT_NE(finish(refused), 0);
    EXPECT_NE(errors("refused").find("kav palyer: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB"), std::string::npos)
        << errors("refused");
    EXPECT_EQ(calls({ "Create", "Destroy" }, "refused"),
        (std::vector<std::string> { "DestroySceneManager render_thread=0", "DestroySoundManager resources=-" }));
    fs::remove(folder() / "kavPlayer.ini");

    // A sound manager that fails: its error is shown and the player goes on without sound.
    player::write_volume(20.0);
    const pid_t silent = start({}, { "KAV_TEST_SOUND_FAIL=1" }, "silent");
    ASSERT_NE(wait_for("first_update", "silent"), "") << post_mortem(silent, "silent");
    EXPECT_EQ(stop(silent), 0);
    EXPECT_NE(errors("silent").find("kav palyer: CreateSoundManager return false"), std::string::npos);
    EXPECT_EQ(calls({ "set_volume", "get_volume" }, "silent"), std::vector<std::string> {});
    EXPECT_EQ(player::read_volume(), 20.0);
}

TEST_F(PlayerProcess, CommonMistakesAreNamedAndExitNonZero)
{
    kav::testing::write_file(folder() / "not-a-package.kav", "text");
    const std::string here = folder().string();
    struct Case {
        std::vector<std::string> arguments;
        bool without_depot_ini;
        int status;
        std::string output; // on standard output
        std::string message; // in the error box (standard error off screen)
    };
    const Case cases[] = {
        { { "--help" }, false, 0, "usage: kavplayer [-open=<module>]\n", "" },
        { { "lesson1" }, false, 2, "", "kav palyer: Аргумент lesson1 не понят: модуль открывается так:\nusage:" },
        { { "-open=kav-module://cat:nothing" }, false, 1, "",
            "kav palyer: Модуль cat:nothing не может быть открыт: его нет в локальном хранилище " + here + "/repo/.\n" },
        { { "-open=" + here + "/absent.kav" }, false, 1, "",
            "kav palyer: Модуль " + here + "/absent.kav не может быть открыт: файл " + here + "/absent.kav не найден.\n" },
        { { "-open=" + here + "/not-a-package.kav" }, false, 1, "",
            "не может быть открыт: файл " + here + "/not-a-package.kav не является пакетом модуля.\n" },
        { { "-open=kav-module://cat" }, false, 1, "",
            "kav palyer: Модуль cat не может быть открыт: имя должно иметь вид каталог:запись" },
        // Without a storage set up (no depot.ini here, no root in the registry), the advice to set one up.
        { { "-open=kav-module://cat:entry" }, true, 1, "",
            "kav palyer: Модуль cat:entry не может быть открыт: локальное хранилище не задано (в папке запуска " + here
                + " нет depot.ini, в реестре нет его корня); задать его: KavOrgStub /Register, поместить модуль: "
                  "KavOrgStub /Push <пакет>.\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        if (c.without_depot_ini)
            fs::rename(folder() / "depot.ini", folder() / "depot.ini.kept");
        const pid_t pid = start(c.arguments, {}, "mistake");
        EXPECT_EQ(finish(pid), c.status) << post_mortem(pid, "mistake");
        if (c.without_depot_ini)
            fs::rename(folder() / "depot.ini.kept", folder() / "depot.ini");
        const std::string output = storage_test::read_file(folder() / "mistake.out");
        EXPECT_EQ(output.substr(0, c.output.size()), c.output);
        EXPECT_NE(errors("mistake").find(c.message), std::string::npos) << errors("mistake");
        // Nothing was shown or played.
        EXPECT_EQ(calls({ "first_update" }, "mistake"), std::vector<std::string> {});
    }
}

TEST_F(PlayerProcess, OnAnXServerTheBoxShowsItsTextThroughTheChooser)
{
    // SDL's own box draws Cyrillic with core fonts, garbled; the text goes to
    // the chooser's box (here a recording stand-in) as it stands, in UTF-8.
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (kav_player_tests_x11_box)";
    const fs::path record = folder() / "chooser.log";
    const pid_t pid = start({ "lesson1" },
        { "SDL_VIDEODRIVER=x11", std::string("KAV_CHOOSER=") + KAV_TEST_CHOOSER, "RM_TEST_CHOOSER_LOG=" + record.string(),
            "RM_TEST_CHOOSER_ANSWER=" },
        "boxed");
    EXPECT_EQ(finish(pid), 2) << post_mortem(pid, "boxed");
    const std::string lines = storage_test::read_file(record);
    EXPECT_EQ(lines.rfind("message\nkav palyer\nАргумент lesson1 не понят: модуль открывается так:\nusage: kavplayer", 0), 0u)
        << lines;
    EXPECT_NE(lines.find("\nerror\n"), std::string::npos) << lines;

    // Failures at start-up bear the error icon, or the warning icon when the player goes on.
    const struct {
        const char* name;
        const char* settings;
        std::vector<std::string> variables;
        const char* text;
        const char* icon;
        bool goes_on;
    } failures[] = {
        { "refused", "[screen]\nbpp=24\n", {}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB", "error", false },
        { "silent", "", { "KAV_TEST_SOUND_FAIL=1" }, "CreateSoundManager return false", "warning", true },
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        kav::testing::write_file(folder() / "kavPlayer.ini", failure.settings);
        const fs::path boxes = folder() / (std::string(failure.name) + ".boxes");
        std::vector<std::string> variables { "SDL_VIDEODRIVER=x11", std::string("KAV_CHOOSER=") + KAV_TEST_CHOOSER,
            "RM_TEST_CHOOSER_LOG=" + boxes.string(), "RM_TEST_CHOOSER_ANSWER=" };
        variables.insert(variables.end(), failure.variables.begin(), failure.variables.end());
        const pid_t player = start({}, variables, failure.name);
        if (failure.goes_on) {
            ASSERT_NE(wait_for("first_update", failure.name), "") << post_mortem(player, failure.name);
            EXPECT_EQ(stop(player), 0);
        } else {
            EXPECT_NE(finish(player), 0);
        }
        const std::string shown = storage_test::read_file(boxes);
        EXPECT_EQ(shown.rfind("message\nkav palyer\n", 0), 0u) << shown;
        EXPECT_NE(shown.find(failure.text), std::string::npos) << shown;
        EXPECT_NE(shown.find(std::string("\n") + failure.icon + "\n\n"), std::string::npos) << shown;
    }
    fs::remove(folder() / "kavPlayer.ini");
}

namespace {

struct DesktopWindow {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

/// The output of a command; empty when it failed.
std::string command_output(const std::string& command)
{
    std::string text;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
        ::pclose(out);
    }
    return text;
}

/// A number that follows the label in xwininfo's answer; -1 without one.
int xwininfo_value(const std::string& answer, const std::string& label)
{
    const std::size_t at = answer.find(label);
    return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + label.size());
}

/// The visible window of the process as the X server has it: title and place on the screen.
DesktopWindow desktop_window_of(pid_t pid)
{
    DesktopWindow window;
    window.id = kav::testing::visible_window_of(pid);
    if (!window.id)
        return window;
    const std::string id = std::to_string(window.id);
    window.title = command_output("xdotool getwindowname " + id + " 2>/dev/null");
    while (!window.title.empty() && window.title.back() == '\n')
        window.title.pop_back();
    const std::string answer = command_output("xwininfo -id " + id + " 2>/dev/null");
    window.x = xwininfo_value(answer, "Absolute upper-left X:");
    window.y = xwininfo_value(answer, "Absolute upper-left Y:");
    window.width = xwininfo_value(answer, "Width:");
    window.height = xwininfo_value(answer, "Height:");
    return window;
}

}

TEST_F(PlayerProcess, OnAnXServerASecondPlayerStandsOffTheFirstAndNamesItsModule)
{
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (kav_player_tests_x11_cascade)";
    std::vector<depot_test::ZipEntry> other = depot_test::package_entries(depot_test::simple_lom("cat", "other"));
    other.push_back({ "page.txt", "other page" });
    ASSERT_EQ(import(make_package("other.kav", other)), 0);
    kav::testing::write_file(folder() / "kavPlayer.ini", "[screen]\nwidth=640\nheight=480\n");

    const std::vector<std::string> on_x { "SDL_VIDEODRIVER=x11" };
    const pid_t first = start({ "-open=kav-module://cat:entry" }, on_x, "first");
    DesktopWindow one;
    ASSERT_TRUE(kav::testing::wait_until([&] { return (one = desktop_window_of(first)).title == "KAV - cat:entry"; },
        60s)) << one.title << "\n" << post_mortem(first, "first");
    const pid_t second = start({ "-open=kav-module://cat:other" }, on_x, "second");
    DesktopWindow two;
    ASSERT_TRUE(kav::testing::wait_until([&] { return (two = desktop_window_of(second)).title == "KAV - cat:other"; },
        60s)) << two.title << "\n" << post_mortem(second, "second");
    one = desktop_window_of(first);

    // Both wholly on the screen, the second cascaded off the first so that the first's title shows.
    const std::string root = command_output("xwininfo -root 2>/dev/null");
    const int screen_width = xwininfo_value(root, "Width:"), screen_height = xwininfo_value(root, "Height:");
    for (const DesktopWindow& window : { one, two }) {
        SCOPED_TRACE(window.title);
        EXPECT_EQ(window.width, 640);
        EXPECT_EQ(window.height, 480);
        EXPECT_GE(window.x, 0);
        EXPECT_GE(window.y, 0);
        EXPECT_LE(window.x + window.width, screen_width);
        EXPECT_LE(window.y + window.height, screen_height);
    }
    EXPECT_GE(two.x - one.x, 20);
    EXPECT_GE(two.y - one.y, 20);

    // A module sent through the command pipe (the first player serves it) renames that player's window.
    const int sent = kav::testing::run({ .path = KAV_PLAYER_CMD, .arguments = { "OPEN_MODULE", "cat:other" } });
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(kav::testing::wait_until([&] { return (one = desktop_window_of(first)).title == "KAV - cat:other"; },
        30s)) << one.title;
    // Other programs still find the players by the window text "KAV".
    EXPECT_NE(FindWindowA(nullptr, "KAV"), nullptr);
    EXPECT_EQ(stop(second), 0);
    EXPECT_EQ(stop(first), 0);
}

TEST_F(PlayerProcess, TheTemporaryStorageIsKeptWhileAnotherPlayerRuns)
{
    const pid_t first = start({}, {}, "first");
    ASSERT_NE(wait_for("first_update", "first"), "") << post_mortem(first, "first");

    // A file of this process in the shared temporary storage.
    kav::kavContext context;
    ASSERT_EQ(CreateResourceManager(&context), 0);
    const LONG key = context.resource_manager->extract_to_temp(L"kav-module://cat:entry/page.txt", L"page.txt");
    ASSERT_GE(key, 28);
    std::wstring url = context.resource_manager->get_temp_url(key);
    const fs::path copy = fs::path(url.substr(url.find(L"//") + 2));
    ASSERT_TRUE(fs::exists(copy)) << copy;

    const pid_t second = start({}, {}, "second");
    ASSERT_NE(wait_for("first_update", "second"), "") << post_mortem(second, "second");
    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first player ended: " << errors("first");
    EXPECT_TRUE(fs::exists(copy)) << storage_test::read_file(folder() / "second.trace");
    EXPECT_EQ(stop(second), 0);
    EXPECT_EQ(stop(first), 0);

    // Another player process that has no window (yet) keeps it too.
    const pid_t windowless = start_windowless_player();
    const pid_t third = start({}, {}, "third");
    ASSERT_NE(wait_for("first_update", "third"), "") << post_mortem(third, "third");
    EXPECT_TRUE(fs::exists(copy)) << storage_test::read_file(folder() / "third.trace");
    EXPECT_EQ(stop(third), 0);
    if (windowless > 0)
        ::kill(windowless, SIGKILL);
    finish(windowless);

    // Alone, a player clears it. Players of other tests running at the same
    // time count as well; then whether it was cleared says nothing.
    const bool others_before = foreign_players() > 0;
    const pid_t alone = start({}, {}, "alone");
    ASSERT_NE(wait_for("first_update", "alone"), "") << post_mortem(alone, "alone");
    if (!others_before && foreign_players() == 0) {
        EXPECT_FALSE(fs::exists(copy));
    }
    EXPECT_EQ(stop(alone), 0);
    DestroyResourceManager();
}

TEST_F(PlayerProcess, ASecondPlayerServesTheCommandPipeOnceTheFirstHasGone)
{
    for (const int ending : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(ending);
        const pid_t first = start({}, {}, "first");
        ASSERT_NE(wait_for("first_update", "first"), "") << post_mortem(first, "first");
        ASSERT_TRUE(win32::pipe_is_served("\\\\.\\pipe\\KAV_Player_cmd"));
        const pid_t second = start({}, {}, "second");
        ASSERT_NE(wait_for("first_update", "second"), "") << post_mortem(second, "second");

        ::kill(first, ending);
        finish(first);
        const auto gone = std::chrono::steady_clock::now();
        std::unique_ptr<win32::PipeClient> client;
        // The second player's channel tries again every 800 ms.
        while (!client && std::chrono::steady_clock::now() - gone < 20s) {
            client = win32::PipeClient::connect("\\\\.\\pipe\\KAV_Player_cmd");
            if (!client)
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(client);
        // A few of its tries, however loaded the machine: well within the 20 s above.
        EXPECT_LT(std::chrono::steady_clock::now() - gone, 5s);
        const std::u16string command = u"OPEN_MODULE cat:entry";
        std::string bytes;
        for (char16_t unit : command)
            bytes += { static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8) };
        bytes.append(4, '\0');
        ASSERT_TRUE(client->write(bytes.data(), bytes.size()));
        EXPECT_NE(wait_for("module_opened", "second"), "");
        EXPECT_EQ(stop(second), 0);
    }
}

namespace {

struct CopyDataReply {
    HWND sender;
    ULONG_PTR kind;
    std::string bytes;
};

std::vector<CopyDataReply> g_copydata_replies;

LRESULT keep_copydata(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA) {
        auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        g_copydata_replies.push_back({ reinterpret_cast<HWND>(wparam), copy->dwData,
            std::string(static_cast<const char*>(copy->lpData), copy->cbData) });
        return 1;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

/// A window of the test process that keeps the WM_COPYDATA it gets.
class CopyDataWindow {
public:
    CopyDataWindow()
    {
        static const bool registered = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = keep_copydata;
            wc.lpszClassName = "KavCopyDataTest";
            return RegisterClassA(&wc) != 0;
        }();
        g_copydata_replies.clear();
        if (registered)
            m_window = CreateWindowExA(0, "KavCopyDataTest", "copy data test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                nullptr, nullptr, nullptr, nullptr);
    }
    ~CopyDataWindow() { DestroyWindow(m_window); }
    HWND handle() const { return m_window; }

    LRESULT send(HWND to, ULONG_PTR kind, const std::string& bytes, HWND from) const
    {
        COPYDATASTRUCT copy { kind, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data()) };
        return SendMessageA(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&copy));
    }

    /// The player's log text in answer to a request (0: all lines, 1: the new ones); the replies' count must be one.
    std::string request(HWND player, ULONG_PTR kind) const
    {
        g_copydata_replies.clear();
        send(player, kind, {}, m_window);
        // The reply came while the request was handled.
        EXPECT_EQ(g_copydata_replies.size(), 1u);
        if (g_copydata_replies.size() != 1)
            return "(no reply)";
        const CopyDataReply reply = g_copydata_replies.front();
        EXPECT_EQ(reply.kind, kind);
        EXPECT_FALSE(reply.bytes.empty());
        EXPECT_EQ(reply.bytes.back(), '\0'); // cbData = length + 1
        return reply.bytes.empty() ? std::string() : reply.bytes.substr(0, reply.bytes.size() - 1);
    }

    /// Handles this thread's messages until a WM_COPYDATA of the kind has come; false after the time-out.
    bool wait_for(ULONG_PTR kind) const
    {
        auto serve = [] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        };
        return kav::testing::wait_until(
            [&] {
                serve();
                return std::any_of(g_copydata_replies.begin(), g_copydata_replies.end(),
                    [&](const CopyDataReply& reply) { return reply.kind == kind; });
            },
            60s, [] { std::this_thread::sleep_for(10ms); });
    }

private:
    HWND m_window = nullptr;
};

}

TEST_F(PlayerProcess, AnotherProgramFindsTheWindowAndTalksToItWithCopyData)
{
    const pid_t pid = start({});
    ASSERT_NE(wait_for("first_update"), "") << post_mortem(pid, "player");
    CopyDataWindow test;
    ASSERT_TRUE(test.handle());
    HWND player = nullptr;
    kav::testing::wait_until([&] { return (player = FindWindowA(nullptr, "KAV")) != nullptr; }, 60s);
    ASSERT_TRUE(player);

    // The log: everything twice, then only what came since.
    const std::string all = test.request(player, 0);
    EXPECT_NE(all.find("first frame\n"), std::string::npos) << all;
    EXPECT_EQ(test.request(player, 0), all);

    // Data for the scene: the low byte is the kind, and the value is the
    // sender's window (the scene sends the data back to it).
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(255 - i);
    for (const ULONG_PTR kind : { ULONG_PTR { 2 }, ULONG_PTR { 258 } }) {
        SCOPED_TRACE(kind);
        g_copydata_replies.clear();
        EXPECT_EQ(test.send(player, kind, bytes, test.handle()), 0);
        ASSERT_TRUE(test.wait_for(2)) << errors();
        EXPECT_EQ(g_copydata_replies.back().bytes, bytes);
    }
    EXPECT_EQ(calls({ "event 1587" }), (std::vector<std::string> { "event 15874 size=300", "event 15874 size=300" }));
    EXPECT_EQ(test.request(player, 1), "copydata 300\ncopydata 300\n");
    EXPECT_EQ(test.request(player, 1), "");

    // A request whose sender is no window gets no reply; a malformed record is dropped; the player goes on.
    g_copydata_replies.clear();
    test.send(player, 0, {}, reinterpret_cast<HWND>(0x4321));
    EXPECT_TRUE(g_copydata_replies.empty());
    {
        auto client = win32::PipeClient::connect(win32::window_pipe_name(pid));
        ASSERT_TRUE(client);
        const std::string garbage(64, '\x7F');
        ASSERT_TRUE(client->write(garbage.data(), garbage.size()));
        std::int64_t answer = 0;
        EXPECT_FALSE(client->read(&answer, sizeof answer, 10000));
    }
    EXPECT_EQ(test.request(player, 0), all + "copydata 300\ncopydata 300\n");
    EXPECT_EQ(stop(pid), 0) << errors();
}

namespace {

/// text with '|' for every '/'.
std::string piped(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '|');
    return text;
}

/// An X display that no server serves.
std::string unanswered_display()
{
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    return ":" + std::to_string(number);
}

}

TEST_F(PlayerProcess, ThePipeTakesEveryFormTheCommandLineTakes)
{
    // A module laid out as a folder, beside the package entry.kav that the set-up made.
    const fs::path loose = folder() / "loose";
    std::vector<depot_test::ZipEntry> entries = depot_test::package_entries(depot_test::simple_lom("cat", "loose"));
    entries.push_back({ "page.txt", "loose page" });
    for (const depot_test::ZipEntry& file : entries) {
        fs::create_directories((loose / file.name).parent_path());
        if (!file.name.ends_with('/'))
            kav::testing::write_file(loose / file.name, file.data);
    }
    const pid_t pid = start({});
    ASSERT_NE(wait_for("first_update"), "") << post_mortem(pid, "player");

    const std::string package = (folder() / "entry.kav").string();
    const std::string package_page = "kav-module://file:" + piped(package) + "/page.txt";
    const std::string folder_page = "kav-module://file:" + piped(loose.string()) + "/page.txt";
    const struct {
        std::string argument;
        std::string page;
    } forms[] = {
        { "cat:entry", "kav-module://cat:entry/page.txt" },
        { "kav-module://cat:entry", "kav-module://cat:entry/page.txt" },
        { "file:" + package, package_page },
        { "file:" + piped(package), package_page },
        { "file://" + package, package_page },
        { "kav-module://file:" + package, package_page },
        { package, package_page },
        { "entry.kav", package_page },
        { loose.string(), folder_page },
        { "loose/", folder_page },
    };
    std::size_t opened = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.argument);
        // Sent from the folder the relative forms are relative to.
        EXPECT_EQ(kav::testing::run({ .path = KAV_PLAYER_CMD, .arguments = { "OPEN_MODULE", form.argument },
                      .folder = folder() }),
            0);
        ++opened;
        std::vector<std::string> lines;
        kav::testing::wait_until([&] { return (lines = calls({ "module_opened" })).size() >= opened; }, 60s);
        ASSERT_EQ(lines.size(), opened) << errors();
        EXPECT_EQ(lines.back(), "module_opened " + form.page);
    }
    EXPECT_EQ(errors().find("не может быть открыт"), std::string::npos) << errors();
    EXPECT_EQ(stop(pid), 0) << errors();
}

TEST_F(PlayerProcess, AModuleThePipeCannotOpenIsNamedInTheMessageLogWithTheStorageLookedIn)
{
    // A storage set up in depot.ini here, then in the registry alone: either is named, and no advice to set one up.
    const std::string repo = (folder() / "repo").string() + "/";
    for (const bool from_registry : { false, true }) {
        SCOPED_TRACE(from_registry ? "the registry's storage" : "depot.ini's storage");
        if (from_registry) {
            fs::rename(folder() / "depot.ini", folder() / "depot.ini.kept");
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
            RegSetValueExA(key, "root", 0, REG_SZ, reinterpret_cast<const BYTE*>(repo.c_str()),
                static_cast<DWORD>(repo.size() + 1));
            RegCloseKey(key);
        }
        const std::string name = from_registry ? "registry" : "ini";
        const pid_t pid = start({ "-open=kav-module://cat:entry" }, {}, name);
        ASSERT_NE(wait_for("first_update", name), "") << post_mortem(pid, name);
        CopyDataWindow test;
        HWND player = nullptr;
        kav::testing::wait_until([&] { return (player = FindWindowA(nullptr, "KAV")) != nullptr; }, 60s);
        ASSERT_TRUE(player);
        test.request(player, 1);

        EXPECT_EQ(kav::testing::run({ .path = KAV_PLAYER_CMD, .arguments = { "OPEN_MODULE", "cat:nothing" } }), 0);
        const std::string text = "Модуль cat:nothing не может быть открыт: его нет в локальном хранилище " + repo + ".";
        EXPECT_TRUE(kav::testing::wait_until([&] { return errors(name).find(text) != std::string::npos; }, 60s))
            << errors(name);
        EXPECT_EQ(errors(name).find("KavOrgStub"), std::string::npos) << errors(name);
        // One line of the log, for a program that drives the player; the module shown stays.
        EXPECT_EQ(test.request(player, 1), "player: " + text + "\n");
        EXPECT_NE(test.request(player, 0).find("player: " + text + "\n"), std::string::npos);
        EXPECT_EQ(calls({ "module_opened" }, name).size(), 0u);
        EXPECT_EQ(stop(pid), 0) << errors(name);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage");
    fs::rename(folder() / "depot.ini.kept", folder() / "depot.ini");
}

TEST_F(PlayerProcess, WithoutADisplayThePlayerSaysSoAndEndsUnlessOffScreenIsAskedFor)
{
    const std::string dead = unanswered_display();
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        std::vector<std::string> variables;
        std::string reason;
    } cases[] = {
        { "none", {}, {}, "не задан ни DISPLAY, ни WAYLAND_DISPLAY" },
        { "none-module", { "-open=kav-module://cat:entry" }, {}, "не задан ни DISPLAY, ни WAYLAND_DISPLAY" },
        { "dead", { "-open=kav-module://cat:entry" }, { "DISPLAY=" + dead }, "X-сервер DISPLAY=" + dead + " не отвечает" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = start(c.arguments, c.variables, c.name, { "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY" });
        EXPECT_EQ(finish(pid), 1) << post_mortem(pid, c.name);
        EXPECT_NE(errors(c.name).find("kav palyer: Нет дисплея, на котором плеер мог бы показать своё окно: " + c.reason
                      + ". Воспроизведение без экрана задаётся переменной SDL_VIDEODRIVER=offscreen.\n"),
            std::string::npos)
            << errors(c.name);
        EXPECT_EQ(calls({ "Create", "first_update" }, c.name), std::vector<std::string> {});
    }
    // Off screen as asked, the player plays.
    const pid_t asked = start({ "-open=kav-module://cat:entry" }, { "SDL_VIDEODRIVER=offscreen" }, "asked",
        { "WAYLAND_DISPLAY", "DISPLAY" });
    EXPECT_EQ(wait_for("first_update", "asked"), "first_update kav-module://cat:entry/page.txt") << post_mortem(asked, "asked");
    EXPECT_EQ(stop(asked), 0);
}
