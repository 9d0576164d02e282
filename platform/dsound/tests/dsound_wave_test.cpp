// DirectSound on a real OpenAL device, OpenAL Soft's wave writer, whose file
// holds what the process played. In a process of its own: OpenAL takes its
// settings when it is first called.

#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/mmsystem.h"
#include "platform/dsound/tests/sound_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr DWORD rate = 44100;

/// The frames of a stereo WAV file of 16-bit or 32-bit float samples, as pairs of left and right.
std::vector<std::pair<float, float>> stereo_frames(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<float, float>> frames;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return frames;
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(std::uint8_t(data[at]) | std::uint8_t(data[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    unsigned channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::size_t size = u32(at + 4);
        if (data.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= data.size()) {
            channels = u16(at + 10);
            bits = u16(at + 22);
        } else if (data.compare(at, 4, "data") == 0 && channels == 2 && (bits == 16 || bits == 32)) {
            const std::size_t width = bits / 8;
            const std::size_t count = std::min(size, data.size() - at - 8) / (2 * width);
            auto sample = [&](std::size_t offset) {
                if (bits == 32) {
                    float f;
                    std::memcpy(&f, data.data() + offset, 4);
                    return f;
                }
                std::int16_t v;
                std::memcpy(&v, data.data() + offset, 2);
                return v / 32768.0f;
            };
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t first = at + 8 + i * 2 * width;
                frames.emplace_back(sample(first), sample(first + width));
            }
            return frames;
        }
        at += 8 + size + (size & 1);
    }
    return frames;
}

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
    const fs::path folder = std::getenv("TMPDIR");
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
    const std::vector<std::pair<float, float>> frames = stereo_frames(output);
    auto both = [](const std::pair<float, float>& f) { return std::abs(f.first) > 0.01f && std::abs(f.second) > 0.01f; };
    std::size_t first = 0, last = frames.size();
    while (first < frames.size() && !both(frames[first]))
        ++first;
    while (last > first && !both(frames[last - 1]))
        --last;
    ASSERT_GT(last - first, rate / 4) << "both sides played together for a quarter of a second at least";
    std::size_t sounding = 0;
    for (std::size_t i = first; i < last; ++i)
        sounding += both(frames[i]);
    EXPECT_GT(static_cast<double>(sounding) / static_cast<double>(last - first), 0.97)
        << "frames with both sides sounding, of " << last - first;
}

}
