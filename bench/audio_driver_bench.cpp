// Playing 10 s of 44,100 Hz 16-bit stereo PCM from an in-memory audio stream
// through each of zel's voices, on a loopback device rendered in 10 ms steps
// at the pace of real time (each step when a device would mix it), against the
// same PCM queued into OpenAL buffers directly on a loopback device of the same
// format, paced alike. Rendered faster than real time, the voices' threads
// would be woken more often than a sound card ever makes them. Each case reports the process's CPU time per
// second of audio as its manual time, so that the feeder, updater and pump
// threads count as much as the rendering thread.
//   DS8VoicePlayback    the DirectSound voice on the stand-in's loopback
//                       device; the test waits (asleep) only when the feeder
//                       falls three quarters of a ring behind, and follows it
//                       at the end.
//   OpenALVoicePlayback the OpenAL voice on an OpenAL Soft loopback device
//                       made current for the process; before each step the
//                       test waits (asleep) until the updater has queued the
//                       data the step plays.
#include "platform/com/objbase.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/win32/windows.h"
#include "src/zel/audio/driver/OpenAL/al_source.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/zel/audio_driver.h"
#include "src/zel/audio_source.h"
#include "src/zel/audio_stream.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int k_rate = 44100;
constexpr int k_seconds = 10;
constexpr std::size_t k_frame_bytes = 4;
constexpr int k_step_frames = k_rate / 100;
constexpr std::size_t k_step_bytes = k_step_frames * k_frame_bytes;
constexpr std::size_t k_total_frames = static_cast<std::size_t>(k_rate) * k_seconds;
/// The blocks an OpenAL voice takes: as many as a decoder hands out at once.
constexpr std::size_t k_block_bytes = 256000;

// Off screen, whatever the session offers: the DirectSound device wants a window.
const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    return true;
}();

const std::vector<char>& pcm()
{
    static const std::vector<char> bytes = [] {
        std::vector<char> data(k_total_frames * k_frame_bytes);
        auto* samples = reinterpret_cast<std::int16_t*>(data.data());
        for (std::size_t i = 0; i < k_total_frames; ++i) {
            const auto value = static_cast<std::int16_t>(12000 * std::sin(i * 0.0627));
            samples[2 * i] = value;
            samples[2 * i + 1] = value;
        }
        return data;
    }();
    return bytes;
}

/// Sleeps until the moment a device would mix the given step of a play that began at start.
void pace(std::chrono::steady_clock::time_point start, std::size_t step)
{
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * step);
}

double process_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// The PCM as a stream: read copies it out, read_ex hands out malloc'ed blocks.
/// The test thread waits on it for the voice's threads.
class PcmStream : public zel::AudioStream {
public:
    PcmStream()
    {
        m_format.kind = 1;
        m_format.format_tag = 1;
        m_format.channels = 2;
        m_format.samples_per_sec = k_rate;
        m_format.bits_per_sample = 16;
        m_total_samples = static_cast<std::int64_t>(k_total_frames);
    }
    /// Unlinks the voice before the counters go.
    ~PcmStream() override { connect(nullptr); }

    std::int64_t seek(std::int64_t, int) override { return -1; }

    int read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read) override
    {
        const std::size_t n = take(bytes, buffer);
        bytes_read = n;
        if (n == bytes)
            return read_ok;
        return n == 0 ? read_end : read_short;
    }

    void read_ex(void** buffer, long& bytes) override
    {
        *buffer = nullptr;
        bytes = -2;
        const std::size_t n = std::min<std::size_t>(k_block_bytes, pcm().size() - m_offset);
        if (n == 0)
            return;
        *buffer = std::malloc(n);
        bytes = static_cast<long>(take(n, *buffer));
    }

    void clear_data() override { }
    bool is_eos() override { return m_offset == pcm().size(); }

    // The test thread looks at the counters every step: without the lock
    // unless it has to wait, so that the looking costs next to nothing.
    std::size_t delivered() const { return m_delivered.load(); }
    std::uint64_t reads() const { return m_reads.load(); }
    /// Waits until the count of reads passes seen; false after the timeout.
    bool wait_reads_beyond(std::uint64_t seen, std::chrono::milliseconds timeout)
    {
        return wait_for(timeout, [&] { return m_reads.load() > seen; });
    }
    /// Waits until bytes have been handed out, or all of them; false after the timeout.
    bool wait_delivered(std::size_t bytes, std::chrono::milliseconds timeout)
    {
        return wait_for(timeout, [&] { return m_delivered.load() >= std::min(bytes, pcm().size()); });
    }

private:
    std::size_t take(std::size_t wanted, void* out)
    {
        const std::size_t n = std::min(wanted, pcm().size() - m_offset);
        std::memcpy(out, pcm().data() + m_offset, n);
        m_offset += n;
        {
            // Changed under the lock, so that a waiter that found them short is asleep before the notification.
            std::lock_guard lock(m_lock);
            ++m_reads;
            m_delivered = m_offset;
        }
        m_changed.notify_one();
        return n;
    }

    template <class Ready>
    bool wait_for(std::chrono::milliseconds timeout, Ready ready)
    {
        if (ready())
            return true;
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, ready);
    }

    std::size_t m_offset = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<std::uint64_t> m_reads { 0 };
    std::atomic<std::size_t> m_delivered { 0 };
};

zel::source_params stereo_params()
{
    zel::source_params params;
    params.channels = 2;
    params.samples_per_sec = k_rate;
    params.bits_per_sample = 16;
    return params;
}

/// An OpenAL Soft loopback device mixing stereo floats, with its context.
struct LoopbackDevice {
    LoopbackDevice()
    {
        device = alcLoopbackOpenDeviceSOFT(nullptr);
        const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
            ALC_FREQUENCY, k_rate, ALC_HRTF_SOFT, ALC_FALSE, 0 };
        context = device ? alcCreateContext(device, attributes) : nullptr;
        if (!context)
            std::abort();
        alcMakeContextCurrent(context);
        alDistanceModel(AL_NONE);
    }
    ~LoopbackDevice()
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
    }
    void render(float* out) { alcRenderSamplesSOFT(device, out, k_step_frames); }

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

/// Plays the PCM once through a new DirectSound voice; the process CPU time it took.
double play_ds8(zel::AudioDriver& driver, IDirectSound8* device)
{
    const zel::source_params params = stereo_params();
    PcmStream stream;
    std::shared_ptr<zel::AudioSource> voice = driver.create_source(&params);
    if (!voice)
        return -1;
    std::vector<float> out(2 * k_step_frames);
    stream.connect(voice.get());
    const double start = process_seconds();
    const auto begun = std::chrono::steady_clock::now();
    stream.play();
    // Like a sound card, the device does not wait for the feeder, which fills
    // the half of the ring (10.5 steps of 21) that has just played; the test
    // only keeps the cursor from getting more than three quarters of a ring
    // past what was filled, and at the end follows the feeder, which counts
    // what was played. Twice the steps the audio needs, in case the feeder
    // falls behind.
    for (std::size_t step = 0; stream.samples_played() < k_total_frames && step < 2 * k_total_frames / k_step_frames;
         ++step) {
        const std::uint64_t seen = stream.reads();
        if (step > 15 && !stream.wait_delivered((step - 15) * k_step_bytes, std::chrono::seconds(2)))
            return -1;
        pace(begun, step);
        dsound::render(device, out.data(), k_step_frames);
        if (stream.delivered() == pcm().size())
            stream.wait_reads_beyond(seen, std::chrono::milliseconds(50));
    }
    const double spent = process_seconds() - start;
    return stream.samples_played() < k_total_frames ? -1 : spent;
}

/// Plays the PCM once through a new OpenAL voice on the current context; the
/// process CPU time it took.
double play_openal(LoopbackDevice& loopback)
{
    PcmStream stream;
    auto voice = std::shared_ptr<zel::OpenAL::OpenALSource>(
        new zel::OpenAL::OpenALSource(stereo_params(), L"OpenALSource Example"));
    voice->start_updater();
    std::vector<float> out(2 * k_step_frames);
    const double start = process_seconds();
    const auto begun = std::chrono::steady_clock::now();
    stream.connect(voice.get());
    stream.play();
    for (std::size_t step = 0; step < k_total_frames / k_step_frames; ++step) {
        // The updater queues at its own pace; the step waits for the data it
        // plays, with a block to spare: the block handed out last may not be
        // queued yet.
        if (!stream.wait_delivered((step + 2) * k_step_bytes + k_block_bytes, std::chrono::seconds(2)))
            return -1;
        pace(begun, step);
        loopback.render(out.data());
    }
    return process_seconds() - start;
}

/// Plays the PCM once through four OpenAL buffers of 100 ms on one source of
/// the current context; the process CPU time it took.
double play_plain(LoopbackDevice& loopback)
{
    constexpr std::size_t chunk = 10 * k_step_bytes;
    std::vector<float> out(2 * k_step_frames);
    const double start = process_seconds();
    ALuint source = 0;
    ALuint buffers[4] = {};
    alGenSources(1, &source);
    alGenBuffers(4, buffers);
    std::size_t offset = 0;
    auto fill = [&](ALuint buffer) {
        const std::size_t n = std::min(chunk, pcm().size() - offset);
        alBufferData(buffer, AL_FORMAT_STEREO16, pcm().data() + offset, static_cast<ALsizei>(n), k_rate);
        alSourceQueueBuffers(source, 1, &buffer);
        offset += n;
    };
    for (ALuint buffer : buffers)
        fill(buffer);
    alSourcePlay(source);
    const auto begun = std::chrono::steady_clock::now();
    for (std::size_t step = 0; step < k_total_frames / k_step_frames; ++step) {
        pace(begun, step);
        loopback.render(out.data());
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0 && offset < pcm().size(); --processed) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(source, 1, &buffer);
            fill(buffer);
        }
    }
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(4, buffers);
    return process_seconds() - start;
}

/// Runs play once unmeasured (the PCM made, the allocator and the device warm),
/// then once per iteration, each reported per second of audio.
template <class Play>
void run(benchmark::State& state, Play play)
{
    pcm();
    if (play() < 0) {
        state.SkipWithError("playback did not finish");
        return;
    }
    for (auto _ : state) {
        const double spent = play();
        if (spent < 0) {
            state.SkipWithError("playback did not finish");
            break;
        }
        state.SetIterationTime(spent / k_seconds);
    }
}

void DS8VoicePlayback_kavelin(benchmark::State& state)
{
    CoInitialize(nullptr);
    dsound::use_loopback_device(true, k_rate);
    {
        zel::ds8::DS8AudioDriver driver;
        driver.init(1, sound_window(), 2, k_rate, 16);
        auto* device = static_cast<IDirectSound8*>(driver.get_native_device());
        run(state, [&] { return play_ds8(driver, device); });
    }
    dsound::use_loopback_device(false);
    CoUninitialize();
}

void OpenALVoicePlayback_kavelin(benchmark::State& state)
{
    LoopbackDevice loopback;
    run(state, [&] { return play_openal(loopback); });
}

void VoicePlayback_baseline(benchmark::State& state)
{
    LoopbackDevice loopback;
    run(state, [&] { return play_plain(loopback); });
}

}

BENCHMARK(DS8VoicePlayback_kavelin)->Name("DS8VoicePlayback/kavelin")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(VoicePlayback_baseline)->Name("DS8VoicePlayback/baseline")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenALVoicePlayback_kavelin)->Name("OpenALVoicePlayback/kavelin")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(VoicePlayback_baseline)->Name("OpenALVoicePlayback/baseline")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
