/*
 * Plays small media files through the render manager and checks what the scene's objects are told
 * about them: size, length, volume, the end of play and a failure to decode. The fixtures make the
 * files in their constructors, as module entries, and SetUp then starts COM, the stream plug-ins,
 * audio and the manager. A test opens an entry as a media object, drives it with update calls on
 * its own thread, and destroys the render object while the media behind it still exists. A second
 * fixture plays into a loopback device, so that the sound itself can be measured.
 */
#include "src/rm/tests/render_manager_fixture.h"
#include "src/rm/tests/media_stack.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/tests/sound_window.h"
#include "content/writers/ogg_files.h"
#include "platform/com/objbase.h"
#include "src/rm/mm_player.h"
#include "src/rm/render_manager_interface.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio_driver.h"
#include "src/zel/facet.h"
#include "src/zel/layer.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestPlayback;
using plix_test::TestSource;
namespace fx = dshow::fixtures;

// The file exists on disk only until its bytes are read back; from then on they live in the
// returned string, which becomes a module entry. A null spec leaves that stream out, as for
// long.avi, which has no sound.
std::string clip(const std::string& name, const fx::VideoSpec* video, const fx::AudioSpec* audio)
{
    const std::string path = (kav::testing::fresh_folder("rm_clips") / name).string();
    EXPECT_TRUE(fx::write_media(path, "avi", video, audio)) << name;
    const std::vector<std::uint8_t> bytes = fx::read_file(path);
    std::filesystem::remove(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string tone(double seconds)
{
    const ogg_test::bytes file = ogg_test::sine_file(2, 44100, seconds);
    return std::string(file.begin(), file.end());
}

/// The module holds a 320 x 240 video with sound, a 250-frame video of ten
/// seconds, short Ogg Vorbis tones and a file nothing plays; the stream
/// plug-ins (OggVorbis.plg and the built-in DirectShow stream) are loaded and
/// OpenAL plays on its null device.
class MediaObject : public RenderManager {
protected:
    MediaObject()
    {
        // Size and rate keep the defaults of the spec, which the tests below rely on: 320 x 240
        // and 25 frames a second. Ten frames thus last 0.4 s, as long as the sound.
        fx::VideoSpec video;
        video.frames = 10;
        fx::AudioSpec audio;
        audio.seconds = 0.4;
        m_extra_entries.push_back({ "clip.avi", clip("clip.avi", &video, &audio) });
        fx::VideoSpec long_video;
        long_video.width = 64;
        long_video.height = 48;
        long_video.frames = 250;
        m_extra_entries.push_back({ "long.avi", clip("long.avi", &long_video, nullptr) });
        m_extra_entries.push_back({ "tone.ogg", tone(0.3) });
        m_extra_entries.push_back({ "other.ogg", tone(0.8) });
        m_extra_entries.push_back({ "junk.bin", std::string(5000, 'j') });
    }
    void SetUp() override
    {
        // The test thread stands in for the render thread, which works in a COM apartment.
        start_media_stack();
        // A failed ASSERT returns only from start_media_stack, so without this check the manager
        // would be set up on a half-started stack.
        if (HasFatalFailure())
            return;
        RenderManager::SetUp();
        if (m_context.resource_manager)
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    }
    // Undoes SetUp in reverse: the manager and its objects go before the audio driver and the
    // plug-ins they play through, and COM goes last. The driver sits in a process-wide context and
    // would otherwise stay there for the next test.
    void TearDown() override
    {
        RenderManager::TearDown();
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
        CoUninitialize();
    }

    // One media object with the parts it points to. The media keeps plain pointers to source,
    // placement and playback, so a Played must not move, which is why open returns it on the heap,
    // and must outlive its render object. The player pointer is not to be used after
    // destroy_render_object.
    struct Played {
        explicit Played(std::uint16_t type) : media(type) { }
        TestSource source;
        TestPlacement placement;
        TestPlayback playback;
        RecordingMediaObject media;
        rm::rmMMPlayer* player = nullptr;
        bool loaded = false;
    };
    // Builds the media, has the manager create its render object and loads it at once on the
    // calling thread. It returns a value, so it can only use EXPECT, and a Played comes back even
    // after a failure: loaded stays false both when there is no player and when the load fails.
    // Tests check it before they go on.
    std::unique_ptr<Played> open(const std::wstring& name, std::uint16_t type = rm::media_video, bool playing = false,
        long width = 0, long height = 0)
    {
        auto played = std::make_unique<Played>(type);
        played->source.text = name;
        played->placement.width = width;
        played->placement.height = height;
        played->playback.is_playing = playing;
        played->playback.stops_at_end = true;
        played->media.source_object = &played->source;
        played->media.placement_object = &played->placement;
        played->media.playback_object = &played->playback;
        EXPECT_EQ(manager->create_render_object(&played->media), S_OK);
        played->player = dynamic_cast<rm::rmMMPlayer*>(played->media.render_object);
        EXPECT_NE(played->player, nullptr);
        if (played->player)
            played->loaded = played->player->get_loadable()->load();
        return played;
    }

    /// Steps the objects each few milliseconds until done answers true (at most ten seconds).
    template <class Done>
    bool step_until(const std::vector<Played*>& objects, Done done)
    {
        return kav::testing::wait_until(done, 10s, [&] {
            for (Played* object : objects)
                object->player->update(0);
        });
    }
};

using size_pair = std::pair<long, long>;

}

TEST_F(MediaObject, ASoundTypeWithAVideoFilePlaysTheSoundAndShowsNoFacet)
{
    auto played = open(L"clip.avi", rm::media_sound, true);
    ASSERT_TRUE(played->loaded);
    std::shared_ptr<zel::MMPlayer> player = played->player->get_player();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->is_audio_present());
    EXPECT_FALSE(player->is_video_present());
    EXPECT_TRUE(player->is_play());
    EXPECT_EQ(played->player->get_visual(), nullptr);
    EXPECT_EQ(played->player->get_element(), nullptr);
    // The layer is asked for without being created; if there is none, no facet can be on it and
    // the check is done.
    if (std::shared_ptr<zel::Layer> layer = manager->get_layer(0, false)) {
        for (const auto& facet : layer->get_list())
            EXPECT_NE(facet.lock(), player->get_facet(0)) << "the unshown video's facet is on no layer";
    }

    // The same entry opened as video has a visual, an element and a facet, so their absence above
    // comes from the media type and not from the file.
    auto video = open(L"clip.avi", rm::media_video);
    ASSERT_TRUE(video->loaded);
    ASSERT_NE(video->player->get_visual(), nullptr);
    EXPECT_NE(video->player->get_element(), nullptr);
    EXPECT_NE(video->player->get_visual()->get_facet(), nullptr);
    for (auto* media : { &played->media, &video->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}

// Each missing dimension is filled in separately, without keeping the proportions: a width of 640
// with no height gives 640 x 240, not 640 x 480. The native size stays 320 x 240 whatever is asked
// for.
TEST_F(MediaObject, AMissingSizeIsTakenFromTheVideo)
{
    const struct {
        const char* name;
        long width, height;
        size_pair shown;
    } cases[] = {
        { "no size", 0, 0, { 320, 240 } },
        { "a width", 640, 0, { 640, 240 } },
        { "both", 100, 50, { 100, 50 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto played = open(L"clip.avi", rm::media_video, false, c.width, c.height);
        ASSERT_TRUE(played->loaded);
        EXPECT_EQ(played->player->get_native_size(), size_pair(320, 240));
        EXPECT_EQ(played->player->get_facet()->get_size(), c.shown);
        // Comparing the whole list also proves that the size is reported exactly once, even when
        // both dimensions were given.
        EXPECT_EQ(played->placement.reported, (std::vector<size_pair> { c.shown }));
        EXPECT_EQ(manager->destroy_render_object(&played->media), S_OK);
    }
}

TEST_F(MediaObject, TheLengthFrameCountAndRateAreReported)
{
    auto played = open(L"long.avi");
    ASSERT_TRUE(played->loaded);
    // 250 frames at 25 a second make 10000 ms. No update has run, so these single entries come
    // from the load alone, which also puts the time and the frame at 0.
    EXPECT_EQ(played->playback.durations, (std::vector<long> { 10000 }));
    EXPECT_EQ(played->playback.frame_counts, (std::vector<long> { 250 }));
    EXPECT_EQ(played->playback.times, (std::vector<long> { 0 }));
    EXPECT_EQ(played->playback.frames_set, (std::vector<long> { 0 }));
    EXPECT_EQ(played->playback.frame_rates, (std::vector<long> { 25 }));
    EXPECT_EQ(manager->destroy_render_object(&played->media), S_OK);
}

TEST_F(MediaObject, TwoMediaPlayingAtOnceEachSignalTheirEndOnce)
{
    auto first = open(L"tone.ogg", rm::media_sound, true);
    auto second = open(L"other.ogg", rm::media_sound, true);
    ASSERT_TRUE(first->loaded);
    ASSERT_TRUE(second->loaded);
    ASSERT_TRUE(first->player->get_player()->is_play());
    // The tones last 0.3 s and 0.8 s, so the first object goes on being updated after its end
    // while the second still plays. The counts below would show a repeated signal.
    EXPECT_TRUE(step_until({ first.get(), second.get() },
        [&] { return first->playback.last_reached > 0 && second->playback.last_reached > 0; }));
    // Further frames at the end signal nothing more.
    for (int i = 0; i < 20; ++i) {
        first->player->update(0);
        second->player->update(0);
    }
    EXPECT_EQ(first->playback.last_reached, 1);
    EXPECT_EQ(second->playback.last_reached, 1);
    for (auto* media : { &first->media, &second->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}

TEST_F(MediaObject, APlayerThatStopsByItselfSignalsTheEndOnce)
{
    auto played = open(L"tone.ogg", rm::media_sound, true);
    ASSERT_TRUE(played->loaded);
    std::shared_ptr<zel::MMPlayer> player = played->player->get_player();
    // The pause goes to the inner player, behind the back of a media object that was opened as
    // playing. The first update finds the player stopped and takes that for the end; the second
    // must not signal it again.
    player->pause();
    played->player->update(0);
    played->player->update(0);
    EXPECT_EQ(played->playback.last_reached, 1);
    EXPECT_EQ(manager->destroy_render_object(&played->media), S_OK);
}

// Volume starts at 75 and is capped at 100, so 150 reads back as 100. A value that is not an int
// is traced and ignored, leaving the previous volume. Names are case-sensitive: "Volume" gives an
// empty value.
TEST_F(MediaObject, TheVolumeIsANamedInteger)
{
    auto played = open(L"tone.ogg", rm::media_sound);
    ASSERT_TRUE(played->loaded);
    rm::rmIRenderObject* object = played->player;
    EXPECT_EQ(std::any_cast<int>(object->get_value("volume")), 75);
    object->set_value("volume", 150);
    EXPECT_EQ(std::any_cast<int>(object->get_value("volume")), 100);
    object->set_value("volume", 30);
    {
        kav::testing::TraceCapture capture;
        object->set_value("volume", std::string("loud"));
        EXPECT_NE(capture.text().find("src\\rm\\rmMMPlayer(148) : "), std::string::npos) << capture.text();
        // The text of what() differs between standard libraries, so it is taken from a fresh
        // exception instead of being written out.
        EXPECT_NE(capture.text().find(std::string(std::bad_any_cast().what()) + " ("), std::string::npos)
            << capture.text();
        EXPECT_NE(capture.text().find("(catch) <-"), std::string::npos);
    }
    EXPECT_EQ(std::any_cast<int>(object->get_value("volume")), 30);
    EXPECT_FALSE(object->get_value("Volume").has_value());

    // The media's own volume is taken on load; one of another kind is traced.
    played->media.named_values["volume"] = 40;
    ASSERT_TRUE(played->player->load());
    EXPECT_EQ(std::any_cast<int>(object->get_value("volume")), 40);
    // A double is not converted to an int. The load still succeeds, and the volume stays at the 40
    // taken by the load before.
    played->media.named_values["volume"] = 2.5;
    {
        kav::testing::TraceCapture capture;
        ASSERT_TRUE(played->player->load());
        EXPECT_NE(capture.text().find("src\\rm\\rmMMPlayer(233) : "), std::string::npos) << capture.text();
    }
    EXPECT_EQ(std::any_cast<int>(object->get_value("volume")), 40);
    EXPECT_EQ(manager->destroy_render_object(&played->media), S_OK);
}

TEST_F(MediaObject, AStreamNothingPlaysIsReportedWithItsName)
{
    res::resIResource* resource = nullptr;
    ASSERT_EQ(m_context.resource_manager->get_resource(L"kav-module://cat:entry/junk.bin", &resource, 0), S_OK);
    // The report carries the name the stream gives itself, so the expected value is read from the
    // resource and not built from the address.
    const std::wstring stream_name = resource->get_shared_stream()->name();
    resource->release();
    // Drops the calls recorded so far, because the check below compares the complete list and
    // allows nothing but the one report.
    m_scene.clear();
    auto played = open(L"kav-module://cat:entry/junk.bin");
    EXPECT_FALSE(played->loaded);
    using call = RecordingSceneManager::call;
    EXPECT_EQ(m_scene.calls(), (std::vector<call> { { "report_event", { L"no_stream_decoder", stream_name } } }));
    EXPECT_FALSE(played->player->get_player()->is_open());
    EXPECT_EQ(played->player->get_visual(), nullptr);

    m_scene.clear();
    // With a name that has no entry there is no stream to decode: the load fails too, but without
    // this event. Other calls to the scene are allowed.
    auto missing = open(L"none.avi");
    EXPECT_FALSE(missing->loaded);
    for (const auto& c : m_scene.calls())
        EXPECT_NE(c.operation, "report_event") << std::string(c.arguments.at(0).begin(), c.arguments.at(0).end());
    for (auto* media : { &played->media, &missing->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}

namespace {

// At this rate one period of the 441 Hz tone is exactly 100 frames, which the measuring code below
// relies on.
constexpr int sound_rate = 44100;
/// A tone of three levels, 2 s long: 0.75 s at half of full scale, 0.75 s at
/// a quarter, and its last 0.5 s at an eighth.
constexpr const char* three_levels = "if(lt(t,0.75),0.5,if(lt(t,1.5),0.25,0.125))*sin(2*PI*441*t)";
// These two repeat the tail of the expression above, 0.125 from 1.5 s to 2 s, and have to change
// with it.
constexpr double last_level = 0.125;
constexpr double last_level_seconds = 0.5;

/// Media of each container with that tone, written by the ffmpeg tool: a WAVE
/// file and an Ogg Vorbis file (sounds), a QuickTime movie with PCM sound and
/// an AVI movie with MP3 sound (videos), all of 2 s. The player's own audio
/// driver, DirectSound, plays into OpenAL Soft's loopback device, whose mix
/// the test renders at the pace of a sound card.
class SoundToItsEnd : public MediaObject {
protected:
    SoundToItsEnd()
    {
        const std::filesystem::path folder = kav::testing::fresh_folder("rm_sound_to_its_end");
        // The quotes around the expression keep its commas from being read as separators between
        // filters.
        const std::string tone = "aevalsrc=exprs='" + std::string(three_levels) + "':s=" + std::to_string(sound_rate) + ":d=2";
        const std::string picture = "color=c=0x3060a0:s=64x48:r=25:d=2";
        struct File {
            const char* name;
            std::vector<std::string> arguments;
        } files[] = {
            { "levels.wav", { "-f", "lavfi", "-i", tone, "-c:a", "pcm_s16le" } },
            { "levels.ogg", { "-f", "lavfi", "-i", tone, "-c:a", "libvorbis" } },
            { "levels.mov", { "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a", "pcm_s16le" } },
            { "levels.avi", { "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a", "libmp3lame", "-b:a", "192k" } },
        };
        for (File& file : files) {
            const std::filesystem::path path = folder / file.name;
            // Global options go in front of the inputs and the output path goes last, where ffmpeg
            // expects it. -nostdin keeps the tool off the test's own input, and -v error limits
            // the text kept for a failure message to errors.
            file.arguments.insert(file.arguments.begin(), { "-nostdin", "-v", "error", "-y" });
            file.arguments.push_back(path.string());
            const std::filesystem::path errors = folder / "ffmpeg.txt";
            const int status = kav::testing::run({ .path = "/usr/bin/ffmpeg", .arguments = file.arguments, .errors = errors });
            std::ifstream messages(errors);
            EXPECT_EQ(status, 0) << file.name << ": ffmpeg (scripts/setup.sh installs it) said: " << messages.rdbuf();
            const std::vector<std::uint8_t> bytes = fx::read_file(path.string());
            m_extra_entries.push_back({ file.name, std::string(bytes.begin(), bytes.end()) });
        }
    }
    void SetUp() override
    {
        MediaObject::SetUp();
        if (HasFatalFailure())
            return;
        // The loopback device is chosen before the driver is created and initialised. The driver
        // then replaces the one in the context before a test opens any media.
        dsound::use_loopback_device(true, sound_rate);
        driver = zel::AudioDriver::create_driver(L"DirectSound8");
        ASSERT_TRUE(driver);
        ASSERT_TRUE(driver->init(1, sound_window(), 2, sound_rate, 16));
        zel::zelContext::instance().audio_driver = driver;
    }
    void TearDown() override
    {
        // The context and the fixture each hold a reference, so both are dropped before the
        // loopback device is switched off. The base class then resets an already empty pointer,
        // which does nothing.
        zel::zelContext::instance().audio_driver.reset();
        driver.reset();
        dsound::use_loopback_device(false);
        MediaObject::TearDown();
    }

    /// Renders the mix in steps of 10 ms, the object updated between them as
    /// the render loop does, until the object has signalled its end and
    /// another half second has gone by; the left side of the mix.
    std::vector<float> play_to_the_end(Played& played)
    {
        std::vector<float> left;
        // Room for 10 ms of interleaved stereo: 2 * 44100 / 100 = 882 floats, or 441 frames.
        std::vector<float> step(2 * sound_rate / 100);
        // Frames rendered since the end was signalled, counting the step in which it came. The
        // loop stops at 22050, which is 50 steps, so sound that is still to come after the signal
        // is recorded as well.
        std::size_t after_end = 0;
        EXPECT_TRUE(kav::testing::wait_until([&] { return after_end >= static_cast<std::size_t>(sound_rate / 2); }, 20s,
            [&] {
                EXPECT_EQ(dsound::render(static_cast<IDirectSound8*>(driver->get_native_device()), step.data(),
                              static_cast<DWORD>(step.size() / 2)),
                    DS_OK);
                for (std::size_t i = 0; i < step.size(); i += 2)
                    left.push_back(step[i]);
                played.player->update(0);
                if (played.playback.last_reached > 0)
                    after_end += step.size() / 2;
                // Keeps rendering near real time. Without the pause the mix would be drawn much
                // faster than a sound card does, and the voice could run out of decoded sound.
                std::this_thread::sleep_for(10ms);
            }))
            << "the media did not end";
        return left;
    }

    std::shared_ptr<zel::AudioDriver> driver;
};

/// Frames of the sound at the level (within a fifth of it): the loudest sample
/// within a period of the tone either side of a frame is its level. Frames of
/// silence the voice played while it waited for sound (runs of zeros) count
/// for nothing.
std::size_t frames_at_level(const std::vector<float>& sound, double level)
{
    // One period of the tone, 44100 / 441 = 100 frames. A window this wide contains a peak
    // wherever it lies within a steady part of the tone.
    constexpr std::size_t reach = sound_rate / 441;
    std::vector<bool> waiting(sound.size(), false);
    for (std::size_t i = 0; i < sound.size();) {
        std::size_t end = i;
        while (end < sound.size() && sound[end] == 0.0f)
            ++end;
        // A sine touches zero at its crossings, so short runs of zeros belong to the tone. Only
        // four or more in a row count as waiting.
        if (end - i >= 4)
            std::fill(waiting.begin() + static_cast<std::ptrdiff_t>(i), waiting.begin() + static_cast<std::ptrdiff_t>(end), true);
        // Where no zero was found, end equals i, and the extra step keeps the loop moving.
        i = end > i ? end : i + 1;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (waiting[i])
            continue;
        float loudest = 0;
        // The window is cut at both ends of the recording; the test on i keeps the unsigned
        // subtraction from wrapping round.
        for (std::size_t j = i >= reach ? i - reach : 0; j < std::min(sound.size(), i + reach + 1); ++j)
            loudest = std::max(loudest, std::fabs(sound[j]));
        // For a level of 0.125 this accepts peaks from 0.1 to 0.15, well clear of the next level,
        // 0.25.
        if (std::fabs(loudest - level) <= level / 5)
            ++count;
    }
    return count;
}

}

TEST_F(SoundToItsEnd, EverySampleOfTheLastLevelIsHeardInEveryContainer)
{
    const struct {
        const wchar_t* name;
        std::uint16_t type;
    } cases[] = { { L"levels.wav", rm::media_sound }, { L"levels.ogg", rm::media_sound }, { L"levels.mov", rm::media_video },
        { L"levels.avi", rm::media_video } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        auto played = open(c.name, c.type, true);
        ASSERT_TRUE(played->loaded);
        // Set after the load, at full volume, so that the levels in the mix can be compared with
        // those written into the files.
        played->player->set_value("volume", 100);
        const std::vector<float> heard = play_to_the_end(*played);
        EXPECT_EQ(played->playback.last_reached, 1);
        // The whole last level, but for the reach of the measure where it
        // follows the louder one.
        const std::size_t want = static_cast<std::size_t>(last_level_seconds * sound_rate);
        const std::size_t got = frames_at_level(heard, last_level);
        // Half a second is 22050 frames and the margin is 2 * 44100 / 441 = 200, so 21850 to 22250
        // pass. About 100 frames are lost at the start of the last level, where the window still
        // reaches the louder part. The lower bound catches an ending cut short, the upper one an
        // ending played twice.
        EXPECT_GE(got, want - 2 * sound_rate / 441) << "of the last level's " << want << " frames";
        EXPECT_LE(got, want + 2 * sound_rate / 441);
        EXPECT_EQ(manager->destroy_render_object(&played->media), S_OK);
    }
}
