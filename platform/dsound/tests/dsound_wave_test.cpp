// DirectSound on a real OpenAL device, OpenAL Soft's wave writer, whose file
// holds what the process played. In a process of its own: OpenAL takes its
// settings when it is first called.

#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/mmsystem.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/dsound/tests/wave_output.h"
#include "src/tests/test_folder.h"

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

// Two devices, each playing on one side: both go to the one output, and neither runs dry between the device's
// mixes (which are longer than 20 ms on OpenAL's own devices).
TEST(SoundOnARealDevice, TwoDevicesPlayIntoOneUnbrokenOutput)
{
    const fs::path folder = kav::testing::fresh_folder("wave_device");
    const fs::path output = folder / "played.wav";
    std::ofstream(folder / "alsoft.conf") << "drivers=wave\n[wave]\nfile=" << output.string() << "\n";
    setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);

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

}
