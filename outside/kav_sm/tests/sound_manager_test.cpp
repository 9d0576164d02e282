#include "outside/kav_sm/sm_sound_manager.h"
#include "platform/dsound/mmsystem.h"
#include "src/context.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const sm::smInitParams player_params { 1, nullptr, 2, 44100, 16 };

DWORD process_level()
{
    DWORD level = 1;
    EXPECT_EQ(waveOutGetVolume(nullptr, &level), MMSYSERR_NOERROR);
    return level;
}

class SoundManager : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR); }
    void TearDown() override
    {
        DestroySoundManager();
        waveOutSetVolume(nullptr, 0xFFFFFFFF);
    }

    sm::smISoundManager* create(const wchar_t* driver = L"DirectSound8", const sm::smInitParams& params = player_params)
    {
        if (CreateSoundManager(driver, &params, &context) != 0)
            return nullptr;
        return context.sound_manager;
    }

    kav::kavContext& context = kav::kavContext::instance();
};

TEST_F(SoundManager, VolumeRoundTripsClampedAndSetsTheProcessVolume)
{
    sm::smISoundManager* manager = create();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->get_volume(), 100.0) << "a fresh process plays at full volume";

    struct Case {
        double set, read;
        DWORD level;
    };
    const std::vector<Case> cases {
        { 37.5, 37.5, 0x60006000 },
        { 0, 0, 0 },
        { 100, 100, 0xFFFFFFFF },
        { 50, 50, 0x80008000 },
        { 250, 100, 0xFFFFFFFF },
        { -3, 0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0 },
        { 12.25, 12.25, 0x1F5C1F5C },
        { -std::numeric_limits<double>::infinity(), 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        manager->set_volume(c.set);
        EXPECT_EQ(manager->get_volume(), c.read);
        EXPECT_EQ(process_level(), c.level);
    }
}

TEST_F(SoundManager, StartsAtTheProcessVolumeAndPutsItBackWhenDestroyed)
{
    ASSERT_EQ(waveOutSetVolume(nullptr, 0x4000C000), MMSYSERR_NOERROR);
    sm::smISoundManager* manager = create(L"OpenAL");
    ASSERT_NE(manager, nullptr);
    EXPECT_NEAR(manager->get_volume(), 50.0, 0.01);
    EXPECT_EQ(process_level(), 0x4000C000u) << "nothing is changed until set_volume";
    manager->set_volume(10);

    // A second sound manager ends the first one, which puts the volume back.
    sm::smISoundManager* second = create(L"DirectSound8");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(process_level(), 0x4000C000u);
    second->set_volume(80);
    DestroySoundManager();
    EXPECT_EQ(context.sound_manager, nullptr);
    EXPECT_EQ(process_level(), 0x4000C000u);
    DestroySoundManager();
    EXPECT_EQ(context.sound_manager, nullptr);
}

TEST_F(SoundManager, RefusesUnknownDriversAndParameters)
{
    struct Case {
        const wchar_t* driver;
        sm::smInitParams params;
        bool made;
    };
    int window = 0;
    const std::vector<Case> cases {
        { L"DirectSound8", player_params, true },
        { L"OpenAL", { 0, &window, 1, 8000, 8 }, true },
        { L"OpenAL", { 7, nullptr, 2, 192000, 16 }, true },
        { L"", player_params, false },
        { L"directsound8", player_params, false },
        { L"OpenAL ", player_params, false },
        { L"Speaker", player_params, false },
        { L"DirectSound8", { 1, nullptr, 0, 44100, 16 }, false },
        { L"DirectSound8", { 1, nullptr, 3, 44100, 16 }, false },
        { L"DirectSound8", { 1, nullptr, 2, 7999, 16 }, false },
        { L"DirectSound8", { 1, nullptr, 2, 192001, 16 }, false },
        { L"DirectSound8", { 1, nullptr, 2, 44100, 24 }, false },
        { L"DirectSound8", { 1, nullptr, 2, 44100, 0 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.driver << "\" " << c.params.channels << " ch "
                                        << c.params.samples_per_second << " Hz " << c.params.bits_per_sample
                                        << " bits");
        EXPECT_EQ(CreateSoundManager(c.driver, &c.params, &context) == 0, c.made);
        EXPECT_EQ(context.sound_manager != nullptr, c.made);
        DestroySoundManager();
    }
    EXPECT_NE(CreateSoundManager(L"DirectSound8", nullptr, &context), 0);
    EXPECT_NE(CreateSoundManager(L"DirectSound8", &player_params, nullptr), 0);
    EXPECT_EQ(context.sound_manager, nullptr);

    // A refused name leaves the sound manager that was there.
    sm::smISoundManager* manager = create();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(CreateSoundManager(L"Speaker", &player_params, &context), 0);
    EXPECT_EQ(context.sound_manager, manager);
}

/// An OpenAL Soft loopback device mixing stereo floats, its context current,
/// playing a constant stereo tone on one source.
class LoopbackGain : public SoundManager {
protected:
    static constexpr ALCint rate = 44100;

    void SetUp() override
    {
        SoundManager::SetUp();
        device = alcLoopbackOpenDeviceSOFT(nullptr);
        ASSERT_NE(device, nullptr);
        const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
            ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0 };
        al_context = alcCreateContext(device, attributes);
        ASSERT_NE(al_context, nullptr);
        ASSERT_TRUE(alcMakeContextCurrent(al_context));
        alDistanceModel(AL_NONE);
        const std::vector<short> samples(2 * 4410, 16384);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_STEREO16, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(short)),
            rate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alSourcePlay(source);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
    }
    void TearDown() override
    {
        if (source)
            alDeleteSources(1, &source);
        if (buffer)
            alDeleteBuffers(1, &buffer);
        alcMakeContextCurrent(nullptr);
        if (al_context)
            alcDestroyContext(al_context);
        if (device)
            alcCloseDevice(device);
        SoundManager::TearDown();
    }

    /// The last left sample of 20 ms of the mix: the mixer fades a change of
    /// gain in over its first samples.
    float render()
    {
        std::vector<float> out(2 * 882);
        alcRenderSamplesSOFT(device, out.data(), 882);
        return out[out.size() - 2];
    }

    ALCdevice* device = nullptr;
    ALCcontext* al_context = nullptr;
    ALuint buffer = 0;
    ALuint source = 0;
};

TEST_F(LoopbackGain, TheVolumeScalesWhatTheProcessPlays)
{
    sm::smISoundManager* manager = create(L"OpenAL");
    ASSERT_NE(manager, nullptr);
    const float full = render();
    ASSERT_GT(full, 0.1f);
    for (const double volume : { 50.0, 25.0, 0.0, 100.0 }) {
        SCOPED_TRACE(volume);
        manager->set_volume(volume);
        ALfloat gain = -1;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_NEAR(gain, volume / 100, 1e-4);
        EXPECT_NEAR(render() / full, volume / 100, 0.01);
    }
    manager->set_volume(40);
    DestroySoundManager();
    EXPECT_NEAR(render() / full, 1.0, 0.01) << "the process volume is put back";
}

}
