#pragma once

// Vector and quaternion operations the engine needs beyond Cal3D's classes.
//
// Rotation convention: a vector is rotated by a quaternion with Cal3D's product,
// rotate(v, q) being `v *= q`. Under it the quaternion of an axis and an angle,
// (axis * sin(angle / 2), cos(angle / 2)), turns a vector clockwise by the angle
// when seen from the tip of the axis (Cal3D's left-handed rotations), and
// get_normal(a, b) is the unit normal of a x b, so a positive angle about +z
// turns +x towards -y.

#include "platform/d3d8/d3dx8math.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

namespace yarro3d {

/// The point v moved through the Direct3D matrix m (row vector, divided by w), in place.
KAV_EXPORT CalVector& transform(CalVector& v, const D3DXMATRIX& m);
/// The angle between a and b in radians, 0 to pi; 0 when either is zero.
KAV_EXPORT float get_angle(const CalVector& a, const CalVector& b);
/// The unit normal of the plane of a and b: a x b normalized.
KAV_EXPORT CalVector get_normal(const CalVector& a, const CalVector& b);
/// True when a and b are parallel (or either is zero).
KAV_EXPORT bool coplanar(const CalVector& a, const CalVector& b);
/// v scaled to unit length; the zero vector stays zero.
KAV_EXPORT CalVector normalized(const CalVector& v);
KAV_EXPORT float lengthsq(const CalVector& v);
/// Negates v in place.
KAV_EXPORT CalVector& invert(CalVector& v);
inline float dot(const CalVector& a, const CalVector& b) { return a * b; }
inline CalVector cross(const CalVector& a, const CalVector& b) { return a % b; }
/// Componentwise minimum (maximum) of v and other, into v.
KAV_EXPORT CalVector& minimize(CalVector& v, const CalVector& other);
KAV_EXPORT CalVector& maximize(CalVector& v, const CalVector& other);
/// The undefined vector: every component the largest float.
KAV_EXPORT CalVector undef_vector();
KAV_EXPORT bool is_undef(const CalVector& v);

/// v rotated by q with Cal3D's product (a copy).
KAV_EXPORT CalVector rotate(const CalVector& v, const CalQuaternion& q);
/// The quaternion of a rotation by angle (radians) about axis, in the convention above.
KAV_EXPORT CalQuaternion quaternion_from_axis_angle(const CalVector& axis, float angle);
/// The shortest rotation that turns the direction of from into that of to.
KAV_EXPORT CalQuaternion quaternion_from_vectors(const CalVector& from, const CalVector& to);

} // namespace yarro3d
