#pragma once

// Cameras: eye, target and up vector, the projection and the frustum planes,
// and the viewport the camera is seen through.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/interfaces.h"

#include <cal3d/vector.h>

namespace yarro3d {

class iviewport;
class icollisionobject;

class KAV_EXPORT icamera : public ibase {
public:
    /// (at - eye) x up, not normalized.
    virtual CalVector get_right_vector() = 0;
    virtual CalVector get_left_vector() = 0;
    virtual CalVector get_up() = 0;
    virtual CalVector get_eye() = 0;
    virtual CalVector get_at() = 0;
    virtual float get_fov() = 0;
    /// 0 on the near plane to 1 on the far plane; -1 outside.
    virtual float get_depth(CalVector point) = 0;
    virtual void project_box(_box3d box, RECT* rect, const _matrix3d* world) = 0;
    virtual void project_points(const void* points, int stride, int count, RECT* rect, const _matrix3d* world) = 0;
    virtual void project_vectors(const CalVector* points, int count, RECT* rect, const _matrix3d* world) = 0;
    virtual void set_clip_planes(float near_plane, float far_plane) = 0;
    /// The ray through pixel (x, y) of the bound viewport.
    virtual void get_pick_ray(CalVector* origin, CalVector* direction, int x, int y) = 0;
    virtual void project_point_array(const CalVector* points, float* out, int count, bool use_world) = 0;
    virtual void transform_to_screen(float* out, CalVector point, const _matrix3d* world, float width,
                                     float height)
        = 0;
    virtual void project_in_device_viewport(float* out, CalVector point, const _matrix3d* world) = 0;
    virtual void project_point(float* out, CalVector point, const _matrix3d* world, float width, float height) = 0;
    virtual void project_point_world(float* out, CalVector point, bool use_world) = 0;
    virtual void project_with_world(float* out, CalVector point, float width, float height) = 0;
    virtual void set_viewport(iviewport* viewport) = 0;
    virtual iviewport* get_viewport() = 0;
    virtual void set_fov_y_degrees(float degrees) = 0;
    virtual void set_pitch_limit_degrees(float degrees) = 0;
    virtual void set_up(CalVector up) = 0;
    virtual void look_at(CalVector target) = 0;
    virtual void set_eye(CalVector eye) = 0;
    virtual void set_perspective_fov(float fov, float aspect) = 0;
    virtual void set_perspective(float fov, float aspect, float near_plane, float far_plane) = 0;
    virtual void set_ortho_size(float width, float height) = 0;
    virtual void set_ortho(float width, float height, float near_plane, float far_plane) = 0;
    virtual void link_to_object(icollisionobject* object) = 0;
    virtual void follow_link() = 0;
    virtual void set_from_record(CalVector eye, CalVector at, CalVector up) = 0;
    virtual bool can_see_object(icollisionobject* object) = 0;
    virtual bool contains_point(CalVector point) = 0;
    virtual bool contains_box(_box3d box) = 0;
    virtual void get_view_matrix(D3DMATRIX* out) = 0;
    virtual void get_projection_matrix(D3DMATRIX* out) = 0;
    /// 0 perspective, 1 orthographic.
    virtual int get_projection_mode() = 0;
    virtual float get_ortho_width() = 0;
    virtual float get_ortho_height() = 0;
    virtual float get_near() = 0;
    virtual float get_far() = 0;

protected:
    ~icamera() = default;
};

} // namespace yarro3d
