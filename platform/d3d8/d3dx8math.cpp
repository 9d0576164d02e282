/*
 * Builds and combines 4 x 4 matrices and applies them to vectors. Vectors are rows multiplied from
 * the left, so translation sits in the fourth row and in a product a * b the effect of a comes
 * first. The view and projection builders are right-handed, with the camera looking along negative
 * z, and map depth to 0 to 1. The exported functions return out, or null when a required pointer
 * is missing. Inputs are read into locals before out is written, so out may be one of the inputs.
 */
#include "platform/d3d8/d3dx8math.h"

#include <cmath>

namespace {

D3DXVECTOR3 cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

float dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A vector of length zero gives the zero vector instead of a division by zero; (3, 4, 0) has
// length 5 and gives (0.6, 0.8, 0).
D3DXVECTOR3 normalized(const D3DXVECTOR3& v)
{
    const float length = std::sqrt(dot(v, v));
    return length > 0.0f ? v * (1.0f / length) : D3DXVECTOR3 { 0.0f, 0.0f, 0.0f };
}

D3DXMATRIX identity()
{
    return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

}

extern "C" D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out)
{
    if (!out)
        return nullptr;
    *out = identity();
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b)
{
    if (!out || !a || !b)
        return nullptr;
    // Collected in a local because out may be a or b; writing in place would overwrite elements
    // that later sums still read.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* matrix)
{
    if (!out || !matrix)
        return nullptr;
    // Cofactors through the 2 x 2 minors of the top and bottom row pairs.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = matrix->m[i][j];
    // The s values are minors of rows 0 and 1, the c values minors of rows 2 and 3. They are kept
    // in double to limit the rounding lost in the subtractions.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Pairs each top minor with the bottom minor of the other two columns. For a diagonal of 2, 4,
    // 5, 1 only s0 = 8 and c5 = 5 are non-zero, so det is 40 and the first inverse element is 4 *
    // 5 / 40 = 0.5.
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (determinant)
        *determinant = static_cast<float>(det);
    // The determinant has already been stored, so a caller can read it even when the inverse
    // fails; out is left untouched. The test uses the double, before any rounding to float.
    if (det == 0.0 || !std::isfinite(det))
        return nullptr;
    const double k = 1.0 / det;
    const double r[4][4] = {
        { (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k,
          (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k },
        { (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k,
          (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k },
        { (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k,
          (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k },
        { (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k,
          (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k },
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = static_cast<float>(r[i][j]);
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z)
{
    if (!out)
        return nullptr;
    *out = identity();
    out->_41 = x;
    out->_42 = y;
    out->_43 = z;
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z)
{
    if (!out)
        return nullptr;
    *out = identity();
    out->_11 = x;
    out->_22 = y;
    out->_33 = z;
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q)
{
    if (!out || !q)
        return nullptr;
    // The formula expects a unit quaternion and does not normalise it. With z = w = 0.7071, a
    // quarter turn about z, the first row becomes (0, 1, 0): the x axis turns onto y.
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = D3DXMATRIX(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                      2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                      2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f, 0.0f, 0.0f,
                      0.0f, 1.0f);
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                         const D3DXVECTOR3* up)
{
    if (!out || !eye || !at || !up)
        return nullptr;
    // z points from the target back to the eye. For an eye at (0, 0, 5) looking at the origin with
    // up (0, 1, 0), the axes are the world axes and the last row holds -5, which puts the origin
    // at z = -5, in front of the camera.
    const D3DXVECTOR3 z = normalized(*eye - *at);
    const D3DXVECTOR3 x = normalized(cross(*up, z));
    // Needs no normalising, as z and x are perpendicular unit vectors. If up is parallel to z, x
    // is zero and so is y.
    const D3DXVECTOR3 y = cross(z, x);
    *out = D3DXMATRIX(x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f, -dot(x, *eye), -dot(y, *eye),
                      -dot(z, *eye), 1.0f);
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fov_y, float aspect, float near_z,
                                                 float far_z)
{
    if (!out)
        return nullptr;
    const float y_scale = 1.0f / std::tan(fov_y / 2.0f);
    const float x_scale = y_scale / aspect;
    // near_z and far_z must differ. With 1 and 101 depth is -1.01: a point at z = -1 gives 0, and
    // one at z = -101 gives 101, which the division by w = 101 turns into 1.
    const float depth = far_z / (near_z - far_z);
    *out = D3DXMATRIX(x_scale, 0, 0, 0, 0, y_scale, 0, 0, 0, 0, depth, -1.0f, 0, 0, near_z * depth, 0);
    return out;
}

extern "C" D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float width, float height, float near_z, float far_z)
{
    if (!out)
        return nullptr;
    // w stays 1 here, so depth is linear: with 1 and 101, z = -1 maps to 0 and z = -101 to 1.
    const float depth = 1.0f / (near_z - far_z);
    *out = D3DXMATRIX(2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, depth, 0, 0, 0, near_z * depth, 1.0f);
    return out;
}

extern "C" D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m)
{
    if (!out || !v || !m)
        return nullptr;
    // The copy lets out and v be the same vector, which D3DXVec3TransformCoord relies on.
    const float in[4] = { v->x, v->y, v->z, v->w };
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = in[0] * m->m[0][j] + in[1] * m->m[1][j] + in[2] * m->m[2][j] + in[3] * m->m[3][j];
    *out = { r[0], r[1], r[2], r[3] };
    return out;
}

extern "C" D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    if (!out || !v || !m)
        return nullptr;
    // w = 1 makes the vector a point, so the matrix's translation applies to it.
    D3DXVECTOR4 r { v->x, v->y, v->z, 1.0f };
    D3DXVec4Transform(&r, &r, m);
    // Dividing by w undoes perspective; a w of zero leaves the coordinates undivided.
    const float k = r.w != 0.0f ? 1.0f / r.w : 1.0f;
    *out = { r.x * k, r.y * k, r.z * k };
    return out;
}

extern "C" D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* viewport,
                                         const D3DXMATRIX* projection, const D3DXMATRIX* view,
                                         const D3DXMATRIX* world)
{
    if (!out || !v)
        return nullptr;
    // A missing matrix counts as identity. The order world, view, projection matches the drawing
    // path, and the inverse then runs it backwards.
    D3DXMATRIX m = identity();
    if (world)
        m = *world;
    if (view)
        m = m * *view;
    if (projection)
        m = m * *projection;
    if (!D3DXMatrixInverse(&m, nullptr, &m))
        return nullptr;
    D3DXVECTOR3 p = *v;
    if (viewport) {
        const float depth = viewport->MaxZ - viewport->MinZ;
        // Maps window coordinates to -1 to 1, with y flipped because window rows count downwards.
        // In a 640 x 480 viewport at the origin, (320, 240) gives (0, 0) and (0, 0) gives (-1, 1).
        // Width and Height must not be zero.
        p.x = (p.x - viewport->X) * 2.0f / viewport->Width - 1.0f;
        p.y = 1.0f - (p.y - viewport->Y) * 2.0f / viewport->Height;
        p.z = depth != 0.0f ? (p.z - viewport->MinZ) / depth : 0.0f;
    }
    return D3DXVec3TransformCoord(out, &p, &m);
}
