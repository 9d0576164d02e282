#include "src/zel/font.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/// A font with fixed metrics: every character is 7 pixels wide.
class FixedFont : public zel::Font {
public:
    FixedFont(long height, long leading)
    {
        m_height = height;
        m_ascent = height - 3;
        m_descent = 3;
        m_external_leading = leading;
    }
    std::pair<long, long> measure(const wchar_t*, long length) override
    {
        ++measured;
        return { 7 * length, m_height };
    }
    void draw(const wchar_t*, long length, long, long, const zel::Color*) override { drawn += length; }
    long kerning(wchar_t, wchar_t, zel::RenderDevice*) override { return 0; }

    int measured = 0;
    long drawn = 0;
};

TEST(Units, ConvertToPixels)
{
    zel::test::TestDevice device(L"TestDevice", 96);
    struct Case {
        zel::unit length;
        long pixels;
    };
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
        EXPECT_EQ(zel::to_pixels_x(c.length, &device), c.pixels);
        EXPECT_EQ(zel::to_pixels_y(c.length, device), c.pixels);
    }
}

TEST(Units, FontHeightsComeFromTheSelectedFont)
{
    zel::test::TestDevice device;
    device.select_font(std::make_shared<FixedFont>(17, 2));
    EXPECT_EQ(zel::to_pixels_y(zel::unit(3.0, zel::unit_font_height), &device), 17);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(1.0, zel::unit_font_height), &device), 17);
    EXPECT_EQ(zel::to_pixels_x(zel::unit(1.0, zel::unit_half_font_height), &device), 8);
}

TEST(Units, WithoutDeviceTheValueIsTruncated)
{
    EXPECT_EQ(zel::to_pixels_x(zel::unit(12, zel::unit_points), nullptr), 12);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(-3.9, zel::unit_inches), nullptr), -3);
    EXPECT_EQ(zel::to_pixels_y(zel::unit(2, zel::unit_font_height), nullptr), 2);
}

TEST(LogicalFont, ConstructorsAndWeights)
{
    zel::logical_font plain;
    EXPECT_EQ(plain.mask, 0xCu);
    EXPECT_EQ(plain.weight.value, 100);
    EXPECT_EQ(plain.weight.kind, zel::unit_percent);
    EXPECT_EQ(plain.size.kind, zel::unit_pixels);
    EXPECT_EQ(plain.style, 0);

    zel::logical_font full(zel::unit(12, zel::unit_points), L"Liberation Sans", zel::logical_font::fw_bold,
        zel::logical_font::italic);
    EXPECT_EQ(full.mask, 0xFu);
    EXPECT_EQ(full.face, L"Liberation Sans");

    zel::logical_font style_only(zel::logical_font::underline);
    EXPECT_EQ(style_only.mask, 8u);
    EXPECT_EQ(style_only.weight.value, 0);
    EXPECT_EQ(style_only.weight.kind, zel::unit_pixels);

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
    base.mask = 0xC;
    base.combine(zel::logical_font(zel::logical_font::italic));
    EXPECT_EQ(base.style, zel::logical_font::italic);
    EXPECT_EQ(base.size.value, 10);
    EXPECT_EQ(base.face, L"DejaVu Sans");
    EXPECT_EQ(base.weight.value, 75);
    EXPECT_EQ(base.mask, 0xCu);

    zel::logical_font unset(zel::unit(30, zel::unit_pixels), L"Other", zel::logical_font::fw_heavy, 7);
    unset.mask = 0;
    base.combine(unset);
    EXPECT_EQ(base.face, L"DejaVu Sans");
    EXPECT_EQ(base.style, zel::logical_font::italic);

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

}
