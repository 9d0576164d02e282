// Bitmap resources through LoadImageA, and TransparentBlt.

#include "platform/win32/image.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A made-up handle under which the bitmaps are registered and looked up; the second test uses
// 0x6000 as a module that has none.
const auto module = reinterpret_cast<HMODULE>(0x5000);

// A packed 8-bit DIB, bottom-up, from its palette and top-down rows of indexes.
std::vector<BYTE> packed_dib(const std::vector<COLORREF>& palette, const std::vector<std::vector<BYTE>>& rows)
{
    BITMAPINFOHEADER h {};
    h.biSize = sizeof h;
    h.biWidth = static_cast<LONG>(rows[0].size());
    h.biHeight = static_cast<LONG>(rows.size());
    h.biPlanes = 1;
    h.biBitCount = 8;
    // Tells the reader where the pixels start: with two colours, at 40 + 2 * 4 = 48 bytes.
    h.biClrUsed = static_cast<DWORD>(palette.size());
    std::vector<BYTE> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    // Palette entries are stored blue first, while a COLORREF has red in its lowest byte, so the
    // components are written out one by one.
    for (COLORREF c : palette)
        out.insert(out.end(), { GetBValue(c), GetGValue(c), GetRValue(c), 0 });
    // DIB rows are padded to a multiple of four bytes: a width of 3 gives 4, and a width of 5
    // gives 8.
    const std::size_t stride = (rows[0].size() + 3) / 4 * 4;
    // A positive biHeight means the bottom row is stored first, so the top-down rows are walked
    // backwards. The resize pads each with zeros.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        out.insert(out.end(), it->begin(), it->end());
        out.resize(out.size() + stride - it->size());
    }
    return out;
}

// A 32-bit bitmap of one colour, selected into its own memory DC for as long as the object lives,
// to draw on and read back with GetPixel.
struct Canvas {
    explicit Canvas(int w, int h, COLORREF background)
    {
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        RECT all { 0, 0, w, h };
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas()
    {
        // A bitmap can't be deleted properly while a DC holds it, so the DC's first bitmap goes
        // back in before the deletes.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ old;
};

}

// Takes one 3 x 2 bitmap from resource to screen: registered, loaded, inspected, then drawn
// enlarged and at its own size with the key colour left out.
TEST(Images, ABitmapResourceLoadsAsADibSectionAndTransparentBltLeavesTheKeyColourOut)
{
    constexpr COLORREF key = RGB(255, 0, 255), ink = RGB(20, 40, 160), other = RGB(200, 30, 10),
                       back = RGB(236, 233, 216);
    // The filler colour matches none of the four named ones, so a wrong palette index shows up as
    // a wrong pixel.
    std::vector<COLORREF> palette(256, RGB(1, 1, 1));
    palette[154] = key;
    palette[3] = ink;
    palette[4] = other;
    win32::add_bitmap_resource(module, 202, packed_dib(palette, { { 154, 3, 154 }, { 4, 154, 3 } }));

    auto bitmap = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(202), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section {};
    // GetObjectA returns the size of a full DIBSECTION only for a DIB section; an ordinary bitmap
    // would give the smaller BITMAP.
    ASSERT_EQ(GetObjectA(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBm.bmWidth, 3);
    EXPECT_EQ(section.dsBm.bmHeight, 2);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 8);

    // Twice as large: each source pixel becomes 2 x 2; the key's show the background.
    Canvas canvas(10, 6, back);
    HDC source = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(source, bitmap);
    // The target starts at (2, 1) and leaves a border that must stay untouched. Canvas pixel (4,
    // 1) comes from source column (4 - 2) / 2 = 1 of row 0, which is ink.
    ASSERT_TRUE(TransparentBlt(canvas.dc, 2, 1, 6, 4, source, 0, 0, 3, 2, key));
    const COLORREF expected[6][10] = {
        { back, back, back, back, back, back, back, back, back, back },
        { back, back, back, back, ink, ink, back, back, back, back },
        { back, back, back, back, ink, ink, back, back, back, back },
        { back, back, other, other, back, back, ink, ink, back, back },
        { back, back, other, other, back, back, ink, ink, back, back },
        { back, back, back, back, back, back, back, back, back, back },
    };
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
            EXPECT_EQ(GetPixel(canvas.dc, x, y), expected[y][x]);
        }
    // Shrunk to one pixel per column of the first row only.
    Canvas small(3, 1, back);
    ASSERT_TRUE(TransparentBlt(small.dc, 0, 0, 3, 1, source, 0, 0, 3, 1, key));
    EXPECT_EQ(GetPixel(small.dc, 0, 0), back);
    EXPECT_EQ(GetPixel(small.dc, 1, 0), ink);
    // An empty target rectangle is refused, not treated as a successful draw of nothing.
    EXPECT_FALSE(TransparentBlt(small.dc, 0, 0, 0, 1, source, 0, 0, 3, 1, key));
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(bitmap);
}

// Starts from one good 2 x 2 bitmap and spoils one thing at a time, so each bad resource has a
// single reason to be refused.
TEST(Images, MissingOrMalformedBitmapResourcesLoadNothing)
{
    std::vector<COLORREF> palette(2, RGB(0, 0, 0));
    std::vector<BYTE> good = packed_dib(palette, { { 0, 1 }, { 1, 0 } });
    // The good data is 48 bytes of header and palette plus two rows of 4, 56 in all. The byte cut
    // off is only padding, so the last row must be present with its padding.
    std::vector<BYTE> cut(good.begin(), good.end() - 1);
    std::vector<BYTE> huge = good;
    BITMAPINFOHEADER h;
    std::memcpy(&h, huge.data(), sizeof h);
    // The header claims far more pixels than the data holds.
    h.biWidth = 100000;
    std::memcpy(huge.data(), &h, sizeof h);
    std::vector<BYTE> compressed = good;
    // The header copy is reused, so the width goes back to 2 and only the compression field
    // differs from the good bitmap.
    h.biWidth = 2;
    h.biCompression = 1;
    std::memcpy(compressed.data(), &h, sizeof h);
    win32::add_bitmap_resource(module, 300, good);
    win32::add_bitmap_resource(module, 301, cut);
    win32::add_bitmap_resource(module, 302, huge);
    win32::add_bitmap_resource(module, 303, compressed);
    win32::add_bitmap_resource(module, 304, { 1, 2, 3 });

    const struct {
        const char* what;
        HMODULE in;
        LPCSTR name;
        UINT type;
        UINT flags;
        LONG error; // 0: loads
    } cases[] = {
        { "good", module, MAKEINTRESOURCEA(300), IMAGE_BITMAP, LR_CREATEDIBSECTION, 0 },
        { "another module", reinterpret_cast<HMODULE>(0x6000), MAKEINTRESOURCEA(300), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_RESOURCE_NAME_NOT_FOUND },
        { "unknown id", module, MAKEINTRESOURCEA(399), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_RESOURCE_NAME_NOT_FOUND },
        { "by name", module, "PICTURE", IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_NOT_SUPPORTED },
        { "from a file", module, MAKEINTRESOURCEA(300), IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_NOT_SUPPORTED },
        { "an icon", module, MAKEINTRESOURCEA(300), 1, LR_CREATEDIBSECTION, ERROR_NOT_SUPPORTED },
        { "pixels cut short", module, MAKEINTRESOURCEA(301), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_INVALID_DATA },
        { "too wide", module, MAKEINTRESOURCEA(302), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_INVALID_DATA },
        { "compressed", module, MAKEINTRESOURCEA(303), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_INVALID_DATA },
        { "no header", module, MAKEINTRESOURCEA(304), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_INVALID_DATA },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the error left by the case before, which could otherwise satisfy the check below.
        SetLastError(0);
        HANDLE image = LoadImageA(c.in, c.name, c.type, 0, 0, c.flags);
        EXPECT_EQ(image != nullptr, c.error == 0);
        if (image)
            DeleteObject(image);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
}
