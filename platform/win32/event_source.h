#pragma once

// A source of events outside the message queues (another toolkit's event
// loop) that a thread serves inside its message pump: while the thread waits
// for messages it waits in the source, and whenever the queue is woken the
// source is woken too, so that neither side waits for a timer tick.

#include "platform/win32/windows.h"

#include <chrono>

namespace win32 {

struct KAV_EXPORT event_source {
    /// Ends a wait of the source's thread. Any thread calls it, with the
    /// window manager's lock held: it must not call back into this library.
    virtual void wake() = 0;
    /// On the source's thread: handles what is ready without blocking.
    virtual void poll() = 0;
    /// On the source's thread: handles events until one arrives, wake is
    /// called or the timeout passes (a negative timeout never passes).
    virtual void wait(std::chrono::milliseconds timeout) = 0;

protected:
    ~event_source() = default;
};

/// Serves the source inside the calling thread's message pump from now on;
/// null ends it. The source must stay alive while it is installed.
KAV_EXPORT void set_event_source(event_source* source);

}
