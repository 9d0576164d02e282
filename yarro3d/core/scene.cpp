/*
 * Keeps non-owning lists of the objects, lights, flares and controllers of one picture and runs
 * the steps of a frame over them. update rebuilds m_drawn from m_all, and build_draw_list culls
 * m_drawn into m_draw_list, on which fit_clip_planes, get_collision_box and draw_objects then
 * work. Picks share the m_pick_ fields: begin_pick sets the limit, objects answer through
 * report_pick_hit, and the best hit is read back from there. In first-hit mode a CPickException
 * ends the pass early. Objects point back through m_scene, which is cleared just where it still
 * names this scene.
 */
#include "yarro3d/core/scene.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/controller.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/oriented_box.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/speech_cloud.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cfloat>

namespace yarro3d {

namespace {

// The cast from void* is unchecked, so Interface must be the very type that iid stands for. A null
// object gives null, which spares callers a test of their own.
template<typename Interface>
Interface* ask(visible_object_base* object, const _Y3DGUID& iid)
{
    void* out = nullptr;
    if (!object || !object->query_interface(&iid, &out))
        return nullptr;
    return static_cast<Interface*>(out);
}

icollisionobject* collision_of(visible_object_base* object)
{
    return ask<icollisionobject>(object, iid_icollisionobject);
}

iobject3d* object3d_of(visible_object_base* object)
{
    return ask<iobject3d>(object, iid_iobject3d);
}

// An object without a collision interface gets a default-constructed box, so callers can compare
// boxes without a null test.
_box3d bounds_of(visible_object_base* object)
{
    icollisionobject* c = collision_of(object);
    return c ? c->get_bounds() : _box3d();
}

// Removes one entry and keeps the order of the rest; a value that is not in the list changes
// nothing.
template<typename T>
void erase_first(std::vector<T>& list, const T& value)
{
    const auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

template<typename T>
void erase_all(std::vector<T>& list, const T& value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// The vertex of the darkening quad: XYZRHW, diffuse, one texture pair (0x144).
struct screen_vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
// DrawPrimitiveUP takes this size as its stride: four floats, a 4-byte colour and two floats make
// 16 + 4 + 8 = 28 bytes, so padding would shift the vertices.
static_assert(sizeof(screen_vertex) == 28);

} // namespace

scene::scene(scene_library* library, yarro3d::engine* owner) : m_engine(owner), m_library(library) {}

// Deletes none of the objects; it cuts their links back. An object may have joined another scene
// since, hence the test before m_scene is cleared.
scene::~scene()
{
    for (visible_object_base* object : m_all)
        if (object->m_scene == this)
            object->m_scene = nullptr;
    for (visible_object_base* flare : m_flares)
        if (flare->m_scene == this)
            flare->m_scene = nullptr;
    if (m_camera_object && m_camera_object->m_scene == this)
        m_camera_object->m_scene = nullptr;
    // Lights that recorded this scene must not tell it anything once it is gone.
    if (ilightslibrary* library = current_lights_library())
        for (int id : m_lights)
            if (light* l = light_of(library->get_light(id)); l && l->m_scene == this)
                l->m_scene = nullptr;
    if (m_library)
        m_library->forget_scene(this);
}

// Free controllers run before the objects and controllers that have an object run after them, so
// the latter follow the objects' own step.
void scene::advance(uint32_t elapsed)
{
    // A copy, because an update that adds a controller could reallocate the member list. One added
    // to this list during the walk is first updated on the next advance.
    const std::vector<icontroller*> free_controllers = m_free_controllers;
    for (icontroller* c : free_controllers)
        c->update(elapsed, 0);
    // A copy, so that objects may add or remove objects while they advance;
    // one that left (it may be destroyed) is not advanced.
    const std::vector<visible_object_base*> objects = m_all;
    m_advancing = true;
    m_left_while_advancing.clear();
    for (visible_object_base* object : objects) {
        // Compares pointer values without touching the object, which may be gone. An object that
        // leaves before its turn and comes back during the walk is still noted here and waits for
        // the next advance.
        if (!m_left_while_advancing.empty()
            && std::find(m_left_while_advancing.begin(), m_left_while_advancing.end(), object)
                != m_left_while_advancing.end())
            continue;
        object->as_visible()->advance(static_cast<float>(elapsed));
    }
    m_advancing = false;
    m_left_while_advancing.clear();
    // Copied after the objects have advanced, so a controller that an object added in its step is
    // already updated in this frame.
    const std::vector<icontroller*> object_controllers = m_object_controllers;
    for (icontroller* c : object_controllers)
        c->update(elapsed, 0);
}

// Puts the whole of m_all into m_drawn, including objects that were added with drawn false. With
// the zones in front, find_zone meets an enclosing zone before those inside it.
void scene::update()
{
    std::vector<visible_object_base*> zones;
    std::vector<visible_object_base*> others;
    for (visible_object_base* object : m_all)
        ((object->m_flags & object_flag::zone) ? zones : others).push_back(object);
    // An enclosing zone comes before the zones inside it.
    for (size_t i = 0; i + 1 < zones.size(); ++i)
        for (size_t j = i + 1; j < zones.size(); ++j)
            if (bounds_of(zones[j]).contain(bounds_of(zones[i])))
                std::swap(zones[i], zones[j]);
    m_drawn = std::move(zones);
    m_drawn.insert(m_drawn.end(), others.begin(), others.end());
    // Needs the new m_drawn, which mark_used_light searches for an object that the light affects.
    for (int id : m_lights)
        mark_used_light(id);
    // From now on add_object puts new objects straight into m_drawn, whatever its drawn argument
    // says, and gives 3D objects the scene's lights.
    m_attach_lights_on_add = true;
}

// The serial grows with each opening, so code that kept an earlier number can tell that a new pass
// has begun. Closing leaves it as it is.
void scene::set_active(bool active)
{
    m_pick_active = active;
    if (active)
        ++m_pick_serial;
}

icamera* scene::get_camera()
{
    return m_camera;
}

// The old camera is let go before the new one is examined, so a null or unsuitable argument leaves
// the scene without one. The object is kept beside its icamera interface because detach_object
// recognises it by the object pointer.
void scene::set_camera(ibase* camera)
{
    if (m_camera_object && m_camera_object->m_scene == this)
        m_camera_object->m_scene = nullptr;
    m_camera = nullptr;
    m_camera_object = nullptr;
    void* base = nullptr;
    if (!camera || !camera->query_interface(&iid_ibase, &base) || !base)
        return;
    visible_object_base* owner = dynamic_cast<visible_object_base*>(holder_of(static_cast<ibase*>(base)));
    if (!owner || !owner->query_interface(&iid_icamera, reinterpret_cast<void**>(&m_camera)))
        return;
    m_camera_object = owner;
    owner->m_scene = this;
    // Comes after m_scene is set, so that the camera already knows its scene when its view is
    // updated.
    if (auto* refreshed = dynamic_cast<yarro3d::camera*>(owner))
        refreshed->update_view();
}

// Needs build_draw_list to have run for this frame, as both the box and the casters come from its
// lists. The shadow boxes are added so that the planes do not cut off a shadow reaching past its
// caster.
void scene::fit_clip_planes()
{
    if (m_draw_list.empty() || !m_camera)
        return;
    _box3d box = get_collision_box();
    for (visible_object_base* caster : m_shadow_casters)
        if (iobject3d* o = object3d_of(caster))
            for (ishadow* shadow : o->get_shadow_list())
                box.append(shadow->get_box());
    box.fill_verts();
    const CalVector eye = m_camera->get_eye();
    const CalVector direction = normalized(m_camera->get_at() - eye);
    float near_plane = FLT_MAX;
    float far_plane = -FLT_MAX;
    // The dot product is a corner's depth along the view direction, negative behind the eye. The
    // smallest and largest depths bound the box.
    for (const CalVector& corner : box.verts) {
        const float s = dot(direction, corner - eye);
        near_plane = std::min(near_plane, s);
        far_plane = std::max(far_plane, s);
    }
    near_plane -= clip_margin;
    far_plane += clip_margin;
    // Depths from 500 to 2000 give planes at 400 and 2100. Depths from 50 to 300 would put the
    // near plane at -50, so it becomes 1.1 while the far plane is 400.
    if (near_plane < 0.0f)
        near_plane = default_near_plane;
    if (far_plane < 0.0f || far_plane > default_far_plane)
        far_plane = default_far_plane;
    // Clamping can put the planes in the wrong order: depths from 70000 to 80000 give near 69900
    // but far 65535, so both return to their defaults.
    if (!(near_plane < far_plane)) {
        near_plane = default_near_plane;
        far_plane = default_far_plane;
    }
    if (m_camera->get_viewport())
        m_camera->set_clip_planes(near_plane, far_plane);
}

// Kept apart from m_ambient_light, which is the colour that goes to the renderer. Null leaves the
// stored value alone.
void scene::set_ambient(const uint32_t* value)
{
    if (value)
        m_stored_ambient = *value;
}

uint32_t scene::get_ambient()
{
    return m_stored_ambient;
}

// Makes the drawn objects let go of the light; -1 and ids that the scene does not list are
// ignored.
void scene::remove_light_index(int light_id)
{
    if (light_id == -1 || std::find(m_lights.begin(), m_lights.end(), light_id) == m_lights.end())
        return;
    for (visible_object_base* object : m_drawn)
        if (iobject3d* o = object3d_of(object))
            o->drop_light(light_id);
}

// A lens flare goes to m_flares, an iobject3d or igroup3d to m_all, and other things are ignored.
// A group without iobject3d leaves o3d null and gets no lights here.
void scene::add_object(ibase* object, bool drawn)
{
    if (m_attach_lights_on_add)
        drawn = true;
    if (!object)
        return;
    // With a null out pointer the query serves as a yes-or-no test.
    if (object->query_interface(&iid_ilensflare, nullptr)) {
        void* base = nullptr;
        auto* flare = object->query_interface(&iid_ibase, &base)
            ? dynamic_cast<visible_object_base*>(holder_of(static_cast<ibase*>(base)))
            : nullptr;
        // Adding a light again offers its flare again, so a flare already held is skipped.
        if (!flare || std::find(m_flares.begin(), m_flares.end(), flare) != m_flares.end())
            return;
        flare->m_scene = this;
        m_flares.push_back(flare);
        if (objects_library* library = current_objects_library())
            library->add_visible(flare);
        return;
    }
    void* found = nullptr;
    iobject3d* o3d = nullptr;
    if (object->query_interface(&iid_iobject3d, &found))
        o3d = static_cast<iobject3d*>(found);
    else if (!object->query_interface(&iid_igroup3d, nullptr))
        return;
    void* base = nullptr;
    if (!object->query_interface(&iid_ivisibleobject, nullptr) || !object->query_interface(&iid_ibase, &base))
        return;
    visible_object_base* owner = dynamic_cast<visible_object_base*>(holder_of(static_cast<ibase*>(base)));
    if (!owner)
        return;
    owner->m_scene = this;
    m_all.push_back(owner);
    if (objects_library* library = current_objects_library())
        library->add_visible(owner);
    if (drawn)
        m_drawn.push_back(owner);
    if (m_attach_lights_on_add && o3d)
        o3d->attach_lights(m_lights);
}

// Sends the colour to the renderer of the engine that is current now, which need not be m_engine,
// the one set_ambient_light uses.
void scene::apply_ambient_light()
{
    engine* current = root::instance().get_current_engine();
    if (current && current->get_renderer())
        current->get_renderer()->set_ambient(m_ambient_light);
}

// Darkens the shadowed pixels with one quad the size of the camera's viewport. It blends over what
// the target already holds, so the objects have to be drawn before; the casters come from
// build_draw_list.
void scene::draw_stencil_shadows()
{
    if (m_shadow_casters.empty())
        return;
    engine* owner = m_engine ? m_engine : root::instance().get_current_engine();
    iviewportlibrary* viewports = owner ? owner->viewports() : nullptr;
    iviewport* current = viewports ? viewports->get_current_viewport() : nullptr;
    // Cleared first, so that marks from an earlier frame do not darken the picture. If that fails,
    // nothing is drawn.
    if (!current || FAILED(current->clear_with(stencil_clear_colour, D3DCLEAR_STENCIL)))
        return;
    uint32_t colour = default_shadow_colour;
    for (visible_object_base* caster : m_shadow_casters) {
        iobject3d* o = object3d_of(caster);
        if (!o)
            continue;
        o->update_shadows();
        const std::vector<ishadow*>& shadows = o->get_shadow_list();
        // One quad has one colour, so the first one that differs from the default wins: casters
        // with default, red and blue shadows give red.
        if (colour == default_shadow_colour && !shadows.empty())
            colour = shadows.front()->get_colour();
    }
    iviewport* seen = m_camera ? m_camera->get_viewport() : nullptr;
    yarro3d::renderer* r = owner ? owner->get_renderer() : nullptr;
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!seen || !device)
        return;
    r->lock_effects();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // SELECTARG2 takes colour and alpha from the vertex diffuse alone, so a texture still set on
    // stage 0 has no effect.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    // Direct3D tests reference against stored value, here 1 <= stencil. A pixel at 0 stays as it
    // was, and one at 2 is darkened just once, like one at 1.
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    const float w = static_cast<float>(seen->get_width());
    const float h = static_cast<float>(seen->get_height());
    // Vertices with rhw are already in screen pixels and are not transformed. The two triangles
    // share the diagonal from (0, 0) to (w, h).
    const screen_vertex quad[6] = {
        { 0, 0, 0, 1, colour, 0, 0 }, { w, 0, 0, 1, colour, 0, 0 }, { w, h, 0, 1, colour, 0, 0 },
        { 0, 0, 0, 1, colour, 0, 0 }, { w, h, 0, 1, colour, 0, 0 }, { 0, h, 0, 1, colour, 0, 0 },
    };
    device->SetVertexShader(0x144);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(screen_vertex));
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // Unlocking also forgets the cached states changed here.
    r->unlock_effects();
}

// An ambient light is not listed: its colour replaces the scene's ambient light, so the last one
// added counts. For other lights the scene keeps the id that the lights library gives out.
void scene::add_light(ilight* l)
{
    if (!l)
        return;
    if (l->get_type() == ambient_light_type) {
        set_ambient_light(l->get_ambient());
        return;
    }
    if (ilightslibrary* library = current_lights_library())
        m_lights.push_back(library->add_light(l));
    if (ilensflare* flare = l->get_flare()) {
        void* base = nullptr;
        if (flare->query_interface(&iid_ibase, &base) && base)
            add_object(static_cast<ibase*>(base), false);
    }
}

// Chosen by the object the controller has at this moment. Remove a controller before that object
// is set or cleared, or the removal will search the other list.
std::vector<icontroller*>& scene::controller_list(icontroller* c)
{
    return c->get_object() ? m_object_controllers : m_free_controllers;
}

void scene::remove_controller(icontroller* c)
{
    if (c)
        erase_first(controller_list(c), c);
}

// Removing first keeps the controller listed once; adding it again moves it to the end of its
// list.
void scene::add_controller(icontroller* c)
{
    if (!c)
        return;
    remove_controller(c);
    controller_list(c).push_back(c);
}

// Sends a ray from the eye with the distance to the point as the limit, so objects beyond the
// point do not count. First-hit mode is enough, since one hit on the way settles the answer.
int scene::is_point_visible(CalVector point)
{
    if (!m_camera)
        return 0;
    const CalVector eye = m_camera->get_eye();
    const CalVector offset = point - eye;
    const CalVector direction = normalized(offset);
    const float distance = offset.length();
    // Just the sign matters, so the view vector needs no normalising. A negative value means that
    // the point lies behind the eye.
    if (dot(direction, m_camera->get_at() - eye) < 0.0f)
        return 0;
    begin_pick_first(distance);
    set_active(true);
    for (visible_object_base* object : m_drawn) {
        iobject3d* o = object3d_of(object);
        if (!o)
            continue;
        CalVector hit(0, 0, 0);
        _triangle3d face;
        try {
            o->pick(eye, direction, &hit, &face, 2);
        } catch (const CPickException&) {
            // Each way out closes the pass; otherwise pick_active would stay true.
            set_active(false);
            return 0;
        }
        if (m_pick_distance < distance) {
            set_active(false);
            return 0;
        }
    }
    set_active(false);
    return 1;
}

// The maximum doubles as the best distance so far, which makes report_pick_hit refuse farther
// hits. Normal and point are left as they were, so they describe a hit of this pass just when
// m_picked is set.
void scene::begin_pick(float maximum, bool first_hit)
{
    m_pick_distance = maximum;
    m_picked = nullptr;
    m_first_hit = first_hit;
}

void scene::begin_pick_nearest(float maximum)
{
    begin_pick(maximum, false);
}

void scene::begin_pick_first(float maximum)
{
    begin_pick(maximum, true);
}

// Narrows m_drawn down to what collide and collect_touching then test, so it must run before them.
// Through excluded a moving object can leave itself out.
void scene::collect_candidates(_box3d box, icollisionobject* excluded)
{
    m_candidates.clear();
    for (visible_object_base* object : m_drawn) {
        icollisionobject* c = collision_of(object);
        if (c && c != excluded && c->get_bounds().intersect(box))
            m_candidates.push_back(object);
    }
    m_query_box = box;
}

// The colour is stored even when there is no renderer yet; apply_ambient_light can send it later.
void scene::set_ambient_light(uint32_t colour)
{
    m_ambient_light = colour;
    if (m_engine && m_engine->get_renderer())
        m_engine->get_renderer()->set_ambient(colour);
}

// The lists are emptied before the camera is tested, so a scene without a camera draws nothing
// instead of the last frame's objects.
void scene::build_draw_list()
{
    m_shadow_casters.clear();
    m_draw_list.clear();
    m_overlays.clear();
    m_draw_list.reserve(m_all.size());
    if (!m_camera)
        return;
    // fit_clip_planes may have narrowed the planes for the previous picture. Culling against those
    // could drop objects that have since come into range.
    if (m_camera->get_viewport())
        m_camera->set_clip_planes(default_near_plane, default_far_plane);
    for (visible_object_base* object : m_drawn) {
        if (m_object_filter
            && std::find(m_object_filter->begin(), m_object_filter->end(), object->as_visible())
                == m_object_filter->end())
            continue;
        // During cull an object may also register as an overlay or shadow caster, which is why
        // those lists were cleared above.
        if (object->cull())
            m_draw_list.push_back(object);
    }
    sort_draw_list();
    // A flare whose light is in sight puts itself on the overlays.
    for (visible_object_base* flare : m_flares)
        flare->cull();
    // Appended after the sort, so overlays are drawn behind the sorted entries in time, in the
    // order in which they registered.
    m_draw_list.insert(m_draw_list.end(), m_overlays.begin(), m_overlays.end());
}

// Entries without a 3D-object interface are not compared and keep their place. If X is such an
// entry and B must precede A, [A, X, B] becomes [B, X, A] when positions 0 and 2 are compared.
void scene::sort_draw_list()
{
    // Each entry's 3D-object interface is asked for once and moves with the entry: the sort
    // compares every pair, and asking for both interfaces at each comparison cost more than the
    // comparison itself.
    m_sort_interfaces.clear();
    for (visible_object_base* object : m_draw_list)
        m_sort_interfaces.push_back(object3d_of(object));
    for (size_t i = 0; i < m_draw_list.size(); ++i)
        for (size_t j = i + 1; j < m_draw_list.size(); ++j) {
            iobject3d* a = m_sort_interfaces[i];
            iobject3d* b = m_sort_interfaces[j];
            if (a && b && a->compare_draw_order(b) < 0) {
                std::swap(m_draw_list[i], m_draw_list[j]);
                std::swap(m_sort_interfaces[i], m_sort_interfaces[j]);
            }
        }
}

// Keeps the caller's pointer, not a copy: the vector must stay alive until another filter or null
// is set.
void scene::set_object_filter(const std::vector<ivisibleobject*>* filter)
{
    m_object_filter = filter;
}

// Empties the scene but keeps the camera, the ambient colours and the filter. The per-frame lists
// and m_picked go too, because they point at the same objects.
void scene::clear_objects()
{
    for (visible_object_base* object : m_all)
        if (object->m_scene == this)
            object->m_scene = nullptr;
    for (visible_object_base* flare : m_flares)
        if (flare->m_scene == this)
            flare->m_scene = nullptr;
    m_flares.clear();
    m_all.clear();
    m_drawn.clear();
    m_free_controllers.clear();
    m_object_controllers.clear();
    m_clouds.clear();
    m_lights.clear();
    m_candidates.clear();
    m_draw_list.clear();
    m_overlays.clear();
    m_shadow_casters.clear();
    m_picked = nullptr;
}

void scene::remove_object(ibase* object)
{
    void* base = nullptr;
    if (!object || !object->query_interface(&iid_ibase, &base) || !base)
        return;
    if (auto* owner = dynamic_cast<visible_object_base*>(holder_of(static_cast<ibase*>(base))))
        detach_object(owner);
}

_box3d scene::get_objects_box()
{
    _box3d box;
    for (size_t i = 0; i < m_all.size(); ++i) {
        if (i == 0)
            box = bounds_of(m_all[0]);
        else if (m_all[i]->is_visible())
            box.append(bounds_of(m_all[i]));
    }
    return box;
}

// Covers what passed the culling of this frame, so build_draw_list has to run first.
_box3d scene::get_collision_box()
{
    _box3d box;
    bool first = true;
    for (visible_object_base* object : m_draw_list) {
        icollisionobject* c = collision_of(object);
        if (c) {
            if (first)
                box = c->get_bounds();
            else
                box.append(c->get_bounds());
        }
        first = false;
    }
    return box;
}

iscene2d* scene::as_scene2d()
{
    return nullptr;
}

// Relies on two earlier steps: collect_candidates fills the candidates and begin_pick_nearest sets
// the limit. Hits arrive through report_pick_hit, so the result is read from the m_pick_ fields.
// Nothing here catches CPickException, so a pass in first-hit mode does not suit it.
icollisionobject* scene::collide(const _box3d& box, const CalVector& motion, float* distance, CalVector& normal,
                                 CalVector& point)
{
    if (!distance)
        return nullptr;
    engine* owner = m_engine ? m_engine : root::instance().get_current_engine();
    if (owner && owner->statistic() && (owner->statistic()->flags & config_no_collisions))
        return nullptr;
    _box3d moving = box;
    moving.fill_verts();
    for (visible_object_base* candidate : m_candidates)
        if (icollisionobject* c = collision_of(candidate)) {
            // A fresh copy for each candidate, so that a value written by one intersect does not
            // change the sweep for the next.
            float limit = *distance;
            c->intersect(moving, motion, &limit, normal, point);
        }
    // With a distance of 10, a best hit at 12 counts as none, while one at exactly 10 is accepted.
    if (m_pick_distance > *distance)
        return nullptr;
    normal = m_pick_normal;
    point = m_pick_point;
    *distance = m_pick_distance;
    return collision_of(m_picked);
}

// Uses two coordinate systems: the camera takes the position within its viewport, the sprites take
// it with the viewport's offset added. With an offset of (100, 50), a click at (20, 30) tests the
// sprites at (120, 80).
ivisibleobject* scene::pick_screen(int x, int y, CalVector* point, _triangle3d* record, int mode)
{
    iviewport* seen = m_camera ? m_camera->get_viewport() : nullptr;
    if (!seen)
        return nullptr;
    // The cast keeps 16 bits, so a negative coordinate wraps: -1 becomes 65535.
    const int px = static_cast<uint16_t>(x);
    const int py = static_cast<uint16_t>(y);
    int offset_x = 0;
    int offset_y = 0;
    seen->get_offset_in_current(&offset_x, &offset_y);
    const auto screen_x = static_cast<uint16_t>(px + offset_x);
    const auto screen_y = static_cast<uint16_t>(py + offset_y);
    // The engine's sprites in front of the viewport first, then the 3D objects, then the sprites behind it.
    yarro3d::engine* owner = get_engine() ? get_engine() : root::instance().get_current_engine();
    scene_library* library = owner ? owner->scenes() : nullptr;
    scene2d* sprites = library && library->get_scene2d() ? scene2d_of(library->get_scene2d()->get_scene()) : nullptr;
    const int order = seen->get_order();
    if (sprites && sprites != this) {
        if (visible_object_base* front = sprites->hit(screen_x, screen_y, order, scene2d::below))
            return front->as_visible();
    }
    CalVector origin;
    CalVector direction;
    m_camera->get_pick_ray(&origin, &direction, px, py);
    if (icollisionobject* hit = intersect(origin, direction, point, record, mode)) {
        visible_object* object = visible_object_of(hit);
        return object ? object->as_visible() : nullptr;
    }
    if (sprites && sprites != this) {
        if (visible_object_base* behind = sprites->hit(screen_x, screen_y, order, scene2d::above))
            return behind->as_visible();
    }
    return nullptr;
}

// Runs a complete nearest-hit pass over m_drawn, whether or not the objects passed culling. Point
// and record are written on a miss as well, so test the returned interface before using them.
icollisionobject* scene::intersect(CalVector origin, CalVector direction, CalVector* point, _triangle3d* record,
                                   int mode)
{
    begin_pick_nearest(FLT_MAX);
    set_active(true);
    for (visible_object_base* object : m_drawn) {
        iobject3d* o = object3d_of(object);
        if (!o)
            continue;
        try {
            o->pick(origin, direction, point, record, mode);
        } catch (const CPickException&) {
            // Leaves the loop rather than the method, so the pass is still closed and the hit
            // handed over.
            break;
        }
    }
    set_active(false);
    if (record)
        record->normal = m_pick_normal;
    if (point)
        *point = m_pick_point;
    return collision_of(m_picked);
}

// The wanted name is put in lower case, while m_name is compared as stored. If two objects share a
// name, the one added first is returned.
ivisibleobject* scene::find_object(const char* name)
{
    CComString wanted(name ? name : "");
    wanted.MakeLower();
    for (visible_object_base* object : m_all)
        if (object->m_name.Compare(wanted) == 0)
            return object->as_visible();
    return nullptr;
}

icollisionobject* scene::get_pick_object()
{
    return collision_of(m_picked);
}

CalVector scene::get_pick_point()
{
    return m_pick_point;
}

float scene::get_pick_distance()
{
    return m_pick_distance;
}

CalVector scene::get_pick_normal()
{
    return m_pick_normal;
}

namespace {

// A caller can ask for the count with null, size its vector and call again. The vector is not
// resized here, and entries past the count keep their old content.
int list_objects(const std::vector<visible_object_base*>& list, std::vector<ivisibleobject*>* out)
{
    if (!out)
        return static_cast<int>(list.size());
    if (out->size() < list.size())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        (*out)[i] = list[i]->as_visible();
    return static_cast<int>(list.size());
}

} // namespace

int scene::get_objects(std::vector<ivisibleobject*>* out)
{
    return list_objects(m_draw_list, out);
}

int scene::get_all_objects(std::vector<ivisibleobject*>* out)
{
    return list_objects(m_all, out);
}

void scene::draw_objects()
{
    for (visible_object_base* object : m_draw_list) {
        object->render();
        object->draw();
    }
    // Sorting a copy leaves m_clouds in the order of adding. The stable sort keeps that order for
    // clouds at equal distance, so they do not change places from frame to frame.
    std::vector<speech_cloud_controller*> clouds = m_clouds;
    std::stable_sort(clouds.begin(), clouds.end(), [](speech_cloud_controller* a, speech_cloud_controller* b) {
        return speech_cloud_controller::compare_distance(a, b) > 0.0f;
    });
    for (speech_cloud_controller* c : clouds) {
        if (speech_cloud* cloud = c->cloud()) {
            cloud->render();
            cloud->draw();
        }
    }
}

void scene::add_cloud(speech_cloud_controller* c)
{
    if (c && std::find(m_clouds.begin(), m_clouds.end(), c) == m_clouds.end())
        m_clouds.push_back(c);
}

void scene::remove_cloud(speech_cloud_controller* c)
{
    erase_first(m_clouds, c);
}

scene* scene::self()
{
    return this;
}

// Works by pointer value and does not call into the object, so it can be used while the object is
// being destroyed.
void scene::detach_object(visible_object_base* object)
{
    if (!object)
        return;
    erase_first(m_all, object);
    erase_first(m_drawn, object);
    erase_all(m_flares, object);
    if (m_advancing)
        m_left_while_advancing.push_back(object);
    // The object may be going away: no list of this frame keeps it.
    erase_all(m_candidates, object);
    erase_all(m_draw_list, object);
    erase_all(m_overlays, object);
    erase_all(m_shadow_casters, object);
    // get_pick_object would otherwise query an object that may no longer exist.
    if (m_picked == object)
        m_picked = nullptr;
    if (m_camera_object == object) {
        m_camera_object = nullptr;
        m_camera = nullptr;
    }
}

// Hits may come in any order. With a limit of 100, a hit at 40 is kept, one at 60 is then refused,
// and another at 40 replaces the first, because equal distances count.
int scene::report_pick_hit(visible_object_base* object, float distance, CalVector normal, CalVector point, int space)
{
    if (distance > m_pick_distance)
        return 0;
    m_pick_distance = distance;
    m_pick_normal = normal;
    m_pick_point = point;
    m_picked = object;
    if (space == 1)
        if (icollisionobject* c = collision_of(object)) {
            c->local_to_world(&m_pick_point);
            // The normal has a conversion of its own, since a direction must not be shifted by the
            // object's position.
            c->local_to_world_direction(&m_pick_normal);
        }
    // Thrown after the fields are filled, so whoever catches it can still read the hit.
    if (m_first_hit)
        throw CPickException();
    return 1;
}

// After update the zones lead m_drawn with enclosing ones first, so of two nested zones that meet
// the box the outer one is returned.
visible_object_base* scene::find_zone(const _box3d& box)
{
    for (visible_object_base* object : m_drawn)
        if ((object->m_flags & object_flag::zone) && bounds_of(object).intersect(box))
            return object;
    return nullptr;
}

// Sees just the list left by collect_candidates, so box should lie within the region that was
// given there.
bool scene::collect_touching(const _box3d& box, std::vector<visible_object*>& out)
{
    for (visible_object_base* object : m_candidates)
        if (object->m_flags & object_flag::touchable)
            if (icollisionobject* c = collision_of(object); c && c->get_bounds().intersect(box))
                out.push_back(visible_object_of(c));
    return !out.empty();
}

void scene::collect_light_ids(std::vector<int>& out, uint32_t mask)
{
    ilightslibrary* library = current_lights_library();
    if (!library)
        return;
    for (int id : m_lights)
        if (light* l = light_of(library->get_light(id)); l && (l->m_flags & mask) != 0)
            out.push_back(id);
}

// One affected object is enough, so the search stops there. The bit is set but not cleared here,
// and a light whose flags contain 2 is left alone.
void scene::mark_used_light(int light_id)
{
    ilightslibrary* library = current_lights_library();
    light* l = library ? light_of(library->get_light(light_id)) : nullptr;
    if (!l || (l->m_flags & 2) != 0)
        return;
    for (visible_object_base* object : m_drawn)
        if (iobject3d* o = object3d_of(object); o && o->light_affects(light_id)) {
            l->m_flags |= 4;
            return;
        }
}

} // namespace yarro3d
