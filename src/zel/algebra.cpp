/*
 * Builds rotations from an axis and angle, from a pair of vectors or from a quaternion, and
 * converts between matrix and quaternion form. Both matrix types share two templates that write
 * through the element accessor, so their storage does not matter there. The matrix setters touch
 * only rotation elements and leave the rest of a mat4 as it was.
 */
#include "src/zel/algebra.h"

#include <algorithm>

namespace zel {

namespace {

// The rotation block of a counter-clockwise turn by theta about the unit axis v,
// written through the element accessor of either matrix type.
template <class Matrix>
void write_axis_rotation(Matrix& r, float theta, const vec3& v)
{
    // The axis is not normalized here. A quarter turn about z has c = 0 and s = 1, so r(1, 0) = 1
    // and r(0, 1) = -1: x goes to y.
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float t = 1.0f - c;
    r(0, 0) = (1.0f - v.x * v.x) * c + v.x * v.x;
    r(1, 1) = (1.0f - v.y * v.y) * c + v.y * v.y;
    r(2, 2) = (1.0f - v.z * v.z) * c + v.z * v.z;
    r(0, 1) = v.x * v.y * t - v.z * s;
    r(1, 0) = v.x * v.y * t + v.z * s;
    r(0, 2) = v.x * v.z * t + v.y * s;
    r(2, 0) = v.x * v.z * t - v.y * s;
    r(1, 2) = v.y * v.z * t - v.x * s;
    r(2, 1) = v.y * v.z * t + v.x * s;
}

// The rotation block taking the unit vector u to the unit vector v.
template <class Matrix>
void write_vector_rotation(Matrix& r, const vec3& u, const vec3& v)
{
    vec3 w;
    cross(w, u, v);
    const float e = dot(u, v);
    const float lambda = dot(w, w);
    // For unit vectors e is the cosine and lambda the squared sine, so h equals 1 / (1 + e). For
    // nearly equal vectors the quotient nears 0 / 0; the tiny lambda replaces it and the result
    // stays close to the identity.
    const float h = lambda > 1e-5f ? (1.0f - e) / lambda : lambda;
    r(0, 0) = e + h * w.x * w.x;
    r(1, 1) = e + h * w.y * w.y;
    r(2, 2) = e + h * w.z * w.z;
    r(0, 1) = h * w.x * w.y - w.z;
    r(1, 0) = h * w.x * w.y + w.z;
    r(0, 2) = h * w.x * w.z + w.y;
    r(2, 0) = h * w.x * w.z - w.y;
    r(1, 2) = h * w.y * w.z - w.x;
    r(2, 1) = h * w.y * w.z + w.x;
}

}

mat3& mat3::set_rot(const float& theta, const vec3& v)
{
    write_axis_rotation(*this, theta, v);
    return *this;
}

mat3& mat3::set_rot(const vec3& u, const vec3& v)
{
    write_vector_rotation(*this, u, v);
    return *this;
}

float mat3::norm_one() const
{
    float max = 0.0f;
    for (int j = 0; j < 3; ++j)
        max = std::max(max, std::fabs(m[3 * j]) + std::fabs(m[3 * j + 1]) + std::fabs(m[3 * j + 2]));
    return max;
}

float mat3::norm_inf() const
{
    float max = 0.0f;
    for (int i = 0; i < 3; ++i)
        max = std::max(max, std::fabs(m[i]) + std::fabs(m[i + 3]) + std::fabs(m[i + 6]));
    return max;
}

mat4& mat4::set_rot(const float& theta, const vec3& v)
{
    write_axis_rotation(*this, theta, v);
    return *this;
}

mat4& mat4::set_rot(const vec3& u, const vec3& v)
{
    write_vector_rotation(*this, u, v);
    return *this;
}

mat4& mat4::set_rot(const quat& q)
{
    mat3 r;
    q.ToMatrix(r);
    return set_rot(r);
}

mat4& mat4::set_rot(const mat3& r)
{
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            (*this)(i, j) = r(i, j);
    return *this;
}

mat4& mat4::set_rotx(const float& theta)
{
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // Only these four elements are written, so the first row and column must already be those of
    // an identity.
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    return *this;
}

quat& mat4::get_rot(quat& q) const
{
    mat3 r;
    get_rot(r);
    return q.FromMatrix(r);
}

quat::quat(const vec3& axis, float angle)
{
    const float len = axis.norm();
    if (len == 0.0f)
        return;
    // Dividing by the length lets the axis have any nonzero size: (0, 0, 2) with an angle of pi
    // gives s = 0.5 and z = 1.
    const float s = std::sin(angle / 2.0f) * (1.0f / len);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(angle / 2.0f);
}

quat& quat::Normalize()
{
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    // Written as a negation so that a NaN length also leaves the quaternion unchanged.
    if (!(len > 0.0f))
        return *this;
    const float factor = 1.0f / len;
    x *= factor;
    y *= factor;
    z *= factor;
    w *= factor;
    return *this;
}

quat& quat::FromMatrix(const mat3& m)
{
    const float tr = m(0, 0) + m(1, 1) + m(2, 2);
    // For a rotation the trace is 4w² - 1, so the root is 2w. The identity has trace 3, giving s =
    // 2 and w = 1.
    if (tr > 0.0f) {
        float s = std::sqrt(tr + 1.0f);
        w = 0.5f * s;
        s = 0.5f / s;
        x = (m(2, 1) - m(1, 2)) * s;
        y = (m(0, 2) - m(2, 0)) * s;
        z = (m(1, 0) - m(0, 1)) * s;
        return *this;
    }
    static constexpr int next[3] = { 1, 2, 0 };
    // With a small or negative trace w may be near zero and unfit as a divisor, so the largest
    // diagonal element picks the component to start from. A half turn about x has diagonal 1, -1,
    // -1: i stays 0, the root is 2 and x becomes 1.
    int i = 0;
    if (m(1, 1) > m(0, 0))
        i = 1;
    if (m(2, 2) > m(i, i))
        i = 2;
    const int j = next[i];
    const int k = next[j];
    float s = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0f);
    (*this)[i] = 0.5f * s;
    s = 0.5f / s;
    w = (m(k, j) - m(j, k)) * s;
    (*this)[j] = (m(j, i) + m(i, j)) * s;
    (*this)[k] = (m(k, i) + m(i, k)) * s;
    return *this;
}

mat3& quat::ToMatrix(mat3& m) const
{
    // Expects a unit quaternion, as nothing is normalized here.
    const float x2 = 2.0f * x;
    const float y2 = 2.0f * y;
    const float z2 = 2.0f * z;
    m(0, 0) = 1.0f - (y * y2 + z * z2);
    m(0, 1) = x * y2 - w * z2;
    m(0, 2) = x * z2 + w * y2;
    m(1, 0) = x * y2 + w * z2;
    m(1, 1) = 1.0f - (x * x2 + z * z2);
    m(1, 2) = y * z2 - w * x2;
    m(2, 0) = x * z2 - w * y2;
    m(2, 1) = y * z2 + w * x2;
    m(2, 2) = 1.0f - (x * x2 + y * y2);
    return m;
}

}
