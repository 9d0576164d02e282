#include "platform/audio_endpoint/audio_endpoint.h"

#include <AL/alc.h>

#include <gtest/gtest.h>

namespace {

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

}
