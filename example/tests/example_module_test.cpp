// The built player run as a process on the packed example module, imported
// with kavdepot into a repository in the test's folder, off screen. The module
// is opened from the command line by its URL, by the package's path, and
// through the command pipe; the frames that the device writes (KAV_FRAME_PNG)
// show both pictures at their places and the caption's letters in its box, and
// the player ends with status 0 on SIGTERM.

#include "platform/dsound/tests/wave_output.h"
#include "content/writers/ogg_files.h"
#include "src/tests/hostile_files.h"
#include "src/tests/child_process.h"
#include "src/tests/desktop_window.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Picture read_png(const fs::path& file)
{
    Picture picture;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        picture.rgb.clear();
        return picture;
    }
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

bool is_background(const std::uint8_t* pixel)
{
    const int background[3] = { 0x20, 0x30, 0x40 };
    for (int c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - background[c]) > 3)
            return false;
    return true;
}

/// Pixels of the box that are not the stage's background, and of those, light ones (letters).
struct BoxCount {
    int other = 0;
    int light = 0;
};

BoxCount count_box(const Picture& picture, unsigned x0, unsigned y0, unsigned x1, unsigned y1)
{
    BoxCount count;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x) {
            const std::uint8_t* pixel = picture.at(x, y);
            if (!is_background(pixel))
                ++count.other;
            if (pixel[0] > 180 && pixel[1] > 180 && pixel[2] > 180)
                ++count.light;
        }
    return count;
}

/// Whether the pixel is within near of the colour (0xRRGGBB).
bool pixel_is(const std::uint8_t* pixel, std::uint32_t colour, int near)
{
    const int want[3] = { static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
        static_cast<int>(colour & 0xFF) };
    for (int c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - want[c]) > near)
            return false;
    return true;
}

/// The share of the box's pixels that pass the test.
template <class Test>
double share_of(const Picture& frame, unsigned x0, unsigned y0, unsigned x1, unsigned y1, Test test)
{
    if (frame.width < x1 || frame.height < y1)
        return 0.0;
    int yes = 0;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x)
            yes += test(frame.at(x, y)) ? 1 : 0;
    return static_cast<double>(yes) / ((x1 - x0) * (y1 - y0));
}

/// The example module's scene: the stage's background around, the lens and the
/// rainbow at their places, and the caption's letters in its box.
bool shows_the_example(const Picture& frame, std::string* why = nullptr)
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (frame.width != 640 || frame.height != 480)
        return fail("not a 640x480 frame");
    for (auto [x, y] : { std::pair { 8u, 8u }, { 600u, 20u }, { 16u, 470u }, { 250u, 60u } })
        if (!is_background(frame.at(x, y)))
            return fail("the stage's background is missing");
    // The lens (64x64 at 32,32, round with alpha): its middle is drawn, its corner is background.
    if (count_box(frame, 48, 48, 80, 80).other < 32 * 32 * 9 / 10)
        return fail("the lens is not at (32, 32)");
    if (!is_background(frame.at(33, 33)))
        return fail("the lens's transparent corner is not blended");
    // The rainbow (96x64 JPEG at 128,32) covers its box.
    if (count_box(frame, 130, 34, 222, 94).other < 92 * 60 * 9 / 10)
        return fail("the rainbow is not at (128, 32)");
    // The caption: light letters on the background, in its line.
    const BoxCount caption = count_box(frame, 32, 120, 460, 160);
    if (caption.light < 200 || caption.other > 428 * 40 / 2)
        return fail("the caption's letters are not in their box");
    // The plain rule with '<' and '&' below it, and the HTML page's link near the bottom.
    const BoxCount rule = count_box(frame, 32, 166, 272, 230);
    if (rule.light < 200 || rule.other > 240 * 64 / 2)
        return fail("the rule's letters are not in their box");
    const BoxCount more = count_box(frame, 32, 396, 272, 430);
    if (more.other < 150 || more.other > 240 * 34 / 2)
        return fail("the link's letters are not in their box");
    return true;
}

/// The second page, which the example's link leads to: its own background, and the lens in the middle.
bool shows_the_second_page(const Picture& frame, std::string* why = nullptr)
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (frame.width != 640 || frame.height != 480)
        return fail("not a 640x480 frame");
    for (auto [x, y] : { std::pair { 8u, 8u }, { 600u, 120u }, { 16u, 470u } }) {
        const std::uint8_t* pixel = frame.at(x, y);
        if (std::abs(pixel[0] - 0x40) > 3 || std::abs(pixel[1] - 0x28) > 3 || std::abs(pixel[2] - 0x18) > 3)
            return fail("the second page's background is missing");
    }
    int lens = 0;
    for (unsigned y = 224; y < 256; ++y)
        for (unsigned x = 304; x < 336; ++x) {
            const std::uint8_t* pixel = frame.at(x, y);
            lens += std::abs(pixel[0] - 0x40) + std::abs(pixel[1] - 0x28) + std::abs(pixel[2] - 0x18) > 9;
        }
    if (lens < 32 * 32 * 9 / 10)
        return fail("the lens is not at (288, 208)");
    return true;
}

/// The magnitude of one frequency in the first channel of a WAV file that
/// OpenAL's wave writer wrote; -1 when the file is not such a file.
double tone_in_wav(const fs::path& file, double frequency)
{
    const WaveOutput wave = read_wave_output(file);
    if (!wave.channels)
        return -1;
    // Goertzel's filter over the samples of the first channel, in windows of half a second a quarter of a second
    // apart: the strongest window counts, wherever the narration fell.
    const double pi = std::acos(-1.0);
    const double coefficient = 2 * std::cos(2 * pi * frequency / wave.rate);
    const std::size_t window = std::max<std::size_t>(wave.rate / 2, 2);
    double strongest = 0;
    for (std::size_t first = 0; first + window <= wave.frames(); first += window / 2) {
        double previous = 0, before = 0;
        for (std::size_t i = first; i < first + window; ++i) {
            const double next = wave.at(i, 0) + coefficient * previous - before;
            before = previous;
            previous = next;
        }
        const double power = previous * previous + before * before - coefficient * previous * before;
        strongest = std::max(strongest, std::sqrt(std::max(power, 0.0)) / static_cast<double>(window));
    }
    return strongest;
}

class ExampleModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder / "db");
        std::ofstream(m_folder / "depot.ini") << "[common]\nroot=" << m_folder.string() << "\n";
        std::ofstream(m_folder / "kavPlayer.ini") << "[screen]\nwidth=640\nheight=480\nmode=window\n";
        const std::string command = "cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" EXAMPLE_PACKAGE "' '" ROOM_PACKAGE
                                    "' '" UI_PACKAGE "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            kav::testing::wait_for_exit(m_pid, 10s);
        }
    }

    fs::path frame_file() const { return m_folder / "frame.png"; }
    fs::path sound_file() const { return m_folder / "sound.wav"; }

    /// The narration's 660 Hz tone stands out of what the player played (the clip's tone is 440 Hz), unbroken for
    /// half a second at least (sound with gaps or skips in it measures far weaker).
    void expect_narration()
    {
        const double narration = tone_in_wav(sound_file(), 660);
        EXPECT_GT(narration, 0.03) << "no narration in the sound played, or none without gaps";
        for (const double other : { 300.0, 1000.0 })
            EXPECT_GT(narration, 1.5 * tone_in_wav(sound_file(), other)) << other;
    }

    void start(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> environment { "KAV_TRACE=" + (m_folder / "player.trace").string(),
            "KAV_FRAME_PNG=" + frame_file().string(), "KAV_FRAME_EVERY=" + std::to_string(m_every) };
        // What OpenAL plays goes to a WAV file.
        std::ofstream(m_folder / "alsoft.conf") << "drivers=wave\n[wave]\nfile=" << sound_file().string() << "\n";
        environment.push_back("ALSOFT_CONF=" + (m_folder / "alsoft.conf").string());
        environment.push_back("ALSOFT_DRIVERS=wave");
        environment.insert(environment.end(), m_variables.begin(), m_variables.end());
        std::vector<std::string> removed { "KAV_TRACE", "KAV_FRAME_*", "ALSOFT_*" };
        removed.insert(removed.end(), m_removed.begin(), m_removed.end());
        std::vector<std::string> launched = arguments;
        std::string program = KAV_PLAYER_PROGRAM;
        if (!m_launcher.empty()) {
            launched.insert(launched.begin(), program);
            launched.insert(launched.begin(), m_launcher.begin() + 1, m_launcher.end());
            program = m_launcher.front();
        }
        const pid_t pid = kav::testing::spawn({ .path = program,
            .arguments = launched,
            .environment = environment,
            .folder = m_folder,
            .removed = removed });
        ASSERT_GT(pid, 0);
        m_pid = pid;
    }

    fs::path series(unsigned k) const { return m_folder / ("frame-" + std::to_string(k) + ".png"); }

    /// Whether the player still plays a while later: the example sent through its pipe shows within 60 s (a still
    /// stage is presented once, so frames of the series are no sign).
    bool still_plays()
    {
        std::this_thread::sleep_for(1s);
        return std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-examples:light-and-lenses 2>/dev/null") == 0
            && wait_for_frame(&shows_the_example, 60s);
    }

    /// The number of the newest frame of the series; 0 for none. The device
    /// writes each frame whole under its name, and presents a still stage once:
    /// the newest frame shows the stage as it is until the next one comes.
    unsigned newest_frame() const
    {
        unsigned newest = 0;
        while (fs::exists(series(newest + 1)))
            ++newest;
        return newest;
    }

    /// Waits until the newest frame of the series passes the check.
    bool wait_for_frame(bool (*check)(const Picture&, std::string*), std::chrono::seconds limit = 90s)
    {
        return kav::testing::wait_until(
            [&] {
                const unsigned newest = newest_frame();
                return newest > 0 && check(read_png(series(newest)), nullptr);
            },
            limit, [] { std::this_thread::sleep_for(50ms); });
    }

    /// Waits until OpenAL's writer has written two and a half seconds of sound more than it had (or the limit
    /// passes): the module's narration, which starts when its scene shows, has then played long enough to be measured
    /// however long the interface played silence before.
    void wait_for_sound(std::chrono::seconds limit = 60s)
    {
        std::error_code error;
        const auto before = fs::file_size(sound_file(), error);
        const std::uintmax_t start = error ? 0 : before;
        kav::testing::wait_until(
            [&] {
                const auto size = fs::file_size(sound_file(), error);
                return !error && size > start + 44100 * 8 * 5 / 2;
            },
            limit, [] { std::this_thread::sleep_for(50ms); });
    }

    int stop()
    {
        wait_for_sound();
        return stop_now();
    }

    /// Ends the player at once, whatever it played.
    int stop_now()
    {
        ::kill(m_pid, SIGTERM);
        const int status = kav::testing::wait_for_exit(m_pid, 60s);
        m_pid = 0;
        return status;
    }

    /// What the player wrote into its trace so far.
    std::string trace() const
    {
        std::ifstream in(m_folder / "player.trace");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    /// Waits until the trace holds the text.
    bool wait_for_trace(const std::string& text, std::chrono::seconds limit = 90s) const
    {
        return kav::testing::wait_until([&] { return trace().find(text) != std::string::npos; }, limit,
            [] { std::this_thread::sleep_for(50ms); });
    }

    /// Writes a module's records and its start page into the folder of that name, beside the files already there,
    /// and packs them with the page (and the ticker of page_of) into <entry>.kav; whether it was packed. The module's
    /// title is its entry unless one is given.
    bool pack_module(const std::string& entry, const std::string& scene, const std::vector<std::string>& files,
        const std::string& title = {}) const
    {
        const fs::path module = m_folder / entry;
        fs::create_directories(module / "META-INF");
        std::ofstream(module / "META-INF/manifest.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\">\n  <general>\n"
               "    <identifier>\n      <catalog>kavelin-tests</catalog>\n      <entry>"
            << entry << "</entry>\n    </identifier>\n    <title>\n      <string language=\"en\">"
            << (title.empty() ? entry : title) << "</string>\n    </title>\n  </general>\n</lom>\n";
        std::ofstream(module / "META-INF/tech-data.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tech-data>\n  <start href=\"scene.xml\"/>\n"
               "  <screen width=\"640\" height=\"480\" bits=\"32\" windowed=\"true\"/>\n</tech-data>\n";
        std::ofstream(module / "scene.xml") << scene;
        std::string command = "cd '" + module.string() + "' && '" KAV_CMAKE "' -E tar cf ../" + entry
            + ".kav --format=zip META-INF/manifest.xml META-INF/tech-data.xml scene.xml";
        for (const std::string& file : files)
            command += " '" + file + "'";
        // A page's ticker (see page_of), written by ImageMagick.
        if (scene.find("\"ticker.mng\"") != std::string::npos) {
            if (std::system(("cd '" + module.string()
                                + "' && convert -delay 25 -size 16x16 xc:'#FF0000' xc:'#0000FF' -depth 8 ticker.mng")
                                .c_str())
                != 0)
                return false;
            command += " ticker.mng";
        }
        return std::system(command.c_str()) == 0;
    }

    /// Packs each case's module (pack_module of its entry, scene and files) and imports them all; whether all went.
    template <class Cases>
    bool pack_and_import(const Cases& cases) const
    {
        std::string packages;
        for (const auto& c : cases) {
            if (!pack_module(c.entry, c.scene, c.files))
                return false;
            packages += std::string(" ") + c.entry + ".kav";
        }
        return std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "'" + packages + " >/dev/null").c_str()) == 0;
    }

    fs::path m_folder;
    pid_t m_pid = 0;
    /// Every how many frames the device writes one of the series.
    int m_every = 10;
    /// Further environment variables of the player.
    std::vector<std::string> m_variables;
    /// Variables of the test's environment that the player does not get.
    std::vector<std::string> m_removed;
    /// A program (and its arguments) that starts the player in its own process, as prlimit does.
    std::vector<std::string> m_launcher;

    pid_t chooser_shown_after(const std::string& commands);
    /// What a hostile page's test measures of the player's memory: its own peak, or that of all its processes.
    enum class Measure { player, processes };
    Picture play_hostile(const std::string& entry, const std::string& refusal, long bound_kib, long long pause_bound,
        Measure measure);
};

/// The 3D page: the room's floor, wall and table, and the character's coat and
/// head, each in its region (the camera and the room are the example's own).
bool shows_the_room(const Picture& frame, std::string* why = nullptr)
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (frame.width != 640 || frame.height != 480)
        return fail("not a 640x480 frame");
    // Share of a region's pixels that pass a test.
    auto share = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1, auto test) {
        int yes = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                yes += test(frame.at(x, y));
        return static_cast<double>(yes) / ((x1 - x0) * (y1 - y0));
    };
    const auto floor = [](const std::uint8_t* p) { return p[0] > p[1] + 10 && p[1] > p[2] + 10 && p[0] > 90; };
    const auto wall = [](const std::uint8_t* p) { return p[2] >= p[0] && p[2] > 40 && std::abs(p[0] - 0x18) + std::abs(p[2] - 0x28) > 12; };
    const auto green = [](const std::uint8_t* p) { return p[1] > p[0] + 30 && p[1] > p[2] + 30; };
    const auto blue = [](const std::uint8_t* p) { return p[2] > p[0] + 60 && p[2] > p[1] + 40; };
    const auto skin = [](const std::uint8_t* p) { return p[0] > 170 && p[1] > 130 && p[2] > 90 && p[0] >= p[2]; };
    if (share(0, 440, 640, 480, floor) < 0.8)
        return fail("the floor is not along the bottom");
    if (share(0, 60, 200, 250, wall) < 0.8 || share(560, 60, 640, 250, wall) < 0.8)
        return fail("the wall is not behind");
    if (share(40, 320, 140, 400, green) < 0.7)
        return fail("the table is not at the left");
    if (share(350, 240, 430, 380, blue) < 0.7)
        return fail("the character's coat is not in the middle right");
    if (share(360, 110, 430, 150, skin) < 0.6)
        return fail("the character's head is not above the coat");
    return true;
}

/// Where the character's mouth is: the mean row of its red pixels, and the mean
/// column of the coat's; -1 when there is no mouth.
struct Pose {
    double mouth = -1;
    double coat = -1;
};

Pose pose_of(const Picture& frame)
{
    Pose pose;
    double rows = 0, columns = 0;
    int red = 0, blue = 0;
    for (unsigned y = 100; y < 240; ++y)
        for (unsigned x = 300; x < 500; ++x) {
            const std::uint8_t* p = frame.at(x, y);
            if (p[0] > 120 && p[1] < 70 && p[2] < 80)
                rows += y, ++red;
        }
    for (unsigned y = 240; y < 400; ++y)
        for (unsigned x = 280; x < 520; ++x) {
            const std::uint8_t* p = frame.at(x, y);
            if (p[2] > p[0] + 60 && p[2] > p[1] + 40)
                columns += x, ++blue;
        }
    if (red > 100)
        pose.mouth = rows / red;
    if (blue > 1000)
        pose.coat = columns / blue;
    return pose;
}

bool shows_not_the_example(const Picture& frame, std::string*)
{
    return frame.width == 640 && !shows_the_example(frame);
}

}

TEST_F(ExampleModule, OpensFromTheCommandLineAndShowsItsScene)
{
    struct Case {
        const char* name;
        std::string argument;
    };
    // A bare catalog:entry would be taken as a path; the package's own path is a module too.
    for (const Case& c : { Case { "url", "-open=kav-module://kavelin-examples:light-and-lenses" },
                           Case { "path", std::string("-open=") + EXAMPLE_PACKAGE } }) {
        SCOPED_TRACE(c.name);
        fs::remove(frame_file());
        for (unsigned k = 1; fs::exists(series(k)); ++k)
            fs::remove(series(k));
        fs::remove(sound_file());
        start({ c.argument });
        EXPECT_TRUE(wait_for_frame(&shows_the_example));
        EXPECT_EQ(stop(), 0);
        std::string why;
        EXPECT_TRUE(shows_the_example(read_png(frame_file()), &why)) << why;
        expect_narration();
    }
}

/// The interface module's page, which the player shows without a module: its dark stage, the light letters of its
/// title at the top and the hint on opening a module in the middle.
bool shows_the_interface(const Picture& frame, std::string* why = nullptr)
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (frame.width != 640 || frame.height != 480)
        return fail("not a 640x480 frame");
    const auto stage = [](const std::uint8_t* p) { return pixel_is(p, 0x101820, 4); };
    for (auto [x, y] : { std::pair { 4u, 4u }, { 630u, 120u }, { 8u, 470u }, { 320u, 400u } })
        if (!stage(frame.at(x, y)))
            return fail("the interface's stage is missing");
    if (share_of(frame, 16, 8, 320, 40, [](const std::uint8_t* p) { return p[0] > 0xB0 && p[1] > 0xB0 && p[2] > 0xB0; })
        < 0.02)
        return fail("the title's letters are not drawn");
    if (share_of(frame, 16, 216, 624, 250, [&](const std::uint8_t* p) { return !stage(p); }) < 0.02)
        return fail("the hint's letters are not drawn");
    return true;
}

TEST_F(ExampleModule, OpensWithoutAModuleOnTheInterfacePage)
{
    start({});
    EXPECT_TRUE(wait_for_frame([](const Picture& frame, std::string*) { return shows_the_interface(frame); }))
        << trace();
    EXPECT_EQ(stop_now(), 0);
    std::string why;
    EXPECT_TRUE(shows_the_interface(read_png(frame_file()), &why)) << why;
}

TEST_F(ExampleModule, OpensThroughTheCommandPipeAfterTheInterface)
{
    start({});
    ASSERT_TRUE(wait_for_frame(&shows_not_the_example));
    // The pipe is served once the player is up; a command may be sent before it is.
    ASSERT_TRUE(kav::testing::wait_until(
        [] { return std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-examples:light-and-lenses 2>/dev/null") == 0; },
        60s, [] { std::this_thread::sleep_for(100ms); }));
    EXPECT_TRUE(wait_for_frame(&shows_the_example));
    EXPECT_EQ(stop(), 0);
    std::string why;
    EXPECT_TRUE(shows_the_example(read_png(frame_file()), &why)) << why;
    expect_narration();
}

/// The exit status of a shell command, -1 when it did not end normally.
int exit_status_of(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ExampleModule, AModuleTheCommandPipeCannotOpenIsNamedAndTheShownOneStays)
{
    start({ "-open=kav-module://kavelin-examples:light-and-lenses" });
    ASSERT_TRUE(wait_for_frame(&shows_the_example)) << trace();

    // The client answers for itself: its usage, and commands the player does not take are refused.
    const std::string client = KAV_PLAYER_CMD;
    const fs::path output = m_folder / "client.out";
    EXPECT_EQ(exit_status_of(client + " --help > '" + output.string() + "'"), 0);
    std::ifstream usage(output);
    const std::string usage_text((std::istreambuf_iterator<char>(usage)), std::istreambuf_iterator<char>());
    EXPECT_NE(usage_text.find("usage: kav-player-cmd OPEN_MODULE"), std::string::npos) << usage_text;
    EXPECT_EQ(exit_status_of(client + " OPEN_MODUL kavelin-examples:light-and-lenses 2>/dev/null"), 2);
    EXPECT_EQ(exit_status_of(client + " OPEN_MODULE 2>/dev/null"), 2);

    struct Case {
        const char* name;
        std::string argument;
        std::string message;
    };
    const std::string absent = (m_folder / "absent.kav").string();
    const Case cases[] = {
        { "a package's path that leads nowhere", absent,
            "player: Модуль " + absent + " не может быть открыт: файл " + absent + " не найден." },
        { "an unknown identifier", "kavelin-examples:nothing",
            "player: Модуль kavelin-examples:nothing не может быть открыт: его нет в локальном хранилище" },
        { "a catalog alone", "kav-module://kavelin-examples",
            "player: Модуль kavelin-examples не может быть открыт: имя должно иметь вид каталог:запись" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exit_status_of(client + " OPEN_MODULE '" + c.argument + "'"), 0);
        EXPECT_TRUE(wait_for_trace(c.message, 60s)) << trace();
    }
    // The module shown before stays on the stage: the newest frame shows it a while after the last refusal (a
    // still stage presents no more frames).
    std::this_thread::sleep_for(1s);
    std::string why;
    EXPECT_TRUE(shows_the_example(read_png(series(newest_frame())), &why)) << why;
    EXPECT_EQ(stop_now(), 0);
}

// In a real window under an X server: a click that xdotool sends on the rich text's link shows the second page.
TEST_F(ExampleModule, ALinkClickedInTheWindowShowsTheSecondPage)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11" || !std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs an X server, SDL's x11 driver and xdotool";
    start({ "-open=kav-module://kavelin-examples:light-and-lenses" });
    ASSERT_TRUE(wait_for_frame(&shows_the_example));
    // The link's first words, at (32, 400) of the stage, which fills the window's client area.
    const std::string click = "timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(m_pid)
                              + " . mousemove --window %1 60 410 click 1 >/dev/null 2>&1";
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        EXPECT_EQ(std::system(click.c_str()), 0);
        shown = wait_for_frame(&shows_the_second_page, 20s);
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(stop(), 0);
    std::string why;
    EXPECT_TRUE(shows_the_second_page(read_png(frame_file()), &why)) << why;
}

// The 3D page (the module that opens on it, since nothing clicks off screen): the room and the character in the
// frames; she says her line 1.5 s after the page shows: the sound holds it, her mouth is lower in frames while it
// plays and back at rest after its end; now and then her idle motion sways her.
TEST_F(ExampleModule, TheThreeDPageShowsTheRoomAndTheCharacterSpeaks)
{
    // Every other frame: the mouth moves only while the line plays, and a jaw cycle takes a third of a second.
    m_every = 2;
    start({ "-open=kav-module://kavelin-examples:anna-room" });
    if (!wait_for_frame(&shows_the_room)) {
        unsigned newest = 0;
        while (fs::exists(series(newest + 1)))
            ++newest;
        std::string why = "no frame";
        if (newest > 1)
            shows_the_room(read_png(series(newest - 1)), &why);
        FAIL() << newest << " frames; the last complete one: " << why << "\n" << trace();
    }
    ASSERT_TRUE(wait_for_trace("plix: anna says line")) << trace();
    ASSERT_TRUE(wait_for_trace("plix: anna finished saying line")) << trace();
    // Two seconds of frames after the end.
    unsigned last = 0;
    while (fs::exists(series(last + 1)))
        ++last;
    const unsigned after_end = last;
    kav::testing::wait_until([&] { return fs::exists(series(after_end + 25)); }, 60s);
    EXPECT_EQ(stop(), 0);
    std::string why;
    EXPECT_TRUE(shows_the_room(read_png(frame_file()), &why)) << why;

    std::vector<Pose> poses;
    for (unsigned k = 1; fs::exists(series(k + 1)); ++k) {
        const Picture frame = read_png(series(k));
        if (shows_the_room(frame))
            poses.push_back(pose_of(frame));
    }
    ASSERT_GT(poses.size(), 20u);
    // The rest pose: the mouth's row in most frames.
    std::vector<double> rows;
    for (const Pose& p : poses)
        if (p.mouth >= 0)
            rows.push_back(p.mouth);
    ASSERT_GT(rows.size(), poses.size() / 2) << "the mouth shows";
    std::nth_element(rows.begin(), rows.begin() + static_cast<long>(rows.size() / 4), rows.end());
    const double rest = rows[rows.size() / 4];
    int open = 0;
    for (const Pose& p : poses)
        open += p.mouth > rest + 4;
    std::string mouths;
    for (const Pose& p : poses)
        mouths += std::to_string(static_cast<int>(p.mouth)) + " ";
    EXPECT_GE(open, 2) << "frames during the line show the mouth lower: " << mouths;
    for (std::size_t i = poses.size() - 4; i < poses.size(); ++i)
        EXPECT_NEAR(poses[i].mouth, rest, 2.0) << "the rest pose after the line, frame " << i;
    double left = 1e9, right = -1e9;
    for (const Pose& p : poses)
        if (p.coat >= 0)
            left = std::min(left, p.coat), right = std::max(right, p.coat);
    EXPECT_GT(right - left, 3.0) << "the idle motion moves her between frames";

    const double line = tone_in_wav(sound_file(), 330);
    EXPECT_GT(line, 0.001) << "no line in the sound played";
    for (const double other : { 660.0, 1000.0 })
        EXPECT_GT(line, 1.5 * tone_in_wav(sound_file(), other)) << other;
}

// In a real window under an X server: the first page's second link leads to the 3D page, and a click on the
// character picks her through the viewport.
TEST_F(ExampleModule, TheSecondLinkLeadsToTheRoomWhereAClickPicksTheCharacter)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11" || !std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs an X server, SDL's x11 driver and xdotool";
    start({ "-open=kav-module://kavelin-examples:light-and-lenses" });
    ASSERT_TRUE(wait_for_frame(&shows_the_example));
    const auto click_at = [&](int x, int y) {
        const std::string command = "timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(m_pid)
                                    + " . mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y)
                                    + " click 1 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        EXPECT_TRUE(click_at(60, 432));
        shown = wait_for_frame(&shows_the_room, 20s);
    }
    ASSERT_TRUE(shown);
    bool picked = false;
    for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
        EXPECT_TRUE(click_at(390, 300));
        picked = wait_for_trace("plix: picked anna", 10s);
    }
    EXPECT_TRUE(picked) << trace();
    EXPECT_TRUE(wait_for_trace("plix: anna says line")) << trace();
    EXPECT_EQ(stop(), 0);
}

TEST_F(ExampleModule, AnUnknownScreenDriverEndsWithTheErrorInTheTrace)
{
    std::ofstream(m_folder / "kavPlayer.ini") << "[screen]\nwidth=640\nheight=480\ndriver=NoSuchDevice\n";
    start({ "-open=kav-module://kavelin-examples:light-and-lenses" });
    const int status = kav::testing::wait_for_exit(m_pid, 60s);
    m_pid = 0;
    EXPECT_GT(status, 0);
    std::ifstream in(m_folder / "player.trace");
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("Not init render device"), std::string::npos) << trace;
}

namespace {

/// Resident memory of the process in KiB; 0 when it cannot be read.
long resident_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

/// Whether the box's pixels are all near the colour (0xRRGGBB).
bool box_is(const Picture& frame, unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint32_t colour, int near)
{
    if (frame.width < x1 || frame.height < y1)
        return false;
    const int want[3] = { static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
        static_cast<int>(colour & 0xFF) };
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(frame.at(x, y)[c] - want[c]) > near)
                    return false;
    return true;
}

}

// A module of three animations, written by ImageMagick: a PNG, a JPEG and a
// 1024 x 1024 MNG of two frames (red, then blue, a quarter of a second each),
// each shown 64 x 64. The captured frames show the PNG and the JPEG, and the
// MNG's two frames in turn; reopened 30 times, the player's memory stays at
// its level.
TEST_F(ExampleModule, AnimationsOfEachFormatPlayAndReopeningKeepsMemoryLevel)
{
    m_every = 2;
    const fs::path module = m_folder / "animations";
    fs::create_directories(module);
    const std::string make = "cd '" + module.string() + "' && convert -size 64x64 xc:'#00FF00' green.png"
        + " && convert -size 64x64 xc:'#FF8000' -quality 95 orange.jpg"
        + " && convert -delay 25 -size 1024x1024 xc:'#FF0000' xc:'#0000FF' -depth 8 turns.mng";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(pack_module("animations",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#203040\">\n"
        "  <animation id=\"png\" src=\"green.png\" x=\"32\" y=\"32\" layer=\"1\" play=\"true\" loop=\"true\"/>\n"
        "  <animation id=\"jpeg\" src=\"orange.jpg\" x=\"128\" y=\"32\" layer=\"1\" play=\"true\" loop=\"true\"/>\n"
        "  <animation id=\"mng\" src=\"turns.mng\" x=\"224\" y=\"32\" w=\"64\" h=\"64\" layer=\"1\" play=\"true\" "
        "loop=\"true\"/>\n</scene>\n",
        { "green.png", "orange.jpg", "turns.mng" }));
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' animations.kav >/dev/null").c_str()), 0);

    start({ "-open=kav-module://kavelin-tests:animations" });
    const auto shows_the_stills = [](const Picture& frame, std::string* why) {
        if (!box_is(frame, 40, 40, 88, 88, 0x00FF00, 3)) {
            if (why)
                *why = "the PNG is not at (32, 32)";
            return false;
        }
        if (!box_is(frame, 136, 40, 184, 88, 0xFF8000, 12)) {
            if (why)
                *why = "the JPEG is not at (128, 32)";
            return false;
        }
        return true;
    };
    if (!wait_for_frame(shows_the_stills)) {
        unsigned newest = 0;
        while (fs::exists(series(newest + 1)))
            ++newest;
        std::string why = "no frame";
        if (newest > 1)
            shows_the_stills(read_png(series(newest - 1)), &why);
        FAIL() << why << "\n" << trace();
    }
    // The MNG's frames in turn, in the frames captured from now on.
    const auto mng_shows = [&](std::uint32_t colour) {
        unsigned k = std::max(newest_frame(), 1u);
        return kav::testing::wait_until(
            [&] {
                for (; fs::exists(series(k)); ++k) {
                    const Picture frame = read_png(series(k));
                    if (shows_the_stills(frame, nullptr) && box_is(frame, 232, 40, 280, 88, colour, 3))
                        return true;
                }
                return false;
            },
            30s, [] { std::this_thread::sleep_for(50ms); });
    };
    EXPECT_TRUE(mng_shows(0xFF0000)) << "the MNG's first frame";
    EXPECT_TRUE(mng_shows(0x0000FF)) << "the MNG's second frame";

    // Reopened: each time the scene goes and comes back; the memory of the
    // first few openings is the level that the rest must keep.
    const auto reopen = [&] {
        const unsigned newest = newest_frame();
        ASSERT_EQ(std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-tests:animations 2>/dev/null"), 0);
        // Some frames later the command has been handled and the scene is back.
        kav::testing::wait_until([&] { return fs::exists(series(newest + 6)); }, 30s);
        ASSERT_TRUE(wait_for_frame(shows_the_stills, 30s));
    };
    for (int i = 0; i < 5; ++i)
        reopen();
    const long level = resident_kib(m_pid);
    ASSERT_GT(level, 0);
    for (int i = 5; i < 30; ++i)
        reopen();
    const long after = resident_kib(m_pid);
    // Each opening decodes 6 MiB of frames (and libmng holds as much): a leak
    // of them over 25 openings would be 150 MiB or more. What is resident also
    // follows the most that was alive at once, which the allocator keeps for
    // reuse: the busier the machine, the more frames are on their way between
    // the player's threads. Under ThreadSanitizer, players busy at both
    // readings held 450 MB at each, 50 MB more than one on a quiet machine, and
    // one whose machine got busy between them grew by 50 MiB. That much more is
    // allowed for.
    constexpr long busier_kib = 48 * 1024;
    EXPECT_LT(after - level, 48 * 1024 + busier_kib)
        << "resident " << level << " KiB after 5 openings, " << after << " KiB after 30";
    EXPECT_TRUE(mng_shows(0x0000FF)) << "still playing after the reopenings";
    EXPECT_EQ(stop(), 0);
}

namespace {

/// The largest resident memory of the process so far (VmHWM) in KiB; 0 when it cannot be read.
long peak_resident_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

/// Whether the process runs (has not ended, though its parent has not waited for it yet).
bool running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
        return false;
    return line[line.rfind(')') + 2] != 'Z';
}

long long monotonic_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The presentation times that the device wrote (KAV_FRAME_TIMES), in microseconds of the monotonic clock.
std::vector<long long> frame_times(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<long long> times;
    for (long long value = 0; in >> value;)
        times.push_back(value);
    return times;
}

/// How a player went on after a hostile medium was refused at loaded (microseconds of the monotonic clock): the
/// frames it presented after it, as the device wrote their times (waiting until 15 came, the player ended or a
/// minute passed), and the longest pause among them or before the first.
struct GoingOn {
    std::size_t frames = 0;
    long long longest_pause_us = 0;
};

GoingOn going_on_after(pid_t pid, const fs::path& times, long long loaded)
{
    const auto after_loaded = [&] {
        std::vector<long long> after;
        for (long long t : frame_times(times))
            if (t > loaded)
                after.push_back(t);
        return after;
    };
    std::vector<long long> after;
    kav::testing::wait_until(
        [&] {
            after = after_loaded();
            return after.size() >= 15 || !running(pid);
        },
        60s, [] { std::this_thread::sleep_for(50ms); });
    GoingOn going_on { after.size(), after.empty() ? 0 : after.front() - loaded };
    for (std::size_t i = 1; i < after.size(); ++i)
        going_on.longest_pause_us = std::max(going_on.longest_pause_us, after[i] - after[i - 1]);
    return going_on;
}

/// The peak of the resident memory of a process and all its descendants together (the web engine's processes),
/// in KiB, sampled every 100 ms while the object lives.
class TreePeak {
public:
    explicit TreePeak(pid_t root)
        : m_sampler([this, root] {
            while (!m_done.load()) {
                m_peak = std::max(m_peak.load(), tree_resident_kib(root));
                std::this_thread::sleep_for(100ms);
            }
        })
    {
    }
    ~TreePeak()
    {
        m_done = true;
        m_sampler.join();
    }
    TreePeak(const TreePeak&) = delete;
    TreePeak& operator=(const TreePeak&) = delete;

    long kib() const { return m_peak.load(); }

private:
    static long tree_resident_kib(pid_t root)
    {
        std::map<pid_t, pid_t> parents;
        std::map<pid_t, long> resident;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
            const std::string id = entry.path().filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(id));
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("PPid:", 0) == 0)
                    parents[pid] = static_cast<pid_t>(std::atol(line.c_str() + 5));
                else if (line.rfind("VmRSS:", 0) == 0)
                    resident[pid] = std::atol(line.c_str() + 6);
            }
        }
        long total = 0;
        for (const auto& [pid, kib] : resident) {
            pid_t up = pid;
            for (int depth = 0; up > 1 && up != root && depth < 64; ++depth)
                up = parents.contains(up) ? parents[up] : 0;
            if (up == root)
                total += kib;
        }
        return total;
    }

    std::atomic<bool> m_done { false };
    std::atomic<long> m_peak { 0 };
    std::thread m_sampler;
};

// AddressSanitizer keeps freed blocks back (256 MiB of them) and a redzone and shadow beside each block: a player
// built with it gets twice the room, still far below what an unbounded medium takes (3.4 GB). ThreadSanitizer
// shadows each byte of a block with four and runs every copy and fill through its own checks: a player built with it
// takes up to 1.8 GB and pauses up to 15 s over a medium here, and gets four times the room and ten times the pause,
// an unbounded medium taking five times as much there too.
constexpr long sanitized_room(long kib)
{
#if defined(__SANITIZE_ADDRESS__)
    return 2 * kib;
#elif defined(__SANITIZE_THREAD__)
    return 4 * kib;
#else
    return kib;
#endif
}
#if defined(__SANITIZE_THREAD__)
constexpr long long pause_bound_us = 10 * 3000000;
#else
constexpr long long pause_bound_us = 3000000;
#endif

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& content)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
        static_cast<std::streamsize>(content.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A page of the elements on a background of #284830.
std::string page_of(const std::string& elements)
{
    // First, before anything past the page's budget, a ticker at the top right: an animation of two colours
    // that changes four times a second, at each of which the player presents a frame while its loop runs (a still
    // stage is presented once).
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#284830\">\n"
           "<animation id=\"ticker\" src=\"ticker.mng\" x=\"620\" y=\"0\" w=\"16\" h=\"16\" layer=\"9\" play=\"true\" "
           "loop=\"true\"/>\n"
        + elements + "</scene>\n";
}

/// Trusts the plug-in library in the test's registry only (its user hive), by the digest of its bytes.
bool trust_plugin(const fs::path& library)
{
    const char* registry = std::getenv("KAV_REGISTRY_DIR");
    if (!registry)
        return false;
    fs::create_directories(registry);
    const std::string trust = "printf 'KAVELIN-REGISTRY 1\\nkey \"Software\" \"Halvik\" \"KAV\" \"KavPlayer\" "
                              "\"TrustedPlugins\"\\nvalue \"lens plug-in\" 1 \"%s\"\\n' \"$(sha256sum '"
        + library.string() + "' | cut -d' ' -f1)\" > '" + std::string(registry) + "/user.reg'";
    return std::system(trust.c_str()) == 0;
}

/// Whether the link back to the first page is drawn at (32, 440) in light letters.
bool shows_the_way_back(const Picture& frame)
{
    return share_of(frame, 32, 436, 300, 466, [](const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; })
        > 0.02;
}

}

/// Plays the module kavelin-tests:<entry> in a player of its own until its trace holds the refusal, and checks that
/// the player goes on presenting frames after it (15 more, at 25 frames a second well under a second, none after a
/// pause of pause_bound or more), that its memory (the player's peak, or that of all its processes, the web engine's
/// included, sampled while it plays) stays under bound_kib, and that it ends with status 0 on SIGTERM. Its last frame.
Picture ExampleModule::play_hostile(const std::string& entry, const std::string& refusal, long bound_kib,
    long long pause_bound, Measure measure)
{
    const fs::path times = m_folder / (entry + ".times");
    m_variables.push_back("KAV_FRAME_TIMES=" + times.string());
    fs::remove(frame_file());
    fs::remove(m_folder / "player.trace");
    start({ "-open=kav-module://kavelin-tests:" + entry });
    m_variables.pop_back();
    if (m_pid <= 0)
        return {};
    std::optional<TreePeak> processes;
    if (measure == Measure::processes)
        processes.emplace(m_pid);
    const bool refused = wait_for_trace(refusal, 120s);
    const long long loaded = monotonic_microseconds();
    EXPECT_TRUE(refused) << trace().substr(0, 4000);
    const GoingOn going_on = going_on_after(m_pid, times, loaded);
    EXPECT_GE(going_on.frames, 15u) << frame_times(times).size() << " frames in all";
    EXPECT_LT(going_on.longest_pause_us, pause_bound) << "a pause of " << going_on.longest_pause_us << " us";
    const long peak = processes ? processes->kib() : peak_resident_kib(m_pid);
    processes.reset();
    EXPECT_TRUE(running(m_pid)) << "the player ended before SIGTERM";
    EXPECT_LT(peak, bound_kib) << "peak resident KiB";
    RecordProperty(entry + "_peak_kib", std::to_string(peak));
    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(kav::testing::wait_for_exit(m_pid, 60s), 0);
    m_pid = 0;
    return read_png(frame_file());
}

// Pages of small hostile media, each the start of a module played by a player of its own: a Cal3D mesh of 2^26
// texture maps in a 3D scene; a JPEG claiming 20000 x 20000 and a 1-bit PNG claiming 30000 x 30000 as images;
// four images of a JPEG claiming 8192 x 8192, the largest picture decoded;
// 1,000 texts of 512-pixel type; 200 videos of the example's clip, placed as the example places it; 3,000 edit
// fields of 560 x 400; 400 movies of the example's movie; 300 web browsers; 4,000 pictures of 64 x 64; pictures, animations, videos, movies and sounds whose
// source is a named pipe that no one writes; an Ogg Vorbis
// sound whose setup holds a codebook of 2^20 entries; a Matroska video of a million track entries. Each medium is
// refused or left out (its trace line says so), the player keeps presenting frames after it, holds under 700 MB at
// its peak, ends with status 0 on SIGTERM, and its last frame shows the page.
TEST_F(ExampleModule, HostileMediaLeaveThePlayerPresentingFramesUnder700MB)
{
    constexpr long peak_bound_kib = sanitized_room(700 * 1024);
    m_every = 0;
    // The pages' files, made here: the pictures from small ones that ImageMagick wrote.
    const fs::path pictures = m_folder / "pictures";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("cd '" + pictures.string() + "' && convert -size 16x16 xc:'#808080' -quality 50 small.jpg"
                              + " && convert -size 8x8 xc:black -depth 1 -type bilevel small.png")
                              .c_str()),
        0);
    write_bytes(pictures / "wide.jpg", kav::hostile::jpeg_claiming(read_bytes(pictures / "small.jpg"), 20000, 20000));
    write_bytes(pictures / "wide.png", kav::hostile::png_claiming(read_bytes(pictures / "small.png"), 30000, 30000));
    ASSERT_NE(read_bytes(pictures / "wide.jpg"), read_bytes(pictures / "small.jpg"));
    fs::create_directories(m_folder / "limit");
    write_bytes(m_folder / "limit/limit.jpg", kav::hostile::jpeg_claiming(read_bytes(pictures / "small.jpg"), 8192, 8192));
    std::string limit;
    for (int i = 0; i < 4; ++i)
        limit += "<image id=\"limit" + std::to_string(i) + "\" src=\"limit.jpg\" x=\"" + std::to_string(32 + i * 96)
            + "\" y=\"32\" w=\"64\" h=\"64\" layer=\"1\"/>\n";

    fs::create_directories(m_folder / "maps/model");
    write_bytes(m_folder / "maps/model/maps.cmf", kav::hostile::cal3d_mesh_of_texture_maps(1 << 26));
    std::ofstream(m_folder / "maps/model/maps.cfg") << "mesh = maps.cmf\n";

    std::string texts;
    for (int i = 0; i < 1000; ++i)
        texts += "<text id=\"t" + std::to_string(i) + "\" x=\"" + std::to_string(i % 10 * 60) + "\" y=\""
            + std::to_string(i / 10 % 8 * 56) + "\" layer=\"2\" font=\"DejaVu Sans\" size=\"512\" "
            + "colour=\"#FFFFFF\">Lens " + std::to_string(i) + "</text>\n";

    fs::create_directories(m_folder / "videos");
    fs::copy_file(EXAMPLE_CLIP, m_folder / "videos/clip.avi");
    std::string videos;
    for (int i = 0; i < 200; ++i)
        videos += "<video id=\"v" + std::to_string(i) + "\" src=\"clip.avi\" x=\"" + std::to_string(i % 20 * 16)
            + "\" y=\"" + std::to_string(i / 20 * 16) + "\" layer=\"1\"/>\n";

    // Pages of many ordinary elements, each past the page's budget: edit fields of 560 x 400 and movies, all
    // clear of the page's bottom right corner.
    std::string edits;
    for (int i = 0; i < 3000; ++i)
        edits += "<edit id=\"e" + std::to_string(i) + "\" x=\"0\" y=\"0\" w=\"560\" h=\"400\" layer=\"1\"/>\n";
    fs::create_directories(m_folder / "movies");
    fs::copy_file(PAGE_PACKAGES "/light-and-lenses/video/lens-demo.mov", m_folder / "movies/clip.mov");
    std::string movies;
    for (int i = 0; i < 400; ++i)
        movies += "<movie id=\"m" + std::to_string(i) + "\" src=\"clip.mov\" x=\"" + std::to_string(i % 20 * 8)
            + "\" y=\"" + std::to_string(i / 20 * 8) + "\" layer=\"1\" play=\"true\"/>\n";
    fs::create_directories(m_folder / "browsers");
    std::ofstream(m_folder / "browsers/page.html") << "<html><body style=\"background:#E0E0E0\">page</body></html>\n";
    std::string browsers;
    for (int i = 0; i < 300; ++i)
        browsers += "<browser id=\"b" + std::to_string(i) + "\" src=\"page.html\" x=\"" + std::to_string(i % 8 * 40)
            + "\" y=\"" + std::to_string(i / 8 % 8 * 40) + "\" w=\"100\" h=\"80\" layer=\"1\"/>\n";
    fs::create_directories(m_folder / "images");
    ASSERT_EQ(std::system(("cd '" + (m_folder / "images").string() + "' && convert -size 64x64 xc:'#C0A040' small.png")
                              .c_str()),
        0);
    std::string images;
    for (int i = 0; i < 4000; ++i)
        images += "<image id=\"i" + std::to_string(i) + "\" src=\"small.png\" x=\"" + std::to_string(i % 40 * 10)
            + "\" y=\"" + std::to_string(i / 40 % 30 * 10) + "\" layer=\"1\"/>\n";
    // Sources of several kinds naming a named pipe of the machine, which no one writes.
    const fs::path pipe = m_folder / "a-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string piped = "file://" + pipe.string();
    std::string pipes = "<audio id=\"audio\" src=\"" + piped + "\" play=\"true\"/>\n";
    for (const char* kind : { "image", "animation", "video", "movie" })
        pipes += "<" + std::string(kind) + " id=\"" + kind + "\" src=\"" + piped + "\" x=\"32\" y=\"32\" layer=\"1\"/>\n";

    fs::create_directories(m_folder / "codebook");
    write_bytes(m_folder / "codebook/codebook.ogg", ogg_test::costly_setup_file(1, 20));

    fs::create_directories(m_folder / "tracks");
    write_bytes(m_folder / "tracks/tracks.mkv", kav::hostile::matroska_of_track_entries(1000000));

    struct Case {
        const char* entry;
        std::string scene;
        std::vector<std::string> files;
        const char* refusal; ///< in the trace once the medium is refused or left out
        bool page_shows_at_corner; ///< whether the page's background shows at the bottom right
    };
    const Case cases[] = {
        { "maps",
            page_of("<scene3d id=\"world\">\n<camera id=\"eye\" position=\"0 1 -4\" target=\"0 0 0\"/>\n"
                    "<object3d id=\"maps\" src=\"model/maps.cfg\"/>\n</scene3d>\n"
                    "<viewport id=\"view\" camera=\"eye\" x=\"0\" y=\"0\" w=\"320\" h=\"240\" layer=\"5\"/>\n"),
            { "model/maps.cfg", "model/maps.cmf" }, "Cal3D file refused", true },
        { "pictures",
            page_of("<image id=\"jpeg\" src=\"wide.jpg\" x=\"32\" y=\"32\" layer=\"1\"/>\n"
                    "<image id=\"png\" src=\"wide.png\" x=\"128\" y=\"32\" layer=\"1\"/>\n"),
            { "wide.jpg", "wide.png" }, "PNGDecoder: a picture of 30000 x 30000", true },
        { "limit", page_of(limit), { "limit.jpg" }, "a picture of 8192 x 8192 (1 frames) is past the page's budget",
            true },
        { "texts", page_of(texts), {}, "past the page's budget", false },
        { "videos", page_of(videos), { "clip.avi" }, "past the page's budget", true },
        { "edits", page_of(edits), {}, "past the page's budget", true },
        { "movies", page_of(movies), { "clip.mov" }, "past the page's budget", true },
        { "browsers", page_of(browsers), { "page.html" }, "past the page's budget", true },
        { "images", page_of(images), { "small.png" }, "past the page's budget", true },
        { "pipes", page_of(pipes), {}, "is not a regular file; not opened", true },
        { "codebook", page_of("<audio id=\"sound\" src=\"codebook.ogg\" play=\"true\"/>\n"), { "codebook.ogg" },
            "OggVorbis: a codebook of 1048576 entries", true },
        { "tracks", page_of("<video id=\"tracks\" src=\"tracks.mkv\" x=\"32\" y=\"32\" layer=\"1\" play=\"true\"/>\n"),
            { "tracks.mkv" }, "more than 32 track entries", true },
    };
    ASSERT_TRUE(pack_and_import(cases));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const Picture last = play_hostile(c.entry, c.refusal, peak_bound_kib, pause_bound_us, Measure::player);
        ASSERT_EQ(last.width, 640u);
        if (c.page_shows_at_corner) {
            EXPECT_TRUE(box_is(last, 600, 440, 640, 480, 0x284830, 3));
        } else {
            EXPECT_GT(count_box(last, 0, 0, 640, 480).light, 10000) << "the texts' letters";
        }
    }
}

namespace {

/// The rows, from y0 down, of the box's pixels in the letters' red.
std::vector<unsigned> red_rows(const Picture& frame, unsigned x0, unsigned y0, unsigned x1, unsigned y1)
{
    std::vector<unsigned> rows;
    for (unsigned y = y0; y < y1 && y < frame.height; ++y)
        for (unsigned x = x0; x < x1 && x < frame.width; ++x) {
            const std::uint8_t* p = frame.at(x, y);
            if (p[0] > 0x80 && p[1] < 0x80 && p[2] < 0x80) {
                rows.push_back(y - y0);
                break;
            }
        }
    return rows;
}

/// Two fields of 36-pixel type on their own yellow paper: one 120 pixels high,
/// one a single line high. The single line is as high as a line of its font
/// (at least 36 pixels) and shows every row of the letters the high one shows.
bool shows_the_fields(const Picture& frame, std::string* why)
{
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (frame.width != 640 || frame.height != 480)
        return fail("not a 640x480 frame");
    const auto paper = [](const std::uint8_t* p) { return pixel_is(p, 0xF0F0A0, 6); };
    if (share_of(frame, 400, 36, 430, 148, paper) < 0.99)
        return fail("the high field's paper is not yellow");
    unsigned line = 0;
    while (200 + line < frame.height && paper(frame.at(420, 200 + line)))
        ++line;
    if (line < 36)
        return fail("the single line is " + std::to_string(line) + " pixels high");
    const std::vector<unsigned> high = red_rows(frame, 32, 32, 400, 152);
    if (high.empty())
        return fail("no letters in the high field");
    const std::vector<unsigned> single = red_rows(frame, 32, 200, 400, 200 + line);
    if (single != high)
        return fail("the single line shows " + std::to_string(single.size()) + " rows of letters, the high field "
            + std::to_string(high.size()));
    return true;
}

}

TEST_F(ExampleModule, AOneLineFieldIsAsHighAsALineOfItsFontOnItsOwnPaper)
{
    m_every = 2;
    const std::string field = "value=\"\u00C5gjpqy|\" font=\"DejaVu Sans\" size=\"36\" colour=\"#C00000\" "
                              "background=\"#F0F0A0\" layer=\"1\"";
    ASSERT_TRUE(pack_module("fields",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#203040\">\n"
        "  <edit id=\"high\" x=\"32\" y=\"32\" w=\"400\" h=\"120\" "
            + field + "/>\n  <edit id=\"single\" x=\"32\" y=\"200\" w=\"400\" single=\"true\" " + field
            + "/>\n</scene>\n",
        {}));
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' fields.kav >/dev/null").c_str()), 0);

    start({ "-open=kav-module://kavelin-tests:fields" });
    if (!wait_for_frame(shows_the_fields)) {
        std::string why = "no frame";
        shows_the_fields(read_png(frame_file()), &why);
        unsigned newest = 0;
        while (fs::exists(series(newest + 1)))
            ++newest;
        if (newest > 1)
            shows_the_fields(read_png(series(newest - 1)), &why);
        FAIL() << why << "\n" << trace();
    }
    EXPECT_EQ(stop_now(), 0);
}

// Each page of the example that shows a kind of its own, opened from its scene
// document in the player (the modules kavelin-examples:<page>, packed by the
// build), checked in the frames the device writes: the web page's own colours
// and letters, the edit field's text, two different frames of the movie, the
// animation's colours in turn, and the picture that hosts the content plug-in,
// which the test's registry trusts by its digest and which then calls the scene.
TEST_F(ExampleModule, ThePagesOfEachKindShowWhatTheirElementsHold)
{
    m_every = 2;
    const std::string import = "cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' '"
        PAGE_PACKAGES "/page-form.kav' '" PAGE_PACKAGES "/page-movie.kav' '" PAGE_PACKAGES "/page-animation.kav' '"
        PAGE_PACKAGES "/page-plugin.kav' >/dev/null";
    ASSERT_EQ(std::system(import.c_str()), 0);

    // The plug-in is trusted in this test's registry only, by the digest of the library the module holds.
    ASSERT_TRUE(trust_plugin(PAGE_PACKAGES "/light-and-lenses/plugins/lens-plugin.so"));

    // Calls check on each frame from the newest on until it answers true (at most 60 s).
    const auto until = [&](const std::function<bool(const Picture&)>& check) {
        unsigned k = std::max(newest_frame(), 1u);
        return kav::testing::wait_until(
            [&] {
                for (; fs::exists(series(k)); ++k) {
                    if (check(read_png(series(k))))
                        return true;
                }
                return false;
            },
            60s, [] { std::this_thread::sleep_for(50ms); });
    };
    const auto open = [&](const char* page) {
        for (unsigned k = 1; fs::exists(series(k)); ++k)
            fs::remove(series(k));
        start({ std::string("-open=kav-module://kavelin-examples:") + page });
    };

    {
        SCOPED_TRACE("web page");
        open("web");
        // The page's own background fills the browser's box, its heading and text are drawn in it, and its
        // script reached the scene through window.external.
        EXPECT_TRUE(until([](const Picture& frame) {
            return share_of(frame, 40, 64, 600, 408, [](const std::uint8_t* p) { return pixel_is(p, 0xF4F0E0, 6); })
                    > 0.8
                && share_of(frame, 40, 64, 600, 160, [](const std::uint8_t* p) { return p[0] < 0xA0 && p[2] < 0x60; })
                    > 0.003
                && shows_the_way_back(frame);
        })) << trace();
        EXPECT_TRUE(wait_for_trace("plix: page external pageShown(lenses, 22)", 30s)) << trace();
        EXPECT_NE(trace().find("plix: page shows "), std::string::npos);
        EXPECT_EQ(stop_now(), 0);
    }
    {
        SCOPED_TRACE("edit field");
        open("form");
        // The field's box is light, with the dark letters of "Ada Lovelace" in it.
        EXPECT_TRUE(until([](const Picture& frame) {
            const double light = share_of(frame, 34, 74, 350, 90, [](const std::uint8_t* p) {
                return p[0] > 200 && p[1] > 200 && p[2] > 200;
            });
            const double letters = share_of(frame, 34, 75, 200, 89, [](const std::uint8_t* p) {
                return p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x80;
            });
            return light > 0.3 && letters > 0.03 && shows_the_way_back(frame);
        })) << trace();
        EXPECT_EQ(stop_now(), 0);
    }
    {
        SCOPED_TRACE("QuickTime movie");
        open("movie");
        // The movie at (160, 96): red and green on top, blue below, and the grey band that counts
        // frames shows two different levels in two frames.
        int first_band = -1;
        const auto movie_frame = [](const Picture& frame) {
            return pixel_is(frame.at(200, 110), 0xFF0000, 40) && pixel_is(frame.at(440, 110), 0x00FF00, 40)
                && pixel_is(frame.at(320, 310), 0x0000FF, 40);
        };
        EXPECT_TRUE(until([&](const Picture& frame) {
            if (!movie_frame(frame))
                return false;
            first_band = frame.at(320, 186)[1];
            return true;
        })) << trace();
        EXPECT_TRUE(until([&](const Picture& frame) {
            return movie_frame(frame) && std::abs(frame.at(320, 186)[1] - first_band) > 20;
        })) << "a second, different frame of the movie\n" << trace();
        EXPECT_EQ(trace().find("no_quicktime_decoder"), std::string::npos);
        EXPECT_EQ(stop(), 0);
    }
    {
        SCOPED_TRACE("animation");
        open("animation");
        // The MNG's colours in turn in its 128 x 128 box at (256, 176).
        for (const std::uint32_t colour : { 0xFF8000u, 0x008080u, 0x8040C0u }) {
            EXPECT_TRUE(until([&](const Picture& frame) {
                return share_of(frame, 264, 184, 376, 296, [&](const std::uint8_t* p) { return pixel_is(p, colour, 12); })
                    > 0.95;
            })) << std::hex << colour << "\n" << trace();
        }
        EXPECT_EQ(stop_now(), 0);
    }
    {
        SCOPED_TRACE("content plug-in");
        open("plugin");
        EXPECT_TRUE(until([](const Picture& frame) {
            return share_of(frame, 304, 224, 336, 256, [](const std::uint8_t* p) { return !pixel_is(p, 0x203040, 3); })
                    > 0.9
                && shows_the_way_back(frame);
        })) << "the lens that hosts the plug-in\n" << trace();
        EXPECT_TRUE(wait_for_trace("plix: plug-in spin calls 1 4 0", 30s)) << trace();
        EXPECT_EQ(trace().find("is not trusted"), std::string::npos);
        EXPECT_EQ(stop_now(), 0);
    }
}

namespace {

/// SCORM 2004 content: it looks for the run-time API on its window, each parent and the opener, makes the calls of
/// a finished lesson with the given score, and tells the scene what each call answered, in order, through
/// window.external ("plix: <id> external seen(...)"), or that it found no API.
std::string scorm_content(const std::string& score)
{
    return R"(<!DOCTYPE html><html><body><p>Lesson</p><script>
function findApi(win) {
    for (var depth = 0; win && depth < 10; ++depth) {
        if (win.API_1484_11) return win.API_1484_11;
        if (win.parent === win) break;
        win = win.parent;
    }
    return null;
}
var api = findApi(window) || (window.opener ? findApi(window.opener) : null);
var seen = [];
if (!api) {
    seen.push('no-api');
    try { seen.push(window.external['API_1484_11.Initialize']('')); } catch (e) { seen.push('refused'); }
} else {
    seen.push(api.Initialize(''));
    seen.push(api.SetValue('cmi.completion_status', 'completed'));
    seen.push(api.SetValue('cmi.success_status', 'passed'));
    seen.push(api.SetValue('cmi.score.scaled', ')" + score + R"('));
    seen.push(api.GetValue('cmi.score.scaled'));
    seen.push(api.SetValue('cmi.success_status', 'maybe'));
    seen.push(api.GetLastError());
    seen.push(api.GetErrorString(api.GetLastError()));
    seen.push(api.Commit(''));
    seen.push(api.Terminate(''));
}
window.external.seen(seen.join('/'));
</script></body></html>
)";
}

/// The part of the learner records that a module's entry begins, up to the next module's.
std::string module_records(const std::string& records, const std::string& module)
{
    const std::size_t at = records.find("<identifier>" + module + "</identifier>");
    if (at == std::string::npos)
        return {};
    const std::size_t end = records.find("<module>", at);
    return records.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}

namespace {

/// SCORM 2004 content that finds the API as the standard's own discovery does (the chain of parents from
/// window.parent, then the opener; never its own window) and plays one session of an attempt, telling the scene what
/// it read and what its calls answered ("plix: lesson external seen(...)"): a new attempt records a bookmark, 64,000
/// characters of suspend data, two interactions, an objective, a score and its completion and suspends; an attempt
/// that resumes reads them back and ends normally.
const char* const kAttemptContent = R"(<!DOCTYPE html><html><body><p>Lesson</p><script>
function scanForApi(win) {
    for (var tries = 0; win.API_1484_11 == null && win.parent != null && win.parent != win; ++tries) {
        if (tries > 500) return null;
        win = win.parent;
    }
    return win.API_1484_11;
}
function getApi(win) {
    var api = null;
    if (win.parent != null && win.parent != win) api = scanForApi(win.parent);
    if (api == null && win.opener != null) api = scanForApi(win.opener);
    return api;
}
var api = getApi(window);
var bulk = '';
for (var i = 0; i < 64000; ++i) bulk += String.fromCharCode(97 + i % 26);
var seen = [];
function read(name) {
    var value = api.GetValue(name);
    var code = api.GetLastError();
    return code === '0' ? value : 'E' + code;
}
if (!api) {
    seen.push('no-api');
} else {
    seen.push(api.Initialize(''));
    var entry = read('cmi.entry');
    seen.push(entry, read('cmi.location'));
    var data = read('cmi.suspend_data');
    seen.push(data === bulk ? 'suspend data back' : data.length > 8 ? data.length + ' characters' : data);
    ['cmi.interactions._count', 'cmi.interactions.0.id', 'cmi.interactions.1.id', 'cmi.interactions.1.learner_response',
     'cmi.objectives._count', 'cmi.objectives.0.id', 'cmi.objectives.0.score.scaled', 'cmi.score.raw',
     'cmi.completion_status', 'cmi.total_time'].forEach(function (name) { seen.push(read(name)); });
    var wrote = [];
    if (entry === 'resume') {
        wrote.push(api.SetValue('cmi.exit', 'normal'));
    } else {
        [['cmi.location', 'page 7'], ['cmi.suspend_data', bulk],
         ['cmi.interactions.0.id', 'q1'], ['cmi.interactions.0.type', 'true-false'],
         ['cmi.interactions.0.learner_response', 'true'], ['cmi.interactions.0.result', 'correct'],
         ['cmi.interactions.1.id', 'q2'], ['cmi.interactions.1.type', 'choice'],
         ['cmi.interactions.1.learner_response', 'b'], ['cmi.interactions.1.result', 'incorrect'],
         ['cmi.objectives.0.id', 'obj1'], ['cmi.objectives.0.score.scaled', '0.75'],
         ['cmi.score.raw', '3'], ['cmi.completion_status', 'incomplete'],
         ['cmi.session_time', 'PT1M'], ['cmi.exit', 'suspend']].forEach(function (pair) {
            wrote.push(api.SetValue(pair[0], pair[1]));
        });
        wrote.push(api.Commit(''));
    }
    wrote.push(api.Terminate(''));
    seen.push(wrote.join(','));
}
window.external.seen(seen.join('/'));
</script></body></html>
)";

/// SCORM 2004 content that records a score and its completion and commits, leaving its session open for the
/// player to end; it tells the scene "committed <score>".
std::string open_session_content(const std::string& score)
{
    return R"(<!DOCTYPE html><html><body><script>
var api = window.API_1484_11;
var kept = api && api.Initialize('') === 'true' && api.SetValue('cmi.score.scaled', ')" + score + R"(') === 'true'
    && api.SetValue('cmi.completion_status', 'completed') === 'true' && api.Commit('') === 'true';
window.external.seen(kept ? 'committed )" + score + R"(' : 'not kept ' + (api ? api.GetLastError() : 'no-api'));
</script></body></html>
)";
}

/// How often the text stands in the file.
std::size_t occurrences(const fs::path& file, const std::string& text)
{
    std::ifstream in(file);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

/// The sessions of a module's part of the learner records.
std::size_t sessions_in(const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = part.find("<session"); at != std::string::npos; at = part.find("<session", at + 1))
        ++count;
    return count;
}

}

// A module whose web page is SCORM 2004 content that finds the API by the standard's discovery, played three times:
// the first visit suspends its attempt with a bookmark, suspend data, interactions, an objective, a score and its
// completion; the second, in a new player, resumes and reads them all back, then exits normally; the third, in the
// same player, starts a new attempt. The module's title holds a '|', and its sessions stay under its identifier.
TEST_F(ExampleModule, AScormAttemptSuspendedWithItsStateResumesAndANormalExitStartsANewOne)
{
    fs::create_directories(m_folder / "scorm-attempt");
    std::ofstream(m_folder / "scorm-attempt/lesson.html") << kAttemptContent;
    ASSERT_TRUE(pack_module("scorm-attempt",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#203040\">\n"
        "  <browser id=\"lesson\" src=\"lesson.html\" x=\"32\" y=\"32\" w=\"300\" h=\"200\" layer=\"1\"/>\n</scene>\n",
        { "lesson.html" }, "Optics | a lesson"));
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' scorm-attempt.kav >/dev/null").c_str()), 0);
    const fs::path data = m_folder / "data";
    m_variables = { "XDG_DATA_HOME=" + data.string() };
    const fs::path trace_file = m_folder / "player.trace";

    const std::string wrote_all = "true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,"
                                  "true,true";
    const std::string new_attempt
        = "plix: lesson external seen(true/ab-initio/E403/E403/0/E301/E301/E301/0/E301/E301/E403/unknown/PT0H0M0S/"
        + wrote_all + ")";
    const std::string resumed = "plix: lesson external seen(true/resume/page 7/suspend data back/2/q1/q2/b/1/obj1/0.75/3/"
                                "incomplete/PT0H1M0S/true,true)";
    start({ "-open=kav-module://kavelin-tests:scorm-attempt" });
    EXPECT_TRUE(wait_for_trace(new_attempt, 90s)) << trace();
    EXPECT_EQ(stop_now(), 0);

    start({ "-open=kav-module://kavelin-tests:scorm-attempt" });
    EXPECT_TRUE(wait_for_trace(resumed, 90s)) << trace();
    ASSERT_TRUE(kav::testing::wait_until(
        [] { return std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-tests:scorm-attempt 2>/dev/null") == 0; }, 60s,
        [] { std::this_thread::sleep_for(100ms); }));
    EXPECT_TRUE(kav::testing::wait_until([&] { return occurrences(trace_file, new_attempt) == 2; }, 90s,
        [] { std::this_thread::sleep_for(50ms); }))
        << trace();
    EXPECT_EQ(stop_now(), 0);

    std::ifstream in(data / "kavelin/scorm/records.xml");
    const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string part = module_records(records, "kavelin-tests:scorm-attempt");
    EXPECT_NE(part.find("<title>Optics | a lesson</title>"), std::string::npos) << records;
    EXPECT_EQ(sessions_in(part), 3u) << records;
    EXPECT_EQ(sessions_in(records), 3u) << records;
    EXPECT_NE(part.find("<cmi.exit>suspend</cmi.exit>"), std::string::npos) << records;
    EXPECT_NE(part.find("<cmi.exit>normal</cmi.exit>"), std::string::npos) << records;
    EXPECT_TRUE(fs::exists(data / "kavelin/scorm/attempts.xml"));
}

// Two players of one user record at once on the same learner records, and end one after the other in either order:
// each one's session is kept with its values.
TEST_F(ExampleModule, TwoPlayersRecordingAtOnceKeepBothSessionsWhicheverEndsFirst)
{
    for (const auto& [entry, score] : { std::pair { "scorm-one", "0.25" }, std::pair { "scorm-two", "0.75" } }) {
        fs::create_directories(m_folder / entry);
        std::ofstream(m_folder / entry / "lesson.html") << open_session_content(score);
        ASSERT_TRUE(pack_module(entry,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#203040\">\n"
            "  <browser id=\"lesson\" src=\"lesson.html\" x=\"32\" y=\"32\" w=\"300\" h=\"200\" layer=\"1\"/>\n"
            "</scene>\n",
            { "lesson.html" }));
    }
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' scorm-one.kav scorm-two.kav >/dev/null")
                              .c_str()),
        0);
    const fs::path data = m_folder / "data";
    m_variables = { "XDG_DATA_HOME=" + data.string() };
    const fs::path second_trace = m_folder / "second.trace";
    for (const bool first_ends_first : { true, false }) {
        SCOPED_TRACE(first_ends_first ? "the first player ends first" : "the second player ends first");
        fs::remove(second_trace);
        start({ "-open=kav-module://kavelin-tests:scorm-one" });
        ASSERT_TRUE(wait_for_trace("seen(committed 0.25)", 90s)) << trace();
        const pid_t second = kav::testing::spawn({ .path = KAV_PLAYER_PROGRAM,
            .arguments = { "-open=kav-module://kavelin-tests:scorm-two" },
            .environment = { "KAV_TRACE=" + second_trace.string(), "XDG_DATA_HOME=" + data.string() },
            .folder = m_folder,
            .removed = { "KAV_TRACE", "KAV_FRAME_*" } });
        ASSERT_GT(second, 0);
        const bool committed = kav::testing::wait_until(
            [&] { return occurrences(second_trace, "seen(committed 0.75)") == 1; }, 90s,
            [] { std::this_thread::sleep_for(50ms); });
        if (first_ends_first) {
            EXPECT_EQ(stop_now(), 0);
        }
        ::kill(second, SIGTERM);
        EXPECT_EQ(kav::testing::wait_for_exit(second, 60s), 0);
        if (!first_ends_first) {
            EXPECT_EQ(stop_now(), 0);
        }
        ASSERT_TRUE(committed);
    }
    std::ifstream in(data / "kavelin/scorm/records.xml");
    const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [entry, score] : { std::pair { "kavelin-tests:scorm-one", "0.25" },
             std::pair { "kavelin-tests:scorm-two", "0.75" } }) {
        SCOPED_TRACE(entry);
        const std::string part = module_records(records, entry);
        EXPECT_EQ(sessions_in(part), 2u) << records;
        std::size_t scores = 0;
        for (std::size_t at = part.find(std::string("<cmi.score.scaled>") + score); at != std::string::npos;
             at = part.find(std::string("<cmi.score.scaled>") + score, at + 1))
            ++scores;
        EXPECT_EQ(scores, 2u) << records;
    }
}

// Two modules whose web pages are SCORM 2004 content, played one after the other in one player, and a page of the
// network beside the first: the module pages find the API and get its answers at once, the network page finds
// none (and a call it makes by hand is refused), and once the player ends the learner records hold a session of
// each module with its own values.
TEST_F(ExampleModule, ScormContentOfEachModuleRecordsASessionOfItsOwn)
{
    httplib::Server server;
    server.Get("/lesson.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(scorm_content("0.9"), "text/html; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop()
        {
            server.stop();
            thread.join();
        }
    } stop_serving { server, serving };

    const struct {
        const char* entry;
        const char* score;
        std::string more;
    } modules[] = {
        { "scorm-first", "0.8",
            // A host name without dots: the resource manager takes a name with dots before a colon for a module's.
            "  <browser id=\"network\" src=\"http://localhost:" + std::to_string(port)
                + "/lesson.html\" x=\"32\" y=\"260\" w=\"300\" h=\"100\" layer=\"1\"/>\n" },
        { "scorm-second", "0.4", "" },
    };
    std::string packages;
    for (const auto& module : modules) {
        fs::create_directories(m_folder / module.entry);
        std::ofstream(m_folder / module.entry / "lesson.html") << scorm_content(module.score);
        ASSERT_TRUE(pack_module(module.entry,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene width=\"640\" height=\"480\" background=\"#203040\">\n"
            "  <browser id=\"lesson\" src=\"lesson.html\" x=\"32\" y=\"32\" w=\"300\" h=\"200\" layer=\"1\"/>\n"
                + module.more + "</scene>\n",
            { "lesson.html" }));
        packages += std::string(" ") + module.entry + ".kav";
    }
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "'" + packages + " >/dev/null").c_str()), 0);

    const fs::path data = m_folder / "data";
    m_variables = { "XDG_DATA_HOME=" + data.string() };
    start({ "-open=kav-module://kavelin-tests:scorm-first" });
    const std::string answered = "true/true/true/true/0.8/false/406/Data Model Element Type Mismatch/true/true";
    EXPECT_TRUE(wait_for_trace("plix: lesson external seen(" + answered + ")", 60s)) << trace();
    EXPECT_TRUE(wait_for_trace("plix: network external seen(no-api/false)", 60s)) << trace();

    // The second module, sent to the same player.
    ASSERT_TRUE(kav::testing::wait_until(
        [] { return std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-tests:scorm-second 2>/dev/null") == 0; }, 60s,
        [] { std::this_thread::sleep_for(100ms); }));
    std::string second_answered = answered;
    second_answered.replace(second_answered.find("0.8"), 3, "0.4");
    EXPECT_TRUE(wait_for_trace("plix: lesson external seen(" + second_answered + ")", 60s)) << trace();
    EXPECT_EQ(stop_now(), 0);

    std::ifstream in(data / "kavelin/scorm/records.xml");
    const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string first = module_records(records, "kavelin-tests:scorm-first");
    const std::string second = module_records(records, "kavelin-tests:scorm-second");
    ASSERT_FALSE(first.empty()) << records;
    ASSERT_FALSE(second.empty()) << records;
    for (const auto& [part, score] : { std::pair { first, "0.8" }, std::pair { second, "0.4" } }) {
        SCOPED_TRACE(score);
        EXPECT_NE(part.find("<session"), std::string::npos) << records;
        EXPECT_NE(part.find("<cmi.completion_status>completed</cmi.completion_status>"), std::string::npos) << records;
        EXPECT_NE(part.find("<cmi.success_status>passed</cmi.success_status>"), std::string::npos) << records;
        EXPECT_NE(part.find(std::string("<cmi.score.scaled>") + score + "</cmi.score.scaled>"), std::string::npos)
            << records;
    }
    EXPECT_EQ(first.find("0.4"), std::string::npos) << records;
    EXPECT_EQ(second.find("0.8"), std::string::npos) << records;
    EXPECT_EQ(records.find("0.9"), std::string::npos) << "the network page's score\n" << records;
}

namespace {

/// The example's web page in the browser's box: its own background, its dark heading and text, and the way back.
bool shows_the_web_page(const Picture& frame, std::string* why)
{
    const bool shows = share_of(frame, 40, 64, 600, 408, [](const std::uint8_t* p) { return pixel_is(p, 0xF4F0E0, 6); })
            > 0.8
        && share_of(frame, 40, 64, 600, 160, [](const std::uint8_t* p) { return p[0] < 0xA0 && p[2] < 0x60; }) > 0.003
        && shows_the_way_back(frame);
    if (!shows && why)
        *why = "the web page is not in its box";
    return shows;
}

/// The page of the web page with the browser's box empty (the stage's own colour) and the way back.
bool shows_the_page_without_its_browser(const Picture& frame, std::string* why)
{
    const bool shows = share_of(frame, 40, 64, 600, 408, [](const std::uint8_t* p) { return pixel_is(p, 0x203040, 12); })
            > 0.95
        && shows_the_way_back(frame);
    if (!shows && why)
        *why = "not the page without its browser";
    return shows;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}

// The example's web page shows, and its script calls the scene, whichever way
// its module is opened: by its catalog entry, by its package's path and by the
// path of a folder holding the package's files.
TEST_F(ExampleModule, TheWebPageShowsAndCallsTheSceneWhicheverWayItsModuleIsOpened)
{
    m_every = 2;
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' >/dev/null")
                              .c_str()),
        0);
    const fs::path folder = m_folder / "web page folder";
    fs::create_directories(folder);
    ASSERT_EQ(std::system(("cd '" + folder.string() + "' && '" KAV_CMAKE "' -E tar xf '" PAGE_PACKAGES "/page-web.kav'")
                              .c_str()),
        0);
    for (const std::string& module :
        { std::string("kav-module://kavelin-examples:web"), std::string(PAGE_PACKAGES "/page-web.kav"), folder.string() }) {
        SCOPED_TRACE(module);
        for (unsigned k = 1; fs::exists(series(k)); ++k)
            fs::remove(series(k));
        fs::remove(m_folder / "player.trace");
        start({ "-open=" + module });
        EXPECT_TRUE(wait_for_frame(shows_the_web_page)) << trace();
        EXPECT_TRUE(wait_for_trace("plix: page external pageShown(lenses, 22)", 30s)) << trace();
        EXPECT_EQ(stop_now(), 0);
    }
}

// As root, with Chromium's sandbox left on, the web engine is not started (a
// trace line says why) and the page plays on without its browser; the player
// ends with status 0 on SIGTERM. With the sandbox switched off (the test's own
// environment) the page shows, as the test above finds.
TEST_F(ExampleModule, AsRootWithTheSandboxOnTheWebPagePlaysOnWithoutItsBrowser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not run as root";
    m_every = 2;
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' >/dev/null")
                              .c_str()),
        0);
    m_removed = { "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS" };
    start({ "-open=kav-module://kavelin-examples:web" });
    EXPECT_TRUE(wait_for_trace("webbrowser: the web engine is not started", 60s)) << trace();
    EXPECT_TRUE(wait_for_frame(shows_the_page_without_its_browser)) << trace();
    EXPECT_TRUE(still_plays()) << trace();
    EXPECT_EQ(stop_now(), 0);
}

// One player showing the web page again and again, between visits to another
// page (each opened through the command pipe), keeps its memory where it was
// after the first visits: a page's browser gives back what it took.
TEST_F(ExampleModule, TheWebPageShownFiftyTimesBetweenOtherPagesKeepsMemoryLevel)
{
    m_every = 2;
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' '"
                              PAGE_PACKAGES "/page-form.kav' >/dev/null")
                              .c_str()),
        0);
    start({ "-open=kav-module://kavelin-examples:web" });
    ASSERT_TRUE(wait_for_trace("plix: page external pageShown(lenses, 22)", 90s)) << trace();
    const auto visit = [&] {
        ASSERT_EQ(std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-examples:form 2>/dev/null"), 0);
        // The other page shows.
        ASSERT_TRUE(wait_for_frame([](const Picture& frame, std::string*) { return !shows_the_web_page(frame, nullptr); },
            30s));
        const std::size_t calls = count_of(trace(), "plix: page external pageShown(lenses, 22)");
        ASSERT_EQ(std::system(KAV_PLAYER_CMD " OPEN_MODULE kavelin-examples:web 2>/dev/null"), 0);
        // The web page's script called the scene once more, and its picture shows.
        ASSERT_TRUE(kav::testing::wait_until(
            [&] { return count_of(trace(), "plix: page external pageShown(lenses, 22)") > calls; }, 60s));
        ASSERT_TRUE(wait_for_frame(shows_the_web_page, 60s));
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(visit()) << "visit " << i;
    const long level = resident_kib(m_pid);
    ASSERT_GT(level, 0);
    for (int i = 5; i < 50; ++i)
        ASSERT_NO_FATAL_FAILURE(visit()) << "visit " << i;
    const long after = resident_kib(m_pid);
    // A page's browser that kept its parts took 0.9 to 1.75 MiB a visit: 40 MiB or more over these 45.
    // ThreadSanitizer's own memory grows over the visits by 25 to 32 MiB where the plain build's player does not
    // grow at all: two thirds of it the shadow of memory newly touched, the rest its allocator's and its own
    // tables. A player built with it gets 64 MiB; the leak above costs it five times as much there.
    // AddressSanitizer keeps each freed block in its quarantine (256 MiB) before the block is used again, so the
    // player's resident memory grows by what the visits allocate and free: 43 MiB over these 45 visits. A player
    // built with it gets 64 MiB too.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr long bound_kib = 64 * 1024;
#else
    constexpr long bound_kib = 24 * 1024;
#endif
    EXPECT_LT(after - level, bound_kib) << "resident " << level << " KiB after 5 visits, " << after
                                        << " KiB after 50";
    EXPECT_EQ(stop_now(), 0);
}

namespace {

/// The running child of the process whose program has the given file name; 0 when there is none.
pid_t child_named(pid_t parent, const std::string& name)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue; // it ended meanwhile
        }
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (ppid == parent && !error && exe.filename() == name && state != 'Z')
            return static_cast<pid_t>(std::stol(id));
    }
    return 0;
}

/// The signals the process blocks (SigBlk of its status); ~0 when it cannot be read.
unsigned long long blocked_signals(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return ~0ull;
}

/// Whether the test runs on an X server with a window manager, SDL's x11 driver and xdotool.
bool on_x_desktop()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::string(driver) == "x11" && kav::testing::on_x_server()
        && std::system("command -v xdotool >/dev/null") == 0;
}

}

/// Does what the xdotool commands say to the player's window (those after "xdotool search" finds it, as %1)
/// until the player has started the chooser program, at most three times; the chooser's process once it shows a
/// window, 0 when none started or showed one.
pid_t ExampleModule::chooser_shown_after(const std::string& commands)
{
    pid_t chooser = 0;
    for (int attempt = 0; attempt < 3 && !chooser; ++attempt) {
        const std::string run = "timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(m_pid)
            + commands + " >/dev/null 2>&1";
        // Activating may report a failure on a window that took the focus all the same; the chooser is what counts.
        [[maybe_unused]] const int done = std::system(run.c_str());
        kav::testing::wait_until([&] { return (chooser = child_named(m_pid, "kav_chooser")) != 0; }, 10s);
    }
    if (!chooser || !kav::testing::wait_until([&] { return kav::testing::visible_window_of(chooser) != 0; }, 30s))
        return 0;
    return chooser;
}

// After a web page has shown, the window menu's "Open" starts the chooser,
// titled as that item, as the player was started: on the X server (not off screen, as the web engine
// sets its own platform) and with SIGTERM and SIGINT unblocked. It shows a
// window and ends on SIGTERM, and the player plays on and ends with status 0.
TEST_F(ExampleModule, OnAnXServerTheOpenDialogAfterAWebPageShowsAWindowAndTakesSigterm)
{
    if (!on_x_desktop())
        GTEST_SKIP() << "needs an X server with a window manager, SDL's x11 driver and xdotool "
                        "(kav_example_tests_x11_chooser)";
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' >/dev/null")
                              .c_str()),
        0);
    // CI runs as root; the test turns the sandbox off for the example's page, as the other tests do.
    m_variables = { "QTWEBENGINE_DISABLE_SANDBOX=1" };
    m_removed = { "KAV_CHOOSER" };
    start({ "-open=kav-module://kavelin-examples:web" });
    ASSERT_TRUE(wait_for_trace("plix: page external pageShown(lenses, 22)", 90s)) << trace();

    // The window menu opens with Shift+F10 in the player's window; "Open" is its last item. Keys go to the
    // focused window (not sent to a window, which SDL would take for synthetic ones).
    const pid_t chooser = chooser_shown_after(" windowactivate --sync; xdotool key shift+F10 && sleep 1 && "
                                              "xdotool key Up Return");
    ASSERT_NE(chooser, 0) << "no chooser shows a window\n" << trace();
    const unsigned long dialog = kav::testing::visible_window_of(chooser);
    // Titled as the menu item that opened it.
    std::string title;
    if (FILE* name = ::popen(("xdotool getwindowname " + std::to_string(dialog) + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, name))
            title += buffer;
        ::pclose(name);
    }
    EXPECT_EQ(title, "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C \xD0\xAD\xD0\xA3\xD0\x9C\n");
    const unsigned long long quit_signals = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
    EXPECT_EQ(blocked_signals(chooser) & quit_signals, 0u);
    ::kill(chooser, SIGTERM);
    EXPECT_TRUE(kav::testing::wait_until([&] { return child_named(m_pid, "kav_chooser") == 0; }, 20s))
        << "the chooser did not end on SIGTERM";
    if (child_named(m_pid, "kav_chooser") == chooser)
        ::kill(chooser, SIGKILL); // the player's dialog, which the test made it start
    EXPECT_EQ(stop_now(), 0);
}

// A folder module whose files link out of its folder, as unpacked archives and checkouts keep them: a file and a
// folder of the user's beside it. Its page reads both with XMLHttpRequest and in a frame, and the scene shows a
// picture and a text through them. None of them reads anything outside the module (each refusal has its trace
// line), and what lies inside the module, through a link inside it too, is read as ever.
TEST_F(ExampleModule, LinksOutOfAFolderModuleReadNothingOutsideIt)
{
    m_every = 2;
    const fs::path outside = m_folder / "private";
    const fs::path module = m_folder / "linked";
    fs::create_directories(outside);
    fs::create_directories(module / "web");
    std::ofstream(outside / "secret.txt") << "outside-secret\n";
    std::ofstream(outside / "page.html") << "<html><body><font color=\"#FF0000\" size=\"7\">SECRET SECRET SECRET</font>"
                                             "</body></html>\n";
    std::ofstream(module / "web/inside.txt") << "inside-text\n";
    ASSERT_EQ(std::system(("convert -size 64x64 xc:'#FF00FF' '" + (outside / "picture.png").string()
                              + "' && convert -size 64x64 xc:'#00FFFF' '" + (module / "web/inside.png").string() + "'")
                              .c_str()),
        0);
    fs::create_symlink(outside / "secret.txt", module / "web/leak.txt");
    fs::create_directory_symlink(outside, module / "web/up");
    fs::create_symlink("inside.txt", module / "web/same.txt");
    std::ofstream(module / "web/page.html")
        << "<html><body style=\"background:#E0E0E0\"><script>\n"
           "function probe(name) {\n"
           "  var request = new XMLHttpRequest();\n"
           "  request.onloadend = function () { window.external.read(name, request.status + ':' + "
           "request.responseText.trim()); };\n"
           "  request.open('GET', name);\n"
           "  request.send();\n"
           "}\n"
           "['inside.txt', 'same.txt', 'leak.txt', 'up/secret.txt'].forEach(probe);\n"
           "</script></body></html>\n";
    // The frame tells what it shows once loaded, or after two seconds (a frame whose load failed may never load).
    std::ofstream(module / "web/frame.html")
        << "<html><body><iframe id=\"frame\" src=\"up/secret.txt\"></iframe><script>\n"
           "var told = false;\n"
           "function tell() {\n"
           "  if (told) return;\n"
           "  told = true;\n"
           "  var shown = null;\n"
           "  try { shown = document.getElementById('frame').contentDocument; } catch (e) {}\n"
           "  window.external.framed(shown && shown.body ? shown.body.textContent.trim() : 'nothing');\n"
           "}\n"
           "document.getElementById('frame').addEventListener('load', tell);\n"
           "setTimeout(tell, 2000);\n"
           "</script></body></html>\n";
    ASSERT_TRUE(pack_module("linked",
        page_of("<browser id=\"page\" src=\"web/page.html\" x=\"0\" y=\"0\" w=\"320\" h=\"100\" layer=\"1\"/>\n"
                "<browser id=\"frame\" src=\"web/frame.html\" x=\"0\" y=\"100\" w=\"320\" h=\"100\" layer=\"1\"/>\n"
                "<image id=\"outside\" src=\"web/up/picture.png\" x=\"400\" y=\"32\" layer=\"1\"/>\n"
                "<image id=\"inside\" src=\"web/inside.png\" x=\"400\" y=\"160\" layer=\"1\"/>\n"
                "<text id=\"text\" src=\"web/up/page.html\" x=\"32\" y=\"300\" w=\"560\" h=\"100\" layer=\"1\" "
                "colour=\"#FFFFFF\">own words</text>\n"),
        {}));

    start({ "-open=" + module.string() });
    for (const char* line : { "plix: page external read(inside.txt, 200:inside-text)",
             "plix: page external read(same.txt, 200:inside-text)", "plix: page external read(leak.txt, ",
             "plix: page external read(up/secret.txt, ", "plix: frame external framed(" })
        EXPECT_TRUE(wait_for_trace(line, 60s)) << line << "\n" << trace();
    EXPECT_EQ(trace().find("outside-secret"), std::string::npos) << trace();
    EXPECT_NE(trace().find("leads outside its module folder"), std::string::npos);
    // Neither the picture nor the page outside shows; the picture inside does.
    EXPECT_TRUE(wait_for_frame(+[](const Picture& frame, std::string*) {
        return box_is(frame, 400, 160, 464, 224, 0x00FFFF, 8) && box_is(frame, 400, 32, 464, 96, 0x284830, 8);
    })) << trace();
    EXPECT_EQ(stop_now(), 0);
    const Picture shown = read_png(frame_file());
    ASSERT_EQ(shown.width, 640u);
    EXPECT_TRUE(box_is(shown, 400, 32, 464, 96, 0x284830, 8)) << "the picture outside";
    const auto red = [](const std::uint8_t* p) { return p[0] > 0xC0 && p[1] < 0x60 && p[2] < 0x60; };
    EXPECT_LT(share_of(shown, 32, 300, 592, 400, red), 0.001) << "the red letters of the page outside";
}

// On an X server under a window manager: a click on a page's file input shows the system's chooser program, as the
// window menu's Open does (not the web engine's own dialog on its off-screen display, where nobody could see or
// close it, and which held the player for good); meanwhile the player goes on presenting frames, and SIGTERM ends
// it, the chooser with it, with status 0.
TEST_F(ExampleModule, OnAnXServerAClickedFileInputShowsTheChooserAndSigtermEndsThePlayer)
{
    if (!on_x_desktop())
        GTEST_SKIP() << "needs an X server with a window manager, SDL's x11 driver and xdotool "
                        "(kav_example_tests_x11_chooser)";
    fs::create_directories(m_folder / "file-input");
    std::ofstream(m_folder / "file-input/page.html")
        << "<html><body style=\"margin:0\"><input id=\"file\" type=\"file\"><label for=\"file\" "
           "style=\"position:fixed;left:0;top:0;width:100%;height:100%\"></label></body></html>\n";
    ASSERT_TRUE(pack_module("file-input",
        page_of("<browser id=\"page\" src=\"page.html\" x=\"0\" y=\"0\" w=\"640\" h=\"480\" layer=\"1\"/>\n"),
        { "page.html" }));
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' file-input.kav >/dev/null").c_str()), 0);
    // CI runs as root; the test turns the sandbox off for its page, as the other tests do.
    const fs::path times = m_folder / "file-input.times";
    m_variables = { "QTWEBENGINE_DISABLE_SANDBOX=1", "KAV_FRAME_TIMES=" + times.string() };
    m_removed = { "KAV_CHOOSER" };
    start({ "-open=kav-module://kavelin-tests:file-input" });
    ASSERT_TRUE(wait_for_trace("plix: page shows ", 90s)) << trace();
    std::optional<TreePeak> peak(std::in_place, m_pid);

    const pid_t chooser = chooser_shown_after(" . windowactivate --sync %1 mousemove --window %1 320 240 click 1");
    ASSERT_NE(chooser, 0) << "no chooser shows a window\n" << trace();
    // While the chooser is open the player goes on presenting frames, its processes under 1 GiB.
    const GoingOn going_on = going_on_after(m_pid, times, monotonic_microseconds());
    EXPECT_GE(going_on.frames, 15u) << frame_times(times).size() << " frames in all";
    EXPECT_LT(going_on.longest_pause_us, pause_bound_us) << "a pause of " << going_on.longest_pause_us << " us";
    EXPECT_LT(peak->kib(), sanitized_room(1024 * 1024)) << "peak resident KiB of the player's processes";
    peak.reset();
    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(kav::testing::wait_for_exit(m_pid, 60s), 0) << trace().substr(0, 4000);
    m_pid = 0;
    EXPECT_FALSE(running(chooser)) << "the chooser outlived the player";
    if (running(chooser))
        ::kill(chooser, SIGKILL); // the player's dialog, which the test made it start
}

// Pages hostile to the memory of the player's processes (the web engine's included), each the start of a module
// played by a player of its own: a page whose script opens windows in a loop as it loads (50 calls of window.open,
// no click); a page of six pictures of an MNG of 283 bytes whose 8 x 8 frame embeds an image declared 16,776,968 x 8
// (an animation of ImageMagick's with its first image's header changed); and a page of every element kind, each
// just under its own bound. Each is refused or left out (its trace line says so), the player's processes together
// stay under 1 GiB, the player keeps presenting frames, with no pause of 3 s or more, and ends with status 0 on
// SIGTERM, its last frame showing the page.
TEST_F(ExampleModule, HostilePagesKeepThePlayersProcessesUnderAGibibyte)
{
    constexpr long peak_bound_kib = sanitized_room(1024 * 1024);
    m_every = 0;
    m_variables = { "QTWEBENGINE_DISABLE_SANDBOX=1" };

    fs::create_directories(m_folder / "windows");
    std::ofstream(m_folder / "windows/page.html")
        << "<html><body style=\"background:#E0E0E0\"><script>\n"
           "for (var i = 0; i < 50; ++i)\n  window.open('opened.html', 'window' + i);\n</script></body></html>\n";
    std::ofstream(m_folder / "windows/opened.html") << "<html><body>opened</body></html>\n";

    fs::create_directories(m_folder / "mng");
    ASSERT_EQ(std::system(("cd '" + (m_folder / "mng").string()
                              + "' && convert -size 8x8 xc:red -size 8x8 xc:blue -depth 8 two.mng")
                              .c_str()),
        0);
    write_bytes(m_folder / "mng/embedding.mng", kav::hostile::mng_embedding(read_bytes(m_folder / "mng/two.mng"), 16776968, 8));
    std::string pictures;
    for (int i = 0; i < 6; ++i)
        pictures += "<image id=\"mng" + std::to_string(i) + "\" src=\"embedding.mng\" x=\"" + std::to_string(32 + i * 64)
            + "\" y=\"32\" layer=\"1\"/>\n";

    // A page of every kind, each just under its own bound: a 3D object of 24 materials, each with a texture of
    // 2047 x 4096 (the engine's pictures are narrower than 2048 pixels, and a texture at most 4096 high; a material
    // holds up to two, an object any number: some 1.6 GB of textures and their copies here), the
    // example's room and its speaking character with their motions and faces, a viewport, a picture claiming
    // 8192 x 8192 pixels, an animation, a video, a movie, a sound, a text, a web page, an edit field, a Flash movie
    // and a content plug-in of 60 MiB (64 MiB at most).
    const fs::path kinds = m_folder / "kinds";
    fs::create_directories(kinds / "heavy");
    fs::copy(PAGE_PACKAGES "/anna-room/room", kinds / "room", fs::copy_options::recursive);
    for (const char* part : { "images", "video", "audio", "web", "plugins" })
        fs::copy(fs::path(PAGE_PACKAGES "/light-and-lenses") / part, kinds / part, fs::copy_options::recursive);
    {
        std::ofstream library(kinds / "plugins/lens-plugin.so", std::ios::binary | std::ios::app);
        library.seekp(0, std::ios::end);
        const std::vector<char> zeros(1 << 20, 0);
        for (int i = 0; i < 60; ++i)
            library.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ASSERT_TRUE(trust_plugin(kinds / "plugins/lens-plugin.so"));
    ASSERT_EQ(std::system(("convert -size 2047x4096 xc:'#806040' '" + (kinds / "heavy/t.png").string() + "'").c_str()),
        0);
    fs::copy_file(kinds / "room/room.csf", kinds / "heavy/heavy.csf");
    fs::copy_file(kinds / "room/room.cmf", kinds / "heavy/heavy.cmf");
    std::ofstream definition(kinds / "heavy/heavy.cfg");
    definition << "skeleton = heavy.csf\nmesh = heavy.cmf\n";
    for (int i = 0; i < 24; ++i) {
        const std::string texture = "t" + std::to_string(i) + ".png";
        fs::copy_file(kinds / "heavy/t.png", kinds / "heavy" / texture);
        // A Cal3D material as its saver writes it (version 1100): ambient, diffuse and specular colours,
        // shininess, and one map.
        std::vector<std::uint8_t> material = { 'C', 'R', 'F', 0, 0x4C, 0x04, 0, 0, 0x80, 0x80, 0x80, 0xFF, 0x80, 0x80,
            0x80, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0x80, 0x3F, 1, 0, 0, 0, static_cast<std::uint8_t>(texture.size() + 1), 0,
            0, 0 };
        for (const char c : texture + '\0')
            material.push_back(static_cast<std::uint8_t>(c));
        write_bytes(kinds / "heavy" / ("m" + std::to_string(i) + ".crf"), material);
        definition << "material = m" << i << ".crf\n";
    }
    definition.close();
    write_bytes(kinds / "limit.jpg", kav::hostile::jpeg_claiming(read_bytes(PAGE_PACKAGES "/light-and-lenses/images/rainbow.jpg"), 8192, 8192));
    write_bytes(kinds / "movie.swf", { 'F', 'W', 'S', 6, 21, 0, 0, 0, 0 });
    std::vector<std::string> kind_files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kinds))
        if (entry.is_regular_file())
            kind_files.push_back(fs::relative(entry.path(), kinds).string());
    const std::string every_kind = page_of(
        "<scene3d id=\"world\">\n"
        "<lights id=\"lamps\" src=\"room/room.lgx\"/>\n"
        "<camera id=\"eye\" src=\"room/eye.cam\"/>\n"
        "<object3d id=\"heavy\" src=\"heavy/heavy.cfg\"/>\n"
        "<object3d id=\"furniture\" src=\"room/room.cfg\"/>\n"
        "<character id=\"anna\" src=\"room/anna.cfg\" position=\"0.4 0 0\" talk=\"talk\">\n"
        "<motion id=\"idle\" name=\"idle\" src=\"room/idle.caf\" duration=\"2000\"/>\n"
        "<motion id=\"talk\" src=\"room/talk.caf\" duration=\"6120\"/>\n"
        "<visemes id=\"face\" src=\"room/visemes.xml\"/>\n"
        "</character>\n"
        "</scene3d>\n"
        "<viewport id=\"view\" camera=\"eye\" x=\"0\" y=\"0\" w=\"320\" h=\"240\" layer=\"5\"/>\n"
        "<image id=\"picture\" src=\"limit.jpg\" x=\"320\" y=\"0\" w=\"64\" h=\"64\" layer=\"1\"/>\n"
        "<animation id=\"turns\" src=\"images/turns.mng\" x=\"400\" y=\"0\" layer=\"1\" play=\"true\"/>\n"
        "<video id=\"clip\" src=\"video/lens-demo.avi\" x=\"0\" y=\"240\" layer=\"1\" play=\"true\"/>\n"
        "<movie id=\"movie\" src=\"video/lens-demo.mov\" x=\"160\" y=\"240\" layer=\"1\" play=\"true\"/>\n"
        "<audio id=\"sound\" src=\"audio/narration.ogg\" play=\"true\"/>\n"
        "<text id=\"words\" x=\"320\" y=\"100\" w=\"300\" layer=\"2\" colour=\"#FFFFFF\">Every kind</text>\n"
        "<browser id=\"page\" src=\"web/index.html\" x=\"320\" y=\"160\" w=\"200\" h=\"100\" layer=\"1\"/>\n"
        "<edit id=\"field\" x=\"320\" y=\"280\" w=\"200\" h=\"40\" layer=\"1\"/>\n"
        "<flash id=\"flash\" src=\"movie.swf\" x=\"320\" y=\"330\" w=\"100\" h=\"50\" layer=\"1\"/>\n"
        "<image id=\"host\" src=\"images/lens.png\" x=\"440\" y=\"330\" layer=\"1\">\n"
        "<plugin id=\"spin\" src=\"plugins/lens-plugin.so\" text=\"lens\"/>\n"
        "</image>\n");

    struct Case {
        const char* entry;
        std::string scene;
        std::vector<std::string> files;
        const char* refusal; ///< in the trace once the page's hostile part is refused or left out
    };
    const Case cases[] = {
        { "windows", page_of("<browser id=\"page\" src=\"page.html\" x=\"0\" y=\"0\" w=\"320\" h=\"240\" layer=\"1\"/>\n"),
            { "page.html", "opened.html" }, "may not open a window without a click" },
        { "mng", page_of(pictures), { "embedding.mng" }, "larger than its frame of 8 x 8: the picture is refused" },
        { "kinds", every_kind, kind_files, "past the page's budget" },
    };
    ASSERT_TRUE(pack_and_import(cases));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const Picture last = play_hostile(c.entry, c.refusal, peak_bound_kib, pause_bound_us, Measure::processes);
        ASSERT_EQ(last.width, 640u);
        EXPECT_TRUE(box_is(last, 600, 440, 640, 480, 0x284830, 3));
    }
}

// Under an address-space limit (ulimit -v) of 6 GiB the web engine's page processes cannot start: the engine is not
// started, a trace line says why (once), the page's web browser reports its failed load to the scene, and the page
// plays on without it; the player ends with status 0 on SIGTERM.
TEST_F(ExampleModule, UnderAnAddressSpaceLimitTheWebEngineThatCannotStartIsToldOfAndThePagePlaysOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of shadow memory at start: no player of this build starts under "
                    "an address-space limit";
#endif
    m_every = 2;
    ASSERT_EQ(std::system(("cd '" + m_folder.string() + "' && '" KAVDEPOT "' '" PAGE_PACKAGES "/page-web.kav' >/dev/null")
                              .c_str()),
        0);
    m_variables = { "QTWEBENGINE_DISABLE_SANDBOX=1" };
    m_launcher = { "/usr/bin/prlimit", "--as=" + std::to_string(6ull << 30) };
    start({ "-open=kav-module://kavelin-examples:web" });
    EXPECT_TRUE(wait_for_trace("plix: event no_web_browser web/index.html", 60s)) << trace();
    EXPECT_EQ(count_of(trace(), "webbrowser: the web engine is not started: the address space is limited to 6144 MiB"),
        1u)
        << trace();
    EXPECT_TRUE(wait_for_frame(shows_the_page_without_its_browser)) << trace();
    EXPECT_TRUE(still_plays()) << trace();
    EXPECT_EQ(stop_now(), 0);
}
