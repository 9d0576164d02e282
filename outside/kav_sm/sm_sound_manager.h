#pragma once

// The sound manager's interface as the player calls it. The sound manager
// lives outside the system; it puts its object into slot 4 of the process
// context. Only the operations the player calls have names; the positions of
// the others are kept.
//
// What this sound manager does:
// - Drivers: "DirectSound8" and "OpenAL", matched exactly. Any other name,
//   the empty one included, makes CreateSoundManager fail and leaves slot 4
//   as it was. The name is kept; both drivers behave alike here, because the
//   sound manager plays nothing itself (zel's voices play the media).
// - smInitParams: copied and kept. channels must be 1 or 2, samples_per_second
//   8,000 to 192,000, bits_per_sample 8 or 16; anything else fails. mode is
//   not read (the player passes 1); window is kept, never used.
// - Volume: a percentage, 0 (silent) to 100 (full). set_volume clamps to that
//   range (a value that is no number is ignored) and applies it at once as the
//   process's output volume, both channels alike, through waveOutSetVolume
//   (100 is 0xFFFF, 0 is 0, linear between). get_volume answers the volume set
//   last, as given after clamping. A new sound manager starts at the process's
//   output volume as it finds it (100 in a fresh process) and changes nothing
//   until set_volume; DestroySoundManager puts back the output volume the
//   process had when the sound manager was made.
// - One sound manager at a time: a second CreateSoundManager that succeeds
//   ends the first one (as DestroySoundManager would) before publishing itself.

#include <cstdint>
#include <string>

namespace kav {
class kavContext;
}

namespace sm {

/// What the player hands to CreateSoundManager. The window field holds a
/// window handle, so it is pointer-sized here; the order is kept.
struct smInitParams {
    std::int32_t mode;
    void* window;
    std::int32_t channels;
    std::int32_t samples_per_second;
    std::int32_t bits_per_sample;
};

class smISoundManager {
public:
    virtual void reserved0() = 0;                  // 0
    virtual void reserved1() = 0;                  // 1
    virtual void reserved2() = 0;                  // 2
    virtual void reserved3() = 0;                  // 3
    /// Sets the volume, 0-100, clamped.
    virtual void set_volume(double volume) = 0;    // 4
    /// The volume, 0-100.
    virtual double get_volume() = 0;               // 5

protected:
    ~smISoundManager() = default;
};

}

/// Makes the sound manager for the named driver and puts it into slot 4 of
/// the context; 0 on success, 1 when the driver name, the parameters or the
/// context are refused (the reason is traced).
extern "C" KAV_EXPORT int CreateSoundManager(std::wstring driver, const sm::smInitParams* params,
    kav::kavContext* context);
/// Ends the sound manager made last and clears the slot that held it.
extern "C" KAV_EXPORT void DestroySoundManager();
