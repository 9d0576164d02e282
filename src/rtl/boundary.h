#pragma once

#include "src/rtl/trace.h"

#include <exception>
#include <source_location>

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

}
