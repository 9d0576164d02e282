#include "platform/dsound/mmsystem.h"
#include "src/zel/audio/driver/OpenAL/al_driver.h"
#include "src/zel/audio/driver/OpenAL/al_source.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/tests/wait_until.h"
#include "src/zel/tests/media_parts.h"
#include "src/zel/tests/openal_loopback.h"
#include "src/zel/zel_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {
namespace {

TEST(AudioDriverFactory, PicksTheDriverByItsExactName)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* made;
    };
    const std::vector<Case> cases {
        { L"DirectSound8", L"DirectSound8" },
        { L"OpenAL", L"OpenAL" },
        { L"directsound8", L"DirectSound8" },
        { L"openal", L"DirectSound8" },
        { L"Speaker", L"DirectSound8" },
        { L"", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.name << "\"");
        std::shared_ptr<AudioDriver> driver = AudioDriver::create_driver(c.name);
        EXPECT_EQ(zelContext::instance().audio_driver, driver);
        if (!c.made) {
            EXPECT_EQ(driver, nullptr);
            continue;
        }
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->name(), c.made);
        EXPECT_EQ(driver->get_native_device(), nullptr) << "init is the caller's";
    }
    EXPECT_NE(dynamic_cast<ds8::DS8AudioDriver*>(AudioDriver::create_driver(L"x").get()), nullptr);
    EXPECT_NE(dynamic_cast<OpenAL::OpenALDriver*>(AudioDriver::create_driver(L"OpenAL").get()), nullptr);
    zelContext::uninit();
}

/// Hands out the blocks the test puts in, then -2, or -1 once ended; one
/// that rings rings its voice's bell as blocks come.
class BlockStream : public TestAudioStream {
public:
    explicit BlockStream(bool rings = false)
        : m_rings(rings)
    {
        set_format(2, 44100, 16, -1);
    }
    /// Unlinks the voice before the blocks and their lock go.
    ~BlockStream() override { connect(nullptr); }

    /// Blocks that come; on a stream that had ended, as after a seek.
    void add(long bytes, int count = 1)
    {
        bool was_ended = false;
        {
            std::lock_guard lock(m_lock);
            for (int i = 0; i < count; ++i)
                m_blocks.push_back(bytes);
            was_ended = std::exchange(m_ended, false);
        }
        if (m_rings || was_ended)
            ring_bell();
    }
    bool rings_on_data() const override { return m_rings; }
    /// How often the voice asked for a block.
    int reads()
    {
        std::lock_guard lock(m_lock);
        return m_reads;
    }
    void end()
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
    }
    bool is_eos() override
    {
        std::lock_guard lock(m_lock);
        return m_ended && m_blocks.empty();
    }
    std::size_t left()
    {
        std::lock_guard lock(m_lock);
        return m_blocks.size();
    }
    /// How long before the read that last handed out a block the voice had
    /// read the time before: how long it slept before coming for the block.
    std::chrono::steady_clock::duration sleep_before_last_block()
    {
        std::lock_guard lock(m_lock);
        return m_sleep_before_block;
    }

    void read_ex(void** buffer, long& bytes) override
    {
        std::lock_guard lock(m_lock);
        ++m_reads;
        const auto now = std::chrono::steady_clock::now();
        const auto previous = std::exchange(m_last_read, now);
        *buffer = nullptr;
        if (m_blocks.empty()) {
            bytes = m_ended ? -1 : -2;
            return;
        }
        m_sleep_before_block = now - previous;
        bytes = m_blocks.front();
        m_blocks.pop_front();
        *buffer = std::malloc(static_cast<std::size_t>(bytes));
        std::memset(*buffer, 0x22, static_cast<std::size_t>(bytes));
    }

private:
    const bool m_rings;
    std::mutex m_lock;
    std::deque<long> m_blocks;
    bool m_ended = false;
    int m_reads = 0;
    std::chrono::steady_clock::time_point m_last_read {};
    std::chrono::steady_clock::duration m_sleep_before_block {};
};

/// 10 ms of 44100 Hz 16-bit stereo.
constexpr long block_bytes = 1764;

/// The longest a voice whose stream rings sleeps while it has nothing queued.
constexpr auto idle_timer = std::chrono::milliseconds(1000);

bool eventually(const std::function<bool()>& condition)
{
    return kav::testing::wait_until(condition, std::chrono::seconds(5));
}

class OpenALTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No real sound card: the null device, set before OpenAL first reads its settings.
        setenv("ALSOFT_DRIVERS", "null", 0);
        driver = std::make_shared<OpenAL::OpenALDriver>();
        ASSERT_NO_THROW(driver->init(1, nullptr, 2, 44100, 16));
    }

    std::shared_ptr<OpenAL::OpenALSource> voice(long channels = 2, long bits = 16)
    {
        source_params params { static_cast<std::int32_t>(channels), 44100, static_cast<std::int32_t>(bits), 0, 0 };
        return std::dynamic_pointer_cast<OpenAL::OpenALSource>(driver->create_source(&params));
    }

    static ALint source_state(const OpenAL::OpenALSource& source)
    {
        ALint state = 0;
        alGetSourcei(source.source(), AL_SOURCE_STATE, &state);
        return state;
    }

    std::shared_ptr<OpenAL::OpenALDriver> driver;
};

TEST_F(OpenALTest, DriverVolumeIsTheWaveOutVolume)
{
    struct Case {
        long percent;
        DWORD written;
        long read;
    };
    const std::vector<Case> cases {
        { 100, 0xFFFFFFFF, 100 },
        { 50, 0x7FFF7FFF, 49 },
        { 0, 0, 0 },
        { 150, 0xFFFFFFFF, 100 },
        { -5, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        driver->set_volume(c.percent);
        DWORD volume = 1;
        waveOutGetVolume(nullptr, &volume);
        EXPECT_EQ(volume, c.written);
        EXPECT_EQ(driver->get_volume(), c.read);
    }
    EXPECT_NE(driver->get_native_device(), nullptr);
    EXPECT_EQ(driver->get_native_buffer(), nullptr);
}

TEST_F(OpenALTest, FormatsAndVoiceGains)
{
    struct Case {
        long bits, channels;
        int format;
    };
    const std::vector<Case> cases {
        { 8, 1, AL_FORMAT_MONO8 }, { 8, 2, AL_FORMAT_STEREO8 }, { 16, 1, AL_FORMAT_MONO16 },
        { 16, 2, AL_FORMAT_STEREO16 }, { 24, 2, 0 }, { 16, 6, 0 }, { 32, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.channels << " ch");
        EXPECT_EQ(OpenAL::OpenALSource::format_of(c.bits, c.channels), c.format);
        EXPECT_EQ(voice(c.channels, c.bits) != nullptr, c.format != 0);
    }

    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->AudioSource::name(), L"OpenALSource Example");
    EXPECT_EQ(source->kav::ThreadOfControl::name(), "OpenAL updater thread");
    EXPECT_EQ(source->volume(), 100);
    for (const auto& [percent, gain] : std::vector<std::pair<short, float>> { { 150, 1.0f }, { 50, 0.5f } }) {
        source->set_volume(percent);
        ALfloat value = -1;
        alGetSourcef(source->source(), AL_GAIN, &value);
        EXPECT_FLOAT_EQ(value, gain);
    }
    EXPECT_EQ(source->volume(), 50);
}

TEST_F(OpenALTest, PlaysWhenDataArrivesAndRestartsAfterRunningDry)
{
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.connect(source.get());
    EXPECT_TRUE(source->play()) << "before any data";
    EXPECT_TRUE(source->play_wanted());

    // A quarter of a second, so that a test thread slowed by a loaded machine still sees it play.
    stream.add(block_bytes * 5, 5);
    ASSERT_TRUE(eventually([&] { return source_state(*source) == AL_PLAYING; }));
    // The blocks play out; the source stops by itself and play stays wanted.
    ASSERT_TRUE(eventually([&] { return source->free_count() == 7 && source_state(*source) == AL_STOPPED; }));
    EXPECT_TRUE(source->play_wanted());
    EXPECT_EQ(source->pending_count(), 0u);

    stream.add(block_bytes, 2);
    EXPECT_TRUE(eventually([&] { return stream.left() == 0 && source->free_count() == 7; }));
}

TEST_F(OpenALTest, DataIsTakenAsItComesAndAStreamThatRingsOrEndedIsNotAskedOnATimer)
{
    enum class Kind { polled, rings, ended };
    for (const Kind kind : { Kind::polled, Kind::rings, Kind::ended }) {
        SCOPED_TRACE(kind == Kind::polled ? "a stream that does not ring"
                : kind == Kind::rings     ? "a stream that rings"
                                          : "a stream that ended, and has data again as after a seek");
        std::shared_ptr<OpenAL::OpenALSource> source = voice();
        BlockStream stream(kind == Kind::rings);
        stream.connect(source.get());
        EXPECT_TRUE(source->play());
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (kind == Kind::ended)
                stream.end();
            // Everything played and taken back: a voice that waits for its
            // stream's bell sleeps long now, and must wake at the ring.
            ASSERT_TRUE(eventually([&] { return source->free_count() == 7 && source_state(*source) != AL_PLAYING; }));
            // Added just after one of the voice's reads, the block is taken
            // at the ring (or the short poll of a stream that does not ring),
            // long before the voice's idle timer would wake it: a voice that
            // slept its full idle time before taking the block waited for the
            // timer, however loaded the machine.
            const int reads = stream.reads();
            ASSERT_TRUE(eventually([&] { return stream.reads() > reads; }));
            stream.add(block_bytes * 5);
            ASSERT_TRUE(eventually([&] { return stream.left() == 0; }));
            EXPECT_LT(stream.sleep_before_last_block(), idle_timer) << "the block waited for a timer";
        }
        if (kind == Kind::polled)
            continue;
        if (kind == Kind::ended)
            stream.end();
        ASSERT_TRUE(eventually([&] { return source->free_count() == 7 && source_state(*source) != AL_PLAYING; }));
        const int before = stream.reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LE(stream.reads() - before, 2) << "an idle voice asked its stream on a timer";
    }
}

TEST_F(OpenALTest, AStreamLongerThanThePoolPlaysWithoutAGap)
{
    // Two seconds in blocks of 100 ms, three times what the pool holds,
    // mixed on the loopback device in 10 ms steps at the pace of a sound
    // card: while every buffer is queued the updater sleeps, and it must
    // wake as each buffer plays out to queue the next in time.
    OpenALLoopback loopback(44100);
    ASSERT_TRUE(loopback.valid());
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.add(block_bytes * 10, 20);
    stream.connect(source.get());
    ASSERT_TRUE(eventually([&] { return source->free_count() == 0; }));
    EXPECT_TRUE(source->play());
    // Every sample of a block is 0x2222.
    constexpr double level = 0x2222 / 32768.0;
    const auto begun = std::chrono::steady_clock::now();
    for (int step = 0; step < 190; ++step) {
        std::this_thread::sleep_until(begun + std::chrono::milliseconds(10) * step);
        const std::vector<float> out = loopback.render(441);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], level, 1e-4) << "at " << step * 10 << " ms, sample " << i;
    }
}

/// Hands out one block of mono PCM, then nothing.
class MonoBlock : public TestAudioStream {
public:
    MonoBlock(std::vector<std::uint8_t> bytes, std::uint32_t bits)
        : m_bytes(std::move(bytes))
    {
        set_format(1, 44100, bits, -1);
    }
    ~MonoBlock() override { connect(nullptr); }

    void read_ex(void** buffer, long& bytes) override
    {
        *buffer = nullptr;
        bytes = -2;
        if (m_given.exchange(true))
            return;
        *buffer = std::malloc(m_bytes.size());
        std::memcpy(*buffer, m_bytes.data(), m_bytes.size());
        bytes = static_cast<long>(m_bytes.size());
    }
    bool given() const { return m_given.load(); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::atomic<bool> m_given { false };
};

TEST_F(OpenALTest, MonoPlaysAtItsLevelOnBothSides)
{
    // The voices mix into OpenAL Soft's loopback device, rendered here.
    OpenALLoopback loopback(44100);
    ASSERT_TRUE(loopback.valid());
    for (long bits : { 16L, 8L }) {
        SCOPED_TRACE(bits);
        const int frames = 2205;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * bits / 8));
        std::vector<double> levels(frames);
        for (int i = 0; i < frames; ++i) {
            const int value = (i * 997) % 50000 - 25000;
            if (bits == 16) {
                const auto sample = static_cast<std::int16_t>(value);
                std::memcpy(bytes.data() + 2 * i, &sample, 2);
                levels[static_cast<std::size_t>(i)] = value / 32768.0;
            } else {
                bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((value >> 8) + 128);
                levels[static_cast<std::size_t>(i)] = (value >> 8) / 128.0;
            }
        }
        std::shared_ptr<OpenAL::OpenALSource> source = voice(1, bits);
        ASSERT_TRUE(source);
        MonoBlock stream(bytes, static_cast<std::uint32_t>(bits));
        stream.connect(source.get());
        EXPECT_TRUE(source->play());
        ASSERT_TRUE(eventually([&] { return stream.given() && source_state(*source) == AL_PLAYING; }));
        const std::vector<float> out = loopback.render(frames);
        for (int i = 0; i < frames; ++i) {
            ASSERT_NEAR(out[2 * i], levels[i], 2e-3) << "left, frame " << i;
            ASSERT_NEAR(out[2 * i + 1], levels[i], 2e-3) << "right, frame " << i;
        }
        stream.connect(nullptr);
        source.reset();
    }
}

TEST_F(OpenALTest, AVoiceThatRanDryPlaysOnlyWhatComesAfter)
{
    // The voice's own calls, without its updater, on the loopback device:
    // the first block plays out and the source stops, with its buffer still
    // queued (the updater has not taken it back yet). What restarts it must
    // play what came after, once, and not that block again.
    OpenALLoopback loopback(44100);
    ASSERT_TRUE(loopback.valid());
    constexpr int frames = 441;
    auto block = [](std::int16_t level) {
        auto* samples = static_cast<std::int16_t*>(std::malloc(frames * 2 * sizeof(std::int16_t)));
        std::fill(samples, samples + frames * 2, level);
        return samples;
    };
    enum class Restart { new_block, play_after_pause, block_while_paused };
    for (const Restart restart : { Restart::new_block, Restart::play_after_pause, Restart::block_while_paused }) {
        SCOPED_TRACE(restart == Restart::new_block ? "a new block restarts it"
                : restart == Restart::play_after_pause ? "play after a pause restarts it"
                                                       : "play restarts it after a block came while paused");
        source_params params { 2, 44100, 16, 0, 0 };
        auto source = std::make_shared<OpenAL::OpenALSource>(params, L"voice");
        EXPECT_TRUE(source->play());
        EXPECT_TRUE(source->queue_data(block(8000), frames * 4, 0));
        std::vector<float> out = loopback.render(frames);
        EXPECT_NEAR(out[0], 8000 / 32768.0, 1e-4);
        EXPECT_NEAR(out[2 * frames - 1], 8000 / 32768.0, 1e-4);
        ASSERT_EQ(source_state(*source), AL_STOPPED) << "ran dry";
        if (restart != Restart::new_block) {
            EXPECT_TRUE(source->pause());
        }
        if (restart != Restart::play_after_pause) {
            EXPECT_TRUE(source->queue_data(block(-3000), frames * 4, 0.01)) << "queued on the source that ran dry";
        }
        if (restart != Restart::new_block) {
            EXPECT_TRUE(source->play());
        }
        // The new block (or nothing), then silence.
        out = loopback.render(2 * frames);
        int off = -1;
        for (int i = 0; i < 2 * frames && off < 0; ++i) {
            const double want = i < frames && restart != Restart::play_after_pause ? -3000 / 32768.0 : 0.0;
            if (std::abs(out[2 * i] - want) > 1e-4 || std::abs(out[2 * i + 1] - want) > 1e-4)
                off = i;
        }
        EXPECT_EQ(off, -1) << "the first frame off after the restart, at " << (off < 0 ? 0.0f : out[2 * off] * 32768);
    }
}

TEST_F(OpenALTest, StopDropsTheQueueAndTheUpdaterRefills)
{
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.add(block_bytes * 20, 10);
    stream.connect(source.get());
    ASSERT_TRUE(eventually([&] { return source->free_count() == 0; })) << "the pool fills without play";
    EXPECT_EQ(source_state(*source), AL_INITIAL);
    EXPECT_EQ(stream.left(), 3u);
    EXPECT_TRUE(source->play());
    EXPECT_EQ(source_state(*source), AL_PLAYING);

    EXPECT_TRUE(source->stop());
    EXPECT_FALSE(source->play_wanted());
    EXPECT_EQ(source->free_count(), 7u) << "the stopped queue is dropped at once";
    ASSERT_TRUE(eventually([&] { return stream.left() == 0; })) << "refilled from the stream";
    EXPECT_EQ(source_state(*source), AL_INITIAL) << "rewound, not started again by the refill";
    // The refill waits for play, however long that takes: OpenAL would count
    // buffers queued on a stopped source as played, and the updater take them back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source->free_count(), 4u);
    EXPECT_TRUE(source->play());
    EXPECT_EQ(source_state(*source), AL_PLAYING);
    EXPECT_TRUE(source->pause());
    EXPECT_EQ(source_state(*source), AL_PAUSED);

    source->clear();
    EXPECT_EQ(source->pending_count(), 0u);
    EXPECT_EQ(source->free_count(), 7u);
}

TEST_F(OpenALTest, StopWakesAWaitForTheDrain)
{
    // Not playing, with data to spare: the pool stays full (the updater
    // refills what a stop drops), so only the stop's wake ends the wait.
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.add(block_bytes, 200);
    stream.connect(source.get());
    ASSERT_TRUE(eventually([&] { return source->free_count() == 0; }));
    auto waiting = std::async(std::launch::async, [&] { source->wait_drained(); });
    // The wait may begin after a stop; each stop wakes whatever waits then.
    bool woken = false;
    for (int i = 0; i < 100 && !woken; ++i) {
        source->stop();
        woken = waiting.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    }
    EXPECT_TRUE(woken);
    if (!woken) {
        stream.end();
        source->clear();
    }
    waiting.wait();
}

TEST_F(OpenALTest, RefusedBlocksLeaveThePoolWhole)
{
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.add(3, 9);
    stream.connect(source.get());
    ASSERT_TRUE(eventually([&] { return stream.left() == 0; }));
    EXPECT_EQ(source->free_count(), 7u);
    EXPECT_EQ(source->pending_count(), 0u);
    stream.add(block_bytes);
    EXPECT_TRUE(eventually([&] { return stream.left() == 0 && source->pending_count() == 1; }))
        << "a whole block still queues";
}

TEST_F(OpenALTest, DestroyingAVoiceEndsItsUpdater)
{
    std::shared_ptr<OpenAL::OpenALSource> source = voice();
    BlockStream stream;
    stream.add(block_bytes * 100, 9);
    stream.connect(source.get());
    ASSERT_TRUE(source->play());
    ASSERT_TRUE(eventually([&] { return source->free_count() == 0; }));
    const auto start = std::chrono::steady_clock::now();
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(stream.source(), nullptr);
}

}
}
