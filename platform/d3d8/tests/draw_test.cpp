/*
 * Draws small shapes into the 64x64 back buffer and reads single pixels back, to check how
 * primitives, transforms, render states and texture stages turn into colours. The fixture clears
 * colour, depth and stencil and opens a scene before each test, then closes the scene before the
 * device is released. States stay set from one draw to the next within a test, so the order of the
 * calls matters. Pixels are also read between draws, while the scene is still open.
 */
#include "platform/d3d8/tests/device_fixture.h"

#include <cstring>

using namespace d3d8_test;

// Runs each test inside an open scene, on a black target with depth 1.0 and stencil 0.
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

    void TearDown() override
    {
        // TearDown() runs even when SetUp() failed, and m_device is null if no device was made.
        // The scene has to end before the base class releases the device.
        if (m_device) {
            EXPECT_EQ(m_device->EndScene(), D3D_OK);
        }
        DeviceTest::TearDown();
    }

    /// Blending adds (one, one); the texture factor is blue and stage 0 takes its first argument.
    void blend_adding_with_blue_factor()
    {
        // Without the depth test, each later rectangle reaches the target whatever lies there
        // already.
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);
        // With SELECTARG1 the colour is COLORARG1 alone, so a test switches between vertex colour
        // and factor with that single state. Blending has no effect until the test turns on
        // D3DRS_ALPHABLENDENABLE.
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    }

    /// Eight columns of 8 pixels, green drawn over red with blending off, on,
    /// off with the factor, on with the factor, twice; then what rows 52 and 60 hold.
    void expect_columns(D3DCOLOR row_52, D3DCOLOR row_60)
    {
        const auto pixels = frame();
        // Indexed by column % 4: odd columns blend, and 2 and 3 use the factor. Column 0 is plain
        // green, column 1 red plus green, column 2 plain blue and column 3 red plus blue.
        const D3DCOLOR expected[4] = { D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(255, 255, 0), D3DCOLOR_XRGB(0, 0, 255),
                                       D3DCOLOR_XRGB(255, 0, 255) };
        // Samples the middle of each column, x = 4, 12 and so on up to 60, away from the edges
        // between columns.
        for (UINT column = 0; column < 8; ++column) {
            SCOPED_TRACE(testing::Message() << "column " << column);
            EXPECT_EQ(pixel(pixels, column * 8 + 4, 24), expected[column % 4]);
            EXPECT_EQ(pixel(pixels, column * 8 + 4, 52), row_52);
            EXPECT_EQ(pixel(pixels, column * 8 + 4, 60), row_60);
        }
    }
};

TEST_F(DrawTest, ScreenRectangleCoversExactlyItsPixels)
{
    // Covers columns 10 to 29 and rows 20 to 39, because screen_rectangle() shifts the edges by
    // half a pixel. The checks take the first and last covered pixel, then one neighbour beyond
    // each of the four sides.
    rectangle(10, 20, 30, 40, D3DCOLOR_XRGB(0, 255, 0));
    const auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 10, 20), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 29, 39), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 9, 20), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 30, 39), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 10, 19), D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_EQ(pixel(pixels, 10, 40), D3DCOLOR_XRGB(0, 0, 0));
}

namespace {

// One shape to draw: count is the number of primitives, not of points, so a line strip of three
// points has 2. Pixels in lit must take the drawing colour and those in dark must stay black.
struct PrimitiveCase {
    const char* name;
    D3DPRIMITIVETYPE type;
    std::vector<std::pair<float, float>> points;
    UINT count;
    std::vector<std::pair<UINT, UINT>> lit;
    std::vector<std::pair<UINT, UINT>> dark;
};

}

TEST_F(DrawTest, EachPrimitiveTypeRasterisesItsShape)
{
    // The dark pixels are chosen to show a wrong shape. (7, 5) would light up if the first two
    // points were joined, (40, 40) lies beyond the triangle's long edge x + y = 60, and (15, 30)
    // is in the left quarter that the fan of three triangles leaves open.
    const PrimitiveCase cases[] = {
        { "points", D3DPT_POINTLIST, { { 5, 5 }, { 10, 5 }, { 20, 20 } }, 3, { { 5, 5 }, { 10, 5 }, { 20, 20 } },
          { { 6, 5 }, { 7, 5 } } },
        { "line list", D3DPT_LINELIST, { { 2, 10 }, { 30, 10 }, { 40, 2 }, { 40, 30 } }, 2,
          { { 15, 10 }, { 40, 15 } }, { { 15, 11 }, { 41, 15 } } },
        { "line strip", D3DPT_LINESTRIP, { { 2, 30 }, { 30, 30 }, { 30, 60 } }, 2, { { 15, 30 }, { 30, 45 } },
          { { 15, 45 } } },
        { "triangle list", D3DPT_TRIANGLELIST, { { 10, 10 }, { 50, 10 }, { 10, 50 } }, 1, { { 15, 15 }, { 28, 28 } },
          { { 40, 40 } } },
        { "triangle strip", D3DPT_TRIANGLESTRIP, { { 10, 10 }, { 50, 10 }, { 10, 50 }, { 50, 50 } }, 2,
          { { 15, 15 }, { 45, 45 } }, { { 5, 5 }, { 55, 55 } } },
        { "triangle fan", D3DPT_TRIANGLEFAN, { { 30, 30 }, { 10, 10 }, { 50, 10 }, { 50, 50 }, { 10, 50 } }, 3,
          { { 45, 20 }, { 30, 45 } }, { { 15, 30 } } },
    };
    ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);
    for (const PrimitiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the colour is cleared. The depth left by earlier shapes does no harm, as all have z
        // 0.5 and an equal depth passes the default LESSEQUAL test.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        std::vector<ScreenVertex> v;
        for (auto [x, y] : c.points)
            v.push_back({ x, y, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 255, 0), 0, 0, 0 });
        ASSERT_EQ(m_device->DrawPrimitiveUP(c.type, c.count, v.data(), sizeof(ScreenVertex)), D3D_OK);
        const auto pixels = frame();
        for (auto [x, y] : c.lit)
            EXPECT_EQ(pixel(pixels, x, y), D3DCOLOR_XRGB(255, 255, 0)) << x << "," << y;
        for (auto [x, y] : c.dark)
            EXPECT_EQ(pixel(pixels, x, y), D3DCOLOR_XRGB(0, 0, 0)) << x << "," << y;
    }
}

TEST_F(DrawTest, WireframeDrawsOnlyTheEdges)
{
    ASSERT_EQ(m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
    // Corners on pixel centres, so that each edge runs along a row or column.
    rectangle(10.5f, 10.5f, 50.5f, 50.5f, D3DCOLOR_XRGB(255, 255, 255));
    const auto pixels = frame();
    // Row 10 is the top edge. The two triangles also share a diagonal along x + y = 60, which is
    // drawn too, so the pixel expected to be empty is (20, 30) and not the centre.
    EXPECT_EQ(pixel(pixels, 30, 10), D3DCOLOR_XRGB(255, 255, 255));
    EXPECT_EQ(pixel(pixels, 20, 30), D3DCOLOR_XRGB(0, 0, 0));
}

TEST_F(DrawTest, CullingFollowsTheWindingOnScreen)
{
    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
    };
    // Clockwise as seen on the screen (y grows downwards there) ...
    const Vertex clockwise[3] = { { -0.5f, 0.5f, 0.5f, 0xFFFFFFFF },
                                  { 0.5f, 0.5f, 0.5f, 0xFFFFFFFF },
                                  { 0.0f, -0.5f, 0.5f, 0xFFFFFFFF } };
    // ... and the same triangle the other way round.
    const Vertex counter[3] = { clockwise[0], clockwise[2], clockwise[1] };
    // The mode names the winding that is removed: D3DCULL_CW hides the clockwise triangle and
    // keeps the other, and D3DCULL_CCW does the reverse.
    const struct {
        DWORD mode;
        bool clockwise_drawn;
        bool counter_drawn;
    } cases[] = { { D3DCULL_NONE, true, true }, { D3DCULL_CW, false, true }, { D3DCULL_CCW, true, false } };
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // These vertices go through the transforms, which are left at their identity defaults, so the
    // positions act as clip coordinates with y growing upwards. Lighting is off so that the vertex
    // colour is used.
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, c.mode), D3D_OK);
        for (const Vertex* triangle : { clockwise, counter }) {
            ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
            ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex)), D3D_OK);
            // Compares addresses, since the loop runs over pointers to the two arrays.
            const bool expected = triangle == clockwise ? c.clockwise_drawn : c.counter_drawn;
            // The triangle's corners fall near (16, 16), (48, 16) and (32, 48), so (32, 30) is
            // well inside it for either winding.
            EXPECT_EQ(pixel(frame(), 32, 30), expected ? 0xFFFFFFFFu : 0xFF000000u)
                << (triangle == clockwise ? "clockwise" : "counter-clockwise");
        }
    }
}

TEST_F(DrawTest, TransformsMapDepthAndPixelCentresAsDirect3DDoes)
{
    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
    };
    // A projection that keeps x and y and maps z from [1, 3] to [0, 1].
    D3DMATRIX projection = {};
    // Positions are row vectors, so the new z is 0.5 * z - 0.5 and w stays 1. A z of 2 gives 0.5,
    // 2.5 gives 0.75, and 3.5 gives 1.25, which is past the far plane at 1.
    projection._11 = projection._22 = 1.0f;
    projection._33 = 0.5f;
    projection._43 = -0.5f;
    projection._44 = 1.0f;
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    auto quad = [&](float z, D3DCOLOR color) {
        // The left half of the screen, exactly: x from -1 to 0.
        const Vertex v[4] = { { -1, 1, z, color }, { 0, 1, z, color }, { -1, -1, z, color }, { 0, -1, z, color } };
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    };
    quad(2.0f, D3DCOLOR_XRGB(255, 0, 0));
    quad(2.5f, D3DCOLOR_XRGB(0, 255, 0)); // behind: hidden
    quad(3.5f, D3DCOLOR_XRGB(0, 0, 255)); // beyond the far plane: clipped
    auto pixels = frame();
    // Pixel centres sit half a pixel off the screen edges, so the half screen
    // is 32 whole columns.
    EXPECT_EQ(pixel(pixels, 0, 0), D3DCOLOR_XRGB(255, 0, 0));
    // Columns 31 and 32 are the neighbours on either side of the edge at x = 0.
    EXPECT_EQ(pixel(pixels, 31, 63), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 32, 32), D3DCOLOR_XRGB(0, 0, 0));
    // With the test reversed, the quad hidden before now wins, 0.75 against the stored 0.5. It
    // also proves that its first, failed draw stored no depth, as 0.75 is not greater than 0.75.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER), D3D_OK);
    quad(2.5f, D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(frame(), 10, 10), D3DCOLOR_XRGB(0, 255, 0));
}

// Uses the left half for the tests on depth writes and the right half for the bias, so that the
// right half still holds red at 0.5 when its turn comes.
TEST_F(DrawTest, DepthWritesTestsAndBias)
{
    const D3DCOLOR red = D3DCOLOR_XRGB(255, 0, 0), green = D3DCOLOR_XRGB(0, 255, 0), blue = D3DCOLOR_XRGB(0, 0, 255);
    rectangle(0, 0, 64, 64, red, 0, 0.5f);
    rectangle(0, 0, 32, 64, green, 0, 0.7f); // farther: fails LESSEQUAL
    EXPECT_EQ(pixel(frame(), 10, 10), red);

    // Green passes at 0.2 but must not store it: had it done so, blue at 0.3 would fail and green
    // would stay.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
    rectangle(0, 0, 32, 64, green, 0, 0.2f);
    rectangle(0, 0, 32, 64, blue, 0, 0.3f); // the depth is still 0.5
    EXPECT_EQ(pixel(frame(), 10, 10), blue);

    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
    rectangle(32, 0, 64, 64, blue, 0, 0.5f); // coplanar: fails LESS
    EXPECT_EQ(pixel(frame(), 40, 10), red);
    // Depth and function are the same as in the failed draw before, so only the bias can let this
    // one pass.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZBIAS, 1), D3D_OK);
    rectangle(32, 0, 64, 64, blue, 0, 0.5f); // pulled towards the viewer
    EXPECT_EQ(pixel(frame(), 40, 10), blue);

    // The bias goes back to 0 so that it cannot help the next draw. At 0.9 that draw lies behind
    // the stored depth and shows only if the test is off altogether.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZBIAS, 0), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    rectangle(32, 0, 64, 64, green, 0, 0.9f);
    EXPECT_EQ(pixel(frame(), 40, 10), green);
}

TEST_F(DrawTest, StencilMasksWhereLaterDrawsLand)
{
    // The first pass only counts: each rectangle adds 1 to the stencil, which starts at 0, while
    // colour writes are off. Later draws then use the counts as a mask.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0), D3D_OK);
    rectangle(10, 10, 30, 30, 0xFFFFFFFF);
    // The pass operation needs the depth test to succeed as well. Both rectangles have z 0.5, so
    // the second still passes LESSEQUAL in the overlap.
    rectangle(20, 20, 40, 40, 0xFFFFFFFF); // the overlap counts 2
    ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF), D3D_OK);
    // Freezes the counts, so that the full-screen draws below do not change the mask they are
    // tested against.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILREF, 2), D3D_OK);
    // Lands only where the count is 2, in columns and rows 20 to 29.
    rectangle(0, 0, 64, 64, D3DCOLOR_XRGB(0, 255, 0));
    // The reference is compared with the stored value: 1 <= stencil holds
    // wherever either rectangle was drawn, the overlap included.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILREF, 1), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL), D3D_OK);
    // Adding keeps what the green draw left: the overlap turns from green to cyan, while the rest
    // of the two rectangles goes from black to blue.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    rectangle(0, 0, 64, 64, D3DCOLOR_XRGB(0, 0, 255));
    const auto pixels = frame();
    // The counts at the samples are 2 at (25, 25), 1 at (12, 12) from the first rectangle, 1 at
    // (35, 35) from the second, and 0 at (5, 5).
    EXPECT_EQ(pixel(pixels, 25, 25), D3DCOLOR_XRGB(0, 255, 255));
    EXPECT_EQ(pixel(pixels, 12, 12), D3DCOLOR_XRGB(0, 0, 255));
    EXPECT_EQ(pixel(pixels, 35, 35), D3DCOLOR_XRGB(0, 0, 255));
    EXPECT_EQ(pixel(pixels, 5, 5), D3DCOLOR_XRGB(0, 0, 0));
}

TEST_F(DrawTest, StatesSwitchedBetweenDrawsReachEachDraw)
{
    // Each column: red with blending off, then green or the texture factor
    // (blue) with blending on or off, switched back and forth between draws.
    blend_adding_with_blue_factor();
    for (UINT column = 0; column < 8; ++column) {
        const float x = static_cast<float>(column * 8);
        // Both states go back to their base values for the red rectangle, so it is opaque whatever
        // the column before left set.
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
        rectangle(x, 0, x + 8, 64, D3DCOLOR_XRGB(255, 0, 0));
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, column % 2 ? TRUE : FALSE), D3D_OK);
        if (column % 4 >= 2) {
            ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);
        }
        // Stops at row 48, which leaves rows 48 to 63 for the draws after the loop.
        rectangle(x, 0, x + 8, 48, D3DCOLOR_XRGB(0, 255, 0));
    }
    // Many states at once between two draws, then one again.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    rectangle(0, 48, 64, 64, D3DCOLOR_XRGB(255, 0, 0));
    // None of these should show: the vertices are already in screen space and unlit, fog is not
    // enabled and no texture is set. They only put many state changes between two draws.
    const DWORD unseen[] = { D3DRS_FOGCOLOR, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_WRAP0,
                             D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5, D3DRS_WRAP6,
                             D3DRS_WRAP7, D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C,
                             D3DRS_TWEENFACTOR, D3DRS_AMBIENT };
    for (DWORD state : unseen)
        ASSERT_EQ(m_device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), 0x3F000001), D3D_OK);
    // This one change comes after the long run of others and must still reach the draw: green
    // added to red gives yellow in rows 48 to 63.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    rectangle(0, 48, 64, 64, D3DCOLOR_XRGB(0, 255, 0));
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    rectangle(0, 56, 64, 64, D3DCOLOR_XRGB(0, 0, 255));

    // Row 52 keeps that yellow, while row 60 lies under the last rectangle, which covers it with
    // plain blue because blending is off again.
    expect_columns(D3DCOLOR_XRGB(255, 255, 0), D3DCOLOR_XRGB(0, 0, 255));
}

TEST_F(DrawTest, StatesSwitchedAwayAndBackBeforeADrawReachItAsLeft)
{
    // Green over red: yellow where blending (one, one) is on at the draw, green
    // where it is off; blue where the colour comes from the texture factor.
    // Before each green draw the states are switched away and back, so that
    // some end where the draw before left them and some do not.
    blend_adding_with_blue_factor();
    for (UINT column = 0; column < 8; ++column) {
        const float x = static_cast<float>(column * 8);
        const BOOL blend = column % 2 ? TRUE : FALSE;
        const DWORD argument = column % 4 >= 2 ? D3DTA_TFACTOR : D3DTA_DIFFUSE;
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
        rectangle(x, 0, x + 8, 64, D3DCOLOR_XRGB(255, 0, 0));
        // Each round sets the opposite value and then the wanted one. In column 0 both states end
        // as the red draw left them, in column 3 both end changed, and in columns 1 and 2 just one
        // does.
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, !blend), D3D_OK);
            ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend), D3D_OK);
            ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1,
                                                     argument == D3DTA_DIFFUSE ? D3DTA_TFACTOR : D3DTA_DIFFUSE),
                      D3D_OK);
            ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, argument), D3D_OK);
        }
        // Rows 48 to 63 stay red here, so that the single draw after the loop has a known colour
        // below it.
        rectangle(x, 0, x + 8, 48, D3DCOLOR_XRGB(0, 255, 0));
        // Switched away and back after the draw: the next draw (red, blending
        // off, diffuse) starts from what this one left.
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, !blend), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend), D3D_OK);
    }
    rectangle(0, 56, 64, 64, D3DCOLOR_XRGB(0, 255, 0)); // as the last column left the states: blending, factor

    // The last draw starts at row 56, so row 52 is still red. Column 7 left blending on and the
    // factor selected, so the green vertex colour is ignored and blue is added to red, giving
    // magenta in row 60.
    expect_columns(D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(255, 0, 255));
}

TEST_F(DrawTest, AlphaTestComparesWithTheReference)
{
    // The drawn alpha is 128 and stands on the left of the comparison: GREATER passes with a
    // reference of 127 and fails with 128. Most references sit at 128 or one beside it, so that an
    // error of a single step changes a result.
    const struct {
        DWORD func;
        DWORD reference;
        bool drawn;
    } cases[] = {
        { D3DCMP_GREATER, 127, true },  { D3DCMP_GREATER, 128, false },     { D3DCMP_EQUAL, 128, true },
        { D3DCMP_EQUAL, 129, false },   { D3DCMP_LESS, 128, false },        { D3DCMP_LESSEQUAL, 128, true },
        { D3DCMP_NOTEQUAL, 128, false }, { D3DCMP_GREATEREQUAL, 129, false }, { D3DCMP_NEVER, 0, false },
        { D3DCMP_ALWAYS, 255, true },
    };
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE), D3D_OK);
    // Takes the alpha from the vertex unchanged, so that the test really compares 128.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE), D3D_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.func << ", reference " << c.reference);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHAFUNC, c.func), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHAREF, c.reference), D3D_OK);
        rectangle(0, 0, 64, 64, D3DCOLOR_ARGB(128, 255, 255, 255));
        // With blending off the alpha does not tint the result: a pixel is either full white or
        // still black.
        EXPECT_EQ(pixel(frame(), 32, 32), c.drawn ? 0xFFFFFFFFu : 0xFF000000u);
    }
}

TEST_F(DrawTest, PointSpritesSpreadTheTextureOverTheSprite)
{
    // Red and green form the top row, blue and white the bottom one, so each quarter of the sprite
    // shows its own colour.
    IDirect3DTexture8* t = texture(2, 2, { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0),
                                           D3DCOLOR_XRGB(0, 0, 255), D3DCOLOR_XRGB(255, 255, 255) });
    ASSERT_EQ(m_device->SetTexture(0, t), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE), D3D_OK);
    // Render states are DWORDs, so a float state is passed as its bit pattern.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_POINTSIZE, 0x41800000 /* 16.0f */), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);
    // The vertex gives u and v as 0, so the four colours can appear only if the coordinates are
    // generated across the sprite.
    const ScreenVertex v = { 32, 32, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0, 0 };
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    const auto pixels = frame();
    // The 16-pixel sprite around (32, 32) spans about 24 to 40. Each sample lies 5 pixels from the
    // centre both ways, clear of the lines between texels, and x = 20 is outside.
    EXPECT_EQ(pixel(pixels, 27, 27), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 37, 27), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 27, 37), D3DCOLOR_XRGB(0, 0, 255));
    EXPECT_EQ(pixel(pixels, 37, 37), D3DCOLOR_XRGB(255, 255, 255));
    EXPECT_EQ(pixel(pixels, 20, 32), D3DCOLOR_XRGB(0, 0, 0));
    // Takes the texture off the stage first, so that the Release() below is the last one.
    m_device->SetTexture(0, nullptr);
    EXPECT_EQ(t->Release(), 0u);
}

TEST_F(DrawTest, FlatShadingTakesTheFirstVertexColour)
{
    // One triangle with a different colour at each corner, over most of the target.
    const ScreenVertex v[3] = {
        { 2.0f, 2.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0), 0, 0, 0 },
        { 62.0f, 2.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(0, 255, 0), 0, 0, 0 },
        { 2.0f, 62.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(0, 0, 255), 0, 0, 0 },
    };
    ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3D_OK);
    auto pixels = frame();
    // Samples near each corner and one further inside. With blending between corners, those at
    // (50, 6) and (6, 50) would be mostly green and mostly blue.
    for (const auto& [x, y] : { std::pair { 4u, 4u }, std::pair { 50u, 6u }, std::pair { 6u, 50u }, std::pair { 25u, 25u } }) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(pixel(pixels, x, y), D3DCOLOR_XRGB(255, 0, 0));
    }

    // Gouraud shading blends the corners, so the far corners differ from the first.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3D_OK);
    pixels = frame();
    // The corner weights at (50, 6) are (50 - 2) / 60 = 0.8 for green, (6 - 2) / 60 = 0.067 for
    // blue and the remaining 0.133 for red. Times 255 that makes 204, 17 and 34, and the tolerance
    // of 6 leaves room for rounding.
    EXPECT_TRUE(near_color(pixel(pixels, 50, 6), D3DCOLOR_XRGB(34, 204, 17), 6)) << std::hex << pixel(pixels, 50, 6);
    // At (6, 50) the weights of green and blue change places, so blue, the lowest byte, should be
    // near 204.
    EXPECT_GT(pixel(pixels, 6, 50) & 0xFF, 180u);
}
