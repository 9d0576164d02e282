// 3D objects moving through a scene: stopping before, sliding along and
// bouncing off a wall, steps, intangible movers, walkable faces where they lie
// in the object's own space, gravity onto a walkable floor, and touch lists.

#include "object3d_fixture.h"

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

// Writes the shapes the tests share: a unit cube centred on its origin, a floor whose top lies at
// z = 0, and a wall whose near face lies at x = 5. Positions given to make() are added to these,
// so a wall at the origin still stands 5 units away along x.
class ObjectCollisionTest : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        box_mesh(m_folder / "cube.cmf", { -0.5f, -0.5f, -0.5f }, { 0.5f, 0.5f, 0.5f });
        box_mesh(m_folder / "floor.cmf", { -5, -5, -1 }, { 5, 5, 0 });
        box_mesh(m_folder / "wall.cmf", { 5, -20, -20 }, { 6, 20, 20 });
        // One bone inside each mesh: the bones' box is the mesh's.
        cal3d_files::skeleton_file(m_folder / "cube.csf", { { "root", -1, CalVector(0, 0, 0) } });
        cal3d_files::skeleton_file(m_folder / "floor.csf", { { "root", -1, CalVector(0, 0, -0.5f) } });
        cal3d_files::skeleton_file(m_folder / "wall.csf", { { "root", -1, CalVector(5.5f, 0, 0) } });
    }

    // Writes a config for the mesh, loads it, places the object and adds it to the scene. The
    // skeleton name is the mesh name up to its first dot, so cube.cmf pairs with cube.csf. Lines
    // in `extra` go at the end of the config and bring their own line breaks. Returns null when
    // loading fails, so callers check before use.
    object3d* make(const std::string& mesh, CalVector position, const std::string& extra = {})
    {
        const std::string skeleton = mesh.substr(0, mesh.find('.')) + ".csf";
        object3d* o = load("skeleton = " + skeleton + "\nmesh = " + mesh + "\nmaterial = red.crf\n" + extra,
            mesh + std::to_string(m_made++) + ".cfg");
        EXPECT_NE(o, nullptr);
        if (!o)
            return nullptr;
        o->set_position(position);
        s->add_object(o->as_ibase(), true);
        return o;
    }

    // Keeps config names apart when one mesh is used several times, as in wall.cmf0.cfg and then
    // cube.cmf1.cfg.
    int m_made = 0;
};

// The tolerance holds for each axis on its own, not for the distance between the points.
void expect_near(const CalVector& a, const CalVector& b, float tolerance = 2e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(ObjectCollisionTest, MoversStopSlideAndBounceAtAWall)
{
    object3d* wall = make("wall.cmf", { 0, 0, 0 });
    ASSERT_NE(wall, nullptr);
    const float diagonal = std::sqrt(0.5f);
    struct Case {
        const char* name;
        CalVector direction;
        float bounce;
        float slide;
        std::string extra;
        CalVector expected;
    };
    // Each mover is asked to go 10. The cube's half width of 0.5 and the 0.1 gap stop its centre
    // at 5 - 0.5 - 0.1 = 4.4. At 45 degrees the y part of the move survives whole, 10 * 0.7071 =
    // 7.07. When bouncing, the 5.6 left over after 4.4 is travelled backwards, ending at -1.2.
    const Case cases[] = {
        { "head-on: 0.1 before the wall", { 1, 0, 0 }, 0, 1, {}, { 4.4f, 0, 0 } },
        { "at 45 degrees: along the wall", { diagonal, diagonal, 0 }, 0, 1, {}, { 4.4f, 10 * diagonal, 0 } },
        { "bouncing back", { 1, 0, 0 }, 1, 0, {}, { 4.4f - (10 - 4.4f), 0, 0 } },
        { "intangible: through it", { 1, 0, 0 }, 0, 1, "intangible = 1\n", { 10, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object3d* mover = make("cube.cmf", { 0, 0, 0 }, c.extra);
        ASSERT_NE(mover, nullptr);
        mover->set_bounce_factor(c.bounce);
        mover->set_slide_factor(c.slide);
        mover->collide_move(c.direction, 10);
        // A coarse check that fits all the cases; the two below tighten y where no sideways motion
        // is expected, and x where a tangible mover just stops or slides.
        expect_near(mover->get_position(), c.expected, 0.25f);
        if (c.expected.y == 0) {
            EXPECT_NEAR(mover->get_position().y, 0.0f, 1e-4);
        }
        if (c.bounce == 0 && c.extra.empty()) {
            EXPECT_NEAR(mover->get_position().x, 4.4f, 2e-3);
        }
        // A mover left at x = 4.4 would stand in the path of the next one, which starts at the
        // origin.
        s->remove_object(mover->as_ibase());
    }
}

TEST_F(ObjectCollisionTest, StepsMoveAlongTheFacingAndUnknownCodesDoNothing)
{
    object3d* wall = make("wall.cmf", { 0, 0, 0 });
    object3d* mover = make("cube.cmf", { 0, 0, 0 });
    ASSERT_TRUE(wall && mover);
    // Code 3 is not acted on: the call answers false and the position stays. Code 1 moves along
    // the facing, which starts out as +x, and code 32 turns on the spot by an angle in radians.
    EXPECT_FALSE(mover->step(3, 2));
    expect_near(mover->get_position(), { 0, 0, 0 });
    EXPECT_TRUE(mover->step(1, 10));
    expect_near(mover->get_position(), { 4.4f, 0, 0 });
    mover->step(32, 1.5708f);
    expect_near(mover->get_position(), { 4.4f, 0, 0 });
    // A quarter turn: the next step goes sideways.
    mover->step(1, 1);
    EXPECT_NEAR(mover->get_position().x, 4.4f, 2e-3);
    // The absolute value leaves open which way the turn goes. The full unit of travel also shows
    // that a mover resting at the wall is free to move parallel to it.
    EXPECT_NEAR(std::fabs(mover->get_position().y), 1.0f, 2e-3);
}

TEST_F(ObjectCollisionTest, WalkableFacesMeetWhereTheyLieInTheirOwnSpace)
{
    // The walkable wall is drawn 1.5 higher than its faces lie in its own space.
    object3d* wall = make("wall.cmf", { 0, 0, 1.5f }, "walkable = 1\n");
    ASSERT_NE(wall, nullptr);
    struct Case {
        float z;
        float expected_x;
    };
    // Within both: stopped. Above the faces' own place, though in front of the drawn wall: through.
    const Case cases[] = { { 0, 4.4f }, { 20.8f, 10 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        object3d* mover = make("cube.cmf", { 0, 0, c.z });
        ASSERT_NE(mover, nullptr);
        mover->collide_move({ 1, 0, 0 }, 10);
        EXPECT_NEAR(mover->get_position().x, c.expected_x, 2e-3);
        s->remove_object(mover->as_ibase());
    }
    CalVector normal;
    CalVector point;
    float distance = 100;
    // The box's leading side is at x = 1 and the wall's face at x = 5, hence the distance of 4
    // below. The normal points back at the mover.
    _box3d moving(CalVector(0, -0.5f, -0.5f), CalVector(1, 0.5f, 0.5f));
    moving.fill_verts();
    ASSERT_EQ(wall->collide_walk(moving, { 1, 0, 0 }, &distance, normal, point), 1);
    EXPECT_NEAR(distance, 4.0f, 1e-3);
    expect_near(normal, { -1, 0, 0 });
    // The hit above overwrote the distance with 4, so it is reset before the second call. Moving
    // away from the face gives -1.
    distance = 100;
    EXPECT_EQ(wall->collide_walk(moving, { -1, 0, 0 }, &distance, normal, point), -1);
}

TEST_F(ObjectCollisionTest, GravityLandsOnAWalkableFloorAndTouchListsFollow)
{
    object3d* floor = make("floor.cmf", { 0, 0, 0 }, "walkable = 1\n");
    object3d* faller = make("cube.cmf", { 0, 0, 8 }, "gravity = 1\ntouchable = 1\n");
    ASSERT_TRUE(floor && faller);
    for (int frame = 0; frame < 20; ++frame)
        s->advance(40);
    // It comes to rest its collision margin above the floor.
    const float landed = faller->get_position().z;
    // Subtracting half the cube's height gives its underside, which has to stop about 3 above the
    // floor's top at z = 0. The next frame must then leave it in place, so the height is a resting
    // one and not a moment of the fall.
    EXPECT_NEAR(landed - 0.5f, 3.0f, 0.15f);
    s->advance(40);
    EXPECT_NEAR(faller->get_position().z, landed, 1e-3);

    // A touchable neighbour beside it (within 0.01) enters, stays and leaves the touch lists.
    object3d* neighbour = make("cube.cmf", { 1.005f, 0, landed }, "touchable = 1\n");
    ASSERT_NE(neighbour, nullptr);
    s->advance(40);
    EXPECT_TRUE(faller->touch_lists_changed());
    // The size is asserted first because front() on an empty list is undefined. The entered list
    // holds an object only for the frame in which contact begins; one frame later it is empty
    // while the touching list still has the neighbour.
    ASSERT_EQ(faller->get_entered_objects()->size(), 1u);
    EXPECT_EQ(faller->get_entered_objects()->front(), neighbour);
    s->advance(40);
    EXPECT_TRUE(faller->get_entered_objects()->empty());
    EXPECT_EQ(faller->get_touching_objects()->size(), 1u);
    neighbour->set_position({ 30, 0, landed });
    // Moving the neighbour is not enough by itself: the test advances a frame before it reads the
    // left list.
    s->advance(40);
    ASSERT_EQ(faller->get_left_objects()->size(), 1u);
    EXPECT_EQ(faller->get_left_objects()->front(), neighbour);
}

} // namespace
