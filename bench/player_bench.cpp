// The built player as a process, off screen, in its steady state: the CPU time
// it takes per second of wall time over 10 s while it plays the example module,
// against the same player idling on its interface with no module open (the
// same window, device and 25 frames a second). The share of one core is
// reported as a counter; the ratio of the two is the case's time.

#include "src/tests/child_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A player folder with a repository that holds the example and the interface module.
const fs::path& player_folder()
{
    static const fs::path folder = [] {
        const char* temporary = std::getenv("TMPDIR");
        fs::path path = fs::path(temporary && *temporary ? temporary : "/tmp") / ("kav-player-bench-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "db");
        std::ofstream(path / "depot.ini") << "[common]\nroot=" << path.string() << "\n";
        std::ofstream(path / "kavPlayer.ini") << "[screen]\nwidth=640\nheight=480\nmode=window\n";
        const std::string command
            = "cd '" + path.string() + "' && '" KAVDEPOT "' '" EXAMPLE_PACKAGE "' '" UI_PACKAGE "' >/dev/null";
        if (std::system(command.c_str()) != 0)
            path.clear();
        return path;
    }();
    return folder;
}

pid_t start_player(const std::vector<std::string>& arguments)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "KAV_", 4) != 0 && std::strncmp(*entry, "SDL_VIDEODRIVER=", 16) != 0
            && std::strncmp(*entry, "EGL_PLATFORM=", 13) != 0 && std::strncmp(*entry, "ALSOFT_", 7) != 0
            && std::strncmp(*entry, "LP_NUM_THREADS=", 15) != 0)
            environment.emplace_back(*entry);
    for (const char* entry : { "SDL_VIDEODRIVER=offscreen", "EGL_PLATFORM=surfaceless", "ALSOFT_DRIVERS=null", "LP_NUM_THREADS=2" })
        environment.emplace_back(entry);
    std::vector<std::string> argv_text { KAV_PLAYER_PROGRAM };
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, player_folder().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, KAV_PLAYER_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// User and system CPU time of a process so far, in seconds; negative when it cannot be read.
double cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            user = std::stoul(field);
        if (number == 15)
            system = std::stoul(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// CPU seconds per wall second of the player over 10 s, after 3 s to settle.
void steady_cpu(benchmark::State& state, const std::vector<std::string>& arguments)
{
    if (player_folder().empty()) {
        state.SkipWithError("the modules could not be imported");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const pid_t pid = start_player(arguments);
        if (!pid) {
            state.SkipWithError("the player did not start");
            return;
        }
        std::this_thread::sleep_for(3s);
        const auto begin = std::chrono::steady_clock::now();
        const double cpu_begin = cpu_seconds(pid);
        std::this_thread::sleep_for(10s);
        const double cpu_end = cpu_seconds(pid);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
        ::kill(pid, SIGTERM);
        const int status = kav::testing::wait_for_exit(pid, 60s);
        if (cpu_begin < 0 || cpu_end < 0 || status != 0) {
            state.SkipWithError("the player did not run its 10 s and end with status 0");
            return;
        }
        share = (cpu_end - cpu_begin) / wall.count();
        state.SetIterationTime(share);
    }
    state.counters["core_share"] = share;
}

void SteadyStateCpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-examples:light-and-lenses" });
}

void SteadyStateCpu_baseline(benchmark::State& state)
{
    steady_cpu(state, {});
}

}

BENCHMARK(SteadyStateCpu_kavelin)->Name("SteadyStateCpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SteadyStateCpu_baseline)->Name("SteadyStateCpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
