// Visible objects: defaults, placement, hierarchy, bounds, links and conversions.

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/visible_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace yarro3d;

namespace {

// The base leaves drawing to its classes; this one draws nothing.
class plain_object : public visible_object {
public:
    int draw() override { return 1; }
    int render() override { return 1; }
    // Hands on the base's stamp, so this class adds no view test of its own.
    int cull() override { return cull_stamp(); }
};

void expect_near(const CalVector& a, const CalVector& b)
{
    // The tolerance absorbs the float rounding that quaternion and matrix products leave behind.
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
    EXPECT_NEAR(a.z, b.z, 1e-3);
}

// Quaternions q and -q are one rotation.
void expect_same_rotation(const CalQuaternion& a, const CalQuaternion& b)
{
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, and its absolute value treats q and -q alike. A tolerance of 1e-3 lets rotations
    // up to about 5 degrees apart pass, so this check is coarser than it looks.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-3);
}

_box3d box(CalVector a, CalVector b)
{
    // The corners are filled in as well as min and max, so code that reads verts gets a complete
    // box.
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

const float pi = 3.14159265f;

TEST(VisibleObjectTest, Defaults)
{
    plain_object o;
    EXPECT_EQ(o.get_flags(), 0u);
    EXPECT_TRUE(o.is_visible());
    EXPECT_EQ(o.get_draw_mode(), 1);
    EXPECT_FALSE(o.is_loaded());
    EXPECT_TRUE(o.is_enabled());
    EXPECT_EQ(o.get_scene(), nullptr);
    EXPECT_STREQ(o.get_help(), "");
    EXPECT_EQ(o.m_vertex_record, -1);
    EXPECT_EQ(o.m_index_record, -1);
    EXPECT_EQ(o.m_stage_colour[0], 0x16);
    EXPECT_EQ(o.m_stage_alpha[2], 0x20);
    EXPECT_EQ(o.m_stage_colour[3], 0);
    EXPECT_EQ(o.m_vertex_stride, 36);
    EXPECT_EQ(o.m_vertex_format, 0x152);
    EXPECT_EQ(o.m_shadow_mode, 1);
    EXPECT_FLOAT_EQ(o.m_fade, 1.0f);
    EXPECT_FLOAT_EQ(o.get_bounce_factor(), 0.0f);
    EXPECT_FLOAT_EQ(o.get_slide_factor(), 1.0f);
    EXPECT_FLOAT_EQ(o.m_collision_margin, 3.0f);
    EXPECT_EQ(o.get_collision_shape(), 0);
    expect_near(o.get_scale(), CalVector(1, 1, 1));
    expect_near(o.get_outer_scale(), CalVector(1, 1, 1));
    expect_near(o.get_oriented_box().scale, CalVector(1, 1, 1));
    expect_same_rotation(o.get_rotation(), CalQuaternion(0, 0, 0, 1));
    const _matrix3d* world = o.get_world_matrix();
    ASSERT_NE(world, nullptr);
    // The comparison is bytewise, so even -0.0 in place of 0.0 would fail. The cast gives the
    // temporary matrix an address to take; it lives until the end of the full expression, after
    // memcmp has read it.
    EXPECT_EQ(std::memcmp(world, &static_cast<const _matrix3d&>(_matrix3d()), sizeof(_matrix3d)), 0);
    EXPECT_FALSE(o.touch_lists_changed());
    EXPECT_FALSE(o.in_camera_view(0));
    float t = 10.0f;
    CalVector normal, point;
    // No bounds were ever given to this object, and the walk reports no hit.
    EXPECT_EQ(o.collide_walk(box({ 0, 0, 0 }, { 1, 1, 1 }), CalVector(1, 0, 0), &t, normal, point),
              icollisionobject::no_hit);
}

TEST(VisibleObjectTest, InterfacesAndSharedAccessors)
{
    plain_object o;
    struct {
        const _Y3DGUID* iid;
        // With several interface bases, each can sit at its own address inside the object, so the
        // exact pointer is compared and not just the success of the call. A null pointer here
        // marks an interface that must be refused.
        void* expected;
    } const table[] = {
        { &iid_ibase, o.as_ibase() },
        { &iid_ibutton, static_cast<ibutton*>(&o) },
        { &iid_ivisibleobject, static_cast<ivisibleobject*>(&o) },
        { &iid_icontrolledobject, static_cast<icontrolledobject*>(&o) },
        { &iid_icollisionobject, static_cast<icollisionobject*>(&o) },
        { &iid_iobject3d, nullptr },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected ? "answered" : "refused");
        // Starts as null so that a refused query must also leave null behind.
        void* out = nullptr;
        EXPECT_EQ(o.query_interface(row.iid, &out), row.expected != nullptr);
        EXPECT_EQ(out, row.expected);
    }
    // Goes the other way, from the collision interface back to the whole object.
    EXPECT_EQ(visible_object_of(o.get_collision_interface()), &o);

    EXPECT_TRUE(o.set_user_data(1, 42));
    // A key that is taken keeps its first value, so 42 is still there afterwards.
    EXPECT_FALSE(o.set_user_data(1, 7));
    EXPECT_EQ(o.get_user_data(1), 42);
    EXPECT_EQ(o.get_user_data(2), 0);

    // Enabled is stored inverted, as the unpickable flag: disabling sets the bit and enabling
    // clears it.
    o.set_enabled(false);
    EXPECT_EQ(o.get_flags() & object_flag::unpickable, object_flag::unpickable);
    EXPECT_FALSE(o.is_enabled());
    o.set_enabled(true);
    EXPECT_TRUE(o.is_enabled());

    o.set_gravity(true);
    // Compares the whole flag word, which also proves that switching enabled off and on left no
    // other bit set.
    EXPECT_EQ(o.get_flags(), object_flag::gravity);
    o.set_gravity(false);
    EXPECT_EQ(o.get_flags(), 0u);

    o.set_name("lamp");
    o.set_help("a lamp");
    EXPECT_STREQ(o.get_name(), "lamp");
    EXPECT_STREQ(o.get_help(), "a lamp");
    // After detach the name reads as an empty string, not as a null pointer.
    o.detach();
    EXPECT_STREQ(o.get_name(), "");
}

TEST(VisibleObjectTest, SetRotationIgnoresTheZeroQuaternion)
{
    plain_object o;
    const CalQuaternion quarter = quaternion_from_axis_angle(CalVector(0, 0, 1), pi / 2);
    o.set_rotation(quarter);
    EXPECT_EQ(o.m_user_moved, 1);
    EXPECT_EQ(o.get_flags() & object_flag::moved, object_flag::moved);

    // Cleared by hand, because the rotation above set it to 1; otherwise the ignored call below
    // could not be told from an accepted one.
    o.m_user_moved = 0;
    o.set_rotation(CalQuaternion(0, 0, 0, 0));
    expect_same_rotation(o.get_rotation(), quarter);
    EXPECT_EQ(o.m_user_moved, 0);

    // The identity has w = 1, so it is not the zero quaternion and must count as a real move.
    o.set_rotation(CalQuaternion(0, 0, 0, 1));
    expect_same_rotation(o.get_rotation(), CalQuaternion(0, 0, 0, 1));
    EXPECT_EQ(o.m_user_moved, 1);
}

TEST(VisibleObjectTest, ChildFollowsItsParent)
{
    plain_object parent;
    plain_object child;
    child.set_position(CalVector(1, 0, 0));
    parent.add_child(&child);
    // Adding the same child twice must leave a single entry.
    parent.add_child(&child);
    EXPECT_EQ(parent.children().size(), 1u);
    EXPECT_EQ(child.parent(), &parent);

    // add_child kept the child's own position (1, 0, 0) relative to the parent, so moving the
    // parent carries it along: 10 + 1 = 11 in x. reparent, tested below, keeps the world placement
    // instead.
    parent.set_position(CalVector(10, 20, 30));
    const _matrix3d* world = child.get_world_matrix();
    EXPECT_NEAR(world->_41, 11.0f, 1e-4);
    EXPECT_NEAR(world->_42, 20.0f, 1e-4);
    EXPECT_NEAR(world->_43, 30.0f, 1e-4);

    parent.set_rotation(quaternion_from_axis_angle(CalVector(0, 0, 1), pi / 2));
    CalVector local(1, 0, 0);
    child.local_to_world(&local);
    // The expected point is built from the child's world position and rotation, a path separate
    // from the matrix, so the two representations must agree after the parent has turned.
    CalVector expected = child.get_world_position();
    CalVector offset(1, 0, 0);
    offset *= child.get_world_rotation();
    expect_near(local, expected + offset);

    parent.remove_child(&child);
    EXPECT_EQ(child.parent(), nullptr);
    EXPECT_TRUE(parent.children().empty());
    // Removing an object that is no longer a child must do nothing.
    parent.remove_child(&child);
}

TEST(VisibleObjectTest, ReparentKeepsTheWorldPlacement)
{
    plain_object parent;
    parent.set_position(CalVector(5, -2, 1));
    parent.set_rotation(quaternion_from_axis_angle(CalVector(0, 0, 1), 0.7f));
    plain_object o;
    o.set_position(CalVector(1, 2, 3));
    o.set_rotation(quaternion_from_axis_angle(CalVector(1, 0, 0), 0.3f));
    // Taken before the parent is set, as these are the world values that reparent has to preserve
    // by recomputing the local ones.
    const CalVector position = o.get_world_position();
    const CalQuaternion rotation = o.get_world_rotation();

    EXPECT_EQ(o.reparent(&parent), nullptr);
    EXPECT_EQ(o.parent(), &parent);
    expect_near(o.get_world_position(), position);
    expect_same_rotation(o.get_world_rotation(), rotation);
    // The matrix is checked as well as the accessor, since it must not keep the placement from
    // before the change.
    const _matrix3d* world = o.get_world_matrix();
    expect_near(CalVector(world->_41, world->_42, world->_43), position);

    // A null parent detaches the object. Without a parent, local and world placement are the same,
    // so the old world values must now be the local ones.
    o.set_collision_parent(nullptr);
    EXPECT_EQ(o.parent(), nullptr);
    EXPECT_TRUE(parent.children().empty());
    expect_near(o.get_position(), position);
    expect_same_rotation(o.get_rotation(), rotation);
}

TEST(VisibleObjectTest, DestructionKeepsTheChildrensPlacement)
{
    // Declared outside the inner block so that it outlives its parent, whose destructor must clear
    // the child's parent pointer and turn the local placement back into a world one: 3 + 1 = 4.
    plain_object child;
    {
        plain_object parent;
        parent.set_position(CalVector(3, 0, 0));
        child.set_position(CalVector(4, 0, 0));
        child.reparent(&parent);
        expect_near(child.get_position(), CalVector(1, 0, 0));
    }
    EXPECT_EQ(child.parent(), nullptr);
    expect_near(child.get_position(), CalVector(4, 0, 0));
}

TEST(VisibleObjectTest, WorldBoundsByShape)
{
    struct {
        const char* name;
        int shape;
        uint32_t flags;
        CalVector min;
        CalVector max;
    } const table[] = {
        { "box joined", 0, 0, { 9, -1, -1 }, { 13, 1, 1 } },
        { "intangible", 0, object_flag::intangible, { 9, -1, -1 }, { 11, 1, 1 } },
        { "oriented", 1, 0, { 9, -1, -1 }, { 11, 1, 1 } },
        { "faces", 2, 0, { 9, -1, -1 }, { 11, 1, 1 } },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        plain_object o;
        o.m_collision_shape = row.shape;
        o.set_flags(row.flags);
        o.set_model_box(box({ -1, -1, -1 }, { 1, 1, 1 }));
        o.set_local_bounds(box({ 0, 0, 0 }, { 3, 0.5f, 0.5f }));
        o.set_position(CalVector(10, 0, 0));
        const _box3d bounds = o.get_bounds();
        expect_near(bounds.min, row.min);
        expect_near(bounds.max, row.max);
        // Corner 2 is max x, max y, min z, which shows that the corners belong to the placed box
        // and not to the one in object space.
        expect_near(bounds.verts[2], CalVector(row.max.x, row.max.y, row.min.z));
    }
}

TEST(VisibleObjectTest, CollisionBoxFollowsThePositionOnly)
{
    plain_object o;
    o.set_local_bounds(box({ -1, -2, 0 }, { 1, 2, 1 }));
    // A quarter turn about z would swap the x and y extents if the box followed rotation; the
    // result keeps 1 in x and 2 in y.
    o.set_rotation(quaternion_from_axis_angle(CalVector(0, 0, 1), pi / 2));
    o.set_position(CalVector(3, 0, 0));
    // The second position replaces the first: min x is 5 - 1 = 4, where adding both offsets would
    // give 7.
    o.set_position(CalVector(5, 0, 0));
    _box3d placed = o.get_box();
    expect_near(placed.min, CalVector(4, -2, 0));
    expect_near(placed.max, CalVector(6, 2, 1));
    // Placing the box again leaves the object-space box as it was.
    o.set_position(CalVector(5, 0, 0));
    expect_near(o.get_box().min, CalVector(4, -2, 0));

    o.m_collision_shape = 1;
    o.set_outer_scale(CalVector(1, 1, 1));
    const oriented_box oriented = o.get_oriented_box();
    // This is the object's position, not the middle of the box, which would be at z = 0.5. The
    // half extents are half of (2, 4, 1), and unlike the plain box this one carries the rotation.
    expect_near(oriented.position, CalVector(5, 0, 0));
    expect_near(oriented.half_extents, CalVector(1, 2, 0.5f));
    expect_same_rotation(oriented.rotation, o.get_world_rotation());
}

TEST(VisibleObjectTest, LinkMatrixAndModelBox)
{
    plain_object target;
    target.set_model_box(box({ -1, -1, -1 }, { 1, 1, 1 }));
    plain_object o;
    const CalQuaternion rotation = quaternion_from_axis_angle(CalVector(0, 1, 0), 0.4f);
    _TRANSFORM3D placement(CalVector(2, 3, 4), rotation, CalVector(1, 1, 1), CalVector(2, 2, 2));
    o.set_link_object(&target);
    o.set_link_matrix(_matrix3d(make_local_matrix(placement)));
    expect_near(o.link().position, CalVector(2, 3, 4));
    // The link stores the conjugate of the rotation that went into the matrix. The box checks
    // below cannot catch a wrong sign, because a cube turned by 0.4 or by -0.4 has the same
    // extents.
    CalQuaternion expected = rotation;
    expected.conjugate();
    expect_same_rotation(o.link().rotation, expected);

    o.fit_model_box_to_link();
    const _box3d model = o.get_model_box();
    EXPECT_NEAR(model.center().x, 2.0f, 1e-3);
    EXPECT_NEAR(model.center().y, 3.0f, 1e-3);
    EXPECT_NEAR(model.center().z, 4.0f, 1e-3);
    // The doubled unit cube turned about y by 0.4 radians.
    const float half_x = 2.0f * (std::cos(0.4f) + std::sin(0.4f));
    // 2 * (0.921 + 0.389) is about 2.62. The y extent stays 2 because y is the axis of the turn.
    EXPECT_NEAR(model.max.x - model.center().x, half_x, 1e-3);
    EXPECT_NEAR(model.max.y - model.center().y, 2.0f, 1e-3);
}

TEST(VisibleObjectTest, PointAndDirectionConversions)
{
    const CalQuaternion rotation = quaternion_from_axis_angle(CalVector(0, 0, 1), pi / 2);
    struct {
        const char* name;
        CalVector scale;
    } const table[] = {
        { "regular", { 1, 1, 1 } },
        { "singular", { 0, 0, 0 } },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        plain_object o;
        o.set_position(CalVector(10, 0, 0));
        o.set_rotation(rotation);
        o.set_scale(row.scale);
        const bool singular = row.scale.x == 0;

        // local_to_world uses the world matrix, which a zero scale flattens.
        CalVector point(1, 0, 0);
        // With zero scale only the translation is left in the matrix, so the point lands on the
        // object's position.
        o.local_to_world(&point);
        CalVector rotated_x(1, 0, 0);
        // Worked out from the quaternion alone, so the expected value does not depend on the scale
        // or on the matrix under test.
        rotated_x *= rotation;
        expect_near(point, singular ? CalVector(10, 0, 0) : CalVector(10, 0, 0) + rotated_x);

        // world_to_local falls back on the position and rotation.
        CalVector world = CalVector(10, 0, 0) + rotated_x;
        o.world_to_local(&world);
        expect_near(world, CalVector(1, 0, 0));

        CalVector direction = rotated_x;
        // This direction also comes back in full at zero scale, whereas local_to_world_direction
        // below goes flat.
        o.world_to_local_direction(&direction);
        expect_near(direction, CalVector(1, 0, 0));

        direction = CalVector(1, 0, 0);
        o.local_to_world_direction(&direction);
        expect_near(direction, singular ? CalVector(0, 0, 0) : rotated_x);

        // A flattened matrix has no inverse; the default matrix comes back in its place.
        const _matrix3d inverse = o.get_inverse_world_matrix();
        if (singular) {
            EXPECT_EQ(std::memcmp(&inverse, &static_cast<const _matrix3d&>(_matrix3d()), sizeof(_matrix3d)), 0);
        }
    }
}

TEST(VisibleObjectTest, StepTurnsButOutsideASceneDoesNotMove)
{
    plain_object o;
    o.set_position(CalVector(1, 2, 3));
    // The result is false although the turn is carried out, so false does not mean that nothing
    // changed.
    EXPECT_FALSE(o.step(32, pi / 2));
    expect_near(o.get_position(), CalVector(1, 2, 3));
    expect_same_rotation(o.get_rotation(), quaternion_from_axis_angle(CalVector(0, 0, 1), pi / 2));
    // Codes 32 and 16 turn in opposite directions, so the same angle brings the object back to the
    // identity and not to a half turn.
    EXPECT_FALSE(o.step(16, pi / 2));
    expect_same_rotation(o.get_rotation(), CalQuaternion(0, 0, 0, 1));

    // A step or a collision move of 5 units is refused without a scene and leaves the position
    // alone.
    EXPECT_FALSE(o.step(1, 5.0f));
    EXPECT_FALSE(o.collide_move(CalVector(1, 0, 0), 5.0f));
    expect_near(o.get_position(), CalVector(1, 2, 3));

    o.set_flags(object_flag::gravity);
    // Even with gravity on, advancing time does not make an object outside a scene fall.
    o.advance(1.0f);
    expect_near(o.get_position(), CalVector(1, 2, 3));
}

} // namespace
