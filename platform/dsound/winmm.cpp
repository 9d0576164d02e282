#include "platform/dsound/mmsystem.h"

#include "platform/dsound/device.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>

namespace {

std::atomic<DWORD> g_volume { 0xFFFFFFFF };

}

namespace dsound {

float wave_out_gain()
{
    const DWORD volume = g_volume;
    return ((volume & 0xFFFF) + (volume >> 16)) / (2.0f * 0xFFFF);
}

}

MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume)
{
    if (device)
        return MMSYSERR_INVALHANDLE;
    if (!volume)
        return MMSYSERR_INVALPARAM;
    *volume = g_volume;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume)
{
    if (device)
        return MMSYSERR_INVALHANDLE;
    g_volume = volume;
    // The stand-in's own contexts pick the volume up at their next pump; the
    // process's current context (the OpenAL driver's) is scaled here.
    if (alcGetCurrentContext())
        alListenerf(AL_GAIN, dsound::wave_out_gain());
    return MMSYSERR_NOERROR;
}
