#pragma once

// The sound manager's interface as the player calls it. The sound manager
// lives outside the system; it puts its object into slot 4 of the process
// context. Only the operations the player calls have names; the positions of
// the others are kept.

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
    virtual void set_volume(double volume) = 0;    // 4
    virtual double get_volume() = 0;               // 5

protected:
    ~smISoundManager() = default;
};

}

/// Makes the sound manager for the named driver and puts it into slot 4 of
/// the context; 0 on success.
extern "C" KAV_EXPORT int CreateSoundManager(std::wstring driver, const sm::smInitParams* params,
    kav::kavContext* context);
/// Ends the sound manager made last and clears the slot that held it.
extern "C" KAV_EXPORT void DestroySoundManager();
