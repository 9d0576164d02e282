// DirectSound on a real OpenAL device, OpenAL Soft's wave writer, whose file
// holds what the process played. In a process of its own: OpenAL takes its
// settings when it is first called.

#include "platform/audio_endpoint/audio_endpoint.h"
#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/mmsystem.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/dsound/tests/wave_output.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alc.h>
#include <AL/alext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr DWORD rate = 44100;

/// A looping 100 ms buffer of 16-bit stereo holding one level on each side.
com::ComPtr<IDirectSoundBuffer> level_buffer(IDirectSound8* device, std::int16_t left, std::int16_t right)
{
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = rate * 4;
    DSBUFFERDESC description {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = rate * 4 / 10;
    description.lpwfxFormat = &format;
    com::ComPtr<IDirectSoundBuffer> buffer;
    EXPECT_EQ(device->CreateSoundBuffer(&description, buffer.put(), nullptr), DS_OK);
    if (!buffer)
        return buffer;
    void *first = nullptr, *second = nullptr;
    DWORD first_bytes = 0, second_bytes = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* samples = static_cast<std::int16_t*>(first);
    for (DWORD i = 0; i + 1 < first_bytes / 2; i += 2) {
        samples[i] = left;
        samples[i + 1] = right;
    }
    EXPECT_EQ(buffer->Unlock(first, first_bytes, second, second_bytes), DS_OK);
    return buffer;
}

/// Sends what the process plays to the wave writer's file, which it returns.
fs::path use_wave_writer()
{
    const fs::path folder = kav::testing::fresh_folder("wave_device");
    const fs::path output = folder / "played.wav";
    std::ofstream(folder / "alsoft.conf") << "drivers=wave\n[wave]\nfile=" << output.string() << "\n";
    setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return output;
}

// Two devices, each playing on one side: both go to the one output, and neither runs dry between the device's
// mixes (which are longer than 20 ms on OpenAL's own devices).
TEST(SoundOnARealDevice, TwoDevicesPlayIntoOneUnbrokenOutput)
{
    const fs::path output = use_wave_writer();

    dsound::use_loopback_device(false);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        com::ComPtr<IDirectSound8> devices[2];
        com::ComPtr<IDirectSoundBuffer> buffers[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                          devices[i].put_void()),
                S_OK);
            ASSERT_EQ(devices[i]->Initialize(nullptr), DS_OK);
            ASSERT_EQ(devices[i]->SetCooperativeLevel(sound_window(), DSSCL_NORMAL), DS_OK);
            buffers[i] = level_buffer(devices[i].get(), i == 0 ? 8000 : 0, i == 0 ? 0 : 8000);
            ASSERT_TRUE(buffers[i]);
        }
        for (auto& buffer : buffers)
            ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        for (auto& buffer : buffers)
            buffer->Stop();
    }
    CoUninitialize();

    // The writer closes its file with the device, once both devices let it go.
    const WaveOutput wave = read_wave_output(output);
    ASSERT_EQ(wave.channels, 2u);
    auto both = [&](std::size_t i) { return std::abs(wave.at(i, 0)) > 0.01f && std::abs(wave.at(i, 1)) > 0.01f; };
    std::size_t first = 0, last = wave.frames();
    while (first < last && !both(first))
        ++first;
    while (last > first && !both(last - 1))
        --last;
    ASSERT_GT(last - first, rate / 4) << "both sides played together for a quarter of a second at least";
    std::size_t sounding = 0;
    for (std::size_t i = first; i < last; ++i)
        sounding += both(i);
    EXPECT_GT(static_cast<double>(sounding) / static_cast<double>(last - first), 0.97)
        << "frames with both sides sounding, of " << last - first;
}

// The recording keeps the time that passed: a device that records is never paused.
TEST(SoundOnARealDevice, ARecordingDeviceIsNotPausedWhileNothingPlays)
{
    use_wave_writer();
    std::shared_ptr<ALCdevice> device = audio_endpoint::default_device();
    ASSERT_TRUE(device);
    ALCcontext* context = alcCreateContext(device.get(), nullptr);
    ASSERT_TRUE(context);
    EXPECT_FALSE(audio_endpoint::testing::paused(device.get()));
    ALCint64SOFT before = 0, after = 0;
    alcGetInteger64vSOFT(device.get(), ALC_DEVICE_CLOCK_SOFT, 1, &before);
    EXPECT_TRUE(kav::testing::wait_until(
        [&] {
            alcGetInteger64vSOFT(device.get(), ALC_DEVICE_CLOCK_SOFT, 1, &after);
            return after > before;
        },
        std::chrono::seconds(5)))
        << "the device's clock moves on, silence recorded";
    alcDestroyContext(context);
}

// A device that sat paused wakes before the buffer's first piece is queued: all of it is heard, from its first
// frame to its last, without a gap.
TEST(SoundOnARealDevice, ABufferPlayedAfterTheDeviceSatPausedIsHeardWhole)
{
    const fs::path output = use_wave_writer();
    audio_endpoint::testing::pause_recording_devices(true);
    dsound::use_loopback_device(false);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // A ramp that never crosses silence, each frame told apart from its neighbours: left up, right down.
    constexpr DWORD frames = rate / 4;
    auto left = [](std::size_t i) { return static_cast<std::int16_t>(4000 + static_cast<int>(i % 100) * 40); };
    {
        com::ComPtr<IDirectSound8> device;
        ASSERT_EQ(
            CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, device.put_void()),
            S_OK);
        ASSERT_EQ(device->Initialize(nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(sound_window(), DSSCL_NORMAL), DS_OK);
        std::shared_ptr<ALCdevice> endpoint = audio_endpoint::default_device();
        ASSERT_TRUE(endpoint);
        EXPECT_TRUE(audio_endpoint::testing::paused(endpoint.get()));

        WAVEFORMATEX format {};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = rate * 4;
        DSBUFFERDESC description {};
        description.dwSize = sizeof(description);
        description.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
        description.dwBufferBytes = frames * 4;
        description.lpwfxFormat = &format;
        com::ComPtr<IDirectSoundBuffer> buffer;
        ASSERT_EQ(device->CreateSoundBuffer(&description, buffer.put(), nullptr), DS_OK);
        void *first = nullptr, *second = nullptr;
        DWORD first_bytes = 0, second_bytes = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER), DS_OK);
        auto* samples = static_cast<std::int16_t*>(first);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[2 * i] = left(i);
            samples[2 * i + 1] = static_cast<std::int16_t>(-left(i));
        }
        ASSERT_EQ(buffer->Unlock(first, first_bytes, second, second_bytes), DS_OK);

        // The device sits paused a while, then the buffer plays once.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(audio_endpoint::testing::paused(endpoint.get()));
        ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
        EXPECT_TRUE(kav::testing::wait_until(
            [&] {
                DWORD status = DSBSTATUS_PLAYING;
                buffer->GetStatus(&status);
                return !(status & DSBSTATUS_PLAYING);
            },
            std::chrono::seconds(10)));
        // Nothing plays: the device is paused again.
        EXPECT_TRUE(kav::testing::wait_until([&] { return audio_endpoint::testing::paused(endpoint.get()); }, std::chrono::seconds(5)));
    }
    CoUninitialize();
    audio_endpoint::testing::pause_recording_devices(false);

    const WaveOutput wave = read_wave_output(output);
    ASSERT_EQ(wave.channels, 2u);
    ASSERT_EQ(wave.rate, rate);
    std::size_t start = 0;
    while (start < wave.frames() && std::abs(wave.at(start, 0)) < 0.05f)
        ++start;
    ASSERT_LT(start, wave.frames()) << "the buffer was heard";
    std::size_t matching = 0;
    while (start + matching < wave.frames() && matching < frames
        && std::abs(wave.at(start + matching, 0) - left(matching) / 32768.0f) < 0.01f
        && std::abs(wave.at(start + matching, 1) + left(matching) / 32768.0f) < 0.01f)
        ++matching;
    EXPECT_EQ(matching, frames) << "frames heard as they were written, from the first";
    if (start + frames < wave.frames()) {
        EXPECT_LT(std::abs(wave.at(start + frames, 0)), 0.05f) << "silence after the last";
    }
}

}
