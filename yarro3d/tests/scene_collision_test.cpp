// Movement through a scene: swept collision with sliding and bouncing,
// intangible and walkable objects, gravity and touch lists.

#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/tests/engine_fixture.h"
#include "yarro3d/tests/scene_objects.h"

#include <cmath>

using namespace yarro3d;
using yarro3d_test::EngineTest;
using yarro3d_test::thing;

namespace {

// fill_verts runs after both corners are stored, so a box handed to an object has its vertices
// filled as well as its two corners.
_box3d box(CalVector a, CalVector b)
{
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

class SceneCollisionTest : public EngineTest {
protected:
    // A failed ASSERT in SetUp makes the test body be skipped, so the tests use m_scene without
    // checking it again.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(64, 48), 1), nullptr);
        iscenelibrary* library = get_iscenelib();
        m_scene = library->get_scene(library->create_scene());
        ASSERT_NE(m_scene, nullptr);
    }

    // The collision box and the model box are given apart because different moves use different
    // ones: collide_move goes by the first, step by the second. The object is allocated here and
    // lives until a test releases it or the engine is torn down.
    thing* make(CalVector position, _box3d collision, _box3d model = {})
    {
        auto* t = new thing;
        t->set_local_bounds(collision);
        t->set_model_box(model);
        t->set_position(position);
        m_scene->add_object(t->base(), true);
        return t;
    }

    // A cube of half size 1 at the origin, and a wall whose face x = 5 looks at it.
    thing* mover() { return make({ 0, 0, 0 }, box({ -1, -1, -1 }, { 1, 1, 1 })); }
    // The box runs from 0 to 1 along x, so its near face lies exactly at the position x = 5. The
    // mover's front face starts at x = 1, which leaves a gap of 4.
    thing* wall() { return make({ 5, 0, 0 }, box({ 0, -20, -20 }, { 1, 20, 20 })); }

    iscene* m_scene = nullptr;
};

void expect_near(const CalVector& a, const CalVector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
    EXPECT_NEAR(a.z, b.z, 1e-3);
}

TEST_F(SceneCollisionTest, MoversStopSlideOrBounceAtAWall)
{
    // The square root of 0.5 is both the cosine and the sine of 45 degrees, so the diagonal
    // direction has length 1 and distances along it are real lengths.
    const float diagonal = std::sqrt(0.5f);
    struct Case {
        const char* name;
        CalVector direction;
        float bounce;
        float slide;
        CalVector end;
        float distance_after;
    };
    // Head on the mover stops 0.1 before the wall after 4 units; at 45
    // degrees it meets the wall after 4 / cos 45 and slides along it for the
    // rest; with bounce 1 and slide 0 it goes back by the rest.
    const Case cases[] = {
        { "head on", { 1, 0, 0 }, 0, 1, { 3.9f, 0, 0 }, 4.0f },
        { "bounce", { 1, 0, 0 }, 1, 0, { 3.9f - 6.0f, 0, 0 }, 4.0f },
        { "45 degrees", { diagonal, diagonal, 0 }, 0, 1, { 3.9f, 3.9f + (10 - 4 / diagonal) * diagonal, 0 },
          4 / diagonal },
        { "away", { -1, 0, 0 }, 0, 1, { -10, 0, 0 }, 10.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thing* m = mover();
        thing* w = wall();
        m->set_bounce_factor(c.bounce);
        m->set_slide_factor(c.slide);
        CalVector position = m->get_position();
        float distance = 10.0f;
        // The box is passed relative to the position. position and distance are both read and
        // written: distance goes in as the 10 units to travel and comes out as the way to the
        // first contact, or still 10 when nothing was met. At 45 degrees contact comes after 5.657
        // units, and the remaining 4.343 give 3.071 more along y, so the mover ends at y = 6.971.
        const bool touched = m->collide_box(m->get_box() - position, &position, c.direction, &distance);
        EXPECT_EQ(touched, c.distance_after < 10.0f);
        expect_near(position, c.end);
        EXPECT_NEAR(distance, c.distance_after, 1e-3);
        // Both objects go before the next case, or its mover would start inside the old one and
        // meet two walls.
        m->release();
        w->release();
    }
}

TEST_F(SceneCollisionTest, CollideMoveUsesTheCollisionBoxAndStepTheModelBox)
{
    thing* w = wall();
    thing* m = make({ 0, 0, 0 }, box({ -1, -1, -1 }, { 1, 1, 1 }), box({ -2, -2, -2 }, { 2, 2, 2 }));
    // The model box reaches 2 ahead, so it meets the wall after 3 units and stops 0.1 short, at
    // 2.9. The collision box reaches 1 ahead and gets to 3.9 from the same start.
    EXPECT_TRUE(m->step(1, 10.0f));
    expect_near(m->get_position(), { 2.9f, 0, 0 });
    m->set_position({ 0, 0, 0 });
    EXPECT_TRUE(m->collide_move({ 1, 0, 0 }, 10.0f));
    expect_near(m->get_position(), { 3.9f, 0, 0 });

    // Neither an intangible candidate nor an intangible mover meets anything.
    m->set_position({ 0, 0, 0 });
    w->set_flags(w->get_flags() | object_flag::intangible);
    EXPECT_FALSE(m->collide_move({ 1, 0, 0 }, 10.0f));
    expect_near(m->get_position(), { 10, 0, 0 });
    w->set_flags(0);
    m->set_position({ 0, 0, 0 });
    // The wall's flags were cleared just before, so here the mover alone is intangible and the
    // full 10 units must come from its own flag.
    m->set_flags(object_flag::intangible);
    EXPECT_FALSE(m->collide_move({ 1, 0, 0 }, 10.0f));
    expect_near(m->get_position(), { 10, 0, 0 });
}

TEST_F(SceneCollisionTest, OrientedCandidatesAndCollisionsSwitchedOff)
{
    thing* m = mover();
    thing* w = wall();
    // The wall is not turned, so with collision shape 1 the mover must stop at the same 3.9 as in
    // the head-on case.
    w->m_collision_shape = 1;
    w->set_position({ 5, 0, 0 });
    EXPECT_TRUE(m->collide_move({ 1, 0, 0 }, 10.0f));
    expect_near(m->get_position(), { 3.9f, 0, 0 });

    // The switch sits in the engine's statistic, not in an object. The wall is still in place, yet
    // the move covers all 10 units and reports no touch.
    get_statistic()->flags |= config_no_collisions;
    m->set_position({ 0, 0, 0 });
    EXPECT_FALSE(m->collide_move({ 1, 0, 0 }, 10.0f));
    expect_near(m->get_position(), { 10, 0, 0 });
}

TEST_F(SceneCollisionTest, GravityFallsAndSettlesAboveTheFloor)
{
    // The top face of the floor is z = 0, so a settled bottom at z = 3 puts the centre of a unit
    // box at 4.
    thing* floor = make({ 0, 0, 0 }, box({ -50, -50, -1 }, { 50, 50, 0 }));
    const _box3d unit = box({ -1, -1, -1 }, { 1, 1, 1 });
    struct Case {
        const char* name;
        float z;
        uint32_t extra_flags;
        float after;
    };
    // Margin 3: nothing within 13 below falls 10; a floor nearer settles the
    // bottom 3 above it (moving up when nearer than 3); intangible objects fall too.
    const Case cases[] = {
        { "free fall", 50, 0, 40 },
        { "settles", 9, 0, 4 },
        { "pushed up", 2, 0, 4 },
        { "intangible", 9, object_flag::intangible, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thing* t = make({ 0, 0, c.z }, unit, unit);
        t->set_gravity(true);
        // The extra flag is or-ed in so that whatever flags the object already carries stay set.
        t->set_flags(t->get_flags() | c.extra_flags);
        t->advance(16);
        EXPECT_NEAR(t->get_position().z, c.after, 1e-3);
        // Falling must leave the intangible bit as it was set, and the slide factor must read 1
        // afterwards.
        EXPECT_EQ(t->get_flags() & object_flag::intangible, c.extra_flags);
        EXPECT_EQ(t->get_slide_factor(), 1.0f);
        // An object left behind could lie in the way of the next case's fall.
        t->release();
    }
    get_statistic()->flags |= config_no_gravity;
    thing* held = make({ 0, 0, 50 }, unit, unit);
    held->set_gravity(true);
    held->advance(16);
    // This is the start of the free-fall case; with gravity switched off the height must not
    // change at all, so the comparison is exact.
    EXPECT_EQ(held->get_position().z, 50.0f);
    (void)floor;
}

TEST_F(SceneCollisionTest, TouchListsFollowWhatComesAndGoes)
{
    const _box3d unit = box({ -1, -1, -1 }, { 1, 1, 1 });
    thing* watcher = make({ 0, 0, 0 }, unit);
    thing* visitor = make({ 1, 0, 0 }, unit);
    thing* doomed = make({ -1, 0, 0 }, unit);
    thing* untouchable = make({ 0, 1, 0 }, unit);
    // The fourth object overlaps the watcher too but does not get the touchable flag, so it must
    // not show up in any list.
    for (thing* t : { watcher, visitor, doomed })
        t->set_flags(object_flag::touchable);
    using list = std::vector<visible_object*>;

    watcher->advance(16);
    EXPECT_EQ(*watcher->get_touching_objects(), (list { visitor, doomed }));
    EXPECT_EQ(*watcher->get_entered_objects(), (list { visitor, doomed }));
    EXPECT_TRUE(watcher->touch_lists_changed());

    // Nothing moved since the first advance: the same objects still touch, but they no longer
    // count as entered, and the lists report no change.
    watcher->advance(16);
    EXPECT_EQ(*watcher->get_touching_objects(), (list { visitor, doomed }));
    EXPECT_TRUE(watcher->get_entered_objects()->empty());
    EXPECT_FALSE(watcher->touch_lists_changed());

    visitor->set_position({ 30, 0, 0 });
    // release destroys the object while the watcher still lists it as touching. It must drop out
    // without appearing among those that left, so no pointer to it remains there; the visitor,
    // moved away but alive, does appear.
    doomed->release();
    watcher->advance(16);
    EXPECT_TRUE(watcher->get_touching_objects()->empty());
    EXPECT_EQ(*watcher->get_left_objects(), list { visitor });
    EXPECT_TRUE(watcher->touch_lists_changed());
    (void)untouchable;
}

TEST_F(SceneCollisionTest, ObjectsReachTheirScenesEngine)
{
    // A second engine stays not current; its scene's objects use its parts.
    engine* other = root()->create_engine(make_device(32, 32), 2);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, root()->get_current_engine());
    // Asking for an unused key makes the scene, so the second engine needs no scene of its own
    // beforehand.
    iscene* there = other->scenes()->get_scene_by_key(1);
    auto* t = new thing;
    // An object that has not joined a scene falls back on the current engine; joining makes it use
    // the engine of its scene.
    EXPECT_EQ(t->get_renderer(), root()->get_current_engine()->get_renderer());
    there->add_object(t->base(), true);
    EXPECT_EQ(t->get_renderer(), other->get_renderer());
    EXPECT_EQ(t->get_texture_library(), other->textures());
    EXPECT_EQ(t->get_statistic(), other->statistic());
    there->remove_object(t->base());
    EXPECT_EQ(t->get_renderer(), other->get_renderer()) << "remove_object leaves the object's scene reference";
    t->release();
}

TEST_F(SceneCollisionTest, InCameraViewNeedsACamera)
{
    thing* t = mover();
    EXPECT_FALSE(t->in_camera_view(0));
    // This object belongs to no scene at all, while the first one has a scene without a camera.
    // Both must answer false.
    thing loose;
    EXPECT_FALSE(loose.in_camera_view(0));
}

} // namespace
