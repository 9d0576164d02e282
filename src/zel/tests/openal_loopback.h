#pragma once

// OpenAL Soft's loopback device for the sound tests: no sound card is needed,
// and the test renders the mix itself, as far as it chooses.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <vector>

namespace zel::test {

/// A loopback device with one context mixing to float stereo at the rate,
/// current for the process (the OpenAL driver's voices made from now on play
/// into it) for the object's lifetime; the context current before comes back
/// at the end. Failures are test failures; valid() says whether it was made.
class OpenALLoopback {
public:
    explicit OpenALLoopback(int rate)
    {
        EXPECT_TRUE(alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"));
        m_device = alcLoopbackOpenDeviceSOFT(nullptr);
        EXPECT_NE(m_device, nullptr);
        if (!m_device)
            return;
        const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
            ALC_FREQUENCY, rate, 0 };
        m_context = alcCreateContext(m_device, attributes);
        EXPECT_NE(m_context, nullptr);
        if (!m_context)
            return;
        m_previous = alcGetCurrentContext();
        alcMakeContextCurrent(m_context);
    }
    ~OpenALLoopback()
    {
        if (m_context) {
            alcMakeContextCurrent(m_previous);
            alcDestroyContext(m_context);
        }
        if (m_device)
            alcCloseDevice(m_device);
    }
    OpenALLoopback(const OpenALLoopback&) = delete;
    OpenALLoopback& operator=(const OpenALLoopback&) = delete;

    bool valid() const { return m_context != nullptr; }
    ALCdevice* device() const { return m_device; }

    /// The next frames of the mix, left and right interleaved, 1.0 full scale.
    std::vector<float> render(int frames)
    {
        std::vector<float> out(2 * static_cast<std::size_t>(frames));
        alcRenderSamplesSOFT(m_device, out.data(), frames);
        return out;
    }

private:
    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    ALCcontext* m_previous = nullptr;
};

}
