// Movies from cameras, phones and screen recorders on a module's page: the
// page's scene document shows each clip twice, as a QuickTime movie on the
// left half of the stage and as a video on the right, and the render manager
// draws both and plays their sound. The frames drawn and the sound played are
// compared with FFmpeg's own decode of the same file, picture for picture and
// sample for sample.

#include "outside/plix/tests/scene_fixture.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "src/rm/mm_player.h"
#include "src/rm/quicktime.h"
#include "src/rtl/unicode.h"
#include "src/tests/test_folder.h"
#include "src/zel/audio/driver/OpenAL/al_source.h"
#include "src/zel/audio_stream.h"
#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/media_track.h"
#include "src/zel/mm_player.h"
#include "src/zel/tests/openal_loopback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace {

using namespace rm_test;
using plix_test::SceneFixture;
namespace fx = dshow::fixtures;

/// Each of the two shows the clip in half the 64 x 64 stage: the movie on the
/// left, the video on the right.
constexpr long k_shown_width = k_width / 2;

/// A clip written by FFmpeg's encoders, and FFmpeg's decode of it: the
/// pictures as the ffmpeg tool shows them (upright, as the display matrix
/// turns them), top row first in B, G, R order, and the time of each.
struct Clip {
    std::string name;
    std::string bytes;
    long width = 0;
    long height = 0;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<double> times;

    /// The picture on show at a time in seconds: the last one that has
    /// started (the last one of all from the end on).
    std::size_t picture_at(double seconds) const
    {
        std::size_t shown = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] <= seconds + 1e-6)
                shown = i;
        }
        return shown;
    }
};

/// Writes a clip with FFmpeg's encoders, with a rotation tag of that many
/// degrees unless 0, and decodes it with the ffmpeg tool.
Clip make_clip(const std::string& name, const char* container, const fx::VideoSpec& video, const fx::AudioSpec* audio,
    int rotation = 0)
{
    Clip clip;
    clip.name = name;
    const std::filesystem::path folder = kav::testing::fresh_folder("plix_movie_" + std::filesystem::path(name).stem().string());
    const std::filesystem::path file = folder / name;
    const std::filesystem::path written = rotation ? folder / ("written-" + name) : file;
    EXPECT_TRUE(fx::write_media(written.string(), container, &video, audio)) << name;
    if (rotation) {
        EXPECT_TRUE(fx::ffmpeg(folder, { "-i", written.string(), "-c", "copy", "-metadata:s:v", "rotate=" + std::to_string(rotation),
                                          file.string() }));
    }
    const std::vector<std::uint8_t> bytes = fx::read_file(file.string());
    clip.bytes.assign(bytes.begin(), bytes.end());
    clip.times = fx::decode_file(file.string()).picture_times;
    const bool quarter = rotation % 180 != 0;
    clip.width = quarter ? video.height : video.width;
    clip.height = quarter ? video.width : video.height;
    const std::filesystem::path raw = folder / "pictures.raw";
    EXPECT_TRUE(fx::ffmpeg(folder, { "-i", file.string(), "-an", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                      raw.string() }));
    const std::vector<std::uint8_t> all = fx::read_file(raw.string());
    const std::size_t size = static_cast<std::size_t>(clip.width * clip.height * 3);
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        clip.pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + size));
    EXPECT_EQ(clip.pictures.size(), clip.times.size()) << name << ": the tool's pictures and the library's";
    return clip;
}

/// The page of a clip: the movie and the video side by side, at full volume.
std::string page_of(const std::string& clip)
{
    return R"(<scene background="#000000">)"
           R"(<movie id="movie" src=")" + clip + R"(" x="0" y="0" w="32" h="64" layer="1" volume="100"/>)"
           R"(<video id="video" src=")" + clip + R"(" x="32" y="0" w="32" h="64" layer="1" volume="100"/>)"
           "</scene>";
}

/// How far the part of the stage at left shows a picture of the clip: the
/// largest difference of a colour component, over a grid of points in the
/// middle of the picture's regions.
int difference(const std::vector<D3DCOLOR>& stage, long left, const Clip& clip, const std::vector<std::uint8_t>& picture)
{
    int largest = 0;
    for (long column = 0; column < 4; ++column) {
        for (long row = 0; row < 8; ++row) {
            const long x = left + 4 + 8 * column, y = 4 + 8 * row;
            const long from_x = static_cast<long>((x - left + 0.5) / k_shown_width * clip.width);
            const long from_y = static_cast<long>((y + 0.5) / k_height * clip.height);
            const std::uint8_t* bgr = picture.data() + (from_y * clip.width + from_x) * 3;
            const D3DCOLOR shown = stage[static_cast<std::size_t>(y * k_width + x)];
            largest = std::max({ largest, std::abs(int(shown >> 16 & 0xFF) - bgr[2]), std::abs(int(shown >> 8 & 0xFF) - bgr[1]),
                std::abs(int(shown & 0xFF) - bgr[0]) });
        }
    }
    return largest;
}

/// How far apart the shown picture and FFmpeg's may be: the stage draws the
/// decoded picture, scaled, where FFmpeg's tool converts it itself.
constexpr int k_tolerance = 12;

/// Clips of a constant and of a variable rate, and where they are set.
struct Timing {
    const char* name;
    const char* container;
    fx::VideoSpec video;
    fx::AudioSpec audio;
    /// Positions in seconds, through the movie and through the video; at_end
    /// stands for the length the video reports, past_end for half a second more.
    std::vector<double> positions;
    /// Frames the video is set to.
    std::vector<long> frames;
};

constexpr double at_end = -1;
constexpr double past_end = -2;

fx::VideoSpec picture_rate(int frames, int fps, int fps_base, const char* codec = "mpeg4")
{
    fx::VideoSpec video;
    video.codec = codec;
    video.frames = frames;
    video.fps = fps;
    video.fps_base = fps_base;
    return video;
}

/// A screen recording or a phone's clip: 25 pictures a second for a second,
/// then one picture held from 1.0 s to 3.0 s, then 25 a second for a second.
fx::VideoSpec held_picture(const char* codec, int b_frames)
{
    fx::VideoSpec video = picture_rate(51, 25, 1, codec);
    video.b_frames = b_frames;
    for (std::int64_t n = 0; n <= 25; ++n)
        video.times.push_back(n);
    for (std::int64_t n = 75; n < 100; ++n)
        video.times.push_back(n);
    return video;
}

fx::AudioSpec sound(const char* codec, double seconds)
{
    fx::AudioSpec audio;
    audio.codec = codec;
    audio.seconds = seconds;
    return audio;
}

/// Clips as cameras, phones and screen recorders write them.
const std::vector<Timing>& timings()
{
    static const std::vector<Timing> all = [] {
        const std::vector<double> held { 0.5, 1.5, 2.0, 2.9, 3.5, at_end, past_end, 1.02 };
        return std::vector<Timing> {
            { "constant rate, MPEG-4 in MP4 with AAC", "mp4", picture_rate(50, 25, 1), sound("aac", 2.0), { 1.0, 2.0, 0.5, 2.5, at_end },
                { 12, 49, 50, 60, 0 } },
            { "29.97 a second, H.264 in QuickTime with AAC", "mov", picture_rate(60, 30000, 1001, "libx264"), sound("aac", 2.0),
                { 1.0, at_end, 0.5, past_end, 1.5 }, { 1, 30, 59, 60, 75 } },
            { "a held picture, a screen recording in Matroska with Vorbis", "matroska", held_picture("mpeg4", 0),
                sound("libvorbis", 4.0), held, { 20, 30, 50, 51, 5 } },
            { "a held picture, a phone's H.264 with B-pictures in MP4 with AAC", "mp4", held_picture("libx264", 2), sound("aac", 4.0),
                held, { 20, 30, 50, 51, 5 } },
        };
    }();
    return all;
}

/// The clip of each timing, written and decoded once.
const std::vector<Clip>& timed_clips()
{
    static const std::vector<Clip> clips = [] {
        std::vector<Clip> made;
        for (const Timing& timing : timings()) {
            const std::string extension = std::string(timing.container) == "matroska" ? "mkv" : timing.container;
            made.push_back(make_clip("timed" + std::to_string(made.size()) + "." + extension, timing.container, timing.video, &timing.audio));
        }
        return made;
    }();
    return clips;
}

/// A phone's clip turned by 90, 180 and 270 degrees; its rows, turned,
/// are no whole number of 4 bytes.
const std::vector<Clip>& turned_clips()
{
    static const std::vector<Clip> clips = [] {
        fx::VideoSpec video = picture_rate(10, 25, 1);
        video.width = 322;
        video.height = 238;
        video.gop = 5;
        std::vector<Clip> made;
        for (int rotation : { 90, 180, 270 })
            made.push_back(make_clip("turned" + std::to_string(rotation) + ".mp4", "mp4", video, nullptr, rotation));
        return made;
    }();
    return clips;
}

/// A second of a small picture with a sweep on the left and two tones taking
/// turns on the right, in WebM as the ffmpeg tool writes it (VP8 or VP9 with
/// Opus), and FFmpeg's decode of it.
struct SoundClip {
    std::string name;
    std::string bytes;
    fx::Decoded decoded;
};

const std::vector<SoundClip>& opus_clips()
{
    static const std::vector<SoundClip> clips = [] {
        std::vector<SoundClip> made;
        for (const char* codec : { "libvpx", "libvpx-vp9" }) {
            SoundClip clip;
            clip.name = std::string("opus-") + codec + ".webm";
            const std::filesystem::path folder = kav::testing::fresh_folder(std::string("plix_movie_opus_") + codec);
            const std::filesystem::path file = folder / clip.name;
            EXPECT_TRUE(fx::ffmpeg(folder,
                { "-f", "lavfi", "-i", "color=c=0x3060a0:s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                    "aevalsrc=exprs='0.5*sin(2*PI*(300*t+700*t*t))|0.4*sin(2*PI*if(lt(mod(t,0.25),0.125),500,1300)*t)':s=48000:d=1",
                    "-c:v", codec, "-c:a", "libopus", "-f", "webm", file.string() }));
            const std::vector<std::uint8_t> bytes = fx::read_file(file.string());
            clip.bytes.assign(bytes.begin(), bytes.end());
            clip.decoded = fx::decode_file(file.string());
            made.push_back(std::move(clip));
        }
        return made;
    }();
    return clips;
}

/// Renders the loopback device's mix while the voice's source has a buffer
/// queued beyond the one it plays (so that no step runs it dry), until that
/// many frames are heard or 20 seconds have passed: left and right
/// interleaved, as 16-bit samples.
std::vector<std::int16_t> record(zel::test::OpenALLoopback& loopback, unsigned source, std::size_t frames)
{
    std::vector<std::int16_t> heard;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (heard.size() < 2 * frames && std::chrono::steady_clock::now() < limit) {
        ALint state = 0, queued = 0, played = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &played);
        if (state != AL_PLAYING || queued - played < 2) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        for (float value : loopback.render(128))
            heard.push_back(static_cast<std::int16_t>(std::clamp(std::lround(value * 32768.0f), -32768L, 32767L)));
    }
    return heard;
}

/// The movie and the video of a page, and the sound they play.
class Movies : public SceneFixture {
protected:
    Movies()
    {
        for (const std::vector<Clip>* clips : { &timed_clips(), &turned_clips() }) {
            for (const Clip& clip : *clips) {
                m_extra_entries.push_back({ clip.name, clip.bytes });
                m_extra_entries.push_back({ clip.name + ".xml", page_of(clip.name) });
            }
        }
        for (const SoundClip& clip : opus_clips()) {
            m_extra_entries.push_back({ clip.name, clip.bytes });
            m_extra_entries.push_back({ clip.name + ".xml", page_of(clip.name) });
        }
        m_extra_entries.push_back({ "empty.xml", R"(<scene background="#000000"/>)" });
    }

    void SetUp() override
    {
        SceneFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        stage_from_top_left();
    }

    /// Shows the page of the clip; false when the two did not load.
    bool show(const std::string& clip)
    {
        in_frame([&] { scene->load_document(kav::from_utf8("kav-module://cat:entry/" + clip + ".xml").c_str()); });
        plix::Scene* page = scene->scene_a();
        plix::MediaObject* movie_object = medium(page, "movie");
        plix::MediaObject* video_object = medium(page, "video");
        movie = movie_object ? dynamic_cast<rm::rmQuickTime*>(movie_object->render_object) : nullptr;
        video = video_object ? dynamic_cast<rm::rmMMPlayer*>(video_object->render_object) : nullptr;
        movie_player = movie ? dynamic_cast<zel::MediaQuickTimePlayer*>(movie->player().get()) : nullptr;
        video_playback = video_object ? video_object->playback_of() : nullptr;
        movie_playback = movie_object ? movie_object->playback_of() : nullptr;
        return movie_player && movie_player->is_open() && video && video->get_player() && video_playback;
    }

    /// The stage as the frames after the change show it.
    std::vector<D3DCOLOR> stage_after(const std::function<void()>& change)
    {
        in_frame(change);
        frames(3);
        std::vector<D3DCOLOR> pixels;
        // Read while a frame is under way: what the frame before left in the back buffer.
        in_frame([&] { pixels = back_buffer(*manager->get_device()); });
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(k_width * k_height));
        return pixels;
    }

    /// Expects the part of the stage at left to show FFmpeg's picture wanted
    /// of the clip: of all the clip's pictures, that one is the closest, and
    /// close.
    void expect_picture(const std::vector<D3DCOLOR>& stage, long left, const Clip& clip, std::size_t wanted, const char* what)
    {
        if (stage.size() != static_cast<std::size_t>(k_width * k_height))
            return;
        std::size_t closest = 0;
        int least = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < clip.pictures.size(); ++i) {
            if (const int d = difference(stage, left, clip, clip.pictures[i]); d < least) {
                least = d;
                closest = i;
            }
        }
        EXPECT_EQ(closest, wanted) << what << ": the picture shown is FFmpeg's picture " << closest << " (apart by " << least
                                   << "), not " << wanted << " (apart by " << difference(stage, left, clip, clip.pictures[wanted]) << ")";
        EXPECT_LE(least, k_tolerance) << what;
    }

    rm::rmQuickTime* movie = nullptr;
    zel::MediaQuickTimePlayer* movie_player = nullptr;
    plix::Playback* movie_playback = nullptr;
    rm::rmMMPlayer* video = nullptr;
    plix::Playback* video_playback = nullptr;
};

}

TEST_F(Movies, EachPositionAndFrameShowsThePictureFfmpegShowsThereTheLastOneAtAndPastTheEnd)
{
    for (std::size_t c = 0; c < timings().size(); ++c) {
        const Timing& timing = timings()[c];
        const Clip& clip = timed_clips()[c];
        SCOPED_TRACE(timing.name);
        ASSERT_FALSE(clip.pictures.empty());
        ASSERT_TRUE(show(clip.name)) << log_text();
        const std::shared_ptr<zel::MMPlayer> player = video->get_player();
        const double length = static_cast<double>(player->duration(0)) / 1000.0;
        ASSERT_GE(length, clip.times.back());
        ASSERT_GT(player->frames(), 0);

        // The first picture, cued as each opened.
        const std::vector<D3DCOLOR> opened = stage_after([] { });
        expect_picture(opened, 0, clip, 0, "the movie, opened");
        expect_picture(opened, k_shown_width, clip, 0, "the video, opened");

        for (double position : timing.positions) {
            const double at = position == at_end ? length : position == past_end ? length + 0.5 : position;
            SCOPED_TRACE(testing::Message() << "at " << at << " s of " << length << " s");
            const std::vector<D3DCOLOR> stage = stage_after([&] {
                movie_player->position(static_cast<float>(at));
                video_playback->request_time(static_cast<unsigned long>(std::lround(at * 1000.0)));
                video->get_playable()->on_seek_time();
            });
            const std::size_t wanted = clip.picture_at(at);
            expect_picture(stage, 0, clip, wanted, "the movie");
            expect_picture(stage, k_shown_width, clip, wanted, "the video");
        }

        // A frame is at its number times the average length of a frame.
        for (long frame : timing.frames) {
            const double at = length * static_cast<double>(frame) / static_cast<double>(player->frames());
            SCOPED_TRACE(testing::Message() << "frame " << frame << " of " << player->frames() << ", at " << at << " s");
            const std::vector<D3DCOLOR> stage = stage_after([&] {
                video_playback->set_current_frame(frame);
                video->get_playable()->on_seek_frame();
            });
            expect_picture(stage, k_shown_width, clip, clip.picture_at(at), "the video");
        }
    }
}

TEST_F(Movies, APhoneClipTurnedByItsDisplayMatrixIsShownUprightInItsPlace)
{
    for (const Clip& clip : turned_clips()) {
        SCOPED_TRACE(clip.name);
        ASSERT_EQ(clip.pictures.size(), 10u);
        ASSERT_TRUE(show(clip.name)) << log_text();
        EXPECT_EQ(video->get_native_size(), std::make_pair(clip.width, clip.height)) << "the video's size, upright";
        EXPECT_EQ(movie->get_native_size(), std::make_pair(clip.width, clip.height)) << "the movie's size, upright";
        const std::vector<D3DCOLOR> opened = stage_after([] { });
        expect_picture(opened, 0, clip, 0, "the movie, opened");
        expect_picture(opened, k_shown_width, clip, 0, "the video, opened");
        const std::vector<D3DCOLOR> moved = stage_after([&] {
            movie_player->position(0.2f);
            video_playback->request_time(200);
            video->get_playable()->on_seek_time();
        });
        expect_picture(moved, 0, clip, 5, "the movie at 0.2 s");
        expect_picture(moved, k_shown_width, clip, 5, "the video at 0.2 s");
    }
}

TEST_F(Movies, AWebmsOpusSoundIsHeardFromItsFirstSampleAfterTheCuedBlockOfSilence)
{
    // The voices made from now on mix into a loopback device that the test
    // renders, at the sound's own rate.
    zel::zelContext::instance().audio_driver->set_volume(100);
    zel::test::OpenALLoopback loopback(48000);
    ASSERT_TRUE(loopback.valid());
    for (const SoundClip& clip : opus_clips()) {
        SCOPED_TRACE(clip.name);
        const std::vector<std::int16_t>& want = clip.decoded.sound;
        ASSERT_EQ(clip.decoded.channels, 2);
        ASSERT_EQ(clip.decoded.rate, 48000);
        ASSERT_GT(want.size(), 2u * 24000u);
        ASSERT_TRUE(show(clip.name)) << log_text();
        for (const bool through_movie : { true, false }) {
            SCOPED_TRACE(through_movie ? "the movie" : "the video");
            plix::Playback* playback = through_movie ? movie_playback : video_playback;
            zel::Audio* track = through_movie ? movie_player->media_player().get_audio(0) : video->get_player()->get_audio(0);
            ASSERT_TRUE(playback && track);
            auto* voice = dynamic_cast<zel::OpenAL::OpenALSource*>(track->stream()->source());
            ASSERT_NE(voice, nullptr);
            in_frame([&] { playback->play(); });
            const std::vector<std::int16_t> heard = record(loopback, voice->source(), 14400);
            in_frame([&] { playback->stop(); });

            // The block the page's cue delivered, heard as silence, then the
            // sound from FFmpeg's first sample on.
            auto matches = [&](std::size_t at, std::size_t from, std::size_t count) {
                for (std::size_t i = 0; i < 2 * count; ++i) {
                    if (std::abs(heard[2 * at + i] - want[2 * from + i]) > 1)
                        return false;
                }
                return true;
            };
            const std::size_t probe = 2048;
            std::size_t start = 0;
            while (2 * (start + probe) <= heard.size() && !matches(start, 0, probe))
                ++start;
            ASSERT_LE(2 * (start + probe), heard.size()) << "the sound's first " << probe << " frames were not heard";
            EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(2 * start), [](std::int16_t v) { return v == 0; }))
                << "the " << start << " frames before the sound are silence";
            const std::size_t count = std::min(heard.size() / 2 - start, want.size() / 2);
            EXPECT_TRUE(matches(start, 0, count)) << "the " << count << " frames heard after the silence are FFmpeg's from its first";
        }
    }
    // The voices go before the loopback device.
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/empty.xml"); });
}
