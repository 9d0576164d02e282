#pragma once

#include "platform/dshow/dshow.h"

#include <cstdint>

namespace dshow::av {

/// The track entries in the Tracks elements of a Matroska file of length
/// bytes, counted from the element headers alone before FFmpeg reads the
/// file: FFmpeg keeps a record of every entry before it makes a single
/// stream. Stops counting once past limit; the count ends where the layout
/// can no longer be followed (damaged bytes, a cluster of unknown size).
uint64_t matroska_track_entries(IAsyncReader* reader, LONGLONG length, uint64_t limit);

}
