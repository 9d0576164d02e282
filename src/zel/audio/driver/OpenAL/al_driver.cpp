/*
 * Runs the process's OpenAL output: one device and one context, with the master volume kept in the
 * wave-out mixer rather than in OpenAL. The constructor saves that volume, init opens the device
 * and sets up the listener, and the destructor undoes both. Because init stores each handle before
 * checking the next step, the destructor also releases what a failed init left behind. Sources
 * need the current context, so init comes before create_source.
 */
#include "src/zel/audio/driver/OpenAL/al_driver.h"

#include "platform/dsound/mmsystem.h"
#include "src/rtl/trace.h"
#include "src/zel/audio/driver/OpenAL/al_source.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <stdexcept>

namespace zel::OpenAL {

std::string error_text(const std::string& text, int code)
{
    // Null for a code OpenAL doesn't know; appending null to a string would be undefined.
    const ALchar* message = alGetString(code);
    return text + (message ? message : "");
}

OpenALDriver::OpenALDriver()
    : AudioDriver(L"OpenAL")
{
    waveOutGetVolume(nullptr, &m_saved_volume);
}

OpenALDriver::~OpenALDriver()
{
    // A context must not be current when destroyed, and must be gone before its device closes.
    if (m_context) {
        if (alcGetCurrentContext() == m_context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
    }
    if (m_device)
        alcCloseDevice(m_device);
    waveOutSetVolume(nullptr, m_saved_volume);
}

bool OpenALDriver::init(long, void*, long, long, long)
{
    // The default device: the user's choice of output, where the enumerated
    // list would name the machine's outputs in no useful order.
    std::string default_name;
    // The name serves only the error message; the null passed to alcOpenDevice picks the device.
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
        if (const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER))
            default_name = name;
    }
    m_device = alcOpenDevice(nullptr);
    if (!m_device)
        KAV_THROW(std::runtime_error("Open OpenAL device = \"" + default_name + "\" FAILED"));
    const ALCint attributes[] = { 0 };
    m_context = alcCreateContext(m_device, attributes);
    if (!m_context)
        KAV_THROW(std::runtime_error("Create context OpenAL FAILED"));
    // Reading the error clears it, so the check below sees only alcMakeContextCurrent's result.
    alcGetError(m_device);
    alcMakeContextCurrent(m_context);
    if (alcGetError(m_device) != ALC_NO_ERROR)
        KAV_THROW(std::runtime_error("Error atach Context"));
    alGetError();
    alcGetError(m_device);
    // Carries the process's wave-out volume into the new context.
    DWORD volume = 0xFFFFFFFF;
    if (waveOutGetVolume(nullptr, &volume) == MMSYSERR_NOERROR)
        waveOutSetVolume(nullptr, volume);

    const ALfloat zero[] = { 0, 0, 0 };
    // Facing down -z, with +y up.
    const ALfloat orientation[] = { 0, 0, -1, 0, 1, 0 };
    alListenerfv(AL_POSITION, zero);
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        KAV_THROW(std::runtime_error(error_text("alListenerfv POSITION : ", error)));
    alListenerfv(AL_VELOCITY, zero);
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        KAV_THROW(std::runtime_error(error_text("alListenerfv VELOCITY : ", error)));
    alListenerfv(AL_ORIENTATION, orientation);
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        KAV_THROW(std::runtime_error(error_text("alListenerfv ORIENTATION : ", error)));
    return true;
}

void OpenALDriver::set_volume(long volume)
{
    const long percent = std::clamp(volume, 0L, 100L);
    // Both 16-bit halves, left and right, get the same level: 50 gives 32767, written as
    // 0x7FFF7FFF.
    const DWORD level = percent == 100 ? 0xFFFF : static_cast<DWORD>(percent * 65535 / 100) & 0xFFFF;
    waveOutSetVolume(nullptr, level | level << 16);
}

long OpenALDriver::get_volume()
{
    DWORD volume = 0;
    waveOutGetVolume(nullptr, &volume);
    // The left channel alone is reported; a failed read leaves 0.
    const DWORD left = volume & 0xFFFF;
    if (left == 0xFFFF)
        return 100;
    return static_cast<long>(left * 100 / 65535);
}

std::shared_ptr<AudioSource> OpenALDriver::create_source(const source_params* params)
{
    // Refused here, before the constructor creates any OpenAL objects.
    if (!params || params->samples_per_sec <= 0 || OpenALSource::format_of(params->bits_per_sample, params->channels) == 0)
        return nullptr;
    // Its updater starts when it first plays.
    return std::shared_ptr<OpenALSource>(new OpenALSource(*params, L"OpenALSource Example"));
}

}
