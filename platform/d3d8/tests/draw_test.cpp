#include "platform/d3d8/tests/device_fixture.h"

#include <cstring>

using namespace d3d8_test;

namespace {

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD k_screen_fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

}

class DrawTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000,
                                  1.0f, 0),
                  D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }

    /// A screen rectangle covering pixels [x1, x2) x [y1, y2), as a strip.
    void rectangle(float x1, float y1, float x2, float y2, D3DCOLOR color, float z = 0.5f)
    {
        const ScreenVertex v[4] = {
            { x1 - 0.5f, y1 - 0.5f, z, 1.0f, color },
            { x2 - 0.5f, y1 - 0.5f, z, 1.0f, color },
            { x1 - 0.5f, y2 - 0.5f, z, 1.0f, color },
            { x2 - 0.5f, y2 - 0.5f, z, 1.0f, color },
        };
        ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }
};

TEST_F(DrawTest, ScreenRectangleCoversExactlyItsPixels)
{
    rectangle(10, 20, 30, 40, D3DCOLOR_XRGB(0, 255, 0));
    const auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 10, 20), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 29, 39), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 9, 20), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 30, 39), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 10, 19), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 10, 40), D3DCOLOR_XRGB(0, 0, 0));
}
