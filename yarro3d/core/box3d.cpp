/*
 * Implements an axis-aligned box given by two corners, with overlap, ray and swept collision
 * tests. Beside min and max it keeps eight corner points, which the transforms and the collision
 * tests work on; they are refreshed by fill_verts and do not follow other changes to the box. The
 * static tables describe corners, faces and edges in one shared numbering, and the tests index
 * them in parallel. A swept test casts corners along the motion as rays and then tries edge
 * against edge, keeping the smallest motion parameter found.
 */
#include "yarro3d/core/box3d.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// One over the square root of three, so a corner normal with three such parts has length one.
constexpr float k = 0.57735026f;
// One over the square root of two, which does the same for edge normals with two parts.
constexpr float c = 0.70710677f;
// Serves both as the slack in intersect and as the length cut from each end of an edge in the
// swept tests.
constexpr float e = 0.01f;
// A corner or edge takes part in a swept test unless it faces away from the motion.
constexpr float facing_limit = -0.70710677f;

} // namespace

// Corner numbers are those of get_vert, and the rows match facenorm. Row 0 lists 6, 2, 3 and 7,
// the four corners at max.x, and its normal is +x.
const int _box3d::facevert[6][4] = { { 6, 2, 3, 7 }, { 5, 1, 2, 6 }, { 5, 6, 7, 4 }, { 4, 0, 1, 5 }, { 3, 0, 4, 7 },
    { 3, 2, 1, 0 } };
// Each row runs from its first to its second corner in the direction given by edgedir. Row 0 goes
// from 0 to 4, along +z. The edge tables share this order and must be changed together.
const int _box3d::edgevert[12][2] = { { 0, 4 }, { 4, 7 }, { 7, 3 }, { 3, 0 }, { 6, 5 }, { 5, 1 }, { 1, 2 }, { 2, 6 },
    { 0, 1 }, { 5, 4 }, { 2, 3 }, { 7, 6 } };
// Outward diagonals by corner number: corner 5 lies at min.x, max.y, max.z and has (-k, k, k).
const CalVector _box3d::normals[8] = { { -k, -k, -k }, { -k, k, -k }, { k, k, -k }, { k, -k, -k }, { -k, -k, k },
    { -k, k, k }, { k, k, k }, { k, -k, k } };
// The positive axes come first, then the negative ones, so face i and face (i + 3) % 6 are
// opposite. ray_intersect and collide rely on this.
const CalVector _box3d::facenorm[6] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 },
    { 0, 0, -1 } };
const CalVector _box3d::edgenorm[12] = { { -c, -c, 0 }, { 0, -c, c }, { c, -c, 0 }, { 0, -c, -c }, { 0, c, c },
    { -c, c, 0 }, { 0, c, -c }, { c, c, 0 }, { -c, 0, -c }, { -c, 0, c }, { c, 0, -c }, { c, 0, c } };
const CalVector _box3d::edgedir[12] = { { 0, 0, 1 }, { 1, 0, 0 }, { 0, 0, -1 }, { -1, 0, 0 }, { -1, 0, 0 },
    { 0, 0, -1 }, { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, -1, 0 }, { 0, 1, 0 } };
// The edge direction scaled to the length e, used to pull both ends inwards.
const CalVector _box3d::edgedirth[12] = { { 0, 0, e }, { e, 0, 0 }, { 0, 0, -e }, { -e, 0, 0 }, { -e, 0, 0 },
    { 0, 0, -e }, { e, 0, 0 }, { 0, 0, e }, { 0, e, 0 }, { 0, -e, 0 }, { 0, -e, 0 }, { 0, e, 0 } };

_box3d::_box3d() = default;

_box3d::_box3d(const CalVector& a, const CalVector& b)
    : min(a)
    , max(b)
{
}

_box3d::_box3d(const _box3d& other)
{
    *this = other;
}

_box3d::~_box3d() = default;

_box3d& _box3d::operator=(const _box3d& other)
{
    // The corner points are copied too, so a rotated set of corners survives the copy.
    min = other.min;
    max = other.max;
    for (int i = 0; i < 8; ++i)
        verts[i] = other.verts[i];
    return *this;
}

void _box3d::set(const CalVector& a, const CalVector& b)
{
    // The corner points keep their old values; call fill_verts before a test that reads them.
    min = a;
    max = b;
}

_box3d _box3d::init(const CalVector& centre, float r)
{
    return init(centre, CalVector(r, r, r));
}

_box3d _box3d::init(const CalVector& centre, const CalVector& half)
{
    // The object itself is changed and a copy of it is returned, so further calls on the result do
    // not reach this box.
    min = centre - half;
    max = centre + half;
    return *this;
}

_box3d _box3d::init(const CalVector* points, int n)
{
    if (n == 0)
        return *this;
    min = points[0];
    max = points[0];
    for (int i = 1; i < 8; ++i) {
        yarro3d::minimize(min, points[i]);
        yarro3d::maximize(max, points[i]);
    }
    return *this;
}

void _box3d::align()
{
    // Fits min and max around the corner points, the reverse of fill_verts. The corner points stay
    // as they are.
    min = verts[0];
    max = verts[0];
    for (int i = 1; i < 8; ++i) {
        yarro3d::minimize(min, verts[i]);
        yarro3d::maximize(max, verts[i]);
    }
}

void _box3d::fill_verts()
{
    for (int i = 0; i < 8; ++i)
        verts[i] = get_vert(i);
}

_box3d _box3d::append(const _box3d& b)
{
    yarro3d::minimize(min, b.min);
    yarro3d::maximize(max, b.max);
    return *this;
}

void _box3d::add(const CalVector& p)
{
    yarro3d::minimize(min, p);
    yarro3d::maximize(max, p);
}

bool _box3d::contain(const CalVector& p) const
{
    // The borders count as inside.
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
}

bool _box3d::contain(const _box3d& b) const
{
    // For an ordered box the two extreme corners are enough, as its other points lie between them.
    return contain(b.min) && contain(b.max);
}

bool _box3d::intersect(const _box3d& b) const
{
    // Boxes are apart if a gap shows on one axis. With the slack e, a gap of 0.005 still counts as
    // touching and one of 0.02 does not.
    for (int i = 0; i < 3; ++i)
        if (b.max[i] + e < min[i] || b.min[i] - e > max[i])
            return false;
    return true;
}

bool _box3d::is_flat() const
{
    return height() < 0.1f || width() < 0.1f || length() < 0.1f;
}

CalVector _box3d::center() const
{
    return (min + max) / 2;
}

float _box3d::width() const
{
    return max.x - min.x;
}

float _box3d::height() const
{
    return max.y - min.y;
}

float _box3d::length() const
{
    return max.z - min.z;
}

float _box3d::maxdim() const
{
    return std::max({ width(), height(), length() });
}

float _box3d::maxdimXZ() const
{
    return std::max(width(), length());
}

CalVector _box3d::get_vert(int i) const
{
    // An invalid number yields a default vector instead of a corner.
    if (i < 0 || i > 7)
        return CalVector();
    // Bit 2 of the number picks z; x and y follow 0 (min, min), 1 (min, max), 2 (max, max), 3 (max, min).
    const int corner = i & 3;
    return CalVector(corner >= 2 ? max.x : min.x, corner == 1 || corner == 2 ? max.y : min.y, i >= 4 ? max.z : min.z);
}

_box3d _box3d::transform(const CalQuaternion& q, const CalVector& t)
{
    // Starts from min and max, not from the stored corners, so repeated rotations enlarge the box.
    // A square of side 2 turned by 45 degrees gets a side of about 2.83, and after another 45
    // degrees 4.
    fill_verts();
    for (CalVector& corner : verts) {
        corner *= q;
        corner += t;
    }
    align();
    return *this;
}

_box3d _box3d::transform(const CalQuaternion& q, const CalVector& t, const CalVector& s)
{
    fill_verts();
    for (CalVector& corner : verts) {
        corner *= q;
        // Scaling comes after the rotation and so acts along the fixed axes, not along those of
        // the turned box. The translation is added last and is not scaled.
        corner.set(corner.x * s.x, corner.y * s.y, corner.z * s.z);
        corner += t;
    }
    align();
    return *this;
}

_box3d _box3d::transform(const D3DXMATRIX& m)
{
    fill_verts();
    for (CalVector& corner : verts)
        yarro3d::transform(corner, m);
    align();
    return *this;
}

_box3d _box3d::temporary(const _box3d& b, const CalVector& v, float t)
{
    // The box at parameter t, joined below with the one at the start. For x from 0 to 1, v.x = 4
    // and t = 0.5 the result spans 0 to 3. It covers the whole straight path, and b is not
    // changed.
    _box3d moved(b.min + v * t, b.max + v * t);
    _box3d result(b.min, b.max);
    result.append(moved);
    return result;
}

_box2d _box3d::projectionXY() const
{
    _box2d r;
    r.min_u = min.x, r.min_v = min.y, r.max_u = max.x, r.max_v = max.y;
    return r;
}

_box2d _box3d::projectionXZ() const
{
    _box2d r;
    r.min_u = min.x, r.min_v = min.z, r.max_u = max.x, r.max_v = max.z;
    return r;
}

_box2d _box3d::projectionYZ() const
{
    _box2d r;
    r.min_u = min.y, r.min_v = min.z, r.max_u = max.y, r.max_v = max.z;
    return r;
}

void _box3d::set_proj(bool a, bool b, bool c, const _box2d& r)
{
    int u;
    int v;
    // Picks the two axes to resize. At least two of the flags must be set, otherwise the box is
    // left alone.
    if (b && c) {
        u = 2, v = 0;
    } else if (a && b && !c) {
        u = 0, v = 1;
    } else if (a && !b && c) {
        u = 1, v = 2;
    } else {
        return;
    }
    // Only the size of r is used, not its place: with the centre at 5 and r from 0 to 4, the axis
    // becomes 3 to 7. The third axis keeps its range.
    const CalVector centre = center();
    const float half_u = (r.max_u - r.min_u) / 2;
    const float half_v = (r.max_v - r.min_v) / 2;
    min[u] = centre[u] - half_u;
    max[u] = centre[u] + half_u;
    min[v] = centre[v] - half_v;
    max[v] = centre[v] + half_v;
}

_box3d _box3d::get_portion(int i) const
{
    // Portions are numbered from 1 to 8, one more than the corner they reach. Portion 7 spans from
    // the centre to corner 6, the one at max on all axes.
    if (i < 1 || i > 8)
        return _box3d();
    CalVector low = center();
    CalVector high = low;
    const CalVector corner = get_vert(i - 1);
    yarro3d::minimize(low, corner);
    yarro3d::maximize(high, corner);
    return _box3d(low, high);
}

void _box3d::make_max_box(bool x, bool y, bool z)
{
    const float m = maxdim();
    // Holds full extents, which are halved in the next call. A box of 2 by 4 by 6 with only x set
    // becomes 6 by 4 by 6 around the same centre.
    const CalVector half(x ? m : width(), y ? m : height(), z ? m : length());
    init(center(), half / 2);
}

_box3d _box3d::operator+(const CalVector& v)
{
    return _box3d(min + v, max + v);
}

_box3d _box3d::operator-(const CalVector& v) const
{
    return _box3d(min - v, max - v);
}

void _box3d::operator+=(const CalVector& v)
{
    // Only min and max move; the corner points do not.
    min += v;
    max += v;
}

void _box3d::operator-=(const CalVector& v)
{
    min -= v;
    max -= v;
}

int _box3d::operator==(const _box3d& b) const
{
    // The corner points take no part in the comparison.
    return min == b.min && max == b.max ? 1 : 0;
}

int _box3d::operator!=(const _box3d& b) const
{
    return *this == b ? 0 : 1;
}

int _box3d::ray_intersect(const CalVector& o, const CalVector& d, float& tnear, float& tfar) const
{
    // Intersects the ray with the three pairs of parallel planes and keeps the latest entry and
    // the earliest exit. It returns the index in facenorm of the face entered, or -1 for a miss.
    // Both parameters are in units of d.
    tnear = -1e10f;
    tfar = 1e10f;
    int face = 1;
    for (int i = 0; i < 3; ++i) {
        // A ray nearly parallel to these planes cannot cross them: it misses if it starts outside
        // and is not limited by this axis otherwise. This also avoids dividing by zero.
        if (d[i] > -0.0001f && d[i] < 0.0001f) {
            if (o[i] < min[i] || o[i] > max[i])
                return -1;
            continue;
        }
        const float t1 = (min[i] - o[i]) / d[i];
        const float t2 = (max[i] - o[i]) / d[i];
        const bool first_near = t1 < t2;
        const float near_t = first_near ? t1 : t2;
        const float far_t = first_near ? t2 : t1;
        if (near_t > tnear) {
            tnear = near_t;
            // Entering through the min plane means the face with the negative normal, hence i + 3.
            // From x = -1 with d.x = 2 towards a box from 0 to 1, t1 is 0.5 and t2 is 1, so entry
            // is at 0.5 through face 3.
            face = first_near ? i + 3 : i;
        }
        if (far_t < tfar)
            tfar = far_t;
        // The box is missed if an exit comes before an entry, or lies behind the start. A start
        // inside the box passes, with a negative tnear.
        if (tnear > tfar || tfar < 0.0001f)
            return -1;
    }
    if (tnear > tfar || tfar < 0.0001f)
        return -1;
    return face;
}

int _box3d::ray_intersect(const CalVector& o, const CalVector& d, CalVector& hit, CalVector& normal) const
{
    float tnear;
    float tfar;
    const int face = ray_intersect(o, d, tnear, tfar);
    if (face < 0)
        return -1;
    _plane_t plane;
    // On a negative face the outward normal is reversed, so the distance is -min rather than min.
    plane.from_normal(facenorm[face], face < 3 ? max[face] : -min[face - 3]);
    normal = facenorm[face];
    float t;
    if (plane.ray_intersect(o, d, hit, t) == 1)
        return 1;
    // If the plane does not report a hit from this side, the same plane is tried with its
    // direction reversed. The normal handed back is then reversed as well.
    yarro3d::invert(normal);
    yarro3d::invert(plane.normal);
    plane.d = -plane.d;
    return plane.ray_intersect(o, d, hit, t);
}

int _box3d::edge_collision(const CalVector& a0, const CalVector& a1, const CalVector& v, const CalVector& b0,
                           const CalVector& b1, float& t, CalVector& hit)
{
    // The moving edge a sweeps out a plane spanned by itself and v. The fixed edge b is cut with
    // that plane, then t is the parameter at which a reaches the cut.
    const CalVector edge = a1 - a0;
    const CalVector n = yarro3d::normalized(edge % v);
    const float da = n * a0;
    // Both ends of b strictly on one side of the plane means no crossing.
    if ((n * b1 - da) * (n * b0 - da) > 0)
        return -1;
    const CalVector u = yarro3d::normalized(b1 - b0);
    const float nu = n * u;
    if (nu == 0)
        return -1;
    hit = b0 + u * ((da - n * b0) / nu);

    // Work in the plane of the two axes that n leans on least.
    const float ax = std::fabs(n.x);
    const float ay = std::fabs(n.y);
    const float az = std::fabs(n.z);
    const int largest_xy = ax > ay ? 0 : 1;
    // Dropping the axis where n is largest leaves the projection in which the swept area is least
    // squeezed.
    const int dropped = az > (largest_xy == 0 ? ax : ay) ? 2 : largest_xy;
    int m;
    int kk;
    if (dropped == 0)
        m = 2, kk = 1;
    else if (dropped == 1)
        m = 2, kk = 0;
    else
        m = 1, kk = 0;

    // Solves hit - a0 = edge * r + v * s for s. For a from (0, 0, 0) to (0, 0, 2), v = (4, 0, 0)
    // and b from (1, -1, 1) to (1, 1, 1), the cut is (1, 0, 1) and s is 0.25.
    const float s = ((hit[m] - a0[m]) * edge[kk] - (hit[kk] - a0[kk]) * edge[m]) / (v[m] * edge[kk] - edge[m] * v[kk]);
    t = s;
    // A negative parameter would mean the contact lies behind the motion; the sign bit also
    // rejects -0.
    if (std::signbit(s))
        return -1;
    // Moves the contact back to where it lies on a before the motion, (0, 0, 1) in the example.
    // The vectors to both ends point in opposite directions only if it is strictly between them.
    hit = hit - v * s;
    return (a0 - hit) * (a1 - hit) < 0 ? 1 : -1;
}

int _box3d::collide(const _box3d& b, const CalVector& v, float& t, CalVector& normal, CalVector& hit) const
{
    // Reads the stored corners as well as min and max of both boxes, so both sets must be up to
    // date. On entry t is the upper limit; it shrinks with each nearer contact, and t, normal and
    // hit stay untouched if there is none.
    int result = -1;
    for (int i = 0; i < 8; ++i) {
        const float facing = normals[i] * v;
        float tnear;
        float tfar;
        if (facing > facing_limit) {
            const int face = b.ray_intersect(verts[i], v, tnear, tfar);
            if (face >= 0 && tnear >= 0 && tnear < t) {
                t = tnear;
                result = 1;
                hit = verts[i] + v * tnear;
                normal = facenorm[face];
            }
        }
        if (-facing > facing_limit) {
            // Corners of b are tested in the frame of b: seen from there, this box stands still
            // and they move by -v.
            const CalVector back = CalVector() - v;
            const int face = ray_intersect(b.verts[i], back, tnear, tfar);
            if (face >= 0 && tnear >= 0 && tnear < t) {
                t = tnear;
                result = 1;
                hit = b.verts[i] - v * tnear;
                // The ray met a face of this box, so the opposite normal is taken to point against
                // the motion. Moving along +x, it meets face 0 here and gives face 3, which is -x.
                normal = facenorm[(face + 3) % 6];
            }
        }
    }

    for (int ea = 0; ea < 12; ++ea) {
        if (edgenorm[ea] * v <= facing_limit)
            continue;
        // The shortened ends keep edges from matching right at a corner, where the ray tests above
        // apply.
        const CalVector a0 = verts[edgevert[ea][0]] + edgedirth[ea];
        const CalVector a1 = verts[edgevert[ea][1]] - edgedirth[ea];
        for (int eb = 0; eb < 12; ++eb) {
            if (-(edgenorm[eb] * v) <= facing_limit)
                continue;
            const CalVector b0 = b.verts[edgevert[eb][0]] + edgedirth[eb];
            const CalVector b1 = b.verts[edgevert[eb][1]] - edgedirth[eb];
            float p;
            CalVector point;
            if (edge_collision(a0, a1, v, b0, b1, p, point) == 1 && p < t) {
                result = 1;
                hit = point;
                t = p;
                normal = edgedir[ea] % edgedir[eb];
                // The cross product may point either way, so it is turned against the motion.
                if (normal * v >= 0)
                    yarro3d::invert(normal);
            }
        }
    }
    return result;
}

int _box3d::collide(std::vector<_triangle3d>& triangles, const CalVector& v, float& t, CalVector& normal,
                    CalVector& hit)
{
    float best = FLT_MAX;
    float best_facing = 0;
    // Bounds the whole path up to t, so triangles away from it are skipped cheaply. t must hold
    // the limit before the call.
    _box3d swept = temporary(*this, v, t);
    // The corners are refreshed here, unlike in the box test, so the caller need not do it.
    fill_verts();

    for (const _triangle3d& triangle : triangles) {
        if (triangle.flags & 0x2000)
            continue;
        _box3d bounds;
        // Starts as a single point, as the half size is zero, and grows by the other two vertices.
        bounds.init(*triangle.vertex[0], 0.0f);
        bounds.add(*triangle.vertex[1]);
        bounds.add(*triangle.vertex[2]);
        if (!bounds.intersect(swept))
            continue;

        for (int i = 0; i < 8; ++i) {
            // Only corners that lead the motion are cast against the triangle.
            if (!(normals[i] * v > 0))
                continue;
            CalVector point;
            float p;
            if (triangle.ray_intersect(verts[i], v, point, p) == 1 && p < best && p < t) {
                best = p;
                hit = point;
                normal = triangle.normal;
            }
        }

        for (int ea = 0; ea < 12; ++ea) {
            if (edgenorm[ea] * v <= facing_limit)
                continue;
            const CalVector a0 = verts[edgevert[ea][0]] + edgedirth[ea];
            const CalVector a1 = verts[edgevert[ea][1]] - edgedirth[ea];
            for (int kk = 0; kk < 3; ++kk) {
                // The three passes take the edges 1 to 0, 2 to 1 and 0 to 2.
                const CalVector& b0 = *triangle.vertex[(kk + 1) % 3];
                const CalVector& b1 = *triangle.vertex[kk];
                float p;
                CalVector point;
                // Equal parameters are let through so that the tie rule below can decide.
                if (edge_collision(a0, a1, v, b0, b1, p, point) != 1 || !(p < t) || !(p <= best))
                    continue;
                CalVector candidate = yarro3d::normalized((b0 - b1) % edgedir[ea]);
                if (candidate * v >= 0)
                    yarro3d::invert(candidate);
                const float facing = std::fabs(candidate * v);
                // On a tie in the parameter the edge met more head-on wins.
                if (p == best && facing < best_facing)
                    continue;
                best = p;
                hit = point;
                normal = candidate;
                best_facing = facing;
            }
        }
    }

    // Without a contact t keeps the caller's limit.
    if (best == FLT_MAX)
        return -1;
    t = best;
    return 1;
}

int _box3d::visible_from(const CalVector&, const _box3d&) const
{
    return 1;
}

_box3d operator+(const _box3d& box, const CalVector& v)
{
    return _box3d(box.min + v, box.max + v);
}
