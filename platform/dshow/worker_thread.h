#pragma once

// The filters' own threads. A process out of threads or memory refuses to
// start one; the call that needed it then fails instead of ending the process.

#include "platform/win32/debugapi.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

namespace dshow {

/// Runs body on a new thread kept in thread; false, with a trace line naming
/// what, when the system gives no thread.
template <class Body>
bool start_worker(std::thread& thread, const char* what, Body&& body)
{
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error& e) {
        char line[256];
        std::snprintf(line, sizeof line, "dshow: no thread for the %s (%s)\n", what, e.what());
        OutputDebugStringA(line);
        return false;
    }
}

}
