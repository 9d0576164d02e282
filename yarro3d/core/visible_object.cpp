/*
 * Gives scene objects their placement, bounds, collision and touch tracking, on top of a base that
 * holds flags, user data and the route to the engine. The placement setters end in
 * transform_changed, which marks the world matrix stale and rebuilds the collision box and world
 * bounds. Movement goes through collide_box, which asks the owning scene for contacts, while
 * intersect tests this object against a box moved by another. Parent and link ties are kept at
 * both ends, so that destruction can undo them.
 */
#include "yarro3d/core/visible_object.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/collision.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace yarro3d {

namespace {

CalVector rotated(CalVector v, const CalQuaternion& q)
{
    v *= q;
    return v;
}

CalVector negated(const CalVector& v)
{
    return CalVector(-v.x, -v.y, -v.z);
}

CalQuaternion conjugated(CalQuaternion q)
{
    q.conjugate();
    return q;
}

engine* current_engine()
{
    return root::instance().get_current_engine();
}

// The slide loop of collide_box stops after this many contacts.
constexpr int max_slide_passes = 16;

// v x m as a point (w = 1) or a direction (translation row left out).
CalVector transform_point(const CalVector& v, const _matrix3d& m)
{
    return CalVector(v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42,
                     v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43);
}

CalVector transform_direction(const CalVector& v, const _matrix3d& m)
{
    return CalVector(v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                     v.x * m._13 + v.y * m._23 + v.z * m._33);
}

// The inverse through D3DX; false when the matrix is singular.
bool invert(const _matrix3d& m, _matrix3d& out)
{
    // On failure out keeps what the caller put there.
    const D3DXMATRIX source = m;
    D3DXMATRIX inverse;
    float determinant = 0.0f;
    if (!D3DXMatrixInverse(&inverse, &determinant, &source) || determinant == 0.0f)
        return false;
    out = inverse;
    return true;
}

// The rotation of the upper 3 x 3 part of a row-vector matrix (its rows
// taken to unit length, so a scaled matrix gives its rotation) as the
// quaternion that D3DXMatrixRotationQuaternion turns into that matrix.
CalQuaternion matrix_quaternion(const _matrix3d& source)
{
    _matrix3d m = source;
    for (int row = 0; row < 3; ++row) {
        const float length =
            std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
        if (length == 0.0f)
            return CalQuaternion(0, 0, 0, 1);
        for (int column = 0; column < 3; ++column)
            m.m[row][column] /= length;
    }
    const float trace = m._11 + m._22 + m._33;
    CalQuaternion q;
    // Each branch divides by four times one quaternion component, and the tests pick one that is
    // well away from zero. A quarter turn about z (_12 = 1, _21 = -1, _33 = 1) has trace 1, so s
    // is about 2.83 and z and w come out near 0.707. A half turn about z has trace -1, where the
    // first formula would divide by zero; the last branch gets s = 4 and z = 1.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q.set((m._23 - m._32) / s, (m._31 - m._13) / s, (m._12 - m._21) / s, 0.25f * s);
    } else if (m._11 > m._22 && m._11 > m._33) {
        const float s = std::sqrt(1.0f + m._11 - m._22 - m._33) * 2.0f;
        q.set(0.25f * s, (m._12 + m._21) / s, (m._31 + m._13) / s, (m._23 - m._32) / s);
    } else if (m._22 > m._33) {
        const float s = std::sqrt(1.0f + m._22 - m._11 - m._33) * 2.0f;
        q.set((m._12 + m._21) / s, 0.25f * s, (m._23 + m._32) / s, (m._31 - m._13) / s);
    } else {
        const float s = std::sqrt(1.0f + m._33 - m._11 - m._22) * 2.0f;
        q.set((m._31 + m._13) / s, (m._23 + m._32) / s, 0.25f * s, (m._12 - m._21) / s);
    }
    return q;
}

} // namespace

// --- visible_object_base -------------------------------------------------------------

visible_object_base::visible_object_base()
{
    // Keeps the serial and not the pointer, so that the engine is looked up when needed and no
    // pointer to it can dangle.
    if (engine* current = current_engine())
        m_engine_serial = current->serial();
}

visible_object_base::~visible_object_base()
{
    // Into the engine that holds the object's records, never another one that is current now.
    if (engine* owner = serving_engine(); owner && owner->objects())
        owner->objects()->remove_visible(this);
    // Comes after remove_visible because serving_engine looks at m_scene first, and detach clears
    // it.
    detach();
}

void visible_object_base::release()
{
    delete this;
}

bool visible_object_base::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(static_cast<ivisibleobject*>(this), out);
    if (*iid == iid_icontrolledobject)
        return answer_interface(static_cast<icontrolledobject*>(this), out);
    return false;
}

// Both links are cleared before either partner is called, so a call back into detach finds them
// null and does not notify twice.
void visible_object_base::detach()
{
    icontroller* c = m_controller;
    iscene* s = m_scene;
    m_controller = nullptr;
    m_scene = nullptr;
    if (c)
        c->attach(nullptr);
    if (s)
        s->detach_object(this);
    m_name = "";
}

// Tries the owning scene's engine, then the one recorded at construction, and the current engine
// only when no serial was recorded. With a serial, the lookup's answer is final even when null, so
// callers must check the result.
engine* visible_object_base::serving_engine()
{
    if (m_scene)
        if (engine* owner = m_scene->self()->get_engine())
            return owner;
    if (m_engine_serial != 0)
        return root::instance().find_engine(m_engine_serial);
    return current_engine();
}

void visible_object_base::advance(float) {}

bool visible_object_base::is_visible()
{
    return m_visible != 0;
}

void visible_object_base::set_draw_mode(int mode)
{
    m_draw_mode = mode;
}

int visible_object_base::get_draw_mode()
{
    return m_draw_mode;
}

bool visible_object_base::is_loaded()
{
    return m_loaded != 0;
}

void visible_object_base::set_visible(int visible)
{
    m_visible = visible;
}

// The first value for a key stays: a second call with the same key changes nothing and returns
// false.
bool visible_object_base::set_user_data(int key, int value)
{
    return m_user_data.emplace(key, value).second;
}

int visible_object_base::get_user_data(int key)
{
    const auto found = m_user_data.find(key);
    return found == m_user_data.end() ? 0 : found->second;
}

iscene* visible_object_base::get_scene()
{
    return m_scene;
}

void visible_object_base::set_tag(uintptr_t tag)
{
    m_tag = tag;
}

uint32_t visible_object_base::get_flags()
{
    return m_flags;
}

void visible_object_base::set_flags(uint32_t flags)
{
    m_flags = flags;
}

CComString visible_object_base::get_name()
{
    return m_name;
}

const char* visible_object_base::get_help()
{
    return m_help;
}

void visible_object_base::set_help(const char* text)
{
    m_help = text ? text : "";
}

void visible_object_base::set_loaded(bool loaded)
{
    m_loaded = loaded ? 1 : 0;
}

void visible_object_base::set_controller(icontroller* controller)
{
    m_controller = controller;
}

// Being enabled is the absence of the unpickable bit, not a field of its own, so set_flags can
// change it too.
void visible_object_base::set_enabled(bool enabled)
{
    if (enabled)
        m_flags &= ~object_flag::unpickable;
    else
        m_flags |= object_flag::unpickable;
}

bool visible_object_base::is_enabled()
{
    return (m_flags & object_flag::unpickable) == 0;
}

sstatistic* visible_object_base::get_statistic()
{
    engine* e = serving_engine();
    return e ? e->statistic() : nullptr;
}

ireslibrary* visible_object_base::get_resource_library()
{
    engine* e = serving_engine();
    return e ? e->resource_library() : nullptr;
}

texture_library* visible_object_base::get_texture_library()
{
    engine* e = serving_engine();
    return e ? e->textures() : nullptr;
}

surface_library* visible_object_base::get_surface_library()
{
    engine* e = serving_engine();
    return e ? e->surfaces() : nullptr;
}

engine_window* visible_object_base::get_engine_window()
{
    engine* e = serving_engine();
    return e ? e->window() : nullptr;
}

renderer* visible_object_base::get_renderer()
{
    engine* e = serving_engine();
    return e ? e->get_renderer() : nullptr;
}

void visible_object_base::apply_blend_states()
{
    renderer* r = get_renderer();
    if (!r)
        return;
    r->set_lighting(m_lighting);
    r->set_cull(m_cull);
    r->set_z_enable(1);
}

int visible_object_base::cull_stamp()
{
    if (renderer* r = get_renderer())
        m_frame_stamp = r->frame_number();
    return m_visible;
}

// --- visible_object ------------------------------------------------------------------

visible_object::visible_object()
{
    m_flags &= ~object_flag::gravity;
}

visible_object::~visible_object()
{
    set_link_object(nullptr);
    // Copies that show this object show nothing from now on.
    for (visible_object* copy : m_linked_from)
        copy->m_link.object = nullptr;
    // reparent(nullptr) takes the child out of m_children through remove_child, which is what ends
    // this loop. It also converts the child's placement, so children stay where they are when the
    // parent goes.
    while (!m_children.empty())
        m_children.back()->reparent(nullptr);
    if (m_parent)
        reparent(nullptr);
}

void visible_object::release()
{
    delete this;
}

void visible_object::set_link_object(visible_object* object)
{
    // Both ends must agree, since the destructor walks m_linked_from. Erasing first also keeps a
    // repeated link to the same source from being listed twice.
    if (m_link.object)
        std::erase(m_link.object->m_linked_from, this);
    m_link.object = object;
    if (object)
        object->m_linked_from.push_back(this);
}

bool visible_object::query_interface(const _Y3DGUID* iid, void** out)
{
    if (iid && *iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return visible_object_base::query_interface(iid, out);
}

icollisionobject* visible_object::get_collision_interface()
{
    return this;
}

ivisibleobject* visible_object::get_visible_interface()
{
    return this;
}

void visible_object::transform_changed()
{
    for (visible_object* child : m_children)
        child->transform_changed();
    m_flags |= object_flag::moved;
    m_world_matrix_dirty = 1;
    // Both rebuilds follow the dirty flag because the world bounds are made from get_world_matrix.
    // The collision box comes before the bounds, which may take it in.
    rebuild_collision_box();
    rebuild_world_bounds();
}

void visible_object::update_world_matrix()
{
    m_world_matrix = make_local_matrix(m_local_transform);
    if (m_parent) {
        if (const _matrix3d* parent_matrix = m_parent->get_world_matrix())
            m_world_matrix *= *parent_matrix;
        // The flag stays set for an object with a parent, so its matrix is worked out again on
        // every get_world_matrix call and picks up the parent's matrix each time. Only an object
        // without a parent caches its own.
        return;
    }
    m_world_matrix_dirty = 0;
}

// Only ties the pointers: placement is not converted and a former parent is not told, which is why
// reparent detaches first. Null and a child already listed are ignored.
void visible_object::add_child(visible_object* child)
{
    if (!child || std::find(m_children.begin(), m_children.end(), child) != m_children.end())
        return;
    m_children.push_back(child);
    child->m_parent = this;
}

void visible_object::remove_child(visible_object* child)
{
    const auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end())
        return;
    (*found)->m_parent = nullptr;
    m_children.erase(found);
}

void visible_object::advance(float)
{
    // Gravity and the touch lists are asked of the owning scene; an object in
    // no scene stays where it is.
    if (!m_scene)
        return;
    scene* s = m_scene->self();
    const sstatistic* statistic = get_statistic();
    // Casts the model box straight down over the margin plus 10 units. With no contact the
    // distance stays as it was and the object drops 10. With a margin of 2, a single contact at 5
    // drops it 3, while one at 1 lifts it 1.
    if ((m_flags & object_flag::gravity) && !(statistic && (statistic->flags & config_no_gravity))) {
        m_slide_factor = 0.0f;
        const CalVector down(0, 0, -1);
        const CalVector p = get_position();
        float distance = m_collision_margin + 10.0f;
        // collide_box looks for contacts only while the intangible bit is clear, so the bit is put
        // aside for the cast. It is set again before set_position rebuilds the bounds, which
        // depend on it.
        const uint32_t intangible = m_flags & object_flag::intangible;
        m_flags &= ~object_flag::intangible;
        // A scratch position: only the distance is taken from collide_box, so the object moves
        // straight up or down whatever the contact's slope.
        CalVector moved = p;
        collide_box(m_model_box, &moved, down, &distance);
        m_flags |= intangible;
        set_position(p + down * (distance - m_collision_margin));
        m_slide_factor = 1.0f;
    }
    if (!(m_flags & object_flag::touchable) || m_scene != s)
        return;
    m_touch_lists_changed = 0;
    s->collect_candidates(m_world_bounds, this);
    s->begin_pick_nearest(FLT_MAX);
    std::vector<visible_object*> previous;
    // Objects missing from the old list have entered; matches are struck from it, so what remains
    // has left. Old {A, B} and new {B, C} give entered {C} and left {A}.
    previous.swap(m_touching_objects);
    s->collect_touching(m_world_bounds, m_touching_objects);
    m_entered_objects.clear();
    m_left_objects.clear();
    for (visible_object* touching : m_touching_objects) {
        const auto found = std::find(previous.begin(), previous.end(), touching);
        if (found == previous.end()) {
            m_entered_objects.push_back(touching);
            m_touch_lists_changed = 1;
        } else {
            previous.erase(found);
        }
    }
    engine* owner = serving_engine();
    objects_library* library = owner ? owner->objects() : nullptr;
    // An object from the last pass may have been destroyed since, so its address is listed only if
    // the library still holds it. The changed flag below is set either way.
    for (visible_object* gone : previous)
        if (library && library->holds_visible(gone))
            m_left_objects.push_back(gone);
    if (!previous.empty())
        m_touch_lists_changed = 1;
}

void visible_object::set_collision_margin(float margin)
{
    m_collision_margin = margin;
}

void visible_object::set_gravity(bool on)
{
    if (on)
        m_flags |= object_flag::gravity;
    else
        m_flags &= ~object_flag::gravity;
}

void visible_object::set_bounds_ignored(_box3d) {}

void visible_object::set_collision_kind(int kind, CalVector vector)
{
    m_collision_kind = kind;
    m_collision_kind_vector = vector;
}

void visible_object::set_bounce_factor(float factor)
{
    m_bounce_factor = factor;
}

void visible_object::set_slide_factor(float factor)
{
    m_slide_factor = factor;
}

void visible_object::set_collision_parent(icollisionobject* parent)
{
    reparent(visible_object_of(parent));
}

void visible_object::set_local_bounds(const _box3d& box)
{
    m_collision_box = box;
    rebuild_collision_box();
}

// Moves the box along direction, bouncing or sliding at contacts, and returns whether it touched
// anything. position receives the end point; distance changes only on contact and then holds the
// reach of the last one. A direction other than zero is taken as a unit vector, since distances
// are multiplied straight into it.
bool visible_object::collide_box(const _box3d& box, CalVector* position, const CalVector& direction, float* distance)
{
    // The candidates to collide with are the owning scene's; without one
    // nothing is touched and nothing changes.
    if (!m_scene || !position || !distance)
        return false;
    scene* s = m_scene->self();
    CalVector p = *position;
    CalVector m = direction;
    float& t = *distance;
    _box3d moving = box + p;
    s->collect_candidates(_box3d::temporary(moving, m, t), this);
    s->begin_pick_nearest(FLT_MAX);
    // Looks 0.1 further than the move and takes that off again at the end: an untouched move of 5
    // searches 5.1 and travels 5.
    float reach = t + 0.1f;
    bool touched = false;
    if (!(m_flags & object_flag::intangible)) {
        for (int pass = 0; pass < max_slide_passes; ++pass) {
            CalVector n;
            CalVector contact;
            if (!s->collide(moving, m, &reach, n, contact))
                break;
            touched = true;
            // Stop 0.1 short of the surface, measured along its normal.
            const float d = dot(n, m);
            // With the normal against the motion d is negative, which shortens the step. Head on,
            // d = -1 and a contact at 3 stops the box at 2.9; at d = -0.5 it stops at 2.8, where
            // 0.2 along the path is 0.1 along the normal. The test keeps a d of 0 from being a
            // divisor.
            p = p + m * (d != 0.0f ? reach + 0.1f / d : reach);
            // The direction is mirrored at the surface, then the unused distance is split along
            // the normal and along the surface, each part scaled by its factor. With n = (0, 0,
            // 1), m = (0.6, 0, -0.8) and 5 left, the parts are (0, 0, 4) and (3, 0, 0); bounce 0
            // and slide 1 leave a move of 3 along the surface.
            m = normalized(m - n * (2.0f * dot(n, m)));
            const float rest = t - reach;
            t = reach;
            const CalVector normal_part = n * (dot(n, m) * rest);
            const CalVector tangential_part = m * rest - normal_part;
            const CalVector target = p + normal_part * m_bounce_factor + tangential_part * m_slide_factor;
            m = target - p;
            reach = m.length() + 0.1f;
            m = normalized(m);
            moving = box + p;
            // Box and direction have both changed, so candidates gathered for the earlier path no
            // longer fit.
            s->collect_candidates(_box3d::temporary(moving, m, reach), this);
            s->begin_pick_nearest(FLT_MAX);
        }
    }
    p = p + m * (reach - 0.1f);
    *position = p;
    return touched;
}

// Casts m_collision_box, whereas step and gravity cast m_model_box.
bool visible_object::collide_move(CalVector direction, float distance)
{
    CalVector p = get_position();
    const bool touched = collide_box(m_collision_box, &p, direction, &distance);
    set_position(p);
    return touched;
}

// Carries out one movement code: six move the object along its own axes, four turn it by amount in
// radians. Codes are compared whole, so a sum such as 3 matches no case and gives neither
// direction nor turn.
bool visible_object::step(int code, float amount)
{
    CalVector direction(0, 0, 0);
    const CalQuaternion& rotation = m_local_transform.rotation;
    const CalVector* turn_axis = nullptr;
    float angle = 0.0f;
    switch (code) {
    case 1: direction = rotated(_TRANSFORM3D::trFACE, rotation); break;
    case 2: direction = rotated(negated(_TRANSFORM3D::trFACE), rotation); break;
    case 4: direction = rotated(_TRANSFORM3D::trLEFT, rotation); break;
    case 8: direction = rotated(negated(_TRANSFORM3D::trLEFT), rotation); break;
    case 16: turn_axis = &_TRANSFORM3D::trUP; angle = -amount; break;
    case 32: turn_axis = &_TRANSFORM3D::trUP; angle = amount; break;
    case 64: turn_axis = &_TRANSFORM3D::trLEFT; angle = -amount; break;
    case 128: turn_axis = &_TRANSFORM3D::trLEFT; angle = amount; break;
    case 256: direction = rotated(_TRANSFORM3D::trUP, rotation); break;
    case 512: direction = rotated(negated(_TRANSFORM3D::trUP), rotation); break;
    default: break;
    }
    CalVector p = get_position();
    float distance = amount;
    const bool touched = collide_box(m_model_box, &p, direction, &distance);
    set_position(p);
    if (turn_axis) {
        // A quaternion carries half the angle: an amount of 1 with code 16 gives angle -1, half
        // -0.5 and w of about 0.878. Multiplying the old rotation in after the turn makes it a
        // turn about the object's own axis.
        const float half = angle * 0.5f;
        const float s = std::sin(half);
        CalQuaternion turned(turn_axis->x * s, turn_axis->y * s, turn_axis->z * s, std::cos(half));
        turned *= m_local_transform.rotation;
        set_rotation(turned);
    }
    return touched;
}

oriented_box visible_object::get_oriented_box()
{
    return m_oriented_box;
}

_box3d visible_object::get_box()
{
    return m_placed_collision_box;
}

_box3d visible_object::get_model_box()
{
    return m_model_box;
}

float visible_object::get_bounce_factor()
{
    return m_bounce_factor;
}

float visible_object::get_slide_factor()
{
    return m_slide_factor;
}

void visible_object::set_model_box(const _box3d& box)
{
    m_model_box = box;
    rebuild_world_bounds();
}

// The position is relative to the parent, or in world space without one. Like the other placement
// setters this must end in transform_changed, or the matrix and boxes would keep the old
// placement.
void visible_object::set_position(CalVector position)
{
    m_local_transform.position = position;
    m_user_moved = 1;
    transform_changed();
}

void visible_object::set_rotation(CalQuaternion rotation)
{
    // An all-zero quaternion describes no rotation, so it is ignored and the old one stays.
    if (rotation.x == 0.0f && rotation.y == 0.0f && rotation.z == 0.0f && rotation.w == 0.0f)
        return;
    m_local_transform.rotation = rotation;
    m_user_moved = 1;
    transform_changed();
}

void visible_object::set_outer_scale(CalVector scale)
{
    m_local_transform.outer_scale = scale;
    m_user_moved = 1;
    transform_changed();
}

void visible_object::set_scale(CalVector scale)
{
    m_local_transform.scale = scale;
    m_user_moved = 1;
    transform_changed();
}

CalVector visible_object::get_outer_scale()
{
    return m_local_transform.outer_scale;
}

CalVector visible_object::get_scale()
{
    return m_local_transform.scale;
}

CalVector visible_object::get_position()
{
    return m_local_transform.position;
}

CalQuaternion visible_object::get_rotation()
{
    return m_local_transform.rotation;
}

// Climbs the parent chain by rotation and position alone; the parents' scales are left out.
CalVector visible_object::get_world_position()
{
    if (!m_parent)
        return m_local_transform.position;
    return rotated(m_local_transform.position, m_parent->get_world_rotation()) + m_parent->get_world_position();
}

CalQuaternion visible_object::get_world_rotation()
{
    CalQuaternion q = m_local_transform.rotation;
    if (m_parent)
        q *= m_parent->get_world_rotation();
    return q;
}

_matrix3d* visible_object::get_world_matrix()
{
    // A linked object also refreshes while its source's matrix is stale, even if its own flag is
    // clear.
    const bool link_dirty = (m_flags & object_flag::linked) && m_link.object && m_link.object->m_world_matrix_dirty;
    if (m_world_matrix_dirty || link_dirty)
        update_world_matrix();
    return &m_world_matrix;
}

_matrix3d visible_object::get_inverse_world_matrix()
{
    _matrix3d inverse;
    if (const _matrix3d* world = get_world_matrix())
        invert(*world, inverse);
    return inverse;
}

_box3d* visible_object::get_model_box_pointer()
{
    return &m_model_box;
}

_box3d visible_object::get_bounds()
{
    return m_world_bounds;
}

int visible_object::collide_walk(const _box3d&, const CalVector&, float*, CalVector&, CalVector&)
{
    return no_hit;
}

// Tests a moving box against this object in stages: the collision shape, the walk test if flagged
// walkable, then the scene's verdict. *parameter is only read; the value found goes to
// report_pick_hit.
int visible_object::intersect(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                              CalVector& point)
{
    // A contact counts once the owning scene accepts it; an object in no scene
    // is no candidate.
    if ((m_flags & object_flag::intangible) || !parameter || !m_scene)
        return no_hit;
    float t = *parameter;
    int result = no_hit;
    switch (m_collision_shape) {
    case 0:
    case 2: {
        _box3d still = m_placed_collision_box;
        still.fill_verts();
        result = collide_box_box(moving, still, direction, &t, normal, point);
        break;
    }
    case 1: result = collide_box_oriented(moving, m_oriented_box, direction, &t, normal, point); break;
    default: break;
    }
    const bool walkable = (m_flags & object_flag::walkable) != 0;
    if (result != 1 && (!walkable || !moving.intersect(m_model_box)))
        return no_hit;
    if (walkable) {
        // The walk test starts again from the caller's limit, because the shape test above serves
        // only as a gate and its contact may lie nearer than the one collide_walk finds.
        t = *parameter;
        if (collide_walk(moving, direction, &t, normal, point) != 1)
            return no_hit;
    }
    try {
        return m_scene->self()->report_pick_hit(this, t, normal, point, 2) == 1 ? 1 : no_hit;
    } catch (const CPickException&) {
        // A CPickException thrown while reporting counts as an accepted hit.
        return 1;
    }
}

void visible_object::local_to_world(CalVector* point)
{
    if (!point)
        return;
    if (const _matrix3d* world = get_world_matrix())
        *point = transform_point(*point, *world);
    else
        *point = rotated(*point, m_local_transform.rotation) + m_local_transform.position;
}

void visible_object::world_to_local(CalVector* point)
{
    if (!point)
        return;
    _matrix3d inverse;
    const _matrix3d* world = get_world_matrix();
    // If the matrix has no inverse, for instance when an axis is flattened to zero, the fallback
    // undoes only the object's own position and rotation, without parent or scale.
    if (world && invert(*world, inverse))
        *point = transform_point(*point, inverse);
    else
        *point = rotated(*point - m_local_transform.position, conjugated(m_local_transform.rotation));
}

// Directions keep any scale in the matrix, so a unit vector need not come back with length 1.
void visible_object::local_to_world_direction(CalVector* direction)
{
    if (!direction)
        return;
    if (const _matrix3d* world = get_world_matrix())
        *direction = transform_direction(*direction, *world);
    else
        *direction = rotated(*direction, m_local_transform.rotation);
}

void visible_object::world_to_local_direction(CalVector* direction)
{
    if (!direction)
        return;
    _matrix3d inverse;
    const _matrix3d* world = get_world_matrix();
    if (world && invert(*world, inverse))
        *direction = transform_direction(*direction, inverse);
    else
        *direction = rotated(*direction, conjugated(m_local_transform.rotation));
}

bool visible_object::touch_lists_changed()
{
    return m_touch_lists_changed != 0;
}

bool visible_object::in_camera_view(int)
{
    // Only a scene's camera can see the object.
    icamera* camera = m_scene ? m_scene->get_camera() : nullptr;
    return camera && camera->contains_box(m_world_bounds);
}

int visible_object::get_collision_shape()
{
    return m_collision_shape;
}

// Points at a member that advance rewrites for a touchable object, so a caller that needs the list
// for longer must copy it.
const std::vector<visible_object*>* visible_object::get_entered_objects()
{
    return &m_entered_objects;
}

const std::vector<visible_object*>* visible_object::get_left_objects()
{
    return &m_left_objects;
}

const std::vector<visible_object*>* visible_object::get_touching_objects()
{
    return &m_touching_objects;
}

// Changes parent while keeping the object's place in the world, and returns the former parent.
// Under an unrotated parent at (10, 0, 0), an object at (12, 0, 0) gets the local position (2, 0,
// 0). Scale is not converted. new_parent must not be this object or one below it, because the
// world getters climb the parents until they meet null.
visible_object* visible_object::reparent(visible_object* new_parent)
{
    visible_object* previous = m_parent;
    if (new_parent) {
        // Detaching first brings the placement into world space, which is what the conversion
        // below starts from.
        if (m_parent)
            reparent(nullptr);
        CalVector p = m_local_transform.position;
        CalQuaternion q = m_local_transform.rotation;
        to_parent_space(new_parent->get_world_position(), new_parent->get_world_rotation(), p, q);
        set_position(p);
        set_rotation(q);
        new_parent->add_child(this);
        // The placement was stored before the parent took the object: place
        // its collision box and bounds again under the parent.
        transform_changed();
    } else if (m_parent) {
        // The parent's placement must be read before remove_child clears m_parent; the setters
        // come after it so that the boxes are rebuilt without the parent.
        CalVector p = m_local_transform.position;
        CalQuaternion q = m_local_transform.rotation;
        from_parent_space(m_parent->get_world_position(), m_parent->get_world_rotation(), p, q);
        m_parent->remove_child(this);
        set_position(p);
        set_rotation(q);
        m_parent = nullptr;
    }
    m_world_matrix_dirty = 1;
    return previous;
}

void visible_object::rebuild_collision_box()
{
    switch (m_collision_shape) {
    case 0:
    case 2: {
        // transform works in place: the object-space box stays as it is.
        _box3d placed = m_collision_box;
        // The identity rotation keeps this box from turning: it follows the object's world
        // position but not its rotation or scale. Shape 1 below takes its rotation and outer scale
        // as well.
        m_placed_collision_box = placed.transform(CalQuaternion(0, 0, 0, 1), get_world_position());
        m_placed_collision_box.align();
        break;
    }
    case 1:
        m_oriented_box.set_from_box(m_collision_box);
        m_oriented_box.rotation = get_world_rotation();
        m_oriented_box.position = get_world_position();
        m_oriented_box.scale = get_outer_scale();
        m_oriented_box.rebuild();
        break;
    default: break;
    }
}

void visible_object::rebuild_world_bounds()
{
    _box3d model = m_model_box;
    const _matrix3d world = *get_world_matrix();
    m_world_bounds = model.transform(static_cast<D3DXMATRIX>(world));
    m_world_bounds.align();
    // The collision box need not lie inside the model box, so for shape 0 the bounds are widened
    // to cover it. Intangible objects skip this, as intersect turns them down anyway.
    if (!(m_flags & object_flag::intangible) && m_collision_shape == 0)
        m_world_bounds.append(m_placed_collision_box);
    m_world_bounds.fill_verts();
}

void visible_object::set_link_matrix(const _matrix3d& matrix)
{
    // The matrix keeps any scale, while the stored rotation is free of it because
    // matrix_quaternion brings the rows to unit length.
    m_link.matrix = matrix;
    m_link.position = CalVector(matrix._41, matrix._42, matrix._43);
    // The engine's quaternions turn the other way round from D3DX's.
    const CalQuaternion d3dx = matrix_quaternion(matrix);
    m_link.rotation = conjugated(CalQuaternion(d3dx.x, d3dx.y, d3dx.z, -d3dx.w));
}

// Takes the source's box once, carried through m_link.matrix, so it must be called again after the
// source's box or the link matrix changes. Without a source the model box stays as it is.
void visible_object::fit_model_box_to_link()
{
    if (!m_link.object)
        return;
    const _box3d* linked = m_link.object->get_model_box_pointer();
    if (!linked)
        return;
    _box3d box = *linked;
    set_model_box(box.transform(static_cast<D3DXMATRIX>(m_link.matrix)));
}

// The downcast is unchecked: the interface must belong to a visible_object, or using the result is
// undefined.
visible_object* visible_object_of(icollisionobject* itf)
{
    return itf ? static_cast<visible_object*>(itf) : nullptr;
}

} // namespace yarro3d
