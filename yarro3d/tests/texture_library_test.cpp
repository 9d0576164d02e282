// The texture library on a real stand-in device: ids, names, counts,
// materials, atlas packing and a device reset.

#include "engine_fixture.h"

#include "yarro3d/core/engine_window.h"
#include "yarro3d/render/texture_library.h"

#include <cal3d/corematerial.h>

using namespace yarro3d_test;

namespace {

// Starts an engine on a device for each test and then drives the texture library through integer
// ids, looking at the records, sizes and texels behind them. The engine must exist before the
// library pointer is fetched, so the set-up order matters. Two helpers write and read texels
// through the library's lock and unlock calls; the atlas test relies on them to see where packing
// moved a picture. Reference counts run through the tests: releasing, packing and resetting are
// all judged by what they leave of them.
class TextureLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device();
        // A fatal failure in SetUp keeps the test body from running, so no test works with a null
        // library.
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        lib = yarro3d::current_texture_library();
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(get_itextlib(), lib);
    }

    // Returns a texture filled with one colour over its full, possibly rounded-up size. With a
    // non-zero usage it returns before locking, so a render target is left unfilled.
    int texture(int width, int height, D3DCOLOR colour = 0, DWORD usage = 0)
    {
        const int id = lib->create_texture(&width, &height, D3DFMT_A8R8G8B8, usage);
        if (usage)
            return id;
        const SIZE size = lib->get_texture_size(id);
        int pitch = 0;
        void* bits = nullptr;
        EXPECT_EQ(lib->lock_texture(id, RECT { 0, 0, size.cx, size.cy }, 0, &pitch, &bits), 1);
        // The pitch counts bytes, so the row is found with a byte pointer before x steps in whole
        // texels.
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(bits) + y * pitch)[x] = colour;
        lib->unlock_texture(id);
        return id;
    }

    // Coordinates are those of the whole texture, not of a picture inside an atlas, so callers add
    // the record's offsets. The lock covers one texel, which makes the returned pointer point
    // straight at it.
    DWORD texel(int id, int x, int y)
    {
        int pitch = 0;
        void* bits = nullptr;
        if (!lib->lock_texture(id, RECT { x, y, x + 1, y + 1 }, D3DLOCK_READONLY, &pitch, &bits))
            return 0xDEADBEEF;
        const DWORD value = *static_cast<DWORD*>(bits);
        lib->unlock_texture(id);
        return value;
    }

    IDirect3DDevice8* device = nullptr;
    yarro3d::texture_library* lib = nullptr;
};

TEST_F(TextureLibraryTest, NamesCountsAndIds)
{
    // A name that cannot be loaded still takes a valid id, with a 32 by 32 placeholder. Loading
    // the name again shares that id and raises its count to 2.
    const int a = lib->load_texture("missing.png");
    EXPECT_TRUE(lib->is_kind_2(a));
    EXPECT_TRUE(lib->is_valid(a));
    EXPECT_EQ(lib->load_texture("missing.png"), a);
    EXPECT_EQ(lib->get_record(a)->references, 2);
    EXPECT_STREQ(lib->get_name(a), "missing.png");
    const SIZE size = lib->get_image_size(a);
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(size.cy, 32);

    const int b = lib->add_empty_texture();
    EXPECT_STREQ(lib->get_name(b), "");
    // The result is the count that remains: 1, then 0 when the id is freed, then -1 because
    // nothing is left to release.
    EXPECT_EQ(lib->release_texture(a), 1);
    EXPECT_EQ(lib->release_texture(a), 0);
    EXPECT_EQ(lib->release_texture(a), -1);
    EXPECT_FALSE(lib->is_valid(a));
    EXPECT_EQ(lib->get_d3d_texture(a), nullptr);
    // The freed id is the lowest free one, and the name was forgotten with it.
    EXPECT_EQ(lib->load_texture("other.png"), a);
    EXPECT_STREQ(lib->get_name(a), "other.png");

    EXPECT_EQ(lib->same_texture(b, b), 1);
    EXPECT_EQ(lib->same_texture(-1, b), 0);
    EXPECT_EQ(lib->same_texture(a, b), 0);
    EXPECT_EQ(lib->same_texture(a, 1000), 0);
    // Equal ids still compare as the same after the release, because that answer does not depend
    // on the id being valid.
    lib->release_texture(b);
    EXPECT_EQ(lib->same_texture(b, b), 1);
    EXPECT_EQ(lib->release_texture(-1), -1);
    EXPECT_EQ(lib->add_ref(b), -1);

    void* face = nullptr;
    EXPECT_TRUE(lib->query_interface(yarro3d::iid_ikavtexturelibrary, &face));
    EXPECT_EQ(face, lib->as_ikavtexturelibrary());
    // The pointer still holds the face from the successful query, so the null check below proves
    // that a refused query clears it.
    EXPECT_FALSE(lib->query_interface(yarro3d::iid_ibase, &face));
    EXPECT_EQ(face, nullptr);
}

TEST_F(TextureLibraryTest, TexturesHavePowerOfTwoSides)
{
    // Sides round up to a power of two, so 100 by 50 becomes 128 by 64, while sides that already
    // are one stay. 8192 is cut to the device's limit of 4096.
    const struct {
        int width, height;
        int texture_width, texture_height;
    } cases[] = { { 100, 50, 128, 64 }, { 64, 64, 64, 64 }, { 1, 3, 1, 4 }, { 8192, 16, 4096, 16 } };
    D3DCAPS8 caps {};
    device->GetDeviceCaps(&caps);
    ASSERT_EQ(caps.MaxTextureWidth, 4096u) << "the last case assumes the stand-in's largest width";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // The call takes the sides by address, so the checks compare with the table and not with
        // these copies.
        int w = c.width, h = c.height;
        const int id = lib->create_texture(&w, &h, D3DFMT_A8R8G8B8, 0);
        ASSERT_TRUE(lib->is_valid(id));
        EXPECT_EQ(lib->get_texture_size(id).cx, c.texture_width);
        EXPECT_EQ(lib->get_texture_size(id).cy, c.texture_height);
        EXPECT_EQ(lib->get_image_size(id).cx, c.width);
        EXPECT_EQ(lib->get_format(id), D3DFMT_A8R8G8B8);
    }
    int w = 100, h = 50;
    // 100 texels of a 128 wide texture give 100 / 128 = 0.78125.
    EXPECT_FLOAT_EQ(lib->texel_to_u(lib->create_texture(&w, &h, D3DFMT_A8R8G8B8, 0), 100), 0.78125f);
}

TEST_F(TextureLibraryTest, Materials)
{
    EXPECT_EQ(lib->get_material(0), nullptr);
    EXPECT_EQ(lib->get_material(-1), nullptr);
    // The arguments are ambient, diffuse, specular, emissive and power. Colours are packed with
    // alpha in the top byte, so the diffuse alpha 0x80 becomes 128 / 255.
    const D3DMATERIAL8 m = lib->make_material(0xFF000000, 0x80FF0000, 0x0000FF00, 0x000000FF, 7);
    EXPECT_FLOAT_EQ(m.Ambient.a, 1);
    EXPECT_FLOAT_EQ(m.Diffuse.r, 1);
    EXPECT_NEAR(m.Diffuse.a, 128 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(m.Specular.g, 1);
    EXPECT_FLOAT_EQ(m.Emissive.b, 1);
    EXPECT_EQ(lib->add_material(m, 0), 0);
    EXPECT_EQ(lib->get_material(0)->Power, 7);
    EXPECT_EQ(lib->get_material(1), nullptr);

    CalCoreMaterialPtr owner(new CalCoreMaterial);
    CalCoreMaterial& cal = *owner;
    // Channels are bytes here and floats in the material: alpha 51 becomes 51 / 255 = 0.2.
    cal.setDiffuseColor({ 255, 0, 0, 51 });
    cal.setAmbientColor({ 0, 255, 0, 0 });
    cal.setSpecularColor({ 0, 0, 255, 0 });
    cal.setShininess(3);
    EXPECT_EQ(lib->add_material_from_cal3d(&cal, 0), 1);
    EXPECT_FLOAT_EQ(lib->get_diffuse(1).a, 0.2f);
    EXPECT_FLOAT_EQ(lib->get_ambient(1).g, 1);
    // The source's ambient alpha is 0, yet the material gets 1, so this alpha is not carried over.
    EXPECT_FLOAT_EQ(lib->get_ambient(1).a, 1);
    EXPECT_FLOAT_EQ(lib->get_specular(1).b, 1);
    EXPECT_FLOAT_EQ(lib->get_material(1)->Power, 3);
    const D3DMATERIAL8 none = lib->material_from_cal3d(nullptr);
    EXPECT_FLOAT_EQ(none.Diffuse.r, 0);
    EXPECT_FLOAT_EQ(none.Diffuse.a, 1);
    EXPECT_FLOAT_EQ(none.Power, 0);
}

TEST_F(TextureLibraryTest, PackingIntoAnAtlas)
{
    // The first three cover 16384 + 4096 + 2048 = 22528 of the 65536 texels in a 256 by 256 atlas,
    // so one atlas can hold them.
    const int big = texture(128, 128, 0xFFFF0000);
    const int left = texture(64, 64, 0xFF00FF00);
    const int right = texture(64, 32, 0xFF0000FF);
    const int huge = texture(512, 512, 0);
    IDirect3DBaseTexture8* own = lib->get_d3d_texture(left);
    // The extra reference keeps the texture alive through packing. The Release further down can
    // return 0 only if the library has let go of its own.
    own->AddRef();
    std::vector<int> ids { big, left, right, huge };
    const int before = lib->texture_count();
    lib->pack_textures(ids, 256);
    // Every entry is overwritten with -1, even that of the texture too large to pack. The ids stay
    // usable through the local variables.
    EXPECT_EQ(ids, (std::vector<int> { -1, -1, -1, -1 }));
    // One atlas for the three; the one larger than an atlas stays as it was.
    EXPECT_EQ(lib->texture_count(), before + 1);
    // Different ids count as the same texture once they share an atlas.
    EXPECT_EQ(lib->same_texture(big, left), 1);
    EXPECT_EQ(lib->same_texture(left, right), 1);
    EXPECT_EQ(lib->same_texture(huge, big), 0);
    EXPECT_EQ(lib->get_texture_size(huge).cx, 512);
    // The texture given up for the atlas is released by the library.
    EXPECT_EQ(own->Release(), 0u);

    for (const auto& [id, colour] : { std::pair { big, 0xFFFF0000u }, std::pair { left, 0xFF00FF00u },
             std::pair { right, 0xFF0000FFu } }) {
        SCOPED_TRACE(id);
        const yarro3d::texture_record* record = lib->get_record(id);
        EXPECT_EQ(lib->get_texture_size(id).cx, 256);
        const SIZE image = lib->get_image_size(id);
        // Checking the first and last texel of each picture catches a wrong offset as well as one
        // picture overwriting another's corner.
        EXPECT_EQ(texel(id, record->x_offset, record->y_offset), colour);
        EXPECT_EQ(texel(id, record->x_offset + image.cx - 1, record->y_offset + image.cy - 1), colour);
        // The offset is included in u: a picture placed at x 128 starts at 128 / 256 = 0.5.
        EXPECT_FLOAT_EQ(lib->texel_to_u(id, 0), record->x_offset / 256.0f);
    }
    // The first texture sits at the corner, the next beside it.
    EXPECT_EQ(lib->get_record(big)->x_offset, 0);
    EXPECT_EQ(lib->get_record(big)->y_offset, 0);
    const yarro3d::texture_record* l = lib->get_record(left);
    EXPECT_TRUE((l->x_offset == 128 && l->y_offset == 0) || (l->x_offset == 0 && l->y_offset == 128));
    EXPECT_FLOAT_EQ(lib->texel_to_u(left, 0), l->x_offset / 256.0f);
}

TEST_F(TextureLibraryTest, DeviceResetKeepsCounts)
{
    // Direct3D 8 requires default-pool resources to be released before a device reset, while
    // managed ones survive it. The test needs one of each.
    const int target = texture(64, 64, 0, D3DUSAGE_RENDERTARGET);
    ASSERT_TRUE(lib->is_valid(target));
    EXPECT_EQ(lib->get_record(target)->description.Pool, D3DPOOL_DEFAULT);
    lib->add_ref(target);
    lib->add_ref(target);
    const int managed = texture(8, 8);
    lib->load_texture("a.png");

    // The order is release_listed, Reset, recreate_listed. Between the first and last call the
    // target's id is invalid but stays reserved.
    lib->release_listed();
    EXPECT_FALSE(lib->is_valid(target));
    EXPECT_TRUE(lib->is_valid(managed));
    // A texture added meanwhile does not take the dropped one's id.
    const int added = lib->add_empty_texture();
    EXPECT_NE(added, target);
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 48;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    lib->recreate_listed();
    ASSERT_TRUE(lib->is_valid(target));
    // One reference from creation and two added make 3, all restored with the new texture.
    EXPECT_EQ(lib->get_record(target)->references, 3);
    EXPECT_EQ(lib->get_texture_size(target).cx, 64);
    EXPECT_EQ(lib->release_texture(target), 2);

    // Twice in a row.
    lib->release_listed();
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    lib->recreate_listed();
    // The release above lowered the count to 2, so this round must carry over the current count
    // and not the one from the first reset.
    EXPECT_EQ(lib->get_record(target)->references, 2);
}

} // namespace
