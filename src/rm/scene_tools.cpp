// The editing tools of the 3D scene controller: the drags of the move, scale,
// rotate, zoom and pan tools, and the gizmo (its frame, hit test and drawing).

#include "src/rm/scene_controller.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/camera.h"
#include "src/rm/edit_handle.h"
#include "src/rm/object3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace rm {

namespace {

constexpr std::uint32_t highlight_colour = 0xFFEAEA00;

/// Whether the tool axis or gizmo part includes x (0), y (1) or z (2).
bool includes(int axis, int component)
{
    switch (component) {
    case 0:
        return axis == 1 || axis == 4 || axis == 6;
    case 1:
        return axis == 2 || axis == 4 || axis == 5;
    default:
        return axis == 3 || axis == 5 || axis == 6;
    }
}

const CalVector unit_axes[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };

CalVector to_cal(const rmVector& v)
{
    return CalVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

CalQuaternion to_cal(const rmRotation& q)
{
    return CalQuaternion(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
        static_cast<float>(q.w));
}

}

rmI3DObject* rm3DSceneController::active_3d() const
{
    rmIRenderObject* object = m_active ? m_active->render_object : nullptr;
    return object ? object->get_object3d() : nullptr;
}

bool rm3DSceneController::gizmo_frame(CalVector& origin, CalQuaternion& rotation) const
{
    rotation = CalQuaternion(0, 0, 0, 1);
    if (rmIEditHandle* marker = m_drag_marker ? m_drag_marker->edit() : nullptr) {
        origin = marker->get_position();
        return true;
    }
    rmI3DObject* placed = active_3d();
    if (!placed)
        return false;
    origin = to_cal(placed->GetPos());
    rotation = to_cal(placed->GetRotation());
    return true;
}

bool rm3DSceneController::screen_point(const CalVector& point, float& x, float& y) const
{
    yarro3d::icamera* camera = camera_in_use();
    yarro3d::iviewport* viewport = current_viewport();
    if (!camera || !viewport)
        return false;
    const _matrix3d unit;
    float out[4] {};
    camera->project_point(out, point, &unit, static_cast<float>(viewport->get_width()),
        static_cast<float>(viewport->get_height()));
    x = out[0];
    y = out[1];
    return std::isfinite(x) && std::isfinite(y);
}

bool rm3DSceneController::pixel_size(float& across, float& upward) const
{
    yarro3d::icamera* camera = camera_in_use();
    yarro3d::iviewport* viewport = current_viewport();
    if (!camera || !viewport || viewport->get_width() <= 0 || viewport->get_height() <= 0)
        return false;
    across = camera->get_ortho_width() / static_cast<float>(viewport->get_width());
    upward = camera->get_ortho_height() / static_cast<float>(viewport->get_height());
    return true;
}

bool rm3DSceneController::begin_drag(int tool)
{
    m_tool = tool;
    switch (tool) {
    case 1: {
        if (rmIEditHandle* marker = m_drag_marker ? m_drag_marker->edit() : nullptr) {
            m_start.position = marker->get_position();
            return true;
        }
        rmI3DObject* placed = active_3d();
        if (!placed)
            return false;
        m_start.position = to_cal(placed->GetPos());
        return true;
    }
    case 2: {
        rmI3DObject* placed = active_3d();
        if (!placed)
            return false;
        m_start.scale = to_cal(placed->GetScale());
        return true;
    }
    case 3: {
        rmI3DObject* placed = active_3d();
        if (!placed)
            return false;
        m_start.rotation = to_cal(placed->GetRotation());
        return true;
    }
    case 4:
    case 5:
        if (yarro3d::icamera* camera = camera_in_use()) {
            m_start.ortho_width = camera->get_ortho_width();
            m_start.ortho_height = camera->get_ortho_height();
            m_start.eye = camera->get_eye();
            m_start.target = camera->get_at();
        }
        return true;
    default:
        return true;
    }
}

bool rm3DSceneController::drag(int* dx_in, int* dy_in)
{
    if (!dx_in || !dy_in)
        return false;
    const float dx = static_cast<float>(*dx_in);
    const float dy = static_cast<float>(*dy_in);
    switch (m_tool) {
    case 1: {
        CalVector origin;
        CalQuaternion rotation;
        float across = 0;
        float upward = 0;
        if (!m_active || !gizmo_frame(origin, rotation) || !pixel_size(across, upward))
            return false;
        // The movement in world units, on the screen (y downwards).
        const float move_x = dx * across;
        const float move_y = dy * upward;
        float ox = 0;
        float oy = 0;
        const bool seen = screen_point(m_start.position, ox, oy);
        CalVector offset(0, 0, 0);
        for (int a = 0; a < 3 && seen; ++a) {
            if (!includes(m_axis, a))
                continue;
            const CalVector axis = yarro3d::rotate(unit_axes[a], rotation);
            float ex = 0;
            float ey = 0;
            if (!screen_point(m_start.position + axis * m_gizmo_size, ex, ey))
                continue;
            const float length = std::hypot(ex - ox, ey - oy);
            if (length <= 0)
                continue;
            offset += axis * (((ex - ox) * move_x + (ey - oy) * move_y) / length);
        }
        const CalVector moved = m_start.position + offset;
        if (rmIEditHandle* marker = m_drag_marker ? m_drag_marker->edit() : nullptr)
            marker->set_position(moved);
        else
            m_active->set_text_property("position", vector_text(moved.x, moved.y, moved.z).c_str());
        return true;
    }
    case 2: {
        if (!active_3d())
            return false;
        CalVector scaled = m_start.scale;
        for (int a = 0; a < 3; ++a)
            if (includes(m_axis, a))
                scaled += unit_axes[a] * (-dy / 100);
        m_active->set_text_property("scale", vector_text(scaled.x, scaled.y, scaled.z).c_str());
        return true;
    }
    case 3: {
        if (!active_3d())
            return false;
        const CalQuaternion start = m_start.rotation;
        CalQuaternion second(0, 0, 0, 1);
        bool two = false;
        if (m_axis >= 1 && m_axis <= 3) {
            m_start.rotation *= yarro3d::quaternion_from_axis_angle(yarro3d::rotate(unit_axes[m_axis - 1], start), -dy / 100);
        } else {
            m_start.rotation *= yarro3d::quaternion_from_axis_angle(yarro3d::rotate(unit_axes[0], start), dx / 100);
            second = yarro3d::quaternion_from_axis_angle(yarro3d::rotate(unit_axes[1], start), -dy / 100);
            two = true;
        }
        CalQuaternion written = m_start.rotation;
        if (two)
            written *= second;
        m_active->set_text_property("rotation", vector_text(written.x, written.y, written.z, written.w).c_str());
        return true;
    }
    case 4: {
        yarro3d::icamera* camera = camera_in_use();
        if (!camera)
            return false;
        if (camera->get_projection_mode() == 1) {
            float d = dx + dy;
            const float size = std::max(camera->get_ortho_width(), camera->get_ortho_height());
            if (size < 300)
                d *= size / 300;
            float height = m_start.ortho_height + d;
            float width = m_start.ortho_height != 0
                ? m_start.ortho_width + d * m_start.ortho_width / m_start.ortho_height
                : m_start.ortho_width;
            if (height < 0 || width < 0) {
                width = m_start.ortho_width;
                height = m_start.ortho_height;
            }
            camera->set_ortho_size(width, height);
            return true;
        }
        CalVector towards = m_start.target - m_start.eye;
        const float distance = towards.length();
        if (distance <= 0)
            return true;
        towards /= distance;
        const float nearest = 1.1f;
        const float travel = std::min(-dy / 100, distance - nearest);
        camera->set_eye(m_start.eye + towards * travel);
        camera->look_at(m_start.target);
        return true;
    }
    case 5: {
        yarro3d::icamera* camera = camera_in_use();
        float across = 0;
        float upward = 0;
        if (!camera || !pixel_size(across, upward))
            return false;
        CalVector up = camera->get_up();
        up.normalize();
        // The scene follows the pointer.
        const CalVector offset = screen_right() * (-dx * across) + up * (dy * upward);
        camera->set_eye(m_start.eye + offset);
        camera->look_at(m_start.target + offset);
        return true;
    }
    default:
        return false;
    }
}

std::array<_box3d, 6> rm3DSceneController::gizmo_boxes(float s)
{
    const float t = s / 10;
    const float f = 0.02f * s;
    const float e = 0.8f * s;
    return { _box3d(CalVector(0, -t, -t), CalVector(s, t, t)), _box3d(CalVector(-t, 0, -t), CalVector(t, s, t)),
        _box3d(CalVector(-t, -t, 0), CalVector(t, t, s)), _box3d(CalVector(e, e, -f), CalVector(s, s, f)),
        _box3d(CalVector(-f, e, e), CalVector(f, s, s)), _box3d(CalVector(e, -f, e), CalVector(s, f, s)) };
}

int rm3DSceneController::hit_test_gizmo(int* x, int* y)
{
    m_hot_axis = 0;
    CalVector origin;
    CalQuaternion rotation;
    yarro3d::icamera* camera = camera_in_use();
    if (!m_active || !x || !y || !camera || !gizmo_frame(origin, rotation))
        return 0;
    camera->set_viewport(current_viewport());
    CalVector ray_origin;
    CalVector direction;
    camera->get_pick_ray(&ray_origin, &direction, *x, *y);
    // Into the gizmo's own frame.
    CalQuaternion back = rotation;
    back.conjugate();
    const CalVector local_origin = yarro3d::rotate(ray_origin - origin, back);
    const CalVector local_direction = yarro3d::rotate(direction, back);
    float nearest = FLT_MAX;
    const std::array<_box3d, 6> boxes = gizmo_boxes(m_gizmo_size);
    for (int part = 0; part < 6; ++part) {
        float near_distance = 0;
        float far_distance = 0;
        if (boxes[part].ray_intersect(local_origin, local_direction, near_distance, far_distance) >= 0
            && near_distance < nearest) {
            nearest = near_distance;
            m_hot_axis = part + 1;
        }
    }
    return m_hot_axis;
}

void rm3DSceneController::draw_gizmo(yarro3d::irenderer* renderer, yarro3d::icamera* camera,
    yarro3d::iviewport* viewport)
{
    CalVector origin;
    CalQuaternion rotation;
    if (!m_active || !gizmo_frame(origin, rotation))
        return;
    // 75 pixels on the larger side of the viewport.
    const bool wide = viewport->get_width() >= viewport->get_height();
    const float pixels = static_cast<float>(wide ? viewport->get_width() : viewport->get_height());
    float pixel = 0;
    if (camera->get_projection_mode() == 1) {
        pixel = (wide ? camera->get_ortho_width() : camera->get_ortho_height()) / pixels;
    } else {
        CalVector forward = camera->get_at() - camera->get_eye();
        forward.normalize();
        pixel = 2 * (forward * (origin - camera->get_eye())) * std::tan(camera->get_fov() / 2) / pixels;
    }
    if (!(pixel > 0) || !std::isfinite(pixel))
        return;
    const float s = 75 * pixel;
    m_gizmo_size = s;
    const int highlight = m_hot_axis != 0 ? m_hot_axis : m_axis;
    static constexpr std::uint32_t colours[3] = { 0xFFC80000, 0xFF009C00, 0xFF0000AA };
    static constexpr char letters[3][2] = { "x", "y", "z" };
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    renderer->set_transform(D3DTS_WORLD, &world);
    float ox = 0;
    float oy = 0;
    const bool origin_seen = screen_point(origin, ox, oy);
    for (int a = 0; a < 3; ++a) {
        renderer->set_z_enable(2);
        const std::uint32_t colour = includes(highlight, a) ? highlight_colour : colours[a];
        const CalVector axis = yarro3d::rotate(unit_axes[a], rotation);
        std::vector<CalVector> lines { origin + axis * (0.1f * s), origin + axis * s };
        // The edges of the two plane squares next to this axis.
        for (int other = 0; other < 3; ++other) {
            if (other == a)
                continue;
            const CalVector side = yarro3d::rotate(unit_axes[other], rotation) * (0.8f * s);
            lines.push_back(origin + side + axis * (0.8f * s));
            lines.push_back(origin + side + axis * s);
        }
        // The arrow head: a cone from 0.8 S to S, its base a quarter as wide as it is long.
        const CalVector u = yarro3d::rotate(unit_axes[(a + 1) % 3], rotation);
        const CalVector v = yarro3d::rotate(unit_axes[(a + 2) % 3], rotation);
        const CalVector apex = origin + axis * s;
        const CalVector base = origin + axis * (0.8f * s);
        const float radius = 0.25f * 0.2f * s;
        for (int k = 0; k < 12; ++k) {
            const float a0 = 2 * 3.14159265f * static_cast<float>(k) / 12;
            const float a1 = 2 * 3.14159265f * static_cast<float>(k + 1) / 12;
            const CalVector p0 = base + u * (radius * std::cos(a0)) + v * (radius * std::sin(a0));
            const CalVector p1 = base + u * (radius * std::cos(a1)) + v * (radius * std::sin(a1));
            lines.insert(lines.end(), { apex, p0, p0, p1 });
        }
        renderer->draw_lines_3d(lines.data(), static_cast<UINT>(lines.size() / 2), colour);
        float ex = 0;
        float ey = 0;
        if (m_label && origin_seen && screen_point(apex, ex, ey)) {
            const float length = std::hypot(ex - ox, ey - oy);
            const float lx = length > 0 ? ex + (ex - ox) / length * 15 : ex;
            const float ly = length > 0 ? ey + (ey - oy) / length * 15 : ey;
            m_label->set_text_at(lx, ly, colour, letters[a], 0);
        }
    }
    renderer->set_z_enable(1);
}

bool rm3DSceneController::set_axis(int axis)
{
    m_axis = axis;
    return true;
}

}
