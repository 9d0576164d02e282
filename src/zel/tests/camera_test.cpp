/*
 * Checks the named camera registry and how moves, turns, aims and scales reach the camera's
 * matrices. Changes are stored first and take effect when a matrix is asked for, so the tests call
 * get_view before they read a new position. Expected views come from look_at, or from sending a
 * known point through the view with mult_pos. The registry outlives a single test, so tests that
 * register a name also destroy it.
 */
#include "src/zel/camera.h"

#include "src/zel/geometry.h"
#include "src/zel/tests/math_expect.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using zel::testing::expect_near;
using zel::testing::rows4;

constexpr float pi = 3.14159265f;

// Wraps look_at, which writes to its first argument, so that an expected view fits inside one
// expression.
mat4 view_of(const vec3& eye, const vec3& center, const vec3& up)
{
    mat4 m;
    return look_at(m, eye, center, up);
}

TEST(CameraRegistry, SharesCamerasByName)
{
    const auto first = Camera::create_camera(L"registry test");
    // Stops the test here on failure, because the lines below dereference the pointer.
    ASSERT_TRUE(first);
    EXPECT_EQ(Camera::create_camera(L"registry test"), first);
    EXPECT_EQ(Camera::get_camera(L"registry test"), first);

    // This move is still pending when the name is destroyed, so the later get_view has to apply it
    // through the pointer held here.
    first->move(1.0f, 0.0f, 0.0f);
    Camera::destroy_camera(L"registry test");
    EXPECT_FALSE(Camera::get_camera(L"registry test"));
    // The holder keeps its camera; a new one starts afresh.
    expect_near(first->get_view(), view_of(vec3(1.0f, 0.0f, 0.0f), vec3(1.0f, 0.0f, 1.0f), vec3_unit_y), 0.0f);
    const auto fresh = Camera::create_camera(L"registry test");
    // Since first is still held, its address cannot be reused, and unequal pointers really mean
    // two cameras.
    EXPECT_NE(fresh, first);
    expect_near(fresh->get_view(), mat4_identity, 0.0f);
    Camera::destroy_camera(L"registry test");
    // Destroying a name that is already gone must do nothing.
    Camera::destroy_camera(L"registry test");
}

TEST(CameraRegistry, GetDoesNotRegister)
{
    EXPECT_FALSE(Camera::get_camera(L"never made"));
    // The second lookup would notice if the first had left an entry behind, as operator[] of a
    // standard map does.
    EXPECT_FALSE(Camera::get_camera(L"never made"));
    const auto made = Camera::create_camera(L"never made");
    EXPECT_EQ(made->get_view().m[0], 1.0f);
    Camera::destroy_camera(L"never made");
}

TEST(Camera, FreshCameraHasIdentityMatrices)
{
    Camera camera(L"fresh");
    // An eye at the origin looking along +z with +y up gives exactly the identity.
    expect_near(camera.get_view(), mat4_identity, 0.0f);
    expect_near(camera.get_project(), mat4_identity, 0.0f);
    EXPECT_EQ(camera.position(), vec3_zero);
}

TEST(Camera, MovesAddUpBeforeTheRebuild)
{
    Camera camera(L"moves");
    camera.move(1.0f, 0.0f, 0.0f);
    camera.move(vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(camera.position(), vec3_zero) << "nothing moves before a matrix is asked for";
    // The moves sum to 1 + 1 = 2. The target shifts along with the eye, so the direction of view
    // stays +z.
    expect_near(camera.get_view(), view_of(vec3(2.0f, 0.0f, 0.0f), vec3(2.0f, 0.0f, 1.0f), vec3_unit_y), 0.0f);
    EXPECT_EQ(camera.position(), vec3(2.0f, 0.0f, 0.0f));
    // The pending move was used up.
    expect_near(camera.get_view(), view_of(vec3(2.0f, 0.0f, 0.0f), vec3(2.0f, 0.0f, 1.0f), vec3_unit_y), 0.0f);
}

TEST(Camera, DirectedMoves)
{
    // The member pointer lets one loop drive all three moves; eye is where a move by 3 must end.
    struct Case {
        const char* name;
        void (Camera::*move)(float);
        vec3 eye;
    };
    const Case cases[] = {
        { "forward", &Camera::move_forward_back, { 0.0f, 0.0f, 3.0f } },
        { "up", &Camera::move_up_down, { 0.0f, 3.0f, 0.0f } },
        { "right", &Camera::move_right_left, { 3.0f, 0.0f, 0.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(L"directed");
        (camera.*c.move)(3.0f);
        // Called for its effect: without it the move would still be pending and position() would
        // return the old value.
        camera.get_view();
        EXPECT_EQ(camera.position(), c.eye);
        vec3 p;
        // The view must take the camera's own position to the origin.
        expect_near(mult_pos(p, camera.get_view(), c.eye), vec3_zero, 0.0f);
    }
}

TEST(Camera, RotationsTurnAboutTheOrigin)
{
    struct Case {
        const char* name;
        void (Camera::*rotate)(float);
        float angle;
        vec3 seen_ahead;
    };
    // After each turn the named world point lies straight ahead, 5 units away.
    const Case cases[] = {
        { "right-left about up", &Camera::rotate_right_left, pi / 2.0f, { 5.0f, 0.0f, 0.0f } },
        { "up-down about the side", &Camera::rotate_up_down, pi / 2.0f, { 0.0f, -5.0f, 0.0f } },
        { "about the view axis", &Camera::rotate_c_cc, pi / 2.0f, { 0.0f, 0.0f, 5.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(L"turns");
        (camera.*c.rotate)(c.angle);
        vec3 p;
        // Turning keeps the distance of 5. The tolerance absorbs the rounding of pi and of the
        // sines and cosines. A roll leaves the point ahead where it is, so the third case needs
        // the separate check below.
        expect_near(mult_pos(p, camera.get_view(), c.seen_ahead), vec3(0.0f, 0.0f, 5.0f), 1e-5f);
    }

    // Turning about the view axis rolls the picture: world +x now shows as view -y.
    Camera rolled(L"roll");
    rolled.rotate_c_cc(pi / 2.0f);
    vec3 p;
    expect_near(mult_pos(p, rolled.get_view(), vec3(1.0f, 0.0f, 0.0f)), vec3(0.0f, -1.0f, 0.0f), 1e-6f);

    // A moved eye turns about the world origin, not about itself.
    Camera orbit(L"orbit");
    orbit.move(0.0f, 0.0f, -5.0f);
    // The axis has length 2, so it need not be a unit vector. Half a turn about y takes the eye
    // from (0, 0, -5) to (0, 0, 5).
    orbit.rotate(vec3(0.0f, 2.0f, 0.0f), pi);
    orbit.get_view();
    expect_near(orbit.position(), vec3(0.0f, 0.0f, 5.0f), 1e-5f);
    // The world origin is still 5 units straight ahead, so the direction of view turned together
    // with the eye.
    expect_near(mult_pos(p, orbit.get_view(), vec3_zero), vec3(0.0f, 0.0f, 5.0f), 1e-5f);
}

TEST(Camera, RotationAboutAZeroAxisChangesNothing)
{
    Camera camera(L"zero axis");
    // With a zero aim, the roll below has no axis to turn about. An axis as short as 1e-6 counts
    // as zero too.
    camera.point_at(vec3_zero);
    camera.rotate_c_cc(1.0f);
    camera.rotate(vec3(1e-6f, 0.0f, 0.0f), 2.0f);
    // A usable direction is set again before the view is built; the exact identity then shows that
    // neither rotation left a trace.
    camera.point_at(vec3_unit_z);
    expect_near(camera.get_view(), mat4_identity, 0.0f);
}

TEST(Camera, PointAtAndScale)
{
    Camera camera(L"aim");
    camera.point_at(vec3(-1.0f, 0.0f, 0.0f), vec3(0.0f, 0.0f, 1.0f));
    expect_near(camera.get_view(), view_of(vec3_zero, vec3(-1.0f, 0.0f, 0.0f), vec3_unit_z), 0.0f);

    Camera scaled(L"scaled");
    scaled.scale(2.0f, 3.0f, 1.0f);
    vec3 p;
    EXPECT_EQ(mult_pos(p, scaled.get_view(), vec3(1.0f, 1.0f, 1.0f)), vec3(2.0f, 3.0f, 1.0f));
    // The scale replaces, it does not multiply.
    scaled.scale(vec3(1.0f, 1.0f, 4.0f));
    // Multiplying the two scales would have given (2, 3, 4).
    EXPECT_EQ(mult_pos(p, scaled.get_view(), vec3(1.0f, 1.0f, 1.0f)), vec3(1.0f, 1.0f, 4.0f));
}

TEST(Camera, OrthoGivesTheScreenProjection)
{
    Camera camera(L"screen");
    camera.point_at(vec3_unit_z, vec3_unit_y);
    // x from 0 to 800 maps to -1 to 1, as 2/800 * 800 - 1 = 1, and y does the same over 600. Depth
    // maps to 0 to 1 instead: z = -800 gives -0.5 + 0.5 = 0 and z = 800 gives 1.
    camera.ortho(0.0f, 800.0f, 0.0f, 600.0f, -800.0f, 800.0f);
    expect_near(camera.get_project(),
        rows4({ 2.0f / 800.0f, 0, 0, -1, 0, 2.0f / 600.0f, 0, -1, 0, 0, 1.0f / 1600.0f, 0.5f, 0, 0, 0, 1 }), 1e-7f);
    expect_near(camera.get_view(), mat4_identity, 0.0f);

    Camera copy(camera);
    expect_near(copy.get_project(), camera.get_project(), 0.0f);
}

TEST(Camera, CopiesCarryPendingChanges)
{
    Camera camera(L"original");
    // No matrix is asked for before the copies are made, so the move is still pending and has to
    // travel with them.
    camera.move(0.0f, 0.0f, -2.0f);
    Camera copy(camera);
    Camera assigned(L"other");
    assigned = camera;
    expect_near(copy.get_view(), camera.get_view(), 0.0f);
    // The original has used up its own move by now, which must not use up the one held by the
    // assigned camera.
    expect_near(assigned.get_view(), camera.get_view(), 0.0f);
    // Comparing views alone would also pass if every camera had lost the move, so the position is
    // checked against a fixed value.
    EXPECT_EQ(copy.position(), vec3(0.0f, 0.0f, -2.0f));
}

}
