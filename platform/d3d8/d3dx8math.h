#pragma once

// D3DX vectors, matrices and quaternions, and the functions that build and
// apply them. Matrices follow Direct3D: row vectors multiplied from the left,
// the translation in the fourth row. Every function returns its out argument
// (null when it fails) and allows out to be one of its inputs.

#include "platform/d3d8/d3d8types.h"

struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float vx, float vy, float vz)
        : D3DVECTOR { vx, vy, vz }
    {
    }
    D3DXVECTOR3(const D3DVECTOR& v) // NOLINT: converts as the Direct3D type does
        : D3DVECTOR(v)
    {
    }

    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return { x + v.x, y + v.y, z + v.z }; }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return { x - v.x, y - v.y, z - v.z }; }
    D3DXVECTOR3 operator*(float f) const { return { x * f, y * f, z * f }; }
    D3DXVECTOR3 operator-() const { return { -x, -y, -z }; }
    bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
};

struct D3DXVECTOR4 {
    D3DXVECTOR4() = default;
    D3DXVECTOR4(float vx, float vy, float vz, float vw)
        : x(vx)
        , y(vy)
        , z(vz)
        , w(vw)
    {
    }
    bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }

    float x, y, z, w;
};

struct D3DXQUATERNION {
    D3DXQUATERNION() = default;
    D3DXQUATERNION(float qx, float qy, float qz, float qw)
        : x(qx)
        , y(qy)
        , z(qz)
        , w(qw)
    {
    }

    float x, y, z, w;
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    D3DXMATRIX(const D3DMATRIX& m) // NOLINT: converts as the Direct3D type does
        : D3DMATRIX(m)
    {
    }
    D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
               float m32, float m33, float m34, float m41, float m42, float m43, float m44)
    {
        _11 = m11, _12 = m12, _13 = m13, _14 = m14;
        _21 = m21, _22 = m22, _23 = m23, _24 = m24;
        _31 = m31, _32 = m32, _33 = m33, _34 = m34;
        _41 = m41, _42 = m42, _43 = m43, _44 = m44;
    }

    float& operator()(UINT row, UINT column) { return m[row][column]; }
    float operator()(UINT row, UINT column) const { return m[row][column]; }
    D3DXMATRIX operator*(const D3DXMATRIX& other) const;
    bool operator==(const D3DXMATRIX& other) const
    {
        for (UINT i = 0; i < 16; ++i)
            if (m[i / 4][i % 4] != other.m[i / 4][i % 4])
                return false;
        return true;
    }
    bool operator!=(const D3DXMATRIX& other) const { return !(*this == other); }
};

extern "C" {

KAV_EXPORT D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
/// out = m1 * m2: m1's transformation first, then m2's.
KAV_EXPORT D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);
/// The inverse; stores the determinant when asked. A matrix without an
/// inverse (determinant 0) gives null and leaves out as it was.
KAV_EXPORT D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
KAV_EXPORT D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
KAV_EXPORT D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
/// The rotation of a unit quaternion.
KAV_EXPORT D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
/// A right-handed view: the eye at the origin looking down -z, up along +y.
KAV_EXPORT D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                         const D3DXVECTOR3* up);
/// A right-handed perspective projection: vertical field of view in radians,
/// width / height, near and far planes mapped to depth 0 and 1.
KAV_EXPORT D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fov_y, float aspect, float near_z,
                                                 float far_z);
/// A right-handed orthographic projection of a width x height view volume.
KAV_EXPORT D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float width, float height, float near_z, float far_z);

/// (x, y, z, 1) * m, divided by the resulting w.
KAV_EXPORT D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
KAV_EXPORT D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);
/// A point of the viewport (pixels, depth between MinZ and MaxZ) back in
/// object space: the inverse of world * view * projection and the viewport
/// mapping. Null matrices count as the identity; null when the product has
/// no inverse.
KAV_EXPORT D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* viewport,
                                         const D3DXMATRIX* projection, const D3DXMATRIX* view,
                                         const D3DXMATRIX* world);

}

inline D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& other) const
{
    D3DXMATRIX result;
    D3DXMatrixMultiply(&result, this, &other);
    return result;
}
