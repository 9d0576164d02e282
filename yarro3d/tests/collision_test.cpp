// Swept boxes against still boxes and oriented boxes.

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/collision.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace yarro3d;

namespace {

// Takes the low corner and then the high one. The corner points are filled in before the box is
// handed out, so tests never pass one without them.
_box3d box(CalVector a, CalVector b)
{
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

// A cube of the given half size, turned about z. The call to rebuild comes last, so that whatever
// it derives matches the fields set above.
oriented_box turned(CalVector position, float half, float angle)
{
    oriented_box o;
    o.center = CalVector(0, 0, 0);
    o.half_extents = CalVector(half, half, half);
    o.rotation = quaternion_from_axis_angle(CalVector(0, 0, 1), angle);
    o.position = position;
    o.rebuild();
    return o;
}

void expect_near(const CalVector& a, const CalVector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
    EXPECT_NEAR(a.z, b.z, 1e-3);
}

TEST(CollisionTest, HeadOnAndSlanted)
{
    // The mover's front is at x = 1 and the wall's face at x = 3, a gap of 2. On the diagonal x
    // grows by 0.707 per unit of the parameter, so contact comes at 2 / 0.707 = 2.83.
    const _box3d mover = box({ 0, 0, 0 }, { 1, 1, 1 });
    const _box3d wall = box({ 3, -10, -10 }, { 4, 10, 10 });
    const oriented_box same = turned({ 3.5f, 0, 0 }, 0.5f, 0);
    const float diagonal = std::sqrt(0.5f);
    const struct {
        const char* name;
        CalVector direction;
        float parameter;
    } cases[] = {
        { "head-on", { 1, 0, 0 }, 2.0f },
        { "45 degrees", { diagonal, diagonal, 0 }, 2.0f / diagonal },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes in as the farthest contact to accept and comes out as the contact found, so it has
        // to be set again before each call.
        float t = FLT_MAX;
        CalVector normal, point;
        ASSERT_EQ(collide_box_box(mover, wall, c.direction, &t, normal, point), 1);
        EXPECT_NEAR(t, c.parameter, 1e-4);
        expect_near(normal, { -1, 0, 0 });
        // Between two plain boxes the point lies on the wall's face.
        EXPECT_NEAR(point.x, 3, 1e-4);
        // The parameter bounds what is taken.
        float short_t = c.parameter - 0.5f;
        // A contact 0.5 beyond the limit is no contact, and the limit is left as it was.
        EXPECT_EQ(collide_box_box(mover, wall, c.direction, &short_t, normal, point), -1);
        EXPECT_FLOAT_EQ(short_t, c.parameter - 0.5f);
    }
    // Against an unturned oriented cube the contact is the same as against its box.
    float t = FLT_MAX;
    CalVector normal, point;
    ASSERT_EQ(collide_box_oriented(mover, same, { 1, 0, 0 }, &t, normal, point), 1);
    EXPECT_NEAR(t, 2.0f, 1e-4);
    expect_near(normal, { -1, 0, 0 });
    // Moving away meets nothing.
    t = FLT_MAX;
    EXPECT_EQ(collide_box_oriented(mover, same, { -1, 0, 0 }, &t, normal, point), -1);
    EXPECT_EQ(collide_box_box(mover, wall, { -1, 0, 0 }, &t, normal, point), -1);
}

TEST(CollisionTest, TurnedBoxMeetsItsCornerFirst)
{
    // A cube turned 45 degrees about z points a vertical edge at the mover.
    const _box3d mover = box({ 0, 0, 0 }, { 1, 1, 1 });
    const oriented_box diamond = turned({ 5, 0.5f, 0.5f }, 0.5f, static_cast<float>(M_PI / 4));
    float t = FLT_MAX;
    CalVector normal, point;
    ASSERT_EQ(collide_box_oriented(mover, diamond, { 1, 0, 0 }, &t, normal, point), 1);
    // Half the cube's diagonal is 0.707, which puts its edge at x = 4.293. The mover's front
    // starts at 1, leaving 3.293.
    EXPECT_NEAR(t, 5 - std::sqrt(0.5f) - 1, 1e-3);
    expect_near(normal, { -1, 0, 0 });
    // The point is where the diamond's edge meets the mover's face, on the mover where it starts.
    EXPECT_NEAR(point.x, 1, 1e-3);
    EXPECT_NEAR(point.y, 0.5f, 1e-3);
}

TEST(CollisionTest, CornersStartingInsideGiveNoNegativeContact)
{
    const _box3d mover = box({ 0, 0, 0 }, { 1, 1, 1 });
    // Both obstacles already reach into the mover at the start, where a face lying behind could
    // give a negative parameter.
    const _box3d overlapping = box({ 0.5f, 0.25f, 0.25f }, { 1.5f, 0.75f, 0.75f });
    const oriented_box inside = turned({ 1, 0.5f, 0.5f }, 0.25f, 0.3f);
    for (const CalVector& direction : { CalVector(1, 0, 0), CalVector(0, 1, 0), CalVector(-1, 0, 0) }) {
        float t = FLT_MAX;
        CalVector normal, point;
        // Whether such a start counts as a contact is left open; just the sign of the parameter is
        // checked.
        if (collide_box_box(mover, overlapping, direction, &t, normal, point) == 1) {
            EXPECT_GE(t, 0);
        }
        t = FLT_MAX;
        if (collide_box_oriented(mover, inside, direction, &t, normal, point) == 1) {
            EXPECT_GE(t, 0);
        }
    }
    float t = FLT_MAX;
    CalVector normal, point;
    // Without a place for the parameter both functions report no contact instead of writing
    // through the null pointer.
    EXPECT_EQ(collide_box_oriented(mover, inside, { 1, 0, 0 }, nullptr, normal, point), -1);
    EXPECT_EQ(collide_box_box(mover, overlapping, { 1, 0, 0 }, nullptr, normal, point), -1);
    (void)t;
}

} // namespace
