/*
 * Keeps a viewpoint (eye, target and up) with a perspective or orthographic projection, and
 * answers projection, picking and visibility questions from them. Moving, following and loading go
 * through look_at or update_view, which rebuild the view matrix, while set_perspective and
 * set_ortho rebuild the projection. Both paths finish in update_planes, so that get_depth,
 * contains_point and contains_box test against planes that match the matrices. apply_transforms is
 * the separate step that sends both matrices to the device.
 */
#include "yarro3d/core/camera.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

D3DXVECTOR3 d3dx(const CalVector& v)
{
    D3DXVECTOR3 r;
    r.x = v.x;
    r.y = v.y;
    r.z = v.z;
    return r;
}

// D3DXVec3TransformCoord takes p as a point with w = 1, so the translation of m applies, and
// divides by the resulting w.
CalVector point_through(const CalVector& p, const D3DXMATRIX& m)
{
    D3DXVECTOR3 out;
    const D3DXVECTOR3 in = d3dx(p);
    D3DXVec3TransformCoord(&out, &in, &m);
    return CalVector(out.x, out.y, out.z);
}

D3DXMATRIX identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Converts ASCII letters only, whatever the locale; null becomes an empty string.
std::string lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The number of ghosts follow_link looks through before it gives up.
constexpr int max_ghosts = 64;

} // namespace

camera::camera()
    : m_view(identity())
    , m_projection(identity())
{
}

camera::~camera()
{
    // The viewports and the renderer may still refer to this camera, so both are told to drop it
    // before its memory goes. The renderer forgets its view only when this camera is the current
    // one.
    engine* owner = serving_engine();
    if (owner && owner->viewports())
        owner->viewports()->unbind_camera(this);
    if (owner && owner->get_renderer() && owner->get_renderer()->current_camera_info() == as_icamera())
        owner->get_renderer()->forget_view();
}

// The object deletes itself without counting references, so it must have been created with new and
// must not be used afterwards.
void camera::release()
{
    delete this;
}

// Each answer converts to the requested base first, because with several bases the address of the
// interface can differ from that of the camera. An unknown or null iid gives false.
bool camera::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_icamera)
        return answer_interface(as_icamera(), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(as_visible(), out);
    return false;
}

int camera::draw()
{
    return 0;
}

int camera::render()
{
    return 0;
}

int camera::cull()
{
    return cull_stamp();
}

void camera::advance(float)
{
    update_view();
}

bool camera::step(int code, float amount)
{
    const CalVector face = _TRANSFORM3D::trFACE;
    // The mask 0x3CF leaves out bits 16 and 32, the two turns handled below. For the other codes
    // the base class moves the object first, and the eye and forward direction are then read back
    // from its new transform. The target is set 10 units ahead of the eye.
    if (code & 0x3CF) {
        visible_object::step(code, amount);
        m_eye = get_position();
        m_forward = rotate(face, get_rotation());
        look_at(m_eye + m_forward * 10.0f);
        // When the object's own up direction has come to oppose m_up, m_up is flipped. look_at has
        // already built a view with the old value, so the update_view at the end is what makes the
        // flip count.
        if (dot(rotate(_TRANSFORM3D::trUP, get_rotation()), m_up) < 0.0f)
            m_up = CalVector(-m_up.x, -m_up.y, -m_up.z);
    } else if (code == 16 || code == 32) {
        CalQuaternion turned = get_rotation();
        // The turn is about m_up, not the object's own axis: code 16 turns by -amount and 32 by
        // +amount. The position stays as it is.
        turned *= quaternion_from_axis_angle(m_up, code == 16 ? -amount : amount);
        set_rotation(turned);
        m_forward = rotate(face, get_rotation());
        look_at(m_eye + m_forward * 10.0f);
    }
    update_view();
    return false;
}

CalVector camera::get_right_vector()
{
    // The cross product of the viewing direction and up, not normalized: its length grows with the
    // distance from eye to target.
    return (m_at - m_eye) % m_up;
}

CalVector camera::get_left_vector()
{
    const CalVector right = get_right_vector();
    return CalVector(-right.x, -right.y, -right.z);
}

CalVector camera::get_up()
{
    return m_up;
}

CalVector camera::get_eye()
{
    return m_eye;
}

CalVector camera::get_at()
{
    return m_at;
}

float camera::get_fov()
{
    return m_fov;
}

float camera::get_depth(CalVector point)
{
    // Equal planes would make the division below one by zero.
    if (m_near == m_far)
        return -1.0f;
    // Index 5 is the near plane in the order update_planes writes. Its normal has unit length, so
    // s is the distance beyond that plane: with near 1 and far 101, s = 25 gives a depth of 0.25.
    // Points outside the range give -1.
    const _plane_t& near_plane = m_planes[5];
    const float s = dot(near_plane.normal, point) + near_plane.d;
    if (s >= 0.0f && s <= m_far - m_near)
        return s / (m_far - m_near);
    return -1.0f;
}

void camera::project_box(_box3d box, RECT* rect, const _matrix3d* world)
{
    // box is a copy, so filling its corners leaves the caller's box unchanged.
    box.fill_verts();
    project_vectors(box.verts, 8, rect, world);
}

void camera::project_points(const void* points, int stride, int count, RECT* rect, const _matrix3d* world)
{
    if (!m_viewport || count <= 0 || !points || !rect)
        return;
    const float w = static_cast<float>(m_viewport->get_width());
    const float h = static_cast<float>(m_viewport->get_height());
    const _matrix3d unit;
    const auto* bytes = static_cast<const unsigned char*>(points);
    for (int i = 0; i < count; ++i) {
        CalVector p;
        // stride is in bytes, so points may sit inside larger vertex records. Copying the three
        // floats avoids any demand on the alignment of the source.
        std::memcpy(&p.x, bytes + static_cast<size_t>(i) * static_cast<size_t>(stride), 3 * sizeof(float));
        float out[4];
        project_point(out, p, world ? world : &unit, w, h);
        const LONG x = static_cast<LONG>(out[0]);
        const LONG y = static_cast<LONG>(out[1]);
        // The first point starts the rectangle, so it needs no artificial limits; on an early
        // return above rect is left untouched.
        if (i == 0) {
            *rect = { x, y, x, y };
            continue;
        }
        rect->left = std::min(rect->left, x);
        rect->top = std::min(rect->top, y);
        rect->right = std::max(rect->right, x);
        rect->bottom = std::max(rect->bottom, y);
    }
}

void camera::project_vectors(const CalVector* points, int count, RECT* rect, const _matrix3d* world)
{
    // The stride of 12 relies on a CalVector being exactly three packed floats.
    project_points(points, 12, count, rect, world);
}

void camera::set_clip_planes(float near_plane, float far_plane)
{
    // The current mode decides which projection is rebuilt, so changing the planes does not switch
    // between perspective and orthographic.
    if (m_projection_mode == 0)
        set_perspective(m_fov, m_aspect, near_plane, far_plane);
    else
        set_ortho(m_ortho_width, m_ortho_height, near_plane, far_plane);
}

void camera::get_pick_ray(CalVector* origin, CalVector* direction, int x, int y)
{
    if (!origin || !direction)
        return;
    if (!m_viewport) {
        *origin = m_forward;
        return;
    }
    const float w = static_cast<float>(m_viewport->get_width());
    const float h = static_cast<float>(m_viewport->get_height());
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &m_view);
    // Pixels map to -1 to 1 with y still growing downwards: in a viewport 800 wide, x = 600 gives
    // sx = 0.5. Both branches negate the y part to get the upward view axis.
    const float sx = 2.0f * static_cast<float>(x) / w - 1.0f;
    const float sy = 2.0f * static_cast<float>(y) / h - 1.0f;
    if (m_projection_mode == 0) {
        // Dividing by the projection's scale factors undoes the field of view and gives the offset
        // at depth 1. The resulting direction is not normalized, so callers that need unit length
        // must scale it.
        const float px = sx / m_projection._11;
        const float py = sy / m_projection._22;
        *origin = CalVector(inverse._41, inverse._42, inverse._43);
        // The view-space direction (px, -py, -1) in world space.
        *direction = CalVector(px * inverse._11 - py * inverse._21 - inverse._31,
                               px * inverse._12 - py * inverse._22 - inverse._32,
                               px * inverse._13 - py * inverse._23 - inverse._33);
        return;
    }
    // Orthographic rays are parallel, so the pixel moves the origin instead: with a width of 800,
    // sx = 0.5 gives fx = 200. Subtracting the two transformed points cancels the translation and
    // leaves the view's -z direction.
    const float fx = sx * m_ortho_width / 2.0f;
    const float fy = -sy * m_ortho_height / 2.0f;
    *origin = point_through(CalVector(fx, fy, 0), inverse);
    *direction = point_through(CalVector(fx, fy, -1), inverse) - *origin;
}

void camera::project_point_array(const CalVector* points, float* out, int count, bool use_world)
{
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!points || !out || !device)
        return;
    _matrix3d world;
    if (use_world) {
        D3DMATRIX m;
        if (SUCCEEDED(device->GetTransform(D3DTS_WORLD, &m)))
            world = m;
    }
    D3DVIEWPORT8 vp {};
    device->GetViewport(&vp);
    // out needs room for four floats per point. This goes straight to transform_to_screen, so
    // unlike project_point it applies no adjustment by the renderer's current viewport.
    for (int i = 0; i < count; ++i)
        transform_to_screen(out + 4 * i, points[i], &world, static_cast<float>(vp.Width),
                            static_cast<float>(vp.Height));
}

void camera::transform_to_screen(float* out, CalVector point, const _matrix3d* world, float width, float height)
{
    if (!out)
        return;
    const D3DXMATRIX w = world ? static_cast<D3DXMATRIX>(*world) : identity();
    // Vectors are rows here, so the matrices apply from left to right: world, view, projection.
    const D3DXMATRIX all = w * m_view * m_projection;
    const D3DXVECTOR4 in { point.x, point.y, point.z, 1.0f };
    D3DXVECTOR4 v;
    D3DXVec4Transform(&v, &in, &all);
    // The reciprocal of w is also returned in out[3]; in perspective it is negative for a point
    // behind the eye, which x and y alone do not show.
    const float r = 1.0f / v.w;
    // In an 800 by 600 area, normalized x = 0.5 and y = 0.5 give (600, 150); y is flipped because
    // screen rows grow downwards.
    out[0] = (v.x * r + 1.0f) * width / 2.0f;
    out[1] = height / 2.0f - height * (v.y * r) / 2.0f;
    out[2] = v.z * r;
    out[3] = r;
}

void camera::project_in_device_viewport(float* out, CalVector point, const _matrix3d* world)
{
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    // Without a device the viewport stays zero, and the point is projected into an area of size 0.
    D3DVIEWPORT8 vp {};
    if (device)
        device->GetViewport(&vp);
    project_point(out, point, world, static_cast<float>(vp.Width), static_cast<float>(vp.Height));
}

void camera::project_point(float* out, CalVector point, const _matrix3d* world, float width, float height)
{
    // The first step uses only the given size. The renderer's current viewport, which need not be
    // m_viewport, then adjusts the result in place; without one the result stands.
    transform_to_screen(out, point, world, width, height);
    renderer* r = get_renderer();
    if (iviewport* current = r ? r->current_viewport_info() : nullptr; current && out)
        current->to_screen_2(out);
}

namespace {

_matrix3d device_world(renderer* r)
{
    // A default matrix is returned when there is no renderer or device, or when the device does
    // not give its world transform.
    _matrix3d world;
    D3DMATRIX m;
    if (r && r->get_device() && SUCCEEDED(r->get_device()->GetTransform(D3DTS_WORLD, &m)))
        world = m;
    return world;
}

} // namespace

void camera::project_point_world(float* out, CalVector point, bool use_world)
{
    const _matrix3d world = use_world ? device_world(get_renderer()) : _matrix3d();
    project_in_device_viewport(out, point, &world);
}

void camera::project_with_world(float* out, CalVector point, float width, float height)
{
    const _matrix3d world = device_world(get_renderer());
    project_point(out, point, &world, width, height);
}

void camera::set_viewport(iviewport* viewport)
{
    // Only the pointer is kept, and the destructor does not delete it. The projection is not
    // rebuilt here; the viewport's proportions are read at the next set_perspective.
    m_viewport = viewport;
}

iviewport* camera::get_viewport()
{
    return m_viewport;
}

void camera::set_fov_y_degrees(float degrees)
{
    m_second_limit = degrees * degree_factor;
}

void camera::set_pitch_limit_degrees(float degrees)
{
    // Takes effect the next time orient_towards runs; the present rotation is not clamped again
    // here.
    m_pitch_limit = degrees * degree_factor;
}

void camera::set_up(CalVector up)
{
    m_up = up;
    update_view();
}

void camera::orient_towards(const CalVector& d)
{
    const float length = d.length();
    // The angle above the horizontal: d = (3, 0, 4) has length 5 and gives asin(0.8), about 0.927
    // radians. The inner clamp keeps rounding from pushing the ratio outside the domain of asin,
    // and a zero d counts as level.
    float pitch = length > 0.0f ? std::asin(std::clamp(d.z / length, -1.0f, 1.0f)) : 0.0f;
    pitch = std::clamp(pitch, -m_pitch_limit, m_pitch_limit);
    CalQuaternion rotation = quaternion_from_axis_angle(_TRANSFORM3D::trLEFT, pitch);
    const CalVector h = normalized(CalVector(d.x, d.y, 0));
    // Directly opposed vectors fix no single axis of rotation, so that case gets a half-turn about
    // trUP. A heading already along trFACE needs no yaw, and a zero h gives no heading to turn to.
    const float facing = dot(_TRANSFORM3D::trFACE, h);
    if (facing < -0.99999f)
        rotation *= quaternion_from_axis_angle(_TRANSFORM3D::trUP, 3.14159265f);
    else if (facing <= 0.99999f && lengthsq(h) > 0.0f)
        rotation *= quaternion_from_vectors(_TRANSFORM3D::trFACE, h);
    set_rotation(rotation);
}

void camera::look_at(CalVector target)
{
    // Rotation comes first because m_forward is derived from it. m_eye must already hold its final
    // value, since the direction is measured from it.
    orient_towards(target - m_eye);
    m_forward = rotate(_TRANSFORM3D::trFACE, get_rotation());
    m_at = target;
    update_view();
}

void camera::set_eye(CalVector eye)
{
    // The object's position and m_eye are kept equal, and both are set before look_at turns the
    // camera back to its unchanged target.
    set_position(eye);
    m_eye = eye;
    look_at(m_at);
}

void camera::set_perspective_fov(float fov, float aspect)
{
    set_perspective(fov, aspect, m_near, m_far);
}

void camera::set_perspective(float fov, float aspect, float near_plane, float far_plane)
{
    m_fov = fov;
    m_near = near_plane;
    m_far = far_plane;
    m_projection_mode = 0;
    if (m_viewport && m_viewport->get_height() != 0)
        m_aspect = static_cast<float>(m_viewport->get_width()) / static_cast<float>(m_viewport->get_height());
    else
        m_aspect = aspect;
    // The stored field of view is the horizontal angle.
    D3DXMatrixPerspectiveFovRH(&m_projection, fov / aspect, aspect, near_plane, far_plane);
    update_planes();
}

void camera::set_ortho_size(float width, float height)
{
    set_ortho(width, height, m_near, m_far);
}

void camera::set_ortho(float width, float height, float near_plane, float far_plane)
{
    m_ortho_width = width;
    m_ortho_height = height;
    m_near = near_plane;
    m_far = far_plane;
    // The mode is recorded along with the size because set_clip_planes and get_pick_ray choose
    // their calculation by it.
    m_projection_mode = 1;
    D3DXMatrixOrthoRH(&m_projection, width, height, near_plane, far_plane);
    update_planes();
}

void camera::link_to_object(icollisionobject* object)
{
    if (!object) {
        m_flags &= ~object_flag::linked;
        m_linked = nullptr;
        return;
    }
    m_linked = visible_object_of(object);
    m_flags |= object_flag::linked;
}

void camera::follow_position(CalVector& eye, CalVector& at)
{
    // The results start as the present eye and target, so with no link, no scene or nothing met by
    // the ray the view stays where it is.
    eye = m_eye;
    at = m_at;
    if (!m_linked || !m_scene)
        return;
    scene* s = m_scene->self();
    const CalVector object = m_linked->get_world_position();
    // The ray starts at the object's x and y but at the height of the present target, and runs
    // outwards to the eye, so obstacles near the object are met first.
    const CalVector target(object.x, object.y, m_at.z);
    const float d2 = lengthsq(m_eye - target);
    const CalVector u = normalized(m_eye - target);
    // Ghosts and the followed object are out of the way while the ray looks
    // for what stands between; each gets its own flags back afterwards.
    std::vector<std::pair<visible_object*, uint32_t>> restored { { m_linked, m_linked->m_flags } };
    m_linked->m_flags |= object_flag::unpickable;
    for (int ghosts = 0; ghosts <= max_ghosts; ++ghosts) {
        // The distance is not limited to the eye, so something behind the camera can be met as
        // well; the comparison of h2 with d2 below separates the two cases.
        s->begin_pick_nearest(FLT_MAX);
        CalVector hit;
        _triangle3d face;
        icollisionobject* met = s->intersect(target, u, &hit, &face, 1);
        if (!met)
            break;
        visible_object* object_met = visible_object_of(met);
        void* found = nullptr;
        iobject3d* o3d = object_met && object_met->query_interface(&iid_iobject3d, &found)
            ? static_cast<iobject3d*>(found)
            : nullptr;
        // An object with bit 4 set is faded and looked through: it is made unpickable and the ray
        // is sent again. After 64 such objects the next one counts as an ordinary obstacle, which
        // ends the loop.
        if (o3d && (o3d->get_value_a() & 4) && ghosts < max_ghosts) {
            o3d->set_fade(0.3f);
            restored.emplace_back(object_met, object_met->m_flags);
            object_met->m_flags |= object_flag::unpickable;
            continue;
        }
        const float h2 = lengthsq(hit - m_at);
        if (h2 < d2) {
            // The eye goes one unit from the hit point towards the object, which keeps it in front
            // of the obstacle.
            eye = hit - u;
            // The ratio of squared distances draws the target in towards the object: h2 = 25 and
            // d2 = 100 give t = 0.25, so the target ends a quarter of the way from the object to
            // its old place.
            const float t = d2 != 0.0f ? h2 / d2 : 0.0f;
            at.x = object.x + t * (m_at.x - object.x);
            at.y = object.y + t * (m_at.y - object.y);
        } else {
            // The obstacle is no nearer than the eye, so the eye keeps its old distance along u,
            // now measured from m_at.
            eye = m_at + u * std::sqrt(d2);
        }
        break;
    }
    // Going backwards means that if an object were listed twice, its earliest saved flags would be
    // the ones left in place.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it)
        it->first->m_flags = it->second;
}

void camera::follow_link()
{
    CalVector eye;
    CalVector at;
    follow_position(eye, at);
    // set_eye first turns the camera to the old target; the look_at that follows supplies the
    // final direction from the new eye.
    set_eye(eye);
    look_at(at);
    update_view();
}

void camera::set_from_record(CalVector eye, CalVector at, CalVector up)
{
    m_world_bounds = _box3d();
    m_fov = 0.785f;
    set_eye(eye);
    look_at(at);
    set_up(up);
    update_view();
    // An assignment, so it replaces all flags, the linked one included. It comes last so that
    // flags changed by the calls above do not survive.
    m_flags = object_flag::moved;
}

bool camera::sees_object(icollisionobject* object)
{
    if (!object)
        return false;
    const _box3d bounds = object->get_bounds();
    const CalVector centre = bounds.center();
    const float k = (bounds.max.y - bounds.min.y) / 2.0f;
    // Up to three points are tried, starting at the centre, and the first visible one decides.
    // Without a scene no pass can succeed, so the answer is false.
    for (int i = 0; i < 3; ++i) {
        const CalVector target = centre + CalVector(0, 0, k * static_cast<float>(i) / 3.0f);
        float tnear = 0;
        float tfar = 0;
        if (bounds.ray_intersect(m_eye, normalized(target - m_eye), tnear, tfar) < 0)
            return false;
        if (!m_scene)
            continue;
        // The search is prepared again for each point, because the distance from the eye differs
        // from point to point.
        m_scene->begin_pick_first((target - m_eye).length());
        if (m_scene->is_point_visible(target))
            return true;
    }
    return false;
}

bool camera::can_see_object(icollisionobject* object)
{
    return sees_object(object);
}

bool camera::contains_point(CalVector point)
{
    // The plane normals point inwards, so a point must be strictly on the positive side of all
    // six; one lying exactly on a plane is outside.
    for (const _plane_t& plane : m_planes)
        if (dot(plane.normal, point) + plane.d <= 0.0f)
            return false;
    return true;
}

bool camera::contains_box(_box3d box)
{
    box.fill_verts();
    for (const CalVector& corner : box.verts)
        if (contains_point(corner))
            return true;
    // A box may cross the view with no corner inside, so it is refused only when all its corners
    // lie behind one plane. This is cautious: a box near an edge of the view can be accepted
    // although it is wholly outside.
    for (const _plane_t& plane : m_planes) {
        bool all_behind = true;
        for (const CalVector& corner : box.verts)
            if (dot(plane.normal, corner) + plane.d >= 0.0f) {
                all_behind = false;
                break;
            }
        if (all_behind)
            return false;
    }
    return true;
}

void camera::get_view_matrix(D3DMATRIX* out)
{
    if (out)
        *out = m_view;
}

void camera::get_projection_matrix(D3DMATRIX* out)
{
    if (out)
        *out = m_projection;
}

int camera::get_projection_mode()
{
    return m_projection_mode;
}

float camera::get_ortho_width()
{
    return m_ortho_width;
}

float camera::get_ortho_height()
{
    return m_ortho_height;
}

float camera::get_near()
{
    return m_near;
}

float camera::get_far()
{
    return m_far;
}

void camera::update_view()
{
    const D3DXVECTOR3 eye = d3dx(m_eye);
    const D3DXVECTOR3 at = d3dx(m_at);
    const D3DXVECTOR3 up = d3dx(m_up);
    // The view is built from m_eye, m_at and m_up, not from the object's rotation, so those three
    // must be current before this call.
    D3DXMatrixLookAtRH(&m_view, &eye, &at, &up);
    update_planes();
}

void camera::update_planes()
{
    // With row vectors, a point's clip coordinates are its products with the columns of this
    // matrix. Inside means -w <= x <= w, -w <= y <= w and 0 <= z <= w, and each plane is one of
    // these inequalities rearranged as a value that is not negative.
    const D3DXMATRIX m = m_view * m_projection;
    auto column = [&m](int k) { return D3DXVECTOR4 { m.m[0][k], m.m[1][k], m.m[2][k], m.m[3][k] }; };
    const D3DXVECTOR4 c0 = column(0);
    const D3DXVECTOR4 c1 = column(1);
    const D3DXVECTOR4 c2 = column(2);
    const D3DXVECTOR4 c3 = column(3);
    auto combine = [](const D3DXVECTOR4& a, const D3DXVECTOR4& b, float sign) {
        return D3DXVECTOR4 { a.x + sign * b.x, a.y + sign * b.y, a.z + sign * b.z, a.w + sign * b.w };
    };
    // Right, left, bottom, top, far, and near where Direct3D's depth starts (0 <= z).
    const D3DXVECTOR4 raw[6] = { combine(c3, c0, -1), combine(c3, c0, 1), combine(c3, c1, 1),
                                 combine(c3, c1, -1), combine(c3, c2, -1), c2 };
    for (int i = 0; i < 6; ++i) {
        // Unit normals turn the plane value into a true distance, which get_depth needs. A
        // degenerate plane becomes all zeros instead of dividing by zero, and contains_point then
        // refuses every point.
        const float length = std::sqrt(raw[i].x * raw[i].x + raw[i].y * raw[i].y + raw[i].z * raw[i].z);
        const float scale = length > 0.0f ? 1.0f / length : 0.0f;
        m_planes[i].normal = CalVector(raw[i].x * scale, raw[i].y * scale, raw[i].z * scale);
        m_planes[i].d = raw[i].w * scale;
    }
}

void camera::apply_transforms()
{
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!device)
        return;
    device->SetTransform(D3DTS_PROJECTION, &m_projection);
    device->SetTransform(D3DTS_VIEW, &m_view);
}

bool camera::load(const char* name)
{
    ireslibrary* library = get_resource_library();
    ifile* file = library && name ? library->open(name) : nullptr;
    if (!file)
        return false;
    const bool read = read_definition(file);
    // The file is closed whatever the reading returned, and only after it, since the tokenizer
    // works on the open file.
    library->close(file);
    return read;
}

bool camera::read_definition(ifile* file)
{
    // Starting from the present eye and target lets a file give only the coordinates it changes.
    // The width and height count only for an orthographic camera.
    CalVector eye = m_eye;
    CalVector at = m_at;
    bool has_fov = false;
    float fov_degrees = 0.0f;
    float width = 800.0f;
    float height = 600.0f;
    bool ortho = false;
    markup_file_tokenizer reader(file, max_definition_bytes);
    reader.next_tag();
    while (reader.read_element()) {
        // Closing tags are passed over; the attributes are taken from the other tags of the two
        // known elements.
        if (reader.flags() & markup_tag::flag_close)
            continue;
        const std::string element = lower(reader.get_name().c_str());
        const bool is_camera = element == "camera";
        const bool is_link = element == "link_params";
        if (!is_camera && !is_link)
            continue;
        for (int i = 0; i < reader.attribute_count(); ++i) {
            const std::string key = lower(reader.attribute_name(i).c_str());
            const shared_string text = reader.attribute_value(i);
            // Every attribute is parsed as a number up front; for text ones such as "type" and
            // "name" the number goes unused.
            const float value = static_cast<float>(parse_number(text.c_str()));
            if (is_camera) {
                if (key == "eye_x") eye.x = value;
                else if (key == "eye_y") eye.y = value;
                else if (key == "eye_z") eye.z = value;
                else if (key == "at_x") at.x = value;
                else if (key == "at_y") at.y = value;
                else if (key == "at_z") at.z = value;
                else if (key == "fov") has_fov = true, fov_degrees = value;
                else if (key == "width") width = value;
                else if (key == "height") height = value;
                else if (key == "type") ortho = lower(text.c_str()) == "ortho";
                continue;
            }
            // Link values go straight into m_link_parameters, while the camera values wait in
            // locals until the whole file has been read.
            m_link_parameters.given = true;
            link_record& link = m_link_parameters;
            if (key == "eye_x") link.eye.x = value;
            else if (key == "eye_y") link.eye.y = value;
            else if (key == "eye_z") link.eye.z = value;
            else if (key == "at_x") link.at.x = value;
            else if (key == "at_y") link.at.y = value;
            else if (key == "at_z") link.at.z = value;
            else if (key == "pos_x") link.position.x = value;
            else if (key == "pos_y") link.position.y = value;
            else if (key == "pos_z") link.position.z = value;
            else if (key == "rtn_x") link.rotation.x = value;
            else if (key == "rtn_y") link.rotation.y = value;
            else if (key == "rtn_z") link.rotation.z = value;
            else if (key == "rtn_w") link.rotation.w = value;
            else if (key == "name") link.bone = text.c_str();
        }
    }
    // The up vector is reset to z before set_eye and look_at, because both build the view matrix
    // from it.
    m_up = CalVector(0, 0, 1);
    set_eye(eye);
    look_at(at);
    m_near = 1.1f;
    m_far = 10000.0f;
    if (ortho)
        set_ortho(width, height, 1.1f, 10000.0f);
    else
        // Without "fov" the camera keeps the field of view it has.
        set_perspective(has_fov ? fov_degrees * degree_factor : m_fov, 1.33f, 1.1f, 10000.0f);
    update_view();
    return true;
}

} // namespace yarro3d
