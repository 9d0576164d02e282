// Record draws, effects and overlay drawings on the real Direct3D stand-in,
// checked in pixels and in the calls that reach the device.

#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/d3d8/tests/device_fixture.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace yarro3d_test;
using yarro3d::effect;

namespace {

// The target is small enough for positions worked by hand: clip x maps to (x + 1) * 32 and clip y
// to (1 - y) * 24, so the clip-space origin is pixel (32, 24).
constexpr int k_width = 64;
constexpr int k_height = 48;

// The texture's texel and the vertex colour of the quads.
constexpr D3DCOLOR k_texel = 0x804080C0;
constexpr D3DCOLOR k_vertex = 0x80FF8000;

struct Rgb {
    float r, g, b;
};

Rgb rgb(D3DCOLOR c)
{
    return { ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f };
}

float alpha(D3DCOLOR c)
{
    return (c >> 24) / 255.0f;
}

Rgb operator*(Rgb a, Rgb b)
{
    return { a.r * b.r, a.g * b.g, a.b * b.b };
}

Rgb operator*(Rgb a, float f)
{
    return { a.r * f, a.g * f, a.b * f };
}

// Saturates at 1 per channel, as an additive texture stage does. Products of values within 0 to 1
// cannot leave that range, so the operators above need no clamp.
Rgb operator+(Rgb a, Rgb b)
{
    return { std::fmin(a.r + b.r, 1.0f), std::fmin(a.g + b.g, 1.0f), std::fmin(a.b + b.b, 1.0f) };
}

// Clamps before scaling and then rounds, so 0.5 becomes 127.5 and then 128. The result has alpha
// 255, which near() ignores.
D3DCOLOR to_colour(Rgb c)
{
    const auto channel = [](float v) { return static_cast<DWORD>(std::lround(std::fmin(std::fmax(v, 0), 1) * 255)); };
    return D3DCOLOR_XRGB(channel(c.r), channel(c.g), channel(c.b));
}

// Compares blue, green and red in turn and leaves the top byte out. The tolerance of 4 steps
// absorbs rounding that differs between the float formulas and the device's arithmetic.
bool near(D3DCOLOR a, D3DCOLOR b, int tolerance = 4)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

std::unique_ptr<yarro3d::memory_file> file_with(const std::string& text)
{
    auto f = std::make_unique<yarro3d::memory_file>();
    void* block = std::malloc(text.size() + 1);
    std::memcpy(block, text.data(), text.size());
    f->attach_buffer(block, static_cast<int>(text.size()));
    return f;
}

class DrawingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = new ForwardingDevice(make_device(k_width, k_height));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        r = static_cast<yarro3d::renderer*>(get_irenderer());
        textures = yarro3d::current_texture_library();
        effects = yarro3d::current_effect_library();
        ASSERT_TRUE(r && textures && effects);
        // With identity transforms, vertex positions are clip-space positions and normals keep
        // their direction, so the light below meets the quad head on and contributes its full
        // half.
        const D3DMATRIX identity = { { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } } };
        for (D3DTRANSFORMSTATETYPE t : { D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION })
            device->SetTransform(t, &identity);
        // Half-bright white light along +z, onto normals facing the viewer.
        D3DLIGHT8 light {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = { 0.5f, 0.5f, 0.5f, 1 };
        light.Direction = { 0, 0, 1 };
        light.Position = { 0, 0, -10 };
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        begin();
    }

    // Order matters: the engine lets go of its device objects first, and the final Release must
    // then return 0. A test that leaks a reference to the device fails here, even if its own
    // checks passed.
    void TearDown() override
    {
        device->EndScene();
        yarro3d::root::instance().destroy_all();
        EXPECT_EQ(device->Release(), 0u);
        EngineTest::TearDown();
    }

    // Starts a black frame with depth 1. Tests call it again between draws, so a pixel from an
    // earlier case cannot satisfy a later check; the leading EndScene closes the scene left open
    // by the previous call.
    void begin()
    {
        device->EndScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
    }

    std::vector<D3DCOLOR> frame()
    {
        std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
        pixels.resize(k_width * k_height);
        return pixels;
    }

    D3DCOLOR pixel(int x, int y) { return frame().at(y * k_width + x); }

    /// A texture of the library whose texels all hold one colour.
    int solid_texture(int width, int height, D3DCOLOR colour)
    {
        const int id = textures->create_texture(&width, &height, D3DFMT_A8R8G8B8, 0);
        fill(id, colour);
        return id;
    }

    void fill(int id, D3DCOLOR colour)
    {
        const SIZE size = textures->get_texture_size(id);
        int pitch = 0;
        void* bits = nullptr;
        ASSERT_EQ(textures->lock_texture(id, RECT { 0, 0, size.cx, size.cy }, 0, &pitch, &bits), 1);
        // Rows are stepped by pitch in bytes, which may exceed four bytes per texel; the step
        // along a row counts in DWORDs.
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(bits) + y * pitch)[x] = colour;
        textures->unlock_texture(id);
    }

    /// A lit quad over the whole target in clip space, as a vertex record and
    /// an index record naming the texture and material.
    void make_quad(int texture, int material)
    {
        // 0x152 is position, normal, diffuse colour and one texture coordinate pair: 12 + 12 + 4 +
        // 8 = 36 bytes, the layout in which line_vertex is filled below.
        quad_vertices = r->create_vertex_record(4, 0x152, 0, D3DPOOL_MANAGED);
        yarro3d::line_vertex* v = nullptr;
        ASSERT_NE(r->lock_vertex_record(quad_vertices, 0, reinterpret_cast<void**>(&v)), nullptr);
        const float corners[4][2] = { { -1, 1 }, { 1, 1 }, { -1, -1 }, { 1, -1 } };
        // Clip -1 to 1 becomes texture 0 to 1 with the vertical axis turned over: corner (-1, 1)
        // gets (0, 0) and (1, -1) gets (1, 1).
        for (int i = 0; i < 4; ++i)
            v[i] = { CalVector(corners[i][0], corners[i][1], 0.5f), CalVector(0, 0, -1), k_vertex,
                (corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2 };
        r->unlock_vertex_record(quad_vertices);
        yarro3d::index_record record;
        record.buffer = r->create_index_buffer(6);
        ASSERT_NE(record.buffer, nullptr);
        BYTE* indices = nullptr;
        record.buffer->Lock(0, 0, &indices, 0);
        // Both triangles run clockwise on screen, so the default culling of counterclockwise faces
        // keeps them. The count below is in triangles, not indices.
        const WORD order[6] = { 0, 1, 2, 2, 1, 3 };
        std::memcpy(indices, order, sizeof(order));
        record.buffer->Unlock();
        record.count = 2;
        record.textures[0] = texture;
        record.material = material;
        quad_indices = r->add_index_record(record);
    }

    // Only alpha varies, since the stage setup for a quad without a map depends on whether its
    // material is opaque.
    int material(float diffuse_alpha)
    {
        D3DMATERIAL8 m {};
        m.Diffuse = { 1, 1, 1, diffuse_alpha };
        return textures->add_material(m, 0);
    }

    HRESULT draw_quad_record()
    {
        r->set_lighting(1);
        return r->draw_indexed_record(D3DPT_TRIANGLELIST, quad_vertices, quad_indices, 0, 2);
    }

    ForwardingDevice* device = nullptr;
    yarro3d::renderer* r = nullptr;
    yarro3d::texture_library* textures = nullptr;
    yarro3d::effect_library* effects = nullptr;
    int quad_vertices = -1;
    int quad_indices = -1;
};

TEST_F(DrawingTest, StageWordsOfALitTexturedQuad)
{
    make_quad(solid_texture(2, 2, k_texel), material(1.0f));
    const Rgb texel = rgb(k_texel);
    const Rgb lit = rgb(k_vertex) * 0.5f;
    // Worked for 0x16: texel (64, 128, 192) times lit (127.5, 64, 0) over 255 gives (32, 32, 0).
    // The alpha word stays 0x20 throughout, so a difference comes from the colour word alone.
    const struct {
        uint32_t word;
        Rgb expected;
    } cases[] = {
        { 0x16, texel * lit },
        { 0x44, texel },
        { 0x82, lit },
        { 0x86, lit },
        { 0x19, lit * texel },
        { 0x20, lit },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        effect e;
        e.color_word[0] = c.word;
        e.alpha_word[0] = 0x20;
        e.stage_enabled[0] = 1;
        // The draw call names no effect; it is found through the index record, so it has to be set
        // there before drawing.
        r->index_record_ptr(quad_indices)->set_effect(e);
        begin();
        ASSERT_EQ(draw_quad_record(), D3D_OK);
        const D3DCOLOR got = pixel(32, 24);
        EXPECT_TRUE(near(got, to_colour(c.expected))) << std::hex << got << " " << to_colour(c.expected);
    }
}

TEST_F(DrawingTest, MapKindsOfStageOperations)
{
    const int texture = solid_texture(2, 2, k_texel);
    const int opaque = material(1.0f);
    const int translucent = material(0.5f);
    make_quad(texture, opaque);
    const Rgb texel = rgb(k_texel);
    const Rgb lit = rgb(k_vertex) * 0.5f;
    const float lit_alpha = alpha(k_vertex);
    // Both alphas are 128 / 255, about 0.502, so their product is about 0.252. Kind 2 then gives
    // (191.5, 192, 192) * 0.252, about (48, 48, 48).
    const float both_alpha = alpha(k_texel) * lit_alpha;
    // Over black, blending source-alpha leaves colour x alpha.
    const struct {
        const char* name;
        int kind;
        int material;
        Rgb expected;
    } cases[] = {
        { "no map, opaque", -1, opaque, lit },
        { "no map, translucent", -1, translucent, lit * lit_alpha },
        { "kind 1", 1, -1, texel * lit * both_alpha },
        { "kind 2", 2, -1, (texel + lit) * both_alpha },
        { "kind 3", 3, -1, texel * lit * lit_alpha },
        // Dot product of the texel with the light-0 direction packed as (128, 128, 255).
        { "kind 8", 8, -1, Rgb { 0.504f, 0.504f, 0.504f } },
    };
    // Kind 8 by hand: a dot-product stage computes 4 times the sum of (a - 0.5)(b - 0.5) over the
    // channels. Texel (0.251, 0.502, 0.753) with (0.502, 0.502, 1) sums to about 0.126, which
    // gives 0.504 in all three channels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        effect e;
        e.set_stage_operation(0, c.kind, c.material);
        r->index_record_ptr(quad_indices)->set_effect(e);
        begin();
        ASSERT_EQ(draw_quad_record(), D3D_OK);
        const D3DCOLOR got = pixel(32, 24);
        EXPECT_TRUE(near(got, to_colour(c.expected))) << std::hex << got << " " << to_colour(c.expected);
    }
}

TEST_F(DrawingTest, StageOperationWords)
{
    const int translucent = material(0.5f);
    const int opaque = material(1.0f);
    effect e;
    e.set_stage_operation(0, -1, translucent);
    EXPECT_EQ(e.color_word[0], 0x41u);
    EXPECT_EQ(e.alpha_word[0], 0x41u);
    e.set_stage_operation(0, -1, opaque);
    EXPECT_EQ(e.alpha_word[0], 0x20u);
    e.set_stage_operation(2, 2, -1);
    EXPECT_EQ(e.color_word[2], 0x904u);
    EXPECT_EQ(e.alpha_word[2], 0x1040u);
    effect bump;
    bump.set_stage_operation(1, 8, -1);
    // Kind 8 leaves the stage's enable flag at 0, yet the stage still counts: for stage 1 the
    // count becomes 1 + 1.
    EXPECT_EQ(bump.stage_enabled[1], 0);
    EXPECT_EQ(bump.stage_count, 2u);
}

TEST_F(DrawingTest, ThreePassEffectDrawsOncePerPassAndIsUndone)
{
    make_quad(solid_texture(2, 2, k_texel), material(1.0f));
    effect e;
    e.color_word[0] = 0x44;
    e.alpha_word[0] = 0x20;
    e.stage_enabled[0] = 1;
    auto f = file_with("<material>"
                       "<renderstates><s state=\"zfunc\" value=\"always\"/></renderstates>"
                       "<pass><renderstates><s state=\"fillmode\" value=\"solid\"/></renderstates></pass>"
                       "<pass><stagestates><s stage=\"0\" state=\"colorop\" value=\"selectarg2\"/></stagestates></pass>"
                       "<pass><renderstates><s state=\"fillmode\" value=\"wireframe\"/></renderstates></pass>"
                       "</material>");
    ASSERT_TRUE(e.read_material(f.get()));
    ASSERT_EQ(e.pass_count(), 3);
    r->index_record_ptr(quad_indices)->set_effect(e);

    const DWORD b = 5;
    // Written straight to the device and then cleared from the log, so the log below holds only
    // what the renderer sends.
    device->SetRenderState(D3DRS_ZBIAS, b);
    device->depth_biases.clear();
    device->draw_calls = 0;
    device->index_bindings = 0;
    ASSERT_EQ(draw_quad_record(), D3D_OK);
    EXPECT_EQ(device->draw_calls, 3);
    EXPECT_EQ(device->index_bindings, 3);
    // The first pass keeps the caller's bias and sends nothing; passes two and three add 1 and 2,
    // giving 6 and 7.
    EXPECT_EQ(device->depth_biases, (std::vector<DWORD> { b + 1, b + 2 }));
    EXPECT_EQ(r->effect_in_force(), r->index_record_ptr(quad_indices)->record_effect);
    DWORD fill = 0;
    device->GetRenderState(D3DRS_FILLMODE, &fill);
    // The last pass stays in place after the draw. Undoing it is left to the next effect applied,
    // so code that reads the device states in between sees wireframe.
    EXPECT_EQ(fill, static_cast<DWORD>(D3DFILL_WIREFRAME));

    // The next effect applied for a new draw restores the bias and the pass states.
    effect plain;
    plain.color_word[0] = 0x82;
    plain.alpha_word[0] = 0x20;
    plain.stage_enabled[0] = 1;
    const int applied = device->applied_blocks;
    r->apply_effect(effects->get_item(effects->find_or_add(plain)), -1);
    EXPECT_EQ(device->depth_biases.back(), b);
    EXPECT_EQ(device->applied_blocks, applied + 1);
    device->GetRenderState(D3DRS_FILLMODE, &fill);
    EXPECT_EQ(fill, static_cast<DWORD>(D3DFILL_SOLID));
    DWORD colour_op = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &colour_op);
    EXPECT_EQ(colour_op, static_cast<DWORD>(D3DTOP_SELECTARG2));
    EXPECT_EQ(r->effect_in_force(), nullptr);
}

TEST_F(DrawingTest, TheSameEffectTwiceSendsItsStagesOnce)
{
    make_quad(solid_texture(2, 2, k_texel), material(1.0f));
    effect e;
    e.set_stage_operation(0, 1, -1);
    r->index_record_ptr(quad_indices)->set_effect(e);
    // The first draw only fills the renderer's caches; the counters are zeroed after it so that
    // the second draw's traffic is measured alone.
    draw_quad_record();
    device->stage_state_calls = 0;
    device->texture_calls = 0;
    draw_quad_record();
    EXPECT_EQ(device->stage_state_calls, 0);
    EXPECT_EQ(device->texture_calls, 0);
    // A draw naming no effect resets the caches: the next draw sends them again.
    const yarro3d::line_vertex v[2] {};
    r->draw_primitive_up(D3DPT_LINELIST, v, 1, -1);
    draw_quad_record();
    EXPECT_GT(device->stage_state_calls, 0);
    EXPECT_GT(device->texture_calls, 0);
}

TEST_F(DrawingTest, CubeMapOnAnyStageSwitchesStageZeroCoordinates)
{
    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    yarro3d::texture_record record;
    // The library takes over the reference from CreateCubeTexture: nothing here releases it, and
    // the count in TearDown would show one left behind.
    record.texture = cube;
    record.kind = yarro3d::texture_kind_cube;
    const int cube_id = textures->add_record(record);
    const int plain_id = solid_texture(2, 2, k_texel);
    const auto stage0 = [&](D3DTEXTURESTAGESTATETYPE type) {
        DWORD value = 0;
        device->GetTextureStageState(0, type, &value);
        return value;
    };
    // The cube map goes to stage 1, but the reflection coordinates are switched on stage 0. 0x103
    // is three coordinates plus the projected flag, 3 + 0x100.
    r->set_texture(cube_id, 1);
    EXPECT_EQ(stage0(D3DTSS_TEXCOORDINDEX), D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    EXPECT_EQ(stage0(D3DTSS_TEXTURETRANSFORMFLAGS), 0x103u);
    // The cube map is still on stage 1, yet setting a plain texture on stage 2 resets stage 0: the
    // latest set_texture call decides, not the set of bound textures.
    r->set_texture(plain_id, 2);
    EXPECT_EQ(stage0(D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(stage0(D3DTSS_TEXTURETRANSFORMFLAGS), 0u);

    // No texture: stage 0 takes null directly, other stages are disabled.
    device->texture_calls = 0;
    r->set_texture(-1, 2);
    DWORD op = 0;
    device->GetTextureStageState(2, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, static_cast<DWORD>(D3DTOP_DISABLE));
    r->set_texture(plain_id, 0);
    r->set_texture(-1, 0);
    EXPECT_EQ(device->texture_calls, 3);
}

TEST_F(DrawingTest, Records)
{
    // Sizes follow the Direct3D format bits. 0x144 is a screen position of 16 bytes, a colour of 4
    // and one coordinate pair of 8, so 28; 0x244 has a second pair, so 36.
    for (const auto& [format, size] : { std::pair { 0x152u, 36 }, std::pair { 0x144u, 28 }, std::pair { 0x244u, 36 },
             std::pair { 0x44u, 20 }, std::pair { 0x212u, 40 }, std::pair { 0x106u, 24 } })
        EXPECT_EQ(r->fvf_size(format), size) << std::hex << format;

    // A buffer the device refuses still gives a record.
    const int refused = r->create_vertex_record(0, 0x152, 0, D3DPOOL_MANAGED);
    yarro3d::vertex_record out;
    EXPECT_EQ(r->copy_vertex_record(&out, refused)->buffer, nullptr);
    void* data = nullptr;
    EXPECT_EQ(r->lock_vertex_record(refused, 0, &data), nullptr);

    for (int i = 0; i < 5; ++i) {
        yarro3d::index_record record;
        record.buffer = r->create_index_buffer(3);
        EXPECT_EQ(r->add_index_record(record), i);
    }
    IDirect3DIndexBuffer8* shared = r->get_index_buffer(3);
    EXPECT_EQ(r->duplicate_index_record(3), 5);
    // own_index is copied along with the rest, so in record 5 it still says 3.
    EXPECT_EQ(r->index_record_ptr(5)->own_index, 3);
    EXPECT_EQ(r->release_index_record(3), 0);
    EXPECT_EQ(r->get_index_buffer(3), nullptr);
    EXPECT_EQ(r->get_index_buffer(5), shared);
    EXPECT_NE(r->lock_index_record(5, 0, &data), nullptr);
    r->unlock_index_record(5);
    // Duplicating took a second reference on the buffer. Releasing record 3 gave one back, so the
    // copy still works and holds the only one left.
    EXPECT_EQ(references(shared), 1u);
    EXPECT_EQ(r->release_index_record(-1), -1);

    // A vertex buffer held elsewhere stays named by its record after a release.
    const int v = r->create_vertex_record(4, 0x152, 0, D3DPOOL_MANAGED);
    yarro3d::vertex_record copy;
    r->copy_vertex_record(&copy, v);
    // This extra reference makes the count 2. The first release lowers it to 1 and the record
    // keeps naming the buffer; the second reaches 0 and clears it. The test therefore needs no
    // Release of its own, and copy_vertex_record must not add a reference.
    copy.buffer->AddRef();
    r->release_vertex_record(v);
    EXPECT_EQ(r->copy_vertex_record(&out, v)->buffer, copy.buffer);
    r->release_vertex_record(v);
    EXPECT_EQ(r->copy_vertex_record(&out, v)->buffer, nullptr);
}

TEST_F(DrawingTest, CopyAndTransformVertices)
{
    float source[2][12] {};
    // Each value tells where it came from: 108 means vertex 1, word 8, so a misplaced word in the
    // output can be traced back.
    for (int i = 0; i < 2; ++i)
        for (int w = 0; w < 12; ++w)
            source[i][w] = static_cast<float>(i * 100 + w);
    float a[2][9] {};
    r->copy_vertices(source, a, 0x152, 36, 2);
    EXPECT_EQ(a[1][0], 100);
    EXPECT_EQ(a[1][5], 105);
    // The colour comes from source word 7; word 6 is skipped. It is compared as bytes because a
    // colour is moved as raw bits, not as a number.
    EXPECT_EQ(std::memcmp(&a[1][6], &source[1][7], 4), 0);
    EXPECT_EQ(a[1][7], 108);
    EXPECT_EQ(a[1][8], 109);
    float b[2][10] {};
    void* end = r->copy_vertices(source, b, 0x212, 40, 2);
    // Without a colour the output goes straight from the normal to both coordinate pairs, source
    // words 8 to 11. The return value points just past the last vertex, here 2 * 40 bytes on.
    EXPECT_EQ(end, reinterpret_cast<BYTE*>(b) + sizeof(b));
    EXPECT_EQ(b[1][6], 108);
    EXPECT_EQ(b[1][9], 111);

    float quad[2][9] {};
    quad[1][0] = 1;
    quad[1][1] = 2;
    quad[1][2] = 3;
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, 10, 20, 30);
    r->transform_vertices(quad, 0x244, 2, &move);
    EXPECT_EQ(quad[1][0], 11);
    EXPECT_EQ(quad[1][1], 22);
    EXPECT_EQ(quad[1][2], 33);
    // 0x152 holds untransformed positions and is left alone, so x stays 11 instead of becoming 21.
    // Both formats are 36 bytes, which lets one array serve both calls.
    r->transform_vertices(quad, 0x152, 2, &move);
    EXPECT_EQ(quad[1][0], 11);
}

TEST_F(DrawingTest, QuadsInScreenPixels)
{
    r->apply_color_stage(0x82, 0);
    r->apply_alpha_stage(0x20, 0);
    ASSERT_EQ(r->draw_quad(8, 8, 24, 24, 0xFFFF0000), D3D_OK);
    auto pixels = frame();
    EXPECT_EQ(pixels[8 * k_width + 8], 0xFF0000u);
    // Left and top edges are included, right and bottom excluded: 8 to 24 covers pixels 8 to 23.
    EXPECT_EQ(pixels[23 * k_width + 23], 0xFF0000u);
    EXPECT_EQ(pixels[24 * k_width + 24], 0u);
    EXPECT_EQ(pixels[7 * k_width + 7], 0u);

    // A two-texel picture, red then green, under a mask over its right half.
    begin();
    int width = 2, height = 1;
    const int picture = textures->create_texture(&width, &height, D3DFMT_A8R8G8B8, 0);
    int pitch = 0;
    DWORD* texels = nullptr;
    ASSERT_EQ(textures->lock_texture(picture, RECT { 0, 0, 2, 1 }, 0, &pitch, reinterpret_cast<void**>(&texels)), 1);
    texels[0] = 0xFFFF0000;
    texels[1] = 0xFF00FF00;
    textures->unlock_texture(picture);
    const int mask = solid_texture(2, 2, 0xFFFFFFFF);
    yarro3d::masked_quad q {};
    const LONG picture_rect[4] = { 0, 0, 64, 48 };
    // The mask overlaps the picture from x = 32 to 64. The picture's texels meet at x = 32, so
    // only its green half may show. Were the picture squeezed into the overlap instead, x = 33
    // would be red.
    const LONG mask_rect[4] = { 32, 0, 96, 48 };
    std::memcpy(q.picture, picture_rect, sizeof(picture_rect));
    std::memcpy(q.mask, mask_rect, sizeof(mask_rect));
    q.picture_du = q.picture_dv = q.mask_du = q.mask_dv = 1;
    q.picture_texture = picture;
    q.mask_texture = mask;
    q.colour = 0xFFFFFFFF;
    r->draw_masked_quad(q);
    pixels = frame();
    EXPECT_EQ(pixels[20 * k_width + 10], 0u);
    EXPECT_EQ(pixels[20 * k_width + 31], 0u);
    EXPECT_EQ(pixels[20 * k_width + 33], 0x00FF00u);
    EXPECT_EQ(pixels[20 * k_width + 63], 0x00FF00u);
    EXPECT_FALSE(r->effects_locked());

    // Rectangles that do not meet draw nothing.
    begin();
    const LONG far_mask[4] = { 100, 100, 120, 120 };
    std::memcpy(q.mask, far_mask, sizeof(far_mask));
    device->draw_calls = 0;
    r->draw_masked_quad(q);
    EXPECT_EQ(device->draw_calls, 0);
}

TEST_F(DrawingTest, OverlayLinesAndBoxes)
{
    // Pixels near (x, y) in the given colour.
    const auto found = [&](const std::vector<D3DCOLOR>& pixels, int x, int y, D3DCOLOR colour) {
        // A line may land one pixel off through rounding, so a 3 by 3 block is searched. There is
        // no bounds check: x and y have to stay at least one pixel inside the target.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (pixels[(y + dy) * k_width + (x + dx)] == colour)
                    return true;
        return false;
    };
    const float segment[4] = { 4, 10, 60, 10 };
    r->draw_lines_2d(segment, 1, 0xFFFFFFFF);
    auto pixels = frame();
    EXPECT_TRUE(found(pixels, 30, 10, 0xFFFFFF));
    EXPECT_FALSE(found(pixels, 30, 20, 0xFFFFFF));

    // The box outline is always 0xFF0000AA; its left edge runs at x = 16 from y = 12 to 36.
    begin();
    _box3d box;
    // Equal z values make the box flat at depth 0.5, so front and back edges fall on the same
    // pixels. The empty centre at (32, 24) shows that only edges are drawn.
    box.min = CalVector(-0.5f, -0.5f, 0.5f);
    box.max = CalVector(0.5f, 0.5f, 0.5f);
    r->draw_box(box, 0);
    pixels = frame();
    EXPECT_TRUE(found(pixels, 16, 24, 0x0000AA));
    EXPECT_TRUE(found(pixels, 32, 12, 0x0000AA));
    EXPECT_FALSE(found(pixels, 32, 24, 0x0000AA));

    begin();
    r->draw_line_3d(CalVector(-1, 0, 0.5f), CalVector(1, 0, 0.5f), 0xFF00FF00);
    // On screen the points are (16, 12), (48, 12) and (32, 36). The closing segment's midpoint is
    // (24, 24), on the row of the green line, so the triangle is drawn second to lie on top.
    const std::vector<CalVector> triangle { { -0.5f, 0.5f, 0.5f }, { 0.5f, 0.5f, 0.5f }, { 0, -0.5f, 0.5f } };
    r->draw_closed_line(triangle, 0xFFFF0000);
    pixels = frame();
    EXPECT_TRUE(found(pixels, 8, 24, 0x00FF00));
    // The closing segment runs back from the last point to the first.
    EXPECT_TRUE(found(pixels, 24, 24, 0xFF0000));
    EXPECT_TRUE(found(pixels, 32, 12, 0xFF0000));
}

TEST_F(DrawingTest, PointMarkerIsASpriteWithATexture)
{
    device->SetRenderState(D3DRS_POINTSIZE, 0x41000000 /* 8.0f */);
    r->draw_point_marker(CalVector(0, 0, 0.5f), 0xFFFF0000);
    EXPECT_EQ(pixel(32, 24), 0xFF0000u);
    DWORD sprite = 1;
    device->GetRenderState(D3DRS_POINTSPRITEENABLE, &sprite);
    EXPECT_EQ(sprite, 0u);

    begin();
    r->set_texture(solid_texture(2, 2, 0xFF00FF00), 0);
    r->draw_point_marker(CalVector(0, 0, 0.5f), 0xFFFFFFFF);
    EXPECT_EQ(pixel(32, 24), 0x00FF00u);
    // A size of 8 reaches 4 pixels to each side, so a pixel 10 away stays black.
    EXPECT_EQ(pixel(32 + 10, 24), 0u);
    device->GetRenderState(D3DRS_POINTSPRITEENABLE, &sprite);
    EXPECT_EQ(sprite, 1u);
}

TEST_F(DrawingTest, FlatShadingFromAMaterialFile)
{
    effect e;
    e.color_word[0] = 0x82;
    e.alpha_word[0] = 0x20;
    e.stage_enabled[0] = 1;
    auto f = file_with("<m><renderstates><s state=\"shading\" value=\"flat\"/></renderstates></m>");
    e.read_material(f.get());
    const int index = effects->find_or_add(e);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    const Vertex v[3] = { { 2, 2, 0.5f, 1, 0xFFFF0000 }, { 62, 2, 0.5f, 1, 0xFF00FF00 }, { 2, 46, 0.5f, 1, 0xFF0000FF } };
    r->set_lighting(2);
    r->set_vertex_format(0x44, 20);
    r->draw_primitive_up(D3DPT_TRIANGLELIST, v, 1, index);
    // Flat shading takes the first vertex's colour for the whole triangle. (50, 5) lies near the
    // green corner and (5, 40) near the blue one, where smooth shading would show little red.
    EXPECT_EQ(pixel(50, 5), 0xFF0000u);
    EXPECT_EQ(pixel(5, 40), 0xFF0000u);
}

TEST_F(DrawingTest, EffectLibraryKeepsOneCopyPerDistinctEffect)
{
    effect a;
    a.color_word[0] = 0x16;
    a.alpha_word[0] = 0x16;
    a.stage_enabled[0] = 1;
    const int first = effects->find_or_add(a);
    EXPECT_EQ(effects->find_or_add(a), first);
    a.alpha_word[0] = 0x20;
    EXPECT_NE(effects->find_or_add(a), first);

    // The specular switch is not compared, nor carried into the stored copy.
    auto f = file_with("<m><renderstates><s state=\"cull\" value=\"none\"/></renderstates></m>");
    a.read_material(f.get());
    a.specular = 1;
    const int loaded = effects->find_or_add(a);
    a.specular = 0;
    EXPECT_EQ(effects->find_or_add(a), loaded);
    EXPECT_EQ(effects->get_item(loaded)->specular, 0u);
    EXPECT_EQ(effects->get_item(-1), nullptr);
}

} // namespace

namespace {

TEST_F(DrawingTest, MaterialFilesLoadThroughTheResourceLibrary)
{
    write_file(m_folder / "glass.mtl", "<m><renderstates><s state=\"alphablend\" value=\"true\"/></renderstates></m>");
    effect e;
    EXPECT_TRUE(e.load(CComString((m_folder / "glass.mtl").c_str())));
    EXPECT_EQ(e.loaded, 1u);
    EXPECT_EQ(e.render_states.size(), 1u);
    effect missing;
    EXPECT_FALSE(missing.load(CComString((m_folder / "none.mtl").c_str())));
    EXPECT_EQ(missing.loaded, 0u);

    // "mask" selects no argument: the device refuses to validate the stage.
    effect masked;
    masked.color_word[0] = 0x82;
    masked.alpha_word[0] = 0x20;
    masked.stage_enabled[0] = 1;
    // The file's argument has to win over the one set by colour word 0x82, so its stage states
    // must reach the device after the effect's own words.
    auto f = file_with("<m><stagestates><s stage=\"0\" state=\"colorarg2\" value=\"mask\"/></stagestates></m>");
    masked.read_material(f.get());
    r->apply_effect(effects->get_item(effects->find_or_add(masked)), -1);
    DWORD passes = 0;
    EXPECT_NE(device->ValidateDevice(&passes), D3D_OK);
}

} // namespace
