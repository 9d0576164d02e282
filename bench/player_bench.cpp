// The built player as a process, off screen: in its steady state over 10 s,
// the CPU time it takes per second of wall time (the share of a core is a
// counter), against a plain program drawing the same page at the same frame
// rate (SteadyStateCpu for the example's first page, RoomPageCpu for its 3D
// page); the 99th percentile of the interval between presented frames (the
// median is a counter) on a page that changes at every frame (the video page
// for SteadyStateInterval, the 3D page for RoomPageInterval; a still page is
// presented once) against the plain program that draws the idle player's
// interface page and presents it 25 times a second in the same window; and the
// time from its start to the first presented frame that shows the module (for
// the idle player, its first frame). The device writes the presentation times
// (KAV_FRAME_TIMES) and, for the start-up, every frame (KAV_FRAME_PNG). The
// RoomPage cases measure the same steady state on the example's 3D page (the
// module that opens on it): a lit room and a character that sways and speaks.
// VideoPage720Cpu measures the player's CPU share on a page that shows a 720p
// clip at half its size against a plain FFmpeg, libswscale and OpenGL program
// showing the same clip the same way; VideoPage1080Cpu and MoviePage1080Cpu
// the same with a 1080p H.264 clip with sound shown at a third of its size, as
// a video and as a QuickTime movie (the floor shows the pictures only).
// IdlePlayerCpu measures the CPU share of a player with no module open (its
// interface page, nothing playing) against a plain SDL2 and OpenGL program
// showing the same still page at the same rate; StillPageCpu the player on a
// module's page of pictures and texts where nothing moves or plays, against a
// plain SDL2 program with the same display that shows its page once and waits
// for events.

#include "bench/work_folder.h"
#include "src/tests/child_process.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A player folder with a repository that holds the example, the video page and the interface module; removed
/// at exit.
const fs::path& player_folder()
{
    static const fs::path folder = [] {
        fs::path path = bench::make_work_folder("kav-player-bench");
        fs::create_directories(path / "db");
        std::ofstream(path / "depot.ini") << "[common]\nroot=" << path.string() << "\n";
        std::ofstream(path / "kavPlayer.ini") << "[screen]\nwidth=640\nheight=480\nmode=window\n";
        const std::string command
            = "cd '" + path.string() + "' && '" KAVDEPOT "' '" EXAMPLE_PACKAGE "' '" ROOM_PACKAGE "' '" UI_PACKAGE
              "' '" VIDEO_PAGE_PACKAGE "' '" VIDEO_PAGE_1080_PACKAGE "' '" MOVIE_PAGE_1080_PACKAGE "' '" STILL_PAGE_PACKAGE
              "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            fs::remove_all(path);
            path.clear();
        }
        return path;
    }();
    static const struct Remove {
        ~Remove()
        {
            std::error_code ignored;
            if (!folder.empty())
                fs::remove_all(folder, ignored);
        }
    } remove;
    return folder;
}

/// Starts program in the player folder, off screen, with the player's environment;
/// 0 when it could not be started.
pid_t start_program(const char* program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& extra = {})
{
    kav::testing::Program started { .path = program, .arguments = arguments, .folder = player_folder(),
        .output = "/dev/null", .errors = "/dev/null",
        .removed = { "KAV_*", "ALSOFT_*" } };
    started.environment = { "SDL_VIDEODRIVER=offscreen", "EGL_PLATFORM=surfaceless", "ALSOFT_DRIVERS=null", "LP_NUM_THREADS=2" };
    started.environment.insert(started.environment.end(), extra.begin(), extra.end());
    const pid_t pid = kav::testing::spawn(started);
    return pid < 0 ? 0 : pid;
}

pid_t start_player(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {})
{
    return start_program(KAV_PLAYER_PROGRAM, arguments, extra);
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

/// CPU seconds per wall second of the program (the player unless named) over 10 s, after 3 s to settle.
void steady_cpu(benchmark::State& state, const std::vector<std::string>& arguments,
    const char* program = KAV_PLAYER_PROGRAM)
{
    if (player_folder().empty()) {
        state.SkipWithError("the modules could not be imported");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const pid_t pid = start_program(program, arguments);
        if (!pid) {
            state.SkipWithError("the program did not start");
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

/// The same page drawn by a plain SDL2, OpenGL, libpng, libjpeg and FreeType program at the same frame rate.
void SteadyStateCpu_baseline(benchmark::State& state)
{
    steady_cpu(state,
        { PAGE_FILES "/images/lens.png", PAGE_FILES "/images/rainbow.jpg", PAGE_FILES "/video/lens-demo.avi", PAGE_FONT },
        PAGE_FLOOR_PROGRAM);
}

/// The video page: a 1280x720 clip at 25 frames a second shown at 640x360, against FFmpeg decoding the same clip,
/// libswscale scaling each frame to 640x360 and glTexSubImage2D uploading it, drawn and presented at the same rate.
void VideoPage720Cpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-bench:video-page" });
}

void VideoPage720Cpu_baseline(benchmark::State& state)
{
    steady_cpu(state, { VIDEO_PAGE_CLIP }, VIDEO_FLOOR_PROGRAM);
}

/// The 1080p clip (20 s of 1920x1080 H.264 with AAC sound) at 640x360, as a video, against FFmpeg decoding the
/// same clip, libswscale scaling each frame to 640x360 and glTexSubImage2D uploading it, drawn and presented at the
/// same rate.
void VideoPage1080Cpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-bench:video-page-1080" });
}

void VideoPage1080Cpu_baseline(benchmark::State& state)
{
    steady_cpu(state, { HD_CLIP }, VIDEO_FLOOR_PROGRAM);
}

/// The same clip the same way as a QuickTime movie.
void MoviePage1080Cpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-bench:movie-page-1080" });
}

void MoviePage1080Cpu_baseline(benchmark::State& state)
{
    steady_cpu(state, { HD_CLIP }, VIDEO_FLOOR_PROGRAM);
}

/// A page of two pictures and three texts, nothing moving or playing, against a plain SDL2 program with the same
/// display that waits for events.
void StillPageCpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-bench:still-page" });
}

void StillPageCpu_baseline(benchmark::State& state)
{
    steady_cpu(state, {}, STILL_FLOOR_PROGRAM);
}

void IdlePlayerCpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, {});
}

void IdlePlayerCpu_baseline(benchmark::State& state)
{
    steady_cpu(state, { PAGE_FONT }, IDLE_FLOOR_PROGRAM);
}

/// The presentation times that the device wrote, in microseconds.
std::vector<long long> frame_times(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<long long> times;
    for (long long value = 0; in >> value;)
        times.push_back(value);
    return times;
}

long long now_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The 99th percentile (the case's time) and the median of the intervals between frames over 10 s, after 3 s, of
/// the program (the player unless named).
void steady_interval(benchmark::State& state, const std::vector<std::string>& arguments,
    const char* program = KAV_PLAYER_PROGRAM)
{
    if (player_folder().empty()) {
        state.SkipWithError("the modules could not be imported");
        return;
    }
    const fs::path file = player_folder() / "frame-times.txt";
    double median = 0;
    for (auto _ : state) {
        fs::remove(file);
        const pid_t pid = start_program(program, arguments, { "KAV_FRAME_TIMES=" + file.string() });
        if (!pid) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::this_thread::sleep_for(3s);
        const long long begin = now_microseconds();
        std::this_thread::sleep_for(10s);
        const long long end = now_microseconds();
        ::kill(pid, SIGTERM);
        const int status = kav::testing::wait_for_exit(pid, 60s);
        const std::vector<long long> times = frame_times(file);
        std::vector<double> intervals;
        for (std::size_t i = 1; i < times.size(); ++i)
            if (times[i - 1] >= begin && times[i] <= end)
                intervals.push_back(static_cast<double>(times[i] - times[i - 1]) / 1e6);
        if (status != 0 || intervals.size() < 10) {
            state.SkipWithError("the program did not present its frames for 10 s and end with status 0");
            return;
        }
        std::sort(intervals.begin(), intervals.end());
        median = intervals[intervals.size() / 2];
        state.SetIterationTime(intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)]);
    }
    state.counters["median_ms"] = median * 1000;
}

void SteadyStateInterval_kavelin(benchmark::State& state)
{
    steady_interval(state, { "-open=kav-module://kavelin-bench:video-page" });
}

void SteadyStateInterval_baseline(benchmark::State& state)
{
    steady_interval(state, { PAGE_FONT }, IDLE_FLOOR_PROGRAM);
}

void RoomPageCpu_kavelin(benchmark::State& state)
{
    steady_cpu(state, { "-open=kav-module://kavelin-examples:anna-room" });
}

/// The same room, character, motions, light, shadow and title drawn by a plain Cal3D and OpenGL program at the
/// same frame rate.
void RoomPageCpu_baseline(benchmark::State& state)
{
    steady_cpu(state, { ROOM_FILES, PAGE_FONT }, ROOM_FLOOR_PROGRAM);
}

void RoomPageInterval_kavelin(benchmark::State& state)
{
    steady_interval(state, { "-open=kav-module://kavelin-examples:anna-room" });
}

void RoomPageInterval_baseline(benchmark::State& state)
{
    steady_interval(state, { PAGE_FONT }, IDLE_FLOOR_PROGRAM);
}

/// Whether a captured frame shows the example module: the stage's background and the lens's middle at (64, 64).
bool shows_the_module(const fs::path& file)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) || image.width < 96 || image.height < 96)
        return false;
    auto near = [&](unsigned x, unsigned y) {
        const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
        return std::abs(pixel[0] - 0x20) <= 3 && std::abs(pixel[1] - 0x30) <= 3 && std::abs(pixel[2] - 0x40) <= 3;
    };
    return near(8, 8) && !near(64, 64);
}

/// From the start of the process to its first presented frame that shows the module (or, with no module, its
/// first frame). Every frame is captured on both sides alike.
void start_up(benchmark::State& state, const std::vector<std::string>& arguments, bool module)
{
    if (player_folder().empty()) {
        state.SkipWithError("the modules could not be imported");
        return;
    }
    const fs::path times_file = player_folder() / "start-times.txt";
    const fs::path frames = player_folder() / "start.png";
    auto series = [&](std::size_t k) { return player_folder() / ("start-" + std::to_string(k) + ".png"); };
    for (auto _ : state) {
        fs::remove(times_file);
        for (std::size_t k = 1; fs::exists(series(k)); ++k)
            fs::remove(series(k));
        const long long started = now_microseconds();
        const pid_t pid = start_player(arguments,
            { "KAV_FRAME_TIMES=" + times_file.string(), "KAV_FRAME_PNG=" + frames.string(), "KAV_FRAME_EVERY=1" });
        if (!pid) {
            state.SkipWithError("the player did not start");
            return;
        }
        // The device writes each frame of the series whole under its name.
        std::size_t shown = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (std::size_t k = 1; !shown && std::chrono::steady_clock::now() < deadline;) {
            if (!fs::exists(series(k))) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (!module || shows_the_module(series(k)))
                shown = k;
            ++k;
        }
        ::kill(pid, SIGTERM);
        const int status = kav::testing::wait_for_exit(pid, 60s);
        const std::vector<long long> times = frame_times(times_file);
        if (!shown || status != 0 || times.size() < shown) {
            state.SkipWithError("the player did not show its first frame and end with status 0");
            return;
        }
        state.SetIterationTime(static_cast<double>(times[shown - 1] - started) / 1e6);
    }
}

void StartUpToFirstFrame_kavelin(benchmark::State& state)
{
    start_up(state, { "-open=kav-module://kavelin-examples:light-and-lenses" }, true);
}

void StartUpToFirstFrame_baseline(benchmark::State& state)
{
    start_up(state, {}, false);
}

}

BENCHMARK(SteadyStateCpu_kavelin)->Name("SteadyStateCpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SteadyStateCpu_baseline)->Name("SteadyStateCpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SteadyStateInterval_kavelin)->Name("SteadyStateInterval/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SteadyStateInterval_baseline)->Name("SteadyStateInterval/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RoomPageCpu_kavelin)->Name("RoomPageCpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RoomPageCpu_baseline)->Name("RoomPageCpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RoomPageInterval_kavelin)->Name("RoomPageInterval/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RoomPageInterval_baseline)->Name("RoomPageInterval/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VideoPage720Cpu_kavelin)->Name("VideoPage720Cpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VideoPage720Cpu_baseline)->Name("VideoPage720Cpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VideoPage1080Cpu_kavelin)->Name("VideoPage1080Cpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VideoPage1080Cpu_baseline)->Name("VideoPage1080Cpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MoviePage1080Cpu_kavelin)->Name("MoviePage1080Cpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MoviePage1080Cpu_baseline)->Name("MoviePage1080Cpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StillPageCpu_kavelin)->Name("StillPageCpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StillPageCpu_baseline)->Name("StillPageCpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePlayerCpu_kavelin)->Name("IdlePlayerCpu/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePlayerCpu_baseline)->Name("IdlePlayerCpu/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartUpToFirstFrame_kavelin)->Name("StartUpToFirstFrame/kavelin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartUpToFirstFrame_baseline)->Name("StartUpToFirstFrame/baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
