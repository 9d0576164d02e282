#include "src/rm/rm_log.h"

#include "src/rtl/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rm {

namespace {

constexpr std::size_t line_size = 2500;
constexpr char prefix[] = "RM: ";

}

void rm_log(const char* format, ...)
{
    if (!format || !kav::trace_enabled())
        return;
    char line[line_size];
    std::memcpy(line, prefix, sizeof prefix);
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line + sizeof prefix - 1, sizeof line - (sizeof prefix - 1), format, arguments);
    va_end(arguments);
    // Each call is a line of its own: the next trace line must not be glued to it.
    std::size_t length = std::strlen(line);
    if (written >= 0 && (length == 0 || line[length - 1] != '\n')) {
        if (length + 1 >= sizeof line)
            length = sizeof line - 2;
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    kav::trace(line);
}

}
