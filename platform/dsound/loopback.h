#pragma once

// Test seams of the DirectSound stand-in.

#include "platform/dsound/dsound.h"

namespace dsound {

/// Devices initialised from now on open OpenAL Soft's loopback device,
/// mixing stereo floats at rate, instead of the default device (or the
/// default device again when on is false).
KAV_EXPORT void use_loopback_device(bool on, DWORD rate = 44100);
/// Renders frames of a loopback device's mix into out (two floats a frame)
/// and moves its cursors and notifications by that much.
KAV_EXPORT HRESULT render(IDirectSound8* device, float* out, DWORD frames);
/// Loses the buffer: it stops, and Restore answers DSERR_BUFFERLOST the
/// given number of times before it restores it.
KAV_EXPORT HRESULT lose_buffer(IDirectSoundBuffer* buffer, int failed_restores);

}
