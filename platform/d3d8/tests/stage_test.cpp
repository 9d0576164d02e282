/*
 * Checks fixed-function texture stages and frame-buffer blending of a Direct3D 8 device by
 * comparing drawn pixels with colours worked out on the CPU. The fixture redirects drawing to an
 * 8x8 target, and tests set states, draw one rectangle over it and read back a centre pixel.
 * Expected colours are computed as floats in 0 to 1, then packed to bytes and compared within a
 * small tolerance. The table-driven tests pair device states with the formula they should produce,
 * so a new case needs both halves to agree. Device state outlives a draw, so cases either start
 * from a restored state block or set again what they vary.
 */
#include "platform/d3d8/tests/device_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace d3d8_test;

namespace {

// Channel values are fractions of 255. The field order matches the argument order of
// D3DCOLOR_ARGB, and the brace initialisers here depend on it.
struct Rgba {
    float a, r, g, b;
};

Rgba unpack(D3DCOLOR c)
{
    return { ((c >> 24) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f,
             (c & 0xFF) / 255.0f };
}

D3DCOLOR pack(Rgba c)
{
    // Clamping comes first so that a result outside 0 to 1 saturates instead of spilling into the
    // neighbouring byte. Rounding rather than truncating lets a byte survive unpack and pack
    // unchanged.
    auto byte = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return D3DCOLOR_ARGB(byte(c.a), byte(c.r), byte(c.g), byte(c.b));
}

// Applies f to every channel of two colours.
template <class F>
Rgba each(Rgba x, Rgba y, F f)
{
    // The clamp mirrors the saturation of a stage result. For example, adding the reds 200 and 100
    // gives 300/255, which becomes 1. Alpha goes through the same f as the colours, so cases whose
    // alpha follows another rule overwrite it afterwards.
    auto c = [&](float a, float b) { return std::clamp(f(a, b), 0.0f, 1.0f); };
    return { c(x.a, y.a), c(x.r, y.r), c(x.g, y.g), c(x.b, y.b) };
}

// Within each of these four inputs the channels all differ, so a swapped channel or a wrong
// argument changes the result.
const D3DCOLOR k_texel = D3DCOLOR_ARGB(128, 200, 100, 50);
const D3DCOLOR k_diffuse = D3DCOLOR_ARGB(192, 100, 150, 200);
const D3DCOLOR k_specular = D3DCOLOR_ARGB(0, 40, 80, 120);
const D3DCOLOR k_factor = D3DCOLOR_ARGB(64, 255, 0, 128);

// One row of the stage table: setup puts the device into the state under test, and expected
// computes the same result from texture, diffuse, specular and texture factor, in that order.
struct StageCase {
    const char* name;
    std::function<void(IDirect3DDevice8*)> setup;
    std::function<Rgba(Rgba t, Rgba d, Rgba s, Rgba f)> expected;
};

// Sets the operation and two arguments for colour and alpha of one stage. It leaves the third
// argument (ARG0) and the result register alone, so cases that need those set them separately.
void stage(IDirect3DDevice8* device, DWORD index, DWORD color_op, DWORD color1, DWORD color2, DWORD alpha_op,
           DWORD alpha1, DWORD alpha2)
{
    device->SetTextureStageState(index, D3DTSS_COLOROP, color_op);
    device->SetTextureStageState(index, D3DTSS_COLORARG1, color1);
    device->SetTextureStageState(index, D3DTSS_COLORARG2, color2);
    device->SetTextureStageState(index, D3DTSS_ALPHAOP, alpha_op);
    device->SetTextureStageState(index, D3DTSS_ALPHAARG1, alpha1);
    device->SetTextureStageState(index, D3DTSS_ALPHAARG2, alpha2);
}

// Both the colour and the alpha operation of stage 0 on texture and diffuse.
std::function<void(IDirect3DDevice8*)> both(DWORD op, DWORD a1 = D3DTA_TEXTURE, DWORD a2 = D3DTA_DIFFUSE)
{
    // Captures by value because the returned function runs later, after these parameters are gone.
    return [=](IDirect3DDevice8* d) { stage(d, 0, op, a1, a2, op, a1, a2); };
}

}

// Draws into an A8R8G8B8 render-target texture so that alpha can be read.
class StageTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &m_target),
                  D3D_OK);
        ASSERT_EQ(m_target->GetSurfaceLevel(0, &m_surface), D3D_OK);
        // No depth surface is bound, so depth testing cannot reject the rectangle.
        ASSERT_EQ(m_device->SetRenderTarget(m_surface, nullptr), D3D_OK);
        // With a single texel, the sampled colour does not depend on the texture coordinates.
        m_texture = texture(1, 1, { k_texel });
        ASSERT_EQ(m_device->SetTexture(0, m_texture), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_TEXTUREFACTOR, k_factor), D3D_OK);
    }

    void TearDown() override
    {
        // The device is absent if the base set-up did not create one, and then there is nothing
        // here to undo.
        if (m_device) {
            // The device holds references to the bound texture and render target. Both must be
            // unbound before the release counts below can reach zero.
            m_device->SetTexture(0, nullptr);
            IDirect3DSurface8* back = nullptr;
            m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
            // Stays null when no depth surface is bound, as after SetUp, hence the check before
            // its release.
            IDirect3DSurface8* depth = nullptr;
            m_device->GetDepthStencilSurface(&depth);
            EXPECT_EQ(m_device->SetRenderTarget(back, depth), D3D_OK);
            back->Release();
            if (depth)
                depth->Release();
            // The surface is a level of m_target, so its reference goes first. The texture's
            // Release must then report that nothing else still holds it.
            m_surface->Release();
            EXPECT_EQ(m_target->Release(), 0u);
            EXPECT_EQ(m_texture->Release(), 0u);
        }
        DeviceTest::TearDown();
    }

    /// Draws the whole target with the current states and reads its centre.
    D3DCOLOR draw()
    {
        // Clearing to zero keeps the previous case's pixels from passing for this one's if the
        // rectangle is not drawn.
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        rectangle(0, 0, 8, 8, k_diffuse, k_specular);
        // Row 4, column 4 of the 8-pixel-wide target, which is index 36.
        return read_surface(m_surface).at(4 * 8 + 4);
    }

    IDirect3DTexture8* m_target = nullptr;
    IDirect3DSurface8* m_surface = nullptr;
    IDirect3DTexture8* m_texture = nullptr;
};

TEST_F(StageTest, OperationsAndArgumentsCombineAsTheStagesSay)
{
    const StageCase cases[] = {
        { "select texture", both(D3DTOP_SELECTARG1), [](Rgba t, Rgba, Rgba, Rgba) { return t; } },
        { "select diffuse", both(D3DTOP_SELECTARG2), [](Rgba, Rgba d, Rgba, Rgba) { return d; } },
        { "modulate", both(D3DTOP_MODULATE),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x * y; }); } },
        { "modulate 2x", both(D3DTOP_MODULATE2X),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return 2 * x * y; }); } },
        { "modulate 4x", both(D3DTOP_MODULATE4X),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return 4 * x * y; }); } },
        { "add", both(D3DTOP_ADD),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x + y; }); } },
        { "add signed", both(D3DTOP_ADDSIGNED),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x + y - 0.5f; }); } },
        { "add signed 2x", both(D3DTOP_ADDSIGNED2X),
          [](Rgba t, Rgba d, Rgba, Rgba) {
              // The doubling applies after the bias of one half, so the whole sum is scaled, not
              // just the arguments.
              return each(t, d, [](float x, float y) { return 2 * (x + y - 0.5f); });
          } },
        { "subtract", both(D3DTOP_SUBTRACT),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x - y; }); } },
        { "add smooth", both(D3DTOP_ADDSMOOTH),
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x + y - x * y; }); } },
        { "blend by diffuse alpha", both(D3DTOP_BLENDDIFFUSEALPHA),
          [](Rgba t, Rgba d, Rgba, Rgba) {
              // One weight, the diffuse alpha of 192/255, serves all channels. Red becomes 200 *
              // 0.753 + 100 * 0.247, about 175.
              return each(t, d, [&](float x, float y) { return x * d.a + y * (1 - d.a); });
          } },
        { "blend premultiplied by texture alpha",
          [](IDirect3DDevice8* d) {
              stage(d, 0, D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                    D3DTA_DIFFUSE);
          },
          [](Rgba t, Rgba d, Rgba, Rgba) {
              // The texture colour is taken as already multiplied by its alpha, so only the
              // diffuse part is scaled. Red is 200 + 100 * 127/255, about 250.
              Rgba r = each(t, d, [&](float x, float y) { return x + y * (1 - t.a); });
              r.a = t.a;
              return r;
          } },
        { "dot product with the factor",
          [](IDirect3DDevice8* d) {
              stage(d, 0, D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                    D3DTA_DIFFUSE);
          },
          [](Rgba t, Rgba, Rgba, Rgba f) {
              // Each channel is shifted by one half to act as a signed vector component, and the
              // factor 4 restores the scale. Here the sum is about 0.195, giving 0.782 or byte
              // 199. The operation writes this value to alpha too, overriding the alpha operation
              // selected in setup.
              const float v = std::clamp(
                  4 * ((t.r - 0.5f) * (f.r - 0.5f) + (t.g - 0.5f) * (f.g - 0.5f) + (t.b - 0.5f) * (f.b - 0.5f)),
                  0.0f, 1.0f);
              return Rgba { v, v, v, v };
          } },
        { "texture factor", both(D3DTOP_SELECTARG1, D3DTA_TFACTOR), [](Rgba, Rgba, Rgba, Rgba f) { return f; } },
        { "specular colour",
          [](IDirect3DDevice8* d) {
              // Colour takes argument 1 (specular) while alpha takes argument 2 (diffuse), so the
              // expected alpha is 192 and not the specular alpha of 0.
              stage(d, 0, D3DTOP_SELECTARG1, D3DTA_SPECULAR, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                    D3DTA_DIFFUSE);
          },
          [](Rgba, Rgba d, Rgba s, Rgba) { return Rgba { d.a, s.r, s.g, s.b }; } },
        { "complement", both(D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT),
          [](Rgba t, Rgba, Rgba, Rgba) { return Rgba { 1 - t.a, 1 - t.r, 1 - t.g, 1 - t.b }; } },
        { "alpha replicate", both(D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE),
          [](Rgba t, Rgba, Rgba, Rgba) { return Rgba { t.a, t.a, t.a, t.a }; } },
        { "multiply and add",
          [](IDirect3DDevice8* d) {
              both(D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_TFACTOR)(d);
              // ARG0 is the addend: the result is ARG0 + ARG1 * ARG2. Blue is 50 * 128/255 + 200,
              // about 225, while red passes 255 and saturates.
              d->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_DIFFUSE);
              d->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_DIFFUSE);
          },
          [](Rgba t, Rgba d, Rgba, Rgba f) {
              return each(each(t, f, [](float x, float y) { return x * y; }), d,
                          [](float x, float y) { return x + y; });
          } },
        { "three stages through the temporary register",
          [](IDirect3DDevice8* d) {
              stage(d, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                    D3DTA_DIFFUSE);
              // Sends the texture colour to the temporary register, so stage 1 can fill the
              // current register without losing it. Stage 2 multiplies the two, giving the same
              // result as the plain modulate case.
              d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
              stage(d, 1, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
                    D3DTA_CURRENT);
              stage(d, 2, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEMP, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEMP);
          },
          [](Rgba t, Rgba d, Rgba, Rgba) { return each(t, d, [](float x, float y) { return x * y; }); } },
        { "specular added after the stages",
          [](IDirect3DDevice8* d) {
              both(D3DTOP_SELECTARG2)(d);
              d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
          },
          [](Rgba, Rgba d, Rgba s, Rgba) {
              // The sum happens after the last stage and affects colour only: red is 100 + 40 =
              // 140, blue saturates, and alpha stays at the diffuse value.
              Rgba r = each(d, s, [](float x, float y) { return x + y; });
              r.a = d.a;
              return r;
          } },
    };
    DWORD token = 0;
    // Captures the state left by SetUp, including the bound texture and texture factor, as the
    // common starting point for the cases.
    ASSERT_EQ(m_device->CreateStateBlock(D3DSBT_ALL, &token), D3D_OK);
    const Rgba t = unpack(k_texel), d = unpack(k_diffuse), s = unpack(k_specular), f = unpack(k_factor);
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must precede setup. Otherwise the extra stages, the redirected result register or the
        // specular switch of one case would leak into the next.
        ASSERT_EQ(m_device->ApplyStateBlock(token), D3D_OK);
        c.setup(m_device);
        const D3DCOLOR expected = pack(c.expected(t, d, s, f));
        const D3DCOLOR actual = draw();
        EXPECT_TRUE(near_color(actual, expected, 2)) << std::hex << "got " << actual << ", expected " << expected;
    }
    EXPECT_EQ(m_device->DeleteStateBlock(token), D3D_OK);
}

TEST_F(StageTest, MinusOneLeavesOperationsAndArgumentsAsTheyWere)
{
    // Material files hand over -1 for words they do not know.
    both(D3DTOP_MODULATE)(m_device);
    const D3DTEXTURESTAGESTATETYPE types[] = { D3DTSS_COLOROP,   D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                               D3DTSS_ALPHAOP,   D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
                                               D3DTSS_COLORARG0, D3DTSS_ALPHAARG0, D3DTSS_RESULTARG };
    // For each state, the call must report success and yet leave the stored value unchanged.
    for (D3DTEXTURESTAGESTATETYPE type : types) {
        SCOPED_TRACE(type);
        DWORD before = 0, after = 0;
        ASSERT_EQ(m_device->GetTextureStageState(0, type, &before), D3D_OK);
        EXPECT_EQ(m_device->SetTextureStageState(0, type, 0xFFFFFFFF), D3D_OK);
        ASSERT_EQ(m_device->GetTextureStageState(0, type, &after), D3D_OK);
        EXPECT_EQ(after, before);
    }
    // Drawing confirms that the modulate set-up still governs the pixels, not just the values read
    // back. The expected ARGB is about 96, 78, 59, 39.
    const D3DCOLOR expected = pack(each(unpack(k_texel), unpack(k_diffuse), [](float a, float b) { return a * b; }));
    EXPECT_TRUE(near_color(draw(), expected, 2));
}

TEST_F(StageTest, MissingTextureReadsAsOpaqueWhite)
{
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    both(D3DTOP_MODULATE)(m_device);
    // Multiplying by opaque white leaves the diffuse colour unchanged in all channels, so an
    // unbound texture read as black or transparent would show up here.
    EXPECT_TRUE(near_color(draw(), k_diffuse, 1));
}

TEST_F(StageTest, BlendingCombinesSourceAndTarget)
{
    const D3DCOLOR background = D3DCOLOR_ARGB(100, 50, 100, 150);
    const D3DCOLOR source = D3DCOLOR_ARGB(128, 200, 80, 40);
    using Factor = std::function<Rgba(Rgba s, Rgba d)>;
    const Factor zero = [](Rgba, Rgba) { return Rgba { 0, 0, 0, 0 }; };
    const Factor one = [](Rgba, Rgba) { return Rgba { 1, 1, 1, 1 }; };
    const Factor src_alpha = [](Rgba s, Rgba) { return Rgba { s.a, s.a, s.a, s.a }; };
    const Factor inv_src_alpha = [](Rgba s, Rgba) { return Rgba { 1 - s.a, 1 - s.a, 1 - s.a, 1 - s.a }; };
    const Factor src_color = [](Rgba s, Rgba) { return s; };
    const Factor dest_alpha = [](Rgba, Rgba d) { return Rgba { d.a, d.a, d.a, d.a }; };
    const Factor inv_dest_color = [](Rgba, Rgba d) { return Rgba { 1 - d.a, 1 - d.r, 1 - d.g, 1 - d.b }; };
    // The expected pixel is combine(source * source_factor, target * dest_factor) per channel. The
    // blend constants drive the device and the functions model them, so both must be changed
    // together.
    const struct {
        const char* name;
        DWORD source_blend, dest_blend, op;
        Factor source_factor, dest_factor;
        std::function<float(float, float)> combine;
    } cases[] = {
        { "source alpha over", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, src_alpha, inv_src_alpha,
          [](float s, float d) { return s + d; } },
        { "both source alpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, src_alpha, inv_src_alpha,
          [](float s, float d) { return s + d; } },
        { "additive", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, one, one, [](float s, float d) { return s + d; } },
        { "multiply", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, zero, src_color,
          [](float s, float d) { return s + d; } },
        { "target alpha", D3DBLEND_DESTALPHA, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_ADD, dest_alpha, inv_dest_color,
          [](float s, float d) { return s + d; } },
        { "subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, one, one,
          [](float s, float d) { return s - d; } },
        { "reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, one, one,
          [](float s, float d) { return d - s; } },
        { "minimum", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, one, one,
          [](float s, float d) { return std::min(s, d); } },
        { "maximum", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, one, one,
          [](float s, float d) { return std::max(s, d); } },
    };
    // Passes the rectangle's diffuse colour straight through the stage, so the blender receives
    // exactly the source colour.
    both(D3DTOP_SELECTARG2)(m_device);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    const Rgba s = unpack(source), d = unpack(background);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets both factors and the operation, so nothing carries over between cases
        // and no state block is needed.
        ASSERT_EQ(m_device->SetRenderState(D3DRS_SRCBLEND, c.source_blend), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_DESTBLEND, c.dest_blend), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_BLENDOP, c.op), D3D_OK);
        // The target must be refilled for each case because blending reads what the previous draw
        // left there.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0), D3D_OK);
        rectangle(0, 0, 8, 8, source);
        const Rgba sf = c.source_factor(s, d), df = c.dest_factor(s, d);
        // For "source alpha over", red is 200 * 128/255 + 50 * 127/255, about 125. "Both source
        // alpha" expects the same although its target blend is ZERO, because that source mode also
        // sets the target factor. Results may leave 0 to 1, as in "subtract" where green is 80 -
        // 100, and pack clamps them.
        const Rgba expected = { c.combine(s.a * sf.a, d.a * df.a), c.combine(s.r * sf.r, d.r * df.r),
                                c.combine(s.g * sf.g, d.g * df.g), c.combine(s.b * sf.b, d.b * df.b) };
        const D3DCOLOR actual = read_surface(m_surface).at(4 * 8 + 4);
        EXPECT_TRUE(near_color(actual, pack(expected), 2))
            << std::hex << "got " << actual << ", expected " << pack(expected);
    }
}
