// The web engine's helper processes end with the process that started them.

#include "platform/webbrowser/tests/browser_fixture.h"

#include "platform/win32/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Set in the environment of the process the test starts: that process is the
// player side, and writes the process id of the program it started here.
const char* const kPlayerSide = "KAV_ENGINE_EXIT_PLAYER_SIDE";

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The children of this process that are the engine's programs and still run
/// (a child that has ended but is not yet waited for is not counted).
std::set<pid_t> engine_children()
{
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_text(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 4 >= stat.size())
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2 || parent != getpid() || state == 'Z')
            continue;
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && program.filename() == "QtWebEngineProcess")
            found.insert(std::stoi(name));
    }
    return found;
}

// A page is shown, then a program is started that inherits every descriptor
// of the process (as CreateProcess with handle inheritance passes them), the
// engine's sockets among them, and outlives it. The process then ends as a
// player does, by returning from its main.
TEST(EngineExit, PlayerSide)
{
    const char* report = std::getenv(kPlayerSide);
    if (!report)
        GTEST_SKIP() << "run by EngineExit.HelperProcessesEndWithTheProcess";
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/page.html", "<html><body>page</body></html>");
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));

    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    char command[] = "sleep 60";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started));
    std::ofstream(report) << started.dwProcessId;
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
}

TEST(EngineExit, HelperProcessesEndWithTheProcess)
{
    if (std::getenv(kPlayerSide))
        GTEST_SKIP();
    // What the player side leaves running comes to this process when it ends.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::filesystem::path report
        = std::filesystem::temp_directory_path() / ("kav-engine-exit-" + std::to_string(getpid()));
    std::filesystem::remove(report);
    const std::string variable = std::string(kPlayerSide) + "=" + report.string();
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=EngineExit.PlayerSide";
    char* arguments[] = { const_cast<char*>("/proc/self/exe"), filter.data(), nullptr };
    pid_t player = 0;
    ASSERT_EQ(posix_spawn(&player, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(player, &status, 0), player);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const std::string sleeper_text = read_text(report);
    std::filesystem::remove(report);
    const pid_t sleeper = sleeper_text.empty() ? 0 : std::stoi(sleeper_text);
    EXPECT_GT(sleeper, 0) << "the player side started no program";

    // The engine's programs may take a moment to see their parent gone.
    std::set<pid_t> left = engine_children();
    for (auto until = std::chrono::steady_clock::now() + 10s; !left.empty() && std::chrono::steady_clock::now() < until;
         left = engine_children()) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of the engine's programs outlived the process";

    // What the player side started ends here, with whatever else it left.
    if (sleeper > 0)
        kill(sleeper, SIGKILL);
    for (const pid_t orphan : left)
        kill(orphan, SIGKILL);
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD)
            break;
        std::this_thread::sleep_for(20ms);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}
