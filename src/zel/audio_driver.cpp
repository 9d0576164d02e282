/*
 * Keeps a driver's name and chooses, by name, which driver to construct and publish in the engine
 * context.
 */
#include "src/zel/audio_driver.h"

#include "src/zel/audio/driver/OpenAL/al_driver.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/zel/zel_context.h"

namespace zel {

AudioDriver::AudioDriver(const std::wstring& name)
    : m_name(name)
{
}

AudioDriver::~AudioDriver() = default;

std::shared_ptr<AudioDriver> AudioDriver::create_driver(const std::wstring& name)
{
    std::shared_ptr<AudioDriver> driver;
    if (name == L"OpenAL")
        driver = std::shared_ptr<AudioDriver>(new OpenAL::OpenALDriver);
    else if (!name.empty())
        driver = std::shared_ptr<AudioDriver>(new ds8::DS8AudioDriver);
    // Reached for an empty name too, which therefore clears the context's driver.
    zelContext::instance().audio_driver = driver;
    return driver;
}

}
