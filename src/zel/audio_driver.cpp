#include "src/zel/audio_driver.h"

namespace zel {

AudioDriver::AudioDriver(const std::wstring& name)
    : m_name(name)
{
}

AudioDriver::~AudioDriver() = default;

}
