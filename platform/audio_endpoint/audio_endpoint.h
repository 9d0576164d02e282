#pragma once
// The process's one connection to the sound output. The sound system mixes
// all that a process plays into one endpoint; here DirectSound and the
// DirectShow audio renderer share one OpenAL device the same way, each with
// contexts of its own on it, so that the process opens one device, however
// many players it runs (and a device that records what it plays, such as
// OpenAL Soft's wave writer, records all of it).

#include <memory>

struct ALCdevice_struct;

namespace audio_endpoint {

/// The default output device: opened by the first caller, shared while anyone
/// holds it and closed when the last holder lets it go; null when it cannot be
/// opened. A holder destroys the contexts it made on the device before it lets
/// the device go.
KAV_EXPORT std::shared_ptr<ALCdevice_struct> default_device();

}
