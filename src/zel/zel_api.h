#pragma once

// The engine's start-up exports.

#include <memory>
#include <string>

namespace zel {
class RenderDevice;
class zelContext;
}

/// Engine start-up on the GUI thread: makes the engine context, scans the
/// stream, render-device and image-decoder plug-ins and subclasses the
/// application's main window for the engine's window messages.
extern "C" KAV_EXPORT void zelInit(void* main_window);
/// Engine shutdown: removes the subclass while the window exists, unloads the
/// stream and image-decoder plug-ins and releases the engine context.
extern "C" KAV_EXPORT void zelUninit();

/// Makes the render device of that name, a render-device plug-in's before the
/// built-in one, and makes it the context's device together with its pixel
/// service. Returns the context's device in every case, so a name that nothing
/// answers gives the device made before, or none. The device is not initialised.
extern "C" KAV_EXPORT std::shared_ptr<zel::RenderDevice> ZEL_createDevice(const std::wstring& name, zel::zelContext* context);
