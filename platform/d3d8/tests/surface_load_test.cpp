/*
 * Checks loading pixels into surfaces from memory and from other surfaces, with format conversion,
 * clipping, scaling and colour keys, and also texture creation through D3DX and plain copies
 * between surfaces. Most tests build a small picture whose pixels can be told apart, load it, read
 * the surface back and compare it with values worked out by hand. Some then draw with the loaded
 * texture, because the contents in memory and what is drawn could differ. Textures are unbound
 * before their final release, so that the reference counts checked at the end can reach zero.
 */
#include "platform/d3d8/d3dx8tex.h"
#include "platform/d3d8/tests/device_fixture.h"

#include <cstring>
#include <iterator>

using namespace d3d8_test;

namespace {

// Adds helpers for making a filled surface and for loading a list of colours into one.
class SurfaceLoadTest : public DeviceTest {
protected:
    /// An A8R8G8B8 image surface filled with one colour.
    IDirect3DSurface8* image(UINT width, UINT height, D3DCOLOR fill = 0x12345678, D3DFORMAT format = D3DFMT_A8R8G8B8)
    {
        // The caller owns the returned surface and must release it. Only A8R8G8B8 is filled; in
        // other formats the fill argument is ignored and the contents are left as created.
        IDirect3DSurface8* surface = nullptr;
        EXPECT_EQ(m_device->CreateImageSurface(width, height, format, &surface), D3D_OK);
        // A fatal assertion can't be used in a function that returns a value, so failure is
        // reported as null and callers check for it.
        if (!surface)
            return nullptr;
        if (format == D3DFMT_A8R8G8B8) {
            D3DLOCKED_RECT locked {};
            EXPECT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
            // Rows are found through the locked pitch, which may be larger than width * 4.
            for (UINT y = 0; y < height; ++y)
                for (UINT x = 0; x < width; ++x)
                    reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = fill;
            surface->UnlockRect();
        }
        return surface;
    }

    /// Loads A8R8G8B8 pixels (rows of width) into the surface.
    HRESULT load(IDirect3DSurface8* surface, const RECT* destination, const std::vector<D3DCOLOR>& pixels, LONG width,
                 DWORD filter, D3DCOLOR key = 0)
    {
        // The height follows from the number of pixels: 16 pixels with a width of 4 make 4 rows.
        // The list must hold whole rows, and width must not be zero.
        const RECT source { 0, 0, width, static_cast<LONG>(pixels.size()) / width };
        return D3DXLoadSurfaceFromMemory(surface, nullptr, destination, pixels.data(), D3DFMT_A8R8G8B8, width * 4,
                                         nullptr, &source, filter, key);
    }
};

// The red channel of every pixel of a row.
std::vector<int> reds(const std::vector<D3DCOLOR>& pixels)
{
    std::vector<int> result;
    // Red sits in bits 16 to 23 of a D3DCOLOR, so 0xFF400000 gives 0x40.
    for (D3DCOLOR p : pixels)
        result.push_back((p >> 16) & 0xFF);
    return result;
}

}

TEST_F(SurfaceLoadTest, ConvertsEverySourceFormatIntoTheDestinations)
{
    // Narrow channels widen so that their maximum becomes 255. In A4R4G4B4 the bytes 00 8F are the
    // word 0x8F00: alpha 8 becomes 0x88 and red F becomes 0xFF. Formats without alpha read as
    // opaque, A8 reads as black with that alpha, and luminance is copied to red, green and blue.
    const struct {
        D3DFORMAT format;
        std::vector<BYTE> texels; // two texels, little-endian
        D3DCOLOR first, second;
    } sources[] = {
        { D3DFMT_R8G8B8, { 0x20, 0x40, 0xFF, 0x01, 0x02, 0x03 }, 0xFFFF4020, 0xFF030201 },
        { D3DFMT_A8R8G8B8, { 0x20, 0x40, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04 }, 0x80FF4020, 0x04030201 },
        { D3DFMT_X8R8G8B8, { 0x20, 0x40, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04 }, 0xFFFF4020, 0xFF030201 },
        { D3DFMT_R5G6B5, { 0x00, 0xF8, 0xE0, 0x07 }, 0xFFFF0000, 0xFF00FF00 },
        { D3DFMT_X1R5G5B5, { 0x00, 0x7C, 0x1F, 0x00 }, 0xFFFF0000, 0xFF0000FF },
        { D3DFMT_A1R5G5B5, { 0x1F, 0x80, 0xE0, 0x03 }, 0xFF0000FF, 0x0000FF00 },
        { D3DFMT_A4R4G4B4, { 0x00, 0x8F, 0xF0, 0x00 }, 0x88FF0000, 0x0000FF00 },
        { D3DFMT_A8, { 0x40, 0xFF }, 0x40000000, 0xFF000000 },
        { D3DFMT_A8R3G3B2, { 0xE0, 0x80, 0x1C, 0x40 }, 0x80FF0000, 0x4000FF00 },
        { D3DFMT_L8, { 0x80, 0x10 }, 0xFF808080, 0xFF101010 },
        { D3DFMT_A8L8, { 0xC0, 0x40, 0x10, 0xFF }, 0x40C0C0C0, 0xFF101010 },
        { D3DFMT_A4L4, { 0x8F, 0xF0 }, 0x88FFFFFF, 0xFF000000 },
    };
    // One target serves every case, as each load overwrites both of its pixels.
    IDirect3DSurface8* target = image(2, 1);
    ASSERT_NE(target, nullptr);
    for (const auto& s : sources) {
        SCOPED_TRACE(s.format);
        const RECT source { 0, 0, 2, 1 };
        // There is a single row, so the size of the texel list is also the pitch: 6 bytes for
        // R8G8B8, 2 for A8.
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(target, nullptr, nullptr, s.texels.data(), s.format,
                                            static_cast<UINT>(s.texels.size()), nullptr, &source, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        const std::vector<D3DCOLOR> pixels = read_surface(target);
        EXPECT_EQ(pixels.at(0), s.first);
        EXPECT_EQ(pixels.at(1), s.second);
    }
    target->Release();

    // And the other way: A8R8G8B8 into 16-bit destinations, alpha in the high byte.
    const struct {
        D3DFORMAT format;
        std::vector<BYTE> expected;
    } destinations[] = {
        { D3DFMT_R5G6B5, { 0x00, 0xF8, 0xE0, 0x07 } },
        { D3DFMT_A1R5G5B5, { 0x00, 0xFC, 0xE0, 0x03 } },
        { D3DFMT_A4R4G4B4, { 0x00, 0xFF, 0xF0, 0x00 } },
        { D3DFMT_A8R3G3B2, { 0xE0, 0xFF, 0x1C, 0x00 } },
        { D3DFMT_X8R8G8B8, { 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF } },
    };
    // The second pixel has zero alpha. A1R5G5B5 thus stores red as 0xFC00, with the top bit set,
    // and green as 0x03E0 without it, while X8R8G8B8 must store 0xFF in the fourth byte even for
    // the transparent pixel.
    const std::vector<D3DCOLOR> red_green = { 0xFFFF0000, 0x0000FF00 };
    for (const auto& d : destinations) {
        SCOPED_TRACE(d.format);
        IDirect3DSurface8* surface = image(2, 1, 0, d.format);
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(load(surface, nullptr, red_green, 2, D3DX_FILTER_NONE), D3D_OK);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The raw bytes are compared, not converted colours, so the stored layout itself is
        // checked. With one row the pitch plays no part.
        EXPECT_EQ(std::memcmp(locked.pBits, d.expected.data(), d.expected.size()), 0);
        surface->UnlockRect();
        surface->Release();
    }
}

TEST_F(SurfaceLoadTest, RectanglesSelectWhatIsReadAndWritten)
{
    // A 4 x 3 source in a buffer with a wider pitch; its pixel (x, y) is 0xFF0000xy.
    const UINT pitch = 6 * 4;
    // The filler marks the 8 spare bytes at the end of each row; a load that ignored the pitch
    // would bring 0xEE bytes into the target.
    std::vector<BYTE> memory(pitch * 3, 0xEE);
    for (UINT y = 0; y < 3; ++y)
        for (UINT x = 0; x < 4; ++x) {
            // Position is coded into the colour: x = 2, y = 1 gives 0xFF000021.
            const D3DCOLOR c = 0xFF000000 | (x << 4) | y;
            std::memcpy(&memory[y * pitch + x * 4], &c, 4);
        }
    IDirect3DSurface8* target = image(4, 4, 0x11111111);
    ASSERT_NE(target, nullptr);
    // Right and bottom are exclusive, so this covers columns 1 and 2 of rows 1 and 2. Source pixel
    // (1, 1) lands at (2, 0) of the target, and (2, 2) at (3, 1).
    const RECT source { 1, 1, 3, 3 };
    const RECT destination { 2, 0, 4, 2 };
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(target, nullptr, &destination, memory.data(), D3DFMT_A8R8G8B8, pitch, nullptr,
                                        &source, D3DX_FILTER_NONE, 0),
              D3D_OK);
    const std::vector<D3DCOLOR> pixels = read_surface(target);
    // Pixels outside the destination rectangle keep the fill colour.
    const std::vector<D3DCOLOR> expected = {
        0x11111111, 0x11111111, 0xFF000011, 0xFF000021, //
        0x11111111, 0x11111111, 0xFF000012, 0xFF000022, //
        0x11111111, 0x11111111, 0x11111111, 0x11111111, //
        0x11111111, 0x11111111, 0x11111111, 0x11111111,
    };
    EXPECT_EQ(pixels, expected);
    target->Release();
}

TEST_F(SurfaceLoadTest, WithoutFilterTheSourceIsCutOrPaddedWithTransparentBlack)
{
    // The fill differs from transparent black, so padding that was written can be told from pixels
    // left alone.
    IDirect3DSurface8* target = image(3, 2, 0x11111111);
    ASSERT_NE(target, nullptr);
    // A 2 x 1 source into the whole 3 x 2 surface.
    ASSERT_EQ(load(target, nullptr, { 0xFFAA0000, 0xFF00BB00 }, 2, D3DX_FILTER_NONE), D3D_OK);
    // The third column and the whole second row have no source pixel and become 0, not the old
    // fill.
    EXPECT_EQ(read_surface(target), (std::vector<D3DCOLOR> { 0xFFAA0000, 0xFF00BB00, 0, 0, 0, 0 }));
    // A 4 x 1 source into a 2 x 1 rectangle.
    const RECT destination { 1, 1, 3, 2 };
    // Only 1 and 2 fit the two-pixel rectangle; 3 and 4 are dropped without any scaling. The first
    // row and the first pixel of the second row keep what the previous load left.
    ASSERT_EQ(load(target, &destination, { 1, 2, 3, 4 }, 4, D3DX_FILTER_NONE), D3D_OK);
    EXPECT_EQ(read_surface(target), (std::vector<D3DCOLOR> { 0xFFAA0000, 0xFF00BB00, 0, 0, 1, 2 }));
    target->Release();
}

TEST_F(SurfaceLoadTest, TriangleFilterScalesWithWeightedNeighbours)
{
    // For the halved row, the first target pixel is centred between source pixels 0 and 1. With a
    // triangle reaching two source pixels, those two weigh 0.75 each and pixel 2 weighs 0.25, as
    // does the clamped neighbour beyond the edge. Red is then 0.25 / 2 * 255, about 32, and the
    // other end mirrors it at about 223.
    const struct {
        std::vector<D3DCOLOR> source;
        UINT width;
        std::vector<int> expected; // red of each destination pixel
    } cases[] = {
        // Same size: every pixel stays.
        { { 0xFF000000, 0xFF400000, 0xFF800000, 0xFFFF0000 }, 4, { 0x00, 0x40, 0x80, 0xFF } },
        // Twice the size: quarter and three-quarter steps, edges clamped.
        { { 0xFF000000, 0xFFFF0000 }, 4, { 0, 64, 191, 255 } },
        // Half the size: each pixel weighs its four nearest by distance.
        { { 0xFF000000, 0xFF000000, 0xFFFF0000, 0xFFFF0000 }, 2, { 32, 223 } },
        // A uniform picture stays uniform at any size.
        { { 0xFF800000, 0xFF800000, 0xFF800000 }, 7, { 128, 128, 128, 128, 128, 128, 128 } },
    };
    // Each case as a row, and as a column: rows weigh as columns do.
    for (const bool column : { false, true })
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.source.size() << " to " << c.width << (column ? " down" : " across"));
            IDirect3DSurface8* target = column ? image(1, c.width) : image(c.width, 1);
            ASSERT_NE(target, nullptr);
            // A width of 1 makes the helper treat the same list as a column, with one row for each
            // colour.
            ASSERT_EQ(load(target, nullptr, c.source, column ? 1 : static_cast<LONG>(c.source.size()),
                          D3DX_FILTER_TRIANGLE),
                D3D_OK);
            const std::vector<D3DCOLOR> pixels = read_surface(target);
            const std::vector<int> red = reds(pixels);
            ASSERT_EQ(red.size(), c.expected.size());
            // A difference of 1 is accepted, which leaves room for rounding in the weights.
            for (std::size_t i = 0; i < red.size(); ++i)
                EXPECT_NEAR(red[i], c.expected[i], 1) << "pixel " << i;
            // The sources are all opaque, so any alpha below 255 would mean that the weights don't
            // add up to one.
            for (D3DCOLOR p : pixels)
                EXPECT_EQ(p >> 24, 0xFFu);
            target->Release();
        }
    // D3DX_DEFAULT filters as the triangle does.
    IDirect3DSurface8* target = image(4, 1);
    ASSERT_EQ(load(target, nullptr, { 0xFF000000, 0xFFFF0000 }, 2, D3DX_DEFAULT), D3D_OK);
    // The second of four pixels lies a quarter of the way from black to red: 255 / 4 is about 64.
    // Taking the nearest pixel would give 0 or 255 here.
    EXPECT_EQ(reds(read_surface(target))[1], 64);
    target->Release();
}

TEST_F(SurfaceLoadTest, TriangleFilterGivesTheSamePixelsFromEveryEightBitFormat)
{
    // A 7 x 5 picture of distinct colours, scaled to 3 x 2 and to 10 x 8 from
    // 24-bit and 32-bit rows, and through the RGBA copy that a colour key
    // (matching no pixel) takes, into surfaces with and without alpha.
    constexpr UINT width = 7, height = 5;
    std::vector<D3DCOLOR> argb;
    // The factors 37 and 91 are odd, so neither red nor green repeats within the 35 pixels, and
    // blue falls from 255 to 17. A pixel read from the wrong place therefore shows.
    for (UINT i = 0; i < width * height; ++i)
        argb.push_back(0xFF000000u | (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (255 - i * 7 % 256));
    std::vector<BYTE> rgb;
    // R8G8B8 stores blue first, then green, then red, so the lowest byte of the colour goes in
    // first.
    for (D3DCOLOR c : argb)
        rgb.insert(rgb.end(), { static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16) });
    const RECT source { 0, 0, width, height };
    // The sizes cover shrinking and enlarging in both directions; the last entry repeats the
    // enlargement for a target without alpha.
    for (const auto& [size, into] : { std::pair { std::pair<UINT, UINT> { 3, 2 }, D3DFMT_A8R8G8B8 },
             std::pair { std::pair<UINT, UINT> { 10, 8 }, D3DFMT_A8R8G8B8 },
             std::pair { std::pair<UINT, UINT> { 10, 8 }, D3DFMT_X8R8G8B8 } }) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second << " into format " << into);
        std::vector<std::vector<D3DCOLOR>> results;
        // The first load has a key with alpha 0x01, which no opaque pixel can match, while a key
        // of 0 turns keying off. The rows are tightly packed: 28 bytes for 32-bit pixels and 21
        // for 24-bit ones.
        const struct {
            D3DFORMAT format;
            const void* bits;
            UINT pitch;
            D3DCOLOR key;
        } loads[] = {
            { D3DFMT_A8R8G8B8, argb.data(), width * 4, 0x01020304 },
            { D3DFMT_A8R8G8B8, argb.data(), width * 4, 0 },
            { D3DFMT_X8R8G8B8, argb.data(), width * 4, 0 },
            { D3DFMT_R8G8B8, rgb.data(), width * 3, 0 },
        };
        for (const auto& l : loads) {
            // Each load gets a new surface, so nothing from an earlier load can hide a pixel that
            // was not written.
            IDirect3DSurface8* target = image(size.first, size.second, 0x12345678, into);
            ASSERT_NE(target, nullptr);
            ASSERT_EQ(D3DXLoadSurfaceFromMemory(target, nullptr, nullptr, l.bits, l.format, l.pitch, nullptr, &source,
                                                D3DX_FILTER_TRIANGLE, l.key),
                      D3D_OK);
            results.push_back(read_surface(target));
            target->Release();
        }
        // The keyed load at index 0 is the reference. Every other result must match it to within 1
        // in each of the four channels, alpha included.
        for (std::size_t r = 1; r < results.size(); ++r) {
            ASSERT_EQ(results[r].size(), results[0].size());
            for (std::size_t i = 0; i < results[0].size(); ++i)
                for (int shift : { 0, 8, 16, 24 })
                    EXPECT_NEAR(static_cast<int>(results[r][i] >> shift & 0xFF),
                                static_cast<int>(results[0][i] >> shift & 0xFF), 1)
                        << "load " << r << ", pixel " << i << ", bits from " << shift;
        }
    }
}

TEST_F(SurfaceLoadTest, ColourKeyMakesMatchingPixelsTransparentBlack)
{
    IDirect3DSurface8* target = image(3, 1);
    // The key is compared with alpha included: 0x80FF00FF has the key's colour but another alpha,
    // so it stays as it is.
    ASSERT_EQ(load(target, nullptr, { 0xFFFF00FF, 0xFF00FF00, 0x80FF00FF }, 3, D3DX_FILTER_NONE, 0xFFFF00FF), D3D_OK);
    EXPECT_EQ(read_surface(target), (std::vector<D3DCOLOR> { 0, 0xFF00FF00, 0x80FF00FF }));
    target->Release();
}

TEST_F(SurfaceLoadTest, SurfaceToSurfaceConvertsScalesAndMayOverlap)
{
    // A texture level in R5G6B5 read into an A8R8G8B8 image, scaled.
    IDirect3DTexture8* texture = nullptr;
    // Full red survives the trip through R5G6B5 exactly: it is stored as 0xF800 and widens back to
    // 0xFF0000. The scaled result can therefore be compared without a tolerance.
    ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(load(level, nullptr, { 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000 }, 2, D3DX_FILTER_NONE), D3D_OK);
    IDirect3DSurface8* target = image(4, 4);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(target, nullptr, nullptr, level, nullptr, nullptr, D3DX_FILTER_TRIANGLE, 0),
              D3D_OK);
    for (D3DCOLOR p : read_surface(target))
        EXPECT_EQ(p, 0xFFFF0000);

    // Within one surface: the left half copied over the right half.
    ASSERT_EQ(load(target, nullptr, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }, 4, D3DX_FILTER_NONE),
              D3D_OK);
    // The rectangles share columns 1 and 2, so the copy writes pixels it also has to read. The
    // first row 1 2 3 4 must become 1 1 2 3; copying from left to right in place would smear it to
    // 1 1 1 1.
    const RECT left { 0, 0, 3, 4 }, right { 1, 0, 4, 4 };
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(target, nullptr, &right, target, nullptr, &left, D3DX_FILTER_NONE, 0),
              D3D_OK);
    EXPECT_EQ(read_surface(target),
              (std::vector<D3DCOLOR> { 1, 1, 2, 3, 5, 5, 6, 7, 9, 9, 10, 11, 13, 13, 14, 15 }));

    // The loaded level draws with what was loaded.
    ASSERT_EQ(m_device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // White vertices leave the texel colour unchanged if the two are multiplied.
    rectangle(0, 0, 8, 8, D3DCOLOR_XRGB(255, 255, 255));
    EXPECT_EQ(pixel(frame(), 4, 4), D3DCOLOR_XRGB(255, 0, 0));
    // The device holds a reference to a bound texture, so it is unbound before the releases.
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);

    target->Release();
    level->Release();
    texture->Release();
}

TEST_F(SurfaceLoadTest, RefusesWhatItCannotLoad)
{
    // The fill is checked again at the end, to show that no refused call wrote anything.
    IDirect3DSurface8* target = image(2, 2, 0x11111111);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), D3D_OK);
    const D3DCOLOR pixels[4] = { 1, 2, 3, 4 };
    // The outside rectangle has the same size as the source and only its position is wrong,
    // reaching 3 on a surface of 2. The empty one has equal left and right edges, so it is one row
    // high but has no width.
    const RECT whole { 0, 0, 2, 2 }, outside { 1, 1, 3, 3 }, empty { 1, 1, 1, 2 };
    // Each case changes one argument of a call that would otherwise be valid. The small pitch, for
    // example, is 4 bytes where two pixels need 8.
    const struct {
        const char* what;
        IDirect3DSurface8* destination;
        const RECT* destination_rect;
        const void* source;
        D3DFORMAT format;
        UINT pitch;
        const RECT* source_rect;
        DWORD filter;
    } cases[] = {
        { "no destination", nullptr, nullptr, pixels, D3DFMT_A8R8G8B8, 8, &whole, D3DX_FILTER_NONE },
        { "no source", target, nullptr, nullptr, D3DFMT_A8R8G8B8, 8, &whole, D3DX_FILTER_NONE },
        { "no source rectangle", target, nullptr, pixels, D3DFMT_A8R8G8B8, 8, nullptr, D3DX_FILTER_NONE },
        { "empty source rectangle", target, nullptr, pixels, D3DFMT_A8R8G8B8, 8, &empty, D3DX_FILTER_NONE },
        { "pitch too small", target, nullptr, pixels, D3DFMT_A8R8G8B8, 4, &whole, D3DX_FILTER_NONE },
        { "destination outside", target, &outside, pixels, D3DFMT_A8R8G8B8, 8, &whole, D3DX_FILTER_NONE },
        { "palette format", target, nullptr, pixels, D3DFMT_P8, 8, &whole, D3DX_FILTER_NONE },
        { "depth format", target, nullptr, pixels, D3DFMT_D16, 8, &whole, D3DX_FILTER_NONE },
        { "unknown filter", target, nullptr, pixels, D3DFMT_A8R8G8B8, 8, &whole, 9 },
        { "depth destination", depth, nullptr, pixels, D3DFMT_A8R8G8B8, 8, &whole, D3DX_FILTER_NONE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(D3DXLoadSurfaceFromMemory(c.destination, nullptr, c.destination_rect, c.source, c.format, c.pitch,
                                            nullptr, c.source_rect, c.filter, 0),
                  D3DERR_INVALIDCALL);
    }
    // A depth surface is refused as a source too, not just as a destination.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(target, nullptr, nullptr, depth, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(target, nullptr, nullptr, target, nullptr, &outside, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(read_surface(target), (std::vector<D3DCOLOR>(4, 0x11111111)));
    depth->Release();
    target->Release();
}

TEST_F(DeviceTest, D3DXCreateTextureRoundsToWhatTheDeviceCanMake)
{
    // Sizes go up to the next power of two and stop at 4096, so 30 x 20 becomes 32 x 32 and 9000
    // becomes 4096. A size of 0 or D3DX_DEFAULT gives 256. Level counts of 0 or D3DX_DEFAULT ask
    // for the full chain: 32, 16, 8, 4, 2, 1 makes 6 levels, and 256 makes 9. Formats that can't
    // be made are replaced, R8G8B8 by X8R8G8B8 and P8 by A8R8G8B8.
    const struct {
        UINT width, height, levels;
        D3DFORMAT format;
        UINT made_width, made_height, made_levels;
        D3DFORMAT made_format;
    } cases[] = {
        { 32, 32, 1, D3DFMT_A8R8G8B8, 32, 32, 1, D3DFMT_A8R8G8B8 },
        { 30, 20, 0, D3DFMT_R5G6B5, 32, 32, 6, D3DFMT_R5G6B5 },
        { 0, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, 256, 256, 9, D3DFMT_A8R8G8B8 },
        { 100, 1, 1, D3DFMT_R8G8B8, 128, 1, 1, D3DFMT_X8R8G8B8 },
        { 8, 8, 1, D3DFMT_P8, 8, 8, 1, D3DFMT_A8R8G8B8 },
        { 9000, 4, 1, D3DFMT_A8R8G8B8, 4096, 4, 1, D3DFMT_A8R8G8B8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(D3DXCreateTexture(m_device, c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &texture),
                  D3D_OK);
        D3DSURFACE_DESC description {};
        ASSERT_EQ(texture->GetLevelDesc(0, &description), D3D_OK);
        EXPECT_EQ(description.Width, c.made_width);
        EXPECT_EQ(description.Height, c.made_height);
        EXPECT_EQ(description.Format, c.made_format);
        EXPECT_EQ(description.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(texture->GetLevelCount(), c.made_levels);
        texture->Release();
    }
    // Starting from a non-null value shows that a failed call clears the output pointer.
    IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(1);
    EXPECT_EQ(D3DXCreateTexture(nullptr, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
}

TEST_F(DeviceTest, CopiesBetweenSurfacesOfOneFormatAreDrawnAsCopied)
{
    // Copies of one format and size move the pixels as they are, in memory and
    // in what is drawn: from a texture filled whole or in parts, and from a
    // render target.
    constexpr D3DCOLOR red = D3DCOLOR_XRGB(255, 0, 0), green = D3DCOLOR_XRGB(0, 255, 0),
                       blue = D3DCOLOR_XRGB(0, 0, 255), white = D3DCOLOR_XRGB(255, 255, 255),
                       black = D3DCOLOR_XRGB(0, 0, 0);
    // How the source texture gets its pixels: in one fill, through two partial locks, or by being
    // drawn into.
    enum class Source { whole, in_two_parts, render_target };
    enum class Copy { copy_rects, d3dx_none, d3dx_default };
    // The expected list is the whole destination row, black where the copy doesn't reach. Columns
    // 1 and 2 copied to offset 0 give green, blue, black, black.
    const struct {
        const char* name;
        Source source;
        Copy copy;
        RECT from;
        POINT to;
        std::vector<D3DCOLOR> expected;
    } cases[] = {
        { "part of a whole texture", Source::whole, Copy::copy_rects, { 1, 0, 3, 1 }, { 0, 0 }, { green, blue, black, black } },
        { "to an offset", Source::whole, Copy::copy_rects, { 0, 0, 2, 1 }, { 2, 0 }, { black, black, red, green } },
        { "filled in two parts", Source::in_two_parts, Copy::copy_rects, { 0, 0, 4, 1 }, { 0, 0 }, { red, green, blue, white } },
        { "D3DX without filter", Source::whole, Copy::d3dx_none, { 0, 0, 4, 1 }, { 0, 0 }, { red, green, blue, white } },
        { "D3DX default filter, same size", Source::in_two_parts, Copy::d3dx_default, { 1, 0, 4, 1 }, { 1, 0 }, { black, green, blue, white } },
        { "render target", Source::render_target, Copy::copy_rects, { 0, 0, 4, 1 }, { 0, 0 }, { red, red, blue, blue } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* source = nullptr;
        switch (c.source) {
        case Source::whole:
            source = texture(4, 1, { red, green, blue, white });
            break;
        case Source::in_two_parts: {
            // Black at first, so a part whose upload is lost would show.
            source = texture(4, 1, { black, black, black, black });
            ASSERT_NE(source, nullptr);
            const std::pair<RECT, std::pair<D3DCOLOR, D3DCOLOR>> parts[] = { { { 0, 0, 2, 1 }, { red, green } },
                                                                             { { 2, 0, 4, 1 }, { blue, white } } };
            for (const auto& [r, colours] : parts) {
                // Locking a rectangle returns the address of its own top left pixel, so indices 0
                // and 1 mean texels 2 and 3 for the second part.
                D3DLOCKED_RECT locked {};
                ASSERT_EQ(source->LockRect(0, &locked, &r, 0), D3D_OK);
                static_cast<D3DCOLOR*>(locked.pBits)[0] = colours.first;
                static_cast<D3DCOLOR*>(locked.pBits)[1] = colours.second;
                ASSERT_EQ(source->UnlockRect(0), D3D_OK);
            }
            break;
        }
        case Source::render_target: {
            ASSERT_EQ(m_device->CreateTexture(4, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &source),
                      D3D_OK);
            IDirect3DSurface8* surface = nullptr;
            IDirect3DSurface8* color = nullptr;
            IDirect3DSurface8* depth = nullptr;
            ASSERT_EQ(source->GetSurfaceLevel(0, &surface), D3D_OK);
            // The current targets are fetched so they can be put back; each call adds a reference
            // that is released below.
            ASSERT_EQ(m_device->GetRenderTarget(&color), D3D_OK);
            ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), D3D_OK);
            ASSERT_EQ(m_device->SetRenderTarget(surface, nullptr), D3D_OK);
            ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, blue, 1.0f, 0), D3D_OK);
            // No depth surface is bound here, so the depth test is off for this draw and on again
            // afterwards.
            ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
            // The second argument selects the vertex colour, so the red rectangle covers the left
            // two texels and the cleared blue stays in the other two.
            ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2), D3D_OK);
            rectangle(0, 0, 2, 1, red);
            ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, TRUE), D3D_OK);
            // The usual targets must be back before the check further down draws and reads the
            // frame.
            ASSERT_EQ(m_device->SetRenderTarget(color, depth), D3D_OK);
            color->Release();
            depth->Release();
            surface->Release();
            break;
        }
        }
        ASSERT_NE(source, nullptr);
        IDirect3DTexture8* destination = texture(4, 1, { black, black, black, black });
        ASSERT_NE(destination, nullptr);
        IDirect3DSurface8* from = nullptr;
        IDirect3DSurface8* to = nullptr;
        ASSERT_EQ(source->GetSurfaceLevel(0, &from), D3D_OK);
        ASSERT_EQ(destination->GetSurfaceLevel(0, &to), D3D_OK);
        // The destination has the size of the source rectangle, moved to the target point: from
        // 1..4 to x = 1 gives 1..4 again. With equal sizes, D3DX_DEFAULT has nothing to scale and
        // must copy exactly.
        const RECT target { c.to.x, c.to.y, c.to.x + c.from.right - c.from.left, c.to.y + c.from.bottom - c.from.top };
        switch (c.copy) {
        case Copy::copy_rects:
            ASSERT_EQ(m_device->CopyRects(from, &c.from, 1, to, &c.to), D3D_OK);
            break;
        case Copy::d3dx_none:
            ASSERT_EQ(D3DXLoadSurfaceFromSurface(to, nullptr, &target, from, nullptr, &c.from, D3DX_FILTER_NONE, 0), D3D_OK);
            break;
        case Copy::d3dx_default:
            ASSERT_EQ(D3DXLoadSurfaceFromSurface(to, nullptr, &target, from, nullptr, &c.from, D3DX_DEFAULT, 0), D3D_OK);
            break;
        }
        EXPECT_EQ(read_surface(to), c.expected);

        // This grey is not among the expected colours, so a rectangle that was not drawn can't
        // pass.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(9, 9, 9), 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, destination), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
        rectangle(0, 0, 64, 16, 0xFFFFFFFF);
        const auto pixels = frame();
        // Four texels over 64 pixels take 16 pixels each. Samples at x = 8, 24, 40 and 56 lie in
        // the middle of each block, away from the borders between texels.
        for (UINT i = 0; i < 4; ++i)
            EXPECT_EQ(pixel(pixels, 16 * i + 8, 8), c.expected[i]) << "texel " << i;
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        // The level surfaces are released before the textures, whose final counts must then be 0;
        // a reference kept by the copy or the draw would show here.
        from->Release();
        to->Release();
        EXPECT_EQ(destination->Release(), 0u);
        EXPECT_EQ(source->Release(), 0u);
    }
}

TEST_F(SurfaceLoadTest, WholeRowsOfPictureFormatsReachTheTextureAndItsDrawing)
{
    // 13 pixels a row (whole groups of four and a rest), two rows, in a buffer
    // with a wider pitch; pixel (x, y) is red 16x + y, green 200 - x, blue
    // 7y + x, alpha 100 + x. X8R8G8B8 carries a stray fourth byte.
    constexpr UINT width = 13, height = 2, pitch = 64;
    // All channels stay within a byte: the last pixel, x = 12 and y = 1, has alpha 112, red 193,
    // green 188 and blue 19.
    auto colour = [](UINT x, UINT y) { return D3DCOLOR_ARGB(100 + x, 16 * x + y, 200 - x, 7 * y + x); };
    // Alpha survives only if both source and texture have an alpha channel; otherwise 255 is
    // expected.
    const struct {
        D3DFORMAT source;
        D3DFORMAT texture;
        bool alpha_kept;
    } cases[] = {
        { D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, false },   { D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, false },
        { D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false }, { D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false },
        { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, false }, { D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, true },
    };
    // The render target has alpha so that the drawn alpha can be read back, and it has the size of
    // the texture, 16 x 2.
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    IDirect3DSurface8* drawn = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &drawn), D3D_OK);
    // Kept to restore the targets after the loop, since each case draws into the texture's surface
    // instead.
    IDirect3DSurface8* back = nullptr;
    IDirect3DSurface8* depth = nullptr;
    m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    m_device->GetDepthStencilSurface(&depth);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << ", texture " << c.texture);
        // A row uses 39 or 52 of its 64 bytes; the rest stays 0xEE and must not reach the texture.
        std::vector<BYTE> memory(pitch * height, 0xEE);
        const UINT bytes = c.source == D3DFMT_R8G8B8 ? 3 : 4;
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                const D3DCOLOR p = colour(x, y);
                BYTE* at = &memory[y * pitch + x * bytes];
                at[0] = static_cast<BYTE>(p);
                at[1] = static_cast<BYTE>(p >> 8);
                at[2] = static_cast<BYTE>(p >> 16);
                if (bytes == 4)
                    at[3] = c.source == D3DFMT_X8R8G8B8 ? 0x3C : static_cast<BYTE>(p >> 24);
            }
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(m_device->CreateTexture(16, 2, 1, 0, c.texture, D3DPOOL_MANAGED, &texture), D3D_OK);
        IDirect3DSurface8* level = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
        // One rectangle serves as source and destination. Columns 13 to 15 of the texture are
        // never loaded, and the comparison below leaves them out.
        const RECT area { 0, 0, static_cast<LONG>(width), static_cast<LONG>(height) };
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(level, nullptr, &area, memory.data(), c.source, pitch, nullptr, &area,
                                            D3DX_FILTER_NONE, 0),
                  D3D_OK);
        const std::vector<D3DCOLOR> held = read_surface(level);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(level->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The byte is read straight from the locked memory, because read_surface returns colours
        // and might not show what an X8R8G8B8 texture really stores. For pixel (0, 0) the alpha is
        // 100.
        const BYTE fourth = static_cast<const BYTE*>(locked.pBits)[3];
        level->UnlockRect();
        // An X8R8G8B8 texture holds 255 in the fourth byte, as Direct3D's loader writes it.
        EXPECT_EQ(fourth, c.alpha_kept ? 100 : 255);

        ASSERT_EQ(m_device->SetRenderTarget(drawn, nullptr), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, texture), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
        // Alpha is taken from the texture as well, so the target shows whether the draw sees the
        // alpha that was loaded.
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
        // The rectangle covers the target exactly, one texel to a pixel, so the drawn pixels can
        // be compared without scaling.
        rectangle(0, 0, 16, 2, 0xFFFFFFFF);
        const std::vector<D3DCOLOR> shown = read_surface(drawn);
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                const D3DCOLOR expected = c.alpha_kept ? colour(x, y) : (colour(x, y) | 0xFF000000);
                // Rows are 16 pixels apart in both lists, the width of the surfaces, not the 13
                // that were loaded.
                EXPECT_EQ(held.at(y * 16 + x), expected) << "held " << x << ", " << y;
                EXPECT_EQ(shown.at(y * 16 + x), expected) << "drawn " << x << ", " << y;
            }
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        level->Release();
        EXPECT_EQ(texture->Release(), 0u);
    }
    // Restoring the targets drops the device's reference to the drawn surface; without this the
    // final count of the target could not be 0.
    EXPECT_EQ(m_device->SetRenderTarget(back, depth), D3D_OK);
    back->Release();
    if (depth)
        depth->Release();
    drawn->Release();
    EXPECT_EQ(target->Release(), 0u);
}
