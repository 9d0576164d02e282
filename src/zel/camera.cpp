/*
 * Shares cameras by name through a locked registry and builds their matrices lazily. The movers
 * collect a pending move and rotation and mark the view dirty; get_view and get_project call
 * update, which folds these into the camera's points and rebuilds the view. The lock covers the
 * registry only, not the cameras.
 */
#include "src/zel/camera.h"

#include "src/zel/geometry.h"

#include <map>
#include <mutex>

namespace zel {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::wstring, std::shared_ptr<Camera>> cameras;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}

std::shared_ptr<Camera> Camera::create_camera(const std::wstring& name)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Indexing inserts an empty pointer for a new name, which the next step fills.
    auto& camera = r.cameras[name];
    if (!camera)
        camera = std::make_shared<Camera>(name);
    return camera;
}

std::shared_ptr<Camera> Camera::get_camera(const std::wstring& name)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.cameras.find(name);
    if (found == r.cameras.end())
        return {};
    return found->second;
}

void Camera::destroy_camera(const std::wstring& name)
{
    // Declared before the guard and so destroyed after it: if this is the last share, the camera's
    // destructor runs with the registry unlocked.
    std::shared_ptr<Camera> last_share;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.cameras.find(name);
    if (found == r.cameras.end())
        return;
    last_share = std::move(found->second);
    r.cameras.erase(found);
}

Camera::Camera(const std::wstring& name) : m_name(name) { }

Camera::~Camera() = default;

void Camera::point_at(const vec3& target)
{
    m_target = target;
    // With up (0, 1, 0) and target (0, 0, 1) this gives (1, 0, 0), the initial side point.
    cross(m_right, m_up, m_target);
    m_view_dirty = true;
}

void Camera::point_at(const vec3& target, const vec3& up)
{
    m_target = target;
    m_up = up;
    cross(m_right, m_up, m_target);
    m_view_dirty = true;
}

void Camera::move(const vec3& v)
{
    m_move += v;
    m_view_dirty = true;
}

void Camera::move(float x, float y, float z) { move(vec3(x, y, z)); }

void Camera::scale(const vec3& v)
{
    m_scale = v;
    m_view_dirty = true;
}

void Camera::scale(float x, float y, float z) { scale(vec3(x, y, z)); }

void Camera::rotate(const vec3& axis, float angle)
{
    m_view_dirty = true;
    vec3 unit = axis;
    if (unit.normalize() == 0.0f)
        return;
    m_rotation *= quat(unit, angle);
    // Repeated products drift from unit length through rounding, and a rotation needs a unit
    // quaternion.
    normalize(m_rotation);
}

void Camera::rotate_up_down(float angle) { rotate(m_right, angle); }

void Camera::rotate_right_left(float angle) { rotate(m_up, angle); }

void Camera::rotate_c_cc(float angle)
{
    vec3 axis;
    // The axis is the line of sight, so the camera rolls.
    rotate(sub(axis, m_target, m_position), angle);
}

void Camera::move_right_left(float distance)
{
    // m_right is a point that moves with the eye, so the direction is its difference from the
    // position.
    vec3 v;
    sub(v, m_right, m_position);
    move(normalize(v) *= distance);
}

void Camera::move_up_down(float distance)
{
    // m_up is a direction already; the copy keeps it from being scaled by distance.
    vec3 v = m_up;
    move(normalize(v) *= distance);
}

void Camera::move_forward_back(float distance)
{
    vec3 v;
    sub(v, m_target, m_position);
    move(normalize(v) *= distance);
}

void Camera::ortho(float left, float right, float bottom, float top, float near, float far)
{
    zel::ortho(m_projection, left, right, bottom, top, near, far);
    m_projection_kind = 1;
}

const mat4& Camera::get_view()
{
    if (m_view_dirty)
        update();
    return m_view;
}

const mat4& Camera::get_project()
{
    if (m_view_dirty)
        update();
    return m_projection;
}

void Camera::update()
{
    mat4 rotation;
    rotation.set_rot(m_rotation);
    mat4 scaling;
    scaling.set_scale(m_scale);

    // The move comes before the rotation, so the moved points turn about the world origin: an eye
    // moved to (0, 0, 2) and turned half a circle about y ends at (0, 0, -2). m_up is a direction
    // and is not moved.
    m_target += m_move;
    m_position += m_move;
    m_right += m_move;

    for (vec3* point : { &m_target, &m_up, &m_position, &m_right })
        *point = vec3(rotation * vec4(*point));
    normalize(m_up);

    look_at(m_view, m_position, m_target, m_up);
    m_view = m_view * scaling;

    // Move and rotation are now part of the points and must not be applied twice. The scale stays,
    // since it is applied to a freshly built view each time.
    m_move = vec3(0.0f, 0.0f, 0.0f);
    m_rotation = quat_identity;
    m_view_dirty = false;
}

}
