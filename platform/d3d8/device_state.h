#pragma once

// What the stand-in's device tells its callers beyond Direct3D's calls.

#include "platform/d3d8/d3d8.h"

#include <atomic>

namespace d3d8 {

/// The vertex format the device has now, which SetVertexShader with the same
/// format would leave as it is: a caller may read it without a locked call
/// and leave that call out. While a state block is recorded it holds a value
/// no format has (every call then goes into the block). Null for a device
/// that is not the stand-in's own; valid as long as the device.
KAV_EXPORT const std::atomic<DWORD>* shown_vertex_shader(IDirect3DDevice8* device);

}
