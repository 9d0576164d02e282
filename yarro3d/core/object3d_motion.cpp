// The 3D object's motions, lights, shadows, bones and links, and its ray and
// swept-box tests against its faces.

#include "yarro3d/core/object3d.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/mixer.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/shadow.h"
#include "yarro3d/core/sink_ids.h"
#include "yarro3d/render/renderer.h"

#include <cal3d/bone.h>
#include <cal3d/skeleton.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace yarro3d {

namespace {

// Plays library motions on the object's Cal3D model, advances it each frame, and keeps its lights,
// shadows and parent or bone link; the rest answers ray and moving box queries. Motion calls turn
// a library index into an animation id through motion_to_animation before they reach the mixer,
// and get_done_action maps the id back. Ray queries pass through test_ray, which moves the ray
// into local space and tests the box, and only then go over the faces with walk_faces. Walking
// tests use the stored collision faces directly. Linking and advancing both change the position
// and rotation from which the world matrix is built.
constexpr float facing_limit = -0.70710677f;

CalVector face_normal_of(const CalVector& a, const CalVector& b, const CalVector& c)
{
    return normalized((b - a) % (c - a));
}

CalVector negated(const CalVector& v)
{
    return CalVector(-v.x, -v.y, -v.z);
}

} // namespace

imotionlibrary* object3d::motions()
{
    engine* e = serving_engine();
    return e ? static_cast<imotionlibrary*>(e->motions()) : nullptr;
}

// --- motions -------------------------------------------------------------------------

int object3d::motion_to_animation(int index)
{
    // Returns -1 when the object is not loaded, the library has no such motion or the core refuses
    // the animation. Callers test the mixer themselves, as it is not looked at here.
    imotionlibrary* library = motions();
    if (!m_loaded || !m_model || !m_core || !library)
        return -1;
    auto* found = dynamic_cast<motion*>(library->get_motion(index));
    CalCoreAnimation* animation = found ? found->animation() : nullptr;
    if (!animation)
        return -1;
    const int id = m_core->attachCoreAnimation(animation);
    if (id == -1)
        return -1;
    // Has to follow the attach, so that the model's check takes in the animation just added to the
    // core.
    m_model->checkCoreAnimations();
    // emplace leaves an existing entry alone, so an id that comes up again keeps the motion index
    // it was first recorded with.
    m_animation_motions.emplace(id, index);
    return id;
}

bool object3d::set_action_by_name(const char* name, float delay)
{
    // The named calls turn the name into a library index and go on to the indexed call. Testing
    // m_loaded first means that an object without a model does not make the library load a motion.
    imotionlibrary* library = motions();
    return m_loaded && library && set_action(library->load_motion(name), delay);
}

bool object3d::set_action(int index, float delay)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    const int id = motion_to_animation(index);
    // Drops the mark of a host-set position, so the motion may place the object at the next
    // advance.
    m_user_moved = 0;
    // The delay loses its fraction here: 2.7 is passed as 2.
    return m_model->getMixer()->setAction(id, static_cast<unsigned>(delay), false, true);
}

bool object3d::clear_cycle_by_name(const char* name, int unused)
{
    imotionlibrary* library = motions();
    return m_loaded && library && clear_cycle(library->find_motion(name), unused);
}

// The second argument is unused; the mixer always gets 0.1 as the fade time.
bool object3d::clear_cycle(int index, int)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    return m_model->getMixer()->clearCycle(motion_to_animation(index), 0.1f);
}

bool object3d::blend_cycle_by_name(const char* name, uint32_t duration, int unused, int flag)
{
    imotionlibrary* library = motions();
    return m_loaded && library && blend_cycle(library->load_motion(name), duration, unused, flag);
}

bool object3d::blend_cycle(int index, uint32_t duration, int, int flag)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    const int id = motion_to_animation(index);
    // An id other than -1 also proves that m_core is set, since motion_to_animation checks it.
    if (id != -1)
        if (CalCoreAnimation* animation = m_core->cal().getCoreAnimation(id))
            set_animation_duration(*animation, static_cast<float>(duration) * 0.001f);
    return m_model->getMixer()->blendCycle(id, 1.0f, 0.1f, flag != 0);
}

bool object3d::execute_action(int index, float delay_in, float delay_out)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    // Set before the action starts, so the model has the object's current world matrix when the
    // mixer runs it.
    m_model->world_matrix = get_world_matrix();
    return m_model->getMixer()->executeAction(motion_to_animation(index), delay_in, delay_out, nullptr, 0, false);
}

bool object3d::execute_action_by_name(const char* name, float delay_in, float delay_out)
{
    imotionlibrary* library = motions();
    return m_loaded && library && execute_action(library->load_motion(name), delay_in, delay_out);
}

bool object3d::clear_action(int index, float delay)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    return m_model->getMixer()->clearAction(motion_to_animation(index), delay);
}

bool object3d::clear_action_by_name(const char* name, float delay)
{
    imotionlibrary* library = motions();
    return m_loaded && library && clear_action(library->load_motion(name), delay);
}

bool object3d::clear_action_on_last_frame(int index, float delay)
{
    if (!m_loaded || !m_model || !m_model->getMixer())
        return false;
    return m_model->getMixer()->clearActionFadeOnLastFrame(motion_to_animation(index), delay);
}

// Fetches a finished action from the model and returns false when there is none. Either output
// pointer may be null.
bool object3d::get_done_action(int* type, int* index)
{
    if (!m_loaded || !m_model)
        return false;
    int kind = 0;
    int id = -1;
    if (!m_model->doneAction(&kind, &id))
        return false;
    // For these two kinds the id is an animation id and is translated back to the library's motion
    // index. An id that was never recorded gives -1, but the call still returns true. Other kinds
    // pass their id through unchanged.
    if (kind == 0 || kind == 3) {
        const auto found = m_animation_motions.find(id);
        id = found == m_animation_motions.end() ? -1 : found->second;
    }
    if (type)
        *type = kind;
    if (index)
        *index = id;
    return true;
}

// --- per-frame advance ---------------------------------------------------------------

void object3d::advance(float elapsed)
{
    // A parented object does nothing here, because its parent advances it in the loop below;
    // without this test it would advance twice in a frame.
    if (m_parent || !m_loaded)
        return;
    advance_model(elapsed);
    // Children are advanced by their parent, never on their own. A copy:
    // a child's advance may link or unlink objects.
    const std::vector<visible_object*> children = m_children;
    for (visible_object* child : children) {
        // An object3d child is sent straight to advance_model, since its own advance would return
        // at once on seeing its parent.
        if (auto* child3d = dynamic_cast<object3d*>(child))
            child3d->advance_model(elapsed);
        else
            child->advance(elapsed);
    }
}

// Announces the step with send_message, does the work unless that call returns nonzero, and calls
// post_message in either case. The model is updated first, because the box and the position read
// afterwards come from its new pose.
void object3d::advance_model(float elapsed)
{
    // Whole milliseconds only: 16.7 becomes 16, and the model is updated by 0.016 seconds.
    const int ms = static_cast<int>(elapsed);
    if (!send_message(ms, 0)) {
        // A linked object shows its target's model, so updating it here would advance that
        // animation a second time.
        if (m_model && !(m_flags & object_flag::linked))
            m_model->update(static_cast<float>(static_cast<uint32_t>(ms)) * 0.001f, true);
        if (m_model) {
            CalVector max;
            CalVector min;
            if (m_model->getBoundingBox(&max, &min))
                set_model_box(_box3d(min, max));
            CalVector vector;
            CalQuaternion rotation;
            bool relative = false;
            if (m_model->yarro3d_pos_changed(&vector, &rotation, &relative)) {
                if (relative) {
                    const float length = vector.length();
                    // A zero-length step is left out, which also avoids dividing by zero. The
                    // direction and the length go separately to collide_move, so the step is
                    // subject to collision.
                    if (length > 0.0f)
                        collide_move(vector / length, length);
                    // A relative rotation is added to the present one, whereas the absolute case
                    // below replaces it.
                    CalQuaternion turned = get_rotation();
                    turned *= rotation;
                    set_rotation(turned);
                } else if (!m_user_moved) {
                    // A position the host set since the last advance wins.
                    set_position(vector);
                    set_rotation(rotation);
                }
                m_world_matrix_dirty = 1;
            }
        }
        // The host's position counts for one advance only; the next one may follow the animation
        // again.
        m_user_moved = 0;
        visible_object::advance(elapsed);
    }
    post_message(ms, 0);
}

// --- lights --------------------------------------------------------------------------

namespace {

// The engine's own library comes first, and the current one serves when there is no engine or it
// has no lights.
ilightslibrary* lights_of(engine* e)
{
    if (e && e->lights())
        return e->lights();
    return current_lights_library();
}

} // namespace

void object3d::add_light(int light_id, int)
{
    // Keeps the object's eight strongest lights, measured at the centre of its model box. Moved
    // objects are left out, since apply_lights gathers theirs at the time of drawing. The second
    // argument is unused.
    ilightslibrary* library = lights_of(serving_engine());
    if ((m_flags & object_flag::moved) || !library)
        return;
    ilight* candidate = library->get_light(light_id);
    // Lights with either of these type bits are not kept in an object's list.
    if (!candidate || (candidate->get_type() & (2 | 4)))
        return;
    // Without this test a light offered twice would take two of the eight places.
    if (std::find(m_lights.begin(), m_lights.end(), light_id) != m_lights.end())
        return;
    if (!candidate->affects_box(*get_model_box_pointer()))
        return;
    const CalVector centre = get_model_box_pointer()->center();
    std::vector<std::pair<float, int>> ranked;
    // Ids that the library no longer knows are not ranked, so they vanish from the list here.
    for (int id : m_lights)
        if (ilight* l = library->get_light(id))
            ranked.emplace_back(l->get_intensity_at(centre), id);
    ranked.emplace_back(candidate->get_intensity_at(centre), light_id);
    // The newcomer was appended last and the sort is stable, so on a tie the older lights stay
    // ahead. With eight lights at 0.5, a ninth at 0.5 falls off the end, while one at 0.6 goes to
    // the front and pushes out the last.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    m_lights.clear();
    for (size_t i = 0; i < ranked.size() && i < 8; ++i)
        m_lights.push_back(ranked[i].second);
}

void object3d::add_light_by_id(int light_id)
{
    ilightslibrary* library = lights_of(serving_engine());
    if (library && library->get_light(light_id))
        add_light(light_id, 0);
}

// True means only that the object is a zone and the light stands inside its bounds. In the other
// case the light is still offered to add_light, so false does not mean that it was turned down.
bool object3d::light_affects(int light_id)
{
    ilightslibrary* library = lights_of(serving_engine());
    ilight* l = library ? library->get_light(light_id) : nullptr;
    if (!l)
        return false;
    if ((m_flags & object_flag::zone) && get_bounds().contain(l->get_position())) {
        add_light(light_id, 0);
        return true;
    }
    add_light(light_id, 1);
    return false;
}

void object3d::attach_lights(const std::vector<int>& light_ids)
{
    for (int id : light_ids)
        add_light_by_id(id);
}

// The scene no longer holds the light: the object stops using it.
void object3d::drop_light(int light_id)
{
    // remove only shifts the kept ids forward; erase then cuts off the leftover tail.
    m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), light_id), m_lights.end());
}

void object3d::collect_lights(std::vector<int>& out)
{
    if (!m_scene)
        return;
    scene* s = m_scene->self();
    // An object within a zone collects nothing, and out stays as the caller passed it.
    if (s->find_zone(get_bounds()))
        return;
    if (ilightslibrary* library = lights_of(serving_engine()))
        library->collect_lights(out, 8, m_scene);
}

void object3d::apply_lights()
{
    renderer* r = get_renderer();
    if (!r)
        return;
    // A moved object has no stored list to rely on, so its lights are collected anew on each call.
    if (m_flags & object_flag::moved) {
        std::vector<int> collected;
        collect_lights(collected);
        r->set_lights_by_id(collected);
        return;
    }
    const std::vector<int> copy = m_lights;
    r->set_lights_by_id(copy);
}

// --- shadows -------------------------------------------------------------------------

void object3d::add_shadow(ishadow* shadow)
{
    if (!shadow)
        return;
    // The mode follows the shadow added last, and overrides what the definition file chose.
    m_shadow_mode = shadow->get_kind();
    m_shadows.push_back(shadow);
}

// The vector is the receiver plane's normal and distance its distance; the
// colour word travels as the bit pattern of its float, so that every word
// arrives exactly; light is a lights-library id, negative for none.
bool object3d::create_shadow(int kind, CalVector normal, float distance, float colour, float light)
{
    ilight* thrower = nullptr;
    // Id 0 is a valid light, hence the test for zero or more. A light that was asked for but is
    // not found fails the call before any shadow is made.
    if (light >= 0.0f) {
        ilightslibrary* library = current_lights_library();
        thrower = library ? library->get_light(static_cast<int>(light)) : nullptr;
        if (!thrower)
            return false;
    }
    shadow* made = shadow::create(this, kind, normal, distance, std::bit_cast<uint32_t>(colour), thrower);
    if (!made)
        return false;
    add_shadow(made->as_ishadow());
    return true;
}

void object3d::release_shadows()
{
    std::vector<ishadow*> shadows;
    // The member list is emptied before the first release, so a release that reaches back into
    // this object finds no half-freed entries and cannot upset the loop.
    shadows.swap(m_shadows);
    for (ishadow* shadow : shadows)
        shadow->release();
}

void object3d::update_shadows()
{
    for (ishadow* shadow : m_shadows) {
        shadow->update();
        shadow->render();
    }
}

const std::vector<ishadow*>& object3d::get_shadow_list()
{
    return m_shadows;
}

// --- bones and links -----------------------------------------------------------------

bool object3d::get_bone_position(const char* name, CalVector* out)
{
    if (!m_loaded || !m_model || !name)
        return false;
    CalBone* found = m_model->getBone(CComString(name));
    if (!found)
        return false;
    // out may be null when the caller only wants to know whether the bone exists.
    if (out)
        *out = found->getTranslationAbsolute();
    return true;
}

bool object3d::get_bone_rotation(const char* name, CalQuaternion* out)
{
    if (!m_loaded || !m_model || !name)
        return false;
    CalBone* found = m_model->getBone(CComString(name));
    if (!found)
        return false;
    if (out)
        *out = found->getRotationAbsolute();
    return true;
}

bool object3d::link_to(iobject3d* target_interface, const char* bone_name)
{
    // Takes one of three routes: a plain parent when no bone is involved before or after, a bone
    // of the target, or a release from the present bone or parent. Changing space converts
    // position and rotation so that the object keeps its place. Always returns true, even when the
    // bone is not found.
    auto* target = dynamic_cast<object3d*>(target_interface);
    const CComString name(bone_name ? bone_name : "");
    bool mark_dirty = true;
    // Also handles a null target, which then simply removes the plain parent.
    if (name.IsEmpty() && m_bone_name.IsEmpty()) {
        reparent(target);
        mark_dirty = false;
    } else if (target) {
        // Leaves the old bone first, so that position and rotation are out of its space before the
        // new conversion. The inner call has no target, so it takes the last branch, which clears
        // m_bone_name and cannot come back here.
        if (!m_bone_name.IsEmpty())
            link_to(nullptr, nullptr);
        reparent(target);
        m_bone_name = name;
        m_bone = target->m_model ? target->m_model->getBone(name) : nullptr;
        if (!m_bone) {
            // With no such bone the object stays a plain child of the target, and its position and
            // rotation are not converted.
            m_bone_name = "";
            mark_dirty = false;
        } else {
            CalVector p = get_position();
            CalQuaternion q = get_rotation();
            to_parent_space(m_bone->getTranslationAbsolute(), m_bone->getRotationAbsolute(), p, q);
            set_position(p);
            set_rotation(q);
        }
    } else {
        CalVector p = get_position();
        CalQuaternion q = get_rotation();
        if (m_bone) {
            // Must run while m_bone is still set, as the bone's current pose is what takes the
            // object back out.
            from_parent_space(m_bone->getTranslationAbsolute(), m_bone->getRotationAbsolute(), p, q);
            set_position(p);
            set_rotation(q);
            m_bone = nullptr;
            reparent(nullptr);
        } else {
            // Reads the parent's world pose, so it has to come before reparent(nullptr).
            if (m_parent)
                from_parent_space(m_parent->get_world_position(), m_parent->get_world_rotation(), p, q);
            reparent(nullptr);
            if (m_model)
                m_model->attachToModel(nullptr, nullptr, CalVector(0, 0, 0), CalQuaternion(0, 0, 0, 1));
            set_position(p);
            set_rotation(q);
        }
        m_bone_name = "";
        // Gives the mixer the new place, so that the animation goes on from there and not from the
        // place held while linked.
        if (m_model && m_model->getMixer())
            m_model->getMixer()->SetFramePosition(get_position(), get_rotation());
    }
    // A step of zero time brings the model and its box up to date with the new link without moving
    // the animation on.
    advance_model(0.0f);
    if (mark_dirty)
        m_world_matrix_dirty = 1;
    return true;
}

void object3d::update_world_matrix()
{
    // Without a bone the base class does all the work. With one, the product runs from the inside
    // out: local matrix, then the bone, then the parent's world matrix. Matrix products do not
    // commute, so this order must stay.
    if (!m_parent || m_bone_name.IsEmpty()) {
        visible_object::update_world_matrix();
        return;
    }
    _matrix3d world = make_local_matrix(m_local_transform);
    if (m_bone) {
        // The bone contributes only its place and turn; its scales are set to 1 so that they
        // change nothing.
        const _TRANSFORM3D bone_transform(m_bone->getTranslationAbsolute(), m_bone->getRotationAbsolute(),
            CalVector(1, 1, 1), CalVector(1, 1, 1));
        world *= _matrix3d(make_local_matrix(bone_transform));
    }
    if (const _matrix3d* parent_matrix = m_parent->get_world_matrix())
        world *= *parent_matrix;
    m_world_matrix = world;
}

// --- picking -------------------------------------------------------------------------

void object3d::report_hit(float distance, const CalVector& normal, const CalVector& point)
{
    if (m_scene)
        m_scene->self()->report_pick_hit(this, distance, normal, point, 1);
}

// First stage shared by pick and intersect_segment. It returns -1 for a miss, 1 when the box alone
// settles the hit, and 0 when the faces must decide. Origin and direction are rewritten into local
// space in place, and the caller's face tests depend on that.
int object3d::test_ray(CalVector& origin, CalVector& direction, CalVector* hit, _triangle3d* face, int mode)
{
    if (!m_loaded)
        return -1;
    // A camera ghost that has begun to fade lets rays through.
    if ((m_value_a & camera_ghost) && m_fade < 0.99f)
        return -1;
    if (m_flags & object_flag::unpickable)
        return -1;
    if (m_scene && m_scene->self()->pick_active()) {
        const uint32_t serial = m_scene->self()->pick_serial();
        // Each object is tested once per pick. If the pick's serial is 7, an object at 6 goes on
        // and stores 7, and a second test in the same pick stops here.
        if (static_cast<uint32_t>(m_pick_serial) >= serial)
            return -1;
        m_pick_serial = static_cast<int>(serial);
    }
    world_to_local(&origin);
    world_to_local_direction(&direction);
    if (m_flags & object_flag::linked)
        return -1;
    const _box3d* box = get_model_box_pointer();
    // From inside, the box says nothing about what the ray meets, so the faces are asked.
    if (box->contain(origin))
        return 0;
    CalVector point;
    CalVector normal;
    if (box->ray_intersect(origin, direction, point, normal) != 1)
        return -1;
    // In mode 1 the box point is good enough, except on walkable objects, where the exact face
    // matters. Other modes never end with 1 here.
    if (mode == 1 && !(m_flags & object_flag::walkable)) {
        if (face)
            face->normal = normal;
        if (hit)
            *hit = point;
        report_hit((point - origin).length(), normal, point);
        return 1;
    }
    return 0;
}

// Plugins answer first, then the box test, then the nearest face. Returns 1 with hit and face
// filled for a hit, or -1 for a miss; both pointers may be null.
int object3d::pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode)
{
    std::vector<ibaseplugin*> plugins;
    ipluginsupport* self = this;
    if (self->get_plugins(&iid_ipick_sink, plugins))
        for (ibaseplugin* plugin : plugins) {
            void* found = nullptr;
            if (!plugin->query_interface(&iid_ipick_sink, &found) || !found)
                continue;
            bool stop = false;
            CalVector plugin_hit;
            _triangle3d plugin_face;
            // Has to run before test_ray, which turns origin and direction into local ones;
            // plugins get the ray as the caller gave it.
            const int answer = static_cast<ipick_sink*>(found)->on_pick(origin, direction, &plugin_hit, &plugin_face,
                mode, &stop);
            if (answer == 1) {
                if (hit)
                    *hit = plugin_hit;
                if (face)
                    *face = plugin_face;
                report_hit((plugin_hit - origin).length(), plugin_face.normal, plugin_hit);
            }
            // A plugin that does not ask to stop leaves the object's own test to run, and that
            // test may overwrite hit and face.
            if (stop)
                return answer;
        }
    const int staged = test_ray(origin, direction, hit, face, mode);
    if (staged != 0)
        return staged;
    float best = FLT_MAX;
    _triangle3d nearest;
    CalVector nearest_hit;
    walk_faces([&](_triangle3d& f) {
        CalVector point;
        float t = 0;
        // The strict comparison keeps the first of two faces at equal distance.
        if (f.ray_intersect(origin, direction, point, t) == 1 && t < best) {
            best = t;
            nearest = f;
            // The copy's centre is replaced by the point of the hit; the walked face keeps its
            // own.
            nearest.centre = point;
            nearest_hit = point;
        }
    });
    if (best == FLT_MAX)
        return -1;
    if (face)
        *face = nearest;
    if (hit)
        *hit = nearest_hit;
    report_hit(best, nearest.normal, nearest_hit);
    return 1;
}

// Finds all the faces along the ray, from either side, sorted nearest first. The pointers put into
// faces refer to m_hit_faces, so they hold only until the next call refills it.
int object3d::intersect_segment(CalVector origin, CalVector direction, std::vector<_triangle3d*>* faces)
{
    CalVector o = origin;
    CalVector d = direction;
    // Mode 2 keeps the box from answering in place of the faces.
    const int staged = test_ray(o, d, nullptr, nullptr, 2);
    if (staged != 0)
        return staged;
    std::vector<std::pair<float, _triangle3d>> hits;
    walk_faces([&](_triangle3d& f) {
        CalVector point;
        float t = 0;
        if (f.ray_intersect(o, d, point, t) == 1) {
            hits.emplace_back(t, f);
            hits.back().second.centre = point;
            return;
        }
        // From behind: the same face turned round.
        collision_vertex turned[3];
        // Swapping the second and third corner reverses the winding, so a face that the ray meets
        // from behind now fronts it.
        turned[0].position = *f.vertex[0];
        turned[1].position = *f.vertex[2];
        turned[2].position = *f.vertex[1];
        _triangle3d back;
        back.vertex_index[0] = 0;
        back.vertex_index[1] = 1;
        back.vertex_index[2] = 2;
        back.flags = f.flags;
        back.setup(turned);
        if (back.ray_intersect(o, d, point, t) == 1) {
            // The original face is recorded, not the turned copy, so the caller gets its true
            // winding and vertex indices.
            hits.emplace_back(t, f);
            hits.back().second.centre = point;
        }
    });
    if (hits.empty())
        return -1;
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_hit_faces.clear();
    for (const auto& h : hits)
        m_hit_faces.push_back(h.second);
    // Pointers are taken only after the list is complete; growth during the filling could move the
    // elements and leave earlier pointers invalid.
    if (faces)
        for (_triangle3d& f : m_hit_faces)
            faces->push_back(&f);
    return 1;
}

void object3d::walk_faces(const std::function<void(_triangle3d&)>& visit)
{
    // Stored faces serve for an object that has not moved. A moved one has each face rebuilt from
    // the vertex buffer, and the visitor gets a temporary copy that ends with its call. When the
    // buffer cannot be locked, no face is visited.
    if (!(m_flags & object_flag::moved)) {
        for (_triangle3d& face : m_collision_faces)
            visit(face);
        return;
    }
    // The live geometry: the model's skinned vertices, read once per walk.
    renderer* r = get_renderer();
    void* data = nullptr;
    if (!r || m_vertex_record == -1 || !r->lock_vertex_record(m_vertex_record, D3DLOCK_READONLY, &data) || !data)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t count = static_cast<size_t>(r->vertex_record_count(m_vertex_record));
    collision_vertex corners[3];
    for (const _triangle3d& stored : m_collision_faces) {
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const size_t index = stored.vertex_index[k];
            // A face that points past the end of the record is left out, so nothing beyond the
            // buffer is read.
            if (index >= count) {
                inside = false;
                break;
            }
            const auto* v = reinterpret_cast<const float*>(bytes + index * static_cast<size_t>(m_vertex_stride));
            corners[k].position = CalVector(v[0], v[1], v[2]);
        }
        if (!inside)
            continue;
        _triangle3d face = stored;
        // setup takes the corners from the array by index, and this array holds just three, so the
        // copy uses 0, 1 and 2 for the moment.
        face.vertex_index[0] = 0;
        face.vertex_index[1] = 1;
        face.vertex_index[2] = 2;
        face.setup(corners);
        for (int k = 0; k < 3; ++k)
            face.vertex_index[k] = stored.vertex_index[k];
        visit(face);
    }
    r->unlock_vertex_record(m_vertex_record);
}

void object3d::texture_coordinates_at(const _triangle3d& face, const CalVector& hit, float* u, float* v)
{
    // Expresses the hit as a corner plus shares a and b of two edges, then blends the texture
    // coordinates with the same shares. An index out of range, or a failed lock, returns with u
    // and v untouched.
    const int count = get_vertex_count();
    for (uint16_t index : face.vertex_index)
        if (index >= count)
            return;
    CalVector p[3];
    float tu[3];
    float tv[3];
    if (m_flags & object_flag::moved) {
        renderer* r = get_renderer();
        void* data = nullptr;
        if (!r || !r->lock_vertex_record(m_vertex_record, D3DLOCK_READONLY, &data) || !data)
            return;
        for (int k = 0; k < 3; ++k) {
            const auto* vertex = reinterpret_cast<const float*>(static_cast<const uint8_t*>(data)
                + static_cast<size_t>(face.vertex_index[k]) * static_cast<size_t>(m_vertex_stride));
            p[k] = CalVector(vertex[0], vertex[1], vertex[2]);
            // In the live vertex the texture coordinates are floats 6 and 7; the stored vertices
            // below carry them in extra[2] and extra[3].
            tu[k] = vertex[6];
            tv[k] = vertex[7];
        }
        r->unlock_vertex_record(m_vertex_record);
    } else {
        for (int k = 0; k < 3; ++k) {
            const collision_vertex& vertex = m_collision_vertices[face.vertex_index[k]];
            p[k] = vertex.position;
            tu[k] = vertex.extra[2];
            tv[k] = vertex.extra[3];
        }
    }
    const CalVector normal = face_normal_of(p[0], p[1], p[2]);
    const float distance = p[0] * normal;
    // Drops the hit onto the face's plane. With normal (0, 1, 0), distance 2 and a hit at y = 5,
    // it moves down by 3 to y = 2.
    const CalVector point = hit - normal * (normal * hit - distance);
    CalVector e1 = p[1] - p[0];
    CalVector e2 = p[2] - p[0];
    CalVector w = point - p[0];
    // The shares are solved from x and y alone. A face level in y would leave only one usable
    // equation, so z takes the place of y.
    if (e1.y == 0.0f && e2.y == 0.0f) {
        e1.y = e1.z;
        e2.y = e2.z;
        w.y = w.z;
    }
    float a = 0;
    float b = 0;
    if (e1.y != 0.0f) {
        // Solves w = a * e1 + b * e2. With e1 (1, 2), e2 (3, 1) and w (2, 1.5) the denominator is
        // 0.5 - 3 = -2.5 and the numerator 0.75 - 2 = -1.25, so b is 0.5 and a is (1.5 - 0.5) / 2
        // = 0.5.
        const float denominator = e1.x * e2.y / e1.y - e2.x;
        b = denominator != 0.0f ? (e1.x * w.y / e1.y - w.x) / denominator : 0.0f;
        a = (w.y - b * e2.y) / e1.y;
    } else if (e2.y != 0.0f) {
        // The same equations solved for a first, since dividing by e1.y is not possible here.
        const float denominator = e1.x - e2.x * e1.y / e2.y;
        a = denominator != 0.0f ? (w.x - e2.x * w.y / e2.y) / denominator : 0.0f;
        b = (w.y - a * e1.y) / e2.y;
    }
    if (u)
        *u = tu[0] + a * (tu[1] - tu[0]) + b * (tu[2] - tu[0]);
    if (v)
        *v = tv[0] + a * (tv[1] - tv[0]) + b * (tv[2] - tv[0]);
}

int object3d::get_intersections(CalVector origin, CalVector direction, int, float* u, float* v)
{
    CalVector hit;
    _triangle3d face;
    // Mode 1 can reject a miss at the box before the faces are walked. The second call uses mode 2
    // to get a real face, which the texture lookup needs. Both start from the caller's ray, since
    // pick works on copies.
    if (pick(origin, direction, &hit, &face, 1) != 1)
        return -1;
    if (pick(origin, direction, &hit, &face, 2) != 1)
        return -1;
    texture_coordinates_at(face, hit, u, v);
    return 1;
}

// --- walking on the faces ------------------------------------------------------------

int object3d::collide_walk(const _box3d& moving, const CalVector& m, float* parameter, CalVector& normal,
                           CalVector& point)
{
    // Finds the first contact of a box moving along m with the stored faces. On entry *parameter
    // is the farthest distance that counts, and only nearer contacts replace it. Three passes
    // cover box corners against faces, face corners against the box, and edges against edges. With
    // no contact, *parameter, normal and point stay unchanged.
    if (!m_loaded || !parameter)
        return no_hit;
    _box3d box = moving;
    // Fills in the corners that get_vert reads below; the caller's box is const, hence the copy.
    box.fill_verts();
    float t = *parameter;
    int result = no_hit;
    for (const _triangle3d& face : m_collision_faces) {
        for (int i = 0; i < 8; ++i) {
            // The limit is the cosine of 135 degrees, for unit vectors. A normal straight against
            // the movement gives -1 and its corner is skipped; one at right angles gives 0 and is
            // tested.
            if (!(_box3d::normals[i] * m > facing_limit))
                continue;
            CalVector hit;
            float p = 0;
            if (face.ray_intersect(box.get_vert(i), m, hit, p) == 1 && p < t) {
                t = p;
                result = 1;
                point = hit;
                normal = face.normal;
            }
        }
        const CalVector back(-m.x, -m.y, -m.z);
        for (int k = 0; k < 3; ++k) {
            float tnear = 0;
            float tfar = 0;
            // Moving the box along m onto a fixed point is the same as sending the point along -m
            // into a box at rest.
            const int f = box.ray_intersect(*face.vertex[k], back, tnear, tfar);
            if (f >= 0 && tnear >= 0 && tnear < t) {
                t = tnear;
                result = 1;
                // The contact is where the ray enters the resting box, tnear back along m from the
                // face's corner.
                point = *face.vertex[k] - m * tnear;
                // The box's own side was hit, so its outward normal is turned round to point back
                // at the box.
                normal = negated(_box3d::facenorm[f]);
            }
        }
        for (int e = 0; e < 12; ++e) {
            if (!(_box3d::edgenorm[e] * m > facing_limit))
                continue;
            const CalVector a0 = box.get_vert(_box3d::edgevert[e][0]) + _box3d::edgedirth[e];
            const CalVector a1 = box.get_vert(_box3d::edgevert[e][1]) - _box3d::edgedirth[e];
            for (int k = 0; k < 3; ++k) {
                const CalVector& b0 = *face.vertex[k];
                const CalVector& b1 = *face.vertex[(k + 1) % 3];
                float p = 0;
                CalVector hit;
                if (_box3d::edge_collision(a0, a1, m, b0, b1, p, hit) != 1 || !(p < t))
                    continue;
                result = 1;
                point = hit;
                t = p;
                // The cross product is at right angles to both edges, but its sign depends on
                // their directions. The test below flips it when needed, so that it points against
                // the movement.
                normal = normalized(_box3d::edgedir[e] % (b0 - b1));
                if (normal * m >= 0)
                    normal = negated(normal);
            }
        }
    }
    // Written only for a contact, so a caller can pass the same variable through several objects
    // and end with the nearest.
    if (result == 1)
        *parameter = t;
    return result;
}

} // namespace yarro3d
