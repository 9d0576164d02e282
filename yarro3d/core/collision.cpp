/*
 * Finds the first contact of a moving axis-aligned box with a still box. The axis-aligned case
 * goes to the box's own test; the oriented case is worked out here, first corners against faces in
 * both directions, then edges against edges. Its tests share the caller's parameter as a falling
 * limit: each accepted contact lowers it, and later ones must come strictly earlier to replace the
 * normal and point.
 */
#include "yarro3d/core/collision.h"

#include "yarro3d/cal3d/vector_ops.h"

namespace yarro3d {

namespace {

// Corners and edges turned further away from the movement than this are not tested.
constexpr float facing_limit = -0.70710677f;

} // namespace

int collide_box_box(const _box3d& moving, const _box3d& still, const CalVector& direction, float* parameter,
                    CalVector& normal, CalVector& point)
{
    if (!parameter)
        return -1;
    return moving.collide(still, direction, *parameter, normal, point);
}

int collide_box_oriented(const _box3d& moving, const oriented_box& still, const CalVector& direction,
                         float* parameter, CalVector& normal, CalVector& point)
{
    if (!parameter)
        return -1;
    float& t = *parameter;
    const CalVector back = CalVector() - direction;
    int result = -1;
    for (int i = 0; i < 8; ++i) {
        float tnear = 0;
        float tfar = 0;
        // For unit vectors the limit is the cosine of 135 degrees, so only corners facing nearly
        // backwards are skipped.
        if (_box3d::normals[i] * direction > facing_limit) {
            const int face = still.ray_intersect(moving.verts[i], direction, tnear, tfar);
            if (face >= 0 && tnear >= 0 && tnear < t) {
                t = tnear;
                point = moving.verts[i] + direction * tnear;
                normal = still.face_normals[face];
                result = 1;
            }
        }
        if (-(still.normals[i] * direction) > facing_limit) {
            // Seen from the moving box, the still corners come towards it, so their rays run
            // against the direction of movement.
            const int face = moving.ray_intersect(still.corners[i], back, tnear, tfar);
            if (face >= 0 && tnear >= 0 && tnear < t) {
                t = tnear;
                point = still.corners[i] - direction * tnear;
                // The index wraps round the six faces: face 1 takes normal 4, face 5 takes normal
                // 2.
                normal = _box3d::facenorm[(face + 3) % 6];
                result = 1;
            }
        }
    }
    for (int e = 0; e < 12; ++e) {
        if (_box3d::edgenorm[e] * direction <= facing_limit)
            continue;
        const CalVector a0 = moving.verts[_box3d::edgevert[e][0]] + _box3d::edgedirth[e];
        const CalVector a1 = moving.verts[_box3d::edgevert[e][1]] - _box3d::edgedirth[e];
        for (int l = 0; l < 12; ++l) {
            if (-(still.edge_normals[l] * direction) <= facing_limit)
                continue;
            const CalVector b0 = still.corners[_box3d::edgevert[l][0]] + still.edge_thresholds[l];
            const CalVector b1 = still.corners[_box3d::edgevert[l][1]] - still.edge_thresholds[l];
            float p = 0;
            CalVector hit;
            if (_box3d::edge_collision(a0, a1, direction, b0, b1, p, hit) == 1 && p < t) {
                t = p;
                point = hit;
                // The cross product is perpendicular to both edges, but its sign depends on which
                // way they run; it is turned to point against the movement.
                normal = _box3d::edgedir[e] % still.edge_directions[l];
                if (normal * direction >= 0)
                    invert(normal);
                result = 1;
            }
        }
    }
    return result;
}

} // namespace yarro3d
