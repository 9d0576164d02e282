#include "src/rtl/trace.h"

#include "platform/win32/debugapi.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace kav {

namespace {

std::mutex g_trace_lock;

const auto g_start = std::chrono::steady_clock::now();

// "MM/DD/YY HH:MM:SS ticks", the ticks being milliseconds since the library loaded.
std::string stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char date_time[32];
    std::strftime(date_time, sizeof date_time, "%m/%d/%y %H:%M:%S", &local);
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - g_start).count();
    return std::string(date_time) + ' ' + std::to_string(static_cast<long>(ticks));
}

void write(const std::string& line)
{
    std::lock_guard guard(g_trace_lock);
    OutputDebugStringA(line.c_str());
}

std::string located(const char* text, const char* file, long line)
{
    std::string out = file ? file : "";
    out += '(';
    out += std::to_string(line);
    out += ") : ";
    out += text ? text : "";
    return out;
}

}

// The debugger output keeps lines only when KAV_TRACE names a destination;
// a line that goes nowhere is not even formatted.
bool trace_enabled()
{
    const char* destination = std::getenv("KAV_TRACE");
    return destination && *destination;
}

void trace(const char* text)
{
    if (trace_enabled())
        write(text ? text : "");
}

void trace(const char* text, const char* file, long line)
{
    if (trace_enabled())
        write(located(text, file, line));
}

void tracef(const char* format, ...)
{
    if (!trace_enabled())
        return;
    char buffer[trace_buffer_size];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    trace(buffer);
}

void tracef(const char* file, long line, const char* format, ...)
{
    if (!trace_enabled())
        return;
    char buffer[trace_buffer_size];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    trace(buffer, file, line);
}

void set_trace_stream(std::ostream&)
{
}

void trace_throw(const char* file, long line)
{
    if (trace_enabled())
        trace((" (" + stamp() + ") -  (throw) ->\n").c_str(), file, line);
}

void trace_catch(const char* what, const char* file, long line)
{
    if (trace_enabled())
        trace((std::string(what ? what : "") + " (" + stamp() + ") -  (catch) <-\n").c_str(), file, line);
}

void trace_rethrow(const char* file, long line)
{
    if (trace_enabled())
        trace((" (" + stamp() + ") -  (rethrow) ->\n").c_str(), file, line);
}

}
