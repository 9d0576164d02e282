/*
 * Checks text layout and drawing in exact pixels on a recording test device. The fixture selects a
 * font, lays text out into one shared result, and hands back the visible text of each line for
 * comparison. Tests then read positions and heights from that same result, so they see only the
 * latest layout. The drawing test passes it on to the device and takes back what was drawn.
 */
#include "src/rtl/rect.h"
#include "src/zel/color.h"
#include "src/zel/rich_format/rf_text.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace zel {
namespace {

using test::TestDevice;

/// Text set on a device with fixed metrics: 16-pixel characters that advance
/// 8 pixels with a descent of 4, and the pair A V kerned by -2.
class TextLayout : public ::testing::Test {
protected:
    TextLayout()
    {
        // The metrics make every expected number below exact; without a selected font the layout
        // would stay empty.
        device.fixed_metrics = true;
        logical_font description;
        description.size = unit(16, unit_pixels);
        description.face = L"Fixed";
        device.select_font(device.create_font(description));
    }

    /// The visible characters of each line.
    std::vector<std::wstring> lines(const std::wstring& text, long width, const txt_paragraph* paragraph = nullptr)
    {
        calc_text(device, width, format, paragraph, text.c_str(), static_cast<long>(text.size()));
        std::vector<std::wstring> result;
        // Runs on across lines, because the records carry no index of their own here: they must
        // follow the text in order, hidden spaces and line ends included.
        std::size_t k = 0;
        for (const txt_line& line : format.lines) {
            std::wstring visible;
            for (const txt_char& record : line.chars) {
                if (record.visible)
                    visible += text[k];
                ++k;
            }
            result.push_back(visible);
        }
        EXPECT_EQ(k, text.size()) << "one record per character";
        return result;
    }

    TestDevice device;
    txt_format format;
};

TEST_F(TextLayout, BreaksWhereTheClassesAllow)
{
    // A width of 40 holds five characters. "ab,cdef" is cut after the fifth because a comma
    // between letters gives no break, while "x-ab.cd" breaks early, after its hyphen. In "xa-.cd"
    // the full stop after the hyphen prevents that. Spaces at a break are hidden and never start
    // the next line.
    const struct {
        const wchar_t* text;
        long width;
        std::vector<std::wstring> lines;
    } cases[] = {
        { L"aaa bbb", 48, { L"aaa", L"bbb" } },
        { L"abcdefgh", 40, { L"abcde", L"fgh" } },
        { L"x-ab.cd", 40, { L"x-", L"ab.cd" } },
        { L"xa-.cd", 40, { L"xa-.c", L"d" } },
        { L"ab,cdef", 40, { L"ab,cd", L"ef" } },
        { L"ab, cdef", 40, { L"ab,", L"cdef" } },
        { L"ab. cdef", 40, { L"ab.", L"cdef" } },
        { L"a)bcdef", 40, { L"a)", L"bcdef" } },
        { L"a?bcdef", 40, { L"a?", L"bcdef" } },
        { L"a]bcdef", 40, { L"a]", L"bcdef" } },
        { L"a\u201Dbcdef", 40, { L"a\u201D", L"bcdef" } },
        { L"a\u00BBbcdef", 40, { L"a\u00BB", L"bcdef" } },
        { L"abcd   efg", 32, { L"abcd", L"efg" } },
        // A character wider than the line stays alone on it.
        { L"abc", 4, { L"a", L"b", L"c" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(lines(c.text, c.width), c.lines);
    }
}

TEST_F(TextLayout, LineEndsAndParagraphs)
{
    txt_paragraph paragraph;
    paragraph.space_after = unit(5, unit_pixels);
    paragraph.space_before = unit(3, unit_pixels);
    // CR LF ends a paragraph, so both lines get the space before and after, 3 + 16 + 5 = 24. The
    // CR and LF keep records of their own, hence four on the first line.
    EXPECT_EQ(lines(L"ab\r\ncd", 100, &paragraph), std::vector<std::wstring>({ L"ab", L"cd" }));
    ASSERT_EQ(format.lines.size(), 2u);
    EXPECT_EQ(format.lines[0].chars.size(), 4u);
    EXPECT_EQ(format.lines[0].height, 3 + 16 + 5);
    EXPECT_EQ(format.lines[1].height, 3 + 16 + 5);
    EXPECT_EQ(format.lines[1].y, 24);
    EXPECT_EQ(format.lines[1].chars[0].y, 3);
    EXPECT_EQ(format.height, 48);

    // A lone CR stays within the paragraph: the space before goes to its first line only and the
    // space after to its last.
    EXPECT_EQ(lines(L"ab\rcd", 100, &paragraph), std::vector<std::wstring>({ L"ab", L"cd" }));
    ASSERT_EQ(format.lines.size(), 2u);
    EXPECT_EQ(format.lines[0].height, 3 + 16);
    EXPECT_EQ(format.lines[1].height, 16 + 5);
    EXPECT_EQ(format.lines[1].chars[0].y, 0);

    // A CR alone ends a line that is then justified; the paragraph's last line is not.
    paragraph.alignment = 4;
    EXPECT_EQ(lines(L"a b\rc d", 100, &paragraph), std::vector<std::wstring>({ L"a b", L"c d" }));
    EXPECT_EQ(format.lines[0].chars[2].x, 100 - 8);
    EXPECT_EQ(format.lines[1].chars[2].x, 16);
}

TEST_F(TextLayout, JustifiesFromTheLastSpaceBackwards)
{
    txt_paragraph paragraph;
    paragraph.alignment = 4;
    const struct {
        long width;
        long b;
        long c;
    } cases[] = { { 80, 24 + 8, 48 + 16 }, { 81, 24 + 9, 48 + 17 } };
    // "aa bb cc" takes 64 pixels. At width 80 the spare 16 give each of the two gaps 8. At 81 the
    // spare is 17: the last gap takes 17 / 2 = 8 and the first gets the remaining 9, so b moves by
    // 9 and c by 17.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(lines(L"aa bb cc dd", c.width, &paragraph), std::vector<std::wstring>({ L"aa bb cc", L"dd" }));
        // The stored width stays that of the text before it is spread.
        EXPECT_EQ(format.lines[0].width, 64);
        EXPECT_EQ(format.lines[0].chars[3].x, c.b);
        EXPECT_EQ(format.lines[0].chars[6].x, c.c);
        EXPECT_EQ(format.lines[1].chars[0].x, 0);
    }
}

TEST_F(TextLayout, AlignmentMarginsSpacingAndKerning)
{
    txt_paragraph paragraph;
    const struct {
        int alignment;
        long first_x;
    } alignments[] = { { 1, 0 }, { 2, 100 - 16 }, { 3, 42 }, { 9, 0 } };
    // Centring gives (100 - 16) / 2 = 42, and the unknown value 9 falls back to the left.
    for (const auto& c : alignments) {
        SCOPED_TRACE(c.alignment);
        paragraph.alignment = c.alignment;
        lines(L"ab", 100, &paragraph);
        EXPECT_EQ(format.lines[0].chars[0].x, c.first_x);
    }

    txt_paragraph margins;
    margins.indent = unit(10, unit_pixels);
    margins.left_margin = unit(4, unit_pixels);
    margins.right_margin = unit(6, unit_pixels);
    EXPECT_EQ(lines(L"abcd efgh", 50, &margins), std::vector<std::wstring>({ L"abcd", L"efgh" }));
    // The indent replaces the left margin on the first line; added together they would give 14.
    EXPECT_EQ(format.lines[0].chars[0].x, 10);
    EXPECT_EQ(format.lines[1].chars[0].x, 4);

    const struct {
        unit spacing;
        long height;
    } spacings[] = { { unit(1.5, unit_factor), 24 }, { unit(150, unit_percent), 24 }, { unit(20, unit_pixels), 20 },
        { unit(7, unit_points), 7 } };
    // Factor and percent scale the 16-pixel height to 24. An absolute spacing replaces it, even
    // when smaller, as 7 shows.
    for (const auto& c : spacings) {
        SCOPED_TRACE(c.height);
        txt_paragraph spaced;
        spaced.line_spacing = c.spacing;
        lines(L"ab", 100, &spaced);
        EXPECT_EQ(format.lines[0].height, c.height);
    }
    lines(L"ab", 100);
    EXPECT_EQ(format.lines[0].height, 16);

    // Kerning shortens the first A's advance to 6. The pair V A is not kerned, so the last A sits
    // at 6 + 8 = 14.
    lines(L"AVA", 100);
    EXPECT_EQ(format.lines[0].chars[0].width, 6);
    EXPECT_EQ(format.lines[0].chars[1].x, 6);
    EXPECT_EQ(format.lines[0].chars[2].x, 14);
}

TEST_F(TextLayout, NothingWithoutTextOrFont)
{
    // A stale height shows that the layout resets its result even when the text is null and the
    // length is not zero.
    format.height = 99;
    calc_text(device, 100, format, nullptr, nullptr, 5);
    EXPECT_TRUE(format.lines.empty());
    EXPECT_EQ(format.height, 0);
    lines(L"", 100);
    EXPECT_TRUE(format.lines.empty());

    TestDevice bare;
    bare.fixed_metrics = true;
    calc_text(bare, 100, format, nullptr, L"ab", 2);
    EXPECT_TRUE(format.lines.empty());
}

TEST_F(TextLayout, DrawsCharactersAndStopsAtTheClip)
{
    const std::wstring text = L"aa bb";
    // Two characters fit, so the space is hidden at the break and four characters remain to draw.
    lines(text, 16);
    ASSERT_EQ(format.lines.size(), 2u);
    const ColorT red(255, 255, 0, 0);
    // Taking empties the record, so what follows comes from the drawing alone.
    device.take_texts();
    // With a null text the characters come from the layout itself. The second line starts at 20 +
    // 16 = 36.
    draw_text(device, 10, 20, format, red, nullptr, nullptr, -1, 0);
    auto drawn = device.take_texts();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[2].text, L"b");
    EXPECT_EQ(drawn[2].x, 10);
    EXPECT_EQ(drawn[2].y, 36);
    EXPECT_EQ(drawn[0].colour, 0xFFFF0000u);

    // The first line spans 20 to 36 and fits. The second would reach 52, past the clip's bottom at
    // 40, and is left out whole.
    kav::Rect clip(0, 0, 100, 40);
    draw_text(device, 10, 20, format, red, &clip, nullptr, -1, 0);
    drawn = device.take_texts();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text + drawn[1].text, L"aa");

    // Only as many characters as the length allows.
    draw_text(device, 0, 0, format, red, nullptr, text.c_str(), 1, 0);
    EXPECT_EQ(device.take_texts().size(), 1u);
}

}
}
