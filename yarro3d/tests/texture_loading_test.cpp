// Textures loaded from picture files made by libpng, libjpeg and giflib,
// checked against those libraries' own decoding.

#include "engine_fixture.h"

#include "platform/paintlib/tests/picture_files.h"
#include "platform/win32/windows.h"
#include "yarro3d/render/font_face.h"
#include "yarro3d/render/surface_library.h"
#include "yarro3d/render/texture_library.h"

#include <cstring>

using namespace yarro3d_test;
using namespace picture_files;

namespace {

// Makes pictures in memory, writes them to files, loads them through the texture library and
// compares the resulting texels with a reference. The pattern built here varies with position in
// every colour channel, so shifted rows or swapped channels show up as differences. The fixture's
// helpers form the usual path: file() gives a name to load, texels() reads a level back, and
// expect_picture() compares it with the decoded pixels. Other tests take the same loaded textures
// through mip strips, cube maps, colour keys, saving and copying, and the last ones cover window
// contents and fonts.
Pixels pattern(int width, int height, bool opaque)
{
    Pixels p;
    // Red follows x, green follows y and blue mixes both. The opaque pixel at (3, 2) has red 15,
    // green 18 and blue (3 ^ 2) * 3 = 3, which packs to 0xFF0F1203. Without the opaque flag alpha
    // falls by 2 for each column.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.push_back((opaque ? 0xFFu : static_cast<uint32_t>((255 - x * 2) & 0xFF)) << 24 | (x * 5 & 0xFF) << 16
                | (y * 9 & 0xFF) << 8 | ((x ^ y) * 3 & 0xFF));
    return p;
}

class TextureLoadingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device();
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        lib = yarro3d::current_texture_library();
        ASSERT_NE(lib, nullptr);
    }

    // The returned path is also the texture's name in the library. A name already loaded gives
    // back its existing id, so tests that load the same bytes twice must use different file names.
    CComString file(const std::string& name, const Bytes& content)
    {
        write_file(m_folder / name, std::string(content.begin(), content.end()));
        return CComString((m_folder / name).c_str());
    }

    /// Texels of a level of a plain texture, row by row.
    Pixels texels(int id, UINT level = 0)
    {
        // The cast holds only for two-dimensional textures; cube maps have to be locked face by
        // face through their own interface.
        auto* texture = static_cast<IDirect3DTexture8*>(lib->get_d3d_texture(id));
        Pixels out;
        if (!texture)
            return out;
        // The size comes from the level itself, since each mip level is smaller than the one
        // above. Rows are stepped by the pitch, which may be wider than the texels.
        D3DSURFACE_DESC d {};
        texture->GetLevelDesc(level, &d);
        D3DLOCKED_RECT locked {};
        if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
            return out;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                out.push_back(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x]);
        texture->UnlockRect(level);
        return out;
    }

    /// The picture's pixels against the texture's top-left part; alpha only when the texture has it.
    void expect_picture(int id, int width, int height, const Pixels& expected, int tolerance = 0)
    {
        // Stops at once if loading gave the placeholder, whose texels would only produce
        // misleading differences.
        ASSERT_FALSE(lib->is_kind_2(id));
        const SIZE size = lib->get_texture_size(id);
        const Pixels got = texels(id);
        // The top byte of an X8R8G8B8 texel carries no meaning, so it is masked out on both sides.
        const uint32_t mask = lib->get_format(id) == D3DFMT_A8R8G8B8 ? 0xFFFFFFFF : 0xFFFFFF;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The two arrays have different row lengths. For a 100 wide picture in a 128 wide
                // texture, pixel (0, 1) is got[128] but expected[100].
                const uint32_t a = got[y * size.cx + x] & mask, b = expected[y * width + x] & mask;
                // Comparing byte by byte makes the tolerance apply to each channel; on whole
                // values a difference of 1 in red would count as 65536.
                for (int shift = 0; shift < 32; shift += 8)
                    ASSERT_NEAR(static_cast<int>(a >> shift & 0xFF), static_cast<int>(b >> shift & 0xFF), tolerance)
                        << x << "," << y;
            }
    }

    /// The window's pixels arrive with alpha 0xFF; the rest of the texture stays as it was.
    void expect_opaque(int id, int width, int height)
    {
        const SIZE size = lib->get_texture_size(id);
        const Pixels got = texels(id);
        // Outside the copied area alpha must still be 0, which relies on the texture not having
        // been written before the copy.
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                ASSERT_EQ(got[y * size.cx + x] >> 24, x < width && y < height ? 0xFFu : 0u) << x << "," << y;
    }

    IDirect3DDevice8* device = nullptr;
    yarro3d::texture_library* lib = nullptr;
};

TEST_F(TextureLoadingTest, PngPicturesMatchLibpng)
{
    std::vector<png_color> palette;
    // Green wraps at 256: entry 100 is red 100, green 300 - 256 = 44 and blue 155.
    for (int i = 0; i < 256; ++i)
        palette.push_back({ static_cast<png_byte>(i), static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i) });
    const struct {
        const char* name;
        int type;
        bool interlaced;
        bool alpha;
    } cases[] = {
        { "rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, false, true },
        { "rgb.png", PNG_COLOR_TYPE_RGB, false, false },
        { "grey.png", PNG_COLOR_TYPE_GRAY, false, false },
        { "palette.png", PNG_COLOR_TYPE_PALETTE, false, false },
        { "interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Types without alpha get an opaque pattern, so transparency plays no part in how their
        // files are made.
        const Bytes png = png_file(100, 50, c.type, pattern(100, 50, !c.alpha), c.interlaced, palette);
        const int id = lib->load_texture(file(c.name, png));
        EXPECT_EQ(lib->get_texture_size(id).cx, 128);
        EXPECT_EQ(lib->get_texture_size(id).cy, 64);
        EXPECT_EQ(lib->get_image_size(id).cx, 100);
        EXPECT_EQ(lib->get_image_size(id).cy, 50);
        EXPECT_EQ(lib->has_alpha(id), c.alpha);
        EXPECT_EQ(lib->get_format(id), c.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8);
        // The reference is the decoded file and not the pattern, because grey and palette files
        // cannot hold all of the pattern's colours.
        expect_picture(id, 100, 50, png_pixels(png));
        EXPECT_FLOAT_EQ(lib->texel_to_u(id, 100), 0.78125f);
    }
}

TEST_F(TextureLoadingTest, JpegAndGifPictures)
{
    const Bytes jpeg = jpeg_file(40, 24, pattern(40, 24, true));
    const int j = lib->load_texture(file("photo.jpg", jpeg));
    // JPEG is lossy, so the result is held against libjpeg's decoding of the same bytes, and there
    // without tolerance.
    expect_picture(j, 40, 24, jpeg_pixels(jpeg));
    EXPECT_FALSE(lib->has_alpha(j));

    const std::vector<GifColorType> colours = { { 200, 10, 10 }, { 10, 200, 10 }, { 1, 2, 3 }, { 4, 5, 6 } };
    std::vector<uint8_t> indices;
    // The indices repeat 0, 1, 2, and as 30 is a multiple of 3 they form vertical stripes. Index 2
    // is the transparent one.
    for (int i = 0; i < 30 * 20; ++i)
        indices.push_back(static_cast<uint8_t>(i % 3));
    const int g = lib->load_texture(file("keyed.gif", gif_file(30, 20, colours, indices, 2)));
    EXPECT_TRUE(lib->has_alpha(g));
    Pixels expected;
    // A transparent pixel is expected as 0 in all channels: the palette colour { 1, 2, 3 } must
    // not survive under the zero alpha.
    for (uint8_t i : indices)
        expected.push_back(i == 2 ? 0 : 0xFF000000u | colours[i].Red << 16 | colours[i].Green << 8 | colours[i].Blue);
    expect_picture(g, 30, 20, expected);
}

TEST_F(TextureLoadingTest, MipChainStrips)
{
    const Pixels picture = pattern(96, 64, true);
    const Bytes png = png_file(96, 64, PNG_COLOR_TYPE_RGB, picture);
    // With mipmaps off, the 96 wide strip is an ordinary picture, padded to 128 and given a single
    // level.
    const int flat = lib->load_texture(file("strip.png", png));
    EXPECT_EQ(lib->get_texture_size(flat).cx, 128);
    EXPECT_EQ(lib->get_image_size(flat).cx, 96);
    EXPECT_EQ(lib->get_d3d_texture(flat)->GetLevelCount(), 1u);

    // From here the same bytes are read as a strip: a 64 by 64 top level with a 32 by 32 level to
    // its right. The image size then covers only the top level.
    lib->set_mipmaps(1);
    const int mipped = lib->load_texture(file("strip2.png", png));
    EXPECT_EQ(lib->get_texture_size(mipped).cx, 64);
    EXPECT_EQ(lib->get_texture_size(mipped).cy, 64);
    EXPECT_EQ(lib->get_image_size(mipped).cx, 64);
    ASSERT_EQ(lib->get_d3d_texture(mipped)->GetLevelCount(), 2u);
    // Level 1 comes from (64, 32)-(96, 64) of the picture.
    const Pixels level1 = texels(mipped, 1);
    ASSERT_EQ(level1.size(), 32u * 32u);
    // Smaller levels stand at the bottom of the strip, so level 1 starts at row 64 - 32 = 32 and
    // column 64. Its first texel is picture[32 * 96 + 64].
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(level1[y * 32 + x] & 0xFFFFFF, picture[(32 + y) * 96 + 64 + x] & 0xFFFFFF) << x << "," << y;

    // Three levels: 64 + 32 + 16 wide; level 2 stands at (96, 48).
    const Pixels three = pattern(112, 64, true);
    const int strip3 = lib->load_texture(file("strip3.png", png_file(112, 64, PNG_COLOR_TYPE_RGB, three)));
    ASSERT_EQ(lib->get_d3d_texture(strip3)->GetLevelCount(), 3u);
    const Pixels level2 = texels(strip3, 2);
    // The first and last texel of the 16 by 16 level are checked, at (96, 48) and (111, 63) in the
    // strip. Row 48 is again 64 minus the level's height.
    EXPECT_EQ(level2[0] & 0xFFFFFF, three[48 * 112 + 96] & 0xFFFFFF);
    EXPECT_EQ(level2[15 * 16 + 15] & 0xFFFFFF, three[63 * 112 + 111] & 0xFFFFFF);

    // A texture loaded flat is rebuilt from its strip, keeping its count.
    lib->set_mipmaps(0);
    const int later = lib->load_texture(file("strip4.png", png));
    // Raises the count to 2, so that a rebuild which starts over at 1 would be noticed.
    lib->add_ref(later);
    lib->build_mipmaps(later);
    ASSERT_EQ(lib->get_d3d_texture(later)->GetLevelCount(), 2u);
    EXPECT_EQ(lib->get_record(later)->references, 2);
    // The rebuild works although the mipmap setting is off, and must leave that setting as it
    // found it.
    EXPECT_EQ(lib->mipmaps(), 0);
    EXPECT_EQ(texels(later, 1), level1);
    // A texture whose picture is no strip stays as it is.
    const int square = lib->load_texture(file("square.png", png_file(16, 16, PNG_COLOR_TYPE_RGB, pattern(16, 16, true))));
    IDirect3DBaseTexture8* before = lib->get_d3d_texture(square);
    lib->build_mipmaps(square);
    // The same pointer shows that the texture was left alone, not replaced by an equal copy.
    EXPECT_EQ(lib->get_d3d_texture(square), before);
}

TEST_F(TextureLoadingTest, CubeMaps)
{
    const Pixels picture = pattern(16, 16, true);
    // The _cbmap ending of the name, not the content, makes the loader build a cube map.
    const int id = lib->load_texture(file("sky_cbmap.png", png_file(16, 16, PNG_COLOR_TYPE_RGB, picture)));
    const yarro3d::texture_record* record = lib->get_record(id);
    ASSERT_EQ(record->kind, yarro3d::texture_kind_cube);
    auto* cube = static_cast<IDirect3DCubeTexture8*>(record->texture);
    // Every face gets the whole picture. Texel (7, 5) lies off the diagonal, so a face with x and
    // y exchanged would fail.
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const auto* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + 5 * locked.Pitch);
        EXPECT_EQ(row[7] & 0xFFFFFF, picture[5 * 16 + 7] & 0xFFFFFF);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    // Colour keys and texel sampling do not apply to cube maps; both calls report 0.
    EXPECT_EQ(lib->set_color_key_alpha(id, 0, 0, nullptr, 0), 0);
    int x = 0, y = 0;
    EXPECT_EQ(lib->sample_texel(id, &x, &y), 0u);
    EXPECT_TRUE(lib->is_kind_2(lib->load_texture(CComString((m_folder / "missing_cbmap.png").c_str()))));
}

TEST_F(TextureLoadingTest, BrokenPicturesGiveThePlaceholder)
{
    const Bytes png = png_file(32, 32, PNG_COLOR_TYPE_RGB, pattern(32, 32, true));
    const Bytes jpeg = jpeg_file(32, 32, pattern(32, 32, true));
    Bytes corrupt_jpeg = jpeg;
    // The first two bytes, the JPEG start marker, are kept, so the file still looks like a JPEG
    // and the failure comes from decoding it.
    for (size_t i = 2; i < 200 && i < corrupt_jpeg.size(); ++i)
        corrupt_jpeg[i] = 0xA5;
    const struct {
        const char* name;
        Bytes content;
    } cases[] = {
        { "truncated.png", Bytes(png.begin(), png.begin() + png.size() / 2) },
        { "corrupt.png", Bytes(png.begin(), png.begin() + 30) },
        { "truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + 40) },
        { "corrupt.jpg", corrupt_jpeg },
        { "picture.tga", Bytes { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0 } },
        { "empty.png", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CComString name = file(c.name, c.content);
        const int id = lib->load_texture(name);
        EXPECT_TRUE(lib->is_kind_2(id));
        // The placeholder is kept under the file's name, so a second load finds the same id.
        EXPECT_EQ(lib->load_texture(name), id);
    }
}

TEST_F(TextureLoadingTest, CutGifKeepsItsFirstRows)
{
    std::vector<GifColorType> colours;
    for (int i = 0; i < 16; ++i)
        colours.push_back({ static_cast<GifByteType>(i * 16), 128, static_cast<GifByteType>(255 - i * 16) });
    std::vector<uint8_t> indices;
    // A fixed seed gives the same noise on each run, and the unsigned arithmetic wraps by
    // definition. Noise compresses badly, so the picture data is spread over the file and half of
    // it holds only part of the rows.
    uint32_t seed = 7;
    for (int i = 0; i < 64 * 64; ++i) {
        seed = seed * 1103515245 + 12345;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        indices.push_back(static_cast<uint8_t>((seed >> 16) % 16));
    }
    const Bytes gif = gif_file(64, 64, colours, indices);
    const int id = lib->load_texture(file("cut.gif", Bytes(gif.begin(), gif.begin() + gif.size() / 2)));
    // Unlike cut PNG and JPEG files, a cut GIF yields a real texture with the rows decoded so far.
    ASSERT_FALSE(lib->is_kind_2(id));
    const Pixels got = texels(id);
    for (int x = 0; x < 64; ++x) {
        const GifColorType& c = colours[indices[x]];
        ASSERT_EQ(got[x] & 0xFFFFFF, static_cast<uint32_t>(c.Red << 16 | c.Green << 8 | c.Blue)) << x;
    }
    // The last texel lies in the lost half and must have been left at alpha 0.
    EXPECT_EQ(got[63 * 64 + 63] >> 24, 0u);

    // Damaged GIFs of every kind load without harm.
    const Bytes small = gif_file(8, 8, colours, std::vector<uint8_t>(64, 3));
    std::vector<Bytes> malformed;
    // Both loops start after the 6 byte GIF signature, so each file is still recognised as a GIF
    // and its damage reaches the decoder.
    for (size_t cut = 6; cut < small.size(); cut += 3)
        malformed.emplace_back(small.begin(), small.begin() + cut);
    for (size_t at = 6; at < small.size(); ++at) {
        Bytes damaged = small;
        damaged[at] ^= 0xFF;
        malformed.push_back(damaged);
    }
    int n = 0;
    for (const Bytes& bad : malformed) {
        // The running number gives each file a new name; with a repeated one the library would
        // return the earlier id without loading the damaged bytes.
        const int bad_id = lib->load_texture(file("bad" + std::to_string(n++) + ".gif", bad));
        EXPECT_TRUE(lib->is_valid(bad_id));
    }
}

TEST_F(TextureLoadingTest, TexelsKeysAndSaving)
{
    const Pixels picture = pattern(16, 16, true);
    const int id = lib->load_texture(file("keys.png", png_file(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, picture)));
    int x = 3, y = 2;
    EXPECT_EQ(lib->sample_texel(id, &x, &y), picture[2 * 16 + 3]);
    // The pattern's first pixel is black and no other pixel in it is, so the key matches only
    // texel (0, 0). Its neighbour (1, 0) has red 5 and blue 3 and must keep its full alpha.
    const DWORD key = picture[0];
    EXPECT_EQ(lib->set_color_key_alpha(id, key, 0x10, nullptr, 0), 1);
    // Coordinates are passed by address, so they are set again before the next call.
    x = 0, y = 0;
    EXPECT_EQ(lib->sample_texel(id, &x, &y) >> 24, 0x10u);
    x = 1;
    EXPECT_EQ(lib->sample_texel(id, &x, &y) >> 24, 0xFFu);
    EXPECT_EQ(lib->set_color_key_alpha(-1, key, 0, nullptr, 0), 0);

    lib->save_texture(CComString((m_folder / "saved.png").c_str()), id, 0);
    const std::string saved = read_whole(m_folder / "saved.png");
    const Pixels back = png_pixels(Bytes(saved.begin(), saved.end()));
    ASSERT_EQ(back.size(), 256u);
    EXPECT_EQ(back[17] & 0xFFFFFF, picture[17] & 0xFFFFFF);

    // A picture smaller than its texture is saved as its own part.
    const int small = lib->load_texture(file("small.png", png_file(12, 10, PNG_COLOR_TYPE_RGB, pattern(12, 10, true))));
    lib->save_texture(CComString((m_folder / "part.png").c_str()), small, 0);
    const std::string part = read_whole(m_folder / "part.png");
    // 12 * 10 = 120 pixels; saving the whole 16 by 16 texture would give 256.
    EXPECT_EQ(png_pixels(Bytes(part.begin(), part.end())).size(), 120u);

    // A device is a COM object but not a texture, so saving it must be refused.
    EXPECT_FALSE(lib->save_d3d_texture(CComString((m_folder / "x.png").c_str()), device, nullptr));
    EXPECT_TRUE(lib->save_d3d_texture(CComString((m_folder / "y.png").c_str()), lib->get_d3d_texture(id), nullptr));
    EXPECT_TRUE(fs::exists(m_folder / "y.png"));
}

TEST_F(TextureLoadingTest, ExternalTextures)
{
    const Pixels picture = pattern(16, 16, true);
    const int source = lib->load_texture(file("external.png", png_file(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, picture)));
    auto* ikav = lib->as_ikavtexturelibrary();
    EXPECT_EQ(ikav->add_external_texture(device, nullptr), -1);
    const int whole = ikav->add_external_texture(lib->get_d3d_texture(source), nullptr);
    ASSERT_NE(whole, -1);
    // The library makes its own copy, so the new id does not share the source's texture.
    EXPECT_NE(lib->get_d3d_texture(whole), lib->get_d3d_texture(source));
    expect_picture(whole, 16, 16, picture);
    // Right and bottom are exclusive: 12 - 4 = 8 wide and 8 - 4 = 4 high. The first copied texel
    // is picture (4, 4).
    const RECT part { 4, 4, 12, 8 };
    const int cut = ikav->add_external_texture(lib->get_d3d_texture(source), &part);
    EXPECT_EQ(lib->get_image_size(cut).cx, 8);
    EXPECT_EQ(lib->get_image_size(cut).cy, 4);
    EXPECT_EQ(texels(cut)[0], picture[4 * 16 + 4]);
}

/// Fills its client area with a known colour when painted.
LRESULT painting_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_PAINT)
        return DefWindowProcA(window, message, wparam, lparam);
    PAINTSTRUCT ps {};
    // BeginPaint also validates the window's update region; without it Windows would keep sending
    // WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    RECT all {};
    GetClientRect(window, &all);
    HBRUSH brush = CreateSolidBrush(RGB(10, 120, 230));
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
}

TEST_F(TextureLoadingTest, CopyWindow)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = painting_proc;
    wc.lpszClassName = "Yarro3DCopyWindow";
    RegisterClassA(&wc);
    // A popup without a border has a client area as large as the window, so exactly 20 by 10
    // pixels are painted.
    HWND window = CreateWindowExA(0, "Yarro3DCopyWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    int w = 32, h = 16;
    const int plain = lib->create_texture(&w, &h, D3DFMT_A8R8G8B8, 0);
    // RDW_UPDATENOW has the window painted before the call returns. This is needed because the
    // test runs no message loop.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_TRUE(lib->copy_window(window, plain, nullptr));
    expect_opaque(plain, 20, 10);
    // The window's own pixels, as painted.
    const Pixels got = texels(plain);
    // The brush's 10, 120, 230 are 0A, 78 and E6 in hex. GDI keeps red in the low byte and the
    // texel keeps it above green, so swapped channels would fail here.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(got[y * 32 + x], 0xFF0A78E6u) << x << "," << y;
    // Copying is refused for an id with no texture, a cube map, a texture smaller than the window
    // and, at the end, a destroyed window.
    EXPECT_FALSE(lib->copy_window(window, lib->add_empty_texture(), nullptr));
    const int cube = lib->load_texture(file("w_cbmap.png", png_file(8, 8, PNG_COLOR_TYPE_RGB, pattern(8, 8, true))));
    EXPECT_FALSE(lib->copy_window(window, cube, nullptr));
    int small_w = 8, small_h = 8;
    EXPECT_FALSE(lib->copy_window(window, lib->create_texture(&small_w, &small_h, D3DFMT_A8R8G8B8, 0), nullptr));
    DestroyWindow(window);
    EXPECT_FALSE(lib->copy_window(window, plain, nullptr));
}

TEST_F(TextureLoadingTest, FontFaces)
{
    HDC dc = CreateCompatibleDC(nullptr);
    // Lists may be split by semicolons, commas or colons. The first installed face wins, an empty
    // entry is passed over, and Arial Cyr stands in when nothing matches. The expected names
    // assume that these fonts are present.
    const struct {
        const char* list;
        const char* face;
    } cases[] = {
        { "No Such Face;Tahoma", "Tahoma" },
        { ",Times New Roman Cyr", "Times New Roman Cyr" },
        { "Nope:Nothing Here,Still Not", "Arial Cyr" },
        { "", "Arial Cyr" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_STREQ(yarro3d::resolve_font_face(dc, c.list), c.face);
    }
    DeleteDC(dc);
}

TEST_F(TextureLoadingTest, GlyphTextures)
{
    yarro3d::glyph_texture* small = lib->get_glyph_texture("No Such Font;Arial", 20, 0, 0);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(lib->get_texture_size(small->texture).cx, 256);
    // The same request returns the same object. Two requests leave a count of 3, one more than the
    // callers hold.
    EXPECT_EQ(lib->get_glyph_texture("No Such Font;Arial", 20, 0, 0), small);
    EXPECT_EQ(lib->get_record(small->texture)->references, 3);
    yarro3d::glyph_texture* large = lib->get_glyph_texture("Arial", 21, 0, 1);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(large, small);
    // The texture grows with the font: height 20 fits in 256 texels, while 21 is given 512.
    EXPECT_EQ(lib->get_texture_size(large->texture).cx, 512);
    EXPECT_GT(large->metrics.tmHeight, 15);

    // 'W' fills its cell with white whose alpha is full, three quarters of the coverage, or none.
    const float* cell = small->cells['W' - 32];
    EXPECT_EQ(cell[0], 0.0f);
    EXPECT_LT(cell[1], cell[3]);
    EXPECT_LT(cell[2], cell[4]);
    int opaque = 0, partial = 0;
    for (int y = static_cast<int>(cell[2] * 256); y < static_cast<int>(cell[4] * 256); ++y)
        for (int x = static_cast<int>(cell[1] * 256); x < static_cast<int>(cell[3] * 256); ++x) {
            // Copies are passed because the call takes addresses, and the loop counters must not
            // change.
            int px = x, py = y;
            const DWORD texel = lib->sample_texel(small->texture, &px, &py);
            if (texel == 0)
                continue;
            EXPECT_EQ(texel & 0xFFFFFF, 0xFFFFFFu);
            if (texel >> 24 == 0xFF) {
                ++opaque;
            } else {
                // Three quarters of 255 is 191.25, so a partly covered texel can have at most
                // alpha 191.
                EXPECT_LE(texel >> 24, 191u);
                ++partial;
            }
        }
    EXPECT_GT(opaque, 10);
    EXPECT_GT(partial, 0);

    // These give back the two requests above. The remaining reference keeps the texture valid for
    // later requests.
    lib->release_glyph_texture(small);
    lib->release_glyph_texture(small);
    EXPECT_TRUE(lib->is_valid(small->texture));
}

} // namespace
