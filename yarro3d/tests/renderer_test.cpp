/*
 * Drives the renderer on a forwarding Direct3D 8 device and checks which states arrive there. The
 * fixture creates the engine on that device, and the tests call the renderer, then read the result
 * back from the device itself. Call counters on the device tell a write that was sent from one
 * that the renderer's cache suppressed. States and caches carry over from step to step within a
 * test, so the order of the calls is part of what is checked.
 */
#include "engine_fixture.h"
#include "forwarding_device.h"

#include "yarro3d/render/renderer.h"

#include <cstring>

using namespace yarro3d_test;

namespace {

class RendererTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The test keeps the reference that comes with creation and gives it back in TearDown.
        device = new ForwardingDevice(make_device(64, 48));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        // The downcast gives access to renderer members beyond the interface, and holds only while
        // the engine's renderer is of this class.
        r = static_cast<yarro3d::renderer*>(get_irenderer());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->get_device(), device);
    }

    void TearDown() override
    {
        // The engine must go first so that it drops its references to the device. The Release that
        // follows then has to reach zero, which exposes a leaked reference.
        yarro3d::root::instance().destroy_all();
        EXPECT_EQ(device->Release(), 0u);
        EngineTest::TearDown();
    }

    // Asks the device, not the renderer, so a value held only in a cache does not count. A failed
    // read yields 0.
    DWORD render_state(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0;
        device->GetRenderState(state, &value);
        return value;
    }

    DWORD stage_state(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD value = 0;
        device->GetTextureStageState(stage, type, &value);
        return value;
    }

    ForwardingDevice* device = nullptr;
    // Borrowed from the engine and not valid after destroy_all.
    yarro3d::renderer* r = nullptr;
};

// One word sets two arguments and an operation, hence 3 calls. Repeating it sends nothing, and
// after a cache reset the same word costs 3 more, giving 6.
TEST_F(RendererTest, StageWordsReachTheDeviceOnce)
{
    device->stage_state_calls = 0;
    r->apply_color_stage(0x16, 0);
    EXPECT_EQ(device->stage_state_calls, 3);
    EXPECT_EQ(stage_state(0, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    EXPECT_EQ(stage_state(0, D3DTSS_COLORARG2), D3DTA_DIFFUSE);
    EXPECT_EQ(stage_state(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
    r->apply_color_stage(0x16, 0);
    EXPECT_EQ(device->stage_state_calls, 3);
    r->reset_state_caches();
    r->apply_color_stage(0x16, 0);
    EXPECT_EQ(device->stage_state_calls, 6);

    struct Word {
        uint32_t word;
        DWORD arg1;
        DWORD arg2;
        DWORD op;
    };
    // The rows run on stage 1 without a reset between them, so a wrongly skipped write would leave
    // the previous row's value behind. Rows 0x44 and 0x86 share both arguments and differ only in
    // the operation.
    const Word colour_words[] = {
        { 0x1015, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_MODULATE },
        { 0x44, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1 },
        { 0x86, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2 },
        { 0x4008, D3DTA_DIFFUSE, D3DTA_TEXTURE, 0 },
        { 0x8404, D3DTA_TEXTURE, D3DTA_SPECULAR, D3DTOP_DOTPRODUCT3 },
        { 0x4000, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0 },
    };
    for (const Word& w : colour_words) {
        SCOPED_TRACE(w.word);
        r->apply_color_stage(w.word, 1);
        EXPECT_EQ(stage_state(1, D3DTSS_COLORARG1), w.arg1);
        EXPECT_EQ(stage_state(1, D3DTSS_COLORARG2), w.arg2);
        EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), w.op);
    }

    // The texture factor points towards light 0.
    D3DLIGHT8 light {};
    light.Type = D3DLIGHT_POINT;
    light.Position = { 0, 0, -2 };
    // Set on the device directly, so the renderer has to fetch the light from there. It lies on
    // the z axis: x and y are zero and give 0x80 in red and green, while blue gets 0xFF and alpha
    // stays 0.
    device->SetLight(0, &light);
    r->apply_color_stage(0x4008, 2);
    EXPECT_EQ(render_state(D3DRS_TEXTUREFACTOR), 0x008080FFu);
}

TEST_F(RendererTest, AlphaWordsSwitchBlending)
{
    // Switched off behind the renderer's back, so the 1 read next must come from the alpha word.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    r->apply_alpha_stage(0x16, 0);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(render_state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(render_state(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    device->render_state_calls = 0;
    r->apply_alpha_stage(0x16, 0);
    EXPECT_EQ(device->render_state_calls, 0);
    // On stage 0 the disabling word also turns blending off, unlike on the later stage below.
    r->apply_alpha_stage(0x20, 0);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));
    // Disabling a later stage leaves blending alone.
    r->apply_alpha_stage(0x16, 1);
    r->apply_alpha_stage(0x20, 1);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), 1u);
}

TEST_F(RendererTest, CachedSwitches)
{
    // Lighting and depth mode are cached, so two calls each make 2 writes. Culling is not: its two
    // calls raise the count to 4. The value 7 writes nothing and leaves the mode set by 1.
    device->render_state_calls = 0;
    r->set_lighting(1);
    r->set_lighting(1);
    r->set_z_enable(2);
    r->set_z_enable(2);
    EXPECT_EQ(device->render_state_calls, 2);
    EXPECT_EQ(render_state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
    r->set_cull(1);
    r->set_cull(1);
    EXPECT_EQ(device->render_state_calls, 4);
    r->set_cull(7);
    EXPECT_EQ(device->render_state_calls, 4);
    EXPECT_EQ(render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
    // A reset forgets lighting but keeps the depth mode.
    r->reset_state_caches();
    r->set_lighting(1);
    r->set_z_enable(2);
    // Only lighting is sent again after the reset, which takes the count from 4 to 5.
    EXPECT_EQ(device->render_state_calls, 5);
}

TEST_F(RendererTest, StateBlocks)
{
    device->SetRenderState(D3DRS_AMBIENT, 0x11111111);
    ASSERT_TRUE(r->begin_state_block());
    r->set_render_state(D3DRS_AMBIENT, 0x22222222);
    // Starts at a value that is no block number; the following blocks are numbered upwards from
    // the one written here.
    int recorded = -1;
    ASSERT_TRUE(r->end_state_block(&recorded));
    // Recording does not apply.
    EXPECT_EQ(render_state(D3DRS_AMBIENT), 0x11111111u);
    EXPECT_EQ(r->apply_state_block(recorded), D3D_OK);
    EXPECT_EQ(render_state(D3DRS_AMBIENT), 0x22222222u);

    // Capturing refreshes only the block's own states.
    device->SetRenderState(D3DRS_AMBIENT, 0x33333333);
    // Lighting is off during the capture and on before the apply. Had the block taken it in,
    // applying would switch it off again.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    EXPECT_EQ(r->capture_state_block(recorded), D3D_OK);
    device->SetRenderState(D3DRS_AMBIENT, 0);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    r->apply_state_block(recorded);
    EXPECT_EQ(render_state(D3DRS_AMBIENT), 0x33333333u);
    EXPECT_EQ(render_state(D3DRS_LIGHTING), 1u);

    const int created = r->create_state_block(D3DSBT_ALL);
    EXPECT_EQ(created, recorded + 1);
    EXPECT_EQ(r->delete_state_block(created), D3D_OK);
    EXPECT_NE(r->apply_state_block(created), D3D_OK);
    // A deleted number is not handed out again: the next block gets created + 1, so a stale number
    // cannot reach a newer block.
    EXPECT_EQ(r->create_state_block(D3DSBT_PIXELSTATE), created + 1);
    r->delete_all_state_blocks();
    EXPECT_NE(r->apply_state_block(recorded), D3D_OK);
}

TEST_F(RendererTest, PassThroughs)
{
    device->render_state_reads = 0;
    // For the state number 300, neither saving nor restoring may read from the device.
    r->save_render_state(300);
    r->restore_render_state(300);
    EXPECT_EQ(device->render_state_reads, 0);

    device->SetRenderState(D3DRS_FOGCOLOR, 5);
    r->save_render_state(D3DRS_FOGCOLOR);
    r->set_render_state(D3DRS_FOGCOLOR, 9);
    EXPECT_EQ(render_state(D3DRS_FOGCOLOR), 9u);
    r->restore_render_state(D3DRS_FOGCOLOR);
    EXPECT_EQ(render_state(D3DRS_FOGCOLOR), 5u);

    // The input is 2 to the power of 32 and the device ends up with 1.0, so the size is not passed
    // on as given.
    r->set_point_size(4294967296.0f);
    const DWORD size = render_state(D3DRS_POINTSIZE);
    float value = 0;
    // Direct3D keeps this float state as raw bits in a DWORD, so the bits are copied; a numeric
    // conversion would give a different value.
    std::memcpy(&value, &size, sizeof(value));
    EXPECT_EQ(value, 1.0f);

    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovRH(&projection, 0.8f, 1.5f, 1.0f, 100.0f);
    r->set_transform(D3DTS_PROJECTION, &projection);
    // The first flag negates the horizontal scale and the zero leaves the vertical one alone.
    // Negation is exact in floating point, so plain equality works.
    r->mirror_projection(1, 0);
    D3DMATRIX mirrored {};
    r->get_transform(D3DTS_PROJECTION, &mirrored);
    EXPECT_EQ(mirrored._11, -projection._11);
    EXPECT_EQ(mirrored._22, projection._22);

    D3DMATERIAL8 material {};
    material.Diffuse = { 0.5f, 0.25f, 1.0f, 1.0f };
    material.Power = 3;
    // Spreads the diffuse colour to the emissive one, as green 0.25 shows, and keeps the power of
    // 3.
    r->set_material_uniform(material);
    D3DMATERIAL8 set {};
    device->GetMaterial(&set);
    EXPECT_EQ(set.Emissive.g, 0.25f);
    EXPECT_EQ(set.Power, 3.0f);

    r->set_alpha_test(1, D3DCMP_GREATER, 0x80);
    EXPECT_EQ(render_state(D3DRS_ALPHAREF), 0x80u);
    r->set_ambient(0x01020304);
    EXPECT_EQ(render_state(D3DRS_AMBIENT), 0x01020304u);

    EXPECT_STREQ(r->error_text(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    // Unlisted codes give a printable text, not null.
    EXPECT_STREQ(r->error_text(0x12345), "Unknown");
    EXPECT_EQ(r->current_scene_info(), nullptr);
}

TEST_F(RendererTest, Formats)
{
    struct Bits {
        D3DFORMAT format;
        int bits;
    };
    // Zero is the answer for the depth and palette formats here, so a caller must not read it as a
    // real pixel size.
    for (const Bits& b : { Bits { D3DFMT_R8G8B8, 24 }, Bits { D3DFMT_A8R8G8B8, 32 }, Bits { D3DFMT_X8R8G8B8, 32 },
             Bits { D3DFMT_R5G6B5, 16 }, Bits { D3DFMT_A4R4G4B4, 16 }, Bits { D3DFMT_R3G3B2, 8 },
             Bits { D3DFMT_D24S8, 0 }, Bits { D3DFMT_P8, 0 } }) {
        SCOPED_TRACE(b.format);
        EXPECT_EQ(r->format_bits(b.format), b.bits);
    }
    EXPECT_TRUE(r->is_texture_format_supported(D3DFMT_R5G6B5));
    EXPECT_EQ(r->choose_texture_format(D3DFMT_R5G6B5), D3DFMT_R5G6B5);
    EXPECT_FALSE(r->is_texture_format_supported(D3DFMT_P8));
    // An unsupported request falls back to a 32-bit format with alpha, while a supported one comes
    // back unchanged.
    EXPECT_EQ(r->choose_texture_format(D3DFMT_P8), D3DFMT_A8R8G8B8);
}

TEST_F(RendererTest, StencilShadowStates)
{
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    // Without a matrix the call must not take the effects lock, as nothing would mark the end of
    // the pass.
    r->stencil_shadow_states(1, nullptr);
    EXPECT_FALSE(r->effects_locked());
    // Mode 1 opens the pass: it locks effects, turns on stencil counting and sets the world
    // matrix. Mode 2 below must follow to release the lock and put the ordinary depth and cull
    // states back.
    r->stencil_shadow_states(1, &world);
    EXPECT_TRUE(r->effects_locked());
    EXPECT_EQ(render_state(D3DRS_STENCILENABLE), 1u);
    EXPECT_EQ(render_state(D3DRS_STENCILPASS), static_cast<DWORD>(D3DSTENCILOP_INCR));
    EXPECT_EQ(render_state(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    D3DMATRIX set {};
    device->GetTransform(D3DTS_WORLD, &set);
    // The x part of a translation sits in _41, so 1 shows that the matrix arrived.
    EXPECT_EQ(set._41, 1.0f);
    r->stencil_shadow_states(2, &world);
    EXPECT_FALSE(r->effects_locked());
    EXPECT_EQ(render_state(D3DRS_STENCILENABLE), 0u);
    EXPECT_EQ(render_state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
    EXPECT_EQ(render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
}

TEST_F(RendererTest, ClearStageDisablesIt)
{
    r->clear_stage(1);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(stage_state(1, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));
    // A non-null marker that is never dereferenced; a null afterwards must therefore come from
    // GetTexture.
    IDirect3DBaseTexture8* bound = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    device->GetTexture(1, &bound);
    EXPECT_EQ(bound, nullptr);
}

} // namespace
