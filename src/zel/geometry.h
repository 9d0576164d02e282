#pragma once

#include "src/zel/algebra.h"

// Matrix inversion and decomposition, view and projection matrices, quaternion
// conversions and interpolation, and small geometric routines. Like the types
// they work on, none of them reports an error: degenerate input gives
// non-finite results.

namespace zel {

/// B = A⁻¹ by the adjugate. A singular A gives infinite or NaN elements.
KAV_EXPORT mat4& invert(mat4& B, const mat4& A);
KAV_EXPORT mat3& invert(mat3& B, const mat3& A);
/// Inverse of a matrix whose upper 3×3 block is orthonormal plus a translation;
/// elements 3, 7, 11 and 15 are copied from A.
KAV_EXPORT mat4& invert_rot_trans(mat4& B, const mat4& A);

/// Splits the affine A as T·F·R·U·K·Uᵀ: translation t, rotation q, stretch
/// rotation u, stretch factors k and the sign f (1, or -1 when A mirrors).
KAV_EXPORT void decomp_affine(const mat4& A, vec3& t, quat& q, quat& u, vec3& k, float& f);

/// Left-handed view matrix: +z looks from eye toward center.
KAV_EXPORT mat4& look_at(mat4& M, const vec3& eye, const vec3& center, const vec3& up);
/// Right-handed perspective (the eye looks down -z), depth mapped to -1..1.
KAV_EXPORT mat4& frustum(mat4& M, float l, float r, float b, float t, float n, float f);
/// frustum from a vertical field of view in degrees and aspect = width/height.
KAV_EXPORT mat4& perspective(mat4& M, float fovy, float aspect, float n, float f);
/// Left-handed perspective, depth mapped to 0..1, from a field of view in radians;
/// aspect (height/width) scales x. Writes only elements 0, 5, 10, 11 and 14:
/// pass a zeroed matrix.
KAV_EXPORT mat4& matix_perspective(mat4& M, float fov, float aspect, float n, float f);
/// Left-handed off-centre orthographic projection, depth mapped to 0..1.
KAV_EXPORT mat4& ortho(mat4& M, float l, float r, float b, float t, float n, float f);

KAV_EXPORT mat3& quat_2_mat(mat3& m, const quat& q);
KAV_EXPORT quat& mat_2_quat(quat& q, const mat3& m);
/// From the upper-left 3×3 block.
KAV_EXPORT quat& mat_2_quat(quat& q, const mat4& m);
/// Rotation by phi about a; an axis of length 1e-5 or less counts as zero.
KAV_EXPORT quat& axis_to_quat(quat& q, const vec3& a, float phi);
KAV_EXPORT quat& conj(quat& q);
KAV_EXPORT quat& conj(quat& p, const quat& q);
/// p = q2·q1: the rotation q1 followed by q2.
KAV_EXPORT quat& add_quats(quat& p, const quat& q1, const quat& q2);
/// Spherical interpolation from q1 (s = 0) to q2 (s = 1). There is no shortest-path
/// sign flip: when dot(q1, q2) < 0 it takes the long way.
KAV_EXPORT quat& slerp_quats(quat& p, float s, const quat& q1, const quat& q2);

/// The tangent frame of a triangle: rows tangent, binormal and normal, the
/// normal turned to the side of n. Degenerate input gives non-finite rows.
KAV_EXPORT mat3& tangent_basis(mat3& basis, const vec3& p0, const vec3& p1, const vec3& p2, const vec2& t0,
    const vec2& t1, const vec2& t2, const vec3& n);
/// The rotation of a virtual trackball of radius size that drags p1 to p2.
KAV_EXPORT quat& trackball(quat& q, const vec2& p1, const vec2& p2, float size);
/// The unit direction through the centre of texel (x, y) of cube-map face 0..5
/// (+X, -X, +Y, -Y, +Z, -Z); another face only normalises v.
KAV_EXPORT vec3& cube_map_normal(int face, int x, int y, int size, vec3& v);

KAV_EXPORT float nv_area(const vec3& a, const vec3& b, const vec3& c);
KAV_EXPORT float nv_perimeter(const vec3& a, const vec3& b, const vec3& c);
/// The inscribed circle: centre into center, radius returned; a triangle of area
/// below 1e-5 gives a and 0.
KAV_EXPORT float nv_find_in_circle(vec3& center, const vec3& a, const vec3& b, const vec3& c);
/// The circumscribed circle: centre into center, radius returned.
KAV_EXPORT float nv_find_circ_circle(vec3& center, const vec3& a, const vec3& b, const vec3& c);

/// Polynomial cosine for 0 <= x <= π/2, within single precision of cos x.
KAV_EXPORT float fast_cos(float x);
/// Coarser polynomial cosine for 0 <= x <= π/2, within 1e-3 of cos x.
KAV_EXPORT float ffast_cos(float x);
/// A number from the C library's rand in -1 .. 16384/16383.
KAV_EXPORT float nv_random();
/// Checks nothing.
KAV_EXPORT void nv_is_valid(const vec3& v);
KAV_EXPORT void nv_is_valid(float x);

}
