// 3D objects in scenes: the draw order, the camera ghost, views with show
// and hide lists, the choice of lights, motions, bone links, picks, segment
// and texture-coordinate tests, and the scene's lists.

#include "object3d_fixture.h"

#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/billboard.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/object3dx.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/sink_ids.h"

#include <cal3d/coreanimation.h>
#include <cal3d/coremodel.h>

#include <algorithm>
#include <cmath>

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

// The middle of the picture, pixel (32, 24), which the camera's line of sight passes through; the
// tests aim at offsets from it.
constexpr int cx = ObjectTest::k_width / 2;
constexpr int cy = ObjectTest::k_height / 2;

// Compares axis by axis, so a failure names the component that is off, and each may differ by the
// whole tolerance.
void expect_near(const CalVector& a, const CalVector& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

CalVector translation_of(const _matrix3d& m)
{
    // Direct3D matrices multiply row vectors, which puts the translation in the fourth row.
    return CalVector(m._41, m._42, m._43);
}

TEST_F(ObjectTest, DrawOrderComparesFlagsTranslucencyPriorityContainmentAndDistance)
{
    struct Side {
        CalVector centre;
        float half;
        int priority;
        bool translucent;
        bool first;
    };
    struct Case {
        const char* name;
        Side a;
        Side b;
        // 1 when a is to be drawn before b, otherwise -1. Pairs that no rule separates, such as
        // equal distances, also expect -1, so -1 alone does not prove that b must come first.
        int expected;
    };
    const Side near_opaque { { 5, 0, 0 }, 1, 10, false, false };
    // This box fills x from 4 to 6. One moved by 0.5 in y still overlaps it, so priority decides;
    // one of half size 3 fills 2 to 8 and contains it; one at x = 20 starts at 19 and lies apart.
    const Case cases[] = {
        { "draw-first before the rest", { { 5, 0, 0 }, 1, 10, true, true }, near_opaque, 1 },
        { "the rest after draw-first", near_opaque, { { 5, 0, 0 }, 1, 10, false, true }, -1 },
        { "translucent after opaque", { { 5, 0, 0 }, 1, 10, true, false }, near_opaque, -1 },
        { "opaque before translucent", near_opaque, { { 5, 0, 0 }, 1, 10, true, false }, 1 },
        { "higher priority first where they meet", { { 5, 0.5f, 0 }, 1, 12, false, false }, near_opaque, 1 },
        { "lower priority after", { { 5, 0.5f, 0 }, 1, 10, false, false }, { { 5, 0, 0 }, 1, 12, false, false }, -1 },
        { "the container first", { { 5, 0, 0 }, 3, 10, false, false }, near_opaque, 1 },
        { "the contained after", near_opaque, { { 5, 0, 0 }, 3, 10, false, false }, -1 },
        { "far translucent before near", { { 20, 0, 0 }, 1, 10, true, false }, { { 5, 0, 0 }, 1, 10, true, false }, 1 },
        { "near translucent after far", { { 5, 0, 0 }, 1, 10, true, false }, { { 20, 0, 0 }, 1, 10, true, false }, -1 },
        { "equal distances", { { 10, 5, 0 }, 1, 10, true, false }, { { 10, -5, 0 }, 1, 10, true, false }, -1 },
        { "apart and opaque", near_opaque, { { 20, 0, 0 }, 1, 10, false, false }, -1 },
    };
    // The other object is a plain 3D object or one of a derived kind (an X-file object), whose type
    // the comparison finds by another path.
    for (const Case& c : cases)
        for (bool derived : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (derived ? ", against an X-file object" : ""));
            object3d a;
            object3dx bx;
            object3d plain_b;
            object3d& b = derived ? bx : plain_b;
            for (auto [o, side] : { std::pair { &a, c.a }, std::pair { &b, c.b } }) {
                // No mesh is loaded here, so both boxes are given by hand, centred on the object's
                // own origin; set_position then moves them to the case's centre.
                o->set_model_box(_box3d(CalVector(-side.half, -side.half, -side.half), CalVector(side.half, side.half, side.half)));
                o->set_local_bounds(*o->get_model_box_pointer());
                o->set_position(side.centre);
                o->m_draw_priority = side.priority;
                o->m_translucent = side.translucent;
                if (side.first)
                    o->m_flags |= object_flag::background;
                // Written straight into the field, without add_object, so the scene does not list
                // these locals; the field is cleared again before they are destroyed.
                o->m_scene = s;
            }
            EXPECT_EQ(a.compare_draw_order(&b), c.expected);
            a.m_scene = b.m_scene = nullptr;
        }
}

TEST_F(ObjectTest, DrawListPutsOpaqueFirstThenTranslucentFarToNear)
{
    object3d* near_glass = red_square();
    object3d* middle_glass = red_square();
    object3d* far_glass = red_square();
    object3d* wall = red_square();
    ASSERT_TRUE(near_glass && middle_glass && far_glass && wall);
    middle_glass->set_position({ 10, 0, 0 });
    far_glass->set_position({ 15, 0, 0 });
    wall->set_position({ 20, 0, 0 });
    for (object3d* glass : { near_glass, middle_glass, far_glass })
        glass->set_fade(0.5f);
    // The wall's square is the farthest, at x = 20 + 5 = 25, yet it comes first because it is
    // opaque. The faded squares follow from far to near, at x = 20, 15 and 5.
    const std::vector<visible_object_base*> expected { wall, far_glass, middle_glass, near_glass };
    // Whatever order the objects were added in.
    std::vector<object3d*> added { near_glass, middle_glass, far_glass, wall };
    // next_permutation reaches all orders only if it starts from the sorted one; four objects give
    // 24 rounds.
    std::sort(added.begin(), added.end());
    do {
        // Each round starts from an empty scene, so the order of adding is the only thing that
        // changes.
        s->clear_objects();
        for (object3d* o : added)
            s->add_object(o->as_ibase(), true);
        begin();
        s->build_draw_list();
        end();
        EXPECT_EQ(s->self()->draw_list(), expected);
    } while (std::next_permutation(added.begin(), added.end()));
}

TEST_F(ObjectTest, CameraGhostFadesWithTheEyeInsideTheBounds)
{
    square_mesh(m_folder / "deep.cmf", { Square { .x = 5 }, Square { .x = 9 } });
    object3d* o = load("skeleton = body.csf\nmesh = deep.cmf\nmaterial = red.crf\ncamera_ghost = 1\n");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->get_value_a() & object3d::camera_ghost, object3d::camera_ghost);
    s->add_object(o->as_ibase(), true);
    // The bounds: the squares and the bones' box, which reaches the origin.
    const _box3d bounds = o->get_bounds();
    expect_near(bounds.min, CalVector(0, -2, -2));
    expect_near(bounds.max, CalVector(9, 2, 2));
    struct Case {
        CalVector eye;
        float fade;
    };
    // The expected fade is the eye's distance from the centre at x = 4.5, divided by the box's
    // length of 9 and held between 0.1 and 1. From x = 3 that is 1.5 / 9; from the centre it would
    // be 0 and stays at 0.1. The last eye, 9.5 away, comes after the faintest case and shows that
    // the fade returns to 1.
    const Case cases[] = {
        { { -10, 0, 0 }, 1.0f },
        { { -4.5f, 0, 0 }, 1.0f },
        { { 0, 0, 0 }, 0.5f },
        { { 3, 0, 0 }, 1.5f / 9 },
        { { 4.5f, 0, 0 }, 0.1f },
        { { -5, 0, 0 }, 1.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye.x);
        cam->set_eye(c.eye);
        // The target moves along with the eye, so the view keeps its direction along +x and the
        // distance is all that varies.
        cam->look_at(c.eye + CalVector(10, 0, 0));
        // The fade is read after cull has seen the new eye. Even the faintest ghost is not culled
        // away: the answer stays 1.
        EXPECT_EQ(o->cull(), 1);
        EXPECT_NEAR(o->fade(), c.fade, 1e-5);
    }
    // A faded ghost is not picked.
    o->set_fade(0.5f);
    // This ray runs through both squares, at x = 5 and x = 9, so the miss comes from the fade and
    // not from the aim.
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 1, 0, 0 }, nullptr, nullptr, 2), -1);
}

TEST_F(ObjectTest, ViewsShowAndHideObjectsUntilTheyEnd)
{
    // The two squares cover y from 1 to 3 and from -1 to -3, leaving the middle empty, so a pixel
    // on either side of the centre belongs to one object. Positive y lies to the left on screen.
    square_mesh(m_folder / "left.cmf", { Square { .left = 3, .right = 1 } });
    square_mesh(m_folder / "right.cmf", { Square { .left = -1, .right = -3 } });
    object3d* left = load("skeleton = body.csf\nmesh = left.cmf\nmaterial = red.crf\n", "left.cfg");
    object3d* right = load("skeleton = body.csf\nmesh = right.cmf\nmaterial = red.crf\n", "right.cfg");
    ASSERT_TRUE(left && right);
    for (object3d* o : { left, right }) {
        // Without lighting the texture's red reaches the picture unchanged and can be compared
        // exactly.
        o->set_lighting(false);
        s->add_object(o->as_ibase(), true);
    }
    // Answers whether the left and the right object are seen. The pixels read back carry no alpha,
    // so the picture's 0xFFFF0000 appears here as 0xFF0000.
    const auto shows = [&](const std::vector<D3DCOLOR>& f) {
        return std::pair { at(f, cx - 12, cy) == 0xFF0000u, at(f, cx + 12, cy) == 0xFF0000u };
    };
    EXPECT_EQ(shows(draw_frame()), (std::pair { true, true }));
    std::vector<ivisibleobject*> only_left { left->as_visible() };
    view->set_shown_objects(&only_left);
    EXPECT_EQ(shows(draw_frame()), (std::pair { true, false }));
    // The view's list leaves the object's own visibility alone: it was skipped in this view but
    // still counts as visible.
    EXPECT_TRUE(right->is_visible());
    // Null takes the list off again, so that the hide list is tried by itself.
    view->set_shown_objects(nullptr);
    view->set_hidden_objects(&only_left);
    EXPECT_EQ(shows(draw_frame()), (std::pair { false, true }));
    EXPECT_TRUE(left->is_visible());
    view->set_hidden_objects(nullptr);
    EXPECT_EQ(shows(draw_frame()), (std::pair { true, true }));
}

TEST_F(ObjectTest, ObjectsKeepTheEightStrongestLights)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    ilightslibrary* lights = get_ilightslib();
    const CalVector centre = o->get_model_box_pointer()->center();
    std::vector<int> ids;
    std::vector<light*> made;
    // Nine lights, the nearest (strongest) last.
    for (int i = 9; i >= 1; --i) {
        auto* l = new light;
        l->m_description.Type = D3DLIGHT_POINT;
        l->set_position(centre + CalVector(0, 0, static_cast<float>(i)));
        l->m_radius_start = 0;
        // A reach of 20 covers all nine distances, so the limit of eight is the one thing that can
        // turn a light away.
        l->m_radius_end = 20;
        made.push_back(l);
        ids.push_back(lights->add_light(l));
    }
    o->attach_lights(ids);
    // Lights were added from 9 units down to 1, so reading the ids backwards gives strongest
    // first: ids[8] at 1 unit to ids[1] at 8 units. The light at 9 units, ids[0], is left out.
    const std::vector<int> strongest(ids.rbegin(), ids.rbegin() + 8);
    EXPECT_EQ(o->lights(), strongest);
    // ids[3] is the light at 6 units, which the object already holds; adding it again must neither
    // list it twice nor push another out.
    o->add_light_by_id(ids[3]);
    EXPECT_EQ(o->lights(), strongest);

    // A spot light, a light too far away and an unknown id are not taken.
    o->drop_light(strongest[0]);
    // One place is now free, so the refusals that follow cannot be blamed on a full list.
    EXPECT_EQ(o->lights().size(), 7u);
    auto* spot = new light;
    spot->m_description.Type = D3DLIGHT_SPOT;
    spot->set_position(centre);
    auto* far = new light;
    far->m_description.Type = D3DLIGHT_POINT;
    far->set_position(centre + CalVector(100, 0, 0));
    far->m_radius_end = 10;
    made.push_back(spot);
    made.push_back(far);
    o->add_light_by_id(lights->add_light(spot));
    o->add_light_by_id(lights->add_light(far));
    o->add_light_by_id(999);
    EXPECT_EQ(o->lights().size(), 7u);

    // light_affects on an object that is no zone takes the light and answers false.
    EXPECT_FALSE(o->light_affects(strongest[0]));
    // The light dropped above is back, and at the front: a light is placed by its strength, not at
    // the end.
    EXPECT_EQ(o->lights().front(), strongest[0]);
    EXPECT_FALSE(o->light_affects(999));
    for (light* l : made)
        l->release();
}

class ObjectMotionTest : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        // A quaternion holds half the angle, so 0.4 here is a turn of 0.8 radians about z.
        const CalQuaternion turned(0, 0, std::sin(0.4f), std::cos(0.4f));
        // The track drives bone 1, the hand. Both keys repeat the offset (0, 1, 1) it has in the
        // skeleton, so the hand turns in place over one second.
        cal3d_files::animation_file(m_folder / "wave.caf", 1.0f,
            { cal3d_files::Track { 1, { { 0, CalVector(0, 1, 1), CalQuaternion() }, { 1.0f, CalVector(0, 1, 1), turned } } } });
    }
};

TEST_F(ObjectMotionTest, ActionsEndAndReportTheirMotions)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    // Has no model behind it: the calls on it below must answer false, even with null for the
    // results, rather than fail.
    object3d unloaded;
    const int wave = get_imotionlib()->load_motion(path("wave.caf").c_str());
    ASSERT_GE(wave, 0);
    EXPECT_FALSE(unloaded.set_action(wave, 0));
    EXPECT_FALSE(unloaded.execute_action(wave, 0, 0));
    EXPECT_FALSE(unloaded.get_done_action(nullptr, nullptr));

    ASSERT_TRUE(o->execute_action(wave, 0, 0));
    // A value that is neither the expected type nor a valid motion id, so the later checks prove
    // that both results were written.
    int type = -5;
    int motion = -5;
    EXPECT_FALSE(o->get_done_action(&type, &motion));
    s->add_object(o->as_ibase(), true);
    // Twelve steps of 100 ms make 1200 ms, past the wave's end at 1000 ms; before any time had
    // passed the same question was answered false.
    for (int frame = 0; frame < 12; ++frame)
        s->advance(100);
    ASSERT_TRUE(o->get_done_action(&type, &motion));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(motion, wave);

    // A cycle lasts as long as it is told; a motion the library lacks reaches the mixer as -1.
    ASSERT_TRUE(o->blend_cycle(wave, 1500, 0, 0));
    // Motion ids belong to the library and animation ids to the object's model, so the motion must
    // be translated before the model can be asked. The 1500 ms given to blend_cycle show up there
    // as 1.5 seconds.
    const int animation = o->motion_to_animation(wave);
    ASSERT_GE(animation, 0);
    EXPECT_FLOAT_EQ(o->get_core_model()->cal().getCoreAnimation(animation)->getDuration(), 1.5f);
    EXPECT_EQ(o->motion_to_animation(77), -1);
    // The object has no animation for motion 77, so there is no cycle to clear and the answer is
    // false.
    EXPECT_FALSE(o->clear_cycle(77, 0));
    EXPECT_TRUE(o->clear_cycle(wave, 0));
    // The wave is named by its file path here, in contrast to the clearing that follows with the
    // same path.
    EXPECT_TRUE(o->blend_cycle_by_name(path("wave.caf").c_str(), 1000, 0, 0));
    // Clearing by name only finds motions, never loads them: motions carry no names.
    EXPECT_FALSE(o->clear_cycle_by_name(path("wave.caf").c_str(), 0));
}

TEST_F(ObjectMotionTest, RootMotionMovesTheObjectFromWhereTheHostPutIt)
{
    // The track moves bone 0, the root, by 2 units in x over one second; this is the movement that
    // the object itself takes over.
    cal3d_files::animation_file(m_folder / "walk.caf", 1.0f,
        { cal3d_files::Track { 0, { { 0, CalVector(0, 0, 0), CalQuaternion() }, { 1.0f, CalVector(2, 0, 0), CalQuaternion() } } } });
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    const int walk = get_imotionlib()->load_motion(path("walk.caf").c_str());
    ASSERT_TRUE(o->blend_cycle(walk, 1000, 0, 0));
    s->advance(100);
    // Measured from after the first step, so the check does not depend on how the cycle starts.
    // 250 ms of a walk of 2 units a second then add 0.5. The three steps come to 600 ms, so the
    // walk does not wrap round in between.
    const float start = o->get_position().x;
    s->advance(250);
    EXPECT_NEAR(o->get_position().x - start, 0.5f, 0.05f);
    // The host's placement holds; the walk goes on from there.
    o->set_position({ -3, 1, 0 });
    s->advance(250);
    // From the host's -3 the walk adds another 0.5 and gives -2.5; had the placement been
    // overwritten, x would have gone on from the earlier position.
    EXPECT_NEAR(o->get_position().x, -2.5f, 0.05f);
    EXPECT_NEAR(o->get_position().y, 1.0f, 1e-3);
}

TEST_F(ObjectMotionTest, BonesAndLinksKeepTheObjectWhereItIs)
{
    object3d* parent = red_square();
    object3d* child = red_square();
    ASSERT_TRUE(parent && child);
    CalVector hand;
    ASSERT_TRUE(parent->get_bone_position("hand", &hand));
    expect_near(hand, CalVector(0, 1, 1));
    CalQuaternion hand_turn(1, 1, 1, 1);
    EXPECT_TRUE(parent->get_bone_rotation("hand", &hand_turn));
    EXPECT_FALSE(parent->get_bone_position("tail", &hand));
    // The failed search for the bone left the result as it was.
    expect_near(hand, CalVector(0, 1, 1));

    parent->set_position({ 1, 2, 0 });
    parent->set_rotation(CalQuaternion(0, 0, std::sin(0.7f), std::cos(0.7f)));
    child->set_position({ 3, 4, 5 });
    child->set_rotation(CalQuaternion(0, std::sin(0.3f), 0, std::cos(0.3f)));
    // A copy, not the pointer: the matrix behind it changes as the child is linked and moved.
    const _matrix3d before = *child->get_world_matrix();

    // Compares the 16 elements of the world matrix, so a change of rotation is caught as well as a
    // change of place.
    const auto same_place = [&](const char* step) {
        SCOPED_TRACE(step);
        const _matrix3d now = *child->get_world_matrix();
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_NEAR(now.m[row][column], before.m[row][column], 1e-3f);
    };
    // The parent is moved and turned by now, so the child can only stay put if linking works out a
    // new placement relative to the bone.
    child->link_to(parent, "hand");
    EXPECT_EQ(child->parent(), parent);
    EXPECT_NE(child->bone(), nullptr);
    same_place("on the bone");
    // The bone moves the child with the parent.
    parent->set_position({ 1, 3, 0 });
    // The parent keeps its rotation and moves by 1 in y, so the child, carried along rigidly,
    // moves by the same 1 in world space.
    EXPECT_NEAR(translation_of(*child->get_world_matrix()).y - translation_of(before).y, 1.0f, 1e-3f);
    // Put back before unlinking: unlinking keeps the child's current place, which has to be the
    // starting one for the comparison to hold.
    parent->set_position({ 1, 2, 0 });
    child->link_to(nullptr, nullptr);
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(child->bone(), nullptr);
    same_place("unlinked");
    expect_near(child->get_position(), CalVector(3, 4, 5));

    // An unknown bone makes a plain child; no bone at all as well.
    child->link_to(parent, "tail");
    // A name that matches no bone does not cancel the link: the parent is set and the bone stays
    // null.
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(child->bone(), nullptr);
    same_place("a plain child");
    child->link_to(nullptr, nullptr);
    EXPECT_EQ(child->parent(), nullptr);
    same_place("a plain child let go");
}

class ObjectPickTest : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        // Two squares with a gap between them; and two layers one behind the other.
        square_mesh(m_folder / "gap.cmf", { Square { .left = 2, .right = 1 }, Square { .left = -1, .right = -2 } });
        square_mesh(m_folder / "layers.cmf", { Square { .x = 5 }, Square { .x = 7 } });
    }
};

TEST_F(ObjectPickTest, BoxAnswersForModeOneFacesForModeTwo)
{
    object3d* o = load("skeleton = body.csf\nmesh = gap.cmf\nmaterial = red.crf\n");
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    CalVector hit;
    _triangle3d face;
    // Through the gap: the box is met, no face is.
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 1, 0, 0 }, &hit, &face, 1), 1);
    // Both squares lie at x = 5, so the box around them is flat there, and the ray enters it in
    // the gap. The normal points back towards the ray's origin.
    expect_near(hit, CalVector(5, 0, 0));
    expect_near(face.normal, CalVector(-1, 0, 0));
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 1, 0, 0 }, &hit, &face, 2), -1);
    // Onto a square: the nearest face, its hit point reported to the scene.
    const CalVector towards = yarro3d::normalized(CalVector(5, 1.5f, -1));
    // Starts the search for the nearest hit with a limit far beyond the object, so that the next
    // hit is recorded.
    s->begin_pick_nearest(1e9f);
    ASSERT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), 1);
    expect_near(hit, CalVector(5, 1.5f, -1));
    expect_near(face.normal, CalVector(-1, 0, 0));
    // The cast gives the address of the same base that the scene reports, so like is compared with
    // like.
    EXPECT_EQ(s->get_pick_object(), static_cast<icollisionobject*>(o));
    expect_near(s->get_pick_point(), CalVector(5, 1.5f, -1));

    // One pass tests each object once.
    s->set_active(true);
    // While the scene is active, a second pick of the same object answers -1 for the very same
    // ray; once the scene is no longer active, the object is met again.
    EXPECT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), 1);
    EXPECT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), -1);
    s->set_active(false);
    EXPECT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), 1);

    // Unpickable objects and moved objects: the first are never met, the
    // second are met on their live vertices where they now stand.
    o->set_position({ 0, 0, 1 });
    EXPECT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), 1);
    // The hit is relative to the object: the ray passes (5, 1.5, -1) in the world, and taking off
    // the position (0, 0, 1) leaves z = -2.
    expect_near(hit, CalVector(5, 1.5f, -2), 1e-2f);
    // Added to the flags already set, so that being unpickable is the one difference from the pick
    // before.
    o->set_flags(o->get_flags() | object_flag::unpickable);
    EXPECT_EQ(o->pick({ 0, 0, 0 }, towards, &hit, &face, 2), -1);
}

// Answers picks of the object it is attached to.
class pick_plugin : public ibaseplugin, public ipick_sink {
public:
    // Does nothing, because the plug-in is a local variable of the test and must not delete
    // itself.
    void release() override {}
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        // With two base classes each interface has its own address within the object, so the cast
        // must pick the base that was asked for before the pointer is handed out.
        if (*iid == iid_ipick_sink)
            return answer_interface(static_cast<ipick_sink*>(this), out);
        if (*iid == iid_ibaseplugin)
            return answer_interface(static_cast<ibaseplugin*>(this), out);
        return false;
    }
    bool can_attach(ibase*) override { return true; }
    void on_attach(ibase*) override {}
    int get_interface_ids(_Y3DGUID*, int) override { return 0; }
    // Returns the answer the test has set. The hit, 2 units along x from the ray's origin, and the
    // normal are written only for an answer of 1; on a miss the caller's values stay as they are.
    int on_pick(const CalVector& origin, const CalVector&, CalVector* hit, _triangle3d* face, int, bool* stop) override
    {
        ++asked;
        *stop = final;
        if (answer != 1)
            return answer;
        *hit = origin + CalVector(2, 0, 0);
        face->normal = CalVector(0, 0, 1);
        return 1;
    }

    int answer = 1;
    // True ends the pick with this plug-in's answer; false, together with a miss, leaves the
    // decision to the object's faces.
    bool final = true;
    int asked = 0;
};

TEST_F(ObjectPickTest, PickPluginsAnswerFirst)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    pick_plugin plugin;
    ASSERT_TRUE(o->attach_plugin(&iid_ipick_sink, &plugin));
    CalVector hit;
    _triangle3d face;
    s->begin_pick_nearest(1e9f);
    // A final answer: the plug-in's hit, reported to the scene; the faces are not tested.
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 0, 1, 0 }, &hit, &face, 2), 1);
    expect_near(hit, CalVector(2, 0, 0));
    // The distance follows from the plug-in's point, which lies 2 units from the ray's origin. The
    // ray along y misses the square, so this hit cannot have come from the faces.
    EXPECT_NEAR(s->get_pick_distance(), 2.0f, 1e-4);
    expect_near(s->get_pick_normal(), CalVector(0, 0, 1));
    // A miss that is not final: the faces decide.
    plugin.answer = -1;
    plugin.final = false;
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    expect_near(hit, CalVector(5, 0, 0));
    // The plug-in passes and the ray along y meets no face, so the pick as a whole is a miss.
    EXPECT_EQ(o->pick({ 0, 0, 0 }, { 0, 1, 0 }, &hit, &face, 2), -1);
    // One question for each of the three picks, including those that the faces decided.
    EXPECT_EQ(plugin.asked, 3);
    // The plug-in ends with this function, while the object lives until TearDown, so it must be
    // taken off here.
    o->detach_plugin(&iid_ipick_sink, &plugin);
}

TEST_F(ObjectPickTest, ScreenPointsPickThroughTheViewport)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    // The picks below are made while the view is open and after the draw list has been built.
    begin();
    s->build_draw_list();
    CalVector point;
    _triangle3d face;
    // Seen from the eye, the square reaches out to a slope of 2 / 5. Three pixels from the centre
    // are well within that, while the corner pixel (1, 1) looks past it.
    EXPECT_EQ(s->pick_screen(cx + 3, cy + 3, &point, &face, 2), o->as_visible());
    EXPECT_NEAR(point.x, 5.0f, 1e-3);
    EXPECT_EQ(s->pick_screen(1, 1, &point, &face, 2), nullptr);
    end();
}

TEST_F(ObjectPickTest, ScreenPointsAskTheSpritesInFrontOfTheViewportThenTheObjectsThenTheSpritesBehind)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    // Gives the viewport a place among the sprite layers, between the orders 5 and 20 used below.
    view->set_order(10);
    yarro3d::scene2d* layers = yarro3d::scene2d_of(get_iscenelib()->get_scene2d()->get_scene());
    ASSERT_NE(layers, nullptr);
    picture("sprite.png", 0xFF204060u, 8, 8);
    // A smaller order lies nearer the viewer: 5 is in front of the viewport, 20 behind it.
    auto* front = new yarro3d::sprite;
    auto* behind = new yarro3d::sprite;
    ASSERT_TRUE(front->load(path("sprite.png").c_str()));
    ASSERT_TRUE(behind->load(path("sprite.png").c_str()));
    // The sprites are 8 pixels wide and high and placed by their top left corner: this one covers
    // (35, 27), the other one covers (1, 1).
    front->set_item_position(0, cx, cy);
    behind->set_item_position(0, 0, 0);
    layers->add_sprite(front->as_isprite(), 5);
    layers->add_sprite(behind->as_isprite(), 20);
    begin();
    s->build_draw_list();
    CalVector point;
    _triangle3d face;
    // In front of the square: the sprite.
    EXPECT_EQ(s->pick_screen(cx + 3, cy + 3, &point, &face, 2), front->as_visible());
    // The sprite behind the viewport where no object is met.
    EXPECT_EQ(s->pick_screen(1, 1, &point, &face, 2), behind->as_visible());
    // Behind the square: the square.
    behind->set_item_position(0, cx, cy);
    // With the front sprite hidden and the other one moved to the centre, the object competes only
    // with a sprite behind the viewport and must win; the corner pixel is then left empty.
    front->set_visible(0);
    EXPECT_EQ(s->pick_screen(cx + 3, cy + 3, &point, &face, 2), o->as_visible());
    // Nothing anywhere.
    EXPECT_EQ(s->pick_screen(1, 1, &point, &face, 2), nullptr);
    end();
}

TEST_F(ObjectTest, SpritesDrawOnEveryFrameOfAHostsDevice)
{
    yarro3d::scene2d* layers = yarro3d::scene2d_of(get_iscenelib()->get_scene2d()->get_scene());
    ASSERT_NE(layers, nullptr);
    auto* shown = new yarro3d::sprite;
    ASSERT_TRUE(shown->load(path("green.png").c_str()));
    shown->set_item_position(0, 20, 10);
    layers->add_sprite(shown->as_isprite(), 3);
    // The host's frames: it begins and ends the scenes on its own device, so
    // the renderer's frame counter stays 0; it advances the 2D scene once a frame.
    for (int frame_number = 1; frame_number <= 10; ++frame_number) {
        SCOPED_TRACE(frame_number);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        layers->advance(40, 0);
        // The layers behind and at the sprite's order, as a host draws them around its views.
        layers->draw_layer(0, 3, yarro3d::scene2d::equal);
        layers->draw_layer(0, 0, yarro3d::scene2d::above);
        device->EndScene();
        // The first two frames and a later one are compared, so a sprite that appears once and
        // then vanishes is noticed.
        if (frame_number == 1 || frame_number == 2 || frame_number == 10) {
            const std::vector<D3DCOLOR> f = frame();
            EXPECT_EQ(at(f, 24, 14), 0x00FF00u);
            // The picture is 8 by 8, so an unscaled sprite at (20, 10) gives exactly 64 green
            // pixels, with (24, 14) among them.
            EXPECT_EQ(count(f, 0x00FF00u), 64);
        }
    }
    EXPECT_EQ(r->frame_number(), 0u);
}

TEST_F(ObjectPickTest, SegmentsMeetFacesFromBothSidesNearestFirst)
{
    object3d* o = load("skeleton = body.csf\nmesh = layers.cmf\nmaterial = red.crf\n");
    ASSERT_NE(o, nullptr);
    struct Case {
        CalVector origin;
        CalVector direction;
        float first_x;
        float second_x;
    };
    // The squares stand at x = 5 and x = 7. The second ray starts beyond both at x = 10 and runs
    // back, so it meets their other sides and finds 7 first.
    const Case cases[] = {
        { { 0, 1, -1 }, { 1, 0, 0 }, 5, 7 },
        { { 10, 1, -1 }, { -1, 0, 0 }, 7, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.x);
        std::vector<_triangle3d*> faces;
        // The direction has length 1, yet squares 5 and 7 units away are met, so it says which way
        // to go and not how far.
        ASSERT_EQ(o->intersect_segment(c.origin, c.direction, &faces), 1);
        ASSERT_EQ(faces.size(), 2u);
        EXPECT_NEAR(faces[0]->centre.x, c.first_x, 1e-4);
        EXPECT_NEAR(faces[1]->centre.x, c.second_x, 1e-4);
    }
    std::vector<_triangle3d*> none;
    // At y = 5 and z = 5 the ray passes outside the squares, which end at 2; a miss adds nothing
    // to the list.
    EXPECT_EQ(o->intersect_segment({ 0, 5, 5 }, { 1, 0, 0 }, &none), -1);
    EXPECT_TRUE(none.empty());
    // The stored faces are left as they were built.
    EXPECT_NEAR(o->collision_faces()[0].centre.y, (2.0f + 2.0f - 2.0f) / 3, 1e-4);
}

TEST_F(ObjectPickTest, TextureCoordinatesUnderARay)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    float u = -1;
    float v = -1;
    // The ray reaches the square at y = 1, z = -1. The square runs from y = 2 on the left to -2 on
    // the right, so u = (2 - 1) / 4 = 0.25, and v = (-1 + 2) / 4 = 0.25.
    EXPECT_NE(o->get_intersections({ 0, 0, 0 }, yarro3d::normalized(CalVector(5, 1, -1)), 0, &u, &v), -1);
    // The loader turns v over (0 at the bottom).
    EXPECT_NEAR(u, 0.25f, 1e-4);
    EXPECT_NEAR(v, 0.25f, 1e-4);
    // Now y = -1.5 and z = 1.5, near the opposite corner: u = (2 + 1.5) / 4 = 0.875, and v comes
    // out the same.
    EXPECT_NE(o->get_intersections({ 0, 0, 0 }, yarro3d::normalized(CalVector(5, -1.5f, 1.5f)), 0, &u, &v), -1);
    EXPECT_NEAR(u, 0.875f, 1e-4);
    EXPECT_NEAR(v, 0.875f, 1e-4);
    // Values outside the texture's range, to show that a miss leaves both results untouched.
    u = v = 9;
    EXPECT_EQ(o->get_intersections({ 0, 0, 0 }, { 0, 1, 0 }, 0, &u, &v), -1);
    EXPECT_EQ(std::pair(u, v), std::pair(9.0f, 9.0f));
}

TEST_F(ObjectPickTest, PointsBehindAnObjectAreNotVisible)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    // Seen from the camera at the origin, this point's line crosses the square at (5, 0.25, 0.25).
    // The next point lies in front of the square, and the line to the last one passes x = 5 at y =
    // 4, beyond the edge at 2.
    EXPECT_EQ(s->is_point_visible({ 10, 0.5f, 0.5f }), 0);
    EXPECT_EQ(s->is_point_visible({ 3, 0.5f, 0.5f }), 1);
    EXPECT_EQ(s->is_point_visible({ 10, 8, 0.5f }), 1);
}

// A flare whose texture the test gives.
class green_flare : public lens_flare {
public:
    // Replaces the id and nothing else, so the texture held before must be released by the caller.
    void use_texture(int id) { m_texture_id = id; }
};

TEST_F(ObjectTest, AnObjectHidesALensFlare)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    o->set_lighting(false);
    s->add_object(o->as_ibase(), true);
    auto* l = new light;
    l->m_description.Type = D3DLIGHT_POINT;
    auto* flare = new green_flare;
    flare->load("flare.png");
    // Gives back the texture that load assigned, since its id is about to be overwritten.
    textures->release_texture(flare->texture_id());
    const int green = textures->load_texture(CComString(path("green.png").c_str()));
    flare->use_texture(green);
    flare->set_item_size(0, 20, 20);
    flare->set_item_faces_camera(-1, true);
    l->attach_flare(flare->as_lens_flare());
    s->add_light(l);
    struct Case {
        const char* name;
        CalVector at;
        bool shown;
        int x;
    };
    // Straight behind the square, and beside it (a quarter of the view to the left).
    const Case cases[] = { { "behind the object", { 50, 0, 0 }, false, cx }, { "beside it", { 50, 25, 0 }, true, cx - 16 } };
    // The line to the first light crosses the square's centre. The line to the second has a slope
    // of 25 / 50 and passes x = 5 at y = 2.5, just outside the edge at 2. The flare is moved along
    // with its light in each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        l->set_position(c.at);
        flare->set_position(c.at);
        const std::vector<D3DCOLOR> f = draw_frame();
        // A hidden flare is left out of the scene's overlays altogether, not merely painted over.
        EXPECT_EQ(s->self()->overlays().size(), c.shown ? 1u : 0u);
        EXPECT_EQ(at(f, c.x, cy) == 0x00FF00u, c.shown);
        // The square itself is drawn in both cases; this pixel lies on it, below its centre.
        EXPECT_EQ(at(f, cx, cy + 8), 0xFF0000u);
    }
    flare->release();
    l->release();
}

TEST_F(ObjectTest, SceneListsOfObjects)
{
    object3d* a = red_square();
    object3d* b = red_square();
    object3d* hidden = red_square("hidden = 1\n");
    ASSERT_TRUE(a && b && hidden);
    for (object3d* o : { a, b, hidden })
        s->add_object(o->as_ibase(), true);
    // The draw list is built once, so that the scene knows which objects are shown before it is
    // asked for them.
    begin();
    s->build_draw_list();
    end();
    // Null asks for the number alone. The hidden object is missing here but counts among all
    // objects.
    EXPECT_EQ(s->get_objects(nullptr), 2);
    EXPECT_EQ(s->get_all_objects(nullptr), 3);
    std::vector<ivisibleobject*> short_list(1);
    // One place is too few for either answer, and both calls report this with -1 rather than fill
    // in a part.
    EXPECT_EQ(s->get_objects(&short_list), -1);
    EXPECT_EQ(s->get_all_objects(&short_list), -1);
    // Larger than needed: three places are filled in the order of adding, and the rest keep the
    // null they started with.
    std::vector<ivisibleobject*> list(5, nullptr);
    EXPECT_EQ(s->get_all_objects(&list), 3);
    EXPECT_EQ(list[2], hidden->as_visible());
    EXPECT_EQ(list[3], nullptr);

    // Detaching takes the object out of both counts at once; the draw list is not built again in
    // between.
    s->detach_object(b);
    EXPECT_EQ(s->get_all_objects(nullptr), 2);
    EXPECT_EQ(s->get_objects(nullptr), 1);
    s->clear_objects();
    EXPECT_EQ(s->get_all_objects(nullptr), 0);
    // Clearing the scene also breaks the link from the object back to it, while the object itself
    // lives on until TearDown.
    EXPECT_EQ(a->get_scene(), nullptr);
}

} // namespace
