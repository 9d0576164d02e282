#pragma once

// What the audio renderer has handed to its OpenAL source, for those who
// check that sound went out.

#include "platform/dshow/dshow.h"

inline constexpr IID IID_IAudioRendererStatus = { 0x3C1E52A4, 0x7D0B, 0x4E61, { 0x9B, 0x2F, 0x41, 0x55, 0x44, 0x52, 0x4E, 0x44 } };

struct KAV_EXPORT IAudioRendererStatus : IUnknown {
    /// Bytes queued on the source, bytes it has played, and its gain;
    /// VFW_E_NOT_CONNECTED without a source.
    virtual HRESULT GetPlayed(LONGLONG* queued, LONGLONG* played, float* gain) = 0;

protected:
    ~IAudioRendererStatus() = default;
};

namespace dshow {

/// Audio renderers connected from now on play on an OpenAL Soft loopback
/// device of their own, mixing stereo floats at rate, instead of the shared
/// output device (or on it again when on is false).
KAV_EXPORT void use_loopback_audio(bool on, DWORD rate = 44100);
/// Mixes frames of a loopback audio renderer's output into out (two floats
/// a frame); E_INVALIDARG for any other filter, VFW_E_NOT_CONNECTED before
/// it is connected.
KAV_EXPORT HRESULT render_loopback_audio(IBaseFilter* renderer, float* out, DWORD frames);

}
