#include "src/rm/edit_handle.h"

#include "src/interfaces/plix_media_object.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <charconv>
#include <cmath>

namespace rm {

namespace {

constexpr std::uint32_t frustum_colour = 0xFF99CCE5;
constexpr std::uint32_t camera_marker_colour = 0xFF0536B3;
constexpr std::uint32_t light_marker_colour = 0xFFFFE500;

void append_number(std::wstring& text, double value)
{
    // "%f" without the process locale: six decimals, a point.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    text.append(buffer, written.ptr);
}

CalVector through(const CalVector& point, const D3DXMATRIX& matrix)
{
    const D3DXVECTOR3 in { point.x, point.y, point.z };
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &in, &matrix);
    return CalVector(out.x, out.y, out.z);
}

D3DXMATRIX identity()
{
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    return matrix;
}

void write_vector(plix::plixIMediaObject* owner, const char* property, const CalVector& v)
{
    if (owner)
        owner->set_text_property(property, vector_text(v.x, v.y, v.z).c_str());
}

/// 1 with the entry distance when the ray meets the cube of that half size around the centre.
int hit_cube(const CalVector& centre, float half, const CalVector& origin, const CalVector& direction,
    float* distance)
{
    _box3d cube;
    cube.init(centre, half);
    float near_distance = 0;
    float far_distance = 0;
    if (cube.ray_intersect(origin, direction, near_distance, far_distance) < 0)
        return -1;
    if (distance)
        *distance = near_distance;
    return 1;
}

float pixel_of(float* distance)
{
    return distance && std::isfinite(*distance) && *distance > 0 ? *distance : 0.0f;
}

}

std::wstring vector_text(double x, double y, double z)
{
    std::wstring text;
    append_number(text, x);
    text += L"; ";
    append_number(text, y);
    text += L"; ";
    append_number(text, z);
    return text;
}

std::wstring vector_text(double x, double y, double z, double w)
{
    std::wstring text = vector_text(x, y, z);
    text += L"; ";
    append_number(text, w);
    return text;
}

void outline_rect(yarro3d::irenderer* renderer, float left, float top, float right, float bottom,
    std::uint32_t colour)
{
    if (!renderer)
        return;
    const float segments[16] = { left, top, right, top, right, top, right, bottom, right, bottom, left, bottom,
        left, bottom, left, top };
    renderer->draw_lines_2d(segments, 4, colour);
}

void rmCameraEyeHandle::set_position(const CalVector& position)
{
    if (m_target)
        write_vector(m_owner, "position", position);
}

CalVector rmCameraEyeHandle::get_position()
{
    return m_target ? m_target->get_eye() : CalVector(0, 0, 0);
}

rmCameraEyeHandle::Extents rmCameraEyeHandle::extents() const
{
    if (!m_target)
        return { 0, 0, 0 };
    const float d = (m_target->get_at() - m_target->get_eye()).length();
    const float r = std::tan(m_target->get_fov() / 2.0f) * d;
    D3DMATRIX projection;
    m_target->get_projection_matrix(&projection);
    const float u = projection._22 != 0.0f ? r * projection._11 / projection._22 : r;
    return { r, u, d };
}

void rmCameraEyeHandle::draw(yarro3d::icamera* viewing)
{
    yarro3d::irenderer* renderer = get_irenderer();
    if (!m_target || !viewing || !renderer)
        return;
    const auto [r, u, d] = extents();
    D3DMATRIX view;
    m_target->get_view_matrix(&view);
    const D3DXMATRIX inverse = _matrix3d(view).get_invert();
    const _matrix3d unit;
    float eye[4] {};
    float at[4] {};
    viewing->project_in_device_viewport(eye, m_target->get_eye(), &unit);
    viewing->project_in_device_viewport(at, m_target->get_at(), &unit);

    const CalVector apex(0, 0, 0);
    const CalVector corners[4] = { { -r, -u, -d }, { -r, u, -d }, { r, u, -d }, { r, -u, -d } };
    CalVector points[18];
    int n = 0;
    for (const CalVector& corner : corners) {
        points[n++] = apex;
        points[n++] = corner;
    }
    for (int i = 0; i < 4; ++i) {
        points[n++] = corners[i];
        points[n++] = corners[(i + 1) % 4];
    }
    points[n++] = apex;
    points[n++] = CalVector(0, 0, -d);
    for (CalVector& point : points)
        point = through(point, inverse);

    const D3DXMATRIX world = identity();
    renderer->set_transform(D3DTS_WORLD, &world);
    renderer->draw_lines_3d(points, 9, frustum_colour);
    outline_rect(renderer, eye[0] - 6, eye[1] - 6, eye[0] + 6, eye[1] + 6, camera_marker_colour);
    outline_rect(renderer, at[0] - 3, at[1] - 3, at[0] + 3, at[1] + 3, camera_marker_colour);
}

int rmCameraEyeHandle::hit_test(const CalVector& origin, const CalVector& direction, float* distance)
{
    if (!m_target)
        return -1;
    return hit_cube(m_target->get_eye(), pixel_of(distance) * 6, origin, direction, distance);
}

_box3d rmCameraEyeHandle::bounds()
{
    if (!m_target)
        return _box3d();
    const auto [r, u, d] = extents();
    D3DMATRIX view;
    m_target->get_view_matrix(&view);
    _box3d box(CalVector(-r, -u, -d), CalVector(r, u, 0));
    box.transform(static_cast<D3DXMATRIX>(_matrix3d(view).get_invert()));
    box.align();
    return box;
}

void rmCameraTargetHandle::set_position(const CalVector& position)
{
    if (m_target)
        write_vector(m_owner, "dest", position);
}

CalVector rmCameraTargetHandle::get_position()
{
    return m_target ? m_target->get_at() : CalVector(0, 0, 0);
}

int rmCameraTargetHandle::hit_test(const CalVector& origin, const CalVector& direction, float* distance)
{
    if (!m_target)
        return -1;
    return hit_cube(m_target->get_at(), pixel_of(distance) * 3, origin, direction, distance);
}

_box3d rmCameraTargetHandle::bounds()
{
    _box3d box;
    if (m_target)
        box.init(m_target->get_at(), 0.1f);
    return box;
}

void rmLightHandle::set_position(const CalVector& position)
{
    if (m_target)
        m_target->set_position(position);
}

CalVector rmLightHandle::get_position()
{
    return m_target ? m_target->get_position() : CalVector(0, 0, 0);
}

float rmLightHandle::marker_size(yarro3d::icamera* viewing)
{
    float f = 1.0f;
    yarro3d::iviewportlibrary* viewports = get_ivplib();
    yarro3d::iviewport* current = viewports ? viewports->get_current_viewport() : nullptr;
    const float width = current ? static_cast<float>(current->get_width()) : 0.0f;
    if (viewing && width > 0) {
        if (viewing->get_projection_mode() == 1) {
            f = viewing->get_ortho_width() / width;
        } else if (viewing->get_near() != 0.0f) {
            CalVector n = viewing->get_at() - viewing->get_eye();
            n.normalize();
            const float depth = n * (get_position() - viewing->get_eye());
            f = depth / viewing->get_near() / width;
        }
    }
    return 10.0f * f;
}

void rmLightHandle::draw(yarro3d::icamera* viewing)
{
    yarro3d::irenderer* renderer = get_irenderer();
    if (!m_target || !renderer)
        return;
    const float s = marker_size(viewing);
    const CalVector square[4] = { { s, s, 0 }, { -s, s, 0 }, { -s, -s, 0 }, { s, -s, 0 } };
    CalVector points[24];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        points[n++] = square[i];
        points[n++] = square[(i + 1) % 4];
    }
    for (const CalVector& corner : square) {
        points[n++] = corner;
        points[n++] = CalVector(0, 0, s);
        points[n++] = corner;
        points[n++] = CalVector(0, 0, -s);
    }
    const CalVector at = m_target->get_position();
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, at.x, at.y, at.z);
    renderer->set_transform(D3DTS_WORLD, &world);
    renderer->draw_lines_3d(points, 12, light_marker_colour);
}

_box3d rmLightHandle::bounds()
{
    _box3d box;
    if (m_target)
        box.init(m_target->get_position(), 0.1f);
    return box;
}

}
