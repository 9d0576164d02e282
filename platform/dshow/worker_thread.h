#pragma once

// The filters' own threads. A process out of threads or memory refuses to
// start one; the call that needed it then fails instead of ending the process.
//
// A body runs on a thread of the filters' pool: one that has ended its last
// body and waits for the next (for a while, and a few at most), or a new one,
// at the priority of the thread that starts it, as a new thread would.
// A graph that starts again, or the next movie's, then does not wait for the
// system to make and schedule new threads, nor the stop for them to end.

#include "platform/win32/debugapi.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace dshow {

struct WorkerJob;

/// One body on a thread of the pool, joined like a std::thread.
class KAV_EXPORT WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    /// Joins a body still running.
    ~WorkerThread();

    /// Runs body on an idle thread of the pool or a new one; throws
    /// std::system_error when there is none and the system gives none.
    void start(std::function<void()> body);
    /// Whether a body was started and not joined.
    bool joinable() const { return m_job != nullptr; }
    /// Waits until the body has returned.
    void join();

private:
    std::shared_ptr<WorkerJob> m_job;
};

/// Ends the pool's idle threads: the next body starts on a new thread.
KAV_EXPORT void end_idle_workers();

/// Runs body on a thread kept in thread; false, with a trace line naming
/// what, when the system gives no thread. A body that runs out of memory
/// ends there, with a trace line naming what: its stream stops, and the
/// process goes on (an exception left on the thread would end it).
template <class Body>
bool start_worker(WorkerThread& thread, const char* what, Body&& body)
{
    try {
        thread.start(std::function<void()>([what, run = std::forward<Body>(body)]() mutable {
            try {
                run();
            } catch (const std::bad_alloc&) {
                char line[256];
                std::snprintf(line, sizeof line, "dshow: the %s ran out of memory; its stream ends\n", what);
                OutputDebugStringA(line);
            }
        }));
        return true;
    } catch (const std::system_error& e) {
        char line[256];
        std::snprintf(line, sizeof line, "dshow: no thread for the %s (%s)\n", what, e.what());
        OutputDebugStringA(line);
        return false;
    }
}

}
