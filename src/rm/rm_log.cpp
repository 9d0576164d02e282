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
    std::vsnprintf(line + sizeof prefix - 1, sizeof line - (sizeof prefix - 1), format, arguments);
    va_end(arguments);
    kav::trace(line);
}

}
