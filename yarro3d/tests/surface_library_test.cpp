// The surface library on a real stand-in device.

#include "engine_fixture.h"

#include "platform/paintlib/pldecoder.h"
#include "platform/paintlib/tests/picture_files.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"

#include <cstring>

using namespace yarro3d_test;

namespace {

// Starts an engine on a 64 by 48 device and works on its surface library. The helpers write and
// read whole surfaces as plain lists of pixels, so the tests can compare them directly.
class SurfaceLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device(64, 48);
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        lib = yarro3d::current_surface_library();
        ASSERT_NE(lib, nullptr);
        // The exported getter and the internal one must lead to the same object.
        ASSERT_EQ(get_isurflib(), lib);
    }

    /// An image surface whose pixels are given row by row (32-bit formats) or as 16-bit words.
    IDirect3DSurface8* surface(int width, int height, D3DFORMAT format, const std::vector<DWORD>& pixels)
    {
        IDirect3DSurface8* s = nullptr;
        // EXPECT is used because ASSERT cannot return from a function that gives back a value; the
        // null check below ends the helper instead.
        EXPECT_NE(lib->create_surface(width, height, format, &s), -1);
        if (!s)
            return nullptr;
        D3DLOCKED_RECT locked {};
        s->LockRect(&locked, nullptr, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The pitch is in bytes and may exceed the width times the pixel size, so each row
                // is located from it and only then cast to the pixel type.
                BYTE* row = static_cast<BYTE*>(locked.pBits) + y * locked.Pitch;
                const DWORD v = pixels[y * width + x];
                if (format == D3DFMT_R5G6B5)
                    reinterpret_cast<WORD*>(row)[x] = static_cast<WORD>(v);
                else
                    reinterpret_cast<DWORD*>(row)[x] = v;
            }
        s->UnlockRect();
        return s;
    }

    // Reads the surface row by row without padding. 16-bit pixels are widened to a DWORD each, so
    // both kinds compare as the same list type. A failed lock gives an empty list.
    static std::vector<DWORD> pixels_of(IDirect3DSurface8* s)
    {
        D3DSURFACE_DESC d {};
        s->GetDesc(&d);
        std::vector<DWORD> out;
        D3DLOCKED_RECT locked {};
        if (FAILED(s->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            return out;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x) {
                const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
                out.push_back(d.Format == D3DFMT_R5G6B5 ? reinterpret_cast<const WORD*>(row)[x]
                                                        : reinterpret_cast<const DWORD*>(row)[x]);
            }
        s->UnlockRect();
        return out;
    }

    IDirect3DDevice8* device = nullptr;
    yarro3d::surface_library* lib = nullptr;
};

TEST_F(SurfaceLibraryTest, IdsAndSizes)
{
    // The sides must be above 0 and below 2048: 2048 and 0 are refused here, while 2047 is
    // accepted below.
    EXPECT_EQ(lib->create_surface(2048, 4, D3DFMT_A8R8G8B8, nullptr), -1);
    EXPECT_EQ(lib->create_surface(0, 4, D3DFMT_A8R8G8B8, nullptr), -1);
    const int id = lib->create_surface(2047, 2, D3DFMT_A8R8G8B8, nullptr);
    ASSERT_NE(id, -1);
    EXPECT_EQ(lib->get_size(id).cx, 2047);
    EXPECT_EQ(lib->get_format(id), D3DFMT_A8R8G8B8);
    // Releasing empties the record but keeps its place. The id is not handed out again, and the
    // next surface gets id + 1.
    lib->release_surface(id);
    EXPECT_EQ(lib->record(id)->surface, nullptr);
    EXPECT_EQ(lib->get_surface(id), nullptr);
    EXPECT_EQ(lib->create_surface(4, 4, D3DFMT_A8R8G8B8, nullptr), id + 1);
    EXPECT_EQ(lib->record(-1), nullptr);

    IDirect3DSurface8* held = lib->get_surface(id + 1);
    ASSERT_NE(held, nullptr);
    // The first call hands back the pointer the record held; the second finds nothing left and
    // returns null.
    EXPECT_EQ(lib->release_surface_ref(id + 1), held);
    EXPECT_EQ(lib->release_surface_ref(id + 1), nullptr);

    const BYTE rows[2][3] = { { 1, 2, 3 }, { 4, 5, 6 } };
    // The result is a new buffer of two packed rows of 3 bytes, the last one first. The caller has
    // to free it with std::free.
    auto* flipped = static_cast<BYTE*>(lib->flip_rows(3, 2, rows, 8));
    EXPECT_EQ(std::memcmp(flipped, rows[1], 3), 0);
    EXPECT_EQ(std::memcmp(flipped + 3, rows[0], 3), 0);
    std::free(flipped);
}

TEST_F(SurfaceLibraryTest, ConvertingCopies)
{
    // Widening from 565 shifts the bits up and leaves the low ones zero: red 31 becomes 0xF8 and
    // green 63 becomes 0xFC, with the alpha set to 0xFF. Narrowing cuts: 0x80FF80FF gives red 31,
    // green 32 and blue 31, or 0xFC1F, and loses its alpha.
    const struct {
        const char* name;
        D3DFORMAT from;
        DWORD in;
        D3DFORMAT to;
        DWORD out;
    } cases[] = {
        { "pure red 565 to 8888", D3DFMT_R5G6B5, 0xF800, D3DFMT_A8R8G8B8, 0xFFF80000 },
        { "green 565 to 8888", D3DFMT_R5G6B5, 0x07E0, D3DFMT_A8R8G8B8, 0xFF00FC00 },
        { "8888 to 565", D3DFMT_A8R8G8B8, 0x80FF80FF, D3DFMT_R5G6B5, 0xFC1F },
        { "8888 to x888 keeps the bytes", D3DFMT_A8R8G8B8, 0x12345678, D3DFMT_X8R8G8B8, 0x12345678 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DSurface8* source = surface(4, 4, c.from, std::vector<DWORD>(16, c.in));
        IDirect3DSurface8* target = surface(4, 4, c.to, std::vector<DWORD>(16, 0));
        // The null rectangle means the whole source, and the last argument of 0 keeps the rows in
        // order.
        EXPECT_TRUE(lib->copy_surface(source, target, nullptr, 0, 0, 0));
        EXPECT_EQ(pixels_of(target)[5], c.out);
    }

    // A flipped copy of one format turns the rows upside down.
    std::vector<DWORD> rows;
    // Each pixel holds its row number, 0 to 3, so one value tells which source row arrived.
    for (DWORD i = 0; i < 16; ++i)
        rows.push_back(i / 4);
    IDirect3DSurface8* source = surface(4, 4, D3DFMT_A8R8G8B8, rows);
    IDirect3DSurface8* target = surface(4, 4, D3DFMT_A8R8G8B8, std::vector<DWORD>(16, 9));
    EXPECT_TRUE(lib->copy_surface(source, target, nullptr, 0, 0, 1));
    EXPECT_EQ(pixels_of(target)[0], 3u);
    EXPECT_EQ(pixels_of(target)[15], 0u);
    // A part to a place.
    const RECT part { 0, 2, 2, 4 };
    // Columns 0 and 1 of rows 2 and 3 go to column 2, row 0. Target pixel 2 is therefore from row
    // 2 and pixel 7 from row 3. The flipped copy had left 3 and 2 there, so old content cannot
    // pass.
    EXPECT_TRUE(lib->copy_surface(source, target, &part, 2, 0, 0));
    EXPECT_EQ(pixels_of(target)[2], 2u);
    EXPECT_EQ(pixels_of(target)[7], 3u);
}

TEST_F(SurfaceLibraryTest, ColourKeys)
{
    std::vector<DWORD> pixels(16, 0x00000000);
    // The first two pixels have the key's colour with different alpha values, and the third misses
    // it by one step of blue.
    pixels[0] = 0x00FF00FF;
    pixels[1] = 0x10FF00FF;
    pixels[2] = 0x00FF00FE;
    IDirect3DSurface8* s = surface(4, 4, D3DFMT_A8R8G8B8, pixels);
    // The key is compared by colour alone. Matching pixels end with alpha 0, even the one that had
    // 0x10, and the others are made opaque.
    EXPECT_EQ(lib->set_color_key_alpha(s, 0xFFFF00FF, 0, nullptr, 0), 1);
    const std::vector<DWORD> p = pixels_of(s);
    EXPECT_EQ(p[0], 0x00FF00FFu);
    EXPECT_EQ(p[1], 0x00FF00FFu);
    EXPECT_EQ(p[2], 0xFFFF00FEu);
    EXPECT_EQ(p[3], 0xFF000000u);
    // 0xF81F is the same colour in 565, but that format has no alpha to change, so the call
    // reports 0.
    IDirect3DSurface8* r = surface(4, 4, D3DFMT_R5G6B5, std::vector<DWORD>(16, 0xF81F));
    EXPECT_EQ(lib->set_color_key_alpha(r, 0xFFFF00FF, 0, nullptr, 0), 0);
}

TEST_F(SurfaceLibraryTest, GdiDrawingKeepsTheSurfaceAlpha)
{
    IDirect3DSurface8* s = surface(64, 32, D3DFMT_A8R8G8B8, std::vector<DWORD>(64 * 32, 0x80102030));
    HDC dc = lib->get_dc(s);
    ASSERT_NE(dc, nullptr);
    // A second request while the context is out gives the same one, and a single release_dc ends
    // both.
    EXPECT_EQ(lib->get_dc(s), dc);
    HFONT font = CreateFontA(-20, 0, 0, 0, 700, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, "Arial");
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutA(dc, 2, 2, 0, nullptr, "WWW", 3, nullptr);
    // GDI does not delete a font that is still selected into a context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(font);
    // The context is given back before the pixels are read through a lock.
    lib->release_dc(s);
    int white = 0;
    for (DWORD p : pixels_of(s)) {
        EXPECT_EQ(p >> 24, 0x80u);
        // Counts only fully white pixels. The smoothed edges of the letters are mixed with the
        // background, so more than 20 of these show that solid strokes were drawn.
        white += (p & 0xFFFFFF) == 0xFFFFFF;
    }
    EXPECT_GT(white, 20);
}

TEST_F(SurfaceLibraryTest, SavingPictureFiles)
{
    std::vector<DWORD> pixels;
    // i stays below 128, so i * 2 and 255 - i fit a byte and each pixel differs from the others. A
    // swapped row, column or channel would show.
    for (DWORD i = 0; i < 16 * 8; ++i)
        pixels.push_back(0xFF000000 | (i * 2) << 16 | (255 - i) << 8 | (i * 7 & 0xFF));
    IDirect3DSurface8* s = surface(16, 8, D3DFMT_X8R8G8B8, pixels);
    const auto read = [&](const char* name) {
        const std::string text = read_whole(m_folder / name);
        return picture_files::Bytes(text.begin(), text.end());
    };
    // Decodes a saved file to a list of pixels, top row first. The top byte is forced to 0xFF
    // because the surface format has no alpha that could be compared.
    const auto decoded = [&](const picture_files::Bytes& file) {
        PLMemSource source;
        source.Open(file.data(), static_cast<int>(file.size()));
        PLAnyPicDecoder decoder;
        decoder.Open(&source);
        PLWinBmp bitmap;
        decoder.MakeBmp(&bitmap);
        std::vector<DWORD> out;
        for (int y = 0; y < bitmap.GetHeight(); ++y)
            for (int x = 0; x < bitmap.GetWidth(); ++x)
                out.push_back(reinterpret_cast<const DWORD*>(bitmap.GetLine(y))[x] | 0xFF000000);
        return out;
    };
    EXPECT_TRUE(lib->save_to_file((m_folder / "a.png").c_str(), s, 0));
    EXPECT_EQ(decoded(read("a.png")), pixels);
    // The extension selects the file format, and its letter case does not matter.
    EXPECT_TRUE(lib->save_to_file((m_folder / "a.BMP").c_str(), s, 0));
    EXPECT_EQ(decoded(read("a.BMP")), pixels);
    // JPEG is lossy: a smooth picture comes back close.
    std::vector<DWORD> smooth;
    for (DWORD y = 0; y < 8; ++y)
        for (DWORD x = 0; x < 16; ++x)
            smooth.push_back(0xFF000000 | (x * 16) << 16 | (y * 32) << 8 | 128);
    IDirect3DSurface8* gradient = surface(16, 8, D3DFMT_X8R8G8B8, smooth);
    EXPECT_TRUE(lib->save_to_file((m_folder / "a.jpg").c_str(), gradient, 0));
    const std::vector<DWORD> jpeg = decoded(read("a.jpg"));
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(jpeg.size(), smooth.size());
    for (size_t i = 0; i < jpeg.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            ASSERT_NEAR(static_cast<int>(jpeg[i] >> shift & 0xFF), static_cast<int>(smooth[i] >> shift & 0xFF), 24) << i;

    // Flipped: the last row first.
    EXPECT_TRUE(lib->save_to_file((m_folder / "f.png").c_str(), s, 1));
    // Pixel 7 * 16 = 112 is the first of the last row: red 224, green 143, blue 16.
    EXPECT_EQ(decoded(read("f.png"))[0], pixels[7 * 16]);

    // An unsupported extension must be refused without leaving a file behind.
    EXPECT_FALSE(lib->save_to_file((m_folder / "a.tga").c_str(), s, 0));
    EXPECT_FALSE(fs::exists(m_folder / "a.tga"));
    // A 3 by 3 surface is refused as well, again with no file created.
    IDirect3DSurface8* tiny = surface(3, 3, D3DFMT_X8R8G8B8, std::vector<DWORD>(9, 0));
    EXPECT_FALSE(lib->save_to_file((m_folder / "tiny.png").c_str(), tiny, 0));
    EXPECT_FALSE(fs::exists(m_folder / "tiny.png"));
}

TEST_F(SurfaceLibraryTest, TargetsSurviveTwoResets)
{
    IDirect3DSurface8* target = nullptr;
    const int colour = lib->create_render_target(32, 32, D3DFMT_X8R8G8B8, &target);
    const int depth = lib->create_depth_surface(32, 32, D3DFMT_D24S8, nullptr);
    const int image = lib->create_surface(8, 8, D3DFMT_A8R8G8B8, nullptr);
    ASSERT_NE(colour, -1);
    ASSERT_NE(depth, -1);
    EXPECT_EQ(lib->record(colour)->description.Pool, D3DPOOL_DEFAULT);
    // A colour format is not accepted for a depth surface.
    EXPECT_EQ(lib->create_depth_surface(32, 32, D3DFMT_A8R8G8B8, nullptr), -1);
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 48;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    // The plain image is not in the default pool, so it may live through a reset; the same pointer
    // is expected after each round.
    IDirect3DSurface8* kept = lib->record(image)->surface;
    // The second round shows that restored surfaces are tracked like the first ones and can be
    // released again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        lib->release_surfaces();
        EXPECT_EQ(lib->record(colour)->surface, nullptr);
        // The device resets only when nothing of the default pool is left.
        ASSERT_EQ(device->Reset(&p), D3D_OK);
        // Must follow the reset. The surfaces are made anew under their old ids, so callers
        // holding ids need not change anything.
        lib->restore_surfaces();
        ASSERT_NE(lib->record(colour)->surface, nullptr);
        ASSERT_NE(lib->record(depth)->surface, nullptr);
        EXPECT_EQ(lib->record(colour)->description.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(lib->record(image)->surface, kept);
    }
}

TEST_F(SurfaceLibraryTest, DrawingIntoAPushedTarget)
{
    const int colour = lib->create_render_target(16, 16, D3DFMT_X8R8G8B8, nullptr);
    const int depth = lib->create_depth_surface(16, 16, D3DFMT_D24S8, nullptr);
    auto* r = static_cast<yarro3d::renderer*>(get_irenderer());
    // Blackens the back buffer first, so that anything drawn there by mistake shows at the end.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_TRUE(r->push_render_target(colour, depth));
    // This clear comes after the push, so the blue goes to the 16 by 16 target and not to the back
    // buffer.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    r->apply_color_stage(0x82, 0);
    r->apply_alpha_stage(0x20, 0);
    // Covers the columns 0 to 7 over the full height: pixel 4 of the first row must turn red and
    // pixel 12 stay blue.
    r->draw_quad(0, 0, 8, 16, 0xFFFF0000);
    r->pop_render_target();
    device->EndScene();
    const std::vector<DWORD> drawn = pixels_of(lib->record(colour)->surface);
    EXPECT_EQ(drawn[4] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(drawn[12] & 0xFFFFFF, 0x0000FFu);
    IDirect3DSurface8* back = nullptr;
    // After the pop the device must be back on its 64 pixel wide buffer, still black at a place
    // the quad covered in the pushed target. The call adds a reference, which is released below.
    device->GetRenderTarget(&back);
    D3DSURFACE_DESC d {};
    back->GetDesc(&d);
    EXPECT_EQ(d.Width, 64u);
    EXPECT_EQ(pixels_of(back)[4] & 0xFFFFFF, 0u);
    back->Release();
    // An id that was never created is refused.
    EXPECT_FALSE(r->push_render_target(1000, -1));
}

} // namespace
