#pragma once

// The engine's small value types besides boxes, and the free geometry helpers.
// Matrices are Direct3D's: row vectors, a point transforms as v x M.

#include "platform/com/unknwn.h"
#include "platform/d3d8/d3dx8math.h"
#include "yarro3d/core/box3d.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cstdint>

struct KAV_EXPORT _matrix3d {
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };

    /// The identity.
    _matrix3d();
    _matrix3d(const D3DMATRIX& other);
    _matrix3d& operator=(const D3DMATRIX& other);
    operator D3DMATRIX() const;
    operator D3DXMATRIX() const;

    _matrix3d make_identity();
    /// The inverse; the identity when the matrix has none.
    _matrix3d get_invert() const;
    _matrix3d& operator*=(const _matrix3d& other);
    /// R is the rotation of q taken the other way round (D3DX of x, y, z, -w).
    /// pre: this = R x this; otherwise this = this x R. Note that the flag
    /// means the opposite side from translate and scale.
    void rotate(const CalQuaternion& q, bool pre);
    /// post: this = this x T; otherwise this = T x this.
    void translate(const CalVector& v, bool post);
    void scale(const CalVector& v, bool post);
};

/// Points p with normal . p = d.
struct KAV_EXPORT _plane_t {
    CalVector normal;
    float d;

    /// Zero normal; d is left as it is.
    _plane_t();
    _plane_t(const _plane_t& other);
    _plane_t& operator=(const _plane_t& other);

    /// The plane through three points, normal (p1 - p0) x (p2 - p0) normalized.
    _plane_t& from_points(const CalVector& p0, const CalVector& p1, const CalVector& p2);
    _plane_t& from_normal(const CalVector& n, float distance);
    CalVector project(const CalVector& p) const;
    /// One-sided: only a ray against the normal hits. 1 with hit and t, else -1
    /// (t is stored once computed).
    int ray_intersect(const CalVector& o, const CalVector& dir, CalVector& hit, float& t) const;
};

struct KAV_EXPORT _TRANSFORM3D {
    CalVector position;
    CalQuaternion rotation;
    /// Applied after the translation.
    CalVector outer_scale;
    /// Applied first, in object space.
    CalVector scale;

    static const CalVector trUP;
    static const CalVector trFACE;
    static const CalVector trLEFT;

    _TRANSFORM3D();
    _TRANSFORM3D(const CalVector& position, const CalQuaternion& rotation, const CalVector& outer_scale,
                 const CalVector& scale);
};

/// Where a point lies relative to a transform, so that it can be found again
/// after the transform moves.
struct KAV_EXPORT _POINT_LINK {
    float azimuth;
    float elevation;
    float distance;

    _POINT_LINK();
    void init(const _TRANSFORM3D& transform, const CalVector& point);
    CalVector get_point(const _TRANSFORM3D& transform) const;
};

struct KAV_EXPORT _Y3DSCREENPARAMS {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    /// Non-zero for full screen.
    int32_t full_screen;

    _Y3DSCREENPARAMS();
    _Y3DSCREENPARAMS(const _Y3DSCREENPARAMS& other) = default;
    _Y3DSCREENPARAMS& operator=(const _Y3DSCREENPARAMS& other);
};

/// One collision face of an object; also the pick record.
struct KAV_EXPORT _triangle3d {
    /// Bytes between vertices in an object's vertex array.
    static constexpr int vertex_stride = 48;

    uint16_t vertex_index[3] = {};
    CalVector* vertex[3] = {};
    CalVector normal;
    CalVector centre;
    /// Edge k runs from vertex k to vertex k + 1; its normal lies in the face
    /// and points into the triangle.
    CalVector edge_normal[3];
    int32_t link[3] = { -1, -1, -1 };
    float d = 0;
    int32_t link_more[2] = { -1, -1 };
    /// Object flag bits: 0x800 makes ray tests skip the face, 0x2000 box tests.
    uint32_t flags = 0;

    /// -1 for an unpickable face or a miss; 1 with hit and t when the ray meets
    /// the face from its front within 0.01 of its edges.
    int ray_intersect(const CalVector& o, const CalVector& dir, CalVector& hit, float& t) const;
    /// Fills the vertex pointers from the indices into vertices, then the
    /// normal, d, the centre and the edge normals.
    void setup(void* vertices);
};

namespace yarro3d {

/// Two vectors and three words that the renderer passes by value.
struct KAV_EXPORT box_pair {
    CalVector first;
    CalVector second;
    int32_t words[3] = {};

    box_pair() = default;
    box_pair(const box_pair& other) = default;
    box_pair& operator=(const box_pair& other);
};

/// (x, y, z, w) x m, stored in v and returned.
KAV_EXPORT D3DXVECTOR4& transform_vector4(D3DXVECTOR4& v, const D3DXMATRIX& m);
/// p and q (world) become relative to the parent at pp, pq.
KAV_EXPORT void to_parent_space(const CalVector& pp, const CalQuaternion& pq, CalVector& p, CalQuaternion& q);
/// p and q relative to the parent at pp, pq become world values.
KAV_EXPORT void from_parent_space(const CalVector& pp, const CalQuaternion& pq, CalVector& p, CalQuaternion& q);
/// scaling(scale) x rotation x translation(position) x scaling(outer_scale).
KAV_EXPORT D3DXMATRIX make_local_matrix(const _TRANSFORM3D& t);
/// up: the smallest power of two not below v; down: the largest strictly below
/// v. 0 for 0, and 0 when up has no 32-bit answer.
KAV_EXPORT uint32_t round_to_power_of_two(uint32_t v, bool up);
/// The bit number of v when v is a single bit below 0x8000; 0 for 0; else -1.
KAV_EXPORT int power_of_two_exponent(uint32_t v);
/// How many descending power-of-two parts make up the width w of a texture of
/// height h; -1 when w cannot be split so.
KAV_EXPORT int width_part_count(int w, int h);
/// Gives up one reference of p.
KAV_EXPORT void com_release_all(IUnknown* p);
/// The text read as a number in the C locale.
KAV_EXPORT float parse_float(const char* text);

} // namespace yarro3d
