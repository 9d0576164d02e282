/*
 * Checks the text conversions used for HTML: tag names to codes and back, colour and length
 * strings, alignment keywords, UTF-8 text, font sizes and list numbering. Most tests walk a local
 * table of inputs and expected results, and SCOPED_TRACE names the current row so that a failure
 * inside the loop can be traced to it. ASSERT macros guard results that later lines dereference or
 * depend on, while EXPECT macros let the remaining rows run. The tests share no state, so their
 * order does not matter; one of them parses a small document with libxml2 to obtain real nodes.
 */
#include "src/zel/html/html_tag.h"
#include "src/zel/html/html_values.h"
#include "src/zel/rich_format/rf_cell.h"

#include <libxml/HTMLparser.h>

#include <gtest/gtest.h>

#include <string>

namespace zel::html {
namespace {

// Tag lookup ignores case but needs the exact name: surrounding spaces, near misses such as
// "textnode", the empty string and null must all give 0. Code 112 belongs to "text", one past the
// last element name.
TEST(HtmlTags, CodesAndNames)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {
        { "a", 1 }, { "br", 16 }, { "BR", 16 }, { "bR", 16 }, { "TEXT", 112 }, { "text", 112 }, { "xmp", 111 },
        { "h7", 0 }, { "textnode", 0 }, { " p", 0 }, { "p ", 0 }, { "", 0 }, { nullptr, 0 }, { "TD", 99 },
    };
    for (const auto& c : cases) {
        // The trace needs a printable string, so the null row is replaced by a word here, while
        // get_tag_code still receives the null itself.
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(get_tag_code(c.name), c.code);
    }
    EXPECT_STREQ(get_tag_string(static_cast<nsHTMLTag>(16)), "br");
    // The reverse lookup has no name for 0, for the text code 112, or for values outside the range
    // on either side. So 112 converts in one direction only: "text" gives 112, but 112 gives null.
    for (int code : { 0, 112, 120, -1 })
        EXPECT_EQ(get_tag_string(static_cast<nsHTMLTag>(code)), nullptr) << code;
    // Codes 1 to 111 must survive the round trip from code to name to code, which catches a name
    // placed under the wrong number.
    for (int code = 1; code <= 111; ++code) {
        SCOPED_TRACE(code);
        const char* name = get_tag_string(static_cast<nsHTMLTag>(code));
        // Stops the test on a missing name, because building a std::string from null below would
        // be undefined.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(get_tag_code(name), code);
        if (code > 1) {
            // Names must rise strictly with their codes, which rules out duplicates as well as
            // misplaced entries. The previous name is known to be non-null, since the pass before
            // this one asserted it.
            EXPECT_LT(std::string(get_tag_string(static_cast<nsHTMLTag>(code - 1))), std::string(name));
        }
    }
}

// Holds the full list of accepted colour names with their channels. Spelling matters: the list has
// "darkgray" but "lightgrey", and the opposite spellings are tested as missing further down.
TEST(HtmlColours, EveryNameInOrder)
{
    const struct {
        const wchar_t* name;
        long r, g, b;
    } table[] = {
        { L"aliceblue", 240, 248, 255 },
        { L"antiquewhite", 250, 235, 215 },
        { L"aqua", 0, 255, 255 },
        { L"aquamarine", 127, 255, 212 },
        { L"azure", 240, 255, 255 },
        { L"beige", 245, 245, 220 },
        { L"bisque", 255, 228, 196 },
        { L"black", 0, 0, 0 },
        { L"blanchedalmond", 255, 235, 205 },
        { L"blue", 0, 0, 255 },
        { L"blueviolet", 138, 43, 226 },
        { L"brown", 165, 42, 42 },
        { L"burlywood", 222, 184, 135 },
        { L"cadetblue", 95, 158, 160 },
        { L"chartreuse", 127, 255, 0 },
        { L"chocolate", 210, 105, 30 },
        { L"coral", 255, 127, 80 },
        { L"cornflowerblue", 100, 149, 237 },
        { L"cornsilk", 255, 248, 220 },
        { L"crimson", 220, 20, 60 },
        { L"cyan", 0, 255, 255 },
        { L"darkblue", 0, 0, 139 },
        { L"darkcyan", 0, 139, 139 },
        { L"darkgoldenrod", 184, 134, 11 },
        { L"darkgray", 169, 169, 169 },
        { L"darkgreen", 0, 100, 0 },
        { L"darkkhaki", 189, 183, 107 },
        { L"darkmagenta", 139, 0, 139 },
        { L"darkolivegreen", 85, 107, 47 },
        { L"darkorange", 255, 140, 0 },
        { L"darkorchid", 153, 50, 204 },
        { L"darkred", 139, 0, 0 },
        { L"darksalmon", 233, 150, 122 },
        { L"darkseagreen", 143, 188, 143 },
        { L"darkslateblue", 72, 61, 139 },
        { L"darkslategray", 47, 79, 79 },
        { L"darkturquoise", 0, 206, 209 },
        { L"darkviolet", 148, 0, 211 },
        { L"deeppink", 255, 20, 147 },
        { L"deepskyblue", 0, 191, 255 },
        { L"dimgray", 105, 105, 105 },
        { L"dodgerblue", 30, 144, 255 },
        { L"firebrick", 178, 34, 34 },
        { L"floralwhite", 255, 250, 240 },
        { L"forestgreen", 34, 139, 34 },
        { L"fuchsia", 255, 0, 255 },
        { L"gainsboro", 220, 220, 220 },
        { L"ghostwhite", 248, 248, 255 },
        { L"gold", 255, 215, 0 },
        { L"goldenrod", 218, 165, 32 },
        { L"gray", 128, 128, 128 },
        { L"green", 0, 128, 0 },
        { L"greenyellow", 173, 255, 47 },
        { L"honeydew", 240, 255, 240 },
        { L"hotpink", 255, 105, 180 },
        { L"indianred", 205, 92, 92 },
        { L"indigo", 75, 0, 130 },
        { L"ivory", 255, 255, 240 },
        { L"khaki", 240, 230, 140 },
        { L"lavender", 230, 230, 250 },
        { L"lavenderblush", 255, 240, 245 },
        { L"lawngreen", 124, 252, 0 },
        { L"lemonchiffon", 255, 250, 205 },
        { L"lightblue", 173, 216, 230 },
        { L"lightcoral", 240, 128, 128 },
        { L"lightcyan", 224, 255, 255 },
        { L"lightgoldenrodyellow", 250, 250, 210 },
        { L"lightgreen", 144, 238, 144 },
        { L"lightgrey", 211, 211, 211 },
        { L"lightpink", 255, 182, 193 },
        { L"lightsalmon", 255, 160, 122 },
        { L"lightseagreen", 32, 178, 170 },
        { L"lightskyblue", 135, 206, 250 },
        { L"lightslategray", 119, 136, 153 },
        { L"lightsteelblue", 176, 196, 222 },
        { L"lightyellow", 255, 255, 224 },
        { L"lime", 0, 255, 0 },
        { L"limegreen", 50, 205, 50 },
        { L"linen", 250, 240, 230 },
        { L"magenta", 255, 0, 255 },
        { L"maroon", 128, 0, 0 },
        { L"mediumaquamarine", 102, 205, 170 },
        { L"mediumblue", 0, 0, 205 },
        { L"mediumorchid", 186, 85, 211 },
        { L"mediumpurple", 147, 112, 219 },
        { L"mediumseagreen", 60, 179, 113 },
        { L"mediumslateblue", 123, 104, 238 },
        { L"mediumspringgreen", 0, 250, 154 },
        { L"mediumturquoise", 72, 209, 204 },
        { L"mediumvioletred", 199, 21, 133 },
        { L"midnightblue", 25, 25, 112 },
        { L"mintcream", 245, 255, 250 },
        { L"mistyrose", 255, 228, 225 },
        { L"moccasin", 255, 228, 181 },
        { L"navajowhite", 255, 222, 173 },
        { L"navy", 0, 0, 128 },
        { L"oldlace", 253, 245, 230 },
        { L"olive", 128, 128, 0 },
        { L"olivedrab", 107, 142, 35 },
        { L"orange", 255, 165, 0 },
        { L"orangered", 255, 69, 0 },
        { L"orchid", 218, 112, 214 },
        { L"palegoldenrod", 238, 232, 170 },
        { L"palegreen", 152, 251, 152 },
        { L"paleturquoise", 175, 238, 238 },
        { L"palevioletred", 219, 112, 147 },
        { L"papayawhip", 255, 239, 213 },
        { L"peachpuff", 255, 218, 185 },
        { L"peru", 205, 133, 63 },
        { L"pink", 255, 192, 203 },
        { L"plum", 221, 160, 221 },
        { L"powderblue", 176, 224, 230 },
        { L"purple", 128, 0, 128 },
        { L"red", 255, 0, 0 },
        { L"rosybrown", 188, 143, 143 },
        { L"royalblue", 65, 105, 225 },
        { L"saddlebrown", 139, 69, 19 },
        { L"salmon", 250, 128, 114 },
        { L"sandybrown", 244, 164, 96 },
        { L"seagreen", 46, 139, 87 },
        { L"seashell", 255, 245, 238 },
        { L"sienna", 160, 82, 45 },
        { L"silver", 192, 192, 192 },
        { L"skyblue", 135, 206, 235 },
        { L"slateblue", 106, 90, 205 },
        { L"slategray", 112, 128, 144 },
        { L"snow", 255, 250, 250 },
        { L"springgreen", 0, 255, 127 },
        { L"steelblue", 70, 130, 180 },
        { L"tan", 210, 180, 140 },
        { L"teal", 0, 128, 128 },
        { L"thistle", 216, 191, 216 },
        { L"tomato", 255, 99, 71 },
        { L"turquoise", 64, 224, 208 },
        { L"violet", 238, 130, 238 },
        { L"wheat", 245, 222, 179 },
        { L"white", 255, 255, 255 },
        { L"whitesmoke", 245, 245, 245 },
        { L"yellow", 255, 255, 0 },
        { L"yellowgreen", 154, 205, 50 }
    };
    // Catches a row dropped from or added to the table by accident, which the loop alone would not
    // notice.
    ASSERT_EQ(std::size(table), 140u);
    for (const auto& c : table) {
        SCOPED_TRACE(std::wstring(c.name));
        // Starting from -1, a value no row contains, shows that the lookup wrote all three
        // channels instead of leaving old ones behind.
        long r = -1, g = -1, b = -1;
        ASSERT_TRUE(get_color_from_name(c.name, r, g, b));
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
    // A failed lookup must leave the outputs alone. The sum 7 + 8 + 9 = 24 is checked after each
    // miss, so the same variables serve the whole loop. The last name fails for its trailing
    // space.
    long r = 7, g = 8, b = 9;
    for (const wchar_t* missing : { L"grey", L"lightgray", L"darkslategrey", L"", L"red " }) {
        EXPECT_FALSE(get_color_from_name(missing, r, g, b));
        EXPECT_EQ(r + g + b, 24);
    }
    EXPECT_TRUE(get_color_from_name(L"ALICEBLUE", r, g, b));
    // Packs the channels into one decimal number, three digits each, so a single comparison covers
    // value and order: 240, 248, 255 becomes 240248255.
    EXPECT_EQ(r * 1000000 + g * 1000 + b, 240248255);
}

// Colour values are written alpha first. Six hex digits get alpha FF, eight digits supply their
// own, and a bad hex digit gives null. A name that is not in the table, such as "grey", gives
// opaque black and not null. For a known name the channels follow the table: slategray is 112,
// 128, 144, hence 0xFF708090.
TEST(HtmlColours, Values)
{
    const struct {
        const wchar_t* value;
        bool some;
        std::uint32_t argb;
    } cases[] = {
        { L"#FF0000", true, 0xFFFF0000 }, { L"#ff0000", true, 0xFFFF0000 }, { L"red", true, 0xFFFF0000 },
        { L"#80FF0000", true, 0x80FF0000 }, { L"#F00", true, 0xFF000000 }, { L"#GG0000", false, 0 },
        { L"#12345G", false, 0 }, { L"transparent", true, 0xFF000000 }, { L"", true, 0xFF000000 },
        { L"AliceBlue", true, 0xFFF0F8FF }, { L"slategray", true, 0xFF708090 }, { L"grey", true, 0xFF000000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.value));
        const auto colour = parse_color(c.value);
        // Rows that expect null end here; their argb column is only a filler and is not compared.
        ASSERT_EQ(colour != nullptr, c.some);
        if (colour) {
            EXPECT_EQ(colour->argb(), c.argb);
        }
    }
}

// The number is returned as written and the suffix only selects the kind, so "3ex" stays 3 and is
// not halved by the parser. An unknown suffix, as in "7q", or no suffix at all means pixels, and
// empty text is 0 pixels. Suffixes ignore case, and spaces around or inside the value are skipped.
TEST(HtmlValues, Lengths)
{
    const struct {
        const wchar_t* value;
        double number;
        long kind;
    } cases[] = {
        { L"10", 10, unit_pixels }, { L"10 pt", 10, unit_points }, { L"50%", 50, unit_percent },
        { L"2em", 2, unit_font_height }, { L"3ex", 3, unit_half_font_height }, { L"1in", 1, unit_inches },
        { L"7q", 7, unit_pixels }, { L"", 0, unit_pixels }, { L"12PX", 12, unit_pixels },
        // Signs and decimal points are part of the number.
        { L"1.5em", 1.5, unit_font_height }, { L"33.3%", 33.3, unit_percent }, { L"-2pt", -2, unit_points },
        { L"  4in  ", 4, unit_inches },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.value));
        const unit length = parse_length(c.value);
        // Compares with a tolerance of a few units in the last place, since a fraction such as
        // 33.3 has no exact binary form.
        EXPECT_DOUBLE_EQ(length.value, c.number);
        EXPECT_EQ(length.kind, c.kind);
    }
}

TEST(HtmlValues, AlignmentsAndAttributes)
{
    EXPECT_EQ(parse_align(L"left"), 1);
    EXPECT_EQ(parse_align(L"right"), 2);
    EXPECT_EQ(parse_align(L"center"), 3);
    EXPECT_EQ(parse_align(L"justify"), 4);
    // Unlike tag names, colours and length suffixes, alignment keywords are case-sensitive; an
    // unrecognised word gives 0.
    EXPECT_EQ(parse_align(L"Center"), 0);
    EXPECT_EQ(parse_valign(L"top"), 1);
    EXPECT_EQ(parse_valign(L"bottom"), 2);
    EXPECT_EQ(parse_valign(L"middle"), 3);
    EXPECT_EQ(parse_valign(L"baseline"), 0);

    // The escapes spell UTF-8 bytes: C3 A9 is U+00E9, and F0 9F 98 80 is U+1F600. The padded align
    // value tests trimming, and the empty one on the div tests the case without a usable value.
    const char html[] = "<p align=\"  center \" title=\"caf\xC3\xA9 \xF0\x9F\x98\x80\">x</p><div align=\"\">y</div>";
    // The length leaves out the literal's terminating zero. The options silence parser messages
    // and forbid network access.
    htmlDocPtr document = htmlReadMemory(html, sizeof html - 1, nullptr, "UTF-8",
        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    // The source has no html or body tags; the parser adds them, so the root's first child is the
    // body and the paragraph is the first node in it. The name check below confirms that path.
    xmlNodePtr body = xmlDocGetRootElement(document)->children;
    xmlNodePtr p = body->children;
    ASSERT_STREQ(reinterpret_cast<const char*>(p->name), "p");
    EXPECT_EQ(get_attribute(p, "align"), L"center");
    EXPECT_EQ(get_attribute(p, "title"), L"caf\u00E9 \U0001F600");
    EXPECT_EQ(get_attribute(p, "missing"), L"");
    auto container = std::make_shared<rf::ContainerCell>();
    // The padded "center" arrives trimmed and sets alignment 3.
    apply_align(container, p);
    EXPECT_EQ(container->format().alignment, 3);
    // Moves the alignment to 2 first, so that the empty align of the div can be seen to change
    // nothing: neither 3 nor 0 may appear.
    container->set_alignment(2);
    apply_align(container, p->next);
    EXPECT_EQ(container->format().alignment, 2);
    xmlFreeDoc(document);

    // Text is appended to what the string already holds. FF can never occur in UTF-8, so decoding
    // stops there: "ok" is kept and "more" is dropped. Null adds nothing, and the run of 100
    // letters checks longer input.
    std::wstring text = L"<";
    append_utf8(text, "ok\xFF\xFEmore");
    EXPECT_EQ(text, L"<ok");
    append_utf8(text, nullptr);
    append_utf8(text, std::string(100, 'z').c_str());
    EXPECT_EQ(text, L"<ok" + std::wstring(100, L'z'));

    // Only leading digits count as the number. The sign in "+1 pt" therefore leaves number 0 and
    // the whole text as suffix, while "10 pt" splits into 10 and "pt" with the space removed.
    const auto size = split_font_size(L"+1 pt");
    EXPECT_EQ(size.number, 0);
    EXPECT_EQ(size.suffix, L"+1 pt");
    const auto ten = split_font_size(L"10 pt");
    EXPECT_EQ(ten.number, 10);
    EXPECT_EQ(ten.suffix, L"pt");
}

// Roman numerals here write fours by repetition but nines by subtraction: 14 is XIIII, 40 is XXXX,
// and 1999 is M, CM, XC, IX. Zero and negative numbers give empty text, and from 1000000 upwards
// plain decimal digits are used.
TEST(HtmlValues, Numbering)
{
    const struct {
        int n;
        bool upper;
        const wchar_t* roman;
    } romans[] = {
        { 4, false, L"iiii" }, { 9, true, L"IX" }, { 14, true, L"XIIII" }, { 3000, true, L"MMM" }, { 0, true, L"" },
        { -5, true, L"" }, { 1999, true, L"MCMXCIX" }, { 40, true, L"XXXX" }, { 400, true, L"CCCC" },
        { 666, false, L"dclxvi" }, { 999999, true, nullptr }, { 1000000, true, L"1000000" },
        { 2147483647, true, L"2147483647" },
    };
    for (const auto& c : romans) {
        SCOPED_TRACE(c.n);
        // A null entry marks 999999, the largest number written in Roman form, whose text is built
        // here: 999 times M for 999000, then CMXCIX for 999.
        const std::wstring expected = c.roman ? std::wstring(c.roman) : std::wstring(999, L'M') + L"CMXCIX";
        EXPECT_EQ(to_roman(c.n, c.upper), expected);
    }
    // Letters count without a zero digit, so z (26) is followed by aa (27). Two letters reach 26 *
    // 26 + 26 = 702, which is zz, and 703 starts aaa. The flag selects lower case here, whereas
    // the one for Roman numerals selects upper case.
    const struct {
        int n;
        bool lower;
        const wchar_t* letters;
    } alphas[] = {
        { 1, true, L"a" }, { 26, true, L"z" }, { 27, true, L"aa" }, { 52, false, L"AZ" }, { 53, true, L"ba" },
        { 702, true, L"zz" }, { 703, true, L"aaa" }, { 0, true, L"" }, { -3, true, L"" },
    };
    for (const auto& c : alphas) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(to_alpha(c.n, c.lower), c.letters);
    }
    // Values beyond 32 bits stick at the nearest limit instead of wrapping, even when the digits
    // would overflow 64 bits.
    EXPECT_EQ(wtol32(L"2147483647"), 2147483647);
    EXPECT_EQ(wtol32(L"2147483648"), 2147483647);
    EXPECT_EQ(wtol32(L"99999999999999999999"), 2147483647);
    // The minimum is written as a subtraction because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    EXPECT_EQ(wtol32(L"-2147483649"), -2147483647 - 1);
    EXPECT_EQ(wtol32(L"  -12abc"), -12);
    EXPECT_EQ(wtol32(L"x"), 0);
}

}
}
