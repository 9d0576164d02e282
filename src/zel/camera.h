#pragma once

#include "src/zel/algebra.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

/// A named camera giving the view and projection matrices to draw with.
/// Moves, rotations and the scale are collected and the view matrix is rebuilt
/// only when a matrix is asked for. Cameras are shared through a process-wide
/// registry by name; a camera is used on the render thread or while the render
/// loop is paused.
class KAV_EXPORT Camera {
public:
    /// The camera registered under name, made and registered when there is none.
    static std::shared_ptr<Camera> create_camera(const std::wstring& name);
    /// The camera registered under name, or empty.
    static std::shared_ptr<Camera> get_camera(const std::wstring& name);
    /// Drops the registry's share of the camera; it lives on while others hold it.
    static void destroy_camera(const std::wstring& name);

    explicit Camera(const std::wstring& name);
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;
    virtual ~Camera();

    /// Looks at target; the side point becomes up × target.
    void point_at(const vec3& target);
    void point_at(const vec3& target, const vec3& up);
    /// Adds to the pending move.
    void move(const vec3& v);
    void move(float x, float y, float z);
    /// Replaces the scale applied to the view.
    void scale(const vec3& v);
    void scale(float x, float y, float z);
    /// Adds a rotation by angle (radians) about axis; the view turns about the
    /// world origin. A zero axis adds nothing.
    void rotate(const vec3& axis, float angle);
    void rotate_up_down(float angle);
    void rotate_right_left(float angle);
    void rotate_c_cc(float angle);
    void move_right_left(float distance);
    void move_up_down(float distance);
    void move_forward_back(float distance);
    /// Sets an orthographic projection with depth mapped to 0..1.
    void ortho(float left, float right, float bottom, float top, float near, float far);

    const mat4& get_view();
    const mat4& get_project();
    /// The eye point as of the last rebuild.
    const vec3& position() const { return m_position; }

protected:
    /// Applies the pending move, rotation and scale and rebuilds the view.
    void update();

private:
    std::wstring m_name;
    vec3 m_position { 0.0f, 0.0f, 0.0f };
    vec3 m_target { 0.0f, 0.0f, 1.0f };
    vec3 m_up { 0.0f, 1.0f, 0.0f };
    vec3 m_right { 1.0f, 0.0f, 0.0f };
    mat4 m_view;
    mat4 m_projection;
    quat m_rotation { 0.0f, 0.0f, 0.0f, 1.0f };
    vec3 m_move { 0.0f, 0.0f, 0.0f };
    vec3 m_scale { 1.0f, 1.0f, 1.0f };
    bool m_view_dirty { true };
    int32_t m_projection_kind { 1 };
};

}
