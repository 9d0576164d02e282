#pragma once

// The render manager's input event queue as its producers see it. The render
// manager library owns the one queue and publishes it in context slot 2.

#include <cstdint>

namespace rm {

/// One queued input event: a window message and its position or data.
struct rmEvent {
    /// The window message number, or a private code of the render manager.
    std::uint16_t code;
    std::uint16_t reserved;
    /// For mouse messages and WM_KEYDOWN the low and the high word of lParam; otherwise 0.
    std::int16_t x;
    std::int16_t y;
    std::uint32_t wparam;
    /// The queue's own link; null outside the queue.
    rmEvent* next;
};

/// The queue guards itself: any thread may push.
class rmEventQueue {
public:
    /// Queues a copy of the event. A mouse move (512) takes the place of a
    /// mouse move already waiting; otherwise an urgent event goes to the front
    /// and any other to the back.
    virtual void push(const rmEvent& event, bool urgent) = 0;

protected:
    rmEventQueue() = default;
    rmEventQueue(const rmEventQueue&) = default;
    rmEventQueue& operator=(const rmEventQueue&) = default;
    ~rmEventQueue() = default;
};

}
