#include "platform/com/objbase.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/win32/synch.h"
#include "platform/win32/winuser.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio/driver/ds8/ds8_audiosrc.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/zel/tests/media_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

constexpr DWORD rate = 44100;
/// 10 ms of 44100 Hz: one notification step.
constexpr DWORD step_frames = 441;

/// 16-bit stereo PCM of a byte pattern: a number of bytes, then the end
/// status; or, with dry set, -2 after each read of dry_bytes.
class PcmStream : public TestAudioStream {
public:
    explicit PcmStream(std::uint64_t bytes) : m_left(bytes) { set_format(2, rate, 16, -1); }
    /// Unlinks the voice before the counters go.
    ~PcmStream() override { connect(nullptr); }

    int read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read) override
    {
        const std::uint64_t limit = dry_bytes >= 0 ? static_cast<std::uint64_t>(dry_bytes) : bytes;
        bytes_read = std::min({ bytes, m_left, limit });
        std::memset(buffer, 0x55, bytes_read);
        m_left -= bytes_read;
        delivered += bytes_read;
        ++reads;
        if (bytes_read == bytes)
            return read_ok;
        return m_left == 0 ? read_end : read_short;
    }

    std::atomic<int> reads { 0 };
    std::atomic<std::uint64_t> delivered { 0 };
    long dry_bytes = -1;

private:
    std::uint64_t m_left;
};

class DS8Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        dsound::use_loopback_device(true, rate);
    }

    void TearDown() override
    {
        driver.reset();
        dsound::use_loopback_device(false);
        CoUninitialize();
    }

    void init()
    {
        driver = std::make_shared<ds8::DS8AudioDriver>();
        driver->init(1, sound_window(), 2, rate, 16);
    }

    std::shared_ptr<ds8::DS8AudioSource> voice(long channels = 2, long samples = rate, long bits = 16,
        std::uint64_t milliseconds = 0)
    {
        source_params params;
        params.channels = static_cast<std::int32_t>(channels);
        params.samples_per_sec = static_cast<std::int32_t>(samples);
        params.bits_per_sample = static_cast<std::int32_t>(bits);
        params.buffer_length = milliseconds;
        return std::dynamic_pointer_cast<ds8::DS8AudioSource>(driver->create_source(&params));
    }

    /// Renders frames of the device's mix: the clock of every voice.
    void render(DWORD frames = step_frames)
    {
        std::vector<float> out(frames * 2);
        ASSERT_EQ(dsound::render(static_cast<IDirectSound8*>(driver->get_native_device()), out.data(), frames), DS_OK);
    }

    /// Renders one step; when the play cursor passed one of the voice's
    /// notification positions, waits until the feeder has read from the stream
    /// for it. Then counts what was played, as a reader of the stream's clock
    /// would.
    void step(PcmStream& stream, DWORD frames = step_frames)
    {
        auto* source = static_cast<ds8::DS8AudioSource*>(stream.source());
        ASSERT_NE(source, nullptr);
        const int before = stream.reads.load();
        DWORD from = 0;
        source->buffer()->GetCurrentPosition(&from, nullptr);
        render(frames);
        DWORD status = 0;
        source->buffer()->GetStatus(&status);
        // A position is passed when it lies in [from, from + moved) round the ring.
        const DWORD moved = status & DSBSTATUS_PLAYING ? frames * 4 : 0;
        const bool passed = std::any_of(source->positions().begin(), source->positions().end(),
            [&](const DSBPOSITIONNOTIFY& n) { return (n.dwOffset + source->ring_size() - from) % source->ring_size() < moved; });
        if (passed)
            wait_for_read(stream, before);
        // The fill counts under the voice lock after its read; counting again
        // waits for it to end and adds only what the cursor moved since.
        source->update_position();
    }

    /// Waits until the stream was read more than before times.
    void wait_for_read(PcmStream& stream, int before)
    {
        ASSERT_TRUE(kav::testing::wait_until([&] { return stream.reads.load() != before; }, std::chrono::seconds(5)))
            << "the feeder did not fill";
    }

    LONG buffer_volume(ds8::DS8AudioSource& source)
    {
        LONG volume = 1;
        source.buffer()->GetVolume(&volume);
        return volume;
    }

    std::shared_ptr<ds8::DS8AudioDriver> driver;
};

TEST_F(DS8Test, RingsAndNotificationsFollowTheFormat)
{
    init();
    struct Case {
        long channels, samples, bits;
        std::uint64_t milliseconds;
        DWORD ring;
        DWORD middle;
    };
    // 210 ms of 22050 Hz mono is 9261 bytes, and half of the 9261 frames of the
    // default ring is 4630.5: the ring and its middle keep to whole frames.
    const std::vector<Case> cases {
        { 2, 44100, 16, 0, 37044, 18520 },
        { 1, 8000, 8, 100, 1200, 600 },
        { 1, 8000, 16, 500, 8000, 4000 },
        { 1, 22050, 16, 0, 9260, 4630 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " Hz " << c.bits << " bits " << c.channels << " ch");
        std::shared_ptr<ds8::DS8AudioSource> source = voice(c.channels, c.samples, c.bits, c.milliseconds);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->ring_size(), c.ring);
        ASSERT_EQ(source->positions().size(), 2u);
        EXPECT_EQ(source->positions()[0].dwOffset, 0u);
        EXPECT_EQ(source->positions()[1].dwOffset, c.middle);
        EXPECT_EQ(source->state(), AudioSource::state_none);
        EXPECT_EQ(source->AudioSource::name(), L"Пример Example");
        EXPECT_EQ(source->kav::ThreadOfControl::name(), "DS8AudioSource updater thread");
        EXPECT_EQ(source->volume(), 100);
    }
}

TEST_F(DS8Test, VolumesMapToHundredthsOfADecibel)
{
    const std::vector<std::pair<long, LONG>> table { { 100, 0 }, { 75, -287 }, { 50, -693 }, { 25, -1386 },
        { 10, -2302 }, { 1, -4605 }, { 0, -10000 }, { 150, 0 }, { -5, -10000 } };
    for (const auto& [percent, volume] : table) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(ds8::percent_to_volume(percent), volume);
    }

    init();
    EXPECT_EQ(driver->get_volume(), 100);
    driver->set_volume(150);
    EXPECT_EQ(driver->get_volume(), 100);
    driver->set_volume(-5);
    EXPECT_EQ(driver->get_volume(), 0);

    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    source->set_volume(150);
    EXPECT_EQ(source->volume(), 100);
    EXPECT_EQ(buffer_volume(*source), 0);
    source->set_volume(-5);
    EXPECT_EQ(source->volume(), 0);
    EXPECT_EQ(buffer_volume(*source), -10000);
    source->mute(true);
    source->set_volume(50);
    EXPECT_EQ(source->volume(), 50);
    EXPECT_EQ(buffer_volume(*source), -10000);
    source->mute(false);
    EXPECT_EQ(buffer_volume(*source), -693);
}

TEST_F(DS8Test, PlaybackFollowsTheStateTable)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    EXPECT_FALSE(source->play());
    EXPECT_TRUE(source->pause());
    EXPECT_TRUE(source->stop());
    EXPECT_EQ(source->state(), AudioSource::state_none);

    stream.connect(source.get());
    EXPECT_EQ(source->state(), AudioSource::state_stopped);
    struct Move {
        const char* operation;
        long state;
    };
    const std::vector<Move> moves {
        { "pause", 2 }, { "stop", 2 }, { "suspend", 2 }, { "play", 1 }, { "play", 1 }, { "pause", 3 },
        { "suspend", 3 }, { "play", 1 }, { "suspend", 4 }, { "play", 1 }, { "suspend", 4 }, { "pause", 3 },
        { "stop", 2 }, { "play", 1 }, { "stop", 2 },
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.operation);
        const std::string operation = move.operation;
        if (operation == "play")
            EXPECT_TRUE(source->play());
        else if (operation == "pause")
            EXPECT_TRUE(source->pause());
        else if (operation == "stop")
            EXPECT_TRUE(source->stop());
        else
            source->suspend();
        EXPECT_EQ(source->state(), move.state);
    }
    source->play();
    stream.connect(nullptr);
    EXPECT_EQ(source->state(), AudioSource::state_none);
    EXPECT_EQ(source->stream(), nullptr);
}

TEST_F(DS8Test, PlayedSamplesReachTheStreamClockAndSilenceDoesNot)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    const std::uint64_t data_frames = 10 * step_frames + 100;
    PcmStream stream(data_frames * 4);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    // The ring starts silent. The fill as the cursor passes its start writes
    // the 10 ms just played; the cursor then moves over silence, which counts
    // for nothing, until the fill in the middle writes the rest of that half.
    for (int i = 0; i < 10; ++i)
        step(stream);
    EXPECT_EQ(stream.samples_played(), step_frames) << "silence is not counted";
    // From there each step counts what it played.
    step(stream);
    step(stream);
    EXPECT_EQ(stream.samples_played(), 3u * step_frames) << "counted as rendered";
    EXPECT_EQ(stream.tell(), static_cast<std::int64_t>(3ull * step_frames * 10000000ull / rate));

    // The data ends: the ring plays on with silence, which is never counted.
    for (int i = 0; i < 40; ++i)
        step(stream);
    EXPECT_EQ(stream.delivered.load(), data_frames * 4);
    EXPECT_EQ(stream.samples_played(), data_frames);
    EXPECT_EQ(source->state(), AudioSource::state_playing);
    EXPECT_EQ(source->samples_played(), data_frames);
}

// A wake with the play cursor where the last fill left it finds the ring full: nothing is read over data that has
// not played yet.
TEST_F(DS8Test, AFullRingTakesNoDataUntilTheCursorMoves)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    // The fill as the cursor passes the middle writes up to the cursor.
    for (int i = 0; i < 11; ++i)
        step(stream);
    const std::uint64_t delivered = stream.delivered.load();
    EXPECT_EQ(delivered, 11u * step_frames * 4);
    for (int i = 0; i < 3; ++i) {
        SetEvent(source->positions()[0].hEventNotify);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(stream.delivered.load(), delivered);
    // The cursor moves on without passing a position; a wake takes what it moved over.
    const int reads = stream.reads.load();
    render();
    SetEvent(source->positions()[0].hEventNotify);
    wait_for_read(stream, reads);
    source->update_position();
    EXPECT_EQ(stream.delivered.load(), delivered + step_frames * 4) << "one step's worth once the cursor moved";
}

TEST_F(DS8Test, AStreamThatRunsDryGetsSilenceUntilItHasDataAgain)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    stream.dry_bytes = 0;
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    for (int i = 0; i < 5; ++i)
        step(stream);
    EXPECT_EQ(stream.samples_played(), 0u) << "nothing but silence";

    // Some bytes each time: the data is counted once it is played, no more.
    stream.dry_bytes = 400;
    for (int i = 0; i < 30; ++i)
        step(stream);
    EXPECT_LE(stream.delivered.load(), 30u * 400);
    EXPECT_LE(stream.samples_played(), stream.delivered.load() / 4);
    EXPECT_GT(stream.samples_played(), 0u);
}

TEST_F(DS8Test, StopAndReconnectSilenceTheRing)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    for (int i = 0; i < 3; ++i)
        step(stream);
    const std::uint64_t counted = stream.samples_played();
    EXPECT_TRUE(source->stop());
    EXPECT_EQ(source->samples_played(), 0u);
    ASSERT_TRUE(source->play());
    step(stream);
    EXPECT_EQ(stream.samples_played(), counted + step_frames) << "the stream's clock goes on";

    PcmStream other(1 << 20);
    other.connect(source.get());
    EXPECT_EQ(source->state(), AudioSource::state_stopped);
    EXPECT_EQ(stream.source(), nullptr);
    DWORD play = 1;
    source->buffer()->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);
}

TEST_F(DS8Test, LostBuffersAreRestoredBeforeResuming)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    step(stream);
    ASSERT_TRUE(source->pause());
    ASSERT_EQ(dsound::lose_buffer(source->buffer(), 2), DS_OK);
    EXPECT_TRUE(source->play());
    DWORD status = 0;
    source->buffer()->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_BUFFERLOST, 0u);
    EXPECT_NE(status & DSBSTATUS_PLAYING, 0u);
}

TEST_F(DS8Test, InitFailuresAndVoicesWithoutADevice)
{
    auto uninitialised = std::make_shared<ds8::DS8AudioDriver>();
    source_params params { 2, 44100, 16, 0, 0 };
    EXPECT_EQ(uninitialised->create_source(&params), nullptr);
    EXPECT_EQ(uninitialised->name(), L"DirectSound8");

    struct Case {
        long mode;
        HWND window;
        const char* text;
    };
    const std::vector<Case> cases {
        { 2, sound_window(), "invalid parametrs" },
        { 1, nullptr, "not create or init DirectSound8" },
        { 1, sound_window(), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto made = std::make_shared<ds8::DS8AudioDriver>();
        if (!c.text) {
            EXPECT_NO_THROW(made->init(c.mode, c.window, 2, 44100, 16));
            EXPECT_NE(made->get_native_device(), nullptr);
            continue;
        }
        try {
            made->init(c.mode, c.window, 2, 44100, 16);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(made->get_native_device(), nullptr);
        EXPECT_EQ(made->create_source(&params), nullptr);
    }
}

TEST_F(DS8Test, DestroyingAPlayingVoiceEndsItsFeeder)
{
    init();
    std::shared_ptr<ds8::DS8AudioSource> source = voice();
    PcmStream stream(1 << 20);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    step(stream);
    const auto start = std::chrono::steady_clock::now();
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(stream.source(), nullptr);
}

}
}
