#pragma once

#include "src/rtl/trace.h"

#include <exception>
#include <source_location>
#include <utility>
#include <version>

namespace kav {

/// Where a call was written: std::source_location where the standard library
/// has it, otherwise the same two answers from the compiler's builtins, which
/// a default argument evaluates at the caller as well (clang 14 with
/// libstdc++ 12 lacks the builtin that std::source_location needs).
#if defined(__cpp_lib_source_location)
using source_where = std::source_location;
#else
class source_where {
public:
    static constexpr source_where current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept
    {
        return source_where(file, line);
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    constexpr source_where(const char* file, unsigned line) noexcept : m_file(file), m_line(line) { }
    const char* m_file;
    unsigned m_line;
};
#endif

/// The error boundary of flat exports and manager interfaces: runs body and
/// returns its result; an exception that escapes it is traced as a catch line
/// at the caller's position and turned into the failure result. Never throws.
template <class Result, class Body>
Result guarded(Result failure, Body&& body,
               source_where where = source_where::current()) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        trace_catch(e.what(), where.file_name(), static_cast<long>(where.line()));
    } catch (...) {
        trace_catch("unknown exception", where.file_name(), static_cast<long>(where.line()));
    }
    return failure;
}

/// The void form, for a step whose failure must go no further (a frame, a
/// message, one part of a shutdown): runs body; an exception that escapes it
/// is traced as a catch line at the caller's position and dropped. Never throws.
/// With source, the catch line names that trace source (such as
/// "example\\win32_application") instead of the caller's file.
template <class Body>
void contained(const char* source, Body&& body, source_where where = source_where::current()) noexcept
{
    try {
        body();
    } catch (const std::exception& e) {
        trace_catch(e.what(), source, static_cast<long>(where.line()));
    } catch (...) {
        trace_catch("unknown exception", source, static_cast<long>(where.line()));
    }
}

template <class Body>
void contained(Body&& body, source_where where = source_where::current()) noexcept
{
    contained(where.file_name(), std::forward<Body>(body), where);
}

}
