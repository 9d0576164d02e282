/*
 * Turns a scroll command into a new position and tells a source about it. The handler passes the
 * command to a helper that updates the stored scroll state and hands back the old and new
 * positions, then notifies only if the position changed.
 */
#include "src/zel/rich_format/rf_scrollable.h"

#include <algorithm>
#include <cstdint>

namespace zel {

scrollable::~scrollable() = default;

bool scrollable::on_do_scroll(scrollable* source, int command, long argument)
{
    bool moved = false;
    long new_position = 0;
    long old_position = 0;
    const bool result = move(command, argument, moved, new_position, old_position);
    if (moved)
        notify(source, static_cast<scroll_info::message>(command), new_position, old_position);
    return result;
}

bool scrollable::move(int command, long argument, bool& moved, long& new_position, long& old_position)
{
    moved = false;
    if (command < scroll_info::line_up || command > scroll_info::bottom)
        return false;
    // Widened so that a step past the 32-bit limits reaches the range check below instead of
    // overflowing.
    const long long position = m_info.position;
    long long wanted = position;
    switch (command) {
    case scroll_info::line_up:
        wanted = position - 1;
        break;
    case scroll_info::line_down:
        wanted = position + 1;
        break;
    case scroll_info::page_up:
        wanted = position - m_info.page;
        break;
    case scroll_info::page_down:
        wanted = position + m_info.page;
        break;
    case scroll_info::set_position:
        wanted = argument;
        break;
    case scroll_info::track:
        // Tracking leaves the position alone, so it returns true with moved still false and no
        // notification follows.
        m_info.track_position = static_cast<std::int32_t>(
            std::clamp<long>(argument, INT32_MIN, INT32_MAX));
        return true;
    case scroll_info::top:
        wanted = m_info.minimum;
        break;
    default:
        wanted = m_info.maximum;
        break;
    }
    // With range 0 to 100, position 95 and page 20, page_down wants 115 and stops at 100;
    // repeating it returns false.
    if (wanted > m_info.maximum)
        wanted = m_info.maximum;
    else if (wanted < m_info.minimum)
        wanted = m_info.minimum;
    if (wanted == position)
        return false;
    m_info.position = static_cast<std::int32_t>(wanted);
    moved = true;
    new_position = static_cast<long>(wanted);
    old_position = static_cast<long>(position);
    return true;
}

}
