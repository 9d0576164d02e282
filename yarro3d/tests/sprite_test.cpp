// Sprites on the real Direct3D stand-in: pictures drawn one texel to one
// pixel, sprite files, masks, opacity, item operations and hit tests.

#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/paintlib/tests/picture_files.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/texture_library.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>

using namespace yarro3d_test;
using namespace picture_files;
using yarro3d::sprite;

namespace {

constexpr int k_width = 64;
constexpr int k_height = 48;
constexpr int k_picture = 16;

// Opaque texels that differ from each neighbour.
uint32_t texel_at(int x, int y)
{
    // With x and y below 16 the products stay within a byte (15 * 15 = 225), so no channel spills
    // into the next. For example, (5, 2) gives red 75, green 30 and blue 41: 0xFF4B1E29.
    return 0xFF000000u | static_cast<uint32_t>(x * 15) << 16 | static_cast<uint32_t>(y * 15) << 8
        | static_cast<uint32_t>((x * 7 + y * 3) & 0xFF);
}

// Rows go top to bottom, each left to right. The parameter is a plain function pointer, so a
// lambda passed here must capture nothing.
Pixels picture(uint32_t (*texel)(int, int))
{
    Pixels p;
    for (int y = 0; y < k_picture; ++y)
        for (int x = 0; x < k_picture; ++x)
            p.push_back(texel(x, y));
    return p;
}

// Owns the device, the engine on it and the sprites of one test. Nothing exists until the test
// calls start(), which lets each test choose the blend stages first.
class SpriteTest : public EngineTest {
protected:
    void SetUp() override { EngineTest::SetUp(); }

    /// An engine on a device whose caps report the given blend stages (0: the device's own).
    void start(DWORD blend_stages = 0)
    {
        device = new ForwardingDevice(make_device(k_width, k_height));
        // Set before the engine is created, so that caps read during its start already carry the
        // wanted number.
        device->blend_stages = blend_stages;
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        textures = yarro3d::current_texture_library();
        ASSERT_NE(textures, nullptr);
        // The sprite files written by the tests refer to picture.png by bare name, so they need
        // start() to have saved it in the folder first.
        picture_name = save("picture.png", picture(texel_at));
    }

    void TearDown() override
    {
        // The order matters: sprites are released while the engine's libraries still exist, then
        // the engine goes, and the test's own device reference goes last. A count other than 0
        // means that something still holds the device. The pointer is null when start() was never
        // called.
        if (device) {
            sprites.clear();
            yarro3d::root::instance().destroy_all();
            EXPECT_EQ(device->Release(), 0u);
        }
        EngineTest::TearDown();
    }

    // Saves a k_picture by k_picture RGBA PNG in the test's folder and returns its full path. The
    // pixel list must therefore hold 256 entries.
    std::string save(const std::string& name, const Pixels& pixels)
    {
        const Bytes bytes = png_file(k_picture, k_picture, PNG_COLOR_TYPE_RGB_ALPHA, pixels);
        write_file(m_folder / name, std::string(bytes.begin(), bytes.end()));
        return (m_folder / name).string();
    }

    // The fixture keeps ownership, and the deleter calls release() instead of delete. The returned
    // pointer stays good until TearDown, even when the vector grows, because only the owning
    // pointers move.
    sprite* make()
    {
        sprites.push_back(std::unique_ptr<sprite, void (*)(sprite*)>(new sprite, [](sprite* s) { s->release(); }));
        return sprites.back().get();
    }

    /// The back buffer after drawing the sprites on black.
    std::vector<D3DCOLOR> draw(std::initializer_list<sprite*> list)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        for (sprite* s : list)
            s->draw();
        device->EndScene();
        IDirect3DSurface8* back = nullptr;
        device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        // Starts out all zero, so a failed lock yields a black frame, which a test expecting a
        // picture then reports.
        std::vector<D3DCOLOR> pixels(k_width * k_height);
        D3DLOCKED_RECT locked {};
        if (back && SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            // Rows are found through Pitch, which may be larger than the width times 4. The top
            // byte is masked off so that comparisons look at colour only.
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                    pixels[y * k_width + x]
                        = reinterpret_cast<const DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x]
                        & 0xFFFFFF;
            back->UnlockRect();
        }
        // GetBackBuffer added a reference. Keeping it would upset the count checked in TearDown.
        if (back)
            back->Release();
        return pixels;
    }

    /// Every pixel of the frame: expected(x, y) inside the rectangle, black outside.
    template<typename Expected>
    void expect_frame(const std::vector<D3DCOLOR>& frame, RECT inside, Expected expected)
    {
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                // Right and bottom are exclusive: a rectangle from 5 to 21 covers the columns 5 to
                // 20, which are 16 pixels.
                const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
                // The callback gets coordinates relative to the rectangle, so pixel (5, 7) of a
                // picture placed at (5, 7) asks for texel (0, 0). Its alpha is dropped to match
                // what draw() returns.
                const uint32_t want = in ? expected(x - inside.left, y - inside.top) & 0xFFFFFF : 0;
                // A failed ASSERT leaves only this helper after the first wrong pixel; the calling
                // test goes on.
                ASSERT_EQ(frame[y * k_width + x], want) << x << "," << y;
            }
    }

    ForwardingDevice* device = nullptr;
    yarro3d::texture_library* textures = nullptr;
    std::string picture_name;
    std::vector<std::unique_ptr<sprite, void (*)(sprite*)>> sprites;
};

TEST_F(SpriteTest, PictureIsDrawnTexelForPixelAndMirrored)
{
    start();
    sprite* s = make();
    ASSERT_TRUE(s->load(picture_name.c_str()));
    EXPECT_EQ(std::string(s->get_name().GetString()), picture_name);
    s->set_item_position(0, 5, 7);
    expect_frame(draw({ s }), { 5, 7, 5 + k_picture, 7 + k_picture }, texel_at);

    // Column 0 must now show texel 15, column 1 texel 14, and so on, while the place on screen
    // stays the same.
    s->mirror_horizontal(0);
    expect_frame(draw({ s }), { 5, 7, 5 + k_picture, 7 + k_picture },
                 [](int x, int y) { return texel_at(k_picture - 1 - x, y); });
    // Index -1 addresses all items. The horizontal mirroring from before stays in force, so the
    // expected picture is turned both ways.
    s->mirror_vertical(-1);
    expect_frame(draw({ s }), { 5, 7, 5 + k_picture, 7 + k_picture },
                 [](int x, int y) { return texel_at(k_picture - 1 - x, k_picture - 1 - y); });
}

TEST_F(SpriteTest, CfgAndXmlFilesDrawTheirItemsAlike)
{
    start();
    // Mixes line endings, a comment, an empty line and an indented "new" to show that the reader
    // copes with them. The x of 20.9 has to land at 20, the value the XML file gives outright.
    write_file(m_folder / "two.cfg", "# two pieces\r\ntexture = picture.png\n\nnew = sprite\nx = 2\ny = 3\nw = 8\n"
                                     "h = 4\ntu = 0\ntv = 4\ntw = 8\nth = 4\n  new = sprite\nx = 20.9\ny = 30\nw = 4\n"
                                     "h = 8\ntu = 12\ntv = 8\ntw = 4\nth = 8\n");
    write_file(m_folder / "two.xml",
               "<sprite><TEXTURE src=\"picture.png\"/><item x=\"2\" y=\"3\" w=\"8\" h=\"4\" tu=\"0\" tv=\"4\" tw=\"8\" "
               "th=\"4\"/><item x=\"20\" y=\"30\" w=\"4\" h=\"8\" tu=\"12\" tv=\"8\" tw=\"4\" th=\"8\"/></sprite>");
    // The offsets follow tu and tv: pixel (20, 30) is the first of the second item and shows texel
    // (12, 8). Pixels outside both items stay black.
    const auto expected = [](int x, int y) -> uint32_t {
        if (x >= 2 && x < 10 && y >= 3 && y < 7)
            return texel_at(x - 2, y - 3 + 4);
        if (x >= 20 && x < 24 && y >= 30 && y < 38)
            return texel_at(x - 20 + 12, y - 30 + 8);
        return 0;
    };
    for (const char* name : { "two.cfg", "two.xml" }) {
        SCOPED_TRACE(name);
        sprite* s = make();
        ASSERT_TRUE(s->load((m_folder / name).c_str()));
        ASSERT_EQ(s->items().size(), 2u);
        expect_frame(draw({ s }), { 0, 0, k_width, k_height }, expected);
    }
}

TEST_F(SpriteTest, SpriteFileTable)
{
    start();
    // Keys before the first "new = sprite" are dropped, a line without "=" ends the reading but
    // keeps the items so far, and an upper-case X is ignored. A missing texture makes load() fail
    // yet leaves the items in place. In XML, a file without items fails and an item after the
    // closing sprite tag is not read.
    const struct {
        const char* name;
        const char* text;
        bool result;
        std::vector<std::array<int32_t, 4>> items; // x, y, w, h
        // Texel positions are cut to whole numbers and divided by the picture's width: 10.9
        // becomes 10 / 16 = 0.625. In src.xml u stays 0 instead of 4 / 16, since the upper-case
        // SRC is not taken for src.
        float u0; // first item's u, when there is one
    } cases[] = {
        { "before.cfg", "texture = picture.png\nx = 9\nnew = sprite\nw = 4\n", true, { { 0, 0, 4, 0 } }, 0 },
        { "stop.cfg", "texture = picture.png\nnew = sprite\nx = 3\ntu\nnew = sprite\n", true, { { 3, 0, 0, 0 } }, 0 },
        { "case.cfg", "Texture = picture.png\nnew = sprite\nX = 5\nw = 2\n", true, { { 0, 0, 2, 0 } }, 0 },
        { "texel.cfg", "texture = picture.png\nnew = sprite\ntu = 10.9\n", true, { { 0, 0, 0, 0 } }, 10 / 16.0f },
        { "other.cfg", "texture = picture.png\nnew = picture\n", true, {}, 0 },
        { "missing.cfg", "texture = nothing.png\nnew = sprite\nw = 1\n", false, { { 0, 0, 1, 0 } }, 0 },
        { "src.xml", "<sprite><texture SRC=\"picture.png\"/><item w=\"3\" tu=\"4\"/></sprite>", true,
          { { 0, 0, 3, 0 } }, 0 },
        { "empty.xml", "<sprite><texture src=\"picture.png\"/></sprite>", false, {}, 0 },
        { "closed.xml", "<sprite><item x=\"1\"/></sprite><item x=\"2\"/>", true, { { 1, 0, 0, 0 } }, 0 },
        { "a.cfg.png", "<sprite><item x=\"7\" y=\"8\"/></sprite>", true, { { 7, 8, 0, 0 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(m_folder / c.name, c.text);
        sprite* s = make();
        EXPECT_EQ(s->load((m_folder / c.name).c_str()), c.result);
        // Must be an ASSERT, because the loop below indexes the sprite's items by the expected
        // count.
        ASSERT_EQ(s->items().size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            const yarro3d::sprite_item& item = s->items()[i];
            EXPECT_EQ((std::array<int32_t, 4> { item.x, item.y, item.width, item.height }), c.items[i]);
        }
        if (!c.items.empty()) {
            EXPECT_FLOAT_EQ(s->items()[0].u, c.u0);
        }
    }
    sprite* s = make();
    EXPECT_FALSE(s->load((m_folder / "absent.cfg").c_str()));
    EXPECT_TRUE(s->items().empty());
}

TEST_F(SpriteTest, ItemOperations)
{
    start();
    sprite* s = make();
    write_file(m_folder / "pair.cfg", "texture = picture.png\nnew = sprite\nx = 10\ny = 10\nw = 4\nh = 4\n"
                                      "new = sprite\nx = 30\ny = 20\nw = 6\nh = 2\n");
    ASSERT_TRUE(s->load((m_folder / "pair.cfg").c_str()));
    float bx = 0, by = 0, bw = 0, bh = 0;
    ASSERT_TRUE(s->get_bounds(&bx, &by, &bw, &bh));
    // The box encloses both items: x runs from 10 to 30 + 6 = 36 and y from 10 to 20 + 2 = 22,
    // hence 26 by 12.
    EXPECT_EQ((std::array<float, 4> { bx, by, bw, bh }), (std::array<float, 4> { 10, 10, 26, 12 }));

    // With -1 the items move as a group. The first lands on the given point and the second keeps
    // its distance of (20, 10), which gives (120, 60).
    s->set_item_position(-1, 100, 50);
    int32_t x = 0, y = 0;
    s->get_item_position(0, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(100, 50));
    s->get_item_position(1, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(120, 60));
    // There is no item 2; the outputs are set to zero rather than left at the previous values.
    s->get_item_position(2, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));

    s->set_item_uv(-1, 0.25f, 0.5f, 0.5f, 0.25f);
    // Mirroring twice has to give back exactly the first coordinates, which is why the floats are
    // compared without tolerance.
    s->mirror_horizontal(0);
    s->mirror_horizontal(0);
    float u = 0, v = 0, du = 0, dv = 0;
    s->get_item_uv(0, &u, &v, &du, &dv);
    EXPECT_EQ((std::array<float, 4> { u, v, du, dv }), (std::array<float, 4> { 0.25f, 0.5f, 0.5f, 0.25f }));
    // Only item 1 is turned. Its dv changes sign while v stays at 0.5.
    s->mirror_vertical(1);
    s->get_item_uv(1, &u, &v, &du, &dv);
    EXPECT_EQ((std::array<float, 4> { u, v, du, dv }), (std::array<float, 4> { 0.25f, 0.5f, 0.5f, -0.25f }));

    // Corners: 0 top-right, 1 top-left, 2 bottom-left, 3 bottom-right (pixel centres at -0.5).
    const struct {
        int corner;
        float x, y;
    } corners[] = { { 0, 103.5f, 49.5f }, { 1, 99.5f, 49.5f }, { 2, 99.5f, 53.5f }, { 3, 103.5f, 53.5f },
                    { 7, 99.5f, 49.5f } };
    // Item 0 is at (100, 50) and 4 by 4, so its edges are at 99.5 and 103.5 across and at 49.5 and
    // 53.5 down. An unknown corner number such as 7 reads as the top-left one.
    for (const auto& c : corners) {
        SCOPED_TRACE(c.corner);
        float cx = -1, cy = -1;
        s->get_item_corner(0, c.corner, &cx, &cy);
        EXPECT_EQ(std::make_pair(cx, cy), std::make_pair(c.x, c.y));
    }
    // The bottom-right corner is stored twice, in vertices 2 and 4, and both must move or the quad
    // tears. The check reads x from one and y from the other.
    s->set_item_corner(0, 3, 1, 2);
    EXPECT_EQ(std::make_pair(s->items()[0].vertices[2].x, s->items()[0].vertices[4].y), std::make_pair(1.0f, 2.0f));
    // For a missing item this getter leaves the outputs alone, unlike get_item_position above.
    float untouched = -7;
    s->get_item_corner(5, 0, &untouched, &untouched);
    EXPECT_EQ(untouched, -7);

    s->set_item_size(-1, 9, 9);
    // Item 4 does not exist, so the call must change nothing; item 1 still reports the 9 by 9 set
    // for all.
    s->set_item_size(4, 1, 1);
    int32_t w = 0, h = 0;
    s->get_item_size(1, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(9, 9));

    sprite* empty = make();
    EXPECT_FALSE(empty->get_bounds(&bx, &by, &bw, &bh));
}

TEST_F(SpriteTest, HitTestOnEdgesAndTransparentTexels)
{
    start();
    // Left half opaque, right half transparent.
    const std::string half = save("half.png", picture([](int x, int y) {
        return (x < k_picture / 2 ? 0xFF000000u : 0u) | (texel_at(x, y) & 0xFFFFFF);
    }));
    sprite* s = make();
    ASSERT_TRUE(s->load(half.c_str()));
    s->set_item_position(0, 10, 20);
    // The picture covers 10 to 25 across and 20 to 35 down. (17, 35) falls on texel (7, 15), the
    // last opaque column, and (18, 20) on the transparent texel 8. The other misses lie outside
    // the item or on its far edge.
    const struct {
        uint16_t x, y;
        int result;
    } cases[] = { { 10, 20, 1 }, { 17, 35, 1 }, { 9, 20, -1 }, { 10, 19, -1 }, { 18, 20, -1 },
                  { 26, 36, -1 }, { 27, 20, -1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(s->hit_test(&c.x, &c.y), c.result);
    }
    // An item showing the top-left quarter of an opaque picture counts its
    // right and bottom edges as inside (they map to texel 8, still in the picture).
    sprite* whole = make();
    ASSERT_TRUE(whole->load(picture_name.c_str()));
    whole->set_item_size(0, 8, 8);
    // Pixel 8 of an item 8 wide gives u = 8 / 8 * 0.5 = 0.5, which is texel 8 of 16.
    whole->set_item_uv(0, 0, 0, 0.5f, 0.5f);
    const uint16_t edge = 8;
    EXPECT_EQ(whole->hit_test(&edge, &edge), 1);
    whole->set_enabled(false);
    const uint16_t zero = 0;
    // The point (0, 0) lies on an opaque texel, so only the disabled state can explain the miss.
    EXPECT_EQ(whole->hit_test(&zero, &zero), -1);
}

TEST_F(SpriteTest, OpacityIsTheSpritesOwn)
{
    start();
    sprite* s = make();
    sprite* other = make();
    // Both sprites start on one shared effect. Changing the opacity of one must not alter how the
    // other is drawn.
    const int shared = other->effect_index();
    ASSERT_EQ(s->effect_index(), shared);
    ASSERT_TRUE(s->load(picture_name.c_str()));
    s->set_opacity(0.5f);
    // 0.5 * 255 = 127.5 is cut to 127, or 0x7F. All vertices carry the value, so the opacity is
    // even across the item.
    for (const auto& v : s->items()[0].vertices)
        EXPECT_EQ(v.colour, 0x7FFFFFFFu);
    EXPECT_EQ(other->effect_index(), shared);
    yarro3d::effect_library* effects = yarro3d::current_effect_library();
    EXPECT_EQ(effects->get_item(s->effect_index())->alpha_word[0], 0x16u);
    // Drawn over black with alpha 127.
    expect_frame(draw({ s }), { 0, 0, k_picture, k_picture }, [](int x, int y) {
        const uint32_t t = texel_at(x, y);
        uint32_t out = 0;
        // Adding 127 before the division rounds to the nearest value. A channel of 75 becomes (75
        // * 127 + 127) / 255 = 37.
        for (int shift = 0; shift < 24; shift += 8)
            out |= ((t >> shift & 0xFF) * 127 + 127) / 255 << shift;
        return out;
    });
}

TEST_F(SpriteTest, OpacityOutsideZeroToOneIsClamped)
{
    start();
    // 2e9 and -3e9 would overflow a 32-bit integer once scaled by 255, so clamping has to come
    // before the conversion. NaN counts as fully opaque, and 0.25 * 255 = 63.75 is cut to 63.
    const struct {
        float opacity;
        uint32_t alpha;
    } cases[] = { { 1.5f, 0xFF }, { 2e9f, 0xFF }, { -0.5f, 0 }, { -3e9f, 0 }, { 0.25f, 63 }, { NAN, 0xFF } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        sprite* s = make();
        ASSERT_TRUE(s->load(picture_name.c_str()));
        s->set_opacity(c.opacity);
        for (const auto& v : s->items()[0].vertices)
            EXPECT_EQ(v.colour >> 24, c.alpha);
        // Comparisons with NaN are false, so these two lines also prove that a NaN is not kept as
        // the opacity.
        EXPECT_GE(s->opacity(), 0.0f);
        EXPECT_LE(s->opacity(), 1.0f);
    }
}

// Only the file's extension makes a picture a FLIC animation: a folder whose
// name holds ".fl" changes nothing.
TEST_F(SpriteTest, APictureInAFolderNamedWithFlIsAPicture)
{
    start();
    // The subfolder has to exist before save() writes the picture into it.
    std::filesystem::create_directories(m_folder / "garden.flowers");
    const std::string name = save("garden.flowers/rose.png", picture(texel_at));
    sprite* s = make();
    ASSERT_TRUE(s->load(name.c_str()));
    expect_frame(draw({ s }), { 0, 0, k_picture, k_picture }, [](int x, int y) { return texel_at(x, y) & 0xFFFFFF; });
}

// Runs the mask test once for each blend stage count; the parameter goes straight to start().
class SpriteMaskTest : public SpriteTest, public testing::WithParamInterface<DWORD> {};

TEST_P(SpriteMaskTest, MaskShowsOnlyWhereItsAlphaIs)
{
    start(GetParam());
    sprite* s = make();
    ASSERT_TRUE(s->load(picture_name.c_str()));
    // White, opaque in the top half only.
    s->set_mask_by_name(CComString(save("mask.png", picture([](int, int y) {
        // The colour is white in both halves, so only the alpha can hide the lower one.
        return y < k_picture / 2 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    })).c_str()));
    ASSERT_TRUE(s->mask_owned());
    // With a single blend stage the visible part is expected in the mask's plain white, otherwise
    // in the picture's own texels.
    const bool baked = GetParam() == 1;
    const auto frame = draw({ s });
    expect_frame(frame, { 0, 0, k_picture, k_picture / 2 },
                 [&](int x, int y) { return baked ? 0xFFFFFFu : texel_at(x, y); });
    // Looks at row 9, inside the half the mask hides. It runs even if expect_frame gave up early.
    for (int x = 0; x < k_width; ++x)
        ASSERT_EQ(frame[(k_picture / 2 + 1) * k_width + x], 0u) << x;
}

INSTANTIATE_TEST_SUITE_P(Stages, SpriteMaskTest, testing::Values(DWORD { 0 }, DWORD { 1 }));

TEST_F(SpriteTest, ObjectsLibraryCreatesLoadableSprites)
{
    start();
    yarro3d::iobjectslibrary* library = get_iobjslib();
    ASSERT_NE(library, nullptr);
    // This sprite belongs to the library and not to the fixture's list, so it must go back through
    // destroy_object before TearDown ends the engine.
    yarro3d::iloadable* created = library->create_sprite();
    ASSERT_NE(created, nullptr);
    ASSERT_TRUE(created->load(picture_name.c_str()));
    yarro3d::isprite* itf = nullptr;
    ASSERT_TRUE(created->query_interface(&yarro3d::iid_isprite, reinterpret_cast<void**>(&itf)));
    EXPECT_NE(itf->get_texture(), -1);
    // An interface the sprite does not offer is refused, here with a null output pointer.
    EXPECT_FALSE(created->query_interface(&yarro3d::iid_icontrolledobject, nullptr));
    library->destroy_object(created);
}

} // namespace
