#pragma once

#include <cmath>

// Single-precision linear algebra of the engine.
//
// Every type is a plain value of 2 to 16 floats, laid out exactly as its
// components, so each can also be read as an array of floats. Matrices are
// column-major: element (row i, column j) is index 3j + i of a mat3 and 4j + i
// of a mat4. Vectors are columns and a matrix applies as M·v; an affine mat4
// keeps its translation in elements 12, 13 and 14.
//
// Nothing here reports an error or throws. A vector of length 1e-5 or less
// normalises to the zero vector, and vector equality is exact.
//
// The free functions write into their first argument and return it. Unless a
// comment says otherwise, that result may be the same object as an input.

namespace zel {

struct vec2;
struct vec3;
struct vec4;
struct quat;
struct mat3;
struct mat4;

namespace detail {

/// 1/length, or 0 when the length is at most 1e-5 or not a number. The length
/// is taken in double precision and then rounded to float, so components whose
/// squares overflow a float still give their length.
inline float unit_factor(double x, double y, double z = 0.0, double w = 0.0)
{
    const float length = static_cast<float>(std::sqrt(x * x + y * y + z * z + w * w));
    return length > 1e-5f ? 1.0f / length : 0.0f;
}

}

/// Default construction leaves the components unset.
struct KAV_EXPORT vec2 {
    vec2() = default;
    constexpr vec2(float x_, float y_) : x(x_), y(y_) { }
    explicit vec2(const float* xy) : x(xy[0]), y(xy[1]) { }
    /// The projection (x/z, y/z); a z of 0 gives non-finite components.
    explicit vec2(const vec3& u);

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }

    vec2& operator*=(float s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    vec2& operator+=(const vec2& u)
    {
        x += u.x;
        y += u.y;
        return *this;
    }
    vec2& operator-=(const vec2& u)
    {
        x -= u.x;
        y -= u.y;
        return *this;
    }

    float sq_norm() const { return x * x + y * y; }
    float norm() const { return std::sqrt(sq_norm()); }
    /// Scales to unit length (to zero at a length of 1e-5 or less); returns the factor applied.
    float normalize()
    {
        const float factor = detail::unit_factor(x, y);
        *this *= factor;
        return factor;
    }

    float x, y;
};

/// Default construction leaves the components unset.
struct KAV_EXPORT vec3 {
    vec3() = default;
    constexpr vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) { }
    explicit vec3(const float* xyz) : x(xyz[0]), y(xyz[1]), z(xyz[2]) { }
    /// (x, y, 1).
    explicit vec3(const vec2& u) : x(u.x), y(u.y), z(1.0f) { }
    /// (x, y, z); w is dropped.
    explicit vec3(const vec4& u);

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }

    vec3& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    vec3& operator+=(const vec3& u)
    {
        x += u.x;
        y += u.y;
        z += u.z;
        return *this;
    }
    vec3& operator-=(const vec3& u)
    {
        x -= u.x;
        y -= u.y;
        z -= u.z;
        return *this;
    }
    vec3 operator-() const { return vec3(-x, -y, -z); }

    float sq_norm() const { return x * x + y * y + z * z; }
    float norm() const { return std::sqrt(sq_norm()); }
    /// Scales to unit length (to zero at a length of 1e-5 or less); returns the factor applied.
    float normalize()
    {
        const float factor = detail::unit_factor(x, y, z);
        *this *= factor;
        return factor;
    }
    /// Removes the component along v, which is taken to be of unit length.
    vec3& orthogonalize(const vec3& v)
    {
        const float d = v.x * x + v.y * y + v.z * z;
        const vec3 p(v.x * d, v.y * d, v.z * d);
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    vec3& orthonormalize(const vec3& v)
    {
        orthogonalize(v);
        normalize();
        return *this;
    }

    float x, y, z;
};

/// Default construction leaves the components unset.
struct KAV_EXPORT vec4 {
    vec4() = default;
    constexpr vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) { }
    explicit vec4(const float* xyzw) : x(xyzw[0]), y(xyzw[1]), z(xyzw[2]), w(xyzw[3]) { }
    /// The point (x, y, z, 1).
    explicit vec4(const vec3& u) : x(u.x), y(u.y), z(u.z), w(1.0f) { }

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }

    vec4& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    vec4& operator+=(const vec4& u)
    {
        x += u.x;
        y += u.y;
        z += u.z;
        w += u.w;
        return *this;
    }
    vec4& operator-=(const vec4& u)
    {
        x -= u.x;
        y -= u.y;
        z -= u.z;
        w -= u.w;
        return *this;
    }
    vec4 operator-() const { return vec4(-x, -y, -z, -w); }

    float x, y, z, w;
};

inline vec2::vec2(const vec3& u)
{
    const float r = 1.0f / u.z;
    x = r * u.x;
    y = r * u.y;
}

inline vec3::vec3(const vec4& u) : x(u.x), y(u.y), z(u.z) { }

/// Exact comparison, component by component.
inline bool operator==(const vec2& a, const vec2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const vec2& a, const vec2& b) { return !(a == b); }
inline bool operator==(const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const vec3& a, const vec3& b) { return !(a == b); }
inline bool operator==(const vec4& a, const vec4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const vec4& a, const vec4& b) { return !(a == b); }

/// A 3×3 matrix, column-major. Default construction leaves the elements unset.
struct KAV_EXPORT mat3 {
    mat3() = default;
    constexpr mat3(const float& a0, const float& a1, const float& a2, const float& a3, const float& a4,
        const float& a5, const float& a6, const float& a7, const float& a8)
        : m { a0, a1, a2, a3, a4, a5, a6, a7, a8 }
    {
    }
    explicit mat3(const float* a)
    {
        for (int i = 0; i < 9; ++i)
            m[i] = a[i];
    }

    /// Element (row i, column j).
    float& operator()(const int& i, const int& j) { return m[3 * j + i]; }
    const float& operator()(const int& i, const int& j) const { return m[3 * j + i]; }
    vec3 col(int j) const { return vec3(m[3 * j], m[3 * j + 1], m[3 * j + 2]); }
    /// Row i (not a column).
    vec3 operator[](int i) const { return vec3(m[i], m[i + 3], m[i + 6]); }
    void set_col(int j, const vec3& v)
    {
        m[3 * j] = v.x;
        m[3 * j + 1] = v.y;
        m[3 * j + 2] = v.z;
    }
    void set_row(int i, const vec3& v)
    {
        m[i] = v.x;
        m[i + 3] = v.y;
        m[i + 6] = v.z;
    }

    mat3& operator*=(float s)
    {
        for (float& e : m)
            e *= s;
        return *this;
    }
    mat3& operator-=(const mat3& b)
    {
        for (int i = 0; i < 9; ++i)
            m[i] -= b.m[i];
        return *this;
    }

    /// Counter-clockwise rotation by theta (radians) about v, which must be of unit length.
    mat3& set_rot(const float& theta, const vec3& v);
    /// Rotation taking the unit vector u to the unit vector v.
    mat3& set_rot(const vec3& u, const vec3& v);
    /// Largest column sum of absolute values.
    float norm_one() const;
    /// Largest row sum of absolute values.
    float norm_inf() const;

    float m[9];
};

/// A 4×4 matrix, column-major. Default construction gives the identity.
struct KAV_EXPORT mat4 {
    constexpr mat4() : m { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } { }
    constexpr mat4(const float& a0, const float& a1, const float& a2, const float& a3, const float& a4,
        const float& a5, const float& a6, const float& a7, const float& a8, const float& a9, const float& a10,
        const float& a11, const float& a12, const float& a13, const float& a14, const float& a15)
        : m { a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15 }
    {
    }
    explicit mat4(const float* a)
    {
        for (int i = 0; i < 16; ++i)
            m[i] = a[i];
    }

    /// Element (row i, column j).
    float& operator()(const int& i, const int& j) { return m[4 * j + i]; }
    const float& operator()(const int& i, const int& j) const { return m[4 * j + i]; }
    vec4 col(int j) const { return vec4(m[4 * j], m[4 * j + 1], m[4 * j + 2], m[4 * j + 3]); }
    /// Row i (not a column).
    vec4 operator[](int i) const { return vec4(m[i], m[i + 4], m[i + 8], m[i + 12]); }
    void set_col(int j, const vec4& v)
    {
        m[4 * j] = v.x;
        m[4 * j + 1] = v.y;
        m[4 * j + 2] = v.z;
        m[4 * j + 3] = v.w;
    }
    void set_row(int i, const vec4& v)
    {
        m[i] = v.x;
        m[i + 4] = v.y;
        m[i + 8] = v.z;
        m[i + 12] = v.w;
    }

    /// this·b as a new matrix.
    mat4 operator*(const mat4& b) const;

    // The rotation setters write only the upper-left 3×3 block.
    /// Counter-clockwise rotation by theta (radians) about v, which must be of unit length.
    mat4& set_rot(const float& theta, const vec3& v);
    /// Rotation taking the unit vector u to the unit vector v.
    mat4& set_rot(const vec3& u, const vec3& v);
    /// The rotation of the quaternion q, which is not normalised first.
    mat4& set_rot(const quat& q);
    mat4& set_rot(const mat3& r);
    /// Rotation by theta about x (elements 5, 6, 9 and 10 only).
    mat4& set_rotx(const float& theta);

    /// Writes only the diagonal elements 0, 5 and 10.
    mat4& set_scale(const vec3& s)
    {
        m[0] = s.x;
        m[5] = s.y;
        m[10] = s.z;
        return *this;
    }
    /// The diagonal elements 0, 5 and 10 as they stand, not the lengths of the columns.
    vec3& get_scale(vec3& s) const
    {
        s = vec3(m[0], m[5], m[10]);
        return s;
    }
    mat4& set_translation(const vec3& t)
    {
        m[12] = t.x;
        m[13] = t.y;
        m[14] = t.z;
        return *this;
    }
    vec3& get_translation(vec3& t) const
    {
        t = vec3(m[12], m[13], m[14]);
        return t;
    }
    /// The upper-left 3×3 block.
    mat3& get_rot(mat3& r) const
    {
        r = mat3(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
        return r;
    }
    /// The upper-left 3×3 block as a quaternion.
    quat& get_rot(quat& q) const;

    float m[16];
};

/// x, y, z and the scalar part w. Default construction leaves the components unset.
struct KAV_EXPORT quat {
    quat() = default;
    constexpr quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) { }
    /// Rotation by angle (radians) about axis, which need not be of unit length.
    /// An axis of length exactly 0 leaves the components unset.
    quat(const vec3& axis, float angle);
    explicit quat(const mat3& rot) { FromMatrix(rot); }

    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }

    quat operator-() const { return quat(-x, -y, -z, -w); }
    /// this = this·q (Hamilton product).
    quat& operator*=(const quat& q_)
    {
        // Copies of both, so that q may be this quaternion itself.
        const quat p = *this;
        const quat q = q_;
        x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
        y = p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z;
        z = p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x;
        w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
        return *this;
    }

    /// The conjugate, which is the inverse of a unit quaternion.
    quat Inverse() const { return quat(-x, -y, -z, w); }
    /// Scales to unit length; a quaternion of length 0 (or not a number) stays as it is.
    quat& Normalize();
    /// Sets this to the rotation of the rotation matrix m.
    quat& FromMatrix(const mat3& m);
    /// Writes the rotation matrix of this quaternion, which is not normalised first.
    mat3& ToMatrix(mat3& m) const;

    float x, y, z, w;
};

// Named constants; each translation unit holds its own copy.
const vec2 vec2_zero(0.0f, 0.0f);
const vec3 vec3_zero(0.0f, 0.0f, 0.0f);
const vec3 vec3_ones(1.0f, 1.0f, 1.0f);
const vec3 vec3_unit_x(1.0f, 0.0f, 0.0f);
const vec3 vec3_unit_y(0.0f, 1.0f, 0.0f);
const vec3 vec3_unit_z(0.0f, 0.0f, 1.0f);
const vec3 vec3_minus_x(-1.0f, 0.0f, 0.0f);
const vec3 vec3_minus_y(0.0f, -1.0f, 0.0f);
const vec3 vec3_minus_z(0.0f, 0.0f, -1.0f);
const vec4 vec4_zero(0.0f, 0.0f, 0.0f, 0.0f);
const vec4 vec4_ones(1.0f, 1.0f, 1.0f, 1.0f);
const vec4 vec4_unit_x(1.0f, 0.0f, 0.0f, 0.0f);
const vec4 vec4_unit_y(0.0f, 1.0f, 0.0f, 0.0f);
const vec4 vec4_unit_z(0.0f, 0.0f, 1.0f, 0.0f);
const vec4 vec4_unit_w(0.0f, 0.0f, 0.0f, 1.0f);
const vec4 vec4_minus_x(-1.0f, 0.0f, 0.0f, 0.0f);
const vec4 vec4_minus_y(0.0f, -1.0f, 0.0f, 0.0f);
const vec4 vec4_minus_z(0.0f, 0.0f, -1.0f, 0.0f);
const vec4 vec4_minus_w(0.0f, 0.0f, 0.0f, -1.0f);
const quat quat_identity(0.0f, 0.0f, 0.0f, 1.0f);
const mat3 mat3_identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const mat4 mat4_identity;
const mat4 mat4_zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
/// Maps the range -1..1 of each axis to 0..1.
const mat4 mat4_half_bias(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1);

// Vector functions.

inline vec3& cross(vec3& u, const vec3& v, const vec3& w)
{
    const vec3 r(v.y * w.z - v.z * w.y, v.z * w.x - v.x * w.z, v.x * w.y - v.y * w.x);
    u = r;
    return u;
}

inline float dot(const vec3& v, const vec3& w) { return v.x * w.x + v.y * w.y + v.z * w.z; }
inline float dot(const vec4& v, const vec4& w) { return v.x * w.x + v.y * w.y + v.z * w.z + v.w * w.w; }
/// x, y and z only.
inline float dot(const vec3& v, const vec4& w) { return v.x * w.x + v.y * w.y + v.z * w.z; }
/// x, y and z only.
inline float dot(const vec4& v, const vec3& w) { return v.x * w.x + v.y * w.y + v.z * w.z; }
inline float dot(const quat& p, const quat& q) { return p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w; }
inline float& dot(float& u, const vec3& v, const vec3& w) { return u = dot(v, w); }
inline float& dot(float& u, const vec4& v, const vec4& w) { return u = dot(v, w); }
inline float& dot(float& u, const vec3& v, const vec4& w) { return u = dot(v, w); }
inline float& dot(float& u, const vec4& v, const vec3& w) { return u = dot(v, w); }
inline float& dot(float& u, const quat& p, const quat& q) { return u = dot(p, q); }

/// r = 2(n·l)n − l: l mirrored about the normal n.
inline vec3& reflect(vec3& r, const vec3& n, const vec3& l)
{
    const float d = 2.0f * dot(n, l);
    vec3 t = -l;
    t += vec3(n.x * d, n.y * d, n.z * d);
    r = t;
    return r;
}

/// u = u + v·s.
inline vec3& madd(vec3& u, const vec3& v, const float& s)
{
    u += vec3(v.x * s, v.y * s, v.z * s);
    return u;
}

/// u = v·s.
inline vec3& mult(vec3& u, const vec3& v, const float& s)
{
    u = vec3(v.x * s, v.y * s, v.z * s);
    return u;
}

/// Component-wise product.
inline vec3& mult(vec3& u, const vec3& v, const vec3& w)
{
    u = vec3(v.x * w.x, v.y * w.y, v.z * w.z);
    return u;
}

inline vec3& sub(vec3& u, const vec3& a, const vec3& b)
{
    u = vec3(a.x - b.x, a.y - b.y, a.z - b.z);
    return u;
}

inline vec3& add(vec3& u, const vec3& a, const vec3& b)
{
    u = vec3(a.x + b.x, a.y + b.y, a.z + b.z);
    return u;
}

inline vec2& scale(vec2& u, float s) { return u *= s; }
inline vec3& scale(vec3& u, float s) { return u *= s; }
inline vec4& scale(vec4& u, float s) { return u *= s; }

inline vec2& normalize(vec2& u) { return u *= detail::unit_factor(u.x, u.y); }
inline vec3& normalize(vec3& u) { return u *= detail::unit_factor(u.x, u.y, u.z); }
inline vec4& normalize(vec4& u) { return u *= detail::unit_factor(u.x, u.y, u.z, u.w); }
/// The 1e-5 rule of the vectors (unlike quat::Normalize).
inline quat& normalize(quat& q)
{
    const float factor = detail::unit_factor(q.x, q.y, q.z, q.w);
    q = quat(q.x * factor, q.y * factor, q.z * factor, q.w * factor);
    return q;
}

// Matrix and vector products.

/// u = M·v.
inline vec3& mult(vec3& u, const mat3& M, const vec3& v)
{
    const float* a = M.m;
    u = vec3(a[0] * v.x + a[3] * v.y + a[6] * v.z, a[1] * v.x + a[4] * v.y + a[7] * v.z,
        a[2] * v.x + a[5] * v.y + a[8] * v.z);
    return u;
}

/// u = v·M, v taken as a row.
inline vec3& mult(vec3& u, const vec3& v, const mat3& M)
{
    const float* a = M.m;
    u = vec3(v.x * a[0] + v.y * a[1] + v.z * a[2], v.x * a[3] + v.y * a[4] + v.z * a[5],
        v.x * a[6] + v.y * a[7] + v.z * a[8]);
    return u;
}

/// u = M·v.
inline vec4& mult(vec4& u, const mat4& M, const vec4& v)
{
    const float* a = M.m;
    const float x = v.x;
    const float y = v.y;
    const float z = v.z;
    const float w = v.w;
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] * x + a[4 + i] * y + a[8 + i] * z + a[12 + i] * w;
    u = vec4(r[0], r[1], r[2], r[3]);
    return u;
}

/// u = v·M, v taken as a row.
inline vec4& mult(vec4& u, const vec4& v, const mat4& M)
{
    const float* a = M.m;
    u = vec4(v.x * a[0] + v.y * a[1] + v.z * a[2] + v.w * a[3],
        v.x * a[4] + v.y * a[5] + v.z * a[6] + v.w * a[7],
        v.x * a[8] + v.y * a[9] + v.z * a[10] + v.w * a[11],
        v.x * a[12] + v.y * a[13] + v.z * a[14] + v.w * a[15]);
    return u;
}

/// The point v moved by the affine M, without a division by w.
inline vec3& mult(vec3& u, const mat4& M, const vec3& v)
{
    const float* a = M.m;
    u = vec3(a[0] * v.x + a[4] * v.y + a[8] * v.z + a[12], a[1] * v.x + a[5] * v.y + a[9] * v.z + a[13],
        a[2] * v.x + a[6] * v.y + a[10] * v.z + a[14]);
    return u;
}

/// The row point v moved by M (row 3 as translation), without a division by w.
inline vec3& mult(vec3& u, const vec3& v, const mat4& M)
{
    const float* a = M.m;
    u = vec3(v.x * a[0] + v.y * a[1] + v.z * a[2] + a[3], v.x * a[4] + v.y * a[5] + v.z * a[6] + a[7],
        v.x * a[8] + v.y * a[9] + v.z * a[10] + a[11]);
    return u;
}

/// The point (v, 1) transformed by M and divided by its w; a w within 1e-5 of 0 is not divided by.
inline vec3& mult_pos(vec3& u, const mat4& M, const vec3& v)
{
    // The four rows at once, column by column, as for a vec4: the compiler
    // keeps them in one vector register.
    const float* a = M.m;
    const float x = v.x, y = v.y, z = v.z;
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] * x + a[4 + i] * y + a[8 + i] * z + a[12 + i];
    const float w = r[3];
    const float factor = (w > -1e-5f && w < 1e-5f) ? 1.0f : 1.0f / w;
    u = vec3(r[0] * factor, r[1] * factor, r[2] * factor);
    return u;
}

/// The row point (v, 1) transformed by M and divided by its w, with the same guard.
inline vec3& mult_pos(vec3& u, const vec3& v, const mat4& M)
{
    const float* a = M.m;
    const float w = v.x * a[12] + v.y * a[13] + v.z * a[14] + a[15];
    const float factor = (w > -1e-5f && w < 1e-5f) ? 1.0f : 1.0f / w;
    u = vec3((v.x * a[0] + v.y * a[1] + v.z * a[2] + a[3]) * factor,
        (v.x * a[4] + v.y * a[5] + v.z * a[6] + a[7]) * factor,
        (v.x * a[8] + v.y * a[9] + v.z * a[10] + a[11]) * factor);
    return u;
}

/// The direction v turned by the upper 3×3 block of M (no translation).
inline vec3& mult_dir(vec3& u, const mat4& M, const vec3& v)
{
    const float* a = M.m;
    u = vec3(a[0] * v.x + a[4] * v.y + a[8] * v.z, a[1] * v.x + a[5] * v.y + a[9] * v.z,
        a[2] * v.x + a[6] * v.y + a[10] * v.z);
    return u;
}

/// The row direction v turned by the upper 3×3 block of M.
inline vec3& mult_dir(vec3& u, const vec3& v, const mat4& M)
{
    const float* a = M.m;
    u = vec3(v.x * a[0] + v.y * a[1] + v.z * a[2], v.x * a[4] + v.y * a[5] + v.z * a[6],
        v.x * a[8] + v.y * a[9] + v.z * a[10]);
    return u;
}

inline vec3 operator*(const mat3& M, const vec3& v)
{
    vec3 u;
    return mult(u, M, v);
}

inline vec3 operator*(const vec3& v, const mat3& M)
{
    vec3 u;
    return mult(u, v, M);
}

inline vec4 operator*(const mat4& M, const vec4& v)
{
    vec4 u;
    return mult(u, M, v);
}

inline vec4 operator*(const vec4& v, const mat4& M)
{
    vec4 u;
    return mult(u, v, M);
}

// Matrix functions.

/// A = A + B.
inline mat4& add(mat4& A, const mat4& B)
{
    for (int i = 0; i < 16; ++i)
        A.m[i] += B.m[i];
    return A;
}

/// A = A + B.
inline mat3& add(mat3& A, const mat3& B)
{
    for (int i = 0; i < 9; ++i)
        A.m[i] += B.m[i];
    return A;
}

inline mat4& add(mat4& C, const mat4& A, const mat4& B)
{
    for (int i = 0; i < 16; ++i)
        C.m[i] = A.m[i] + B.m[i];
    return C;
}

inline mat3& add(mat3& C, const mat3& A, const mat3& B)
{
    for (int i = 0; i < 9; ++i)
        C.m[i] = A.m[i] + B.m[i];
    return C;
}

/// C = A·B. The product is gathered first, so C may be A or B.
inline mat4& mult(mat4& C, const mat4& A, const mat4& B)
{
    const float* a = A.m;
    const float* b = B.m;
    float t[16];
    for (int j = 0; j < 4; ++j) {
        const float* bj = b + 4 * j;
        for (int i = 0; i < 4; ++i)
            t[4 * j + i] = a[i] * bj[0] + a[4 + i] * bj[1] + a[8 + i] * bj[2] + a[12 + i] * bj[3];
    }
    for (int i = 0; i < 16; ++i)
        C.m[i] = t[i];
    return C;
}

/// C = A·B.
inline mat3& mult(mat3& C, const mat3& A, const mat3& B)
{
    const float* a = A.m;
    const float* b = B.m;
    float t[9];
    for (int j = 0; j < 3; ++j) {
        const float* bj = b + 3 * j;
        for (int i = 0; i < 3; ++i)
            t[3 * j + i] = a[i] * bj[0] + a[3 + i] * bj[1] + a[6 + i] * bj[2];
    }
    for (int i = 0; i < 9; ++i)
        C.m[i] = t[i];
    return C;
}

inline mat4 mat4::operator*(const mat4& b) const
{
    mat4 c;
    return mult(c, *this, b);
}

inline mat3& transpose(mat3& A)
{
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const float t = A(i, j);
            A(i, j) = A(j, i);
            A(j, i) = t;
        }
    return A;
}

inline mat4& transpose(mat4& A)
{
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const float t = A(i, j);
            A(i, j) = A(j, i);
            A(j, i) = t;
        }
    return A;
}

/// B = Aᵀ.
inline mat3& transpose(mat3& B, const mat3& A)
{
    B = A;
    return transpose(B);
}

/// B = Aᵀ.
inline mat4& transpose(mat4& B, const mat4& A)
{
    B = A;
    return transpose(B);
}

inline mat4& negate(mat4& A)
{
    for (float& e : A.m)
        e = -e;
    return A;
}

inline mat3& negate(mat3& A)
{
    for (float& e : A.m)
        e = -e;
    return A;
}

}
