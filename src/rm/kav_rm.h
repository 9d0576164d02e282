#pragma once

// The exports of kav_rm.

#include <string>

namespace kav {
class kavContext;
}
namespace zel {
struct DeviceMode;
}

extern "C" {
/// Makes the render manager on the named render device and the mode's window,
/// starts its render thread (paused), and publishes the input event queue in
/// context slot 2 and the manager in slot 1. Returns 0; a device that cannot
/// be made or set up throws std::runtime_error "Not init render device" and
/// leaves slot 1 as it was.
KAV_EXPORT int CreateRenderManager(std::wstring driver, const zel::DeviceMode* mode, kav::kavContext* context,
    bool paused);
/// Does nothing: the manager ends with its render thread.
KAV_EXPORT void DestroyRenderManager();
}
