#pragma once

// WinMM's millisecond clock.

#include "platform/win32/wintypes.h"

extern "C" {

/// Milliseconds of the monotonic clock, as a 32-bit count that wraps about
/// every 49.7 days; differences of two readings are taken unsigned.
KAV_EXPORT DWORD timeGetTime();

}
