#include "src/rm/viewport.h"

#include "src/interfaces/plix_media_object.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/timeapi.h"
#include "src/rm/camera.h"
#include "src/rm/locale_text.h"
#include "src/rm/media_placement.h"
#include "src/rm/object3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/layer.h"
#include "src/zel/zel_context.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"

#include <cmath>
#include <memory>

namespace rm {

namespace {

/// The engine object's user data key that names its render object.
constexpr int render_object_key = 1;
/// The pick mode of the scene's screen pick.
constexpr int pick_mode = 2;
/// The object flag of meshes whose texture coordinates a pick reports.
constexpr std::uint32_t mesh_flag = 8;
/// Distance along the pick ray of the point a hint is shown at.
constexpr float hint_distance = 100.0f;
/// Colour of the depth and stencil clear (the target itself is kept).
constexpr D3DCOLOR clear_colour = 0xFFFF00FF;
/// Groups inside groups are followed this deep, so that a group that holds
/// itself cannot recurse for ever.
constexpr int group_depth_limit = 64;

/// The render states the view saves and restores.
constexpr DWORD saved_states[] = { D3DRS_CULLMODE, D3DRS_ZENABLE, D3DRS_LIGHTING, D3DRS_ALPHABLENDENABLE };
constexpr D3DTRANSFORMSTATETYPE saved_transforms[] = { D3DTS_VIEW, D3DTS_WORLD, D3DTS_PROJECTION };

int truncated(float value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::trunc(std::fmax(std::fmin(value, 2147483520.0f), -2147483648.0f)));
}

template <class Interface>
Interface* query(yarro3d::ibase* object, const _Y3DGUID& iid)
{
    void* out = nullptr;
    if (!object || !object->query_interface(&iid, &out))
        return nullptr;
    return static_cast<Interface*>(out);
}

plix::plixIViewport* viewport_properties(plix::plixIMediaObject* media)
{
    return media ? media->viewport() : nullptr;
}

}

void yrmViewportFacetStub::render(zel::RenderDevice& device)
{
    if (!get_visible() || !m_owner)
        return;
    m_owner->render_view(device);
    // The scene moves by itself (motions, speech, the camera): its view is
    // drawn again at every frame while it shows.
    zel::mark_stage_changed();
}

rmViewport::rmViewport(plix::plixIMediaObject* media) : rmVisibleObject(media)
{
    m_facet = std::make_shared<yrmViewportFacetStub>(this);
    if (yarro3d::iobjectslibrary* objects = get_iobjslib()) {
        m_viewport = objects->create_viewport();
        if (m_viewport)
            m_viewport->set_user_data(render_object_key, static_cast<std::uintptr_t>(user_data_of(this)));
    }
    put_facet_at_depth(m_facet, read_media_placement(media).depth);
    on_topleft_change();
    on_size_change();
    on_depth_change();
    camera_changed();
}

rmViewport::~rmViewport()
{
    if (m_facet) {
        m_facet->forget_owner();
        zel::RenderMng* manager = zel::zelContext::instance().render_manager;
        if (std::shared_ptr<zel::Layer> layer = manager ? manager->get_layer(m_facet->get_depth(), false) : nullptr)
            layer->del_facet(m_facet);
        m_facet.reset();
    }
    m_hidden.clear();
    m_shown.clear();
    if (m_viewport) {
        m_viewport->set_camera(nullptr);
        // Made for this object alone: it leaves the engine's list and goes.
        if (yarro3d::iobjectslibrary* objects = get_iobjslib())
            objects->destroy_viewport(m_viewport);
        m_viewport = nullptr;
    }
    forget_user_data(this);
}

void rmViewport::set_clock(std::function<std::uint32_t()> clock)
{
    m_clock = std::move(clock);
}

void rmViewport::on_topleft_change()
{
    const MediaPlacement placement = read_media_placement(media);
    if (m_viewport && placement.present)
        m_viewport->set_position(static_cast<int>(placement.x), static_cast<int>(placement.y));
}

void rmViewport::on_size_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_viewport || !placement)
        return;
    long width = 0;
    long height = 0;
    placement->size(&width, &height);
    if (width > 0 && height > 0 && width == m_viewport->get_width() && height == m_viewport->get_height())
        return;
    m_viewport->fit(static_cast<int>(width), static_cast<int>(height));
    placement->set_size(m_viewport->get_width(), m_viewport->get_height());
}

void rmViewport::on_depth_change()
{
    const MediaPlacement placement = read_media_placement(media);
    if (!placement.present)
        return;
    put_facet_at_depth(m_facet, placement.depth);
    if (m_viewport)
        m_viewport->set_order(static_cast<int>(placement.depth));
}

void rmViewport::on_visible_change()
{
    follow_visible(media, m_facet.get());
}

void rmViewport::on_alpha_change()
{
    follow_alpha(media, m_facet.get());
}

yarro3d::iscene* rmViewport::camera_scene(yarro3d::icamera* camera)
{
    auto* visible = query<yarro3d::ivisibleobject>(camera, yarro3d::iid_ivisibleobject);
    return visible ? visible->get_scene() : nullptr;
}

void rmViewport::camera_changed()
{
    plix::plixIViewport* properties = viewport_properties(media);
    plix::plixIMediaObject* camera_media = properties ? properties->camera() : nullptr;
    rmCamera* camera = nullptr;
    if (camera_media) {
        if (yarro3d::iviewportlibrary* viewports = m_viewport ? get_ivplib() : nullptr)
            viewports->add_viewport(m_viewport);
        camera = dynamic_cast<rmCamera*>(camera_media->render_object);
    }
    if (!m_viewport)
        return;
    if (!camera) {
        m_viewport->set_camera(nullptr);
        return;
    }
    m_viewport->set_camera(camera->camera());
    plix::plixI3DProperties* camera_3d = camera_media->properties_3d();
    plix::plixIMediaObject* key = camera_3d ? camera_3d->scene() : nullptr;
    yarro3d::iscenelibrary* scenes = key ? get_iscenelib() : nullptr;
    yarro3d::iscene* scene = scenes ? scenes->get_scene_by_key(reinterpret_cast<std::uintptr_t>(key)) : nullptr;
    if (scene && camera->camera())
        scene->set_camera(query<yarro3d::ibase>(camera->camera(), yarro3d::iid_ibase));
}

void rmViewport::collect(plix::plixIMediaObject** list, std::vector<yarro3d::ivisibleobject*>& into, int depth)
{
    for (plix::plixIMediaObject** entry = list; entry && *entry; ++entry) {
        plix::plixIMediaObject* item = *entry;
        if (item->type == media_object3d || item->type == media_character) {
            auto* object = dynamic_cast<rm3DObject*>(item->render_object);
            yarro3d::ivisibleobject* visible = object && object->object()
                ? query<yarro3d::ivisibleobject>(object->object(), yarro3d::iid_ivisibleobject)
                : nullptr;
            if (visible)
                into.push_back(visible);
        } else if (item->type == media_group3d && depth < group_depth_limit) {
            plix::plixIMediaObject** children = item->children_array();
            collect(children, into, depth + 1);
            if (children)
                item->release_children(children);
        }
    }
}

void rmViewport::objects_changed()
{
    m_hidden.clear();
    m_shown.clear();
    plix::plixIViewport* properties = viewport_properties(media);
    plix::plixIMediaObject** hidden = properties ? properties->hidden_objects() : nullptr;
    plix::plixIMediaObject** shown = properties ? properties->shown_objects() : nullptr;
    collect(hidden, m_hidden, 0);
    collect(shown, m_shown, 0);
    if (!m_viewport)
        return;
    m_viewport->set_hidden_objects(hidden ? &m_hidden : nullptr);
    m_viewport->set_shown_objects(shown ? &m_shown : nullptr);
}

void rmViewport::render_view(zel::RenderDevice& device)
{
    camera_changed();
    yarro3d::irenderer* renderer = get_irenderer();
    IDirect3DDevice8* d3d = renderer ? renderer->get_device() : nullptr;
    if (d3d && m_viewport) {
        D3DMATRIX transforms[3] {};
        for (int i = 0; i < 3; ++i)
            d3d->GetTransform(saved_transforms[i], &transforms[i]);
        for (DWORD state : saved_states)
            renderer->save_render_state(state);

        renderer->set_render_state(D3DRS_ZENABLE, 1);
        d3d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        d3d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        d3d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);

        m_viewport->clear_with(clear_colour, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
        D3DVIEWPORT8 device_viewport {};
        d3d->GetViewport(&device_viewport);
        yarro3d::icamera* camera = m_viewport->get_camera();
        if (yarro3d::iscene* scene = camera ? camera_scene(camera) : nullptr) {
            if (renderer->begin_view(scene, m_viewport, camera)) {
                scene->build_draw_list();
                scene->fit_clip_planes();
                scene->draw_objects();
                scene->draw_stencil_shadows();
            }
            renderer->end_view();
        }

        d3d->SetViewport(&device_viewport);
        for (int i = 0; i < 3; ++i)
            d3d->SetTransform(saved_transforms[i], &transforms[i]);
        d3d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        d3d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d3d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        for (DWORD state : saved_states)
            renderer->restore_render_state(state);
    }
    device.set_texture(1, nullptr);
    device.set_texture(2, nullptr);
}

plix::plixIMediaObject* rmViewport::pick(const int point[2], rmVector* pick_point, int* flags, double coordinates[2])
{
    yarro3d::icamera* camera = m_viewport && point ? m_viewport->get_camera() : nullptr;
    yarro3d::iscene* scene = camera ? camera_scene(camera) : nullptr;
    if (!scene)
        return nullptr;
    scene->set_camera(query<yarro3d::ibase>(camera, yarro3d::iid_ibase));
    camera->set_viewport(m_viewport);

    CalVector hit_point;
    _triangle3d triangle {};
    yarro3d::ivisibleobject* hit = scene->pick_screen(point[0], point[1], &hit_point, &triangle, pick_mode);
    auto* held = hit ? render_object_of(hit->get_user_data(render_object_key)) : nullptr;

    if (hit && coordinates && (hit->get_flags() & mesh_flag)) {
        if (auto* mesh = query<yarro3d::iobject3d>(hit, yarro3d::iid_iobject3d)) {
            CalVector origin;
            CalVector direction;
            camera->get_pick_ray(&origin, &direction, point[0], point[1]);
            float u = 0.0f;
            float v = 0.0f;
            if (mesh->get_intersections(origin, direction, 0, &u, &v)) {
                coordinates[0] = u;
                coordinates[1] = v;
            }
        }
    }

    hint(hit, camera, point);

    if (!hit)
        return nullptr;
    if (pick_point) {
        const CalVector world = scene->get_pick_point();
        *pick_point = { world.x, world.y, world.z };
    }
    if (flags)
        *flags = static_cast<int>(hit->get_flags());
    return held ? held->media : nullptr;
}

void rmViewport::hint(yarro3d::ivisibleobject* hit, yarro3d::icamera* camera, const int point[2])
{
    plix::plixIViewport* properties = viewport_properties(media);
    const char* help = hit ? hit->get_help() : nullptr;
    const std::uint32_t now = m_clock ? m_clock() : timeGetTime();
    if (!help || !*help) {
        if (m_hovered && properties)
            properties->hide_hint();
        m_hovered = nullptr;
        m_hint_left = now;
        return;
    }
    if (static_cast<std::uint32_t>(now - m_hint_left) <= hint_delay)
        return;

    CalVector origin;
    CalVector direction;
    camera->get_pick_ray(&origin, &direction, point[0], point[1]);
    const float length = direction.length();
    const CalVector along = length > 0.0f ? origin + direction * (hint_distance / length) : origin;
    float screen[4] {};
    const _matrix3d identity;
    camera->transform_to_screen(screen, along, &identity, static_cast<float>(m_viewport->get_width()),
        static_cast<float>(m_viewport->get_height()));
    if (camera->get_viewport()) {
        int x = 0;
        int y = 0;
        m_viewport->get_position(&x, &y);
        screen[0] += static_cast<float>(x);
        screen[1] += static_cast<float>(y);
    }
    const int hint_x = truncated(screen[0]);
    const int hint_y = truncated(screen[1]);

    if (hit == m_hovered && m_hint_text == help)
        return;
    m_hint_text = help;
    m_hint_x = hint_x;
    m_hint_y = hint_y;
    m_hovered = hit;
    auto* held = render_object_of(hit->get_user_data(render_object_key));
    const std::unique_ptr<wchar_t[]> wide(wide_from_narrow(help));
    if (properties)
        properties->show_hint(held ? held->media : nullptr, hint_x, hint_y, wide ? wide.get() : L"");
}

bool rmViewport::to_screen(const rmVector* position, int point[2])
{
    yarro3d::icamera* camera = m_viewport ? m_viewport->get_camera() : nullptr;
    if (!camera || !position || !point)
        return false;
    float screen[4] {};
    camera->project_point_world(screen,
        CalVector(static_cast<float>(position->x), static_cast<float>(position->y), static_cast<float>(position->z)),
        false);
    point[0] = truncated(screen[0]);
    point[1] = truncated(screen[1]);
    return true;
}

bool rmViewport::projection(plix::plixIMediaObject* target, int point[2], std::int32_t rectangle[4])
{
    yarro3d::icamera* camera = m_viewport ? m_viewport->get_camera() : nullptr;
    if (!camera)
        return false;
    if (!target || (target->type != media_object3d && target->type != media_character))
        return true;
    auto* object = dynamic_cast<rm3DObject*>(target->render_object);
    if (!object)
        return false;
    yarro3d::icollisionobject* collision = object->object()
        ? query<yarro3d::icollisionobject>(object->object(), yarro3d::iid_icollisionobject)
        : nullptr;
    if (!collision) {
        rm_log("Error: No media to get projection on\n");
        return false;
    }
    float screen[4] {};
    camera->project_point_world(screen, collision->get_position(), false);
    if (point) {
        point[0] = truncated(screen[0]);
        point[1] = truncated(screen[1]);
    }
    RECT bounds {};
    camera->project_box(collision->get_bounds(), &bounds, nullptr);
    if (rectangle) {
        rectangle[0] = bounds.left;
        rectangle[1] = bounds.top;
        rectangle[2] = bounds.right;
        rectangle[3] = bounds.bottom;
    }
    return true;
}

}
