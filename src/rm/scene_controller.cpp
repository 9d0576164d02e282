#include "src/rm/scene_controller.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_object_resolver.h"
#include "src/rm/camera.h"
#include "src/rm/edit_handle.h"
#include "src/rm/group3d.h"
#include "src/rm/lights.h"
#include "src/rm/object3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "src/rm/scene3d.h"
#include "src/rm/visible_object.h"
#include "src/rtl/unicode.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/layer.h"
#include "src/zel/render_mng.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cfloat>
#include <cmath>

namespace rm {

namespace {

constexpr std::uint32_t background_colour = 0xFFAAAAAA;
constexpr std::uint32_t selected_colour = 0xFFFFFFFF;
constexpr std::uint32_t palette[12] = { 0xFFB01A1A, 0xFF1C1CB1, 0xFF57E057, 0xFFD6E5A6, 0xFFE4D699, 0xFF99E4D6,
    0xFF9AB9E5, 0xFFB11C95, 0xFF58C7E1, 0xFF866E08, 0xFFC6E057, 0xFFB11A58 };

/// Looking along and up, for the six axis views.
struct ViewAxes {
    CalVector along;
    CalVector up;
};
const ViewAxes view_axes[6] = {
    { { 0, 1, 0 }, { 0, 0, 1 } },
    { { 0, -1, 0 }, { 0, 0, 1 } },
    { { 1, 0, 0 }, { 0, 0, 1 } },
    { { -1, 0, 0 }, { 0, 0, 1 } },
    { { 0, 0, -1 }, { 0, 1, 0 } },
    { { 0, 0, 1 }, { 0, -1, 0 } },
};

constexpr int render_object_key = 1;
/// A character's media type.
constexpr std::uint16_t character_type = 0x211A;

/// The camera's look at the scene: the inverse of its view matrix takes camera space back to the world.
D3DXMATRIX view_of(yarro3d::icamera* camera)
{
    D3DMATRIX view;
    camera->get_view_matrix(&view);
    return view;
}

CalVector through(const CalVector& point, const D3DXMATRIX& matrix)
{
    const D3DXVECTOR3 in { point.x, point.y, point.z };
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &in, &matrix);
    return CalVector(out.x, out.y, out.z);
}

D3DXMATRIX inverse_of(const D3DXMATRIX& matrix)
{
    return _matrix3d(matrix).get_invert();
}

std::uint32_t blend(std::uint32_t a, std::uint32_t b, float t)
{
    std::uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const float from = static_cast<float>((a >> shift) & 0xFF);
        const float to = static_cast<float>((b >> shift) & 0xFF);
        const int channel = static_cast<int>(from + (to - from) * t);
        out |= static_cast<std::uint32_t>(std::clamp(channel, 0, 255)) << shift;
    }
    return out;
}

template <class Interface>
Interface* interface_of(yarro3d::ibase* object, const _Y3DGUID& iid)
{
    void* out = nullptr;
    return object && object->query_interface(&iid, &out) ? static_cast<Interface*>(out) : nullptr;
}

/// A facet whose drawing is the controller's view.
class ViewFacet final : public zel::Facet {
public:
    explicit ViewFacet(rm3DSceneController& controller) : m_controller(controller) { set_name(L"3D scene controller"); }
    void render(zel::RenderDevice&) override { m_controller.render(); }

private:
    rm3DSceneController& m_controller;
};

}

yarro3d::iviewport* rm3DSceneController::current_viewport()
{
    yarro3d::iviewportlibrary* viewports = get_ivplib();
    return viewports ? viewports->get_current_viewport() : nullptr;
}

rm3DSceneController::rm3DSceneController(zel::RenderMng& layers)
    : m_layers(layers)
    , m_view_facet(std::make_shared<ViewFacet>(*this))
    , m_canvas_facet(std::make_shared<zel::Facet>())
{
    m_start.rotation = CalQuaternion(0, 0, 0, 1);
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    if (!objects)
        return;
    if (yarro3d::iloadable* made = objects->create_camera()) {
        m_camera = interface_of<yarro3d::icamera>(made, yarro3d::iid_icamera);
        m_camera_base = interface_of<yarro3d::ibase>(made, yarro3d::iid_ibase);
    }
    if (m_camera) {
        m_camera->set_eye(CalVector(0, -100, 0));
        m_camera->look_at(CalVector(0, 0, 0));
        m_camera->set_up(CalVector(0, 0, 1));
        m_camera->set_ortho(800, 600, 1.1f, 65535);
    }
    m_label = objects->create_text3d("Verdana", 16, 0);
}

rm3DSceneController::~rm3DSceneController()
{
    clear_markers();
    if (m_canvas_shown)
        if (std::shared_ptr<zel::Layer> layer = m_layers.get_layer(canvas_depth, false))
            layer->del_facet(m_canvas_facet);
    hide_view();
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    if (objects && m_camera_base)
        objects->destroy_object(static_cast<yarro3d::ibase*>(m_camera_base));
    if (objects && m_label)
        if (auto* base = interface_of<yarro3d::ibase>(m_label, yarro3d::iid_ibase))
            objects->destroy_object(base);
    m_canvas.destroy();
}

yarro3d::iscene* rm3DSceneController::scene() const
{
    auto* scene = dynamic_cast<rmScene3D*>(m_scene_object);
    return scene ? scene->scene() : nullptr;
}

yarro3d::icamera* rm3DSceneController::camera_in_use() const
{
    if (m_view == own_camera_view)
        if (yarro3d::iscene* current = scene())
            if (yarro3d::icamera* own = current->get_camera(); own && own != m_camera)
                return own;
    return m_camera;
}

CalVector rm3DSceneController::view_direction() const
{
    return view_axes[m_view >= 0 && m_view < 6 ? m_view : 0].along;
}

CalVector rm3DSceneController::view_up() const
{
    return view_axes[m_view >= 0 && m_view < 6 ? m_view : 0].up;
}

CalVector rm3DSceneController::screen_right() const
{
    yarro3d::icamera* camera = camera_in_use();
    if (!camera)
        return CalVector(1, 0, 0);
    CalVector right = camera->get_right_vector();
    right.normalize();
    return right;
}

void rm3DSceneController::set_current_scene(rmIRenderObject* scene)
{
    if (!scene || scene != m_scene_object) {
        m_colours.clear();
        m_selection.clear();
        clear_markers();
        m_active = nullptr;
    }
    m_scene_object = scene;
}

bool rm3DSceneController::set_view(int view)
{
    m_view = view;
    if (view == own_camera_view) {
        m_active = nullptr;
        m_drag_marker = nullptr;
    }
    fit_camera();
    return true;
}

void rm3DSceneController::set_resolver(void* resolver)
{
    m_resolver = static_cast<plix::plixIObjectResolver*>(resolver);
}

plix::plixIMediaObject* rm3DSceneController::resolve(int id) const
{
    return m_resolver ? m_resolver->media_by_id(id) : nullptr;
}

void rm3DSceneController::clear_markers()
{
    m_targets.clear();
    m_markers.clear();
    m_active_marker = nullptr;
    m_drag_marker = nullptr;
}

void rm3DSceneController::update_markers()
{
    plix::plixIMediaObject* scene_media = m_scene_object ? m_scene_object->media : nullptr;
    plix::plixIMediaObject** children = scene_media && scene() ? scene_media->children_array() : nullptr;
    if (!children) {
        clear_markers();
        return;
    }
    std::set<const void*> live;
    for (plix::plixIMediaObject** child = children; *child; ++child) {
        plix::plixIMediaObject* media = *child;
        if (media->type == media_lights) {
            if (auto* lights = dynamic_cast<rmLights*>(media->render_object))
                for (yarro3d::ilight* light : lights->lights()) {
                    live.insert(light);
                    if (!m_markers.contains(light))
                        m_markers.emplace(light, std::make_unique<rmLightHandle>(media, light));
                }
        } else if (media->type == media_camera) {
            auto* camera = dynamic_cast<rmCamera*>(media->render_object);
            yarro3d::icamera* engine_camera = camera ? camera->camera() : nullptr;
            if (!engine_camera)
                continue;
            live.insert(engine_camera);
            if (m_markers.contains(engine_camera))
                continue;
            auto eye = std::make_unique<rmCameraEyeHandle>(media, engine_camera);
            m_targets.emplace(eye.get(), std::make_unique<rmCameraTargetHandle>(media, engine_camera));
            m_markers.emplace(engine_camera, std::move(eye));
        }
    }
    scene_media->release_children(children);
    // Handles whose light or camera is gone would show freed objects.
    for (auto marker = m_markers.begin(); marker != m_markers.end();) {
        if (live.contains(marker->first)) {
            ++marker;
            continue;
        }
        auto target = m_targets.find(marker->second.get());
        for (rmEditHandle* gone : { marker->second.get(), target == m_targets.end() ? nullptr : target->second.get() }) {
            if (gone && m_active_marker == gone)
                m_active_marker = nullptr;
            if (gone && m_drag_marker == gone)
                m_drag_marker = nullptr;
        }
        if (target != m_targets.end())
            m_targets.erase(target);
        marker = m_markers.erase(marker);
    }
}

rmEditHandle* rm3DSceneController::marker_of(const void* engine_object) const
{
    auto found = m_markers.find(engine_object);
    return found == m_markers.end() ? nullptr : found->second.get();
}

rmEditHandle* rm3DSceneController::target_of(const rmEditHandle* eye) const
{
    auto found = m_targets.find(eye);
    return found == m_targets.end() ? nullptr : found->second.get();
}

rmIEditHandle* rm3DSceneController::active_marker() const
{
    return m_active_marker ? m_active_marker->edit() : nullptr;
}

std::uint32_t rm3DSceneController::colour_of(yarro3d::ivisibleobject* object) const
{
    auto found = m_colours.find(object);
    return found == m_colours.end() ? 0 : found->second;
}

_box3d rm3DSceneController::scene_bounds()
{
    update_markers();
    yarro3d::iscene* current = scene();
    _box3d box;
    if (!current)
        return box;
    box = current->get_objects_box();
    const auto grow = [&box](rmEditHandle* handle) {
        if (rmIEditHandle* edit = handle ? handle->edit() : nullptr)
            box.append(edit->bounds());
    };
    for (const auto& [key, handle] : m_markers)
        grow(handle.get());
    for (const auto& [eye, handle] : m_targets)
        grow(handle.get());
    return box;
}

void rm3DSceneController::fit_camera()
{
    if (!scene() || !m_camera)
        return;
    const _box3d bounds = scene_bounds();
    const CalVector centre = bounds.center();
    m_camera->set_eye(centre);
    m_camera->look_at(centre + view_direction());
    m_camera->set_up(view_up());

    const D3DXMATRIX view = view_of(m_camera);
    _box3d seen(bounds.min, bounds.max);
    seen.transform(view);
    const CalVector middle = seen.center();
    const D3DXMATRIX back = inverse_of(view);
    const CalVector target = through(CalVector(middle.x, middle.y, seen.max.z), back);
    const CalVector eye = through(CalVector(middle.x, middle.y, seen.max.z + 10), back);
    m_camera->set_eye(eye);
    m_camera->look_at(target);
    m_camera->set_up(view_up());

    yarro3d::iviewport* viewport = current_viewport();
    const float a = viewport && viewport->get_height() > 0
        ? static_cast<float>(viewport->get_width()) / static_cast<float>(viewport->get_height())
        : 800.0f / 600.0f;
    const float width = seen.max.x - seen.min.x;
    const float height = seen.max.y - seen.min.y;
    // A scene with nothing to measure keeps the size it had.
    if (!(width > 0 || height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return;
    const float b = height > 0 ? width / height : FLT_MAX;
    if (a > b)
        m_camera->set_ortho_size(height * a, height);
    else
        m_camera->set_ortho_size(width, width / a);
}

float rm3DSceneController::grid_step(float ortho_width)
{
    if (!std::isfinite(ortho_width) || ortho_width <= 0)
        return 0;
    // Powers of ten counted exactly: 0.01 x 10^k, the first not below the width.
    int k = 0;
    while (std::pow(10.0, k) / 100 < ortho_width && k < 40)
        ++k;
    return static_cast<float>(std::pow(10.0, k) / 10000);
}

std::uint32_t rm3DSceneController::fine_colour(float ortho_width, float step)
{
    const float lines = step > 0 ? std::trunc(ortho_width / step) : 0;
    return blend(0xFF808080, 0xFFA0A0A0, lines / 100);
}

std::uint32_t rm3DSceneController::coarse_colour(float ortho_width, float step)
{
    const float lines = step > 0 ? std::trunc(ortho_width / (10 * step)) : 0;
    return blend(0xFF404040, 0xFF808080, lines / 10);
}

void rm3DSceneController::draw_grid(yarro3d::irenderer* renderer, yarro3d::iviewport* viewport)
{
    viewport->clear_with(background_colour, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
    yarro3d::icamera* camera = m_camera;
    const float width = camera->get_ortho_width();
    const float height = camera->get_ortho_height();
    const float step = grid_step(width);
    if (step <= 0 || !std::isfinite(height) || height <= 0)
        return;
    if (auto* visible = interface_of<yarro3d::ivisibleobject>(camera, yarro3d::iid_ivisibleobject))
        visible->advance(0);

    // The visible rectangle on the plane through the target, on the two
    // world axes the view shows.
    CalVector right = screen_right();
    CalVector up = camera->get_up();
    const auto axis_of = [](const CalVector& v) {
        const float a[3] = { std::fabs(v.x), std::fabs(v.y), std::fabs(v.z) };
        return a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
    };
    const int across = axis_of(right);
    const int upward = axis_of(up);
    const CalVector eye = camera->get_eye();
    const CalVector target = camera->get_at();
    const float low_across = eye[across] - width / 2;
    const float high_across = eye[across] + width / 2;
    const float low_up = eye[upward] - height / 2;
    const float high_up = eye[upward] + height / 2;

    std::vector<CalVector> fine;
    std::vector<CalVector> coarse;
    const auto lines = [&](int axis, float low, float high, int other, float other_low, float other_high) {
        const long first = static_cast<long>(std::ceil(low / step));
        const long last = static_cast<long>(std::floor(high / step));
        for (long n = first; n <= last && n - first < 1000; ++n) {
            CalVector from = target;
            CalVector to = target;
            from[axis] = to[axis] = static_cast<float>(n) * step;
            from[other] = other_low;
            to[other] = other_high;
            std::vector<CalVector>& into = n % 10 == 0 ? coarse : fine;
            into.push_back(from);
            into.push_back(to);
        }
    };
    lines(across, low_across, high_across, upward, low_up, high_up);
    lines(upward, low_up, high_up, across, low_across, high_across);

    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    renderer->set_transform(D3DTS_WORLD, &world);
    renderer->save_render_state(D3DRS_ALPHABLENDENABLE);
    renderer->set_render_state(D3DRS_ALPHABLENDENABLE, TRUE);
    renderer->set_render_state(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    renderer->set_render_state(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    renderer->set_z_enable(2);
    if (!fine.empty())
        renderer->draw_lines_3d(fine.data(), static_cast<UINT>(fine.size() / 2), fine_colour(width, step));
    if (!coarse.empty())
        renderer->draw_lines_3d(coarse.data(), static_cast<UINT>(coarse.size() / 2), coarse_colour(width, step));
    renderer->set_z_enable(1);
    renderer->restore_render_state(D3DRS_ALPHABLENDENABLE);
}

void rm3DSceneController::draw_objects(yarro3d::irenderer* renderer)
{
    yarro3d::iscene* current = scene();
    const int count = current->get_objects(nullptr);
    if (count <= 0)
        return;
    std::vector<yarro3d::ivisibleobject*> objects(static_cast<std::size_t>(count));
    if (current->get_objects(&objects) < 0)
        return;
    for (yarro3d::ivisibleobject* object : objects) {
        auto* object3d = interface_of<yarro3d::iobject3d>(object, yarro3d::iid_iobject3d);
        if (!object3d)
            continue;
        const auto [entry, first] = m_colours.try_emplace(object, palette[m_colours.size() % 12]);
        object3d->set_value_c(m_selection.contains(object) ? selected_colour : entry->second);
        // The object's own flag is not what its drawing reads: the device's
        // lighting is, and the grid's lines left it off.
        object3d->set_lighting(true);
        renderer->set_render_state(D3DRS_LIGHTING, TRUE);
        // The colour shows in the wireframe; the object keeps its own mode elsewhere.
        const int mode = object->get_draw_mode();
        object->set_draw_mode(2);
        object->draw();
        object->set_draw_mode(mode);
    }
}

void rm3DSceneController::render()
{
    update_markers();
    yarro3d::irenderer* renderer = get_irenderer();
    yarro3d::iviewport* viewport = current_viewport();
    yarro3d::icamera* camera = camera_in_use();
    yarro3d::iscene* current = scene();
    if (!renderer || !current || !viewport || !camera)
        return;
    if (camera == m_camera)
        camera->set_viewport(viewport);
    if (!renderer->begin_view(current, viewport, camera))
        return;
    if (m_view != own_camera_view) {
        draw_grid(renderer, viewport);
        // Along the camera's axis: in front of the nearest face, behind the farthest.
        const _box3d bounds = scene_bounds();
        const D3DXMATRIX view = view_of(camera);
        _box3d seen(bounds.min, bounds.max);
        seen.transform(view);
        const D3DXMATRIX back = inverse_of(view);
        camera->set_eye(through(CalVector(0, 0, seen.max.z + 10), back));
        camera->look_at(through(CalVector(0, 0, seen.min.z - 10), back));
        camera->set_up(view_up());
        // The draw list is built first: building it puts the engine's default
        // clip planes on the camera.
        current->build_draw_list();
        camera->set_clip_planes(-100, (bounds.max - bounds.min).length() + 2000);
        renderer->apply_camera(camera);
        draw_objects(renderer);
        for (const auto& [key, handle] : m_markers)
            if (rmIEditHandle* edit = handle->edit())
                edit->draw(camera);
    }
    draw_gizmo(renderer, camera, viewport);
    renderer->end_view();
    draw_overlays();
}

plix::plixIMediaObject* rm3DSceneController::pick(int x, int y)
{
    yarro3d::iscene* current = scene();
    yarro3d::icamera* camera = camera_in_use();
    if (!current || !camera)
        return nullptr;
    yarro3d::iviewport* viewport = current_viewport();
    current->set_camera(interface_of<yarro3d::ibase>(camera, yarro3d::iid_ibase));
    camera->set_viewport(viewport);
    CalVector point;
    _triangle3d face;
    yarro3d::ivisibleobject* hit = current->pick_screen(x, y, &point, &face, 0);
    const float distance = hit ? current->get_pick_distance() : FLT_MAX;

    update_markers();
    CalVector origin;
    CalVector direction;
    camera->get_pick_ray(&origin, &direction, x, y);
    direction.normalize();
    const float width = viewport ? static_cast<float>(viewport->get_width()) : 0.0f;
    CalVector forward = camera->get_at() - camera->get_eye();
    forward.normalize();
    rmEditHandle* nearest = nullptr;
    float nearest_distance = FLT_MAX;
    const auto test = [&](rmEditHandle* handle) {
        rmIEditHandle* edit = handle->edit();
        if (!edit || width <= 0)
            return;
        // The hit cube is sized in pixels at the handle's depth.
        float pixel = camera->get_ortho_width() / width;
        if (camera->get_projection_mode() != 1) {
            const float depth = forward * (edit->get_position() - camera->get_eye());
            if (depth <= 0)
                return;
            pixel = 2 * depth * std::tan(camera->get_fov() / 2) / width;
        }
        float handle_distance = pixel;
        if (edit->hit_test(origin, direction, &handle_distance) == 1 && handle_distance < nearest_distance) {
            nearest_distance = handle_distance;
            nearest = handle;
        }
    };
    for (const auto& [key, handle] : m_markers)
        test(handle.get());
    for (const auto& [eye, handle] : m_targets)
        test(handle.get());
    if (nearest)
        m_active_marker = nearest;
    if (nearest && nearest_distance < distance)
        return nearest->edit()->owner();
    if (!hit)
        return nullptr;
    rmIRenderObject* object = render_object_of(hit->get_user_data(render_object_key));
    plix::plixIMediaObject* media = object ? object->media : nullptr;
    if (!media)
        return nullptr;
    const wchar_t* name = media->text_property("_name");
    rm_log("Picked name is %s\n", kav::to_utf8(name ? name : L"").c_str());
    return media;
}

bool rm3DSceneController::get_screen_position(plix::plixIMediaObject* media, int* x, int* y)
{
    rmIRenderObject* object = media && scene() ? media->render_object : nullptr;
    rmI3DObject* placed = object ? object->get_object3d() : nullptr;
    yarro3d::icamera* camera = camera_in_use();
    yarro3d::iviewport* viewport = current_viewport();
    if (!placed || !camera || !viewport)
        return false;
    const rmVector position = placed->GetPos();
    const _matrix3d unit;
    float out[4] {};
    camera->project_point(out,
        CalVector(static_cast<float>(position.x), static_cast<float>(position.y), static_cast<float>(position.z)),
        &unit, static_cast<float>(viewport->get_width()), static_cast<float>(viewport->get_height()));
    if (!std::isfinite(out[0]) || !std::isfinite(out[1]))
        return false;
    if (x)
        *x = static_cast<int>(out[0]);
    if (y)
        *y = static_cast<int>(out[1]);
    return true;
}

bool rm3DSceneController::move_to_screen_position(plix::plixIMediaObject* media, int x, int y)
{
    int from_x = 0;
    int from_y = 0;
    if (!get_screen_position(media, &from_x, &from_y))
        return false;
    yarro3d::icamera* camera = camera_in_use();
    yarro3d::iviewport* viewport = current_viewport();
    if (viewport->get_width() <= 0 || viewport->get_height() <= 0)
        return false;
    const float across = camera->get_ortho_width() / static_cast<float>(viewport->get_width());
    const float upward = camera->get_ortho_height() / static_cast<float>(viewport->get_height());
    CalVector up = camera->get_up();
    up.normalize();
    // Screen y grows downwards.
    const CalVector offset = screen_right() * (static_cast<float>(x - from_x) * across)
        + up * (static_cast<float>(from_y - y) * upward);
    const rmVector position = media->render_object->get_object3d()->GetPos();
    media->set_text_property("position",
        vector_text(position.x + offset.x, position.y + offset.y, position.z + offset.z).c_str());
    return true;
}

std::vector<yarro3d::ivisibleobject*> rm3DSceneController::engine_objects_of(plix::plixIMediaObject* media) const
{
    std::vector<yarro3d::ivisibleobject*> found;
    rmIRenderObject* object = media ? media->render_object : nullptr;
    if (!object)
        return found;
    if (media->type == media_object3d || media->type == character_type) {
        auto* visible = dynamic_cast<rmVisibleObject*>(object);
        if (auto* engine = visible ? interface_of<yarro3d::ivisibleobject>(visible->engine_object(),
                yarro3d::iid_ivisibleobject) : nullptr)
            found.push_back(engine);
    } else if (media->type == media_group3d) {
        auto* group = dynamic_cast<rm3DGroup*>(object);
        yarro3d::igroup3d* engine = group ? group->group() : nullptr;
        const int count = engine ? engine->get_members(nullptr) : 0;
        if (count > 0) {
            std::vector<yarro3d::ibase*> members(static_cast<std::size_t>(count));
            engine->get_members(&members);
            for (yarro3d::ibase* member : members)
                if (auto* visible = interface_of<yarro3d::ivisibleobject>(member, yarro3d::iid_ivisibleobject))
                    found.push_back(visible);
        }
    }
    return found;
}

bool rm3DSceneController::get_object_screen_position(int id, int* x, int* y)
{
    plix::plixIMediaObject* media = resolve(id);
    return media && get_screen_position(media, x, y);
}

bool rm3DSceneController::move_object_to(int id, int x, int y)
{
    plix::plixIMediaObject* media = resolve(id);
    return media && move_to_screen_position(media, x, y);
}

bool rm3DSceneController::select(int id)
{
    plix::plixIMediaObject* media = resolve(id);
    if (!media)
        return false;
    plix::plixI3DProperties* properties = media->properties_3d();
    plix::plixIMediaObject* scene_media = properties ? properties->scene() : nullptr;
    if (scene_media && scene_media->render_object && scene_media->render_object != m_scene_object)
        set_current_scene(scene_media->render_object);
    for (yarro3d::ivisibleobject* object : engine_objects_of(media))
        m_selection.insert(object);
    m_active = media;
    rmIEditHandle* marker = active_marker();
    m_drag_marker = marker && marker->owner() == media ? m_active_marker : nullptr;
    return true;
}

bool rm3DSceneController::deselect(int id)
{
    plix::plixIMediaObject* media = resolve(id);
    if (!media)
        return false;
    for (yarro3d::ivisibleobject* object : engine_objects_of(media))
        m_selection.erase(object);
    if (m_active == media)
        m_active = nullptr;
    return true;
}

bool rm3DSceneController::clear_selection()
{
    m_selection.clear();
    m_active = nullptr;
    return true;
}

bool rm3DSceneController::fit()
{
    fit_camera();
    return true;
}

bool rm3DSceneController::reserved9()
{
    reserved1();
    return true;
}

bool rm3DSceneController::get_viewport_rect(RECT* out)
{
    yarro3d::iviewport* viewport = get_irenderer() ? current_viewport() : nullptr;
    if (!viewport || !out)
        return false;
    *out = RECT { 0, 0, viewport->get_width(), viewport->get_height() };
    return true;
}

void rm3DSceneController::show_view()
{
    if (m_view_shown)
        return;
    m_layers.get_layer(view_depth, true)->put_facet(m_view_facet);
    m_view_shown = true;
}

void rm3DSceneController::hide_view()
{
    if (!m_view_shown)
        return;
    if (std::shared_ptr<zel::Layer> layer = m_layers.get_layer(view_depth, false))
        layer->del_facet(m_view_facet);
    m_view_shown = false;
}

// The overlays and the canvas (the editing tools are in scene_tools.cpp).

bool rm3DSceneController::set_selection_rect(int flag, int left, int top, int right, int bottom)
{
    m_selection_shown = flag != 0;
    m_selection_rect = RECT { left, top, right, bottom };
    show_view();
    return true;
}

bool rm3DSceneController::set_highlight_rects(int flag, const RECT* rects, int count)
{
    m_highlights_shown = flag != 0;
    m_highlights.clear();
    // The list is the scene manager's; a count beyond any screen's worth is refused.
    if (rects && count > 0 && count <= max_highlights)
        m_highlights.assign(rects, rects + count);
    show_view();
    return true;
}

void rm3DSceneController::draw_overlays()
{
    yarro3d::irenderer* renderer = get_irenderer();
    if ((!m_selection_shown && !m_highlights_shown) || !renderer)
        return;
    renderer->save_render_state(D3DRS_CULLMODE);
    renderer->save_render_state(D3DRS_ZENABLE);
    renderer->set_render_state(D3DRS_CULLMODE, D3DCULL_CCW);
    renderer->set_render_state(D3DRS_ZENABLE, FALSE);
    if (m_selection_shown) {
        const RECT& r = m_selection_rect;
        const auto left = static_cast<float>(r.left);
        const auto top = static_cast<float>(r.top);
        const auto right = static_cast<float>(r.right);
        const auto bottom = static_cast<float>(r.bottom);
        outline_rect(renderer, left, top, right, bottom, 0xFF000000);
        // White dashes 5 pixels long, every 10 pixels along each edge.
        std::vector<float> dashes;
        const auto edge = [&dashes](float x0, float y0, float x1, float y1) {
            const float length = std::hypot(x1 - x0, y1 - y0);
            if (length <= 0 || length > 100000)
                return;
            const float ux = (x1 - x0) / length;
            const float uy = (y1 - y0) / length;
            for (float at = 0; at < length; at += 10) {
                const float end = std::min(at + 5, length);
                dashes.insert(dashes.end(), { x0 + ux * at, y0 + uy * at, x0 + ux * end, y0 + uy * end });
            }
        };
        edge(left, top, right, top);
        edge(right, top, right, bottom);
        edge(right, bottom, left, bottom);
        edge(left, bottom, left, top);
        if (!dashes.empty())
            renderer->draw_lines_2d(dashes.data(), static_cast<UINT>(dashes.size() / 4), 0xFFFFFFFF);
    }
    if (m_highlights_shown)
        for (const RECT& r : m_highlights) {
            renderer->draw_quad(r.left, r.top, r.right, r.bottom, 0xFFFFFFFF);
            outline_rect(renderer, static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                static_cast<float>(r.bottom), 0xFF000000);
        }
    renderer->restore_render_state(D3DRS_ZENABLE);
    renderer->restore_render_state(D3DRS_CULLMODE);
}

bool rm3DSceneController::show_canvas(bool on)
{
    if (on == m_canvas_shown)
        return true;
    if (on)
        m_layers.get_layer(canvas_depth, true)->put_facet(m_canvas_facet);
    else if (std::shared_ptr<zel::Layer> layer = m_layers.get_layer(canvas_depth, false))
        layer->del_facet(m_canvas_facet);
    m_canvas_shown = on;
    return true;
}

HDC rm3DSceneController::begin_canvas_paint()
{
    std::shared_ptr<zel::RenderDevice> device = m_layers.get_device();
    if (!device)
        return nullptr;
    const kav::Rect rect = device->get_device_rect();
    if (rect != m_canvas_rect) {
        m_canvas_rect = rect;
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        m_canvas.create(width, height);
        m_canvas_image.reset();
        if (!m_canvas.empty()) {
            auto image = std::make_shared<zel::BitmapImage>();
            if (image->create(width, height, canvas_pixel_type)) {
                m_canvas_image = image;
                m_canvas_facet->put_image(image, false);
                image->attach(m_canvas_facet);
                // The canvas's rows are stored bottom-up: the facet stands on the view's bottom edge.
                m_canvas_facet->set_topleft(0, height);
                m_canvas_facet->set_size(width, -height);
            }
        }
    }
    return m_canvas_image ? m_canvas.get_dc() : nullptr;
}

bool rm3DSceneController::end_canvas_paint()
{
    m_canvas.release_dc();
    if (!m_canvas_image || m_canvas.empty())
        return false;
    std::uint32_t* pixels = nullptr;
    int stride = 0;
    m_canvas.get_bits(&pixels, &stride);
    std::uint8_t* into = m_canvas_image->pixmap(0);
    if (!pixels || !into || stride != m_canvas_image->line_size())
        return false;
    std::memcpy(into, pixels, static_cast<std::size_t>(m_canvas.height()) * static_cast<std::size_t>(stride));
    m_canvas_image->content_updated();
    return true;
}

bool rm3DSceneController::set_canvas_callback(rmCanvasCallback callback, std::uintptr_t user)
{
    m_canvas_callback = callback;
    m_canvas_user = user;
    return true;
}

bool rm3DSceneController::clear_canvas(const RECT* rect)
{
    m_canvas.clear(rect);
    return true;
}

int rm3DSceneController::paint_canvas(const RECT* rect)
{
    clear_canvas(rect);
    return m_canvas_callback ? m_canvas_callback(m_canvas_user) : 0;
}

}
