#include "platform/audio_endpoint/audio_endpoint.h"

#include <AL/alc.h>

#include <mutex>

namespace audio_endpoint {

std::shared_ptr<ALCdevice_struct> default_device()
{
    static std::mutex lock;
    static std::weak_ptr<ALCdevice_struct> shared;
    std::lock_guard guard(lock);
    if (std::shared_ptr<ALCdevice_struct> device = shared.lock())
        return device;
    ALCdevice* opened = alcOpenDevice(nullptr);
    if (!opened)
        return nullptr;
    std::shared_ptr<ALCdevice_struct> device(opened, [](ALCdevice* d) { alcCloseDevice(d); });
    shared = device;
    return device;
}

}
