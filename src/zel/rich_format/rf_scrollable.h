#pragma once

#include <cstdint>

namespace zel {

/// The state of one scroll axis.
struct scroll_info {
    /// The scroll commands, numbered as the scroll-bar codes of the window system.
    enum message : std::int32_t {
        line_up = 0,
        line_down = 1,
        page_up = 2,
        page_down = 3,
        set_position = 4,
        track = 5,
        top = 6,
        bottom = 7,
    };

    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t position = 0;
    std::int32_t track_position = 0;
    std::int32_t page = 0;
};

/// One scroll axis. The class that derives from it hears of every move through notify.
class KAV_EXPORT scrollable {
public:
    scrollable() = default;
    scrollable(const scrollable&) = default;
    scrollable& operator=(const scrollable&) = default;
    virtual ~scrollable();

    /// Moves the axis by command (a scroll_info::message) and argument; true
    /// when it moved (or for track, which only stores the argument as the
    /// track position). The position stays within minimum and maximum.
    virtual bool on_do_scroll(scrollable* source, int command, long argument);
    virtual void notify(scrollable* source, scroll_info::message command, long new_position, long old_position) = 0;

    /// Replaces the whole state; nobody is notified.
    void set_scroll_info(const scroll_info& info) { m_info = info; }
    const scroll_info& get_scroll_info() const { return m_info; }
    /// on_do_scroll with this axis as the source.
    bool do_scroll(int command, long argument) { return on_do_scroll(this, command, argument); }
    /// 0 horizontal, 1 vertical.
    std::int32_t axis() const { return m_axis; }
    /// What on_do_scroll does, without the notification: moved tells whether
    /// the position changed (track stores its argument, answers true and moves nothing).
    bool move(int command, long argument, bool& moved, long& new_position, long& old_position);

protected:
    std::int32_t m_axis = 2;
    scroll_info m_info;
};

/// A scroll axis of a fixed direction: 0 horizontal, 1 vertical.
template <int Axis>
class scrolling : public scrollable {
public:
    scrolling() { m_axis = Axis; }
};

}
