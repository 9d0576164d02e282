/*
 * Checks device contexts, bitmaps, fonts and text drawing of the GDI layer against values obtained
 * another way: screen size from SDL, metrics worked out from font units, kerning read by FreeType
 * from the font file. A Dib offers the same pixels through a GDI handle and a plain pointer, so
 * what is drawn through one can be read through the other. TextDC keeps a font selected in a
 * memory device context for measuring. The font tests need the Liberation and DejaVu families
 * installed, as their expected numbers and names come from them.
 */
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bits belong to the bitmap and are gone once it is deleted. Nothing frees it automatically,
// so a test has to call DeleteObject itself.
struct Dib {
    HBITMAP bitmap = nullptr;
    BYTE* bits = nullptr;
};

// A positive height lays the rows out bottom-up, a negative one top-down. The bitmap is null when
// the header is refused.
Dib make_dib(int width, int height, WORD bpp, DWORD compression = BI_RGB, std::vector<DWORD> masks = {})
{
    // Sized for the header and a full colour table, which also leaves room for the masks. It is
    // zero-filled, so masks that are not passed read as 0.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    *h = BITMAPINFOHEADER { sizeof(BITMAPINFOHEADER), width, height, 1, bpp, compression, 0, 0, 0, 0, 0 };
    if (!masks.empty())
        std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), masks.data(), masks.size() * sizeof(DWORD));
    Dib d;
    void* bits = nullptr;
    d.bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0);
    d.bits = static_cast<BYTE*>(bits);
    return d;
}

// A memory device context with a font of the given face and height.
struct TextDC {
    // A negative height asks for the size of the em, a positive one for the height of the whole
    // cell, so -16 and 16 give different fonts.
    TextDC(const char* face, LONG height, LONG weight = FW_NORMAL)
    {
        LOGFONTA lf {};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        // Copies at most LF_FACESIZE - 1 characters. The structure starts zeroed, so the name
        // stays terminated even when cut.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        font = CreateFontIndirectA(&lf);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, font);
    }
    ~TextDC()
    {
        // The font must be out of the device context before it is deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
    }
    TEXTMETRICA metrics()
    {
        TEXTMETRICA tm {};
        EXPECT_TRUE(GetTextMetricsA(dc, &tm));
        return tm;
    }
    std::string face()
    {
        char name[LF_FACESIZE] = {};
        GetTextFaceA(dc, sizeof name, name);
        return name;
    }
    LONG width(const wchar_t* text)
    {
        SIZE s {};
        EXPECT_TRUE(GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &s));
        return s.cx;
    }
    HFONT font;
    HDC dc;
    HGDIOBJ old;
};

// The font file fontconfig gives for a family, to read reference values
// straight from the font with FreeType.
std::string font_file(const char* family)
{
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    // Fontconfig wants both substitutions applied to a pattern before it is matched.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcChar8* file = nullptr;
    std::string out;
    // The string belongs to the matched pattern, so it is copied before that is destroyed. The
    // result stays empty when nothing matches.
    if (m && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
        out = reinterpret_cast<const char*>(file);
    if (m)
        FcPatternDestroy(m);
    FcPatternDestroy(p);
    return out;
}

}

TEST(Gdi, DeviceCapsReportTheDesktopAt96Dpi)
{
    // SDL reports display bounds only after its video subsystem has started.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_Rect bounds;
    SDL_GetDisplayBounds(0, &bounds);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    for (HDC dc : { screen, memory }) {
        SCOPED_TRACE(dc == screen ? "screen" : "memory");
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), bounds.w);
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), bounds.h);
        // Millimetres follow from the pixels at 96 per inch: a width of 1920 is 20 inches, or 508
        // mm.
        EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), static_cast<int>(std::lround(bounds.w * 25.4 / 96)));
        EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), static_cast<int>(std::lround(bounds.h * 25.4 / 96)));
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    }
    EXPECT_EQ(GetObjectType(memory), OBJ_MEMDC);
    EXPECT_EQ(GetObjectType(screen), OBJ_DC);
    DeleteDC(memory);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // Once released the handle is no longer valid, and a query on it answers 0.
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 0);
}

TEST(Gdi, DibSectionsLayOutRowsAsDeclared)
{
    struct Case {
        const char* name;
        int width, height;
        WORD bpp;
        DWORD compression;
        std::vector<DWORD> masks;
        // Bytes per row, rounded up to a multiple of 4: five 24-bit pixels take 15 bytes and
        // become 16, three 16-bit pixels take 6 and become 8.
        LONG stride;
    };
    const Case cases[] = {
        { "32-bit top-down", 5, -3, 32, BI_RGB, {}, 20 },
        { "32-bit bottom-up", 5, 3, 32, BI_RGB, {}, 20 },
        { "24-bit, padded rows", 5, 3, 24, BI_RGB, {}, 16 },
        { "16-bit 565", 3, 2, 16, BI_BITFIELDS, { 0xF800, 0x07E0, 0x001F }, 8 },
        { "16-bit 555", 3, 2, 16, BI_RGB, {}, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dib d = make_dib(c.width, c.height, c.bpp, c.compression, c.masks);
        ASSERT_NE(d.bitmap, nullptr);
        ASSERT_NE(d.bits, nullptr);
        DIBSECTION ds {};
        // The size passed in selects the answer: a full DIBSECTION here, only its BITMAP part
        // further down.
        ASSERT_EQ(GetObjectA(d.bitmap, sizeof ds, &ds), int(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
        // The sign of the height is kept out of the BITMAP, which reports a plain row count for
        // top-down sections too.
        EXPECT_EQ(ds.dsBm.bmHeight, std::abs(c.height));
        EXPECT_EQ(ds.dsBm.bmBits, d.bits);
        EXPECT_EQ(ds.dsBmih.biSizeImage, DWORD(c.stride * std::abs(c.height)));
        BITMAP bm {};
        EXPECT_EQ(GetObjectA(d.bitmap, sizeof bm, &bm), int(sizeof bm));

        // A pixel set through GDI lands in the row the layout says.
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, d.bitmap);
        SetPixel(dc, 1, 0, RGB(255, 0, 0));
        // Picture row 0 is storage row 0 when top-down and the last one when bottom-up, which is
        // row 2 for a height of 3. Adding bpp / 8 bytes then steps to the pixel at x = 1.
        int row = c.height < 0 ? 0 : std::abs(c.height) - 1;
        const BYTE* p = d.bits + row * c.stride + c.bpp / 8;
        switch (c.bpp) {
        case 32:
        case 24:
            // The bytes lie in the order blue, green, red, so pure red has its 255 last.
            EXPECT_EQ((std::vector<int> { p[0], p[1], p[2] }), (std::vector<int> { 0, 0, 255 }));
            break;
        case 16: {
            WORD v = static_cast<WORD>(p[0] | (p[1] << 8));
            // Full red fills the top five bits of a 565 pixel, 0xF800. In 555 the highest bit is
            // unused and red sits one bit lower, 0x7C00.
            EXPECT_EQ(v, c.compression == BI_BITFIELDS ? 0xF800 : 0x7C00);
            break;
        }
        }
        EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
        // The bitmap is still selected here. Deleting the device context releases it, so that the
        // next line can delete it.
        DeleteDC(dc);
        DeleteObject(d.bitmap);
    }
    // Malformed headers are refused.
    EXPECT_EQ(make_dib(0, 4, 32).bitmap, nullptr);
    // The refused headers have no width, no height, a depth of 12 bits, and bitfields combined
    // with 24 bits.
    EXPECT_EQ(make_dib(4, 0, 32).bitmap, nullptr);
    EXPECT_EQ(make_dib(4, 4, 12).bitmap, nullptr);
    EXPECT_EQ(make_dib(4, 4, 24, BI_BITFIELDS).bitmap, nullptr);
}

TEST(Gdi, BitBltCopiesAndConvertsBetweenFormats)
{
    Dib source = make_dib(4, 4, 32);
    Dib wide = make_dib(4, 4, 24);
    Dib narrow = make_dib(4, 4, 16, BI_BITFIELDS, { 0xF800, 0x07E0, 0x001F });
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    SelectObject(src, source.bitmap);
    RECT all { 0, 0, 4, 4 };
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    EXPECT_EQ(FillRect(src, &all, green), 1);
    // One corner pixel differs from the green fill, so the copy shows where the source's origin
    // landed.
    SetPixel(src, 0, 0, RGB(255, 0, 255));
    for (HBITMAP target : { wide.bitmap, narrow.bitmap }) {
        HGDIOBJ old = SelectObject(dst, target);
        ASSERT_NE(old, nullptr);
        ASSERT_TRUE(BitBlt(dst, 1, 1, 4, 4, src, 0, 0, SRCCOPY)); // clipped at the edges
        EXPECT_EQ(GetPixel(dst, 1, 1), RGB(255, 0, 255));
        // Shifted by 1, 1, the target pixel 3, 3 shows source pixel 2, 2. Row and column 0 of the
        // target receive nothing and stay black.
        EXPECT_EQ(GetPixel(dst, 3, 3), RGB(0, 255, 0));
        EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0, 0, 0));
        // WHITENESS uses no source, so a null source context is accepted.
        EXPECT_TRUE(BitBlt(dst, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));
        EXPECT_EQ(GetPixel(dst, 0, 0), RGB(255, 255, 255));
        // Takes the target out again, so that it can be deleted at the end.
        SelectObject(dst, old);
    }
    // A bitmap is in one device context at a time and is not deleted there.
    EXPECT_EQ(SelectObject(dst, source.bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(source.bitmap));
    // Window device contexts hold no pixels.
    HDC screen = GetDC(nullptr);
    EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, src, 0, 0, SRCCOPY));
    ReleaseDC(nullptr, screen);
    // The source bitmap is still selected, so its context goes first. Otherwise DeleteObject would
    // refuse it, as checked above.
    DeleteDC(src);
    DeleteDC(dst);
    for (HBITMAP b : { source.bitmap, wide.bitmap, narrow.bitmap })
        EXPECT_TRUE(DeleteObject(b));
    DeleteObject(green);
}

TEST(Gdi, FontsStandOnMetricCompatibleFacesWithWindowsMetrics)
{
    struct Case {
        const char* requested;
        LONG height;
        const char* face;
        // Font units scaled to the em and rounded. Arial at -16: ascent 1854 * 16 / 2048 = 14.48
        // gives 14, descent 3.39 gives 3, line gap 0.52 gives 1. At +20 the cell is 20 high, so
        // the em is 20 * 2048 / 2288 = 17.9, taken as 18, and the ascent 16.3 gives 16.
        LONG tm_height, ascent, descent, internal, external;
        BYTE charset;
    };
    // Liberation Sans: 2048 units per em, win ascent 1854, descent 434, line
    // gap 67; Liberation Serif: 1825, 443, 87; Liberation Mono: 1705, 615, 0.
    const Case cases[] = {
        { "Arial", -16, "Arial", 17, 14, 3, 1, 1, ANSI_CHARSET },
        { "Arial", -12, "Arial", 14, 11, 3, 2, 0, ANSI_CHARSET },
        { "Arial", 20, "Arial", 20, 16, 4, 2, 1, ANSI_CHARSET },
        { "Arial Cyr", -16, "Arial", 17, 14, 3, 1, 1, RUSSIAN_CHARSET },
        { "Times New Roman", -16, "Times New Roman", 17, 14, 3, 1, 1, ANSI_CHARSET },
        { "Courier New", -16, "Courier New", 18, 13, 5, 2, 0, ANSI_CHARSET },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + " " + std::to_string(c.height));
        TextDC t(c.requested, c.height);
        // The face reported is the requested Windows name, not that of the Liberation font behind
        // it. "Arial Cyr" comes back as "Arial", and its suffix shows in the character set
        // instead.
        EXPECT_EQ(t.face(), c.face);
        TEXTMETRICA tm = t.metrics();
        EXPECT_EQ(tm.tmHeight, c.tm_height);
        EXPECT_EQ(tm.tmAscent, c.ascent);
        EXPECT_EQ(tm.tmDescent, c.descent);
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        // Internal leading is what the cell has beyond the em: 17 - 16 = 1 for Arial at -16, and
        // 18 - 16 = 2 for Courier New.
        EXPECT_EQ(tm.tmInternalLeading, c.internal);
        EXPECT_EQ(tm.tmExternalLeading, c.external);
        EXPECT_EQ(tm.tmCharSet, c.charset);
        EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
        LOGFONTA lf {};
        ASSERT_EQ(GetObjectA(t.font, sizeof lf, &lf), int(sizeof lf));
        // GetObject returns the request unchanged, sign and name included, whereas the metrics and
        // the face above describe the font that was chosen.
        EXPECT_EQ(lf.lfHeight, c.height);
        EXPECT_STREQ(lf.lfFaceName, c.requested);
    }
    // Fixed pitch shows in the pitch bit (clear for fixed-pitch fonts).
    EXPECT_FALSE(TextDC("Courier New", -16).metrics().tmPitchAndFamily & TMPF_FIXED_PITCH);
    EXPECT_TRUE(TextDC("Arial", -16).metrics().tmPitchAndFamily & TMPF_FIXED_PITCH);
    // Bold and a name nobody has still give a font.
    EXPECT_EQ(TextDC("Verdana", -16, FW_BOLD).metrics().tmWeight, FW_BOLD);
    EXPECT_EQ(TextDC("Tahoma", -11).face(), "Tahoma");
    std::string fallback = TextDC("No Such Face", -16).face();
    EXPECT_FALSE(fallback.empty());
    // An unknown name is not echoed back: the face names the font really used.
    EXPECT_NE(fallback, "No Such Face");
    char short_face[4];
    TextDC arial("Arial", -16);
    // Four bytes hold three letters and the terminator, and the return value counts both. Without
    // a buffer it is the size needed, 6 for "Arial".
    EXPECT_EQ(GetTextFaceA(arial.dc, sizeof short_face, short_face), 4);
    EXPECT_STREQ(short_face, "Ari");
    EXPECT_EQ(GetTextFaceA(arial.dc, 0, nullptr), 6);
}

TEST(Gdi, TextExtentsAddTheAdvancesOfTheFont)
{
    // At 2048 pixels per em a font unit is a pixel: the advances are the
    // font's own (Liberation Sans: H 1479, i 455, space 569).
    TextDC big("Arial", -2048);
    EXPECT_EQ(big.width(L"H"), 1479);
    EXPECT_EQ(big.width(L"Hi H"), 1479 + 455 + 569 + 1479);
    SIZE s {};
    EXPECT_TRUE(GetTextExtentPoint32W(big.dc, L"", 0, &s));
    EXPECT_EQ(s.cx, 0);
    // Empty text has no width but still the height of a line.
    EXPECT_EQ(s.cy, big.metrics().tmHeight);

    TextDC t("Arial", -16);
    EXPECT_EQ(t.width(L"AV"), t.width(L"A") + t.width(L"V")); // no kerning in extents
    EXPECT_GT(t.width(L"WWW"), t.width(L"iii"));
    TextDC mono("Courier New", -16);
    EXPECT_EQ(mono.width(L"WWW"), mono.width(L"iii"));
    // Narrow text is UTF-8: one character per code point.
    SIZE narrow {};
    // The count is in bytes: each of the two letters takes two in UTF-8, so 4 bytes must measure
    // like two wide characters.
    GetTextExtentPoint32A(t.dc, "Жж", 4, &narrow);
    EXPECT_EQ(narrow.cx, t.width(L"Жж"));
}

TEST(Gdi, KerningPairsComeFromTheFontsKernTable)
{
    TextDC big("Arial", -2048);
    // With no buffer the call only counts, and the second call fills a vector of that size.
    DWORD count = GetKerningPairsW(big.dc, 0, nullptr);
    ASSERT_GT(count, 100u);
    std::vector<KERNINGPAIR> pairs(count);
    ASSERT_EQ(GetKerningPairsW(big.dc, count, pairs.data()), count);
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        // Ordered by first and then second character. The comparison is strict, so a pair listed
        // twice fails as well.
        bool ordered = pairs[i - 1].wFirst < pairs[i].wFirst
            || (pairs[i - 1].wFirst == pairs[i].wFirst && pairs[i - 1].wSecond < pairs[i].wSecond);
        ASSERT_TRUE(ordered) << i;
    }

    // The same pairs as FreeType reads from the file, unscaled.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // Liberation Sans is the font that stands behind "Arial" here, so its file must hold the same
    // kerning.
    ASSERT_EQ(FT_New_Face(library, font_file("Liberation Sans").c_str(), 0, &face), 0);
    int checked = 0;
    for (const KERNINGPAIR& p : pairs) {
        // Compares pairs up to the end of printable ASCII, which also keeps the characters in the
        // failure message readable.
        if (p.wFirst > 0x7E || p.wSecond > 0x7E)
            continue;
        FT_Vector v;
        FT_Get_Kerning(face, FT_Get_Char_Index(face, p.wFirst), FT_Get_Char_Index(face, p.wSecond), FT_KERNING_UNSCALED, &v);
        // The font is 2048 pixels per em, so a pixel equals a font unit and the unscaled values
        // can be compared directly.
        EXPECT_EQ(p.iKernAmount, v.x) << char(p.wFirst) << char(p.wSecond);
        ++checked;
    }
    // Keeps the loop above from passing without having compared much.
    EXPECT_GT(checked, 50);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // Scaled to the font's size; a pair the font does not kern is absent.
    TextDC t("Arial", -16);
    std::vector<KERNINGPAIR> small(GetKerningPairsW(t.dc, 0, nullptr));
    GetKerningPairsW(t.dc, static_cast<DWORD>(small.size()), small.data());
    // Both sizes must list the same pairs, because the loop below matches them by index alone.
    ASSERT_EQ(small.size(), pairs.size());
    // Samples one pair in 37. A kern of -152 units, for example, becomes -152 * 16 / 2048 = -1.19
    // and is rounded to -1.
    for (std::size_t i = 0; i < small.size(); i += 37)
        EXPECT_EQ(small[i].iKernAmount, static_cast<int>(std::lround(pairs[i].iKernAmount * 16 / 2048.0)));
    for (const KERNINGPAIR& p : small)
        EXPECT_FALSE(p.wFirst == 'x' && p.wSecond == 'x');
    // The narrow form keeps the pairs of one-byte characters.
    EXPECT_LE(GetKerningPairsA(t.dc, 0, nullptr), count);
}

TEST(Gdi, TextIsDrawnInsideItsCellInTheTextColour)
{
    Dib d = make_dib(120, 40, 32);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, d.bitmap);
    RECT all { 0, 0, 120, 40 };
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    LOGFONTA lf {};
    lf.lfHeight = -20;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfUnderline = TRUE;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    // Leaves the white ground alone, so a pixel that is not white must come from a glyph or the
    // underline.
    SetBkMode(dc, TRANSPARENT);
    SIZE extent;
    GetTextExtentPoint32W(dc, L"Kav", 3, &extent);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    ASSERT_TRUE(TextOutW(dc, 10, 5, L"Kav", 3));

    int ink = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            if (GetPixel(dc, x, y) == RGB(255, 255, 255))
                continue;
            // The cell runs from the point given to TextOutW, 10, 5, over the measured extent and
            // the font's height. Ink beyond it would mean that measuring and drawing disagree.
            bool inside = x >= 10 && x < 10 + extent.cx && y >= 5 && y < 5 + tm.tmHeight;
            (inside ? ink : outside) += 1;
        }
    EXPECT_GT(ink, 40);
    EXPECT_EQ(outside, 0);
    // The underline runs under the whole text, below the baseline.
    int baseline = 5 + tm.tmAscent;
    bool underlined = false;
    // Looks for one row below the baseline that is pure black across the whole extent. Descending
    // strokes alone could not fill such a row.
    for (int y = baseline; y < 5 + tm.tmHeight; ++y) {
        bool row_full = true;
        for (int x = 10; x < 10 + extent.cx; ++x)
            row_full = row_full && GetPixel(dc, x, y) == RGB(0, 0, 0);
        underlined = underlined || row_full;
    }
    EXPECT_TRUE(underlined);

    // Opaque mode fills the cell with the background colour; baseline
    // alignment puts the cell's top an ascent above y.
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 255));
    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ExtTextOutW(dc, 0, 30, 0, nullptr, L"i", 1, nullptr);
    // With the baseline at y = 30 the cell's first row is 30 - ascent. It must be blue, and the
    // row above it still white.
    EXPECT_EQ(GetPixel(dc, 0, 30 - tm.tmAscent), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 0, 30 - tm.tmAscent - 1), RGB(255, 255, 255));

    HDC screen = GetDC(nullptr);
    EXPECT_FALSE(TextOutW(screen, 0, 0, L"x", 1)); // no pixels to draw on
    ReleaseDC(nullptr, screen);
    // Font and bitmap are still selected, so the device context is deleted before them.
    DeleteDC(dc);
    DeleteObject(font);
    DeleteObject(d.bitmap);
}

TEST(Gdi, DrawingLeavesZeroInTheTopByteOfBiRgbPixelsAndKeepsItElsewhere)
{
    // Every pixel starts with the marker 0x01 in its top byte; drawing clears
    // the byte where it touches a pixel of a BI_RGB section. Bitfield sections
    // keep the bits outside their masks.
    struct Case {
        const char* name;
        DWORD compression;
        // Expected top byte of a pixel after drawing has touched it.
        DWORD drawn_top;
    };
    const Case cases[] = {
        { "BI_RGB", BI_RGB, 0x00 },
        { "BI_BITFIELDS", BI_BITFIELDS, 0x01 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The masks describe the same channel layout as 32-bit BI_RGB, so the two cases differ in
        // the compression field alone.
        Dib d = c.compression == BI_RGB ? make_dib(60, 30, 32)
                                        : make_dib(60, 30, 32, BI_BITFIELDS, { 0xFF0000, 0xFF00, 0xFF });
        ASSERT_NE(d.bits, nullptr);
        auto* pixels = reinterpret_cast<DWORD*>(d.bits);
        std::fill(pixels, pixels + 60 * 30, 0x01000000u);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old_bitmap = SelectObject(dc, d.bitmap);
        HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
        const RECT block { 2, 2, 6, 5 };
        ASSERT_TRUE(FillRect(dc, &block, brush));
        HFONT font = CreateFontA(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, "Arial");
        HGDIOBJ old_font = SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        ASSERT_TRUE(TextOutW(dc, 20, 5, L"W", 1));
        // GDI may hold drawing back in a batch, so it is flushed before the pixels are read
        // through the pointer.
        GdiFlush();

        // Rows are bottom-up: row y of the picture is storage row 29 - y.
        auto at = [&](int x, int y) { return pixels[(29 - y) * 60 + x]; };
        // RGB(10, 20, 30) is stored as 0x0A141E with red highest. The point 3, 3 lies in the
        // filled block, while 10, 3 lies outside and must keep its marker.
        EXPECT_EQ(at(3, 3), (c.drawn_top << 24) | 0x0A141Eu);
        EXPECT_EQ(at(10, 3), 0x01000000u);
        int ink = 0, marked_ink = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 16; x < 60; ++x) {
                const DWORD pixel = at(x, y);
                // The ground has no colour bits, so a pixel without any counts as untouched. The
                // scan starts at x = 16 to leave out the filled block.
                if ((pixel & 0xFFFFFF) == 0)
                    continue;
                ++ink;
                // Tested on partly covered edge pixels too, where blending could let the old top
                // byte through.
                if ((pixel >> 24) != c.drawn_top)
                    ++marked_ink;
            }
        EXPECT_GT(ink, 20);
        EXPECT_EQ(marked_ink, 0);
        SelectObject(dc, old_font);
        SelectObject(dc, old_bitmap);
        DeleteDC(dc);
        DeleteObject(font);
        DeleteObject(brush);
        DeleteObject(d.bitmap);
    }
}

TEST(Gdi, FontFamiliesListInstalledAndMappedFaces)
{
    struct Found {
        std::vector<std::string> names;
        // The callback asks for the listing to stop once this many names have been collected.
        int stop_after;
    };
    // Captures nothing, so it converts to the plain callback pointer. Its state travels through
    // the LPARAM as a pointer to Found.
    const auto collect = [](const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM parameter) -> int {
        auto* found = reinterpret_cast<Found*>(parameter);
        EXPECT_EQ(type, TRUETYPE_FONTTYPE);
        // The LOGFONTA handed over is the first member of an ENUMLOGFONTA, which is why the cast
        // can reach the full name.
        found->names.emplace_back(reinterpret_cast<const char*>(reinterpret_cast<const ENUMLOGFONTA*>(font)->elfFullName));
        return static_cast<int>(found->names.size()) < found->stop_after ? 1 : 0;
    };
    const struct {
        const char* family;
        // Name expected back, or null when the family must not be listed. It is spelled as the
        // system knows it: "times new roman" comes back with its capitals.
        const char* first;
    } cases[] = {
        { "Arial Cyr", "Arial Cyr" },
        { "times new roman", "Times New Roman" },
        { "Tahoma", "Tahoma" },
        { "DejaVu Sans", "DejaVu Sans" },
        { "Liberation Serif", "Liberation Serif" },
        { "No Such Face", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        Found found { {}, 100 };
        EnumFontFamiliesA(nullptr, c.family, collect, reinterpret_cast<LPARAM>(&found));
        if (!c.first) {
            EXPECT_TRUE(found.names.empty());
            continue;
        }
        // Asking for a family by name gives a single entry.
        ASSERT_EQ(found.names.size(), 1u);
        EXPECT_EQ(found.names[0], c.first);
    }
    // Every family, until the callback says stop.
    Found all { {}, 1000 };
    EnumFontFamiliesA(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&all));
    EXPECT_GT(all.names.size(), 8u);
    EXPECT_NE(std::find(all.names.begin(), all.names.end(), "DejaVu Sans"), all.names.end());
    Found two { {}, 2 };
    // The return value is the callback's last one. At the second name 2 < 2 fails, so it returns 0
    // and no third name arrives.
    EXPECT_EQ(EnumFontFamiliesA(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&two)), 0);
    EXPECT_EQ(two.names.size(), 2u);
}
