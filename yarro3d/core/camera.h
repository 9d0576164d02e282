/*
 * Declares a camera that is a scene object, a loadable resource and a source of view and
 * projection data at once, with icamera as the abstract face that callers hold. Its state falls
 * into placement (eye, target, up), lens (field of view or orthographic size, aspect, near and
 * far) and results derived from these (two matrices and six planes). The results are stored, so
 * planes() is only as fresh as the last rebuild. update_view rebuilds the view and the planes from
 * the placement, advance repeats that each frame, and apply_transforms hands the result to the
 * device.
 */
#pragma once

// Cameras: eye, target and up vector, the projection and the frustum planes,
// and the viewport the camera is seen through.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/interfaces.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/visible_object.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cfloat>

namespace yarro3d {

class iviewport;
class icollisionobject;
class ifile;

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
    // The points are untyped, so the stride alone says where each next one starts; it has to match
    // the caller's vertex layout, not the size of a CalVector.
    virtual void project_points(const void* points, int stride, int count, RECT* rect, const _matrix3d* world) = 0;
    virtual void project_vectors(const CalVector* points, int count, RECT* rect, const _matrix3d* world) = 0;
    virtual void set_clip_planes(float near_plane, float far_plane) = 0;
    /// The ray through pixel (x, y) of the bound viewport.
    virtual void get_pick_ray(CalVector* origin, CalVector* direction, int x, int y) = 0;
    // The out pointer carries no size, so the caller must provide room for the results of all
    // count points.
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
    // Replaces eye, target and up in one call, where set_eye, look_at and set_up each change one
    // of them.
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
    // Protected, so code that holds an icamera pointer cannot delete the camera through it;
    // lifetime stays with the concrete object.
    ~icamera() = default;
};

/// Degrees to radians as the engine's files and operations convert them (3.14 / 180).
inline constexpr float degree_factor = 0.017444445f;

class KAV_EXPORT camera : public visible_object, public icamera, public iloadable {
public:
    /// What a camera file's "link_params" tag gave; nothing reads it back.
    struct link_record {
        CalVector eye;
        CalVector at;
        CalVector position;
        CalQuaternion rotation;
        CComString bone;
        bool given = false;
    };

    camera();
    /// Leaves the viewports bound to it and the renderer's view.
    ~camera() override;

    void release() override;
    /// ibase, icamera, iloadable, icollisionobject, ivisibleobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    int draw() override;
    int render() override;
    int cull() override;
    /// Rebuilds the view every frame.
    void advance(float elapsed) override;
    /// Moves (codes within 0x3CF) or turns (16, 32) the camera; always false.
    bool step(int code, float amount) override;

    CalVector get_right_vector() override;
    CalVector get_left_vector() override;
    CalVector get_up() override;
    CalVector get_eye() override;
    CalVector get_at() override;
    float get_fov() override;
    float get_depth(CalVector point) override;
    void project_box(_box3d box, RECT* rect, const _matrix3d* world) override;
    void project_points(const void* points, int stride, int count, RECT* rect, const _matrix3d* world) override;
    void project_vectors(const CalVector* points, int count, RECT* rect, const _matrix3d* world) override;
    void set_clip_planes(float near_plane, float far_plane) override;
    void get_pick_ray(CalVector* origin, CalVector* direction, int x, int y) override;
    void project_point_array(const CalVector* points, float* out, int count, bool use_world) override;
    void transform_to_screen(float* out, CalVector point, const _matrix3d* world, float width, float height) override;
    void project_in_device_viewport(float* out, CalVector point, const _matrix3d* world) override;
    void project_point(float* out, CalVector point, const _matrix3d* world, float width, float height) override;
    void project_point_world(float* out, CalVector point, bool use_world) override;
    void project_with_world(float* out, CalVector point, float width, float height) override;
    void set_viewport(iviewport* viewport) override;
    iviewport* get_viewport() override;
    void set_fov_y_degrees(float degrees) override;
    void set_pitch_limit_degrees(float degrees) override;
    void set_up(CalVector up) override;
    void look_at(CalVector target) override;
    void set_eye(CalVector eye) override;
    void set_perspective_fov(float fov, float aspect) override;
    void set_perspective(float fov, float aspect, float near_plane, float far_plane) override;
    void set_ortho_size(float width, float height) override;
    void set_ortho(float width, float height, float near_plane, float far_plane) override;
    void link_to_object(icollisionobject* object) override;
    void follow_link() override;
    void set_from_record(CalVector eye, CalVector at, CalVector up) override;
    bool can_see_object(icollisionobject* object) override;
    bool contains_point(CalVector point) override;
    bool contains_box(_box3d box) override;
    void get_view_matrix(D3DMATRIX* out) override;
    void get_projection_matrix(D3DMATRIX* out) override;
    int get_projection_mode() override;
    float get_ortho_width() override;
    float get_ortho_height() override;
    float get_near() override;
    float get_far() override;

    /// Reads a camera file through the camera's resource library.
    bool load(const char* name) override;

    /// View matrix from eye, target and up, then the frustum planes.
    void update_view();
    // Frustum planes depend on the view and the projection together, so a change to either one
    // leaves the stored planes out of date until they are computed again.
    void update_planes();
    /// Sets the device's projection and view transforms.
    void apply_transforms();

    // Converts to the icamera base by name, which spares callers a cast; the address may differ
    // from that of the camera itself because the class has several bases.
    icamera* as_icamera() { return this; }
    // Points into the camera, at an array of exactly six planes. The pointer is good only while
    // the camera lives, and the contents change under the caller when the planes are rebuilt.
    const _plane_t* planes() const { return m_planes; }
    float aspect() const { return m_aspect; }
    float pitch_limit() const { return m_pitch_limit; }
    // A reference into the camera, so copy the record if it has to outlive it.
    const link_record& link_parameters() const { return m_link_parameters; }
    CalVector forward() const { return m_forward; }

private:
    // Takes a direction, not a point: a caller with a target must subtract the eye from it first.
    void orient_towards(const CalVector& direction);
    /// Where follow_link puts the eye and the target.
    void follow_position(CalVector& eye, CalVector& at);
    bool sees_object(icollisionobject* object);
    bool read_definition(ifile* file);

    CalVector m_eye;
    CalVector m_at;
    CalVector m_up;
    float m_ortho_width = 0.0f;
    float m_ortho_height = 0.0f;
    // Near and far both start at 0, which is a volume without depth, so real distances have to be
    // set before a projection built from them means anything.
    float m_near = 0.0f;
    float m_far = 0.0f;
    CalVector m_forward;
    // In radians: 0.942 is 54 degrees by degree_factor (54 * 0.017444445). Since that factor uses
    // 3.14 for pi, 180 degrees becomes 3.14 and not 3.14159, so mixing it with an exact conversion
    // shifts angles slightly.
    float m_fov = 0.942f;
    // Zero is a placeholder and no usable ratio, because a perspective matrix divides by the
    // aspect.
    float m_aspect = 0.0f;
    // FLT_MAX stands for no limit, as no finite angle exceeds it.
    float m_pitch_limit = FLT_MAX;
    float m_second_limit = FLT_MAX;
    _plane_t m_planes[6];
    // Held as a visible_object although link_to_object accepts an icollisionobject, so a link has
    // to be converted before it is stored. The plain pointer does not keep the object alive.
    visible_object* m_linked = nullptr;
    iviewport* m_viewport = nullptr;
    link_record m_link_parameters;
    D3DXMATRIX m_view;
    D3DXMATRIX m_projection;
    // Decides which lens fields count: the field of view and aspect in mode 0, the orthographic
    // width and height in mode 1. Near and far serve both.
    int m_projection_mode = 0;
};

} // namespace yarro3d
