#pragma once

// The identifiers under which plug-ins receive an object's messages and events.
// They are not exported: a host that attaches a sink keeps the same values.

#include "yarro3d/core/guid.h"

namespace yarro3d {

inline constexpr _Y3DGUID iid_imessage_sink = { 0xC14596F0, 0x3065, 0x40FA, { 0x8E, 0x92, 0x87, 0xAA, 0xF8, 0x7B, 0x29, 0x44 } };
inline constexpr _Y3DGUID iid_ievent_sink = { 0x5B8AFC0D, 0xB38F, 0x439F, { 0x8E, 0x31, 0x19, 0xE8, 0x18, 0x0A, 0x06, 0x5D } };

} // namespace yarro3d
