#pragma once

// One line of the engine's trace, through the debugger output that the rest
// of the system traces to (the engine links no library of the system).

#include "platform/win32/debugapi.h"

#include <cstdarg>
#include <cstdio>

namespace yarro3d {

/// Writes "yarro3d: " and the printf-style text, cut to 1,000 characters; the
/// text carries its own line end.
inline void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void trace_line(const char* format, ...)
{
    char text[1024] = "yarro3d: ";
    constexpr std::size_t prefix = 9;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + prefix, sizeof text - prefix, format, arguments);
    va_end(arguments);
    OutputDebugStringA(text);
}

} // namespace yarro3d
