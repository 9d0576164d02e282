#pragma once

#include "src/rtl/trace.h"

#include <exception>
#include <source_location>
#include <utility>

namespace kav {

/// The error boundary of flat exports and manager interfaces: runs body and
/// returns its result; an exception that escapes it is traced as a catch line
/// at the caller's position and turned into the failure result. Never throws.
template <class Result, class Body>
Result guarded(Result failure, Body&& body,
               std::source_location where = std::source_location::current()) noexcept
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
void contained(const char* source, Body&& body, std::source_location where = std::source_location::current()) noexcept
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
void contained(Body&& body, std::source_location where = std::source_location::current()) noexcept
{
    contained(where.file_name(), std::forward<Body>(body), where);
}

}
