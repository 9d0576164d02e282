/*
 * Drives the render device through its own interface and checks the outcome on the raw Direct3D 8
 * device behind it: states, matrices, the back buffer and textures read back as images. Drawing
 * tests go through begin_frame, begin_scene, the drawing calls and end_scene, and read the pixels
 * before end_frame. Several tests first set raw states to values the device would not choose, so
 * that a call without effect cannot pass. Blending and the mask stage depend on each other, so the
 * order in which they are switched matters.
 */
#include "platform/d3d8/d3dx8math.h"
#include "src/zel/color.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using d3d8_test::near_color;
using namespace zel;
using zel::test::D3D8DeviceTest;
using zel::test::main_log;
using zel::test::pump_until;

TEST_F(D3D8DeviceTest, DisplayMakesTheDeviceAndTheTextureManagerAndFitsTheWindow)
{
    EXPECT_EQ(device->name(), L"Direct3D8");
    EXPECT_FALSE(device->is_lost());
    EXPECT_EQ(device->window(), main);
    EXPECT_TRUE(zelContext::instance().texture_manager);
    EXPECT_EQ(zelContext::instance().env_indep, device->get_env_indep());
    EXPECT_GT(device->ppi_x(), 0);
    EXPECT_GT(device->ppi_y(), 0);
    EXPECT_EQ(device->get_view_rect(), kav::Rect(0, 0, 64, 64));

    const D3DPRESENT_PARAMETERS& p = device->parameters();
    EXPECT_EQ(p.BackBufferWidth, 64u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_FLIP);
    EXPECT_TRUE(p.Windowed);
    EXPECT_EQ(p.hDeviceWindow, main);

    // The window's client area is the back buffer, and the window was told so.
    RECT client {};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right - client.left, 64);
    EXPECT_EQ(client.bottom - client.top, 64);
    // The log is locked while it is read. The last size message carries the client size like
    // WM_SIZE does, with the width in the low word and the height in the high word: 64 by 64 gives
    // 0x00400040.
    std::lock_guard guard(main_log().lock);
    ASSERT_FALSE(main_log().size_messages.empty());
    EXPECT_EQ(main_log().size_messages.back().first, zel::size_message_marker);
    EXPECT_EQ(main_log().size_messages.back().second, static_cast<LPARAM>(64 | (64 << 16)));
}

TEST_F(D3D8DeviceTest, BackBufferFormatsByBitsPerPixel)
{
    // Windowed, a 16-bit back buffer falls back to the display's format. A
    // 24-bit one has no depth buffer: no display format of the adapter is 24-bit.
    ASSERT_TRUE(device->set_display(main, zel::test::windowed_mode(64, 64, 16)));
    EXPECT_EQ(device->parameters().BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(device->device_type(), D3DDEVTYPE_HAL);
    EXPECT_FALSE(device->set_display(main, zel::test::windowed_mode(64, 64, 24)));
    // Zero bits select the 32-bit format too, and the call shows that a display can be set again
    // after the failed one.
    ASSERT_TRUE(device->set_display(main, zel::test::windowed_mode(64, 64, 0)));
    EXPECT_EQ(device->parameters().BackBufferFormat, D3DFMT_X8R8G8B8);

    // In full screen the 16-bit format is the display format.
    DeviceMode full = zel::test::windowed_mode(640, 480, 16);
    // The helper's mode is windowed, so it is turned into a full-screen one here. The refresh rate
    // is checked together with full screen.
    full.windowed = 0;
    full.frequency = 75;
    ASSERT_TRUE(device->set_display(main, full));
    EXPECT_EQ(device->parameters().BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_FALSE(device->parameters().Windowed);
    EXPECT_EQ(device->parameters().FullScreen_RefreshRateInHz, 75u);
}

TEST_F(D3D8DeviceTest, DisplayModesReportBitsByFormat)
{
    std::vector<DeviceMode> modes = device->get_display_mode();
    ASSERT_FALSE(modes.empty());
    // Collected over the whole list, so the position of the 16-bit modes does not matter.
    bool sixteen = false;
    for (const DeviceMode& mode : modes) {
        EXPECT_TRUE(mode.bits_per_pixel == 24 || mode.bits_per_pixel == 16) << mode.bits_per_pixel;
        EXPECT_GT(mode.width, 0);
        sixteen = sixteen || mode.bits_per_pixel == 16;
    }
    EXPECT_TRUE(sixteen);
}

TEST_F(D3D8DeviceTest, BeginFrameClearsToTheColourWhateverTheFlag)
{
    struct Case {
        bool flag;
        int a, r, g, b;
    };
    // Neither the flag nor the alpha argument affects the result: the expected alpha is 255 even
    // where 0 is passed. The last case shows that channels wrap and do not saturate: 263 becomes
    // 7, 300 becomes 44 and -1 becomes 255.
    for (const Case& c : { Case { false, 0, 10, 20, 30 }, Case { true, 255, 200, 100, 0 },
             Case { false, 0, 256 + 7, 300, -1 } }) {
        SCOPED_TRACE(c.r);
        ASSERT_TRUE(device->begin_frame(c.flag, c.a, c.r, c.g, c.b));
        const D3DCOLOR expected = D3DCOLOR_ARGB(255, c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
        std::vector<D3DCOLOR> pixels = frame();
        // Two opposite corners are compared, so a clear that covers just part of the back buffer
        // is noticed.
        EXPECT_EQ(at(pixels, 0, 0), expected);
        EXPECT_EQ(at(pixels, 63, 63), expected);
        device->end_frame();
    }
}

TEST_F(D3D8DeviceTest, FrameAndTwoDimensionalStates)
{
    // Culling and lighting are set to the opposite of what a frame uses, so begin_frame has to
    // reset them for the checks to pass.
    d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d3d->SetRenderState(D3DRS_LIGHTING, TRUE);
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    EXPECT_EQ(render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(render_state(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(render_state(D3DRS_LIGHTING), 0u);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(stage_state(0, D3DTSS_MAGFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(stage_state(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(stage_state(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    EXPECT_EQ(stage_state(0, D3DTSS_COLORARG2), D3DTA_DIFFUSE);

    ASSERT_TRUE(device->begin_2D_mode());
    // Two-dimensional mode differs from the plain frame in two ways seen here: blending is off,
    // and stage 0 takes the texture colour alone and no longer multiplies it by the vertex colour.
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(stage_state(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(stage_state(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    device->end_frame();
}

TEST_F(D3D8DeviceTest, FrameModulatesTheTextureByTheColourAndTwoDimensionalModeShowsTheTexture)
{
    // The texture is (200, 100, 50) and the vertices are half grey, 0x80. The product is 200 * 128
    // / 255 = 100, then 50 and 25; in two-dimensional mode the texture colour comes through
    // unchanged.
    std::shared_ptr<Texture> texture = solid_texture(4, 4, 0xFFC86432);
    ASSERT_TRUE(texture);
    std::shared_ptr<VertexBuffer> buffer = quad(8, 8, 56, 56, 0xFF808080);

    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->set_texture(0, texture);
    draw(buffer);
    device->end_scene();
    EXPECT_TRUE(near_color(at(frame(), 32, 32), D3DCOLOR_ARGB(255, 100, 50, 25), 3)) << std::hex << at(frame(), 32, 32);
    // The quad covers 8 to 56, so this point lies outside it and keeps the clear colour.
    EXPECT_EQ(at(frame(), 2, 2), D3DCOLOR_ARGB(255, 0, 0, 0));
    device->end_frame();

    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->begin_2D_mode();
    device->set_texture(0, texture);
    draw(buffer);
    device->end_scene();
    EXPECT_TRUE(near_color(at(frame(), 32, 32), D3DCOLOR_ARGB(255, 200, 100, 50), 2)) << std::hex << at(frame(), 32, 32);
    device->end_frame();
}

TEST_F(D3D8DeviceTest, StateTablesForBlendingAndTheMaskStage)
{
    device->set_state(RenderDevice::state_alpha_blend, 0);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));

    // Without blending the mask stage stays as it is.
    d3d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->set_state(RenderDevice::state_alpha_mask, 1);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_ADD));

    device->set_state(RenderDevice::state_alpha_blend, 1);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(render_state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(render_state(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG2), D3DTA_DIFFUSE);

    device->set_state(RenderDevice::state_alpha_mask, 1);
    // The mask stage reads the texture coordinates of stage 0, passes the colour of the stage
    // before it on unchanged, and multiplies that stage's alpha by the alpha of the mask texture.
    EXPECT_EQ(stage_state(1, D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(stage_state(1, D3DTSS_MAGFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(stage_state(1, D3DTSS_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(stage_state(1, D3DTSS_COLORARG1), D3DTA_CURRENT);
    EXPECT_EQ(stage_state(1, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(stage_state(1, D3DTSS_ALPHAARG1), D3DTA_CURRENT);
    EXPECT_EQ(stage_state(1, D3DTSS_ALPHAARG2), D3DTA_TEXTURE);

    // begin_2D_mode switches blending off but the flag stays: the mask still follows.
    device->begin_2D_mode();
    device->set_state(RenderDevice::state_alpha_mask, 0);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(stage_state(1, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));
    device->set_state(RenderDevice::state_alpha_mask, 1);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));

    // Other state types change nothing.
    device->set_state(static_cast<RenderDevice::DeviceStateType>(3), 0);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));
    device->set_state(RenderDevice::state_alpha_blend, 0);
}

TEST_F(D3D8DeviceTest, BlendSwitchesChangeExactlyTheirStatesEveryTime)
{
    // Every render and stage state of the device, as Get* reports them.
    struct States {
        // The render states come first, indexed by their number, followed by the stage states,
        // stage after stage. The result codes are stored too, so a state that cannot be read has
        // to fail the same way both times.
        std::vector<std::pair<HRESULT, DWORD>> values;
        bool operator==(const States&) const = default;
    };
    auto all_states = [&] {
        States states;
        for (DWORD state = 0; state < D3D8_RENDERSTATE_COUNT; ++state) {
            DWORD value = 0;
            const HRESULT result = d3d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value);
            states.values.emplace_back(result, value);
        }
        for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage)
            for (DWORD type = 0; type < D3D8_STAGESTATE_COUNT; ++type) {
                DWORD value = 0;
                const HRESULT result =
                    d3d->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value);
                states.values.emplace_back(result, value);
            }
        return states;
    };
    // Takes the snapshot by value and returns it with the listed states changed, which is the
    // expected picture after a switch. Stage 0 starts right behind the render states, so its
    // entries are found at D3D8_RENDERSTATE_COUNT + type.
    auto with = [](States states, std::initializer_list<std::pair<DWORD, DWORD>> render,
                    std::initializer_list<std::pair<DWORD, DWORD>> stage0) {
        for (auto [state, value] : render)
            states.values[state].second = value;
        for (auto [type, value] : stage0)
            states.values[D3D8_RENDERSTATE_COUNT + type].second = value;
        return states;
    };
    auto check_switches = [&] {
        // Whatever another caller left: blending on sets its six states, off
        // its two, and nothing else moves.
        d3d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        d3d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        d3d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d3d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        d3d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        // The second round starts from states changed behind the device's back, so a switch that
        // skipped states it believed to be set already would fail here.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const States before = all_states();
            device->set_state(RenderDevice::state_alpha_blend, 1);
            const States on = all_states();
            EXPECT_TRUE(on
                == with(before,
                    { { D3DRS_ALPHABLENDENABLE, TRUE }, { D3DRS_SRCBLEND, D3DBLEND_SRCALPHA },
                        { D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA } },
                    { { D3DTSS_ALPHAOP, D3DTOP_MODULATE }, { D3DTSS_ALPHAARG1, D3DTA_TEXTURE },
                        { D3DTSS_ALPHAARG2, D3DTA_DIFFUSE } }));
            // The expectation builds on the snapshot taken with blending on: the blend factors and
            // alpha arguments stay as they were, and just two values change.
            device->set_state(RenderDevice::state_alpha_blend, 0);
            EXPECT_TRUE(all_states()
                == with(on, { { D3DRS_ALPHABLENDENABLE, FALSE } }, { { D3DTSS_ALPHAOP, D3DTOP_DISABLE } }));
            // Another caller changes the states between two facets.
            d3d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
            d3d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        }
    };
    check_switches();

    // A reset by another caller drops what the device held; the switches still work.
    D3DPRESENT_PARAMETERS parameters = device->parameters();
    ASSERT_EQ(d3d->Reset(&parameters), D3D_OK);
    check_switches();

    // While another caller records a block, the switches go into its block and
    // leave the device as it is.
    d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    const States before = all_states();
    // Between BeginStateBlock and EndStateBlock, Direct3D stores state changes in the block and
    // does not carry them out. The snapshot taken before must therefore still match after the
    // recording has ended.
    ASSERT_EQ(d3d->BeginStateBlock(), D3D_OK);
    device->set_state(RenderDevice::state_alpha_blend, 1);
    DWORD token = 0;
    ASSERT_EQ(d3d->EndStateBlock(&token), D3D_OK);
    EXPECT_TRUE(all_states() == before);
    ASSERT_EQ(d3d->ApplyStateBlock(token), D3D_OK);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG2), D3DTA_DIFFUSE);
    d3d->DeleteStateBlock(token);
    // One more pass shows that the switches act directly on the device again once the recording is
    // over.
    check_switches();
}

TEST_F(D3D8DeviceTest, BlendingAndTheMaskStageOnPixels)
{
    std::shared_ptr<Texture> half = solid_texture(4, 4, 0x80FFFFFF);
    std::shared_ptr<Texture> opaque = solid_texture(4, 4, 0xFFFFFFFF);
    std::shared_ptr<Texture> clear_mask = solid_texture(4, 4, 0x00FFFFFF);
    // Opaque red vertices over the whole target. The white textures leave that colour as it is, so
    // what differs between the two frames is the alpha.
    std::shared_ptr<VertexBuffer> buffer = quad(0, 0, 64, 64, 0xFFFF0000);

    // Half-transparent red over blue.
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 255));
    ASSERT_TRUE(device->begin_scene());
    // Alpha 0x80 is 128 / 255, about half: red gives 128, and the blue behind it keeps 255 - 128 =
    // 127.
    device->set_state(RenderDevice::state_alpha_blend, 1);
    device->set_texture(0, half);
    draw(buffer);
    device->end_scene();
    EXPECT_TRUE(near_color(at(frame(), 32, 32), D3DCOLOR_ARGB(255, 128, 0, 127), 3)) << std::hex << at(frame(), 32, 32);
    device->end_frame();

    // An opaque texture cut away entirely by a mask of alpha 0.
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 255));
    ASSERT_TRUE(device->begin_scene());
    // Blending has to be switched on before the mask, since a mask request is ignored without it.
    // The mask then brings the alpha to 1 * 0 = 0, and the blue background remains.
    device->set_state(RenderDevice::state_alpha_blend, 1);
    device->set_state(RenderDevice::state_alpha_mask, 1);
    device->set_texture(0, opaque);
    device->set_texture(1, clear_mask);
    draw(buffer);
    device->end_scene();
    EXPECT_TRUE(near_color(at(frame(), 32, 32), D3DCOLOR_ARGB(255, 0, 0, 255), 2)) << std::hex << at(frame(), 32, 32);
    device->end_frame();
    // The mask goes off first: once blending is off the request would be ignored, and stage 1
    // would go on using the mask.
    device->set_state(RenderDevice::state_alpha_mask, 0);
    device->set_state(RenderDevice::state_alpha_blend, 0);
    device->set_texture(1, nullptr);
}

TEST_F(D3D8DeviceTest, OutlinePolygonsAreOpenLineStrips)
{
    ColorT green(255, 0, 255, 0);
    // A line may be rasterised one row off its coordinate, so the rows directly above and below
    // count as well.
    auto lit = [&](const std::vector<D3DCOLOR>& pixels, long x, long y) {
        for (long dy = -1; dy <= 1; ++dy)
            if (at(pixels, x, y + dy) == D3DCOLOR_ARGB(255, 0, 255, 0))
                return true;
        return false;
    };
    // Counts the pixels that differ from the black background, whatever their colour.
    auto count_lit = [&](const std::vector<D3DCOLOR>& pixels) {
        long count = 0;
        for (D3DCOLOR p : pixels)
            count += p != D3DCOLOR_ARGB(255, 0, 0, 0);
        return count;
    };

    // One point: a line list of no lines.
    const vec3 one[] = { vec3(10, 10, 0) };
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->set_texture(0, nullptr);
    device->begin_2D_mode();
    // The points are passed as a begin and an end pointer. n points give n - 1 lines, so a single
    // point draws nothing.
    device->render_poligon(one, one + 1, &green);
    device->end_scene();
    EXPECT_EQ(count_lit(frame()), 0);
    device->end_frame();

    // Two points: one line, in the colour given; without a colour, white.
    const vec3 two[] = { vec3(8, 20, 0), vec3(56, 20, 0) };
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->render_poligon(two, two + 2, &green);
    // The null colour stands for white, and this line lies 20 rows below the green one so that the
    // two cannot be confused.
    device->draw_2dline(8, 40, 56, 40, nullptr);
    device->end_scene();
    std::vector<D3DCOLOR> pixels = frame();
    EXPECT_TRUE(lit(pixels, 30, 20));
    bool white = false;
    for (long dy = -1; dy <= 1; ++dy)
        white = white || at(pixels, 30, 40 + dy) == D3DCOLOR_ARGB(255, 255, 255, 255);
    EXPECT_TRUE(white);
    device->end_frame();

    // Four points: three connected lines; the last point is not joined to the first.
    const vec3 four[] = { vec3(10, 10, 0), vec3(50, 10, 0), vec3(50, 50, 0), vec3(10, 50, 0) };
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->render_poligon(four, four + 4, &green);
    device->end_scene();
    pixels = frame();
    EXPECT_TRUE(lit(pixels, 30, 10));
    EXPECT_TRUE(lit(pixels, 30, 50));
    // The sides are vertical, so the search goes across columns here. Row 30 lies midway between
    // the horizontal lines at 10 and 50; the left side would be lit there only if the last point
    // were joined to the first.
    bool right_side = false;
    bool left_side = false;
    for (long dx = -1; dx <= 1; ++dx) {
        right_side = right_side || at(pixels, 50 + dx, 30) == D3DCOLOR_ARGB(255, 0, 255, 0);
        left_side = left_side || at(pixels, 10 + dx, 30) == D3DCOLOR_ARGB(255, 0, 255, 0);
    }
    EXPECT_TRUE(right_side);
    EXPECT_FALSE(left_side);
    device->end_frame();
}

TEST_F(D3D8DeviceTest, PrimitiveKindsOutsideTheListDrawNothing)
{
    // A white texture and a white quad over the whole target are bound, so anything drawn by
    // mistake would turn the black centre white.
    std::shared_ptr<Texture> texture = solid_texture(4, 4, 0xFFFFFFFF);
    std::shared_ptr<VertexBuffer> buffer = quad(0, 0, 64, 64, 0xFFFFFFFF);
    // The Direct3D 8 primitive types are numbered 1 to 6, so these two values lie just outside at
    // either end.
    for (long kind : { 0L, 7L }) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
        ASSERT_TRUE(device->begin_scene());
        device->set_texture(0, texture);
        device->set_vertex(0, buffer);
        device->render_primitive(static_cast<zelRenderPrimitiv>(kind), 0, 2);
        // An empty pointer is accepted and draws nothing as well.
        device->render_primitive(std::shared_ptr<Primitive>());
        device->end_scene();
        EXPECT_EQ(at(frame(), 32, 32), D3DCOLOR_ARGB(255, 0, 0, 0));
        device->end_frame();
    }
}

TEST_F(D3D8DeviceTest, MatricesPassThroughAndAdjustTakesTheViewport)
{
    mat4 world;
    world.set_translation(vec3(3, 4, 5));
    mat4 view;
    view.m[5] = 2.0f;
    device->set_world_mat(world);
    device->set_view_mat(view);
    // Element 12 holds the x part of the translation, as in Direct3D's row-vector matrices.
    EXPECT_EQ(device->get_world_mat().m[12], 3.0f);
    EXPECT_EQ(device->get_view_mat().m[5], 2.0f);
    // A scale of 2 / 64 maps the 64 pixels of the width onto the clip range from -1 to 1.
    EXPECT_EQ(device->get_projection_mat().m[0], 2.0f / 64.0f);

    // The device rectangle stays empty until adjust() takes it from the viewport. It then holds
    // edges and not a size: 4 + 32 = 36 and 8 + 16 = 24.
    EXPECT_EQ(device->get_device_rect(), kav::Rect(0, 0, 0, 0));
    D3DVIEWPORT8 viewport { 4, 8, 32, 16, 0.0f, 1.0f };
    d3d->SetViewport(&viewport);
    device->adjust(mat4());
    EXPECT_EQ(device->get_device_rect(), kav::Rect(4, 8, 36, 24));
    // adjust() also replaces the world matrix with its argument, so the translation by 3 set above
    // is gone.
    EXPECT_EQ(device->get_world_mat().m[12], 0.0f);

    // A screen point goes back through the projection to its scene position.
    device->set_view_mat(mat4());
    viewport = { 0, 0, 64, 64, 0.0f, 1.0f };
    d3d->SetViewport(&viewport);
    vec3 point(16.0f, 48.0f, 0.0f);
    device->trans_viewpoint2scene(point);
    EXPECT_NEAR(point.x, 16.0f, 1e-3);
    EXPECT_NEAR(point.y, 48.0f, 1e-3);
}

TEST_F(D3D8DeviceTest, ScreenPointsGoBackThroughWorldViewProjectionAndViewport)
{
    // Matrices that do not commute and a viewport away from the origin with a
    // depth range of its own: the result is what D3DX's unprojection gives.
    mat4 world;
    world.set_translation(vec3(3, -4, 5));
    world.m[0] = 2.0f;
    world.m[1] = 0.5f;
    mat4 view;
    view.m[4] = 0.3f;
    view.m[5] = 2.0f;
    view.m[14] = 7.0f;
    mat4 projection = zel::test::screen_projection();
    projection.m[10] = 0.1f;
    // This element feeds z into w, so the result is right only if the division by w is carried
    // out.
    projection.m[11] = 0.2f;
    device->set_world_mat(world);
    device->set_view_mat(view);
    device->set_projection_mat(projection);
    D3DVIEWPORT8 viewport { 3, 5, 50, 40, 0.1f, 0.9f };
    d3d->SetViewport(&viewport);
    D3DXMATRIX p, v, w;
    // The matrices are read back from Direct3D, so the reference calculation uses the values that
    // are really in effect there.
    d3d->GetTransform(D3DTS_PROJECTION, &p);
    d3d->GetTransform(D3DTS_VIEW, &v);
    d3d->GetTransform(D3DTS_WORLD, &w);

    // One point lies inside the viewport and two near opposite corners. The viewport spans 3 to 53
    // and 5 to 45, and the depths 0.1 and 0.9 are the ends of its range.
    for (const vec3& screen : { vec3(16.0f, 30.0f, 0.4f), vec3(3.0f, 5.0f, 0.1f), vec3(52.0f, 44.0f, 0.9f) }) {
        SCOPED_TRACE(testing::Message() << screen.x << ", " << screen.y << ", " << screen.z);
        const D3DXVECTOR3 in { screen.x, screen.y, screen.z };
        D3DXVECTOR3 expected {};
        ASSERT_NE(D3DXVec3Unproject(&expected, &in, &viewport, &p, &v, &w), nullptr);
        // trans_viewpoint2scene overwrites its argument, so it works on a copy.
        vec3 point = screen;
        device->trans_viewpoint2scene(point);
        EXPECT_NEAR(point.x, expected.x, 1e-3);
        EXPECT_NEAR(point.y, expected.y, 1e-3);
        EXPECT_NEAR(point.z, expected.z, 1e-3);
    }
}

TEST_F(D3D8DeviceTest, RestoringARenderTargetWithoutSavingDoesNothing)
{
    IDirect3DSurface8* before = nullptr;
    d3d->GetRenderTarget(&before);
    device->restore_render_target();
    IDirect3DSurface8* after = nullptr;
    d3d->GetRenderTarget(&after);
    EXPECT_EQ(before, after);
    // GetRenderTarget adds a reference to the surface it returns, so both pointers are released
    // even when they are equal.
    before->Release();
    after->Release();
}

TEST_F(D3D8DeviceTest, DrawingIntoATextureLandsAtItsTopLeft)
{
    std::shared_ptr<Texture> target = zelContext::instance().texture_manager->create(L"rt", 20, 10, 0x10000009,
        texture_2d, 1, 1, 1.0f, 1);
    ASSERT_TRUE(target);
    // The sides are rounded up to powers of two, 20 to 32 and 10 to 16, while real_width() keeps
    // the size asked for.
    EXPECT_EQ(target->width(), 32);
    EXPECT_EQ(target->height(), 16);
    EXPECT_EQ(target->real_width(), 20);
    std::shared_ptr<Texture> white = solid_texture(4, 4, 0xFFFFFFFF);
    // The view matrix is reset so that it does not move the drawing coordinates used below.
    device->set_view_mat(mat4());

    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->begin_2D_mode();
    {
        // The object redirects drawing while it lives, and its end gives the back buffer back
        // before end_scene. The point (100, 200) becomes the texture's origin, so the quad from
        // (100, 200) to (104, 203) lands on (0, 0) to (4, 3).
        render_target redirect(*device, target, 100, 200);
        // The clear goes to the texture, not to the back buffer. Blue marks what the quad leaves
        // uncovered.
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 255), 1.0f, 0);
        device->set_texture(0, white);
        draw(quad(100, 200, 104, 203, 0xFFFFFFFF));
    }
    device->end_scene();
    // The back buffer is the target again and was not drawn into.
    EXPECT_EQ(at(frame(), 1, 1), D3DCOLOR_ARGB(255, 0, 0, 0));
    device->end_frame();

    std::shared_ptr<BitmapImage> image = target->read_image(0, 0, 8, 6);
    ASSERT_TRUE(image);
    auto pixel = [&](long x, long y) {
        // Each pixel takes four bytes, stored as blue, green, red, alpha, so the indices run
        // backwards for D3DCOLOR_ARGB.
        const std::uint8_t* p = image->pixmap(y) + x * 4;
        return D3DCOLOR_ARGB(p[3], p[2], p[1], p[0]);
    };
    EXPECT_EQ(pixel(1, 1), D3DCOLOR_ARGB(255, 255, 255, 255));
    // The quad is 4 wide and 3 high, so (3, 2) is its last pixel. The next two points lie to the
    // right of it and below it and must still be blue.
    EXPECT_EQ(pixel(3, 2), D3DCOLOR_ARGB(255, 255, 255, 255));
    EXPECT_EQ(pixel(5, 1), D3DCOLOR_ARGB(255, 0, 0, 255));
    EXPECT_EQ(pixel(1, 4), D3DCOLOR_ARGB(255, 0, 0, 255));
}

}
