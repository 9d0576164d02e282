/*
 * Checks Direct3D 8 vertex lighting by working out each expected colour on the CPU and comparing
 * it with the rendered pixel. The fixture sends a projection, a material and a global ambient
 * colour to the device and keeps its own copies of the material and lights. A test hands its
 * lights to use, draws, reads the frame and calls expect_lit, which finds the pixel with screen
 * and its colour with lit. Device and copies must agree when they are compared, so lights have to
 * go through use. No world or view transform is set here, so positions, normals and light vectors
 * are all written in camera space.
 */
#include "platform/d3d8/tests/device_fixture.h"

#include <algorithm>
#include <cmath>

using namespace d3d8_test;

namespace {

struct Vec {
    float x, y, z;
};
Vec operator+(Vec a, Vec b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
Vec operator-(Vec a, Vec b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
Vec operator*(Vec a, float k) { return { a.x * k, a.y * k, a.z * k }; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero, since its length divides here.
Vec normalize(Vec a) { return a * (1.0f / length(a)); }
Vec cross(Vec a, Vec b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }

struct Vertex {
    Vec position;
    Vec normal;
};

constexpr float k_near = 1.0f, k_far = 20.0f;

// A left-handed perspective projection with a 90 degree field of view.
D3DMATRIX projection()
{
    // Row-vector layout: w becomes z through _34, so the divide by w gives the perspective. Depth
    // runs from 0 at the near plane to 1 at the far one: z = 20 gives (20 * 20/19 - 20/19) / 20 =
    // 1.
    D3DMATRIX p = {};
    p._11 = p._22 = 1.0f;
    p._33 = k_far / (k_far - k_near);
    p._34 = 1.0f;
    p._43 = -k_near * k_far / (k_far - k_near);
    return p;
}

// The pixel a camera-space point lands on, for the projection above.
std::pair<UINT, UINT> screen(Vec p)
{
    // Whole numbers are pixel centres in Direct3D 8, so the result is rounded without a half-pixel
    // shift. On a 64 pixel wide target x = 1.25 at z = 5 gives (0.25 + 1) * 32 = 40. y is flipped
    // because rows count downwards.
    const float x = (p.x / p.z + 1.0f) * k_width / 2.0f;
    const float y = (1.0f - p.y / p.z) * k_height / 2.0f;
    return { static_cast<UINT>(std::lround(x)), static_cast<UINT>(std::lround(y)) };
}

D3DCOLORVALUE rgba(float r, float g, float b, float a = 1.0f) { return { r, g, b, a }; }

// The lighting of one vertex as Direct3D 8 defines it (camera space, view at
// the origin), specular added: emissive + ambient x (global + light ambient)
// + diffuse x sum of light diffuse x N.L, each light attenuated and spot
// limited; specular from the half vector.
D3DCOLOR lit(const D3DMATERIAL8& m, D3DCOLOR global, const std::vector<D3DLIGHT8>& lights, Vec p, Vec n,
             bool local_viewer)
{
    // Starts from the global ambient colour, which no light's attenuation scales; 40 becomes 40 /
    // 255 = 0.157.
    Vec ambient { ((global >> 16) & 0xFF) / 255.0f, ((global >> 8) & 0xFF) / 255.0f, (global & 0xFF) / 255.0f };
    Vec diffuse { 0, 0, 0 }, specular { 0, 0, 0 };
    // Without a local viewer the viewer looks along +z from infinitely far.
    const Vec to_viewer = local_viewer ? normalize(p * -1.0f) : Vec { 0, 0, -1 };
    for (const D3DLIGHT8& light : lights) {
        Vec l;
        float attenuation = 1.0f;
        if (light.Type == D3DLIGHT_DIRECTIONAL) {
            // Direction is the way the light travels; N.L needs the way back to the light, hence
            // the sign.
            l = normalize(Vec { light.Direction.x, light.Direction.y, light.Direction.z } * -1.0f);
        } else {
            const Vec d = Vec { light.Position.x, light.Position.y, light.Position.z } - p;
            const float distance = length(d);
            // The vertex must not sit on the light itself, since the distance divides here.
            l = d * (1.0f / distance);
            // Past Range the light adds nothing at all, its ambient part included. For the point
            // light below and the wall point (1.25, 0, 5) the distance is 2.136, which gives 1 /
            // (0.2 + 0.4 * 2.136) = 0.948.
            attenuation = distance > light.Range ? 0.0f
                                                 : 1.0f / (light.Attenuation0 + light.Attenuation1 * distance +
                                                           light.Attenuation2 * distance * distance);
            if (light.Type == D3DLIGHT_SPOT) {
                const float rho = dot(l * -1.0f, normalize({ light.Direction.x, light.Direction.y, light.Direction.z }));
                // Theta and Phi are full cone angles, so half of each is compared as a cosine; a
                // larger cosine is nearer the axis. When the two are equal, the first two cases
                // below cover every rho and the division by inner - outer is not reached.
                const float inner = std::cos(light.Theta / 2), outer = std::cos(light.Phi / 2);
                attenuation *= rho > inner   ? 1.0f
                               : rho <= outer ? 0.0f
                                              : std::pow((rho - outer) / (inner - outer), light.Falloff);
            }
        }
        ambient = ambient + Vec { light.Ambient.r, light.Ambient.g, light.Ambient.b } * attenuation;
        // A light behind the surface has a negative N.L; the max keeps it from darkening what
        // other lights added.
        diffuse = diffuse + Vec { light.Diffuse.r, light.Diffuse.g, light.Diffuse.b } *
                                (std::max(dot(n, l), 0.0f) * attenuation);
        const float h = dot(n, normalize(l + to_viewer));
        if (h > 0)
            specular = specular + Vec { light.Specular.r, light.Specular.g, light.Specular.b } *
                                      (std::pow(h, m.Power) * attenuation);
    }
    // The base colour is limited to 1 before specular is added, and the sum is limited again. A
    // base of 1.3 with a specular part of 0.2 thus counts as 1 + 0.2 and ends at 255.
    auto channel = [&](float emissive, float a, float amb, float d, float dif, float s, float spe) {
        const float v = std::min(emissive + a * amb + d * dif, 1.0f) + std::min(s * spe, 1.0f);
        return static_cast<DWORD>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return D3DCOLOR_XRGB(channel(m.Emissive.r, m.Ambient.r, ambient.x, m.Diffuse.r, diffuse.x, m.Specular.r, specular.x),
                         channel(m.Emissive.g, m.Ambient.g, ambient.y, m.Diffuse.g, diffuse.y, m.Specular.g, specular.y),
                         channel(m.Emissive.b, m.Ambient.b, ambient.z, m.Diffuse.b, diffuse.z, m.Specular.b, specular.z));
}

}

// Holds the state shared by the lighting tests and opens a scene around each of them. SetUp leaves
// specular on, a position and normal vertex format and cleared buffers; tests change render states
// from there, and expect_lit reads back the two it depends on.
class LightingTest : public DeviceTest {
protected:
    void SetUp() override
    {
        // The base has to run first, as it provides m_device for the calls after it.
        DeviceTest::SetUp();
        const D3DMATRIX p = projection();
        ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &p), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        m_material.Diffuse = rgba(0.8f, 0.6f, 0.4f);
        m_material.Ambient = rgba(0.5f, 0.5f, 0.5f);
        m_material.Specular = rgba(0.6f, 0.6f, 0.6f);
        m_material.Emissive = rgba(0.05f, 0.0f, 0.1f);
        m_material.Power = 8.0f;
        ASSERT_EQ(m_device->SetMaterial(&m_material), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_AMBIENT, m_ambient), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_SPECULARENABLE, TRUE), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }

    void TearDown() override
    {
        // SetUp may have stopped before there was a device. EXPECT is used because ASSERT would
        // return from here and skip the base TearDown.
        if (m_device) {
            EXPECT_EQ(m_device->EndScene(), D3D_OK);
        }
        DeviceTest::TearDown();
    }

    // Puts light i into device slot i, enables it and keeps the list for expect_lit. Slots enabled
    // earlier stay on unless they are overwritten, so a caller replacing lights must disable the
    // old ones. A failed ASSERT leaves this method only; the calling test goes on.
    void use(const std::vector<D3DLIGHT8>& lights)
    {
        m_lights = lights;
        for (DWORD i = 0; i < lights.size(); ++i) {
            ASSERT_EQ(m_device->SetLight(i, &lights[i]), D3D_OK);
            ASSERT_EQ(m_device->LightEnable(i, TRUE), D3D_OK);
        }
    }

    // Compares the pixel under a camera-space point with what lit computes for it. The pixel holds
    // interpolated vertex colours, so the point should be a vertex or lie where the lighting is
    // even; tolerance, in steps of a channel, absorbs rounding.
    void expect_lit(const std::vector<D3DCOLOR>& pixels, Vec point, Vec normal, int tolerance)
    {
        const auto [x, y] = screen(point);
        DWORD specular = FALSE, local_viewer = TRUE;
        m_device->GetRenderState(D3DRS_SPECULARENABLE, &specular);
        m_device->GetRenderState(D3DRS_LOCALVIEWER, &local_viewer);
        D3DMATERIAL8 material = m_material;
        // lit has no switch for specular, so a black specular material stands for the disabled
        // state.
        if (!specular)
            material.Specular = rgba(0, 0, 0);
        const D3DCOLOR expected = lit(material, m_ambient, m_lights, point, normal, local_viewer != 0);
        const D3DCOLOR actual = pixel(pixels, x, y);
        EXPECT_TRUE(near_color(actual, expected, tolerance))
            << std::hex << "at " << std::dec << x << "," << y << std::hex << ": got " << actual << ", expected "
            << expected;
    }

    // The material lit reckons with. SetUp sends it to the device once; changing it later alters
    // the expectation alone.
    D3DMATERIAL8 m_material {};
    D3DCOLOR m_ambient = D3DCOLOR_XRGB(40, 40, 40);
    std::vector<D3DLIGHT8> m_lights;
};

// Draws a turned cube with one normal per face and checks the centre of each face towards the
// camera. Light direction and viewer direction are constant here, so a face has a single colour
// and its centre speaks for all of it.
TEST_F(LightingTest, CubeFacesUnderADirectionalLight)
{
    D3DLIGHT8 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(1.0f, 0.9f, 0.8f);
    light.Ambient = rgba(0.1f, 0.1f, 0.1f);
    light.Specular = rgba(0.5f, 0.5f, 0.5f);
    light.Direction = { 0.3f, -0.5f, 1.0f };
    use({ light });
    // With the viewer far away the highlight is the same all over a face.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LOCALVIEWER, FALSE), D3D_OK);

    // A cube turned about y and x, five units ahead; its faces in camera space.
    const float ay = 0.5f, ax = 0.4f;
    auto turn = [&](Vec v) {
        const Vec y { v.x * std::cos(ay) + v.z * std::sin(ay), v.y, -v.x * std::sin(ay) + v.z * std::cos(ay) };
        return Vec { y.x, y.y * std::cos(ax) - y.z * std::sin(ax), y.y * std::sin(ax) + y.z * std::cos(ax) };
    };
    const Vec centre { 0, 0, 5 };
    const Vec axes[6] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    std::vector<Vertex> triangles;
    std::vector<std::pair<Vec, Vec>> visible;
    for (const Vec& axis : axes) {
        const Vec n = turn(axis);
        // u must not be parallel to the axis, or the cross product below would be zero: x serves
        // the two y faces and y the other four. Both are at right angles to the axis, so v has
        // length 1 as well and the face is 2 by 2.
        const Vec u = turn(std::abs(axis.y) > 0 ? Vec { 1, 0, 0 } : Vec { 0, 1, 0 });
        const Vec v = cross(n, u);
        const Vec c = centre + n;
        const Vec corners[4] = { c - u - v, c + u - v, c + u + v, c - u + v };
        for (int i : { 0, 1, 2, 0, 2, 3 })
            triangles.push_back({ corners[i], n });
        // A face shows when its normal points towards the eye at the origin; the 0.2 margin leaves
        // out faces seen nearly edge on. The +x face has n.z = -0.442, so the dot product is 5 *
        // 0.442 - 1 = 1.21. It passes with the -y and -z faces, hence the three expected below.
        if (dot(n, c * -1.0f) > 0.2f)
            visible.emplace_back(c, n);
    }
    // The corner order is not arranged for culling, so both windings must draw. Faces are not
    // sorted either: depth decides which one is seen.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(triangles.size() / 3),
                                        triangles.data(), sizeof(Vertex)),
              D3D_OK);
    const auto pixels = frame();
    ASSERT_EQ(visible.size(), 3u);
    for (const auto& [point, normal] : visible)
        expect_lit(pixels, point, normal, 3);
}

TEST_F(LightingTest, PointAndSpotLightsAttenuateOverAWall)
{
    // A wall five units ahead facing the camera, finely divided so that the
    // lighting of each vertex stands for the pixels around it.
    const int cells = 24;
    // Vertices lie 6 / 24 = 0.25 apart, so coordinates such as 1.25 and 2.5 fall exactly on
    // vertices.
    const float half = 3.0f;
    std::vector<Vertex> triangles;
    auto at = [&](int i, int j) {
        return Vertex { { -half + 2 * half * i / cells, -half + 2 * half * j / cells, 5.0f }, { 0, 0, -1 } };
    };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
            for (auto [di, dj] : { std::pair { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 }, { 1, 1 }, { 0, 1 } })
                triangles.push_back(at(i + di, j + dj));
    const UINT count = static_cast<UINT>(triangles.size() / 3);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);

    D3DLIGHT8 point {};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = rgba(1.0f, 1.0f, 1.0f);
    point.Specular = rgba(0.3f, 0.3f, 0.3f);
    point.Ambient = rgba(0.2f, 0.1f, 0.0f);
    point.Position = { 0.5f, 0.0f, 3.0f };
    // The range cuts through the wall: the checked point (2.5, -1.25) is 3.09 from the light and
    // lit, while (-2.5, -2.5) is 4.39 away and gets the global ambient alone.
    point.Range = 3.2f;
    point.Attenuation0 = 0.2f;
    point.Attenuation1 = 0.4f;
    use({ point });
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, triangles.data(), sizeof(Vertex)), D3D_OK);
    auto pixels = frame();
    // Points on vertices that project onto pixel centres.
    for (Vec p : { Vec { 1.25f, 0.0f, 5.0f }, Vec { -1.25f, 1.25f, 5.0f }, Vec { 2.5f, -1.25f, 5.0f },
                   Vec { -2.5f, -2.5f, 5.0f } })
        expect_lit(pixels, p, { 0, 0, -1 }, 3);

    // Colours and attenuation factors carry over from the point light; place, cone and range are
    // replaced.
    D3DLIGHT8 spot = point;
    spot.Type = D3DLIGHT_SPOT;
    spot.Position = { 0.0f, 0.0f, 2.0f };
    spot.Direction = { 0.0f, 0.0f, 1.0f };
    spot.Range = 10.0f;
    spot.Theta = 0.4f;
    spot.Phi = 1.2f;
    spot.Falloff = 1.0f;
    // use turns slot 0 on again, now holding the spot light, so this also takes the slot through a
    // disable and enable.
    ASSERT_EQ(m_device->LightEnable(0, FALSE), D3D_OK);
    use({ spot });
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, triangles.data(), sizeof(Vertex)), D3D_OK);
    pixels = frame();
    // The points cover each case of the cone. The first is on the axis and fully lit. The next two
    // have rho = 3 / 3.25 = 0.923, between cos 0.6 = 0.825 and cos 0.2 = 0.980, for a factor of
    // 0.63. The last has rho = 0.647 and is outside.
    for (Vec p : { Vec { 0.0f, 0.0f, 5.0f }, Vec { 1.25f, 0.0f, 5.0f }, Vec { 0.0f, -1.25f, 5.0f },
                   Vec { 2.5f, 2.5f, 5.0f } })
        expect_lit(pixels, p, { 0, 0, -1 }, 3);
}

// Draws the same quad three times with one state changed in between: vertex colour as diffuse,
// material diffuse, then no lighting. The draws share one depth and nothing is cleared between
// them, so a later one shows only if equal depth passes the depth test.
TEST_F(LightingTest, VertexColoursFeedTheMaterialAndUnlitDrawsKeepThem)
{
    struct ColoredVertex {
        Vec position;
        Vec normal;
        D3DCOLOR diffuse;
    };
    D3DLIGHT8 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(1.0f, 1.0f, 1.0f);
    light.Direction = { 0.0f, 0.0f, 1.0f };
    use({ light });
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SPECULARENABLE, FALSE), D3D_OK);
    // The flags must match ColoredVertex: position, normal, then diffuse.
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE), D3D_OK);
    const D3DCOLOR color = D3DCOLOR_XRGB(0, 128, 255);
    const ColoredVertex quad[4] = { { { -4, 4, 5 }, { 0, 0, -1 }, color },
                                    { { 4, 4, 5 }, { 0, 0, -1 }, color },
                                    { { -4, -4, 5 }, { 0, 0, -1 }, color },
                                    { { 4, -4, 5 }, { 0, 0, -1 }, color } };
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // The diffuse source is the vertex colour (the default); ambient and
    // emissive come from the material.
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColoredVertex)), D3D_OK);
    // Only the expectation changes; the device keeps the material from SetUp. Facing the light
    // gives N.L = 1, so green is (0.5 * 0.157 + 0.502) * 255 = 148 and blue is limited to 255.
    D3DMATERIAL8 from_vertex = m_material;
    from_vertex.Diffuse = rgba(0.0f, 128 / 255.0f, 1.0f);
    m_material = from_vertex;
    expect_lit(frame(), { 0, 0, 5 }, { 0, 0, -1 }, 2);

    // Without COLORVERTEX the material's own diffuse colour is used.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColoredVertex)), D3D_OK);
    // Takes the device's own material back into the model, undoing the vertex colour put there
    // above. Red is now expected at (0.05 + 0.078 + 0.8) * 255 = 237.
    ASSERT_EQ(m_device->GetMaterial(&m_material), D3D_OK);
    expect_lit(frame(), { 0, 0, 5 }, { 0, 0, -1 }, 2);

    // Lighting off: the vertex colour as it is.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColoredVertex)), D3D_OK);
    EXPECT_EQ(pixel(frame(), 32, 32), color);
}
