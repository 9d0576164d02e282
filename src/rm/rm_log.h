#pragma once

namespace rm {

/// Writes one line of the render manager's log, "RM: " and the formatted
/// text, cut at 2,500 bytes, to the trace (KAV_TRACE); nothing is formatted
/// while the trace goes nowhere.
KAV_EXPORT void rm_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}
