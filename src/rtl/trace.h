#pragma once

#include <iosfwd>
#include <utility>

// Trace lines go to the debugger output (platform/win32/debugapi.h) under one
// process-wide lock, so lines of different threads never interleave.
//
// Every exception the libraries throw, catch or pass on is announced with a
// trace line. Use the helpers below; nobody formats these lines by hand:
//   KAV_THROW(std::runtime_error("no such entry"));
//   catch (const std::exception& e) { KAV_TRACE_CATCH(e); }
//   catch (...) { KAV_RETHROW(); }

namespace kav {

/// Whether trace lines go anywhere (KAV_TRACE names a destination); callers
/// that build a line of their own can skip building it otherwise.
KAV_EXPORT bool trace_enabled();
/// Writes text unchanged.
KAV_EXPORT void trace(const char* text);
/// Writes "file(line) : text"; nothing is appended, the text carries its own line end.
KAV_EXPORT void trace(const char* text, const char* file, long line);
/// printf-style; the formatted text is cut to 1,499 characters. Beware that
/// tracef(format, integer, text) selects the located overload below.
KAV_EXPORT void tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));
KAV_EXPORT void tracef(const char* file, long line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/// Accepted for compatibility and ignored: trace output always goes to the debugger output.
KAV_EXPORT void set_trace_stream(std::ostream& stream);

/// The size of the tracef buffer, including the terminating NUL.
inline constexpr int trace_buffer_size = 1500;

/// " (date time ticks) -  (throw) ->\n" at file(line).
KAV_EXPORT void trace_throw(const char* file, long line);
/// "what (date time ticks) -  (catch) <-\n" at file(line).
KAV_EXPORT void trace_catch(const char* what, const char* file, long line);
/// " (date time ticks) -  (rethrow) ->\n" at file(line).
KAV_EXPORT void trace_rethrow(const char* file, long line);

template <class Exception>
[[noreturn]] void throw_traced(Exception&& exception, const char* file, long line)
{
    trace_throw(file, line);
    throw std::forward<Exception>(exception);
}

}

#define KAV_THROW(exception) ::kav::throw_traced((exception), __FILE__, __LINE__)
#define KAV_TRACE_CATCH(exception) ::kav::trace_catch((exception).what(), __FILE__, __LINE__)
#define KAV_RETHROW()                                   \
    do {                                                \
        ::kav::trace_rethrow(__FILE__, __LINE__);       \
        throw;                                          \
    } while (0)
