/*
 * Tests the Ogg Vorbis stream on three levels: the header limits and error texts alone, the stream
 * classes on a test driver that records its voices, and the built plug-in under the media player
 * on real drivers. Sound files are generated in memory, and what the stream hands out is mostly
 * compared with a plain decode of the same bytes. The engine context's audio driver is shared by
 * all tests, so the fixtures set it before a stream is opened and clear it afterwards; a stream
 * opened without one gets no track.
 */
#include "platform/com/objbase.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "platform/win32/winuser.h"
#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"
#include "content/writers/ogg_files.h"
#include "plugins/oggvorbis/vorbis_file.h"
#include "plugins/oggvorbis/vorbis_limits.h"
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio_driver.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "src/zel/tests/media_parts.h"
#include "src/zel/zel_context.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using ogg_test::bytes;
using samples = std::vector<std::int16_t>;
constexpr std::int64_t units_per_second = 10000000;

// Writing leaves the position at the end, so the stream is rewound; a reader starts at the current
// position.
std::shared_ptr<kav::Stream> stream_of(const bytes& data)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(data.data(), data.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

// Two Ogg files back to back are a valid chained file, which is how the tests make their chains.
bytes joined(bytes first, const bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// Reads a stream to its end in pieces of the given size.
samples read_all(zel::AudioStream& stream, std::size_t piece = 4096)
{
    samples out;
    std::vector<std::int16_t> buffer(piece / 2);
    // The bound turns a stream that never reports its end into a failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint64_t got = 0;
        const int status = stream.read(buffer.data(), piece, got);
        // Appended before the status is looked at, because the last read can bring data together
        // with read_end.
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got / 2));
        if (status == zel::AudioStream::read_end)
            return out;
    }
    ADD_FAILURE() << "the stream never ended";
    return out;
}

/// Sign changes of one channel of interleaved samples.
int crossings(const samples& pcm, std::size_t begin, std::size_t end, int channels)
{
    int count = 0;
    // Begin chooses the channel, and each sample is compared with the one a frame earlier. A sine
    // crosses zero twice a period, so 440 Hz gives about 880 changes a second; an exact zero
    // counts as positive.
    for (std::size_t i = begin + channels; i < end; i += channels) {
        if ((pcm[i - channels] < 0) != (pcm[i] < 0))
            ++count;
    }
    return count;
}

/// The plug-in's stream class, with the loop flag a container may set.
class LoopingStream : public OggVorbisMMStream {
public:
    void set_loop(bool on) { m_loop = on; }
};

/// Streams made directly from the plug-in's classes, with a test audio driver
/// in the engine context.
class OggStreamTest : public ::testing::Test {
protected:
    // Has to happen before a stream is opened: initialize looks for the driver once and makes no
    // track when there is none.
    void SetUp() override { zel::zelContext::instance().audio_driver = driver; }
    void TearDown() override { zel::zelContext::instance().audio_driver.reset(); }

    // Calls initialize directly rather than the plug-in's open, which would make a plain
    // OggVorbisMMStream without the loop switch and turn errors into an empty pointer.
    std::shared_ptr<LoopingStream> open(const bytes& file)
    {
        auto stream = std::shared_ptr<LoopingStream>(new LoopingStream);
        stream->initialize(stream, stream_of(file));
        return stream;
    }

    // The index counts the voices the driver has made since its list was last cleared, so a second
    // stream in the same test is voice 1. The list holds weak pointers: the stream that owns the
    // voice must still be alive.
    zel::AudioStream& audio(std::size_t voice = 0)
    {
        zel::AudioStream* stream = driver->voices.at(voice).lock()->stream();
        EXPECT_NE(stream, nullptr);
        return *stream;
    }

    std::shared_ptr<zel::test::TestAudioDriver> driver =
        std::shared_ptr<zel::test::TestAudioDriver>(new zel::test::TestAudioDriver);
};

TEST(OggVorbisErrors, EachOpenErrorHasItsText)
{
    // The -1 stands for a code without a text of its own, which shares the one of OV_EFAULT.
    const std::vector<std::pair<int, std::string>> cases {
        { OV_EVERSION, "Vorbis version mismatch" },
        { OV_EBADHEADER, "Invalid Vorbis bitstream header" },
        { OV_ENOTVORBIS, "Bitstream is not Vorbis data" },
        { OV_EREAD, "A read from media returned an error" },
        { OV_EFAULT, "Internal logic fault; indicates a bug or heap/stack corruption" },
        { -1, "Internal logic fault; indicates a bug or heap/stack corruption" },
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(vorbis_error_text(code), text);
    }
}

TEST(OggVorbisLimits, CostOfHeadersIsBoundedBeforeDecoding)
{
    std::shared_ptr<kav::Stream> costly = stream_of(ogg_test::costly_setup_file());
    EXPECT_GT(vorbis_header_cost(*costly), max_vorbis_header_cost);
    // Measuring the cost must leave the read position alone, since the file is opened from there
    // next.
    EXPECT_EQ(costly->rtell(), 0);
    EXPECT_THROW(VorbisFile file(costly), std::length_error);

    const bytes sine = ogg_test::sine_file(2, 44100, 1.0);
    // The second link differs in channels and rate, so the cost is measured over headers that are
    // not mere repeats.
    std::shared_ptr<kav::Stream> chain = stream_of(joined(sine, ogg_test::sine_file(1, 22050, 1.0, 440, 2)));
    const std::uint64_t cost = vorbis_header_cost(*chain);
    EXPECT_GT(cost, 0u);
    EXPECT_LT(cost, max_vorbis_header_cost / 32) << "real files stay far below";
}

TEST(OggVorbisLimits, CodebooksOfTooManyEntriesAreRefused)
{
    struct Case {
        const char* what;
        // The number of codebook entries as a power of two: 13 gives 8,192, which still passes,
        // and 14 gives 16,384, which is refused.
        int entry_bits;
        bool refused;
    };
    // libvorbis would build the decode table of 2^20 codewords on the stack;
    // the memory it takes would pass.
    for (const Case& c : { Case { "2^20 entries", 20, true }, Case { "2^14 entries", 14, true },
             Case { "the most entries allowed", 13, false } }) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<kav::Stream> file = stream_of(ogg_test::costly_setup_file(1, c.entry_bits));
        // The limit itself is still allowed; only a cost above it counts as refused.
        EXPECT_EQ(vorbis_header_cost(*file) > max_vorbis_header_cost, c.refused);
        EXPECT_EQ(file->rtell(), 0);
        if (c.refused) {
            EXPECT_THROW(VorbisFile refused(file), std::length_error);
        } else {
            // The rest of the setup is sound: libvorbis opens the file.
            EXPECT_NO_THROW(VorbisFile opened(file));
        }
    }
}

/// The built OggVorbis.plg, loaded by zel's own scan of the build folder.
class OggPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unloaded first, so that the scan starts from an empty list whatever an earlier test left
        // loaded.
        zel::unload_stream_plugins();
        zel::load_stream_plugins(nullptr);
        for (zel::stream_plugin& plugin : zel::stream_plugins()) {
            // Points into the engine's own list, so it is valid only until the plug-ins are
            // unloaded in TearDown.
            if (plugin.name == "OggVorbis MultiMedia Stream")
                m_plugin = &plugin;
        }
        ASSERT_NE(m_plugin, nullptr) << "OggVorbis.plg not found in Plugins";
    }

    void TearDown() override
    {
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
    }

    zel::stream_plugin* m_plugin = nullptr;
};

TEST_F(OggPlugin, DescribesItselfAsAMediaStream)
{
    // The function is found by name and cast, so the compiler cannot check its signature: a change
    // to get_kav_plugin_info must be made on both sides.
    auto get_info = reinterpret_cast<get_kav_plugin_info_fn>(m_plugin->library.function("get_kav_plugin_info"));
    ASSERT_NE(get_info, nullptr);
    const kav_plugin_info* info = get_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, get_info()) << "one record for every call";
    EXPECT_EQ(info->size, 152u);
    EXPECT_EQ(info->version, 1u);
    EXPECT_EQ(kav::plugin_name(*info), u"OggVorbis Decoder");
    EXPECT_EQ(info->kind, 2u);
    EXPECT_EQ(info->extra, 0u);
}

/// An Ogg file of a few frames of Theora video and a Vorbis tone, by FFmpeg's encoders.
bytes theora_and_vorbis()
{
    dshow::fixtures::VideoSpec video;
    video.codec = "libtheora";
    video.width = 64;
    video.height = 48;
    video.frames = 5;
    dshow::fixtures::AudioSpec audio;
    audio.codec = "libvorbis";
    audio.seconds = 0.2;
    // The fixture writes to a path, so this file goes through a fresh folder on disk and is read
    // back into memory.
    const std::string path = (kav::testing::fresh_folder("theora") / "theora.ogg").string();
    EXPECT_TRUE(dshow::fixtures::write_media(path, "ogg", &video, &audio));
    return dshow::fixtures::read_file(path);
}

TEST_F(OggPlugin, TakesOnlyOggVorbisAndKeepsTheReadPosition)
{
    const bytes sine = ogg_test::sine_file(1, 22050, 0.5);
    // The first page of a Vorbis file takes 58 bytes: 27 of page header, one segment length and
    // the 30-byte identification header. At 60 bytes that page is whole, but the comment and setup
    // headers are missing.
    const bytes truncated(sine.begin(), sine.begin() + 60);
    bytes ogg_junk = { 'O', 'g', 'g', 'S' };
    // Passes the look at the first letters and has enough bytes for it, so the refusal has to come
    // from the deeper checks.
    ogg_junk.resize(400, 0x5A);
    const struct {
        const char* name;
        bytes data;
        bool taken;
    } cases[] = {
        { "Ogg Vorbis", sine, true },
        { "chained", joined(sine, ogg_test::sine_file(2, 44100, 0.5, 440, 2)), true },
        { "Ogg, not Vorbis", ogg_test::not_vorbis_file(), false },
        { "Ogg with Theora video and Vorbis sound", theora_and_vorbis(), false },
        { "WAV", ogg_test::wav_file(), false },
        { "costly setup", ogg_test::costly_setup_file(), false },
        { "7 bytes", { 'O', 'g', 'g', 'S', 0, 2, 0 }, false },
        { "Ogg then junk", ogg_junk, false },
        { "truncated headers", truncated, false },
        { "junk", bytes(300, 0xA7), false },
        { "empty", {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<kav::Stream> source = stream_of(c.data);
        std::shared_ptr<zel::MultiMediaStream> stream = m_plugin->factory(source);
        EXPECT_EQ(stream != nullptr, c.taken);
        // Checked for refused sources only; a stream that was taken has read on through its
        // headers.
        if (!c.taken) {
            EXPECT_EQ(source->rtell(), 0);
        }
        // The engine's own walk over the plug-ins agrees.
        EXPECT_EQ(zel::MultiMediaStream::create(stream_of(c.data)) != nullptr, c.taken);
    }
    // No source gives an empty stream rather than an exception, since open answers before it
    // touches the pointer.
    EXPECT_EQ(m_plugin->factory(nullptr), nullptr);
}

TEST_F(OggPlugin, PlaysThroughTheMediaPlayerOnTheOpenALDriver)
{
    std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"OpenAL");
    ASSERT_TRUE(driver->init(0, nullptr, 2, 44100, 16));
    zel::MMPlayer player;
    // Long enough that the voice's seven buffers (1.45 s a block) cannot
    // read ahead to the end.
    ASSERT_TRUE(player.open(stream_of(ogg_test::sine_file(2, 44100, 20.0)), 0, 0));
    ASSERT_TRUE(player.is_audio_present());
    EXPECT_EQ(player.get_audio_format(0)->channels, 2u);
    // The player counts in milliseconds, not in the 100-ns units of the streams: 20 s is 20,000.
    EXPECT_EQ(player.duration(0), 20000u);
    EXPECT_TRUE(player.play());
    EXPECT_TRUE(player.is_play());
    // The position is where the voice's updater has read to, ahead of what
    // is heard; it reads on from wherever a seek leaves the stream.
    ASSERT_TRUE(kav::testing::wait_until([&] { return player.position(0) > 0; }, std::chrono::seconds(10),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }))
        << "the voice never read the stream";
    // A block of 256,000 bytes is 1.45 s of 16-bit stereo at 44,100 Hz, so seven of them reach
    // about 10.2 s. A position below 15,000 therefore shows that the seek which follows really
    // moves forward.
    EXPECT_LT(player.position(0), 15000);
    player.seek(15000, 0);
    const std::int64_t after = player.position(0);
    // A range and not one value, because the updater may have read more between the seek and the
    // question.
    EXPECT_GE(after, 15000);
    EXPECT_LT(after, 20000);
    player.close();
}

/// The DirectSound driver on the stand-in's loopback device, rendered by the test.
class DS8Loopback {
public:
    DS8Loopback()
    {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // The loopback device is chosen before the driver is created and initialized, so that the
        // driver opens it instead of a real sound card.
        dsound::use_loopback_device(true, 44100);
        driver = zel::AudioDriver::create_driver(L"DirectSound8");
        driver->init(1, sound_window(), 2, 44100, 16);
    }
    ~DS8Loopback()
    {
        // Undone in the reverse order: both references to the driver go first, the context's and
        // the member's, then the loopback device, and COM last.
        zel::zelContext::instance().audio_driver.reset();
        driver.reset();
        dsound::use_loopback_device(false);
        CoUninitialize();
    }

    /// Renders 10 ms steps until done says so; the mix goes to out.
    template <class Done>
    void render_until(std::vector<float>& out, Done done)
    {
        // 441 frames are 10 ms at 44,100 Hz, each with a left and a right sample.
        std::vector<float> step(441 * 2);
        HRESULT rendered = DS_OK;
        // A failed render ends the wait as well, so that it is reported as its own error at once
        // and not as a timeout after 20 s.
        const bool reached = kav::testing::wait_until([&] { return rendered != DS_OK || done(); },
            std::chrono::seconds(20), [&] {
                rendered = dsound::render(static_cast<IDirectSound8*>(driver->get_native_device()), step.data(), 441);
                if (rendered == DS_OK)
                    out.insert(out.end(), step.begin(), step.end());
                // At the pace of a sound card, so the feeder fills behind the cursor in time.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        // A fatal assertion leaves only this helper; the calling test runs on with whatever has
        // been mixed so far.
        ASSERT_EQ(rendered, DS_OK);
        ASSERT_TRUE(reached) << "playback did not get there";
    }

    std::shared_ptr<zel::AudioDriver> driver;
};

TEST_F(OggPlugin, PlaysThroughTheMediaPlayerOnTheDirectSoundDriver)
{
    // Declared before the player so that it is destroyed after it, and the driver outlives the
    // voice that plays on it.
    DS8Loopback sound;
    zel::MMPlayer player;
    ASSERT_TRUE(player.open(stream_of(ogg_test::sine_file(1, 44100, 2.0, 441)), 0, 0));
    EXPECT_TRUE(player.play());
    std::vector<float> mix;
    // One second of stereo, half the length of the file, so the tone cannot run out while it is
    // measured.
    sound.render_until(mix, [&] { return mix.size() >= 2 * 44100; });
    // The tone arrives in the mix: 441 Hz makes 882 sign changes a second.
    float peak = 0;
    int changes = 0;
    int sounding = 0;
    // Looks at the left channel only, comparing each frame with the one before it.
    for (std::size_t i = 2; i < mix.size(); i += 2) {
        peak = std::max(peak, std::fabs(mix[i]));
        // Pairs with an exact zero are left out, which keeps the silence before the voice starts
        // from thinning the count.
        if (mix[i] == 0 || mix[i - 2] == 0)
            continue;
        ++sounding;
        if ((mix[i] < 0) != (mix[i - 2] < 0))
            ++changes;
    }
    EXPECT_GT(peak, 0.2f);
    // At least half a second must sound, or the frequency below would rest on too few samples.
    EXPECT_GT(sounding, 44100 / 2);
    // Scaled to a second of sounding frames: 441 changes in 22,050 counted frames give 882.
    EXPECT_NEAR(changes * 44100.0 / sounding, 882, 30);
    EXPECT_GT(player.position(0), 0);
    player.close();
}

TEST_F(OggStreamTest, AudioClockFollowsTheDirectSoundVoice)
{
    DS8Loopback sound;
    // Opened after the loopback driver is up, since a stream stays with the driver it found while
    // being opened.
    auto stream = open(ogg_test::sine_file(2, 44100, 1.0));
    std::shared_ptr<OggVorbisAudioStream> audio = stream->audio_stream();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(stream->play());
    std::vector<float> mix;
    // Waits for the track's own clock, not the decoder's position, to pass a quarter of a second
    // (2,500,000 units) of the one-second tone.
    sound.render_until(mix, [&] { return audio->tell() >= units_per_second / 4; });
    EXPECT_GT(audio->samples_played(), 0u);
}

TEST_F(OggStreamTest, OneTrackInTheShapeOfTheFile)
{
    const struct {
        int channels;
        long rate;
    } cases[] = { { 1, 22050 }, { 2, 44100 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels " << c.rate << " Hz");
        // Without this the voice of the previous case would stay at index 0, and audio() would
        // look at a stream that is gone.
        driver->voices.clear();
        const bytes file = ogg_test::sine_file(c.channels, c.rate, 1.0);
        auto stream = open(file);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        EXPECT_TRUE(stream->get_video().empty());
        const zel::audio_format* format = stream->get_audio().front().get_format();
        EXPECT_EQ(format->size, 24u);
        EXPECT_EQ(format->kind, 1u);
        EXPECT_EQ(format->format_tag, 1u);
        EXPECT_EQ(format->channels, static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(format->samples_per_sec, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(format->bits_per_sample, 16u);
        ASSERT_EQ(driver->voices.size(), 1u);
        auto voice = driver->voices.front().lock();
        EXPECT_EQ(voice->channels(), c.channels);
        EXPECT_EQ(voice->samples_per_sec(), c.rate);
        EXPECT_EQ(voice->bits_per_sample(), 16);
        // One unit of slack, because the length comes from vorbisfile as a double and is cut to an
        // integer.
        EXPECT_NEAR(static_cast<double>(stream->size()), units_per_second, 1);
        EXPECT_NEAR(static_cast<double>(audio().size()), units_per_second, 1);
        // Reading in 4,096-byte pieces has to give exactly the samples of a decode in one go, with
        // none lost or repeated between pieces.
        EXPECT_EQ(read_all(audio()), ogg_test::decode(file));
    }
}

/// The speakers of a Vorbis file's channels, in the file's order, as the
/// Vorbis I format places them for three to eight channels.
std::vector<AVChannel> vorbis_speakers(int channels)
{
    switch (channels) {
    case 3:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT };
    case 4:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT };
    case 5:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT };
    // The low-frequency channel comes last in the file but fourth in FFmpeg's order, so a mixer
    // fed in file order would take the front right channel for another speaker.
    case 6:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT,
            AV_CHAN_LOW_FREQUENCY };
    case 7:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT,
            AV_CHAN_BACK_CENTER, AV_CHAN_LOW_FREQUENCY };
    case 8:
        return { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT,
            AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT, AV_CHAN_LOW_FREQUENCY };
    }
    return {};
}

/// libvorbisfile's decode of the file mixed down to stereo by libswresample
/// for its speakers' layout (each channel put in its speaker's place first).
samples mixed_down(const bytes& file, int channels, int rate)
{
    const std::vector<AVChannel> speakers = vorbis_speakers(channels);
    std::uint64_t mask = 0;
    // An AVChannel's value is its bit in the mask: front left, right and centre are bits 0, 1 and
    // 2, so three channels give 7.
    for (AVChannel speaker : speakers)
        mask |= std::uint64_t(1) << speaker;
    AVChannelLayout layout {};
    EXPECT_EQ(av_channel_layout_from_mask(&layout, mask), 0);
    const samples decoded = ogg_test::decode(file);
    samples placed(decoded.size());
    // Moves each sample to its speaker's index in FFmpeg's order. A three-channel frame of left,
    // centre, right becomes left, right, centre. The condition stops before an incomplete last
    // frame.
    for (std::size_t frame = 0; frame + channels <= decoded.size(); frame += channels)
        for (int c = 0; c < channels; ++c)
            placed[frame + static_cast<std::size_t>(av_channel_layout_index_from_channel(&layout, speakers[c]))] = decoded[frame + c];
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* mixer = nullptr;
    // The rate is the same on both sides, so only the channels are mixed; no resampler holds
    // samples back, and one call without a flush is enough.
    EXPECT_EQ(swr_alloc_set_opts2(&mixer, &stereo, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0, nullptr), 0);
    EXPECT_EQ(swr_init(mixer), 0);
    const int frames = static_cast<int>(placed.size() / static_cast<std::size_t>(channels));
    // The converter gives an upper bound for the frames it may make; the buffer is cut to the real
    // count afterwards.
    samples out(2 * static_cast<std::size_t>(swr_get_out_samples(mixer, frames)));
    const auto* in = reinterpret_cast<const std::uint8_t*>(placed.data());
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    const int made = swr_convert(mixer, &target, static_cast<int>(out.size() / 2), &in, frames);
    // An error code is negative and leaves the result empty, which then fails the size comparison
    // in the test.
    out.resize(2 * static_cast<std::size_t>(std::max(made, 0)));
    swr_free(&mixer);
    return out;
}

TEST_F(OggStreamTest, ManyChannelsComeMixedDownWithEachSpeakerInItsPlace)
{
    const struct {
        int channels;
        int rate;
    } cases[] = { { 3, 8000 }, { 4, 22050 }, { 5, 44100 }, { 6, 8000 }, { 6, 48000 }, { 6, 96000 }, { 8, 44100 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels " << c.rate << " Hz");
        driver->voices.clear();
        const bytes file = ogg_test::tones_file(c.channels, c.rate, 0.5);
        auto stream = open(file);
        ASSERT_EQ(stream->get_audio().size(), 1u);
        const zel::audio_format* format = stream->get_audio().front().get_format();
        EXPECT_EQ(format->channels, 2u);
        EXPECT_EQ(format->samples_per_sec, static_cast<std::uint32_t>(c.rate));
        ASSERT_EQ(driver->voices.size(), 1u);
        EXPECT_EQ(driver->voices.front().lock()->channels(), 2);
        // The reference is mixed in one call while the stream converts piece by piece; the two
        // must still agree sample for sample.
        const samples want = mixed_down(file, c.channels, c.rate);
        const samples got = read_all(audio());
        ASSERT_EQ(got.size(), want.size());
        // Compares the place of the first difference with the length, so that a failure names one
        // index instead of printing both sample lists.
        EXPECT_EQ(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin(), static_cast<std::ptrdiff_t>(got.size()))
            << "the first sample that differs";
        // Guards against two silent results, which would also compare as equal.
        EXPECT_GT(crossings(got, 0, got.size(), 2), 0);
    }
}

TEST_F(OggStreamTest, NoDriverMeansNoTracks)
{
    // Takes away the driver that SetUp installed, before the stream looks for one.
    zel::zelContext::instance().audio_driver.reset();
    auto stream = open(ogg_test::sine_file(1, 8000, 0.5));
    EXPECT_FALSE(stream->is_audio_present());
    // The length comes from the file and not from a track, so it is known without a driver too.
    EXPECT_NEAR(static_cast<double>(stream->size()), units_per_second / 2, 1);
    // With no tracks to start, play still succeeds and clears the paused state.
    EXPECT_TRUE(stream->play());
    EXPECT_TRUE(stream->is_play());
}

TEST_F(OggStreamTest, ADriverWithoutVoicesLeavesASilentTrack)
{
    class Voiceless : public zel::test::TestAudioDriver {
    public:
        // Answers without a voice instead of throwing; initialize connects the stream to null and
        // keeps the track in either case.
        std::shared_ptr<zel::AudioSource> create_source(const zel::source_params*) override { return nullptr; }
    };
    zel::zelContext::instance().audio_driver = std::shared_ptr<zel::AudioDriver>(new Voiceless);
    auto stream = open(ogg_test::sine_file(2, 44100, 0.5));
    ASSERT_EQ(stream->get_audio().size(), 1u);
    EXPECT_EQ(stream->get_audio().front().get_format()->channels, 2u);
    EXPECT_TRUE(stream->play());
    stream->pause();
    EXPECT_FALSE(stream->is_play());
}

TEST_F(OggStreamTest, ChainedLinksPlayInOrderOnOneTrack)
{
    const bytes first = ogg_test::sine_file(2, 44100, 1.0, 440, 1);
    const samples head = ogg_test::decode(first);
    {
        SCOPED_TRACE("same format");
        const bytes second = ogg_test::sine_file(2, 44100, 1.0, 660, 2);
        auto stream = open(joined(first, second));
        ASSERT_EQ(stream->get_audio().size(), 1u);
        samples expected = head;
        const samples tail = ogg_test::decode(second);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(read_all(audio(0)), expected);
        // The length covers both links, not just the first one, whose format the track has.
        EXPECT_NEAR(static_cast<double>(stream->size()), 2.0 * units_per_second, 1);
    }
    {
        SCOPED_TRACE("mono 22050 Hz after stereo 44100 Hz");
        const bytes second = ogg_test::sine_file(1, 22050, 1.0, 660, 2);
        auto stream = open(joined(first, second));
        ASSERT_EQ(stream->get_audio().size(), 1u);
        // Voice 1, because the driver's list still holds the entry of the block above, although
        // that stream has ended.
        const samples pcm = read_all(audio(1));
        ASSERT_GE(pcm.size(), head.size());
        EXPECT_TRUE(std::equal(head.begin(), head.end(), pcm.begin())) << "the first link comes first, unchanged";
        // The second link in the first one's format: a second of stereo
        // 44100 Hz, the same in both channels, still at 660 Hz.
        const std::size_t tail = pcm.size() - head.size();
        // One second of stereo is 88,200 samples; the 400 allowed either way are 200 frames for
        // the edges of the rate conversion.
        EXPECT_NEAR(static_cast<double>(tail), 2.0 * 44100, 2.0 * 200);
        for (std::size_t i = head.size(); i + 1 < pcm.size(); i += 2)
            ASSERT_EQ(pcm[i], pcm[i + 1]) << "at " << i;
        // 660 Hz over one second makes 1,320 sign changes. Samples played at the wrong rate would
        // miss this clearly.
        EXPECT_NEAR(crossings(pcm, head.size(), pcm.size(), 2), 1320, 20);
    }
}

TEST_F(OggStreamTest, PositionAdvancesAsTheStreamIsRead)
{
    auto stream = open(ogg_test::sine_file(2, 44100, 2.0));
    EXPECT_EQ(stream->tell(), 0);
    // Half a second of 16-bit stereo: 44,100 frames of 4 bytes, divided by 2.
    std::vector<char> buffer(44100 * 4 / 2);
    std::uint64_t got = 0;
    ASSERT_EQ(audio().read(buffer.data(), buffer.size(), got), zel::AudioStream::read_ok);
    EXPECT_EQ(got, buffer.size());
    const std::int64_t half = stream->tell();
    EXPECT_GE(half, units_per_second / 2);
    // The position is the decoder's and may run a little ahead of what was handed out, so up to a
    // tenth of a second is allowed.
    EXPECT_LT(half, units_per_second / 2 + units_per_second / 10);
    ASSERT_EQ(audio().read(buffer.data(), buffer.size(), got), zel::AudioStream::read_ok);
    // The same tenth is taken off here: the first read may have ended ahead, and the second then
    // advances by less than half a second.
    EXPECT_GE(stream->tell(), half + units_per_second / 2 - units_per_second / 10);
}

TEST_F(OggStreamTest, LoopingOwnerReadsOnFromTheStart)
{
    const bytes file = ogg_test::sine_file(1, 22050, 0.5);
    const samples once = ogg_test::decode(file);
    auto stream = open(file);
    stream->set_loop(true);
    // Room for two full rounds and 1,000 samples more, so one read has to go back to the start
    // twice.
    samples buffer(once.size() * 2 + 1000);
    std::uint64_t got = 0;
    EXPECT_EQ(audio().read(buffer.data(), buffer.size() * 2, got), zel::AudioStream::read_ok);
    // A looping stream fills the whole buffer and reports no end, however often it passes the end
    // of the file.
    EXPECT_EQ(got, buffer.size() * 2);
    EXPECT_FALSE(audio().is_eos());
    EXPECT_TRUE(std::equal(once.begin(), once.end(), buffer.begin()));
    EXPECT_TRUE(std::equal(once.begin(), once.end(), buffer.begin() + static_cast<std::ptrdiff_t>(once.size())));
}

TEST_F(OggStreamTest, EndOfDataWithoutLoop)
{
    const bytes file = ogg_test::sine_file(2, 44100, 1.0);
    // In bytes, two to a sample: a second of stereo at 44,100 Hz is 176,400.
    const std::uint64_t total = ogg_test::decode(file).size() * 2;
    auto stream = open(file);
    std::vector<char> buffer(256000);
    std::uint64_t got = 0;
    // Read up to 10,000 bytes before the end, then ask for 256,000.
    std::uint64_t left = total;
    // Subtracts what was really read, so short reads would be fine too. With 176,400 bytes in all,
    // the first piece asks for 166,400 and leaves the 10,000.
    while (left > 10000) {
        const std::uint64_t piece = std::min<std::uint64_t>(left - 10000, buffer.size());
        ASSERT_EQ(audio().read(buffer.data(), piece, got), zel::AudioStream::read_ok);
        left -= got;
    }
    // The end is reported together with the last bytes, not by an extra empty read; a caller must
    // use them before it stops.
    EXPECT_EQ(audio().read(buffer.data(), 256000, got), zel::AudioStream::read_end);
    EXPECT_EQ(got, 10000u);
    EXPECT_TRUE(audio().is_eos());
    EXPECT_EQ(audio().read(buffer.data(), 100, got), zel::AudioStream::read_end);
    EXPECT_EQ(got, 0u);

    // Starts as a non-null marker, so the check below shows that read_ex itself set it to null.
    void* block = reinterpret_cast<void*>(1);
    long length = 0;
    audio().read_ex(&block, length);
    EXPECT_EQ(length, -2);
    EXPECT_EQ(block, nullptr);
    // With nothing left, read_ex must also cope with a caller that passes no place for the block.
    audio().read_ex(nullptr, length);

    // A seek back makes the data readable again, and says so, to a voice
    // that waits for its bell too.
    auto bell = std::make_shared<zel::DataBell>();
    audio().set_bell(bell);
    ASSERT_EQ(audio().seek(0, 0), 0);
    EXPECT_FALSE(audio().is_eos());
    // With no time to wait and a condition that stays false, only a ring that has already happened
    // can make this true.
    EXPECT_TRUE(bell->wait_for(std::chrono::milliseconds(0), [] { return false; })) << "the bell did not ring";
    audio().set_bell(nullptr);
    EXPECT_EQ(audio().read(buffer.data(), 100000, got), zel::AudioStream::read_ok);
    EXPECT_EQ(got, 100000u);
    // This time the seek goes through the owning stream, after a partial read. The full total
    // afterwards shows that the track starts again at the first byte with no old samples in front.
    EXPECT_EQ(stream->seek(0, 0), 0);
    EXPECT_EQ(audio().read(buffer.data(), total + 100, got), zel::AudioStream::read_end);
    EXPECT_EQ(got, total);
}

TEST_F(OggStreamTest, ReadExHandsOutBlocks)
{
    const bytes file = ogg_test::sine_file(2, 44100, 2.0);
    const samples reference = ogg_test::decode(file);
    auto stream = open(file);
    samples pcm;
    // The file holds 352,800 bytes, so at least two blocks of up to 256,000 are needed; ten turns
    // are a bound against a stream that never answers -2.
    for (int i = 0; i < 10; ++i) {
        void* block = nullptr;
        long length = 0;
        audio().read_ex(&block, length);
        if (length == -2) {
            EXPECT_EQ(block, nullptr);
            break;
        }
        ASSERT_GT(length, 0);
        EXPECT_LE(length, 256000);
        const auto* words = static_cast<const std::int16_t*>(block);
        pcm.insert(pcm.end(), words, words + length / 2);
        // The block belongs to the caller and comes from malloc, so it is released with free and
        // not delete.
        std::free(block);
    }
    EXPECT_EQ(pcm, reference);
}

TEST_F(OggStreamTest, SeeksTakeHundredNanosecondUnits)
{
    const bytes file = ogg_test::sine_file(2, 44100, 2.0);
    const samples reference = ogg_test::decode(file);
    auto stream = open(file);
    // Origin 1 is refused by both the track and the stream, and the position check after them
    // shows that neither moved the decoder.
    EXPECT_EQ(audio().seek(15000000, 1), -1);
    EXPECT_EQ(stream->seek(15000000, 1), -1);
    EXPECT_EQ(stream->tell(), 0) << "a refused seek moves nothing";

    EXPECT_EQ(audio().seek(15000000, 0), 0);
    // 10,000 units are one millisecond.
    EXPECT_NEAR(static_cast<double>(stream->tell()), 15000000, 10000);
    EXPECT_NEAR(static_cast<double>(audio().tell()), 15000000, 10000) << "the clock goes along";
    samples after(2000);
    std::uint64_t got = 0;
    audio().read(after.data(), after.size() * 2, got);
    // 15,000,000 units are 1.5 s, which at 44,100 Hz is frame 66,150; two samples a frame give the
    // index into the reference.
    const std::size_t at = 66150 * 2;
    // Decoding resumed after a seek is held to within 2 steps of the straight decode, not to
    // equality.
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_NEAR(after[i], reference[at + i], 2) << i;

    // Seeking the stream moves the decoder that the track shares, here backwards from where the
    // track had read.
    EXPECT_EQ(stream->seek(5000000, 0), 0);
    EXPECT_NEAR(static_cast<double>(stream->tell()), 5000000, 10000);
    EXPECT_EQ(stream->seek_ms(1000, 0), 0);
    EXPECT_NEAR(static_cast<double>(stream->tell_ms()), 1000, 1);
}

TEST_F(OggStreamTest, CopyTakesTheHandleOver)
{
    auto original = open(ogg_test::sine_file(1, 22050, 1.0));
    // The copy constructor takes a non-const reference because it empties the original: the
    // decoder moves over, while the copy gets no track of its own.
    OggVorbisMMStream copy(*original);
    EXPECT_EQ(copy.size(), original->size());
    EXPECT_EQ(copy.seek(5000000, 0), 0);
    EXPECT_NEAR(static_cast<double>(copy.tell()), 5000000, 10000);
    EXPECT_EQ(original->seek(0, 0), -1) << "the original has no handle now";
    std::vector<char> buffer(1000);
    // Starts at 1, so that the check for 0 shows the read did set it.
    std::uint64_t got = 1;
    // This is still the original's track. Its handle exists but holds no file, so the read ends at
    // once.
    EXPECT_EQ(audio().read(buffer.data(), buffer.size(), got), zel::AudioStream::read_end);
    EXPECT_EQ(got, 0u);

    OggVorbisMMStream assigned;
    // The decoder itself moves on to the third stream, so the position set through the copy comes
    // along without another seek.
    assigned = copy;
    EXPECT_EQ(copy.seek(0, 0), -1);
    EXPECT_NEAR(static_cast<double>(assigned.tell()), 5000000, 10000);
}

}
