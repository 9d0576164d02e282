/*
 * Keeps flat objects in layers sorted from the largest order to the smallest, so walking the list
 * forwards draws from back to front and walking it backwards meets the nearest object first.
 * Objects enter through add_sprite, which makes their layer on demand; collect then turns an order
 * and relation bits into one flat list, used by both draw_layer and hit. The scene owns its layers
 * but not the objects in them. Drawing remembers what the current frame has handled, and advance
 * starts a new frame even when the renderer's counter stands still.
 */
#include "yarro3d/core/scene2d.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "platform/win32/winuser.h"

#include <algorithm>
#include <climits>

namespace yarro3d {

namespace {

// Layers of this order are left out by advance, yet they are drawn and hit when a relation selects
// them.
constexpr int32_t top_order = 0x7FFFFFFF;

} // namespace

scene2d::scene2d(scene_library* library, yarro3d::engine* owner) : scene(library, owner)
{
    D3DXMatrixIdentity(&m_matrix);
}

scene2d::~scene2d()
{
    // Every layer's objects forget the scene, whatever its order: an object
    // that kept it would call the destroyed scene when it is detached later.
    for (layer* l : m_layers) {
        // The test on m_scene spares an object that has since been given to another scene.
        for (visible_object_base* object : l->objects)
            if (object->m_scene == this)
                object->m_scene = nullptr;
        delete l;
    }
    m_layers.clear();
}

iscene2d* scene2d::as_scene2d()
{
    return this;
}

void scene2d::detach_object(visible_object_base* object)
{
    // This list holds bare pointers: if the entry stayed, a new object allocated at the same
    // address in the same frame would count as already drawn.
    m_drawn_this_frame.erase(std::remove(m_drawn_this_frame.begin(), m_drawn_this_frame.end(), object),
                             m_drawn_this_frame.end());
    for (layer* l : m_layers) {
        const auto found = std::find(l->objects.begin(), l->objects.end(), object);
        if (found != l->objects.end()) {
            l->objects.erase(found);
            return;
        }
    }
}

// The search relies on the descending order: the first layer with a smaller order proves that the
// wanted one does not exist.
scene2d::layer* scene2d::get_layer(int32_t order)
{
    for (layer* l : m_layers) {
        if (l->order > order)
            continue;
        if (l->order == order)
            return l;
        break;
    }
    auto* created = new layer;
    created->order = order;
    m_layers.push_back(created);
    // Restores the descending order after the append. With layers 10, 5, 0 and a new 7, the passes
    // turn 10, 5, 0, 7 into 10, 7, 5, 0.
    for (size_t i = 0; i < m_layers.size(); ++i)
        for (size_t j = i + 1; j < m_layers.size(); ++j)
            if (m_layers[j]->order > m_layers[i]->order)
                std::swap(m_layers[i], m_layers[j]);
    return created;
}

void scene2d::add_sprite(ibase* object, int32_t order)
{
    void* base = nullptr;
    if (!object || !object->query_interface(&iid_ibase, &base))
        return;
    auto* visible = dynamic_cast<visible_object_base*>(holder_of(static_cast<ibase*>(base)));
    if (!visible)
        return;
    layer* l = get_layer(order);
    visible->m_scene = this;
    l->objects.push_back(visible);
    if (objects_library* library = current_objects_library())
        library->add_visible(visible);
    // A new window-backed sprite may belong behind existing ones, so all their windows are stacked
    // again.
    if (visible->m_flags & object_flag::window_sprite)
        collect_windowed_sprites();
}

iscene* scene2d::get_scene()
{
    return this;
}

void scene2d::advance(uint32_t ms, uint32_t second)
{
    (void)second;
    // The host advances the 2D scene once a frame: on a host's device, where the
    // renderer's frame counter stays 0, this is how a new frame shows.
    ++m_advances;
    for (layer* l : m_layers) {
        if (l->order >= top_order)
            continue;
        // A copy: an object may leave its layer while it advances.
        const std::vector<visible_object_base*> objects = l->objects;
        for (visible_object_base* object : objects)
            object->as_visible()->advance(static_cast<float>(ms));
    }
}

bool scene2d::collect(int32_t order, std::vector<visible_object_base*>& out, int relation)
{
    if (m_layers.empty())
        return false;
    const bool want_below = relation & below;
    const bool want_equal = relation & equal;
    const bool want_above = relation & above;
    const auto selected = [&](int32_t o) {
        return (want_below && o < order) || (want_equal && o == order) || (want_above && o > order);
    };
    // Tests the layers, not their contents: a selected but empty layer still gives true with
    // nothing appended. With layers 10, 5, 0, order 5 and relation 3, the objects of 5 come first,
    // then those of 0.
    if (!std::any_of(m_layers.begin(), m_layers.end(), [&](const layer* l) { return selected(l->order); }))
        return false;
    for (const layer* l : m_layers)
        if (selected(l->order))
            out.insert(out.end(), l->objects.begin(), l->objects.end());
    return true;
}

visible_object_base* scene2d::hit(uint16_t x, uint16_t y, int32_t order, int relation)
{
    std::vector<visible_object_base*> objects;
    if (!collect(order, objects, relation))
        return nullptr;
    // Reversed, because collect puts the nearest objects last; within one layer the object added
    // last wins.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        visible_object_base* object = *it;
        if (!object->as_visible()->cull())
            continue;
        void* found = nullptr;
        if (!object->query_interface(&iid_isprite, &found) || !found)
            continue;
        if (static_cast<isprite*>(found)->hit_test(&x, &y) == 1)
            return object;
    }
    return nullptr;
}

void scene2d::draw_layer(int, int32_t order, int relation)
{
    std::vector<visible_object_base*> objects;
    collect(order, objects, relation);
    if (!objects.empty())
        draw_list(objects);
}

void scene2d::draw_list(const std::vector<visible_object_base*>& objects)
{
    yarro3d::engine* owner = get_engine() ? get_engine() : root::instance().get_current_engine();
    renderer* r = owner ? owner->get_renderer() : nullptr;
    if (!r)
        return;
    if (iviewportlibrary* viewports = owner->viewports())
        r->set_viewport_from(viewports->get_current_viewport());
    const uint32_t frame = r->frame_number();
    const std::vector<ivisibleobject*>* filter = object_filter();
    // m_drawn_frame starts at UINT32_MAX, so the first call starts a frame even with a counter of
    // 0.
    if (frame != m_drawn_frame || m_advances != m_drawn_advances) {
        m_drawn_frame = frame;
        m_drawn_advances = m_advances;
        m_drawn_this_frame.clear();
    }
    for (visible_object_base* object : objects) {
        // Once per frame, the first frame included (whose counter is 0, like a new object's stamp).
        if (std::find(m_drawn_this_frame.begin(), m_drawn_this_frame.end(), object) != m_drawn_this_frame.end())
            continue;
        // Recorded before the filter and cull tests, so an object they reject is not tried again
        // in this frame.
        m_drawn_this_frame.push_back(object);
        if (object->m_frame_stamp < frame)
            object->m_frame_stamp = frame;
        ivisibleobject* visible = object->as_visible();
        // A null filter lets every object through, while an empty one lets none through.
        if (filter && std::find(filter->begin(), filter->end(), visible) == filter->end())
            continue;
        if (visible->cull()) {
            visible->render();
            visible->draw();
        }
    }
}

void scene2d::collect_windowed_sprites()
{
    // Stays 1 while SetWindowPos runs, since that call sends messages to window procedures before
    // it returns; rearranging() lets them see it.
    m_rearranging = 1;
    std::vector<visible_object_base*> kept;
    for (const layer* l : m_layers)
        for (visible_object_base* object : l->objects)
            if (object->m_flags & object_flag::window_sprite)
                kept.push_back(object);
    for (visible_object_base* object : kept) {
        auto* windowed = dynamic_cast<window_backed*>(object);
        if (!windowed || !object->as_visible()->is_visible() || windowed->in_snapshot_mode())
            continue;
        // Each window goes above the one before it, so the last in the list, from the nearest
        // layer, ends on top. Size, position and activation stay as they are.
        SetWindowPos(windowed->backing_window(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    m_rearranging = 0;
}

scene2d* scene2d_of(iscene* s)
{
    if (!s)
        return nullptr;
    iscene2d* itf = s->as_scene2d();
    return itf ? static_cast<scene2d*>(itf) : nullptr;
}

} // namespace yarro3d
