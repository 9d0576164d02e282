#pragma once

#include "platform/com/objbase.h"
#include "src/zel/audio_driver.h"
#include "src/zel/plugins.h"

#include <gtest/gtest.h>

#include <memory>

namespace rm_test {

/// What the render thread holds before it plays media, made on the test
/// thread: a COM apartment, the stream plug-ins loaded afresh and an OpenAL
/// audio driver. A failure is fatal to the calling test.
inline void start_media_stack()
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    zel::unload_stream_plugins();
    zel::load_stream_plugins(nullptr);
    std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"OpenAL");
    ASSERT_TRUE(driver);
    ASSERT_NO_THROW(driver->init(1, nullptr, 2, 44100, 16));
}

}
