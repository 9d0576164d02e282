// A QuickTime movie's sound as a user hears it: a movie written by the ffmpeg
// tool plays through the QuickTime player, whose media stack hands the sound
// to the OpenAL driver's voice; the voices mix into OpenAL Soft's loopback
// device, which the test renders itself, and what it renders is compared with
// the ffmpeg tool's own decode of the same file.

#include "platform/dshow/tests/media_fixtures.h"
#include "src/rtl/stream.h"
#include "src/tests/test_folder.h"
#include "src/zel/audio/driver/OpenAL/al_driver.h"
#include "src/zel/audio/driver/OpenAL/al_source.h"
#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/directshow/win32_dsstreams.h"
#include "src/zel/media_track.h"
#include "src/zel/plugins.h"
#include "src/zel/tests/d3d8_fixture.h"
#include "src/zel/tests/openal_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

using namespace std::chrono_literals;

constexpr int rate = 44100;
/// The movie's pictures a second.
constexpr int fps = 25;

/// The OpenAL driver's voice, noting the frames of each block it queues, in order.
class NotingVoice final : public OpenAL::OpenALSource {
public:
    explicit NotingVoice(const source_params& params)
        : OpenALSource(params, L"OpenALSource Example")
    {
    }

    bool queue_data(void* block, long length, double start) override
    {
        // Noted by what the voice says of the block: a voice that ran dry
        // gives its played buffers back as it queues the next one, so the
        // count of its pending blocks need not grow.
        if (!OpenALSource::queue_data(block, length, start))
            return false;
        std::lock_guard lock(m_noted_lock);
        m_blocks.push_back(length / m_bytes_per_frame);
        m_frames += static_cast<std::uint64_t>(length / m_bytes_per_frame);
        return true;
    }
    /// The frames of every block queued so far.
    std::uint64_t frames()
    {
        std::lock_guard lock(m_noted_lock);
        return m_frames;
    }
    std::vector<long> blocks()
    {
        std::lock_guard lock(m_noted_lock);
        return m_blocks;
    }

private:
    std::mutex m_noted_lock;
    std::vector<long> m_blocks;
    std::uint64_t m_frames = 0;
};

/// The OpenAL driver, making voices that note their blocks.
class NotingDriver final : public OpenAL::OpenALDriver {
public:
    std::shared_ptr<AudioSource> create_source(const source_params* params) override
    {
        if (!params || params->samples_per_sec <= 0 || OpenAL::OpenALSource::format_of(params->bits_per_sample, params->channels) == 0)
            return nullptr;
        auto voice = std::make_shared<NotingVoice>(*params);
        voice->start_updater();
        last = voice;
        return voice;
    }

    std::weak_ptr<NotingVoice> last;
};

using dshow::fixtures::ffmpeg;

std::vector<std::int16_t> read_samples(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::shared_ptr<kav::Stream> memory_stream(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

/// The real Direct3D device (the movie's picture makes its track, as on a
/// page), COM, the stream plug-ins as the engine loads them, and the OpenAL
/// driver with its voices mixing into the loopback device.
class QuickTimeSound : public D3D8DeviceTest {
protected:
    void SetUp() override
    {
        D3D8DeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        com = true;
        // No real sound card: the driver's own device is the null one, set
        // before OpenAL first reads its settings.
        setenv("ALSOFT_DRIVERS", "null", 0);
        driver = std::make_shared<NotingDriver>();
        ASSERT_NO_THROW(driver->init(1, nullptr, 2, rate, 16));
        zelContext::instance().audio_driver = driver;
        // After the driver's init: the voices are made in, and mix into, the
        // context current for the process.
        loopback = std::make_unique<OpenALLoopback>(rate);
        ASSERT_TRUE(loopback->valid());
        driver->set_volume(100);
        unload_stream_plugins();
        load_stream_plugins(nullptr);
    }
    void TearDown() override
    {
        unload_stream_plugins();
        loopback.reset();
        zelContext::instance().audio_driver.reset();
        driver.reset();
        if (com)
            CoUninitialize();
        D3D8DeviceTest::TearDown();
    }

    std::shared_ptr<NotingDriver> driver;
    std::unique_ptr<OpenALLoopback> loopback;
    bool com = false;
};

/// A sweep on the left and two tones taking turns on the right: a block
/// moved, lost or played twice, or the sides swapped, changes what is heard.
constexpr const char* sweep = "0.5*sin(2*PI*(300*t+700*t*t))";
constexpr const char* turns = "0.4*sin(2*PI*if(lt(mod(t,0.25),0.125),500,1300)*t)";

TEST_F(QuickTimeSound, TheMoviesSoundIsHeardAsFfmpegDecodesItAfterOneBlockOfSilence)
{
    struct Case {
        const char* codec;
        int channels;
        /// How far a sample may be from the ffmpeg tool's decode.
        int tolerance;
    };
    const Case cases[] = { { "pcm_s16le", 2, 0 }, { "aac", 2, 1 }, { "libmp3lame", 1, 1 } };
    const std::filesystem::path folder = kav::testing::fresh_folder("quicktime_sound");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << ", " << c.channels << " channel(s)");
        // A second of a small picture and the sound, as a QuickTime movie.
        const std::filesystem::path movie = folder / (std::string(c.codec) + ".mov");
        const std::string sound = c.channels == 2 ? std::string(sweep) + "|" + turns : std::string(sweep);
        ASSERT_TRUE(ffmpeg(folder,
            { "-f", "lavfi", "-i", "color=c=0x3060a0:s=64x48:r=" + std::to_string(fps) + ":d=1", "-f", "lavfi", "-i",
                "aevalsrc=exprs='" + sound + "':s=" + std::to_string(rate) + ":d=1", "-c:v", "mpeg4", "-c:a", c.codec, "-f",
                "mov", movie.string() }));
        const std::filesystem::path raw = folder / (std::string(c.codec) + ".raw");
        ASSERT_TRUE(ffmpeg(folder, { "-i", movie.string(), "-vn", "-c:a", "pcm_s16le", "-f", "s16le", raw.string() }));
        const std::vector<std::int16_t> reference = read_samples(raw);
        ASSERT_GT(reference.size(), static_cast<std::size_t>(rate / 2 * c.channels));

        MediaQuickTimePlayer player;
        ASSERT_TRUE(player.create(0, 0, 0, 0));
        ASSERT_TRUE(player.open_movie(memory_stream(movie)));
        ASSERT_TRUE(player.media_player().is_video_present());
        Audio* track = player.media_player().get_audio(0);
        ASSERT_NE(track, nullptr);
        auto* queue = dynamic_cast<DirectShow::DSAudioStream*>(track->stream().get());
        ASSERT_NE(queue, nullptr);
        std::shared_ptr<NotingVoice> voice = driver->last.lock();
        ASSERT_TRUE(voice);
        ASSERT_EQ(voice->stream(), queue);

        // The mix is rendered in steps, and only as far as the voice has sound
        // queued: the loopback device's clock is the test's, and must not run
        // ahead of the sound the stream has brought. The player is updated
        // between the steps, as the render loop does, until the movie ends.
        std::vector<float> heard;
        std::uint64_t rendered = 0;
        const auto started = std::chrono::steady_clock::now();
        player.play();
        while (!player.paused()) {
            ASSERT_LT(std::chrono::steady_clock::now() - started, 20s) << "the movie did not end";
            for (;;) {
                const std::uint64_t queued = voice->frames();
                ALint state = 0;
                alGetSourcei(voice->source(), AL_SOURCE_STATE, &state);
                if (state != AL_PLAYING || queued <= rendered)
                    break;
                const int step = static_cast<int>(std::min<std::uint64_t>(queued - rendered, 256));
                const std::vector<float> mix = loopback->render(step);
                heard.insert(heard.end(), mix.begin(), mix.end());
                rendered += static_cast<std::uint64_t>(step);
            }
            player.update(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()));
            std::this_thread::sleep_for(1ms);
        }
        // What had come but was not heard when the movie ended.
        const std::uint64_t unheard = queue->queued() / static_cast<std::uint64_t>(2 * c.channels) + voice->frames() - rendered;
        const std::vector<long> blocks = voice->blocks();
        player.close_movie();

        // Both sides as 16-bit samples; a mono movie is heard alike on both.
        ASSERT_FALSE(blocks.empty());
        std::vector<std::int16_t> left, right;
        for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
            left.push_back(static_cast<std::int16_t>(std::clamp(std::lround(heard[i] * 32768.0f), -32768L, 32767L)));
            right.push_back(static_cast<std::int16_t>(std::clamp(std::lround(heard[i + 1] * 32768.0f), -32768L, 32767L)));
        }
        const std::size_t frames = reference.size() / static_cast<std::size_t>(c.channels);
        auto want = [&](std::size_t frame, int side) {
            return reference[frame * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(side % c.channels)];
        };
        auto matches = [&](std::size_t at, std::size_t frame) {
            return std::abs(left[at] - want(frame, 0)) <= c.tolerance && std::abs(right[at] - want(frame, 1)) <= c.tolerance;
        };

        // The sound starts after silence as long as the first block: the
        // block the movie's cue delivered, heard as silence, as long as the
        // first block of the sound that follows it.
        const std::size_t silence = static_cast<std::size_t>(blocks.front());
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_EQ(blocks[0], blocks[1]) << "the silence is the length of the sound's first block";
        std::size_t start = 0;
        const std::size_t probe = std::min<std::size_t>(frames, 2048);
        while (start + probe <= left.size()) {
            std::size_t i = 0;
            while (i < probe && matches(start + i, i))
                ++i;
            if (i == probe)
                break;
            ++start;
        }
        ASSERT_LE(start + probe, left.size()) << "the sound's first " << probe << " frames were not heard";
        EXPECT_EQ(start, silence) << "where the sound starts, in frames";
        for (std::size_t i = 0; i < start; ++i)
            ASSERT_TRUE(left[i] == 0 && right[i] == 0) << "frame " << i << " of the leading silence";

        // Then the whole sound in order, each frame once: nothing left out,
        // played twice or swapped.
        const std::size_t played = left.size() - start;
        ASSERT_LE(played, frames) << "more was heard than the movie holds";
        for (std::size_t i = 0; i < played; ++i)
            ASSERT_TRUE(matches(start + i, i)) << "frame " << i << " of " << frames << ": heard " << left[start + i] << ", "
                                               << right[start + i] << ", decoded " << want(i, 0) << ", " << want(i, 1);
        // Up to the end: the movie ends once its last sound has been heard.
        EXPECT_EQ(unheard, 0u) << "frames that had come but were not heard when the movie ended";
        EXPECT_EQ(frames - played, 0u) << "frames not heard at the end";
    }
}

}
}
