/*
 * Checks the D3DX math functions against hand-worked values, against each other and, in the last
 * test, against what the device draws. Small helpers compare within a tolerance and wrap calls
 * that write through an out pointer, so results can be used in expressions. Camera supplies one
 * uneven, turned and moved scene that the inverse and unproject tests share. Matrices act on row
 * vectors throughout: a product applies its left factor first, so object space reaches clip space
 * through world * view * projection.
 */
#include "platform/d3d8/d3dx8math.h"
#include "platform/d3d8/tests/device_fixture.h"

#include <cmath>
#include <numbers>

using namespace d3d8_test;

namespace {

constexpr float k_epsilon = 1e-4f;

// A failure names the element by row and column counted from 1, as in the field names: "element
// 23" is _23.
void expect_near(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = k_epsilon)
{
    for (UINT i = 0; i < 4; ++i)
        for (UINT j = 0; j < 4; ++j)
            EXPECT_NEAR(a(i, j), b(i, j), tolerance) << "element " << i + 1 << j + 1;
}

void expect_near(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = k_epsilon)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

D3DXMATRIX identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// The vector is taken with w = 1 and the result is divided by its w, so a perspective matrix gives
// normalised device coordinates directly. The point must not lie in the eye plane, where w is 0.
D3DXVECTOR3 transform(const D3DXVECTOR3& v, const D3DXMATRIX& m)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &m);
    return out;
}

// A world, view and projection of a scene, as a camera would set them.
struct Camera {
    D3DXMATRIX world, view, projection;

    Camera()
    {
        D3DXMATRIX scale, rotation, move;
        D3DXMatrixScaling(&scale, 2.0f, 1.0f, 0.5f);
        // A quaternion holds the sine and cosine of half the angle, so this turns by 0.6 radians
        // about y.
        const float s = std::sin(0.3f), c = std::cos(0.3f);
        const D3DXQUATERNION q { 0.0f, s, 0.0f, c };
        D3DXMatrixRotationQuaternion(&rotation, &q);
        D3DXMatrixTranslation(&move, 0.5f, -0.25f, 1.0f);
        // Scale, then turn, then move. The scale is uneven, so the inverse of the world matrix is
        // not simply a transposed rotation with the move undone.
        world = scale * rotation * move;
        // The eye is about 6.4 from the origin, so points near the origin lie well between the
        // planes at 1 and 20.
        const D3DXVECTOR3 eye { 1.0f, 2.0f, 6.0f }, at { 0.0f, 0.0f, 0.0f }, up { 0.0f, 1.0f, 0.0f };
        D3DXMatrixLookAtRH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovRH(&projection, std::numbers::pi_v<float> / 3.0f, 1.0f, 1.0f, 20.0f);
    }
};

}

// Checks the layout of the builders, then the order and aliasing rules of the products. The
// builders return their out pointer, which the ASSERTs compare.
TEST(D3DXMath, BuildersPlaceTranslationAndRotationAsDirect3DDoes)
{
    D3DXMATRIX m;
    ASSERT_EQ(D3DXMatrixTranslation(&m, 1.0f, 2.0f, 3.0f), &m);
    // The offset sits in the fourth row, as row vectors need. The values are small whole numbers,
    // so exact comparison is fine.
    EXPECT_EQ(m, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1));
    expect_near(transform({ 1.0f, 1.0f, 1.0f }, m), { 2.0f, 3.0f, 4.0f });

    D3DXMatrixScaling(&m, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(m, D3DXMATRIX(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));

    // A quarter turn about z takes +x to +y; about y, +z to +x; about x, +y to +z.
    const float h = std::sqrt(0.5f);
    const struct {
        D3DXQUATERNION q;
        D3DXVECTOR3 from, to;
    } turns[] = {
        { { 0, 0, h, h }, { 1, 0, 0 }, { 0, 1, 0 } },
        { { 0, h, 0, h }, { 0, 0, 1 }, { 1, 0, 0 } },
        { { h, 0, 0, h }, { 0, 1, 0 }, { 0, 0, 1 } },
        { { 0, 0, 0, 1 }, { 1, 2, 3 }, { 1, 2, 3 } },
    };
    for (const auto& t : turns) {
        SCOPED_TRACE(testing::Message() << t.q.x << " " << t.q.y << " " << t.q.z << " " << t.q.w);
        ASSERT_EQ(D3DXMatrixRotationQuaternion(&m, &t.q), &m);
        expect_near(transform(t.from, m), t.to);
    }

    // The first matrix of a product acts first.
    D3DXMATRIX move, scale, both;
    D3DXMatrixTranslation(&move, 1.0f, 0.0f, 0.0f);
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    // Move then scale: (1 + 1) * 2 = 4. The opposite order would give 1 * 2 + 1 = 3.
    ASSERT_EQ(D3DXMatrixMultiply(&both, &move, &scale), &both);
    expect_near(transform({ 1.0f, 0.0f, 0.0f }, both), { 4.0f, 0.0f, 0.0f });
    // Here both is read and written by the same call. An implementation storing elements as it
    // goes would spoil inputs it still needs; the right result adds one more move, 4 + 1 = 5.
    ASSERT_EQ(D3DXMatrixMultiply(&both, &both, &move), &both); // out may be an input
    expect_near(transform({ 1.0f, 0.0f, 0.0f }, both), { 5.0f, 0.0f, 0.0f });

    D3DXVECTOR4 v { 1.0f, 2.0f, 3.0f, 2.0f };
    // The move is weighted by w and nothing is divided: x = 1 + 2 * 1 = 3 and w stays 2.
    ASSERT_EQ(D3DXVec4Transform(&v, &v, &move), &v);
    EXPECT_EQ(v, D3DXVECTOR4(3.0f, 2.0f, 3.0f, 2.0f));
}

TEST(D3DXMath, InverseUndoesAndReportsSingularMatrices)
{
    const Camera camera;
    const D3DXMATRIX all = camera.world * camera.view * camera.projection;
    for (const D3DXMATRIX& m : { camera.world, camera.view, camera.projection, all }) {
        D3DXMATRIX inverse;
        // Starts at 0 so that the check below fails if the call does not write it.
        float determinant = 0.0f;
        ASSERT_EQ(D3DXMatrixInverse(&inverse, &determinant, &m), &inverse);
        EXPECT_NE(determinant, 0.0f);
        // Multiplied from both sides, for the single matrices as well as for the whole chain.
        expect_near(m * inverse, identity());
        expect_near(inverse * m, identity());
    }

    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 2.0f, 3.0f, 4.0f);
    float determinant = 0.0f;
    D3DXMATRIX inverse;
    ASSERT_NE(D3DXMatrixInverse(&inverse, &determinant, &scale), nullptr);
    EXPECT_FLOAT_EQ(determinant, 24.0f);

    // No inverse: null, the determinant 0, the output as it was.
    D3DXMatrixScaling(&scale, 1.0f, 0.0f, 1.0f);
    // Starts as a known matrix, which shows that a failed inversion does not write to it.
    // determinant still holds 24 from the call before, so reading 0 shows that it was written.
    D3DXMATRIX untouched = identity();
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &determinant, &scale), nullptr);
    EXPECT_EQ(determinant, 0.0f);
    EXPECT_EQ(untouched, identity());
}

// Checks where the right-handed view and projections send the edges of what they show. Visible
// points have negative z in view space, while depth after projection runs from 0 at the near plane
// to 1 at the far one.
TEST(D3DXMath, RightHandedViewAndProjectionsMapDepthToZeroOne)
{
    // The eye at +z looking at the origin: the origin lies straight ahead, down -z.
    D3DXMATRIX view;
    const D3DXVECTOR3 eye { 0.0f, 0.0f, 5.0f }, at { 0.0f, 0.0f, 0.0f }, up { 0.0f, 1.0f, 0.0f };
    ASSERT_EQ(D3DXMatrixLookAtRH(&view, &eye, &at, &up), &view);
    expect_near(transform(at, view), { 0.0f, 0.0f, -5.0f });
    expect_near(transform({ 1.0f, 2.0f, 0.0f }, view), { 1.0f, 2.0f, -5.0f });
    expect_near(transform(eye, view), { 0.0f, 0.0f, 0.0f });

    // With a 90 degree vertical field the half height equals the distance, so y = 3 at distance 3
    // is the top edge. Aspect 2 doubles the width and puts the side edge at x = 6.
    const float fov = std::numbers::pi_v<float> / 2.0f, near_z = 1.0f, far_z = 10.0f, aspect = 2.0f;
    D3DXMATRIX perspective;
    ASSERT_EQ(D3DXMatrixPerspectiveFovRH(&perspective, fov, aspect, near_z, far_z), &perspective);
    expect_near(transform({ 0.0f, 0.0f, -near_z }, perspective), { 0.0f, 0.0f, 0.0f });
    expect_near(transform({ 0.0f, 0.0f, -far_z }, perspective), { 0.0f, 0.0f, 1.0f });
    // The top edge of the field of view, and the side edge wider by the aspect.
    expect_near(transform({ 0.0f, 3.0f, -3.0f }, perspective), { 0.0f, 1.0f, (3.0f - 1.0f) * 10.0f / (9.0f * 3.0f) });
    EXPECT_NEAR(transform({ 6.0f, 0.0f, -3.0f }, perspective).x, 1.0f, k_epsilon);

    D3DXMATRIX ortho;
    // The box is 8 wide and 4 high, so its edges are at 4 and 2 from the axis at any depth.
    ASSERT_EQ(D3DXMatrixOrthoRH(&ortho, 8.0f, 4.0f, near_z, far_z), &ortho);
    expect_near(transform({ 4.0f, 2.0f, -near_z }, ortho), { 1.0f, 1.0f, 0.0f });
    expect_near(transform({ -4.0f, -2.0f, -far_z }, ortho), { -1.0f, -1.0f, 1.0f });
}

TEST(D3DXMath, UnprojectTakesScreenPointsBackIntoTheScene)
{
    const Camera camera;
    // The offset, the unequal sides and the partial depth range each enter the mapping, so leaving
    // one out shows. The centre of the view lands on x = 10 + 100 = 110 and y = 20 + 50 = 70.
    const D3DVIEWPORT8 viewport { 10, 20, 200, 100, 0.25f, 0.75f };
    const D3DXMATRIX all = camera.world * camera.view * camera.projection;
    for (const D3DXVECTOR3 point : { D3DXVECTOR3 { 0, 0, 0 }, D3DXVECTOR3 { 0.5f, -0.3f, 0.2f },
                                     D3DXVECTOR3 { -1.0f, 1.0f, -0.5f } }) {
        SCOPED_TRACE(testing::Message() << point.x << " " << point.y << " " << point.z);
        // Projected by hand: clip space, then the viewport.
        const D3DXVECTOR3 ndc = transform(point, all);
        const D3DXVECTOR3 screen { viewport.X + (ndc.x + 1.0f) * viewport.Width / 2.0f,
                                   viewport.Y + (1.0f - ndc.y) * viewport.Height / 2.0f,
                                   viewport.MinZ + ndc.z * (viewport.MaxZ - viewport.MinZ) };
        D3DXVECTOR3 back;
        ASSERT_EQ(D3DXVec3Unproject(&back, &screen, &viewport, &camera.projection, &camera.view, &camera.world), &back);
        // A wider tolerance than elsewhere, since the point goes through a product, a divide, an
        // inverse and a second divide.
        expect_near(back, point, 1e-3f);
    }

    // Null matrices are the identity.
    const D3DVIEWPORT8 square { 0, 0, 100, 100, 0.0f, 1.0f };
    D3DXVECTOR3 back;
    // The right end of the top edge: x = 100 / 100 * 2 - 1 = 1 and y = 1 - 0 = 1, with depth
    // passed on as it is.
    const D3DXVECTOR3 corner { 100.0f, 0.0f, 0.5f };
    ASSERT_NE(D3DXVec3Unproject(&back, &corner, &square, nullptr, nullptr, nullptr), nullptr);
    expect_near(back, { 1.0f, 1.0f, 0.5f });

    // A projection without an inverse gives nothing.
    D3DXMATRIX flat;
    // Scaling z by 0 makes the matrix singular, so there is nothing to undo the projection with.
    D3DXMatrixScaling(&flat, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(D3DXVec3Unproject(&back, &corner, &square, &flat, nullptr, nullptr), nullptr);
}

// Ties the math to the rasteriser: draws one white point, finds its pixel and unprojects that
// pixel at both ends of the depth range. The original point must lie close to the line between the
// two results.
TEST_F(DeviceTest, UnprojectedPixelsLieOnTheRayThroughWhatTheDeviceDrew)
{
    const Camera camera;
    ASSERT_EQ(m_device->SetTransform(D3DTS_WORLD, &camera.world), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &camera.view), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &camera.projection), D3D_OK);
    // The vertices have no normals, and the search below needs their white unchanged.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    D3DVIEWPORT8 viewport {};
    ASSERT_EQ(m_device->GetViewport(&viewport), D3D_OK);
    for (const D3DXVECTOR3 point : { D3DXVECTOR3 { 0.3f, 0.2f, -0.1f }, D3DXVECTOR3 { -0.6f, -0.4f, 0.3f } }) {
        SCOPED_TRACE(testing::Message() << point.x << " " << point.y << " " << point.z);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        struct {
            float x, y, z;
            D3DCOLOR color;
        } vertex { point.x, point.y, point.z, D3DCOLOR_XRGB(255, 255, 255) };
        ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &vertex, sizeof vertex), D3D_OK);
        const std::vector<D3DCOLOR> pixels = frame();
        // Stays -1 when no pixel is white; otherwise it ends as the index of the last white one,
        // counted row by row.
        int lit = -1;
        for (UINT i = 0; i < pixels.size(); ++i)
            if (pixels[i] == D3DCOLOR_XRGB(255, 255, 255))
                lit = static_cast<int>(i);
        ASSERT_GE(lit, 0);
        // The lit pixel's centre, at the near and the far plane, gives a ray
        // in object space; the point is on it to within the pixel's half diagonal.
        const float x = static_cast<float>(lit % k_width), y = static_cast<float>(lit / k_width);
        D3DXVECTOR3 near_point, far_point;
        const D3DXVECTOR3 near_screen { x, y, 0.0f }, far_screen { x, y, 1.0f };
        ASSERT_NE(D3DXVec3Unproject(&near_point, &near_screen, &viewport, &camera.projection, &camera.view,
                                    &camera.world),
                  nullptr);
        ASSERT_NE(D3DXVec3Unproject(&far_point, &far_screen, &viewport, &camera.projection, &camera.view,
                                    &camera.world),
                  nullptr);
        // Measure in world space, where the camera's scale is even.
        const D3DXVECTOR3 a = transform(near_point, camera.world), b = transform(far_point, camera.world);
        const D3DXVECTOR3 p = transform(point, camera.world);
        const D3DXVECTOR3 direction = b - a, offset = p - a;
        // The place along the ray nearest to the point, as a fraction of a to b. Taking that part
        // away from offset leaves the miss at right angles to the ray.
        const float t = (offset.x * direction.x + offset.y * direction.y + offset.z * direction.z) /
                        (direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        const D3DXVECTOR3 miss = offset - direction * t;
        const float distance = std::sqrt(miss.x * miss.x + miss.y * miss.y + miss.z * miss.z);
        // A pixel's side at the point's distance from the eye.
        const D3DXVECTOR3 eye_space = transform(p, camera.view);
        // The field of view is 60 degrees, so half the visible height is distance * tan 30. At
        // distance 6 with 64 rows a pixel is 6 * 2 * 0.577 / 64 = 0.108 high. View z is negative
        // ahead of the eye, hence the sign.
        const float pixel_side = -eye_space.z * 2.0f * std::tan(std::numbers::pi_v<float> / 6.0f) / k_height;
        // Half the diagonal of a square is 0.707 of its side; 0.75 leaves a little room for
        // rounding.
        EXPECT_LT(distance, 0.75f * pixel_side);
    }
}
