/*
 * Holds the library's math: matrices, planes, transforms, triangles, and sizes that are powers of
 * two. Matrices follow Direct3D's row-vector order, in which the left factor of a product acts
 * first. Planes and triangles keep a normal and a distance d, and a point p lies on them when
 * normal * p equals d; between vectors, * is the dot product and % the cross product. Quaternions
 * enter a matrix with w negated, which gives the inverse rotation in D3DX terms, and code that
 * builds matrices must keep to that one rule. A triangle needs setup before it can be tested
 * against rays.
 */
#include "yarro3d/core/geometry.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/definition_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

D3DXMATRIX to_d3dx(const _matrix3d& m)
{
    return static_cast<D3DXMATRIX>(m);
}

} // namespace

_matrix3d::_matrix3d()
{
    make_identity();
}

_matrix3d::_matrix3d(const D3DMATRIX& other)
{
    std::memcpy(m, other.m, sizeof(m));
}

_matrix3d& _matrix3d::operator=(const D3DMATRIX& other)
{
    std::memcpy(m, other.m, sizeof(m));
    return *this;
}

_matrix3d::operator D3DMATRIX() const
{
    D3DMATRIX result;
    std::memcpy(result.m, m, sizeof(m));
    return result;
}

_matrix3d::operator D3DXMATRIX() const
{
    D3DXMATRIX result;
    std::memcpy(result.m, m, sizeof(m));
    return result;
}

// Changes this matrix and also returns a copy of it.
_matrix3d _matrix3d::make_identity()
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *this = identity;
    return *this;
}

// The result starts as the identity, which is what remains if the matrix is singular and D3DX
// writes no inverse.
_matrix3d _matrix3d::get_invert() const
{
    D3DXMATRIX result;
    D3DXMatrixIdentity(&result);
    const D3DXMATRIX self = to_d3dx(*this);
    D3DXMatrixInverse(&result, nullptr, &self);
    return _matrix3d(result);
}

// The transform already in this matrix acts first and the other one after it.
_matrix3d& _matrix3d::operator*=(const _matrix3d& other)
{
    D3DXMATRIX product;
    const D3DXMATRIX a = to_d3dx(*this);
    const D3DXMATRIX b = to_d3dx(other);
    D3DXMatrixMultiply(&product, &a, &b);
    return *this = product;
}

// With pre set, the rotation acts before the existing transform, about the local origin. The flags
// of translate and scale mean the opposite: there true puts the new step last.
void _matrix3d::rotate(const CalQuaternion& q, bool pre)
{
    const D3DXQUATERNION inverse(q.x, q.y, q.z, -q.w);
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, &inverse);
    const D3DXMATRIX self = to_d3dx(*this);
    D3DXMATRIX product;
    if (pre)
        D3DXMatrixMultiply(&product, &r, &self);
    else
        D3DXMatrixMultiply(&product, &self, &r);
    *this = product;
}

// With post set, the move comes after the existing transform and is not affected by it. On a
// matrix that scales by 2, moving by 1 along x shifts points by 1 with post and by 2 without.
void _matrix3d::translate(const CalVector& v, bool post)
{
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, v.x, v.y, v.z);
    const D3DXMATRIX self = to_d3dx(*this);
    D3DXMATRIX product;
    if (post)
        D3DXMatrixMultiply(&product, &self, &t);
    else
        D3DXMatrixMultiply(&product, &t, &self);
    *this = product;
}

// With post set, the translation already in the matrix is scaled too; without it only the local
// shape is.
void _matrix3d::scale(const CalVector& v, bool post)
{
    D3DXMATRIX s;
    D3DXMatrixScaling(&s, v.x, v.y, v.z);
    const D3DXMATRIX self = to_d3dx(*this);
    D3DXMATRIX product;
    if (post)
        D3DXMatrixMultiply(&product, &self, &s);
    else
        D3DXMatrixMultiply(&product, &s, &self);
    *this = product;
}

_plane_t::_plane_t()
    : normal(0, 0, 0)
{
}

_plane_t::_plane_t(const _plane_t& other)
    : normal(other.normal)
    , d(other.d)
{
}

_plane_t& _plane_t::operator=(const _plane_t& other)
{
    normal = other.normal;
    d = other.d;
    return *this;
}

// The order of the points decides which way the normal faces. Points (0,0,5), (1,0,5) and (0,1,5)
// give normal (0,0,1) and d = 5. Points on one line have no usable normal.
_plane_t& _plane_t::from_points(const CalVector& p0, const CalVector& p1, const CalVector& p2)
{
    normal = yarro3d::normalized((p1 - p0) % (p2 - p0));
    d = p0 * normal;
    return *this;
}

// The normal is stored as given; it must have unit length for project to be right.
_plane_t& _plane_t::from_normal(const CalVector& n, float distance)
{
    normal = n;
    d = distance;
    return *this;
}

// Subtracts the signed distance along the normal. With normal (0,0,1) and d = 5, point (2,3,9) is
// 4 above the plane and becomes (2,3,5).
CalVector _plane_t::project(const CalVector& p) const
{
    return p - normal * (normal * p - d);
}

// The plane is one-sided: only a ray running against the normal can hit. For normal (0,0,1), d =
// 5, origin (0,0,9) and direction (0,0,-2), t is (5 - 9) / -2 = 2. t counts lengths of dir, and it
// may be written on a miss too, so use it only when the result is 1.
int _plane_t::ray_intersect(const CalVector& o, const CalVector& dir, CalVector& hit, float& t) const
{
    const float facing = normal * dir;
    if (!std::signbit(facing))
        return -1;
    t = (d - normal * o) / facing;
    if (t < 0)
        return -1;
    hit = o + dir * t;
    return 1;
}

// Without rotation a transform faces along x, with y to its left and z up. _POINT_LINK measures
// its angles from these axes.
const CalVector _TRANSFORM3D::trUP(0, 0, 1);
const CalVector _TRANSFORM3D::trFACE(1, 0, 0);
const CalVector _TRANSFORM3D::trLEFT(0, 1, 0);

_TRANSFORM3D::_TRANSFORM3D()
    : position(0, 0, 0)
    , rotation(0, 0, 0, 1)
    , outer_scale(1, 1, 1)
    , scale(1, 1, 1)
{
}

_TRANSFORM3D::_TRANSFORM3D(const CalVector& position_, const CalQuaternion& rotation_,
                           const CalVector& outer_scale_, const CalVector& scale_)
    : position(position_)
    , rotation(rotation_)
    , outer_scale(outer_scale_)
    , scale(scale_)
{
}

_POINT_LINK::_POINT_LINK()
    : azimuth(0)
    , elevation(0)
    , distance(0)
{
}

// Stores the point as two angles and a distance relative to the transform, so that get_point can
// find it again after the transform has moved. For an unrotated transform at the origin, point
// (3,0,4) gives azimuth 0, distance 5 and elevation asin(4 / 5), about 0.927.
void _POINT_LINK::init(const _TRANSFORM3D& transform, const CalVector& point)
{
    const CalVector face = yarro3d::rotate(_TRANSFORM3D::trFACE, transform.rotation);
    const CalVector up = yarro3d::rotate(_TRANSFORM3D::trUP, transform.rotation);
    const CalVector left = yarro3d::rotate(_TRANSFORM3D::trLEFT, transform.rotation);
    _plane_t base;
    // Face and left span the base plane, so its normal is the transform's up direction.
    base.from_points(transform.position, transform.position + face, transform.position + left);

    // A point straight above or below has no direction in the plane: its azimuth stays 0.
    const CalVector r = base.project(point) - transform.position;
    // Within about 8 degrees of straight behind, the azimuth is fixed at 3.14, because nearly
    // opposite vectors give no reliable normal to take the sign from.
    if (yarro3d::normalized(r) * face < -0.99f) {
        azimuth = 3.14f;
    } else {
        azimuth = yarro3d::get_angle(face, r);
        if (up * yarro3d::get_normal(face, r) > 0)
            azimuth = -azimuth;
    }

    const CalVector offset = point - transform.position;
    const float reach = offset.length();
    // Height above the base plane. Points less than 0.1 above it, or below it, get elevation 0.
    // The quotient is capped at 1 because rounding could push it higher, and asin would then
    // return NaN.
    const float h = base.normal * point - base.d;
    if (h < 0.1f)
        elevation = 0;
    else if (reach > 0.01f)
        elevation = std::asin(std::min(h / reach, 1.0f));
    else
        elevation = 0;
    distance = reach;
}

// Tilts the face direction about the left axis first and then turns it about up. The order
// matters: left is square to face only before the turn.
CalVector _POINT_LINK::get_point(const _TRANSFORM3D& transform) const
{
    const CalVector face = yarro3d::rotate(_TRANSFORM3D::trFACE, transform.rotation);
    const CalVector up = yarro3d::rotate(_TRANSFORM3D::trUP, transform.rotation);
    const CalVector left = yarro3d::rotate(_TRANSFORM3D::trLEFT, transform.rotation);
    CalVector r = yarro3d::rotate(face, yarro3d::quaternion_from_axis_angle(left, elevation));
    r = yarro3d::rotate(r, yarro3d::quaternion_from_axis_angle(up, azimuth));
    return transform.position + r * distance;
}

_Y3DSCREENPARAMS::_Y3DSCREENPARAMS()
    : x(0)
    , y(0)
    , width(800)
    , height(600)
    , bits_per_pixel(32)
    , full_screen(0)
{
}

_Y3DSCREENPARAMS& _Y3DSCREENPARAMS::operator=(const _Y3DSCREENPARAMS& other)
{
    x = other.x;
    y = other.y;
    width = other.width;
    height = other.height;
    bits_per_pixel = other.bits_per_pixel;
    full_screen = other.full_screen;
    return *this;
}

// Needs setup to have filled in the normal, d and edge normals. As with the plane, hit and t may
// be written even when the result is -1.
int _triangle3d::ray_intersect(const CalVector& o, const CalVector& dir, CalVector& hit, float& t) const
{
    // A triangle with this flag bit is left out of ray tests.
    if (flags & 0x800)
        return -1;
    const float facing = normal * dir;
    if (facing >= 0)
        return -1;
    t = (d - normal * o) / facing;
    if (t < 0)
        return -1;
    hit = o + dir * t;
    // Each edge normal has unit length and points inward, so the product is the distance from that
    // edge. A hit up to 0.01 outside still counts, which closes the cracks between neighbouring
    // triangles.
    for (int k = 0; k < 3; ++k)
        if (edge_normal[k] * (hit - *vertex[k]) < -0.01f)
            return -1;
    return 1;
}

// The vertex pointers lead into the caller's buffer, which must outlive them. Normal, d, centre
// and edge normals are computed once, so setup must run again when the vertices move.
void _triangle3d::setup(void* vertices)
{
    auto* base = static_cast<unsigned char*>(vertices);
    for (int k = 0; k < 3; ++k)
        vertex[k] = reinterpret_cast<CalVector*>(base + vertex_stride * vertex_index[k]);
    const CalVector& v0 = *vertex[0];
    const CalVector& v1 = *vertex[1];
    const CalVector& v2 = *vertex[2];
    const CalVector e1 = v1 - v0;
    const CalVector e2 = v2 - v0;
    // Edges that span no plane have no normal, so a fixed one stands in for it.
    normal = yarro3d::coplanar(e1, e2) ? CalVector(0, 1, 0) : yarro3d::get_normal(e1, e2);
    d = normal * v0;
    centre = (v0 + v1 + v2) / 3;
    for (int k = 0; k < 3; ++k) {
        const CalVector& from = *vertex[k];
        const CalVector edge = *vertex[(k + 1) % 3] - from;
        edge_normal[k] = yarro3d::normalized(normal % edge);
        // Turns each edge normal towards the centre, whatever the winding. For (0,0,0), (3,0,0),
        // (0,3,0) the centre is (1,1,0), and the first edge gets (0,1,0).
        if (edge_normal[k] * (centre - from) < 0)
            yarro3d::invert(edge_normal[k]);
    }
}

namespace yarro3d {

box_pair& box_pair::operator=(const box_pair& other)
{
    first = other.first;
    second = other.second;
    for (int i = 0; i < 3; ++i)
        words[i] = other.words[i];
    return *this;
}

D3DXVECTOR4& transform_vector4(D3DXVECTOR4& v, const D3DXMATRIX& m)
{
    D3DXVec4Transform(&v, &v, &m);
    return v;
}

// Undoes from_parent_space: the parent's position is subtracted before the inverse rotation, where
// the other adds it after rotating. The conjugate is the inverse only for a unit quaternion, so pq
// must be normalised.
void to_parent_space(const CalVector& pp, const CalQuaternion& pq, CalVector& p, CalQuaternion& q)
{
    CalQuaternion inverse(pq);
    inverse.conjugate();
    q *= inverse;
    p = rotate(p - pp, inverse);
}

void from_parent_space(const CalVector& pp, const CalQuaternion& pq, CalVector& p, CalQuaternion& q)
{
    q *= pq;
    p = rotate(p, pq) + pp;
}

// Applies scale, rotation, translation and outer scale in that order, so the outer scale also
// stretches the position. With scale 2, position x 10 and outer scale 3, a vertex at x = 1 goes to
// 2, then 12, then 36.
D3DXMATRIX make_local_matrix(const _TRANSFORM3D& t)
{
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, t.scale.x, t.scale.y, t.scale.z);
    const D3DXQUATERNION inverse(t.rotation.x, t.rotation.y, t.rotation.z, -t.rotation.w);
    D3DXMATRIX rotation;
    D3DXMatrixRotationQuaternion(&rotation, &inverse);
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, t.position.x, t.position.y, t.position.z);
    D3DXMATRIX outer;
    D3DXMatrixScaling(&outer, t.outer_scale.x, t.outer_scale.y, t.outer_scale.z);
    D3DXMATRIX result;
    D3DXMatrixMultiply(&result, &scaling, &rotation);
    D3DXMatrixMultiply(&result, &result, &translation);
    D3DXMatrixMultiply(&result, &result, &outer);
    return result;
}

namespace {

// For 0 the bit is shifted out entirely, which ends the loop and returns 0.
uint32_t highest_bit(uint32_t v)
{
    uint32_t bit = 0x80000000u;
    while (bit && !(v & bit))
        bit >>= 1;
    return bit;
}

bool single_bit_below_0x8000(uint32_t v)
{
    // v & (v - 1) clears the lowest set bit, so it is zero only for a single bit; 0x4000 is the
    // largest value accepted.
    return v != 0 && v < 0x8000 && (v & (v - 1)) == 0;
}

} // namespace

// Rounding up keeps a power of two, but rounding down halves it: 100 gives 128 or 64, and 64 gives
// 64 or 32. Down from 1 gives 0, as does up from a value above 0x80000000, where the shift
// overflows.
uint32_t round_to_power_of_two(uint32_t v, bool up)
{
    if (v == 0)
        return 0;
    const uint32_t b = highest_bit(v);
    if (v != b)
        return up ? b << 1 : b;
    return up ? b : b >> 1;
}

// Zero gives 0, the same as 1 does. 256 gives 8, while 100 and 0x8000 give -1.
int power_of_two_exponent(uint32_t v)
{
    if (v == 0)
        return 0;
    if (!single_bit_below_0x8000(v))
        return -1;
    int exponent = 0;
    while (v >>= 1)
        ++exponent;
    return exponent;
}

// Counts the powers of two, each half the one before, that add up to w, or returns -1 if w is no
// such sum. 192 is 128 + 64 and gives 2; 160 is 128 + 32, leaves a gap at 64 and gives -1. h must
// differ from w and be 0 or a power of two below 0x8000.
int width_part_count(int w, int h)
{
    if (w == h || w < 0)
        return -1;
    if (h != 0 && !single_bit_below_0x8000(static_cast<uint32_t>(h)))
        return -1;
    const auto width = static_cast<uint32_t>(w);
    const uint32_t ceiling = round_to_power_of_two(width, true);
    uint32_t bit = single_bit_below_0x8000(width) ? ceiling : ceiling >> 1;
    int count = 0;
    for (; bit && (width & bit); bit >>= 1)
        ++count;
    if (bit && (width & (bit - 1)))
        return -1;
    return count;
}

// The net effect is one reference fewer, so the object lives on while others hold it. The caller
// must give up its own pointer afterwards.
void com_release_all(IUnknown* p)
{
    if (!p)
        return;
    p->AddRef();
    p->Release();
    p->Release();
}

float parse_float(const char* text)
{
    return static_cast<float>(parse_number(text));
}

} // namespace yarro3d
