/*
 * Tests movies played through DirectShow, from encoded clip to pixels and samples. The fixtures
 * write a clip, its bytes go into a memory stream, and DirectShow::CreateMMStream opens it; the
 * picture is then read back from the track's texture and the sound from the track's audio stream.
 * What is expected comes from the frame number drawn into the fixture pictures or from a second
 * decode of the same file. Further tests feed the reader, the audio queue and the video delivery
 * by hand, without a running graph. The audio driver is put into zelContext before a stream is
 * opened, and COM is held on the thread for as long as the streams live.
 */
#include "platform/dshow/allocator.h"
#include "platform/dsound/loopback.h"
#include "platform/dshow/av_filters.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "src/rtl/stream_mem.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/zel/directshow/win32_dsmmstream.h"
#include "src/zel/directshow/win32_dsstreams.h"
#include "src/zel/directshow/win32_streamreader.h"
#include "src/zel/facet.h"
#include "src/zel/frag_texture.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/media_track.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"
#include "src/zel/tests/d3d8_fixture.h"
#include "src/zel/tests/media_parts.h"
#include "src/zel/video_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace fx = dshow::fixtures;
using namespace std::chrono_literals;

namespace zel::test {
namespace {

/// A file of that name in a scratch folder of the test process, made afresh
/// with the first.
std::string temp_path(const std::string& name)
{
    // The static is set up once per process, so callers that pass the same name share one path.
    // Some tests write a file such as width.avi once per case; they have to read its bytes before
    // the next case writes it again.
    static const std::filesystem::path folder = kav::testing::fresh_folder("dsmmstream_files");
    return (folder / name).string();
}

// A null video or audio leaves that kind of stream out of the clip. A failed write is recorded
// with EXPECT, because the ASSERT macros cannot be used in a function that returns a value; the
// caller goes on with whatever bytes the file gives.
std::vector<uint8_t> make_clip(const std::string& name, const char* container, const fx::VideoSpec* video,
    const fx::AudioSpec* audio)
{
    const std::string path = temp_path(name);
    EXPECT_TRUE(fx::write_media(path, container, video, audio)) << name;
    return fx::read_file(path);
}

std::shared_ptr<kav::intenal::StreamMem> stream_of(const std::vector<uint8_t>& bytes, std::int64_t start = 0)
{
    auto stream = std::make_shared<kav::intenal::StreamMem>(L"media", 0);
    // An empty vector may have a null data pointer, so nothing is written for it and the stream
    // stays empty.
    if (!bytes.empty())
        stream->write(bytes.data(), bytes.size());
    // The read position is set explicitly after the write. A start above 0 hands over a stream
    // whose content begins in the middle, as the probe test does with byte 7.
    stream->rseek(start, kav::seek_begin);
    return stream;
}

/// The grey level at (x, y) of a texture, read back from the device.
struct Rgb {
    // From 0 to 255, or -1 in all three when texel got no image from the texture.
    int r, g, b;
};
Rgb texel(Texture& texture, long x, long y)
{
    std::shared_ptr<BitmapImage> image = texture.read_image(x, y, 1, 1);
    if (!image || !image->pixmap(0))
        return { -1, -1, -1 };
    // The pixels lie in memory as blue, green, red, hence the reversed order of the indices.
    const std::uint8_t* p = image->pixmap(0);
    return { p[2], p[1], p[0] };
}
// Compares channel by channel, so one channel too far off is enough to fail. The default of 40
// leaves room for lossy codecs and colour conversion: 215 still passes for 255, 214 does not.
// Tests that have a reference decode pass 3 instead.
bool near(Rgb a, Rgb b, int tolerance = 40)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

/// The frame number a 320 x 240 fixture picture shows in the texture.
int frame_in(Texture& texture, long width = 320, long height = 240)
{
    // The points scale with the picture. At 320 x 240 red is looked for at (80, 30), blue at (160,
    // 210), and the two grey patches that encode the number at (160, 90) and (160, 150). A picture
    // upside down or with red and blue exchanged fails the two colour checks, so a wrong number
    // can be told from a wrong orientation.
    EXPECT_TRUE(near(texel(texture, width / 4, height / 8), { 255, 0, 0 })) << "red top left";
    EXPECT_TRUE(near(texel(texture, width / 2, 7 * height / 8), { 0, 0, 255 })) << "blue bottom";
    return fx::frame_number(texel(texture, width / 2, 3 * height / 8).g, texel(texture, width / 2, 5 * height / 8).g);
}

/// The real Direct3D device on Mesa, COM on this thread and a test audio driver.
class DirectShowStream : public D3D8DeviceTest {
protected:
    void SetUp() override
    {
        // The device comes first and COM second, and TearDown undoes them in the opposite order.
        // The driver has to be in the context before a test opens a stream, since the voice for
        // the sound is made by it at that time.
        D3D8DeviceTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The fixture keeps its own reference so that tests can reach the voices. The driver holds
        // those weakly, which is why tests lock them and check the result.
        driver = std::make_shared<TestAudioDriver>();
        zelContext::instance().audio_driver = driver;
    }
    void TearDown() override
    {
        // The context outlives the test, so the driver is taken out of it here, while COM is still
        // there.
        zelContext::instance().audio_driver.reset();
        CoUninitialize();
        D3D8DeviceTest::TearDown();
    }

    static const std::vector<uint8_t>& avi()
    {
        // Encoding is slow, so the clip is made at the first call and the same bytes serve the
        // later tests of the process. Its 50 pictures at 25 a second last 2 seconds, which the
        // length and seek tests count on; changing the number of frames here changes their
        // expected values.
        static const std::vector<uint8_t> bytes = [] {
            fx::VideoSpec video;
            video.frames = 50;
            const fx::AudioSpec audio;
            return make_clip("clip.avi", "avi", &video, &audio);
        }();
        return bytes;
    }

    std::shared_ptr<TestAudioDriver> driver;
};

TEST_F(DirectShowStream, EachKindOfMediaGetsItsTracks)
{
    fx::AudioSpec wave_audio;
    wave_audio.codec = "pcm_s16le";
    wave_audio.channels = 1;
    wave_audio.rate = 22050;
    fx::VideoSpec mpeg_video;
    mpeg_video.codec = "mpeg1video";
    fx::AudioSpec mpeg_audio;
    mpeg_audio.codec = "mp2";
    fx::VideoSpec mjpeg;
    mjpeg.codec = "mjpeg";
    mjpeg.frames = 5;
    fx::AudioSpec flac;
    flac.codec = "flac";
    const fx::AudioSpec mp3;
    fx::VideoSpec theora;
    theora.codec = "libtheora";
    theora.frames = 5;
    fx::AudioSpec vorbis;
    vorbis.codec = "libvorbis";
    fx::AudioSpec wide_pcm;
    wide_pcm.codec = "pcm_s32le";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t videos;
        size_t audios;
        std::uint32_t rate;
    } cases[] = {
        { "AVI through the AVI splitter", avi(), 1, 1, 44100 },
        { "WAVE through the WAVE parser", make_clip("a.wav", "wav", nullptr, &wave_audio), 0, 1, 22050 },
        { "MPEG-1 program stream", make_clip("a.mpg", "mpeg", &mpeg_video, &mpeg_audio), 1, 1, 44100 },
        { "MP3", make_clip("a.mp3", "mp3", nullptr, &mp3), 0, 1, 44100 },
        { "Matroska by the fallback", make_clip("a.mkv", "matroska", &mjpeg, &flac), 1, 1, 44100 },
        { "Ogg with Theora and Vorbis by the fallback", make_clip("a.ogg", "ogg", &theora, &vorbis), 1, 1, 44100 },
        { "32-bit WAVE, decoded to 16-bit", make_clip("wide.wav", "wav", nullptr, &wide_pcm), 0, 1, 44100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(c.bytes));
        ASSERT_TRUE(stream);
        EXPECT_FALSE(stream->is_disable());
        EXPECT_FALSE(stream->is_play());
        EXPECT_EQ(stream->get_video().size(), c.videos);
        // An ASSERT, because the lines below take front() of this list, which is undefined when
        // the list is empty.
        ASSERT_EQ(stream->get_audio().size(), c.audios);
        const audio_format* sound = stream->get_audio().front().get_format();
        // Format tag 1 is plain PCM: whatever codec the clip holds, the track offers decoded
        // samples, and at the clip's own rate.
        EXPECT_EQ(sound->format_tag, 1u);
        EXPECT_EQ(sound->samples_per_sec, c.rate);
        EXPECT_EQ(sound->bits_per_sample, 16u);
        // Lengths are in units of 100 nanoseconds, UNITS of them to the second, so this asks for
        // more than 0.9 s. The Matroska and Ogg clips have 5 pictures, 0.2 s at 25 a second, so
        // for them the length has to come from the longer sound track.
        EXPECT_GT(stream->size(), 9 * UNITS / 10);
        if (c.videos) {
            Video& video = stream->get_video().front();
            EXPECT_EQ(video.get_format()->pixel_type, static_cast<std::uint32_t>(bimage_r8g8b8));
            EXPECT_EQ(video.get_original_size(), (std::pair<long, long>(320, 240)));
            EXPECT_EQ(video.get_rect(), (std::pair<long, long>(320, 240)));
        }
    }

    std::vector<uint8_t> junk(20000);
    // Multiplying the index and shifting the product scatters the values, so the bytes look random
    // yet are the same on every run. No reader should recognise them, and opening must then give
    // null instead of a stream without tracks.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    EXPECT_EQ(DirectShow::CreateMMStream(stream_of(junk)), nullptr);
    EXPECT_EQ(DirectShow::CreateMMStream(nullptr), nullptr);
}

TEST_F(DirectShowStream, AMovieOpenedAfterOneOfItsSizeShowsItsOwnFirstPictureInThatMoviesTexture)
{
    // Weak, so that the test can recognise the texture later without holding it. A strong
    // reference would count as the texture being shown, and the second movie would then get one of
    // its own.
    std::weak_ptr<Texture> first_texture;
    {
        std::shared_ptr<MultiMediaStream> first = DirectShow::CreateMMStream(stream_of(avi()));
        ASSERT_TRUE(first);
        // Moves away from the first picture, so that the shared texture is left showing 30. If the
        // second movie failed to draw its own first picture, the check below would read 30 instead
        // of 0.
        ASSERT_EQ(first->seek_frames(30, 0), 30);
        std::shared_ptr<Texture> texture = first->get_video().front().get_texture();
        ASSERT_TRUE(texture);
        ASSERT_EQ(frame_in(*texture), 30);
        first_texture = texture;
    }
    std::shared_ptr<MultiMediaStream> second = DirectShow::CreateMMStream(stream_of(avi()));
    ASSERT_TRUE(second);
    std::shared_ptr<Texture> texture = second->get_video().front().get_texture();
    ASSERT_TRUE(texture);
    // The first movie and the local reference are gone by now. The lock gives null unless
    // something else kept the texture alive, so this also checks that it outlived its movie.
    EXPECT_EQ(texture, first_texture.lock()) << "the first movie's texture is taken again";
    EXPECT_EQ(frame_in(*texture), 0) << "the second movie's first picture, not the first movie's last";
    EXPECT_EQ(second->seek_frames(12, 0), 12);
    EXPECT_EQ(frame_in(*second->get_video().front().get_texture()), 12);

    // While the texture is still held (shown), and for a movie of another
    // size, a texture of its own is made.
    fx::VideoSpec small;
    small.width = 160;
    small.height = 120;
    small.frames = 5;
    for (const bool same_size : { true, false }) {
        SCOPED_TRACE(same_size ? "the same size, the texture held" : "another size");
        std::shared_ptr<MultiMediaStream> third
            = DirectShow::CreateMMStream(stream_of(same_size ? avi() : make_clip("small.avi", "avi", &small, nullptr)));
        ASSERT_TRUE(third);
        std::shared_ptr<Texture> own = third->get_video().front().get_texture();
        ASSERT_TRUE(own);
        EXPECT_NE(own, texture);
        EXPECT_EQ(frame_in(*own, same_size ? 320 : 160, same_size ? 240 : 120), 0);
        if (same_size) {
            EXPECT_EQ(frame_in(*texture), 12) << "the texture shown is not drawn over";
        }
        // The second movie is needed for the first pass alone. Its texture stays held by the local
        // variable, so the pass with the smaller size must not be given it either.
        second.reset();
    }
}

TEST_F(DirectShowStream, TheCuedFrameIsInTheTextureBeforePlayAndSeeksMoveIt)
{
    std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(avi()));
    ASSERT_TRUE(stream);
    Video& video = stream->get_video().front();
    std::shared_ptr<Texture> texture = video.get_texture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(frame_in(*texture), 0);

    EXPECT_EQ(stream->size_frames(), 50);
    EXPECT_NEAR(double(stream->size()), 2.0 * UNITS, 0.05 * UNITS);
    auto& ds = static_cast<DirectShow::DSMultiMediaStream&>(*stream);
    EXPECT_NEAR(ds.frame_duration(), UNITS / 25.0, 100.0);
    EXPECT_EQ(stream->tell(), 0);
    EXPECT_EQ(stream->tell_frames(), 0);

    auto voice = driver->voices.front().lock();
    ASSERT_TRUE(voice);
    // Opening and cueing may already have dropped sound, so the checks below compare with this
    // count and not with zero.
    const int clears = voice->clears;
    // The second argument is the origin: 0 counts from the start, 1 from the current position and
    // 2 back from the end.
    EXPECT_EQ(stream->seek(0, 0), 0);
    EXPECT_EQ(voice->clears, clears) << "seeking to where it is does nothing";

    EXPECT_EQ(stream->seek_frames(30, 0), 30);
    EXPECT_EQ(voice->clears, clears + 2) << "audio dropped before and after the jump";
    EXPECT_EQ(frame_in(*video.get_texture()), 30);
    // A frame lasts UNITS / 25 = 400,000 units. Ten frames back from frame 30, at 12,000,000, is
    // 8,000,000, which is frame 20.
    EXPECT_EQ(stream->seek(-10 * (UNITS / 25), 1), 20 * (UNITS / 25));
    EXPECT_EQ(frame_in(*video.get_texture()), 20);
    // Half a second back from the end of 2 s is 15,000,000 units. Divided by 400,000 that is 37.5,
    // so the position lies in the middle of frame 37, and frame numbers round down.
    EXPECT_EQ(stream->seek(UNITS / 2, 2), 3 * UNITS / 2);
    EXPECT_EQ(stream->tell_frames(), 37);
    EXPECT_EQ(frame_in(*video.get_texture()), 37);
    EXPECT_EQ(stream->seek(5, 7), stream->tell()) << "an unknown origin does not seek";

    fx::AudioSpec audio;
    audio.codec = "pcm_s16le";
    std::shared_ptr<MultiMediaStream> wave = DirectShow::CreateMMStream(stream_of(make_clip("b.wav", "wav", nullptr, &audio)));
    ASSERT_TRUE(wave);
    // Without a video track there is nothing to count frames by, so the three frame calls answer
    // -1. The seek must also leave the position alone, which the tell() below checks.
    EXPECT_EQ(wave->size_frames(), -1);
    EXPECT_EQ(wave->tell_frames(), -1);
    EXPECT_EQ(wave->seek_frames(10, 0), -1);
    EXPECT_EQ(wave->tell(), 0) << "no frame count, no seek";
}

TEST_F(DirectShowStream, MpegSeeksByFrameShowTheFrameAskedFor)
{
    fx::VideoSpec video;
    video.codec = "mpeg1video";
    video.frames = 50;
    fx::AudioSpec audio;
    audio.codec = "mp2";
    audio.seconds = 2.0;
    struct Case {
        const char* container;
        const fx::AudioSpec* audio;
    } cases[] = { { "mpeg", &audio }, { "mpeg1video", nullptr } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        std::shared_ptr<MultiMediaStream> stream
            = DirectShow::CreateMMStream(stream_of(make_clip(std::string("frames.") + c.container, c.container, &video, c.audio)));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_video().size(), 1u);
        // The second case is a bare video stream without a container around it or sound beside it.
        // Its frame count and length must come out the same as those of the program stream.
        EXPECT_EQ(stream->size_frames(), 50);
        EXPECT_NEAR(double(stream->size()), 2.0 * UNITS, 0.05 * UNITS);
        Video& track = stream->get_video().front();
        // Groups of 12 pictures: inside them, at their key pictures, back and forth.
        for (std::int64_t frame : { 1, 39, 36, 13, 47, 0 }) {
            // With key pictures at 0, 12, 24 and 36, frame 39 has to be decoded from 36 on, 36 is
            // a key picture itself, 13 lies one past a key picture in an earlier group, and 47 is
            // the last of its group. Landing on the nearest key picture would show 36 for 39 and
            // fail.
            SCOPED_TRACE(frame);
            EXPECT_EQ(stream->seek_frames(frame, 0), frame);
            EXPECT_EQ(frame_in(*track.get_texture()), frame);
        }
    }
}

TEST_F(DirectShowStream, SeeksByFrameShowTheFrameAskedForInEveryContainerWithSound)
{
    struct Case {
        const char* container;
        const char* video;
        const char* audio;
    } cases[] = { { "ogg", "libtheora", "libvorbis" }, { "mp4", "libx264", "aac" }, { "mov", "mjpeg", "pcm_s16le" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " with " << c.video << " and " << c.audio);
        fx::VideoSpec video;
        video.codec = c.video;
        video.frames = 50;
        fx::AudioSpec audio;
        audio.codec = c.audio;
        audio.seconds = 2.0;
        std::shared_ptr<MultiMediaStream> stream
            = DirectShow::CreateMMStream(stream_of(make_clip(std::string("near-start.") + c.container, c.container, &video, &audio)));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_video().size(), 1u);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        Video& track = stream->get_video().front();
        // Within the sound's lead-in from the start, past it, and back.
        for (std::int64_t frame : { 3, 1, 4, 0, 2, 30, 2, 6, 0 }) {
            // The small numbers stay within the first quarter of a second, frame 6 being at 0.24
            // s, while 30 is at 1.2 s. Coming back from there to 2, and in the end to 0, checks
            // that nothing of the later position is left over.
            SCOPED_TRACE(frame);
            EXPECT_EQ(stream->seek_frames(frame, 0), frame);
            EXPECT_EQ(frame_in(*track.get_texture()), frame);
        }
    }
}

TEST_F(DirectShowStream, EveryWidthReachesTheTextureWhole)
{
    struct Case {
        const char* codec;
        int width;
    } cases[] = { { "mjpeg", 323 }, { "mpeg4", 316 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.width);
        fx::VideoSpec video;
        // The two widths fail in different ways. 323 is odd, and its rows of 969 bytes are padded
        // to 972. 316 needs no padding, 948 being a multiple of 4, but it is 19.75 blocks of 16
        // pixels, so the decoder works on a wider picture than the one to be shown.
        video.codec = c.codec;
        video.width = c.width;
        video.height = 40;
        video.frames = 2;
        const std::string path = temp_path("width.avi");
        ASSERT_TRUE(fx::write_media(path, "avi", &video, nullptr));
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_FALSE(reference.pictures.empty());
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(fx::read_file(path)));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_video().size(), 1u);
        std::shared_ptr<Texture> texture = stream->get_video().front().get_texture();
        ASSERT_TRUE(texture);
        // Rows of an RGB24 bitmap are rounded up to whole 32-bit units. For 323 pixels that is
        // 7752 bits, rounded up to 7776, or 972 bytes.
        const long pitch = ((c.width * 24 + 31) & ~31) / 8;
        // The rows include the top and bottom ones, and the columns the two at either edge: a
        // wrong pitch shears the picture and a wrong crop shows at the right edge first.
        for (long y : { 0L, 9L, 20L, 39L })
            for (long x : { 0L, 1L, static_cast<long>(c.width) - 2, static_cast<long>(c.width) - 1 }) {
                // The reference is stored bottom row first, while y counts from the top. Row 0 is
                // therefore the last one stored, at byte 39 * 972 = 37,908 for the width 323. Each
                // pixel is blue, green, red.
                const std::uint8_t* want = reference.pictures.front().data() + (39 - y) * pitch + x * 3;
                EXPECT_TRUE(near(texel(*texture, x, y), { want[2], want[1], want[0] }, 3)) << x << ", " << y;
            }
    }
}

TEST_F(DirectShowStream, PlayingAdvancesAndStopAndDestructionEndInTime)
{
    std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(avi()));
    ASSERT_TRUE(stream);
    auto voice = driver->voices.front().lock();
    ASSERT_TRUE(stream->play());
    EXPECT_TRUE(stream->is_play());
    EXPECT_EQ(voice->plays, 1);
    // The wait ends by itself after 10 s, so the position is checked again below; otherwise a
    // clock that stands still would go unnoticed.
    kav::testing::wait_until([&] { return stream->tell() >= UNITS / 5; }, 10s);
    EXPECT_GE(stream->tell(), UNITS / 5);
    auto& ds = static_cast<DirectShow::DSMultiMediaStream&>(*stream);
    auto started = std::chrono::steady_clock::now();
    ds.stop();
    // Stopping has to wait for the graph's threads. The bound is generous for a slow machine but
    // still fails if the two sides wait for each other.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_FALSE(stream->is_play());
    EXPECT_GE(voice->pauses, 1);

    ASSERT_TRUE(stream->play());
    // Gives the graph time to be delivering when the stream is destroyed. Destroying it right
    // after play() would mostly test the start.
    std::this_thread::sleep_for(50ms);
    started = std::chrono::steady_clock::now();
    stream.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << "a playing stream is stopped, then released";
}

/// The bytes the audio track's stream holds now.
std::vector<std::uint8_t> drain_audio(AudioStream& audio)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    std::uint64_t got = 0;
    // Reads until a read comes back short, which means that the queue ran empty. With 10,000 bytes
    // queued the reads give 4096, 4096 and 1808. If the queue holds an exact multiple of 4096, one
    // more read gives 0 bytes and ends the loop.
    do {
        audio.read(buffer, sizeof(buffer), got);
        bytes.insert(bytes.end(), buffer, buffer + got);
    } while (got == sizeof(buffer));
    return bytes;
}

/// Plays the stream and gathers its sound until none has come for a while
/// after the graph reached its end.
std::vector<std::uint8_t> play_sound(MultiMediaStream& stream, AudioStream& audio)
{
    std::vector<std::uint8_t> bytes;
    // Starts from wherever the stream stands and leaves it playing. A caller that goes on using
    // the stream has to stop it first, as the seek test does. Sound still queued from before is
    // returned too, so callers drain the cued block beforehand if it is not wanted.
    EXPECT_TRUE(stream.play());
    auto quiet_since = std::chrono::steady_clock::now();
    kav::testing::wait_until(
        [&] {
            std::vector<std::uint8_t> more = drain_audio(audio);
            if (!more.empty())
                quiet_since = std::chrono::steady_clock::now();
            bytes.insert(bytes.end(), more.begin(), more.end());
            // Both conditions are needed. The clock can reach the end while the last sound is
            // still on its way, and a pause of 300 ms alone could be a slow start. If the end is
            // not reached within 20 s the bytes gathered so far are returned, and the caller's
            // comparison of sizes fails.
            return stream.tell() >= stream.size() && std::chrono::steady_clock::now() - quiet_since > 300ms;
        },
        20s, [] { std::this_thread::sleep_for(5ms); });
    return bytes;
}

/// Bytes of interleaved 16-bit samples.
std::vector<std::uint8_t> bytes_of(const std::vector<int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

/// Where two byte strings first differ, or their common length.
size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    // The range is cut to the shorter length because this form of std::mismatch does not know
    // where b ends. When one string merely continues the other the result is that shorter length,
    // so callers compare the sizes separately.
    const size_t count = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin()).first - a.begin());
}

TEST_F(DirectShowStream, TheSoundStartsWholeAfterABlockOfSilenceInEveryContainer)
{
    struct Case {
        const char* container;
        const char* codec;
        int channels;
        /// A video stream with the sound, or none.
        const char* video = nullptr;
    } cases[] = { { "wav", "pcm_u8", 1 }, { "avi", "pcm_u8", 1, "mjpeg" }, { "wav", "pcm_s16le", 2 }, { "avi", "libmp3lame", 2 },
        { "matroska", "libvorbis", 2 }, { "webm", "libvorbis", 1 }, { "webm", "libvorbis", 2, "libvpx" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.codec << (c.video ? " with video" : ""));
        fx::AudioSpec audio;
        audio.codec = c.codec;
        audio.channels = c.channels;
        audio.seconds = 0.4;
        fx::VideoSpec video;
        video.codec = c.video ? c.video : "";
        video.frames = 10;
        const std::string path = temp_path(std::string("start.") + c.container);
        ASSERT_TRUE(fx::write_media(path, c.container, c.video ? &video : nullptr, &audio));
        std::vector<std::uint8_t> reference;
        const bool u8 = std::strcmp(c.codec, "pcm_u8") == 0;
        if (u8) {
            // The same tone in a WAVE file ends in its 8-bit samples as written.
            const std::string wave = temp_path("start-reference.wav");
            ASSERT_TRUE(fx::write_media(wave, "wav", nullptr, &audio));
            reference = fx::read_file(wave);
            // Keeps just the samples, without having to know the length of the header. The tone is
            // mono and 8-bit, so its number of samples is also its number of bytes: 0.4 s at 44100
            // Hz are the last 17,640 bytes of the file.
            reference.erase(reference.begin(), reference.end() - static_cast<std::ptrdiff_t>(fx::tone(audio).size()));
        } else {
            // Other codecs may lose or pad samples, so the tone itself is no reference for them.
            // The file as it was written is decoded instead, and the stream has to match that to
            // the byte.
            reference = bytes_of(fx::decode_file(path).sound);
        }
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(fx::read_file(path)));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        AudioStream& sound = *stream->get_audio().front().stream();
        EXPECT_EQ(sound.get_format()->bits_per_sample, u8 ? 8u : 16u);
        // A clip with pictures is cued at load to show its first one; the
        // block of sound that cue delivers is silence.
        const std::vector<std::uint8_t> cued = drain_audio(sound);
        if (c.video) {
            ASSERT_FALSE(cued.empty());
        }
        // Silence is 0x80 in unsigned 8-bit samples and 0 in signed 16-bit ones; zeros in an 8-bit
        // stream would be heard as a click. Clips without pictures may have nothing queued here,
        // and then 0 equals 0.
        EXPECT_EQ(std::count(cued.begin(), cued.end(), u8 ? 0x80 : 0), static_cast<std::ptrdiff_t>(cued.size()))
            << "the cued block is silence of the sample format";
        const std::vector<std::uint8_t> played = play_sound(*stream, sound);
        EXPECT_EQ(played.size(), reference.size());
        EXPECT_EQ(first_difference(played, reference), std::min(played.size(), reference.size())) << "the first byte that differs";
    }
}

TEST_F(DirectShowStream, AnOggWithTheoraShowsItsPictureAndPlaysItsSoundThroughThePluginWalk)
{
    // The engine's walk: the plug-ins of the build's Plugins folder, then the
    // built-in DirectShow stream.
    unload_stream_plugins();
    load_stream_plugins(nullptr);
    struct Unload {
        // Runs on an early return from a failed ASSERT as well, so the plug-ins do not leak into
        // later tests. It is declared before the streams, and locals are destroyed in reverse
        // order, so the plug-ins are unloaded after the last stream is gone.
        ~Unload() { unload_stream_plugins(); }
    } unload;
    const auto ogg_vorbis = std::find_if(stream_plugins().begin(), stream_plugins().end(),
        [](const stream_plugin& plugin) { return plugin.name == "OggVorbis MultiMedia Stream"; });
    ASSERT_NE(ogg_vorbis, stream_plugins().end()) << "OggVorbis.plg not found in Plugins";
    // The order matters: the DirectShow stream stands last, so that the plug-ins for particular
    // formats are asked before it.
    ASSERT_EQ(stream_plugins().back().name, "Direct Show MultiMedia Stream");

    fx::VideoSpec theora;
    theora.codec = "libtheora";
    theora.width = 160;
    theora.height = 120;
    theora.frames = 10;
    fx::AudioSpec vorbis;
    vorbis.codec = "libvorbis";
    vorbis.seconds = 0.4;
    const std::string path = temp_path("walk.ogg");
    ASSERT_TRUE(fx::write_media(path, "ogg", &theora, &vorbis));
    const fx::Decoded reference = fx::decode_file(path);
    ASSERT_FALSE(reference.pictures.empty());
    ASSERT_FALSE(reference.sound.empty());
    const std::vector<uint8_t> bytes = fx::read_file(path);
    // The plug-in declines by returning null. It is asked directly first, so that a failure of the
    // whole walk below can be told from a plug-in that took the file.
    EXPECT_EQ(ogg_vorbis->factory(stream_of(bytes)), nullptr) << "the plug-in declines a file with pictures";

    std::shared_ptr<MultiMediaStream> stream = MultiMediaStream::create(stream_of(bytes));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(dynamic_cast<DirectShow::DSMultiMediaStream*>(stream.get())) << "the DirectShow stream took it";
    ASSERT_EQ(stream->get_video().size(), 1u);
    ASSERT_EQ(stream->get_audio().size(), 1u);
    // The picture cued at load is the first, as FFmpeg decodes it.
    std::shared_ptr<Texture> texture = stream->get_video().front().get_texture();
    ASSERT_TRUE(texture);
    // 160 pixels of 24 bits are 480 bytes, already a multiple of 4, so these rows have no padding.
    const long pitch = ((theora.width * 24 + 31) & ~31) / 8;
    for (long y : { 2L, 20L, 45L, 75L, 117L })
        for (long x : { 1L, 40L, 80L, 120L, 158L }) {
            const std::uint8_t* want = reference.pictures.front().data() + (theora.height - 1 - y) * pitch + x * 3;
            EXPECT_TRUE(near(texel(*texture, x, y), { want[2], want[1], want[0] }, 3)) << x << ", " << y;
        }
    // After the cue's block of silence, the whole sound, as FFmpeg decodes it.
    AudioStream& sound = *stream->get_audio().front().stream();
    const std::vector<std::uint8_t> cued = drain_audio(sound);
    EXPECT_EQ(std::count(cued.begin(), cued.end(), 0), static_cast<std::ptrdiff_t>(cued.size()));
    const std::vector<std::uint8_t> played = play_sound(*stream, sound);
    const std::vector<std::uint8_t> want = bytes_of(reference.sound);
    EXPECT_EQ(played.size(), want.size());
    EXPECT_EQ(first_difference(played, want), std::min(played.size(), want.size())) << "the first byte that differs";
}

using dshow::fixtures::ffmpeg;

/// A tone of its own in each of the layout's channels: channel c at
/// 220 + 170 c Hz, its level 0.4 - 0.04 c of full scale.
std::string tones(int channels)
{
    // For two channels the result is 0.400000*sin(2*PI*220*t)|0.360000*sin(2*PI*390*t). As both
    // pitch and level differ from channel to channel, two channels exchanged or one left out of
    // the mix changes the bytes that are compared.
    std::string expressions;
    for (int c = 0; c < channels; ++c)
        expressions += (c ? "|" : "") + std::to_string(0.4 - 0.04 * c) + "*sin(2*PI*" + std::to_string(220 + 170 * c) + "*t)";
    return expressions;
}

TEST_F(DirectShowStream, SoundOfEveryChannelLayoutAndSampleFormatIsHeardAsFfmpegDecodesAndMixesIt)
{
    struct Case {
        const char* codec;
        /// FFmpeg's name of the layout the file declares.
        const char* layout;
        int channels;
        int rate;
    } cases[] = { { "pcm_u8", "3.0", 3, 22050 }, { "pcm_s16le", "3.0", 3, 44100 }, { "pcm_u8", "quad", 4, 8000 },
        { "pcm_s16le", "5.0", 5, 44100 }, { "pcm_s16le", "5.1", 6, 48000 }, { "pcm_u8", "5.1(side)", 6, 22050 },
        { "pcm_s24le", "5.1", 6, 44100 }, { "pcm_f32le", "stereo", 2, 44100 }, { "pcm_f64le", "stereo", 2, 44100 },
        { "pcm_f64le", "mono", 1, 22050 }, { "pcm_f64le", "5.1", 6, 44100 } };
    const std::filesystem::path folder = kav::testing::fresh_folder("dsmmstream_layouts");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.layout << " at " << c.rate << " Hz");
        const std::filesystem::path path = folder / "sound.wav";
        ASSERT_TRUE(ffmpeg(folder, { "-f", "lavfi", "-i", "aevalsrc=exprs='" + tones(c.channels) + "':c=" + c.layout + ":s=" +
            std::to_string(c.rate) + ":d=0.4", "-c:a", c.codec, path.string() }));
        // FFmpeg's decode, mixed down to two channels at most by libswresample for the file's layout.
        const fx::Decoded reference = fx::decode_file(path.string());
        // Mono stays mono, stereo stays stereo, and layouts of three to six channels come out as
        // two. This makes sure that the reference itself was mixed as expected before the stream
        // is measured against it.
        ASSERT_EQ(reference.channels, std::min(c.channels, 2));
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(fx::read_file(path.string())));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        const audio_format* format = stream->get_audio().front().get_format();
        EXPECT_EQ(format->channels, static_cast<std::uint32_t>(reference.channels));
        EXPECT_EQ(format->bits_per_sample, 16u);
        EXPECT_EQ(format->samples_per_sec, static_cast<std::uint32_t>(c.rate));
        ASSERT_FALSE(driver->voices.empty());
        // The driver is shared by the cases of this test, so its list also has the voices of
        // earlier ones; the newest is at the back.
        auto voice = driver->voices.back().lock();
        ASSERT_TRUE(voice);
        EXPECT_EQ(voice->channels(), reference.channels) << "the voice made for the sound";
        AudioStream& sound = *stream->get_audio().front().stream();
        // Nothing is drained first: these files have no pictures, so no block of silence is cued
        // at load, and the comparison starts at the first byte.
        const std::vector<std::uint8_t> played = play_sound(*stream, sound);
        const std::vector<std::uint8_t> want = bytes_of(reference.sound);
        EXPECT_EQ(played.size(), want.size());
        EXPECT_EQ(first_difference(played, want), std::min(played.size(), want.size())) << "the first byte that differs";
    }
}

TEST_F(DirectShowStream, AfterASeekEachSampleComesOnce)
{
    struct Case {
        const char* container;
        const char* codec;
        /// A video stream with the sound, or none.
        const char* video = nullptr;
        /// How many samples from the target the sound may start: Matroska
        /// dates its blocks, and FFmpeg its first sample, to the millisecond.
        long bound = 0;
        /// How far each sample may be from FFmpeg's decode from the start
        /// (the fixed-point MP2 decoder carries its rounding along).
        int tolerance = 0;
    } cases[] = { { "wav", "pcm_s16le" }, { "avi", "libmp3lame", "mpeg4" }, { "mpeg", "mp2", "mpeg1video", 0, 1 }, { "mp4", "aac" },
        { "mp4", "aac", "libx264" }, { "matroska", "libvorbis", "libx264", 44 }, { "webm", "libvorbis", nullptr, 44 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.codec << (c.video ? " with video" : ""));
        fx::AudioSpec audio;
        audio.codec = c.codec;
        audio.seconds = 0.6;
        fx::VideoSpec video;
        video.codec = c.video ? c.video : "";
        video.frames = 15;
        video.width = 160;
        video.height = 120;
        const std::string path = temp_path(std::string("seek.") + c.container);
        ASSERT_TRUE(fx::write_media(path, c.container, c.video ? &video : nullptr, &audio));
        const fx::Decoded reference = fx::decode_file(path);
        const std::vector<std::uint8_t> whole = bytes_of(reference.sound);
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(fx::read_file(path)));
        ASSERT_TRUE(stream);
        AudioStream& sound = *stream->get_audio().front().stream();
        // Takes away what was queued at load, so that the first seek starts with an empty queue.
        drain_audio(sound);
        // Where the played sound lies in the reference, near the target's sample.
        auto check = [&](std::int64_t target, const std::vector<std::uint8_t>& played) {
            // The sample expected first, counted from the start of the reference. For a target of
            // UNITS / 5 it is 0.2 * 44100 = 8820 if the reference starts at 0; a reference whose
            // first sample is dated later moves it down accordingly.
            const long first = std::lround((double(target) / UNITS - reference.sound_start) * audio.rate);
            // Gives the byte offset of the first sample that differs by more than the tolerance,
            // or count if there is none. The offset from is in bytes of the reference, and the
            // caller has to keep from + count within it, as nothing is checked here. The 16-bit
            // samples are put together from their low and high bytes.
            auto differs = [&](size_t from, size_t count) {
                for (size_t i = 0; i + 1 < count; i += 2) {
                    const int got = int16_t(played[i] | played[i + 1] << 8), want = int16_t(whole[from + i] | whole[from + i + 1] << 8);
                    if (std::abs(got - want) > c.tolerance)
                        return i;
                }
                return count;
            };
            // The search below compares 8000 bytes, so that many must be there. A failed ASSERT
            // leaves just this lambda; the test then goes on with its next target.
            ASSERT_GT(played.size(), 8000u);
            long found = -1;
            // Searches outwards from the expected sample, so the nearest match is taken. Four
            // bytes make one moment of 16-bit stereo, and the 8000 bytes compared are 2000 such
            // moments, about 45 ms. A bound of 0 tries the expected place alone; 44 samples are
            // about one millisecond at 44100 Hz.
            for (long lag = 0; lag <= c.bound && found < 0; ++lag)
                for (long at : { first - lag, first + lag })
                    if (found < 0 && at >= 0 && differs(static_cast<size_t>(at) * 4, 8000) == 8000)
                        found = at;
            ASSERT_GE(found, 0) << "the sound after the seek is not the reference's within " << c.bound << " samples of sample " << first;
            const size_t at = static_cast<size_t>(found) * 4;
            // The match at the start does not show what happens later. A block delivered twice
            // makes the sound longer than the rest of the reference, and a lost one makes it
            // shorter.
            EXPECT_EQ(played.size(), whole.size() - at) << "every sample from the target to the end, once";
            const size_t count = std::min(played.size(), whole.size() - at);
            EXPECT_EQ(differs(at, count), count) << "the first byte that differs";
        };
        // Stopped, forwards and backwards.
        for (std::int64_t target : { UNITS / 4, UNITS / 10 }) {
            SCOPED_TRACE(target);
            EXPECT_EQ(stream->seek(target, 0), target);
            const std::vector<std::uint8_t> played = play_sound(*stream, sound);
            // play_sound leaves the stream playing at its end, and the next seek is meant to start
            // from a stopped stream.
            static_cast<DirectShow::DSMultiMediaStream&>(*stream).stop();
            check(target, played);
        }
        // While playing, and while paused; with this thread as quick as it
        // gets and as slow as a loaded machine makes it, each drop of the
        // queued sound lingering while the graph's threads go on delivering.
        auto voice = driver->voices.back().lock();
        ASSERT_TRUE(voice);
        for (auto [paused, linger] : { std::pair { false, 0ms }, { true, 0ms }, { false, 200ms }, { true, 200ms } }) {
            SCOPED_TRACE(testing::Message() << (paused ? "paused" : "playing") << ", each drop lingering " << linger.count() << " ms");
            // The voice calls this when its queued sound is dropped. The pause widens the moment
            // in which a block from before the seek could slip into the queue after it had been
            // cleared.
            voice->on_clear = [linger] { std::this_thread::sleep_for(linger); };
            const std::int64_t target = UNITS / 5;
            EXPECT_TRUE(stream->play());
            // Lets sound from the old position pile up in the queue. If the seek failed to drop
            // it, the bytes gathered afterwards would not start at the target.
            std::this_thread::sleep_for(100ms);
            if (paused)
                stream->pause();
            EXPECT_EQ(stream->seek(target, 0), target);
            const std::vector<std::uint8_t> played = play_sound(*stream, sound);
            static_cast<DirectShow::DSMultiMediaStream&>(*stream).stop();
            check(target, played);
        }
    }
}

/// COM on the test's thread for its lifetime.
struct ComApartment {
    // Has to be declared before the COM pointers of a test, so that it is destroyed after them and
    // they are released while COM is still initialised on the thread.
    ComApartment() { EXPECT_EQ(CoInitialize(nullptr), S_OK); }
    ~ComApartment() { CoUninitialize(); }
};

TEST(StreamReader, ProbesTheFirstBytesAndRestoresThePosition)
{
    ComApartment com;
    // Builds the least a probe needs: the RIFF mark at byte 0 and the form type at byte 8. The
    // size field between them stays zero. A form has four characters, which is why AVI is written
    // with a space at the end.
    auto riff = [](const char* form) {
        std::vector<uint8_t> bytes(64, 0);
        std::memcpy(bytes.data(), "RIFF", 4);
        std::memcpy(bytes.data() + 8, form, 4);
        return bytes;
    };
    std::vector<uint8_t> short_riff = riff("AVI ");
    // One byte less than the 20 named in the case. The marks are all there, but the stream must
    // still be reported as of unknown type.
    short_riff.resize(19);
    // Seven bytes of filler stand before the header. The probe has to look from the position at
    // which it was given the stream; looking from byte 0 it would find no RIFF mark.
    std::vector<uint8_t> shifted(7, 'x');
    const auto wave = riff("WAVE");
    shifted.insert(shifted.end(), wave.begin(), wave.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::int64_t start;
        GUID subtype;
    } cases[] = {
        { "AVI", riff("AVI "), 0, MEDIASUBTYPE_Avi },
        { "WAVE", riff("WAVE"), 0, MEDIASUBTYPE_WAVE },
        { "another RIFF form", riff("RMID"), 0, GUID_NULL },
        { "MPEG", std::vector<uint8_t>(64, 0xBA), 0, GUID_NULL },
        { "shorter than 20 bytes", short_riff, 0, GUID_NULL },
        { "a stream read from byte 7", shifted, 7, MEDIASUBTYPE_WAVE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com::ComPtr<DirectShow::IStreamSource> opener;
        ASSERT_EQ(DirectShow::StreamReader::CreateInstance(nullptr, DirectShow::IID_IStreamSource, opener.put_void()), S_OK);
        auto stream = stream_of(c.bytes, c.start);
        ASSERT_EQ(opener->open(stream, 0), S_OK);
        // The probe has to read in order to recognise the type, so this shows that it puts the
        // position back afterwards.
        EXPECT_EQ(stream->rtell(), c.start);
        auto source = opener.query<IFileSourceFilter>(IID_IFileSourceFilter);
        AM_MEDIA_TYPE type {};
        ASSERT_EQ(source->GetCurFile(nullptr, &type), S_OK);
        EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
        EXPECT_EQ(type.subtype, c.subtype);
        EXPECT_EQ(type.pbFormat, nullptr);
        EXPECT_EQ(source->GetCurFile(nullptr, nullptr), S_OK);
        // The source gets its bytes from open() and not from a file name, so loading by name is
        // refused.
        EXPECT_EQ(source->Load(L"x", nullptr), E_NOTIMPL);
    }
    com::ComPtr<DirectShow::IStreamSource> empty;
    ASSERT_EQ(DirectShow::StreamReader::CreateInstance(nullptr, DirectShow::IID_IStreamSource, empty.put_void()), S_OK);
    EXPECT_EQ(empty->open(nullptr, 0), E_POINTER);
    EXPECT_EQ(DirectShow::StreamReader::CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    void* none = nullptr;
    EXPECT_EQ(DirectShow::StreamReader::CreateInstance(nullptr, IID_ISampleGrabber, &none), E_NOINTERFACE);
}

TEST(StreamReader, PointerAndReadEdges)
{
    std::vector<uint8_t> bytes(100);
    // Every byte holds its own position, so the first byte of a read tells where the read began.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    DirectShow::DSByteStream adapter;
    // The read position of 10 must not count: the adapter's size and positions refer to the whole
    // stream.
    adapter.attach(stream_of(bytes, 10));
    LONGLONG available = 0;
    EXPECT_EQ(adapter.Size(&available), 100);
    EXPECT_EQ(available, 100);
    // Positions from 0 up to and including the length are valid. 100 is the end itself, where a
    // read succeeds with no bytes; -1 and 101 are turned down.
    EXPECT_EQ(adapter.SetPointer(-1), S_FALSE);
    EXPECT_EQ(adapter.SetPointer(101), S_FALSE);
    EXPECT_EQ(adapter.SetPointer(100), S_OK);
    BYTE buffer[1000];
    // A value that no read below can give, so a count left unset would be noticed.
    DWORD read = 77;
    EXPECT_EQ(adapter.Read(buffer, 10, FALSE, &read), S_OK);
    EXPECT_EQ(read, 0u);
    // After the length the next position is exact: no byte of drift.
    for (LONGLONG position : { 90, 0, 55 }) {
        SCOPED_TRACE(position);
        ASSERT_EQ(adapter.SetPointer(position), S_OK);
        // Asks for more than is left. From 90 the read gives 10 bytes, from 0 it gives 100 and
        // from 55 it gives 45. The pointer then returns to the end, so that the next position is
        // again set from there.
        ASSERT_EQ(adapter.Read(buffer, 1000, FALSE, &read), S_OK);
        EXPECT_EQ(read, static_cast<DWORD>(100 - position));
        EXPECT_EQ(buffer[0], static_cast<BYTE>(position));
        EXPECT_EQ(adapter.SetPointer(100), S_OK);
    }
}

/// A sample of the stand-in's allocator holding the bytes.
com::ComPtr<IMediaSample> sample_of(dshow::MemAllocator& allocator, const std::vector<BYTE>& bytes)
{
    com::ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator.GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The copy is not checked against the sample's capacity, so the bytes must fit the buffer size
    // set on the allocator, 64 in the test below.
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    return sample;
}

TEST(DSAudioStream, QueuesDeliveriesAndHandsThemOut)
{
    ComApartment com;
    auto allocator = dshow::MemAllocator::create();
    // Eight buffers of 64 bytes, with alignment 1 and no prefix. The allocator must be committed
    // before it hands out samples.
    ALLOCATOR_PROPERTIES wanted { 8, 64, 1, 0 }, actual {};
    ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    com::ComPtr<IBaseFilter> grabber;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabber.put_void()), S_OK);

    // Queues chunks of 10, 10 and 6 bytes filled with 1, 2 and 3, so 26 bytes in all, and a byte's
    // value tells its chunk. Each sample is released at the end of its statement, so the queue has
    // to keep a copy of the bytes.
    auto fill = [&](DirectShow::DSAudioStream& audio) {
        audio.callback()->SampleCB(0.0, sample_of(*allocator.get(), std::vector<BYTE>(10, 1)).get());
        audio.callback()->SampleCB(0.0, sample_of(*allocator.get(), std::vector<BYTE>(10, 2)).get());
        audio.callback()->SampleCB(0.0, sample_of(*allocator.get(), std::vector<BYTE>(6, 3)).get());
    };
    {
        DirectShow::DSAudioStream audio({}, grabber.get());
        EXPECT_EQ(audio.get_format()->format_tag, 0u) << "an unconnected grabber gives no format";
        EXPECT_EQ(audio.seek(5, 0), -1);
        EXPECT_FALSE(audio.is_eos());
        fill(audio);
        std::vector<BYTE> out(40, 0xEE);
        std::uint64_t got = 0;
        EXPECT_EQ(audio.read(out.data(), 4, got), 0);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(out[0], 0) << "the first delivery is silence";
        // 26 bytes less the 4 read. The next read takes the other 6 of the first chunk and leaves
        // 10 + 6 = 16.
        EXPECT_EQ(audio.queued(), 22u) << "a partly read chunk stays at the front";
        EXPECT_EQ(audio.read(out.data(), 6, got), 0) << "exactly the rest of the chunk";
        EXPECT_EQ(audio.queued(), 16u);
        // Asking for more than there is gives what there is, and -2 tells that it was not enough.
        // The 16 bytes come from two chunks in one read: the tens of 2 first, then from out[10]
        // the 3s.
        EXPECT_EQ(audio.read(out.data(), 17, got), -2) << "one byte more than queued";
        EXPECT_EQ(got, 16u);
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(out[10], 3);
        EXPECT_EQ(audio.read(out.data(), 4, got), -2);
        EXPECT_EQ(got, 0u);

        void* block = nullptr;
        long length = 0;
        // read_ex hands out one chunk per call in a block of its own, which the caller frees. The
        // length doubles as the error: -2 when nothing is queued, -1 without a place for the
        // block.
        audio.read_ex(&block, length);
        EXPECT_EQ(length, -2);
        EXPECT_EQ(block, nullptr);
        audio.read_ex(nullptr, length);
        EXPECT_EQ(length, -1);
        fill(audio);
        EXPECT_EQ(audio.read(out.data(), 3, got), 0);
        audio.read_ex(&block, length);
        ASSERT_EQ(length, 7) << "the rest of a partly read chunk";
        // A 1 and not a 0: the silence replaces just the first delivery in the life of the stream,
        // not the first after the queue ran empty.
        EXPECT_EQ(static_cast<BYTE*>(block)[0], 1);
        std::free(block);
        for (long whole : { 10L, 6L }) {
            audio.read_ex(&block, length);
            ASSERT_EQ(length, whole);
            std::free(block);
        }
        fill(audio);
        audio.clear_data();
        // Clearing an empty queue must do no harm.
        audio.clear_data();
        EXPECT_EQ(audio.queued(), 0u);
        fill(audio); // freed by the destructor, once, under ASan
    }
    allocator->Decommit();
}

/// A sample grabber whose input is connected to an RGB24 video of the size,
/// through a clip that the graph splits and decodes.
class ConnectedGrabber {
public:
    // Makes the connection alone: the graph is not run, and the tests call the callback with
    // frames of their own. What they need from it is the grabber's connected format, from which
    // the video stream learns its width and height.
    ConnectedGrabber(int width, int height)
    {
        fx::VideoSpec video;
        video.codec = "ffv1";
        video.width = width;
        video.height = height;
        video.frames = 1;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void());
        auto source = fx::memory_source(make_clip("frame.avi", "avi", &video, nullptr), MEDIASUBTYPE_Avi);
        com::ComPtr<IBaseFilter> splitter;
        CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_ALL, IID_IBaseFilter, splitter.put_void());
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabber.put_void());
        AM_MEDIA_TYPE rgb {};
        rgb.majortype = MEDIATYPE_Video;
        rgb.subtype = MEDIASUBTYPE_RGB24;
        // Set before the pins are connected. The grabber then accepts nothing but RGB24, which
        // makes the graph put a decoder in between.
        grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&rgb);
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(splitter.get(), L"Splitter");
        graph->AddFilter(grabber.get(), L"Grabber");
        auto pin = [](IBaseFilter* filter, const wchar_t* name) {
            com::ComPtr<IPin> found;
            filter->FindPin(name, found.put());
            return found;
        };
        // The source goes first, because the splitter has its Video pin only once it has read the
        // file's headers through its input. ConnectDirect allows no filter in between, while
        // Connect on the next line may add the decoder.
        EXPECT_EQ(graph->ConnectDirect(pin(source.get(), L"Output").get(), pin(splitter.get(), L"Input").get(), nullptr), S_OK);
        EXPECT_EQ(graph->Connect(pin(splitter.get(), L"Video").get(), pin(grabber.get(), L"In").get()), S_OK);
    }
    // Kept with the grabber because the connection lasts as long as the graph does. A test
    // therefore has to keep this object alive while a stream uses the grabber.
    com::ComPtr<IFilterGraph2> graph;
    com::ComPtr<IBaseFilter> grabber;
};

/// Bottom-up rows of the pitch: picture row y (from the top) is grey level 10 * y.
std::vector<BYTE> graded_frame(long width, long height, long pitch)
{
    std::vector<BYTE> frame(static_cast<size_t>(pitch * height), 0);
    // The grey level repeats after 25 rows: row 23 is 230, row 25 is 0 again and row 30 is 50.
    // Padding bytes stay 0, so a reader that takes them for pixels gets the wrong level at the
    // right edge.
    for (long y = 0; y < height; ++y)
        std::memset(frame.data() + (height - 1 - y) * pitch, static_cast<int>((10 * y) % 250), static_cast<size_t>(width * 3));
    return frame;
}

class DSVideoDelivery : public DirectShowStream {
protected:
    std::vector<D3DCOLOR> render_frame(const std::function<void()>& draw)
    {
        EXPECT_TRUE(device->begin_frame(true, 255, 0, 0, 0));
        EXPECT_TRUE(device->begin_scene());
        device->begin_2D_mode();
        draw();
        device->end_scene();
        // The pixels are read after the scene is closed and before the frame ends, so they are
        // what draw() has just painted.
        std::vector<D3DCOLOR> pixels = frame();
        device->end_frame();
        return pixels;
    }
};

TEST_F(DSVideoDelivery, FramesGoToTheFrameTextureTopRowFirst)
{
    struct Case {
        long width;
        long pitch;
    } cases[] = { { 320, 960 }, { 322, 968 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const long height = 24;
        ConnectedGrabber connected(static_cast<int>(c.width), static_cast<int>(height));
        auto stream = std::shared_ptr<DirectShow::DSVideoStream>(new DirectShow::DSVideoStream({}, connected.grabber.get()));
        EXPECT_EQ(stream->get_format()->width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(stream->get_format()->height, static_cast<std::uint32_t>(height));
        std::shared_ptr<VideoSource> sink = device->create_video_source(L"");
        sink->connect(stream.get());

        std::vector<BYTE> frame = graded_frame(c.width, height, c.pitch);
        // One byte less than the format needs. The callback still answers S_OK, so the graph would
        // carry on, and the frame shows up in the dropped count alone.
        EXPECT_EQ(stream->callback()->BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size() - 1)), S_OK);
        EXPECT_EQ(stream->dropped(), 1) << "a short buffer is dropped";
        EXPECT_EQ(stream->callback()->BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size())), S_OK);
        std::shared_ptr<Texture> texture = sink->get_texture();
        ASSERT_TRUE(texture);
        for (long y : { 0L, 1L, 12L, height - 1 }) {
            // Reads the last column, where a mistake in the pitch shows. 320 pixels fill 960 bytes
            // exactly; 322 take 966 and are padded to 968. The rows tested have the levels 0, 10,
            // 120 and 230.
            const Rgb got = texel(*texture, c.width - 1, y);
            EXPECT_NEAR(got.g, (10 * y) % 250, 2) << "row " << y;
        }
        // The sink was given a bare pointer, so it is disconnected while the stream is still
        // alive.
        sink->connect(nullptr);
    }
}

TEST_F(DSVideoDelivery, LargeFramesGoThroughTheFacetsFragmentTextures)
{
    const long width = 100, height = 80; // larger than the 64 x 64 view
    ConnectedGrabber connected(width, height);
    auto stream = std::shared_ptr<DirectShow::DSVideoStream>(new DirectShow::DSVideoStream({}, connected.grabber.get()));
    std::shared_ptr<VideoSource> sink = device->create_video_source(L"");
    sink->connect(stream.get());
    auto facet = std::make_shared<Facet>();
    facet->set_size(width, height);
    sink->set_facet(facet);
    const long pitch = ((24 * width + 31) & ~31) / 8;
    std::vector<BYTE> frame = graded_frame(width, height, pitch);

    // While the render thread holds the fragment texture, the frame is dropped.
    std::promise<void> held, release;
    // The lock is taken and given back on a thread of its own, as the render thread would. The
    // first promise tells that it is held, the second lets it go.
    auto holder = std::async(std::launch::async, [&] {
        facet->get_frag()->lock(true);
        held.set_value();
        release.get_future().wait();
        facet->get_frag()->lock(false);
    });
    held.get_future().wait();
    // The delivery must return without waiting for the lock. It is released further down on this
    // same thread, so a callback that waited would hang the test here.
    stream->callback()->BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size()));
    EXPECT_EQ(stream->dropped(), 1);
    release.set_value();
    holder.get();

    stream->callback()->BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size()));
    // Still 1: with the lock free again the same frame is accepted.
    EXPECT_EQ(stream->dropped(), 1);
    ASSERT_TRUE(facet->get_frag()->used());
    std::vector<D3DCOLOR> pixels = render_frame([&] { facet->render(*device); });
    EXPECT_NEAR(static_cast<int>((at(pixels, 10, 0) >> 8) & 0xFF), 0, 3) << "the top row first";
    // Row 30 has the level 300 % 250 = 50. The shift by 8 takes the green channel from the ARGB
    // pixel.
    EXPECT_NEAR(static_cast<int>((at(pixels, 10, 30) >> 8) & 0xFF), 50, 8);
    sink->connect(nullptr);
}

TEST_F(DSVideoDelivery, FramesLargerThanTheViewAreScaledToTheFacetAsTheDecoderConvertsThem)
{
    // 320 x 240 pictures on a 64 x 64 view, shown at 40 x 30: fragments.
    std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(avi()));
    ASSERT_TRUE(stream);
    Video& video = stream->get_video().front();
    auto facet = std::make_shared<Facet>();
    facet->set_size(40, 30);
    video.set_fc(facet);
    // The picture of each frame cued, as the facet shows it.
    const auto shown = [&](long frame) {
        EXPECT_EQ(stream->seek_frames(frame, 0), frame);
        return render_frame([&] { facet->render(*device); });
    };
    // Two frames are shown at each size and the second is the one examined, so the test does not
    // depend on the new size taking effect with the very first picture.
    shown(10);
    const std::vector<D3DCOLOR> pixels = shown(30);
    ASSERT_TRUE(facet->get_frag()->used());
    EXPECT_EQ(facet->get_frag()->im_width(), 40) << "the decoder delivers the picture at the size shown";
    EXPECT_EQ(facet->get_frag()->im_height(), 30);
    const auto grey = [&](long x, long y) { return static_cast<int>((at(pixels, x, y) >> 8) & 0xFF); };
    // The same points as in frame_in, scaled to 40 x 30: the number is read at three and five
    // eighths of the height, red near the top at row 3 and blue near the bottom at row 26.
    EXPECT_EQ(fx::frame_number(grey(20, 11), grey(20, 19)), 30);
    EXPECT_GE(static_cast<int>((at(pixels, 10, 3) >> 16) & 0xFF), 200) << "red at the top left";
    EXPECT_GE(static_cast<int>(at(pixels, 20, 26) & 0xFF), 200) << "blue at the bottom";

    // Shown as large as they are, they come whole again.
    facet->set_size(320, 240);
    shown(20);
    shown(25);
    EXPECT_EQ(facet->get_frag()->im_width(), 320);
    EXPECT_EQ(facet->get_frag()->im_height(), 240);
}

TEST_F(DSVideoDelivery, FramesFedFromAnotherThreadAreDrawnWhole)
{
    const long width = 100, height = 80;
    ConnectedGrabber connected(width, height);
    auto stream = std::shared_ptr<DirectShow::DSVideoStream>(new DirectShow::DSVideoStream({}, connected.grabber.get()));
    std::shared_ptr<VideoSource> sink = device->create_video_source(L"");
    sink->connect(stream.get());
    auto facet = std::make_shared<Facet>();
    facet->set_size(width, height);
    sink->set_facet(facet);
    const long pitch = ((24 * width + 31) & ~31) / 8;
    // Two solid frames: a drawn frame is one or the other everywhere.
    std::vector<BYTE> dark(static_cast<size_t>(pitch * height), 40), light(static_cast<size_t>(pitch * height), 200);
    // Delivered before the feeder starts, so that even the first frame drawn has a picture to
    // show.
    stream->callback()->BufferCB(0.0, dark.data(), static_cast<LONG>(dark.size()));
    std::atomic<bool> done { false };
    // The feeder uses the frames and the stream by reference. If an ASSERT below leaves the test
    // early, the destructor of this future waits for the thread, and that happens before those
    // locals are destroyed.
    auto feeder = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200 && !done; ++i) {
            const auto& frame = i % 2 ? dark : light;
            stream->callback()->BufferCB(0.0, const_cast<BYTE*>(frame.data()), static_cast<LONG>(frame.size()));
        }
    });
    for (int i = 0; i < 20; ++i) {
        std::vector<D3DCOLOR> pixels = render_frame([&] { facet->render(*device); });
        // One point near the top and one near the bottom. A picture replaced halfway through
        // drawing would show 40 at one and 200 at the other.
        const int top = static_cast<int>(at(pixels, 5, 2) & 0xFF), bottom = static_cast<int>(at(pixels, 60, 60) & 0xFF);
        ASSERT_TRUE(std::abs(top - 40) <= 4 || std::abs(top - 200) <= 4) << top;
        EXPECT_EQ(top, bottom) << "frame " << i << " drawn whole";
    }
    done = true;
    // Waits for the last delivery, so that the sink is not disconnected while the other thread is
    // still in the callback.
    feeder.get();
    sink->connect(nullptr);
}

}
}

namespace zel::test {
namespace {

/// Opens a player on the render thread at its first frame, and closes it at a later one.
class OpenOnFrame : public Updatable {
public:
    explicit OpenOnFrame(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    void update(std::uint64_t) override
    {
        // The first call opens the player and notes what it found, the second destroys it, and
        // later calls do nothing. Opening and closing thus both happen on the thread that calls
        // update().
        if (m_done.load())
            return;
        if (!m_player) {
            m_player = std::make_unique<MMPlayer>();
            m_opened = m_player->open(stream_of(m_bytes), 1.0);
            m_audio = m_player->is_audio_present();
            m_video = m_player->is_video_present();
            return;
        }
        m_player.reset();
        // Stored last. Once the test's thread sees it, the player is already gone and the results
        // below are final.
        m_done.store(true);
    }
    bool done() const { return m_done.load(); }

    // Plain values, although two threads use them: they are written before m_done is set and must
    // be read only after done() has returned true.
    bool m_opened = false, m_audio = false, m_video = false;

private:
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<MMPlayer> m_player;
    std::atomic<bool> m_done { false };
};

TEST(DirectShowOnTheRenderThread, ThePlayerOpensAnAviFromAFrameCallback)
{
    // No COM call here: the render thread has its own apartment.
    main_log().take();
    HWND window = CreateWindowExA(0, main_class(), "main", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    zelContext::instance().audio_driver = std::make_shared<TestAudioDriver>();
    unload_stream_plugins();
    load_stream_plugins(nullptr);
    ASSERT_EQ(stream_plugins().back().name, "Direct Show MultiMedia Stream");
    fx::VideoSpec video;
    video.frames = 10;
    const fx::AudioSpec audio;
    auto opener = std::make_shared<OpenOnFrame>(make_clip("thread.avi", "avi", &video, &audio));
    {
        auto manager = std::shared_ptr<QueueRenderMng>(new QueueRenderMng);
        DeviceMode mode = windowed_mode();
        mode.window = window;
        manager->set_mode(mode);
        kav::ThreadOfControl::start(manager, false);
        manager->pause(false, false);
        manager->add_updatable(opener);
        // The window's thread answers what the render thread sends it.
        auto pump = [] {
            // Takes what is waiting and returns, so it can be called between two looks at the
            // condition without blocking.
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        };
        kav::testing::wait_until([&] { return opener->done(); }, 60s, [&] {
            pump();
            std::this_thread::sleep_for(5ms);
        });
        manager->kill();
        // Messages are still handled while the thread ends. If it sent one to the window and this
        // thread merely waited, neither would get any further.
        kav::testing::wait_until([&] { return manager->wait_for_complete(5) == 1; }, 10s, pump);
        EXPECT_EQ(manager->wait_for_complete(0), 1) << "the render thread did not end";
    }
    EXPECT_TRUE(opener->done());
    EXPECT_TRUE(opener->m_opened);
    EXPECT_TRUE(opener->m_audio);
    EXPECT_TRUE(opener->m_video);
    // What the context still holds from this run is let go here, so that the next test does not
    // find a device whose render thread has ended.
    zelContext::instance().audio_driver.reset();
    zelContext::instance().device.reset();
    zelContext::instance().texture_manager.reset();
    zelContext::instance().env_indep.reset();
    unload_stream_plugins();
    DestroyWindow(window);
}

}
}

namespace zel::test {
namespace {

TEST(DirectShowSound, TheAvisAudioReachesTheDirectSoundOutputAndTheClockAdvances)
{
    ComApartment com;
    constexpr DWORD rate = 44100;
    // Must come before the driver is initialised, so that the driver opens the loopback device,
    // and it is turned off again after the driver is gone.
    dsound::use_loopback_device(true, rate);
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"zelDirectShowSoundWindow";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"sound", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    auto driver = std::make_shared<ds8::DS8AudioDriver>();
    ASSERT_TRUE(driver->init(1, window, 2, rate, 16));
    zelContext::instance().audio_driver = driver;
    {
        fx::VideoSpec video;
        video.frames = 50;
        const fx::AudioSpec audio; // 440 Hz at half scale
        std::shared_ptr<MultiMediaStream> stream = DirectShow::CreateMMStream(stream_of(make_clip("sound.avi", "avi", &video, &audio)));
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        ASSERT_TRUE(stream->play());
        float loudest = 0.0f;
        // 441 moments in two channels are 10 ms of sound at 44100 Hz. With the sleep of 10 ms
        // after each turn the output is drawn at no more than about the speed of real playback.
        std::vector<float> out(441 * 2);
        std::shared_ptr<AudioStream> clock;
        HRESULT rendered = DS_OK;
        // Ends at once if rendering fails, otherwise when the tone has been heard and the clock
        // has passed half a second. Nothing moves the sound on but the render call in the step
        // below. A tone at half scale peaks near 0.5, so 0.3 is well within reach.
        kav::testing::wait_until([&] { return rendered != DS_OK || (loudest >= 0.3f && stream->tell() >= UNITS / 2); },
            20s, [&] {
                rendered = dsound::render(static_cast<IDirectSound8*>(driver->get_native_device()), out.data(), 441);
                for (float sample : out)
                    loudest = std::max(loudest, std::abs(sample));
                std::this_thread::sleep_for(10ms);
            });
        ASSERT_EQ(rendered, DS_OK);
        EXPECT_GT(loudest, 0.3f) << "the tone reached the mix";
        EXPECT_GT(stream->get_audio().front().stream()->samples_played(), 0u);
        EXPECT_GT(stream->get_audio().front().stream()->tell(), 0) << "the audio clock advanced";
        auto* voice = stream->get_audio().front().get_format();
        EXPECT_EQ(voice->samples_per_sec, rate);
        // The stream goes before the driver, since its voice belongs to that driver's device.
        stream.reset();
    }
    zelContext::instance().audio_driver.reset();
    driver.reset();
    dsound::use_loopback_device(false);
    DestroyWindow(window);
}

}
}
