#include "platform/audio_endpoint/audio_endpoint.h"

#include "src/tests/wait_until.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alc.h>
#include <AL/alext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(AudioEndpoint, EveryHolderSharesOneDeviceUntilTheLastLetsGo)
{
    std::shared_ptr<ALCdevice> first = audio_endpoint::default_device();
    ASSERT_TRUE(first);
    std::shared_ptr<ALCdevice> second = audio_endpoint::default_device();
    EXPECT_EQ(first, second);
    // Each holder's context lives on the one device beside the other's.
    ALCcontext* a = alcCreateContext(first.get(), nullptr);
    ALCcontext* b = alcCreateContext(second.get(), nullptr);
    EXPECT_TRUE(a && b);
    alcDestroyContext(a);
    alcDestroyContext(b);
    first.reset();
    EXPECT_EQ(second.use_count(), 1);
    second.reset();
    // Let go, the device is closed; the next caller opens it again.
    std::shared_ptr<ALCdevice> again = audio_endpoint::default_device();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.use_count(), 1);
}

/// The samples the device has mixed so far, by its clock in nanoseconds.
ALCint64SOFT device_clock(ALCdevice* device)
{
    ALCint64SOFT clock = 0;
    alcGetInteger64vSOFT(device, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
    return clock;
}

/// Whether the device's clock moves on within a few seconds.
bool mixes(ALCdevice* device)
{
    const ALCint64SOFT before = device_clock(device);
    return kav::testing::wait_until([&] { return device_clock(device) > before; }, 5s);
}

/// Whether the device's clock stands still for a while (a tenth of a second is several of its mixes).
bool stands_still(ALCdevice* device)
{
    const ALCint64SOFT before = device_clock(device);
    std::this_thread::sleep_for(100ms);
    return device_clock(device) == before;
}

// The test's device (OpenAL Soft's null output) mixes silence on a thread of its own, as a sound card's would.
TEST(AudioEndpoint, TheDeviceMixesWhileAVoicePlaysAndIsPausedWhileNoneDoes)
{
    std::shared_ptr<ALCdevice> device = audio_endpoint::default_device();
    ASSERT_TRUE(device);
    ASSERT_TRUE(alcIsExtensionPresent(device.get(), "ALC_SOFT_pause_device"));
    ASSERT_TRUE(alcIsExtensionPresent(device.get(), "ALC_SOFT_device_clock"));
    ALCcontext* context = alcCreateContext(device.get(), nullptr);
    ASSERT_TRUE(context);

    // Nothing has played yet: the device has not mixed.
    EXPECT_TRUE(audio_endpoint::testing::paused(device.get()));
    EXPECT_TRUE(stands_still(device.get()));

    {
        audio_endpoint::Playing first(device.get());
        EXPECT_TRUE(first);
        // Awake as soon as the voice holds it.
        EXPECT_FALSE(audio_endpoint::testing::paused(device.get()));
        EXPECT_TRUE(mixes(device.get()));
        {
            audio_endpoint::Playing second(device.get());
            audio_endpoint::Playing moved = std::move(second);
            EXPECT_TRUE(moved);
            EXPECT_FALSE(second);
        }
        // One voice still plays: the other's end leaves the device awake.
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(audio_endpoint::testing::paused(device.get()));
        EXPECT_TRUE(mixes(device.get()));
    }
    EXPECT_TRUE(kav::testing::wait_until([&] { return audio_endpoint::testing::paused(device.get()); }, 5s));
    EXPECT_TRUE(stands_still(device.get()));

    // A voice after the pause wakes it again.
    {
        audio_endpoint::Playing again(device.get());
        EXPECT_FALSE(audio_endpoint::testing::paused(device.get()));
        EXPECT_TRUE(mixes(device.get()));
    }
    EXPECT_TRUE(kav::testing::wait_until([&] { return audio_endpoint::testing::paused(device.get()); }, 5s));
    alcDestroyContext(context);
}

TEST(AudioEndpoint, AVoiceOnAnotherDeviceHoldsNothing)
{
    std::shared_ptr<ALCdevice> shared = audio_endpoint::default_device();
    ASSERT_TRUE(shared);
    ALCdevice* own = alcLoopbackOpenDeviceSOFT(nullptr);
    ASSERT_TRUE(own);
    {
        audio_endpoint::Playing voice(own);
        EXPECT_FALSE(voice);
        EXPECT_TRUE(audio_endpoint::testing::paused(shared.get()));
        audio_endpoint::Playing none(nullptr);
        EXPECT_FALSE(none);
    }
    alcCloseDevice(own);
}

}
