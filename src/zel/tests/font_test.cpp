/*
 * Tests for font metrics, unit conversion and logical font descriptions, in two styles. The
 * earlier tests use a stub font with simple arithmetic metrics, so expected values can be worked
 * out by hand and calls can be counted. The last test asks a test device for real fonts and
 * compares them with reference values that a helper reads from the font files through fontconfig
 * and FreeType. In that test the same pixels-per-em figure must describe both sides, and the
 * reference file must be open before it is queried.
 */
#include "src/zel/font.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A font with fixed metrics: every character is 7 pixels wide.
class FixedFont : public zel::Font {
public:
    // The height covers ascent plus descent, while the leading stays outside it. With height 16
    // and leading 2, the ascent is 13, the descent 3 and the full height 18.
    FixedFont(long height, long leading)
    {
        m_height = height;
        m_ascent = height - 3;
        m_descent = 3;
        m_external_leading = leading;
    }
    std::pair<long, long> measure(const wchar_t*, long length) override
    {
        // Counting calls lets a test tell whether calc_rect reached this override or answered by
        // itself.
        ++measured;
        return { 7 * length, m_height };
    }
    void draw(const wchar_t*, long length, long, long, const zel::Color*) override { drawn += length; }
    long kerning(wchar_t, wchar_t, zel::RenderDevice*) override { return 0; }

    int measured = 0;
    long drawn = 0;
};

TEST(Fonts, NoTwoFontsShareASerialCopiesIncluded)
{
    // Layout keeps a word's measured size by its font's serial: a font made
    // where another was, or copied from or assigned another's metrics, must not
    // pass for it.
    auto first = std::make_unique<FixedFont>(12, 0);
    // The number is read before the font is destroyed, so that it can be checked as never handed
    // out again.
    const std::uint64_t freed = first->serial();
    first.reset();
    FixedFont second(12, 0);
    FixedFont copy(second);
    FixedFont assigned(20, 1);
    // Assignment must give the target a serial that differs from both its own earlier one and the
    // source's, so the earlier value is saved for comparison.
    const std::uint64_t before_assignment = assigned.serial();
    assigned = second;
    const std::vector<std::uint64_t> serials { freed, second.serial(), copy.serial(), before_assignment,
        assigned.serial() };
    for (std::size_t i = 0; i < serials.size(); ++i) {
        EXPECT_NE(serials[i], 0u);
        // Starting at i + 1 compares each pair once and never a serial with itself: five serials
        // make ten pairs.
        for (std::size_t j = i + 1; j < serials.size(); ++j)
            EXPECT_NE(serials[i], serials[j]) << i << " and " << j;
    }
}

TEST(Units, ConvertToPixels)
{
    zel::test::TestDevice device(L"TestDevice", 96);
    struct Case {
        zel::unit length;
        long pixels;
    };
    // At 96 pixels per inch, 12 points give 12 * 96 / 72 = 16. Ten millimetres give 37.8, which is
    // cut to 37, and -2.7 becomes -2, so fractions are dropped toward zero. Percent, factor and
    // the unknown kind 42 pass their value through truncated. A font height gives 0 here, where
    // the test has selected no font.
    const std::vector<Case> cases {
        { zel::unit(12, zel::unit_points), 16 },
        { zel::unit(1, zel::unit_inches), 96 },
        { zel::unit(254, zel::unit_millimetres), 960 },
        { zel::unit(10, zel::unit_millimetres), 37 },
        { zel::unit(-2.7, zel::unit_pixels), -2 },
        { zel::unit(150, zel::unit_percent), 150 },
        { zel::unit(1.9, zel::unit_factor), 1 },
        { zel::unit(5.5, 42), 5 },
        { zel::unit(3.0, zel::unit_font_height), 0 },
        { zel::unit(), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length.value << " of kind " << c.length.kind);
        // One call passes the device by pointer and the other by reference, so both forms are
        // exercised.
        EXPECT_EQ(zel::to_pixels_x(c.length, &device), c.pixels);
        EXPECT_EQ(zel::to_pixels_y(c.length, device), c.pixels);
    }
}

TEST(Units, FontHeightsComeFromTheSelectedFont)
{
    zel::test::TestDevice device;
    device.select_font(std::make_shared<FixedFont>(17, 2));
    // The value does not act as a multiplier: 3.0 font heights still give 17, not 51. The half
    // height is a whole-number division, 17 / 2 = 8.
    EXPECT_EQ(zel::to_pixels_y(zel::unit(3.0, zel::unit_font_height), &device), 17);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(1.0, zel::unit_font_height), &device), 17);
    EXPECT_EQ(zel::to_pixels_x(zel::unit(1.0, zel::unit_half_font_height), &device), 8);
}

TEST(Units, WithoutDeviceTheValueIsTruncated)
{
    // With a null device there is no resolution to convert by, so the number is kept whatever its
    // kind, and -3.9 becomes -3 rather than -4.
    EXPECT_EQ(zel::to_pixels_x(zel::unit(12, zel::unit_points), nullptr), 12);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(-3.9, zel::unit_inches), nullptr), -3);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(2, zel::unit_font_height), nullptr), 2);
}

TEST(LogicalFont, ConstructorsAndWeights)
{
    zel::logical_font plain;
    // Bits 4 and 8 mark weight and style as set; the two low bits, for size and face, stay clear
    // in a default description.
    EXPECT_EQ(plain.mask, 0xCu);
    EXPECT_EQ(plain.weight.value, 100);
    EXPECT_EQ(plain.weight.kind, zel::unit_percent);
    EXPECT_EQ(plain.size.kind, zel::unit_pixels);
    EXPECT_EQ(plain.style, 0);

    zel::logical_font full(zel::unit(12, zel::unit_points), L"Liberation Sans", zel::logical_font::fw_bold,
        zel::logical_font::italic);
    EXPECT_EQ(full.mask, 0xFu);
    EXPECT_EQ(full.face, L"Liberation Sans");

    // A description built from a style alone leaves the weight unset, so its value is 0 and not
    // the default 100 percent.
    zel::logical_font style_only(zel::logical_font::underline);
    EXPECT_EQ(style_only.mask, 8u);
    EXPECT_EQ(style_only.weight.value, 0);
    EXPECT_EQ(style_only.weight.kind, zel::unit_pixels);

    // The weights must be listed from lightest to heaviest, because the loop expects steps of 25
    // percent: thin is 25, normal 100 and heavy 225.
    const zel::unit weights[] = { zel::logical_font::fw_thin, zel::logical_font::fw_extralight,
        zel::logical_font::fw_light, zel::logical_font::fw_normal, zel::logical_font::fw_medium,
        zel::logical_font::fw_semibold, zel::logical_font::fw_bold, zel::logical_font::fw_extrabold,
        zel::logical_font::fw_heavy };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(weights[i].value, 25.0 * (i + 1));
        EXPECT_EQ(weights[i].kind, zel::unit_percent);
    }
}

TEST(LogicalFont, CombineTakesOnlyTheSetMembers)
{
    zel::logical_font base(zel::unit(10, zel::unit_points), L"DejaVu Sans", zel::logical_font::fw_light, 0);
    // Size and face keep their values but lose their mask bits, so the last combine can show those
    // bits being added.
    base.mask = 0xC;
    base.combine(zel::logical_font(zel::logical_font::italic));
    EXPECT_EQ(base.style, zel::logical_font::italic);
    EXPECT_EQ(base.size.value, 10);
    EXPECT_EQ(base.face, L"DejaVu Sans");
    EXPECT_EQ(base.weight.value, 75);
    EXPECT_EQ(base.mask, 0xCu);

    // Every member differs from the base, yet a zero mask means that none of them may be copied.
    zel::logical_font unset(zel::unit(30, zel::unit_pixels), L"Other", zel::logical_font::fw_heavy, 7);
    unset.mask = 0;
    base.combine(unset);
    EXPECT_EQ(base.face, L"DejaVu Sans");
    EXPECT_EQ(base.style, zel::logical_font::italic);

    // The bold weight and style 4 are present but not masked, so the weight stays 75. The masks
    // are joined: 0xC with the size and face bits gives 0xF.
    zel::logical_font face_and_size(zel::unit(20, zel::unit_pixels), L"Liberation Serif", zel::logical_font::fw_bold, 4);
    face_and_size.mask = zel::logical_font::has_size | zel::logical_font::has_face;
    base.combine(face_and_size);
    EXPECT_EQ(base.face, L"Liberation Serif");
    EXPECT_EQ(base.size.value, 20);
    EXPECT_EQ(base.weight.value, 75);
    EXPECT_EQ(base.mask, 0xFu);
}

TEST(Font, MetricsAndMeasurement)
{
    FixedFont font(16, 2);
    EXPECT_EQ(font.get_full_height(), 18);
    EXPECT_EQ(font.get_ascent(), 13);
    EXPECT_EQ(font.get_descent(), 3);
    EXPECT_EQ(font.get_extenal_leading(), 2);

    // Empty text has zero height as well as zero width, and is answered without calling measure.
    // Seven characters then give 7 * 7 = 49.
    EXPECT_EQ(font.calc_rect(L""), (std::pair<long, long>(0, 0)));
    EXPECT_EQ(font.measured, 0);
    EXPECT_EQ(font.calc_rect(L"Kavelin"), (std::pair<long, long>(49, 16)));
    EXPECT_EQ(font.measured, 1);

    font.draw_text(L"", 0, 0, nullptr);
    EXPECT_EQ(font.drawn, 0);
    font.draw_text(L"abc", 1, 2, nullptr);
    EXPECT_EQ(font.drawn, 3);

    FixedFont copy = font;
    EXPECT_EQ(copy.get_full_height(), 18);
}

/// Reference values read straight from a font file with FreeType: the cell
/// as Windows takes it from the font's tables (the OS/2 "win" ascent and
/// descent; the external leading is the line gap less what the win cell adds
/// to the typographic one), the advances and the 'kern' table.
class FontFile {
public:
    // Fontconfig returns its closest match rather than failing on an unknown family, so the
    // families named by the tests need to be installed for the reference values to apply.
    explicit FontFile(const char* pattern)
    {
        FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
        FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
        FcDefaultSubstitute(wanted);
        FcResult result;
        FcPattern* found = FcFontMatch(nullptr, wanted, &result);
        FcChar8* file = nullptr;
        // The returned string belongs to the matched pattern, so it is copied into path before
        // that pattern is destroyed.
        if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<const char*>(file);
        if (found)
            FcPatternDestroy(found);
        FcPatternDestroy(wanted);
        // The checks run in order: the library must start and a path must exist before a face is
        // opened. A failed open leaves the face null, which is_open reports.
        if (FT_Init_FreeType(&m_library) == 0 && !path.empty() && FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0)
            m_face = nullptr;
    }
    ~FontFile()
    {
        // The face is released before the library that owns it.
        if (m_face)
            FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }

    // The metric methods use the face without checking it, so callers must test this first.
    bool is_open() const { return m_face != nullptr; }

    long ascent(long ppem) const { return scaled(os2()->usWinAscent, ppem); }
    long descent(long ppem) const { return scaled(os2()->usWinDescent, ppem); }
    long external_leading(long ppem) const
    {
        const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_HHEA));
        long win_cell = os2()->usWinAscent + os2()->usWinDescent;
        // The hhea descender is normally negative, so subtracting it adds the depth below the
        // baseline.
        long typographic_cell = hhea->Ascender - hhea->Descender;
        // With a line gap of 200, a win cell of 2300 and a typographic cell of 2250, 150 units
        // remain; at 16 pixels on a 2048-unit em that rounds to 1. A negative remainder becomes 0.
        return std::max(0L, scaled(hhea->Line_Gap - (win_cell - typographic_cell), ppem));
    }

    /// The text's width at ppem pixels per em: the sum of the advances, in font
    /// units when ppem is the em size, else hinted to whole pixels.
    long width(const std::wstring& text, long ppem) const
    {
        const bool design = ppem == m_face->units_per_EM;
        // This changes the face's current size, so it is set on each call; a width of 0 means the
        // same as the height.
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(ppem));
        long width = 0;
        for (wchar_t c : text) {
            EXPECT_EQ(FT_Load_Char(m_face, static_cast<FT_ULong>(c), design ? FT_LOAD_NO_SCALE : FT_LOAD_DEFAULT), 0);
            // Unscaled advances are already font units. Scaled ones are in 64ths of a pixel, so
            // adding 32 before the shift rounds to nearest: 480, or 7.5 pixels, becomes 8.
            width += design ? m_face->glyph->advance.x : (m_face->glyph->advance.x + 32) >> 6;
        }
        return width;
    }

    /// The pair's kerning from the 'kern' table, at ppem pixels per em.
    long kerning(wchar_t first, wchar_t second, long ppem) const
    {
        FT_Vector amount {};
        // Unscaled kerning does not depend on the pixel size last set by width. The amount starts
        // at zero, so a pair without kerning yields 0.
        FT_Get_Kerning(m_face, FT_Get_Char_Index(m_face, static_cast<FT_ULong>(first)),
            FT_Get_Char_Index(m_face, static_cast<FT_ULong>(second)), FT_KERNING_UNSCALED, &amount);
        return scaled(amount.x, ppem);
    }

    std::string path;

private:
    // The table belongs to the face and must not be freed here.
    const TT_OS2* os2() const { return static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2)); }
    long scaled(long units, long ppem) const
    {
        // Rounding is to nearest with halves away from zero, so negative kerning mirrors positive:
        // -152 units at 16 pixels on a 2048-unit em is -1.19, giving -1.
        return std::lround(static_cast<double>(units) * static_cast<double>(ppem) / m_face->units_per_EM);
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

TEST(FontMeasurement, MetricsAndWidthsMatchTheFontFiles)
{
    struct Case {
        const char* what;
        zel::logical_font description;
        const char* file;
        // This must agree with the size in the description at 96 pixels per inch: 12 points are
        // 16, and half an inch is 48.
        long ppem;
    };
    const zel::unit normal = zel::logical_font::fw_normal;
    // At 1536 points on 96 pixels per inch, 2048 pixels per em: one font unit is one pixel.
    const std::vector<Case> cases {
        { "font units", zel::logical_font(zel::unit(1536, zel::unit_points), L"Liberation Sans", normal, 0),
            "Liberation Sans", 2048 },
        { "12 points", zel::logical_font(zel::unit(12, zel::unit_points), L"Liberation Sans", normal, 0),
            "Liberation Sans", 16 },
        { "bold", zel::logical_font(zel::unit(16, zel::unit_pixels), L"Liberation Sans", zel::logical_font::fw_bold, 0),
            "Liberation Sans:bold", 16 },
        { "10 millimetres", zel::logical_font(zel::unit(10, zel::unit_millimetres), L"Liberation Serif", normal, 0),
            "Liberation Serif", 37 },
        { "half an inch", zel::logical_font(zel::unit(0.5, zel::unit_inches), L"DejaVu Sans", normal, 0),
            "DejaVu Sans", 48 },
        { "fixed pitch", zel::logical_font(zel::unit(20, zel::unit_pixels), L"Liberation Mono", normal, 0),
            "Liberation Mono", 20 },
    };
    const std::wstring text = L"Kavelin AV, WAVY jumps";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FontFile file(c.file);
        ASSERT_TRUE(file.is_open()) << c.file;
        zel::test::TestDevice device(L"TestDevice", 96);
        std::shared_ptr<zel::Font> font = device.create_font(c.description);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->face(), c.description.face);

        // Ascent and descent are rounded separately and then added. Rounding their sum could
        // differ by a pixel: 14.4 and 3.4 give 14 + 3 = 17, while 17.8 would give 18.
        const long height = file.ascent(c.ppem) + file.descent(c.ppem);
        EXPECT_EQ(font->get_ascent(), file.ascent(c.ppem));
        EXPECT_EQ(font->get_descent(), file.descent(c.ppem));
        EXPECT_EQ(font->get_height(), height);
        EXPECT_EQ(font->get_extenal_leading(), file.external_leading(c.ppem));
        EXPECT_EQ(font->get_full_height(), height + file.external_leading(c.ppem));

        const std::pair<long, long> extent(file.width(text, c.ppem), height);
        EXPECT_EQ(font->calc_rect(text), extent);
        EXPECT_EQ(device.calc_text(text, font), extent);
        EXPECT_EQ(device.get_kerning_pair(L'A', L'V', font), file.kerning(L'A', L'V', c.ppem));
        EXPECT_EQ(font->kerning(L'x', L'x', &device), 0);

        // With the font selected, text without a font and the font-height units use it.
        device.select_font(font);
        EXPECT_EQ(device.calc_text(text, nullptr), extent);
        EXPECT_EQ(zel::to_pixels_y(zel::unit(1, zel::unit_font_height), device), height);
        EXPECT_EQ(zel::to_pixels_x(zel::unit(1, zel::unit_half_font_height), device), height / 2);
    }
}

}
