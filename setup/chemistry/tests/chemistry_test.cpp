#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kMessage = "Программа установлена некорректно. Запустите программу установки еще раз!";

fs::path build_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The exit status of a child, reaped on a thread of its own; a child that
// has not ended within the timeout is killed and the wait fails the test.
std::future<int> reap(pid_t pid)
{
    return std::async(std::launch::async, [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return status;
    });
}

int wait_for(pid_t pid, std::future<int>& status, std::chrono::seconds timeout)
{
    if (status.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "process " << pid << " did not end in time";
        kill(pid, SIGKILL);
    }
    return status.get();
}

/// A complete installation in a temporary folder, the launcher copied in.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = kav::testing::test_folder() / "disc";
        m_player = m_root / "player";
        fs::create_directories(m_root);
        fs::copy_file(build_folder() / "chemistry", m_root / "chemistry");
        const std::string player = read_file(build_folder() / "chemistry_fake_player");
        write_file(m_root / "chemistry.ini", "[index]\nmodule=lesson1\n");
        write_file(m_root / "player.dat", player + "new");
        write_file(m_player / "kavplayer", player + "old");
        fs::permissions(m_player / "kavplayer", fs::perms::owner_all);
        for (const char* plugin : { "file.plg", "depot.plg", "kav_scorm_rte.plg" }) {
            write_file(m_root / "Plugins" / plugin, std::string("new ") + plugin);
            write_file(m_player / "Plugins" / plugin, std::string("old ") + plugin);
        }
        write_file(m_root / "data/db/ui-module/ui.default.zip", "interface");
        write_file(m_root / "data/db/x-kav-module/lesson1.zip", "module");
    }

    /// Runs the launcher to its end, expecting the exit status: 0 when it
    /// started the player, 1 when the installation is incomplete; returns what
    /// it wrote to stderr. display: the DISPLAY it gets, with no other way to a
    /// display; empty: the test's (off-screen Qt).
    std::string run_launcher(int expected = 0, const std::string& display = {})
    {
        const fs::path errors = m_root / "stderr.txt";
        kav::testing::Program program { .path = (m_root / "chemistry").string(),
            .environment = { "KAV_FAKE_PLAYER_LOG=" + log().string() },
            .errors = errors };
        if (!display.empty()) {
            program.environment.push_back("DISPLAY=" + display);
            program.removed = { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };
        }
        pid_t pid = kav::testing::spawn(program);
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return {};
        std::future<int> status = reap(pid);
        int code = wait_for(pid, status, 60s);
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == expected) << "status " << code;
        return read_file(errors);
    }

    /// The started player's working folder and arguments, once it wrote them.
    std::vector<std::string> player_record()
    {
        if (!kav::testing::wait_until([&] { return fs::exists(log()); }, 30s)) {
            ADD_FAILURE() << "the player was not started";
            return {};
        }
        std::vector<std::string> lines;
        std::istringstream in(read_file(log()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path log() const { return m_root / "player.log"; }

    fs::path m_root;
    fs::path m_player;
};

TEST_F(Launcher, StartsThePlayerOnTheModuleInThePlayerFolder)
{
    EXPECT_EQ(run_launcher(), "");
    const std::vector<std::string> expected = { m_player.string(), "-open=kav-module://x-kav-module:lesson1" };
    EXPECT_EQ(player_record(), expected);
}

TEST_F(Launcher, CopiesRefreshThePlayerFolder)
{
    run_launcher();
    EXPECT_EQ(read_file(m_player / "kavplayer"), read_file(m_root / "player.dat"));
    EXPECT_NE(fs::status(m_player / "kavplayer").permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const char* plugin : { "file.plg", "depot.plg", "kav_scorm_rte.plg" })
        EXPECT_EQ(read_file(m_player / "Plugins" / plugin), std::string("new ") + plugin);
    EXPECT_FALSE(fs::exists(m_player / "kavplayer.new"));
}

TEST_F(Launcher, AnEmptyModuleNameOpensTheModuleNamedDotZip)
{
    for (const std::string& settings : { std::string("[index]\nmodule=\n"), std::string() }) {
        SCOPED_TRACE(settings.empty() ? "no settings file" : settings);
        fs::remove(log());
        if (settings.empty())
            fs::remove(m_root / "chemistry.ini");
        else
            write_file(m_root / "chemistry.ini", settings);
        fs::remove(m_root / "data/db/x-kav-module/.zip");
        EXPECT_NE(run_launcher(1).find(kMessage), std::string::npos) << "without .zip the check fails";
        write_file(m_root / "data/db/x-kav-module/.zip", "module");
        EXPECT_EQ(run_launcher(), "");
        const std::vector<std::string> expected = { m_player.string(), "-open=kav-module://x-kav-module:" };
        EXPECT_EQ(player_record(), expected);
    }
}

TEST_F(Launcher, EachMissingFileGivesTheMessageAndStartsNothing)
{
    const char* const required[] = {
        "data/db/ui-module/ui.default.zip",
        "data/db/x-kav-module/lesson1.zip",
        "player/kavplayer",
        "player/Plugins/file.plg",
        "player/Plugins/depot.plg",
        "player/Plugins/kav_scorm_rte.plg",
    };
    for (const char* missing : required) {
        SCOPED_TRACE(missing);
        const fs::path path = m_root / missing;
        const std::string content = read_file(path);
        fs::rename(path, m_root / "kept");
        const std::string message = run_launcher(1);
        EXPECT_NE(message.find(kMessage), std::string::npos) << message;
        // It names the file that is missing.
        EXPECT_NE(message.find("Не найден файл " + path.lexically_normal().string() + "."), std::string::npos) << message;
        fs::rename(m_root / "kept", path);
        // Nothing was copied: the launcher stopped before the copies and the start.
        EXPECT_EQ(read_file(m_player / "Plugins/file.plg"), "old file.plg");
        EXPECT_FALSE(fs::exists(log()));
    }
}

TEST_F(Launcher, ADisplayThatDoesNotAnswerGetsTheMessageOnStderr)
{
    // Qt would end the program on it, before the message was shown anywhere.
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    fs::rename(m_player / "kavplayer", m_root / "kept");
    const std::string message = run_launcher(1, ":" + std::to_string(number));
    EXPECT_NE(message.find(std::string("Ошибка: ") + kMessage), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(Launcher, ARunningPlayerIsEndedBeforeItsFileIsReplaced)
{
    struct Case {
        const char* stay;
        int signal;
    };
    for (const Case& c : { Case { "1", SIGTERM }, Case { "stubborn", SIGKILL } }) {
        SCOPED_TRACE(c.stay);
        fs::remove(log());
        write_file(m_player / "kavplayer", read_file(build_folder() / "chemistry_fake_player") + "old");
        fs::permissions(m_player / "kavplayer", fs::perms::owner_all);
        pid_t running = kav::testing::spawn({ .path = (m_player / "kavplayer").string(),
            .environment = { std::string("KAV_FAKE_PLAYER_STAY=") + c.stay } });
        ASSERT_GT(running, 0);
        std::future<int> status = reap(running);
        // A player of the same name started from another folder: not this
        // launcher's to end.
        write_file(m_root / "elsewhere" / "kavplayer", read_file(build_folder() / "chemistry_fake_player"));
        fs::permissions(m_root / "elsewhere" / "kavplayer", fs::perms::owner_all);
        pid_t other = kav::testing::spawn({ .path = (m_root / "elsewhere" / "kavplayer").string(),
            .environment = { "KAV_FAKE_PLAYER_STAY=1" } });
        ASSERT_GT(other, 0);
        std::future<int> other_status = reap(other);
        // The launcher finds players by their program file: wait until the
        // new processes run theirs.
        std::error_code error;
        ASSERT_TRUE(kav::testing::wait_until(
            [&] {
                for (pid_t pid : { running, other })
                    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() != "kavplayer")
                        return false;
                return true;
            },
            10s, [] { std::this_thread::sleep_for(10ms); }))
            << "the running player did not start";
        run_launcher();
        EXPECT_EQ(other_status.wait_for(0s), std::future_status::timeout) << "the launcher ended another folder's player";
        kill(other, SIGKILL);
        wait_for(other, other_status, 5s);
        // The launcher waited for it to end; only the reaping may still be on its way.
        ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << "the launcher left the player running";
        int code = wait_for(running, status, 1s);
        EXPECT_TRUE(WIFSIGNALED(code) && WTERMSIG(code) == c.signal) << "status " << code;
        EXPECT_EQ(read_file(m_player / "kavplayer"), read_file(m_root / "player.dat"));
        EXPECT_EQ(player_record().size(), 2u);
    }
}

}
