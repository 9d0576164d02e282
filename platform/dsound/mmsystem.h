#pragma once

// The wave-out volume of the process.

#include "platform/win32/wintypes.h"

using MMRESULT = UINT;
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

extern "C" {
/// The volume of device 0 (passed as a null handle or 0): the left channel
/// in the low word, the right in the high word; 0xFFFF is full.
KAV_EXPORT MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume);
/// Scales everything the process plays through OpenAL, never the system mixer.
KAV_EXPORT MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
}
