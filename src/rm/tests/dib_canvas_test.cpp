/*
 * Checks a canvas that keeps a colour and an alpha bitmap of one size, both 32 bits a pixel, and
 * lends GDI a device context to draw with. Rows are stored bottom up, so the two helpers turn a
 * downward y into a stored row before they read a pixel. A cleared pixel holds 0x01000000 in both
 * bitmaps, which is how the tests tell untouched pixels from drawn ones. GDI output is checked
 * after release_dc, the call that carries it over into both bitmaps.
 */
#include "src/rm/dib_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using rm::rmDibCanvas;

/// The colour pixel at (x, y) of the picture, y growing downwards.
std::uint32_t colour_at(const rmDibCanvas& canvas, int x, int y)
{
    // In the 8 x 6 canvas (5, 0) is index (6 - 1 - 0) * 8 + 5 = 45. Nothing checks the range, so y
    // has to stay below the height.
    return canvas.colour_pixels()[static_cast<std::size_t>(canvas.height() - 1 - y) * canvas.width() + x];
}

std::uint32_t alpha_at(const rmDibCanvas& canvas, int x, int y)
{
    return canvas.alpha_pixels()[static_cast<std::size_t>(canvas.height() - 1 - y) * canvas.width() + x];
}

TEST(DibCanvas, SidesOutsideFourTo2048LeaveItEmpty)
{
    struct Case {
        int width;
        int height;
        bool made;
    };
    // Both limits are tried from each side: 4 and 2048 are accepted, 3 and 2049 refused.
    const Case cases[] = { { 3, 100, false }, { 100, 2049, false }, { 4, 2048, true }, { 2048, 4, true },
        { 0, 0, false }, { -5, 10, false } };
    rmDibCanvas canvas;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Starting from a valid canvas shows that a refused size also drops the bitmaps already
        // there: the width reads 0, not 64.
        canvas.create(64, 64);
        canvas.create(c.width, c.height);
        EXPECT_EQ(!canvas.empty(), c.made);
        EXPECT_EQ(canvas.width(), c.made ? c.width : 0);
        EXPECT_EQ(canvas.height(), c.made ? c.height : 0);
        EXPECT_EQ(canvas.get_dc() != nullptr, c.made);
        canvas.release_dc();
    }
    canvas.destroy();
    EXPECT_TRUE(canvas.empty());
    EXPECT_EQ(canvas.get_dc(), nullptr);
    std::uint32_t* untouched = nullptr;
    canvas.get_bits(&untouched, nullptr);
    EXPECT_EQ(untouched, nullptr);
}

TEST(DibCanvas, WhatGdiDrawsIsTakenOverOnRelease)
{
    rmDibCanvas canvas;
    canvas.create(80, 40);
    ASSERT_FALSE(canvas.empty());
    const std::size_t count = 80 * 40;
    EXPECT_TRUE(std::all_of(canvas.colour_pixels(), canvas.colour_pixels() + count,
        [](std::uint32_t p) { return p == 0x01000000u; }));
    EXPECT_TRUE(std::all_of(canvas.alpha_pixels(), canvas.alpha_pixels() + count,
        [](std::uint32_t p) { return p == 0x01000000u; }));

    HDC dc = canvas.get_dc();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(canvas.get_dc(), dc) << "held until released";
    HBRUSH brush = CreateSolidBrush(RGB(0x20, 0x40, 0x60));
    // FillRect leaves out the right and bottom edges, so the block covers columns 2 to 5 and rows
    // 3 to 6; (3, 4) is inside and (6, 4) just outside.
    const RECT block { 2, 3, 6, 7 };
    FillRect(dc, &block, brush);
    DeleteObject(brush);
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, "Arial");
    HGDIOBJ old_font = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    ASSERT_TRUE(ExtTextOutW(dc, 30, 5, 0, nullptr, L"Kav", 3, nullptr));
    // The font has to leave the device context before it is deleted, as GDI objects must not be
    // deleted while selected.
    SelectObject(dc, old_font);
    DeleteObject(font);
    canvas.release_dc();

    EXPECT_EQ(colour_at(canvas, 3, 4), 0xFE204060u);
    EXPECT_EQ(alpha_at(canvas, 3, 4), 0xFF204060u) << "the canvas's alpha where GDI left 0";
    EXPECT_EQ(colour_at(canvas, 6, 4), 0x01000000u);
    EXPECT_EQ(alpha_at(canvas, 6, 4), 0x01000000u);
    int text = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            const std::uint32_t colour = colour_at(canvas, x, y);
            if (colour == 0x01000000u)
                continue;
            EXPECT_EQ(colour >> 24, 0xFEu) << x << "," << y;
            EXPECT_EQ(alpha_at(canvas, x, y), (colour & 0xFFFFFF) | 0xFF000000u) << x << "," << y;
            // The block ends at column 5, so changed pixels from column 30 on can come only from
            // the text.
            if (x >= 30)
                ++text;
        }
    EXPECT_GT(text, 30);

    canvas.clear();
    EXPECT_EQ(colour_at(canvas, 3, 4), 0x01000000u);
    EXPECT_EQ(alpha_at(canvas, 3, 4), 0x01000000u);
}

TEST(DibCanvas, RectanglesAreTurnedForTheBottomUpRowsAndClipped)
{
    rmDibCanvas canvas;
    canvas.create(8, 6);
    // The picture's top row is the last row stored.
    const RECT top_row { 0, 0, 8, 1 };
    canvas.fill(rmDibCanvas::colour_bitmap, 0x80, 1, 2, 3, &top_row);
    EXPECT_EQ(colour_at(canvas, 5, 0), 0x80010203u);
    EXPECT_EQ(canvas.colour_pixels()[5 * 8 + 5], 0x80010203u);
    EXPECT_EQ(colour_at(canvas, 5, 1), 0x01000000u);
    // Clipped to 8 x 6 this leaves columns 6 and 7 of rows 4 and 5.
    const RECT corner { 6, 4, 20, 20 };
    canvas.fill(rmDibCanvas::alpha_bitmap, 0x11, 0, 0, 0xFF, &corner);
    EXPECT_EQ(alpha_at(canvas, 7, 5), 0x110000FFu);
    EXPECT_EQ(alpha_at(canvas, 5, 5), 0x01000000u);
    const RECT outside { 10, 10, 12, 12 };
    canvas.fill(rmDibCanvas::colour_bitmap, 0, 0, 0, 0, &outside);
    // Clearing a rectangle resets both bitmaps there; the alpha fill in the bottom row survives.
    canvas.clear(&top_row);
    EXPECT_EQ(colour_at(canvas, 5, 0), 0x01000000u);
    EXPECT_EQ(alpha_at(canvas, 7, 5), 0x110000FFu);

    // get_bits addresses rows as stored, in the alpha bitmap.
    std::uint32_t* bits = nullptr;
    int stride = 0;
    const RECT part { 2, 1, 4, 3 };
    canvas.get_bits(&bits, &stride, &part);
    // Top 1 is taken as stored row 1 without turning, hence index 1 * 8 + 2 = 10. The stride is in
    // bytes: 8 pixels of 4 bytes make 32.
    EXPECT_EQ(bits, canvas.alpha_pixels() + 1 * 8 + 2);
    EXPECT_EQ(stride, 32);
    std::uint32_t* kept = bits;
    // A rectangle wholly outside leaves the caller's pointer as it was.
    canvas.get_bits(&bits, &stride, &outside);
    EXPECT_EQ(bits, kept);
}

}
