#pragma once
// The process's one connection to the sound output. The sound system mixes
// all that a process plays into one endpoint; here DirectSound and the
// DirectShow audio renderer share one OpenAL device the same way, each with
// contexts of its own on it, so that the process opens one device, however
// many players it runs (and a device that records what it plays, such as
// OpenAL Soft's wave writer, records all of it).
//
// A device that mixes while nothing plays costs a share of a core for
// silence: the shared device is paused while no voice plays (where OpenAL
// Soft can pause it), and each voice holds a Playing while it plays. A device
// that records what it plays is never paused: its recording keeps the
// silences, in time with what the process did.

#include <memory>

struct ALCdevice_struct;

namespace audio_endpoint {

/// The default output device: opened by the first caller, shared while anyone
/// holds it and closed when the last holder lets it go; null when it cannot be
/// opened. A holder destroys the contexts it made on the device before it lets
/// the device go.
KAV_EXPORT std::shared_ptr<ALCdevice_struct> default_device();

struct Endpoint;

/// Held while a voice plays on a device: the shared device mixes while any is
/// held, and is paused a moment after the last is let go. Making one resumes a
/// paused device before it returns, so that what is queued next plays at
/// once; on any other device (a loopback device of its own) it does nothing.
class KAV_EXPORT Playing {
public:
    Playing() = default;
    explicit Playing(ALCdevice_struct* device);
    ~Playing();
    Playing(Playing&& other) noexcept;
    Playing& operator=(Playing&& other) noexcept;
    Playing(const Playing&) = delete;
    Playing& operator=(const Playing&) = delete;

    /// Whether it holds the shared device awake.
    explicit operator bool() const { return m_endpoint != nullptr; }

private:
    void release();

    std::shared_ptr<Endpoint> m_endpoint;
};

/// For tests: what they look at and a switch they need; nothing else uses them.
namespace testing {

/// Whether the shared device is paused now.
KAV_EXPORT bool paused(ALCdevice_struct* device);

/// Lets devices that record what they play be paused too (they are not by
/// default), for tests that check what a paused device plays once it
/// resumes; holds for devices opened from now on.
KAV_EXPORT void pause_recording_devices(bool on);

}

}
