#include "yarro3d/cal3d/vector_ops.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace yarro3d {

CalVector& transform(CalVector& v, const D3DXMATRIX& m)
{
    D3DXVECTOR3 point(v.x, v.y, v.z);
    D3DXVec3TransformCoord(&point, &point, &m);
    v.set(point.x, point.y, point.z);
    return v;
}

float get_angle(const CalVector& a, const CalVector& b)
{
    const float lengths = a.length() * b.length();
    if (lengths == 0.0f)
        return 0.0f;
    return std::acos(std::clamp((a * b) / lengths, -1.0f, 1.0f));
}

CalVector get_normal(const CalVector& a, const CalVector& b)
{
    return normalized(a % b);
}

bool coplanar(const CalVector& a, const CalVector& b)
{
    const float squares = lengthsq(a) * lengthsq(b);
    return squares == 0.0f || lengthsq(a % b) <= 1e-10f * squares;
}

CalVector normalized(const CalVector& v)
{
    const float length = v.length();
    if (length == 0.0f)
        return CalVector();
    return v / length;
}

float lengthsq(const CalVector& v)
{
    return v * v;
}

CalVector& invert(CalVector& v)
{
    v.set(-v.x, -v.y, -v.z);
    return v;
}

CalVector& minimize(CalVector& v, const CalVector& other)
{
    v.set(std::min(v.x, other.x), std::min(v.y, other.y), std::min(v.z, other.z));
    return v;
}

CalVector& maximize(CalVector& v, const CalVector& other)
{
    v.set(std::max(v.x, other.x), std::max(v.y, other.y), std::max(v.z, other.z));
    return v;
}

CalVector undef_vector()
{
    return CalVector(FLT_MAX, FLT_MAX, FLT_MAX);
}

bool is_undef(const CalVector& v)
{
    return v.x == FLT_MAX && v.y == FLT_MAX && v.z == FLT_MAX;
}

CalVector rotate(const CalVector& v, const CalQuaternion& q)
{
    CalVector result(v);
    result *= q;
    return result;
}

CalQuaternion quaternion_from_axis_angle(const CalVector& axis, float angle)
{
    const CalVector unit = normalized(axis);
    const float s = std::sin(angle / 2);
    return CalQuaternion(unit.x * s, unit.y * s, unit.z * s, std::cos(angle / 2));
}

CalQuaternion quaternion_from_vectors(const CalVector& from, const CalVector& to)
{
    const CalVector a = normalized(from);
    const CalVector b = normalized(to);
    if (lengthsq(a) == 0.0f || lengthsq(b) == 0.0f)
        return CalQuaternion();
    if (a * b < -0.99999f) {
        // Opposite directions: half a turn about any axis across them.
        CalVector axis = a % CalVector(1, 0, 0);
        if (lengthsq(axis) < 1e-6f)
            axis = a % CalVector(0, 1, 0);
        return quaternion_from_axis_angle(axis, 3.14159265f);
    }
    return shortestArc(a, b);
}

} // namespace yarro3d
