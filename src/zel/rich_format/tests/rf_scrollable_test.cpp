/*
 * Drives a scroll axis through its commands and checks the returned flag, the resulting position
 * and the notification. Each command starts from the same state, set through set_scroll_info, and
 * the test axis stores what notify passes on, so that a move can be compared with its report.
 */
#include "src/zel/rich_format/rf_scrollable.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace zel {
namespace {

/// An axis that records what it is told.
class Axis : public scrolling<1> {
public:
    // The arguments of one notify call, in their order.
    struct heard {
        scrollable* source;
        scroll_info::message command;
        long new_position;
        long old_position;
    };
    void notify(scrollable* source, scroll_info::message command, long new_position, long old_position) override
    {
        told.push_back({ source, command, new_position, old_position });
    }
    std::vector<heard> told;
};

TEST(Scrolling, CommandsMoveWithinTheRange)
{
    Axis axis;
    EXPECT_EQ(axis.axis(), 1);
    // Only its axis number is asked for, so an empty notify is enough.
    struct Horizontal : scrolling<0> {
        void notify(scrollable*, scroll_info::message, long, long) override { }
    } horizontal;
    EXPECT_EQ(horizontal.axis(), 0);
    // From position 5 in the range 1 to 10 a line moves by 1 and a page by 3, so page_down gives
    // 8. Targets outside the range stop at its ends: 99 gives 10 and -99 gives 1. Setting the
    // position already held reports no move, and numbers outside the known commands, 8 and -1, are
    // refused.
    const struct {
        int command;
        long argument;
        bool moved;
        int position;
    } cases[] = {
        { scroll_info::line_down, 0, true, 6 },
        { scroll_info::line_up, 0, true, 4 },
        { scroll_info::page_down, 0, true, 8 },
        { scroll_info::page_up, 0, true, 2 },
        { scroll_info::set_position, 7, true, 7 },
        { scroll_info::set_position, 99, true, 10 },
        { scroll_info::set_position, -99, true, 1 },
        { scroll_info::set_position, LONG_MAX, true, 10 },
        { scroll_info::set_position, 5, false, 5 },
        { scroll_info::top, 0, true, 1 },
        { scroll_info::bottom, 0, true, 10 },
        { scroll_info::track, 3, true, 5 },
        { 8, 0, false, 5 },
        { -1, 0, false, 5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.argument);
        axis.set_scroll_info({ 1, 10, 5, 0, 3 });
        axis.told.clear();
        EXPECT_EQ(axis.do_scroll(c.command, c.argument), c.moved);
        EXPECT_EQ(axis.get_scroll_info().position, c.position);
        // Tracking returns true but leaves the position alone and notifies nobody.
        const bool notified = c.moved && c.command != scroll_info::track;
        // Has to stop the test on a mismatch, since told[0] is read next.
        ASSERT_EQ(axis.told.size(), notified ? 1u : 0u);
        if (notified) {
            EXPECT_EQ(axis.told[0].source, &axis);
            EXPECT_EQ(axis.told[0].command, c.command);
            EXPECT_EQ(axis.told[0].new_position, c.position);
            EXPECT_EQ(axis.told[0].old_position, 5);
        }
    }
    axis.set_scroll_info({ 1, 10, 5, 0, 3 });
    // The tracked value is stored apart from the position.
    axis.do_scroll(scroll_info::track, 9);
    EXPECT_EQ(axis.get_scroll_info().track_position, 9);
}

TEST(Scrolling, AnEmptyRangeNeverMoves)
{
    Axis axis;
    // A new axis has an empty range. Of the eight commands, 0 to 7, tracking alone still returns
    // true.
    for (int command = 0; command <= 7; ++command) {
        SCOPED_TRACE(command);
        EXPECT_EQ(axis.do_scroll(command, 4), command == scroll_info::track);
        EXPECT_EQ(axis.get_scroll_info().position, 0);
    }
    EXPECT_TRUE(axis.told.empty());
}

}
}
