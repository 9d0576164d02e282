#pragma once

// The render manager's input event queue as its producers and its consumer
// see it. The render manager library owns the one queue and publishes it in
// context slot 2.

#include <cstdint>

namespace rm {

/// One queued input event: a window message and its position, or an event
/// that the queue built with a data buffer.
struct rmEvent {
    /// The window message number, or a private code of the render manager.
    std::uint16_t code;
    std::uint16_t reserved;
    union {
        /// For mouse messages and WM_KEYDOWN the low and the high word of lParam; otherwise 0.
        struct {
            std::int16_t x;
            std::int16_t y;
        };
        /// For events the queue built: their data buffer, which the consumer frees.
        void* data;
    };
    /// wParam for window messages; the data length for events the queue built.
    std::uint32_t wparam;
    /// The queue's own link; null outside the queue.
    rmEvent* next;
};

/// Private event codes.
inline constexpr std::uint16_t event_text = 0x3FFF;
inline constexpr std::uint16_t event_signal = 0x3FFD;
inline constexpr std::uint16_t event_narrow = 0x3FFC;
inline constexpr std::uint16_t event_tagged = 0x3D00;
inline constexpr std::uint16_t event_copydata = 0x3E00;
inline constexpr std::uint16_t event_data = 0x8000;

/// The queue guards itself: any thread may push; one consumer marks and pops.
/// The building pushes copy their bytes into a buffer of the queue's alloc,
/// which belongs to whoever pops the event (release or free it).
class rmEventQueue {
public:
    /// Queues a copy of the event. A mouse move (512) takes the place of a
    /// mouse move already waiting; otherwise an urgent event goes to the front
    /// and any other to the back.
    virtual void push(const rmEvent& event, bool urgent) = 0;
    /// Queues 0x3FFF with the text as UTF-16 and a terminating zero; a negative
    /// length takes the text up to its terminating zero.
    virtual void push_text(const wchar_t* text, int length) = 0;
    /// Queues kind + 0x8000 with the 16-bit value followed by the bytes.
    virtual void push_data(std::uint16_t value, std::uint16_t kind, const char* bytes, std::uint16_t length) = 0;
    /// Queues 0x3FFD at the front.
    virtual void push_signal() = 0;
    /// Queues 0x3FFC with the bytes and a terminating zero.
    virtual void push_narrow(const char* bytes, std::uint32_t length) = 0;
    /// Queues 0x3D00 | tag (| 0x80 when flag) with the bytes and a terminating zero.
    virtual void push_tagged(std::uint8_t tag, bool flag, const char* bytes, std::uint16_t length, bool urgent) = 0;
    /// The next event; code 0 at the end of the queue or of the marked batch.
    virtual rmEvent pop() = 0;
    /// Always null: the queue keeps no handlers.
    virtual void* lookup(const rmEvent* event, std::uint16_t* tag) = 0;
    /// Frees the event's data buffer.
    virtual void release(const rmEvent* event) = 0;
    /// Queues 0x3E00 + kind with the 32-bit value followed by the bytes.
    virtual void push_copydata(std::uint8_t kind, std::uint32_t value, const char* bytes, std::uint32_t length) = 0;
    /// Ends the batch that pop delivers after the event queued last, unless a
    /// mark is already set.
    virtual void mark() = 0;
    /// A buffer of size bytes; null for 0.
    virtual void* alloc(std::uint32_t size) = 0;
    /// Frees a buffer of alloc; null is ignored.
    virtual void free(void* buffer) = 0;

protected:
    rmEventQueue() = default;
    rmEventQueue(const rmEventQueue&) = default;
    rmEventQueue& operator=(const rmEventQueue&) = default;
    ~rmEventQueue() = default;
};

}
