/*
 * Checks the geometry that turns a list of points into a strip of coloured vertices: meeting
 * lines, splitting widths, dropping close points, ordering angles, placing ellipse points and
 * mitring corners. Width 1 gives a line strip through the points; the other widths tested give a
 * triangle strip with a pair of vertices per point, first side before second. The strip's count is
 * of primitives, so it is one less than the vertices for lines and two less for triangles.
 */
#include "src/zel/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zel::vec2;
namespace outline = zel::outline;

namespace {

// The four bytes differ, so a swapped channel fails the comparison in expect_vertex.
constexpr std::uint32_t colour = 0x80FF2010;

void expect_vertex(const zel::PrimitiveVertex& v, float x, float y)
{
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.diffuse, colour);
}

// The size is asserted first because the loop indexes the strip by the expected length. A fatal
// failure leaves just this helper; the calling test goes on.
void expect_vertices(const outline::Strip& strip, const std::vector<vec2>& expected)
{
    ASSERT_EQ(strip.vertices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        expect_vertex(strip.vertices[i], expected[i].x, expected[i].y);
    }
}

}

TEST(Outline, IntersectionMeetsLinesAndRefusesDegenerateDirections)
{
    // Each line is a point and a direction, a with b and c with d. In the slanted case (1, 5) +
    // t(2, -1) = s(3, 1) gives t = 2.8 and s = 2.2, hence (6.6, 2.2).
    struct Case {
        vec2 a, b, c, d, expected;
    };
    const Case cases[] = {
        { { 0, 2 }, { 1, 0 }, { 8, 0 }, { 0, 1 }, { 8, 2 } },       // d.x == 0
        { { 8, 0 }, { 0, 1 }, { 0, 2 }, { 1, 0 }, { 8, 2 } },       // d.y == 0
        { { 0, 0 }, { 1, 1 }, { 4, 0 }, { -1, 1 }, { 2, 2 } },      // general
        { { 1, 5 }, { 2, -1 }, { 0, 0 }, { 3, 1 }, { 6.6f, 2.2f } }, // general, slanted
    };
    for (const Case& c : cases) {
        const vec2 p = outline::intersection(c.a, c.b, c.c, c.d);
        EXPECT_NEAR(p.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(p.y, c.expected.y, 1e-4f);
    }
    EXPECT_THROW(outline::intersection({ 0, 0 }, { 0, 0 }, { 1, 1 }, { 1, 0 }), zel::ErrVecNull);
    EXPECT_THROW(outline::intersection({ 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 }), zel::ErrVecNull);
    // Opposite directions count as parallel too: (-2, -4) is -2 times (1, 2).
    EXPECT_THROW(outline::intersection({ 0, 0 }, { 1, 2 }, { 1, 1 }, { -2, -4 }), zel::ErrVecParallel);
}

TEST(Outline, WidthsSplitWithTheLargerHalfOnTheFirstSide)
{
    struct Case {
        unsigned width;
        float first, second;
    };
    for (const Case& c : { Case { 0, 0, 0 }, Case { 1, 1, 0 }, Case { 2, 1, 1 }, Case { 3, 2, 1 }, Case { 4, 2, 2 },
             Case { 7, 4, 3 } }) {
        const outline::Sides sides = outline::sides_of(c.width);
        EXPECT_EQ(sides.first, c.first) << c.width;
        EXPECT_EQ(sides.second, c.second) << c.width;
    }
}

TEST(Outline, OptimizeKeepsTheLastOfCloseRuns)
{
    std::vector<vec2> points { { 0, 0 }, { 0.5f, 0 }, { 10, 0 } };
    outline::optimize(points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 0.5f);

    // The three points from (5, 0) on lie about 0.42 apart and shrink to the last of them, and the
    // pair at the end to its second point, so six points become three.
    points = { { 0, 0 }, { 5, 0 }, { 5.3f, 0.3f }, { 5.6f, 0.6f }, { 9, 0 }, { 9.5f, 0 } };
    outline::optimize(points);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].x, 5.6f);
    EXPECT_EQ(points[2].x, 9.5f); // the final point stays

    points = { { 3, 3 }, { 3, 3 } };
    outline::optimize(points);
    EXPECT_EQ(points.size(), 1u);
}

TEST(Outline, HairlinesAreLineStripsThroughThePoints)
{
    const std::vector<vec2> points { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 3, 4 } };
    const outline::Strip strip = outline::build(points, 1, colour, false);
    EXPECT_EQ(strip.kind, zel::prim_line_strip);
    EXPECT_EQ(strip.count, 3u);
    expect_vertices(strip, points);
    // A single point has no line to draw and gives an empty strip, not an error.
    EXPECT_TRUE(outline::build({ { 1, 1 } }, 1, colour, false).vertices.empty());
}

TEST(Outline, WideLinesHaveMitredCornersAndButtEnds)
{
    // Width 3 splits into 2 and 1, so the edges lie at y = 2 and y = -1. The ends stay at x = 0
    // and x = 10, because butt ends add no length.
    const outline::Strip segment = outline::build({ { 0, 0 }, { 10, 0 } }, 3, colour, false);
    EXPECT_EQ(segment.kind, zel::prim_triangle_strip);
    EXPECT_EQ(segment.count, 2u);
    expect_vertices(segment, { { 0, 2 }, { 0, -1 }, { 10, 2 }, { 10, -1 } });

    // Each side lies 2 from the line. At the corner the first edges y = 2 and x = 8 meet at (8,
    // 2), the outer ones y = -2 and x = 12 at (12, -2).
    const outline::Strip corner = outline::build({ { 0, 0 }, { 10, 0 }, { 10, 10 } }, 4, colour, false);
    EXPECT_EQ(corner.count, 4u);
    expect_vertices(corner, { { 0, 2 }, { 0, -2 }, { 8, 2 }, { 12, -2 }, { 8, 10 }, { 12, 10 } });

    // A width of zero, as set_width may give, is a strip of no width.
    expect_vertices(outline::build({ { 0, 0 }, { 10, 0 } }, 0, colour, false),
        { { 0, 0 }, { 0, 0 }, { 10, 0 }, { 10, 0 } });
}

TEST(Outline, ClosedOutlinesMitreTheirClosingCorner)
{
    // A closed outline repeats its first point at the end. Both ends then get the same mitred
    // pair, (2, 2) and (-2, -2), so no gap shows at the seam; five points make ten vertices and
    // eight triangles.
    const std::vector<vec2> square { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } };
    const outline::Strip strip = outline::build(square, 4, colour, true);
    EXPECT_EQ(strip.kind, zel::prim_triangle_strip);
    EXPECT_EQ(strip.count, 8u);
    expect_vertices(strip,
        { { 2, 2 }, { -2, -2 }, { 8, 2 }, { 12, -2 }, { 8, 8 }, { 12, 12 }, { 2, 8 }, { -2, 12 }, { 2, 2 },
            { -2, -2 } });
}

TEST(Outline, StraightRunsRepeatsAndReversalsBuildWithoutThrowing)
{
    // Collinear points give the offset points; equal points count once.
    const outline::Strip straight = outline::build({ { 0, 0 }, { 5, 0 }, { 5, 0 }, { 10, 0 } }, 3, colour, false);
    EXPECT_EQ(straight.count, 4u);
    expect_vertices(straight, { { 0, 2 }, { 0, -1 }, { 5, 2 }, { 5, -1 }, { 10, 2 }, { 10, -1 } });

    // Turning straight back ends the way out and starts the way back at the turning point.
    const outline::Strip back = outline::build({ { 0, 0 }, { 10, 0 }, { 4, 0 } }, 2, colour, false);
    // The first side follows the direction of travel, so on the way back it changes from y = 1 to
    // y = -1. That is why the turning point has two pairs, the second in swapped order.
    expect_vertices(back, { { 0, 1 }, { 0, -1 }, { 10, 1 }, { 10, -1 }, { 10, -1 }, { 10, 1 }, { 4, -1 }, { 4, 1 } });
    EXPECT_EQ(back.count, 6u);

    // A closed outline whose closing point lies on a straight side.
    const outline::Strip closed
        = outline::build({ { 5, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 }, { 5, 0 } }, 2, colour, true);
    // Six points give six pairs. Entries 10 and 11 are the closing pair, offset straight across
    // the side because there is no corner to mitre.
    ASSERT_EQ(closed.vertices.size(), 12u);
    expect_vertex(closed.vertices[0], 5, 1);
    expect_vertex(closed.vertices[10], 5, 1);
    expect_vertex(closed.vertices[11], 5, -1);

    // A closed outline of two points goes there and back.
    const outline::Strip there_and_back = outline::build({ { 0, 0 }, { 10, 0 }, { 0, 0 } }, 2, colour, true);
    expect_vertices(there_and_back,
        { { 0, 1 }, { 0, -1 }, { 10, 1 }, { 10, -1 }, { 10, -1 }, { 10, 1 }, { 0, -1 }, { 0, 1 } });

    // Equal points merge into one, which is too few for an outline.
    EXPECT_TRUE(outline::build({ { 2, 2 }, { 2, 2 }, { 2, 2 } }, 3, colour, true).vertices.empty());
}

TEST(Outline, AnglesAreOrderedAndBroughtIntoOneTurn)
{
    const float turn = outline::full_turn;
    struct Case {
        float a1, a2, start, end;
    };
    // The smaller angle becomes the start and is moved by whole turns into 0..turn; the end
    // follows it by at most one turn. So 1 and -1 become turn - 1 and turn + 1, while a sweep of
    // exactly one turn stays whole and does not shrink to nothing.
    const Case cases[] = {
        { 1, -1, turn - 1, turn + 1 },
        { 0, turn, 0, turn },
        { 0, 7, 0, 7 - turn },
        { 7, 8, 7 - turn, 8 - turn },
        { -7, -6.5f, -7 + 2 * turn, -6.5f + 2 * turn },
        { 20, 0.5f, 0.5f, 20 - 3 * turn },
    };
    for (const Case& c : cases) {
        // order_angles writes to its arguments, so it gets copies and the failure messages can
        // still show the inputs.
        float start = c.a1;
        float end = c.a2;
        outline::order_angles(start, end);
        EXPECT_NEAR(start, c.start, 1e-4f) << c.a1 << " " << c.a2;
        EXPECT_NEAR(end, c.end, 1e-4f) << c.a1 << " " << c.a2;
    }
}

TEST(Outline, EllipsePointsFollowTheAxisAndRadii)
{
    unsigned segments = 0;
    const vec2 centre(50, 40);
    std::vector<vec2> points = outline::ellipse_points(centre, vec2(1, 0), 10, 5, 0, outline::full_turn, segments);
    // Both counts tested fit steps of at most 0.05 radian: 6.283 / 0.05 is 125.66, giving 126.
    // There is one point more than segments, since both ends of the arc are included.
    EXPECT_EQ(segments, 126u);
    ASSERT_EQ(points.size(), 127u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float theta = outline::full_turn * static_cast<float>(i) / 126.0f;
        EXPECT_NEAR(points[i].x, 50 + 10 * std::cos(theta), 1e-3f) << i;
        EXPECT_NEAR(points[i].y, 40 + 5 * std::sin(theta), 1e-3f) << i;
    }

    // The segment count is an output and is overwritten by this second call.
    points = outline::ellipse_points(centre, vec2(0, 1), 10, 5, 0.5f, 0.6f, segments);
    EXPECT_EQ(segments, 3u);
    ASSERT_EQ(points.size(), 4u);
    // With the axis along y, the first radius runs along y and the second along -x.
    EXPECT_NEAR(points[0].x, 50 - 5 * std::sin(0.5f), 1e-4f);
    EXPECT_NEAR(points[0].y, 40 + 10 * std::cos(0.5f), 1e-4f);
    EXPECT_NEAR(points[3].x, 50 - 5 * std::sin(0.6f), 1e-4f);
    EXPECT_NEAR(points[3].y, 40 + 10 * std::cos(0.6f), 1e-4f);
}
