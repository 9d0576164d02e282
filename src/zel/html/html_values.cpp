/*
 * Turns the text of HTML attributes into the values that layout works with, and numbers into list
 * markers and colour text. Attribute text comes from a libxml2 tree node or from the name and
 * value pairs of a start tag; both ways go through append_utf8 and trim, so the parsers receive
 * wide text without outer white space. The parsers keep no state and mostly answer unknown input
 * with a default instead of an error. parse_color is the exception, with a null result for a
 * malformed hexadecimal form.
 */
#include "src/zel/html/html_values.h"

#include "src/rtl/convert.h"
#include "src/zel/rich_format/rf_cell.h"

#include <libxml/HTMLtree.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <wchar.h>
#include <cwctype>
#include <iterator>
#include <limits>

namespace zel::html {

namespace {

// The channels are long so that they can be assigned straight to the output parameters of
// get_color_from_name.
struct named_colour {
    const wchar_t* name;
    long red;
    long green;
    long blue;
};

// The named colours of CSS Color Level 3 without the seven alternative spellings
// darkgrey, darkslategrey, dimgrey, grey, lightgray, lightslategrey and slategrey.
constexpr named_colour k_colours[] = {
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
// Guards against a lost or doubled row. The order of the rows is free, because the lookup scans
// them from the start.
static_assert(std::size(k_colours) == 140);

// Knows lower-case letters only, so parse_color lowers its text first. The result is 0 to 15, or
// -1 for any other character, which the caller can test with a single comparison.
int hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

// Works in place. The end is cut before the front so that erasing the front moves fewer
// characters. Text of nothing but white space is already empty after the first cut, and the second
// loop then stops at once.
void trim(std::wstring& value)
{
    std::size_t last = value.size();
    while (last > 0 && std::iswspace(static_cast<wint_t>(value[last - 1])))
        --last;
    value.erase(last);
    std::size_t first = 0;
    while (first < value.size() && std::iswspace(static_cast<wint_t>(value[first])))
        ++first;
    value.erase(0, first);
}

// Leaves its argument alone and copies just the part that is kept. The second loop stops at first,
// so for blank text both bounds meet and the result is empty.
std::wstring trimmed(const std::wstring& value)
{
    std::size_t first = 0;
    std::size_t last = value.size();
    while (first < last && std::iswspace(static_cast<wint_t>(value[first])))
        ++first;
    while (last > first && std::iswspace(static_cast<wint_t>(value[last - 1])))
        --last;
    return value.substr(first, last - first);
}

}

// Alternates between copying a run of ASCII and converting a step of up to 32 wide characters,
// until the end of the text or a sequence that stops the converter. Text already in the target
// stays in front, so calls can be chained.
void append_utf8(std::wstring& to, const char* utf8)
{
    if (!utf8 || !*utf8)
        return;
    const char* from = utf8;
    const char* end = utf8 + std::strlen(utf8);
    // No byte gives more than one wide character.
    to.reserve(to.size() + static_cast<std::size_t>(end - from));
    while (from < end) {
        // Plain ASCII is the same in both forms; only the rest needs converting.
        const char* plain = from;
        // The cast matters: where char is signed, a byte of 0x80 or more is negative and would
        // pass for ASCII without it.
        while (from < end && static_cast<unsigned char>(*from) < 0x80)
            ++from;
        const std::size_t at = to.size();
        to.resize(at + static_cast<std::size_t>(from - plain));
        std::copy(plain, from, to.begin() + static_cast<std::ptrdiff_t>(at));
        if (from == end)
            return;
        // A fixed buffer is enough for text of any length, since the outer loop resumes at
        // from_next when a step fills up. The converter is given everything up to the end, so a
        // step may also take in ASCII that follows.
        wchar_t step[32];
        const char* from_next = from;
        wchar_t* to_next = step;
        const int result = kav::intenal::utf8_2_ucs2(from, end, from_next, step, step + 32, to_next);
        // Appended before the result is looked at, so that characters converted ahead of a bad
        // sequence are kept.
        to.append(step, static_cast<std::size_t>(to_next - step));
        // The last condition prevents an endless loop when the converter consumes nothing.
        if (result == 2 || result == 3 || from_next == from)
            return;
        from = from_next;
    }
}

std::wstring get_attribute(xmlNodePtr node, const char* name)
{
    if (!node || !name)
        return {};
    const auto* wanted = reinterpret_cast<const xmlChar*>(name);
    std::wstring text;
    // An attribute of one text is read where it is; anything else through a copy.
    const xmlAttr* attribute = xmlHasProp(node, wanted);
    // Neither set nor given a default: xmlGetProp, which looks in the same
    // places, would find nothing either. Most attributes asked for are such.
    if (!attribute)
        return text;
    // xmlHasProp can also return a default declared in the document type, which is a declaration
    // and no attribute node. The type check sends that case to xmlGetProp.
    const xmlNode* only = attribute && attribute->type == XML_ATTRIBUTE_NODE ? attribute->children : nullptr;
    // Several children occur when the value holds entity references; xmlGetProp then joins the
    // pieces into one text.
    if (only && !only->next && only->type == XML_TEXT_NODE && only->content) {
        append_utf8(text, reinterpret_cast<const char*>(only->content));
    } else {
        xmlChar* value = xmlGetProp(node, wanted);
        if (!value)
            return {};
        append_utf8(text, reinterpret_cast<const char*>(value));
        // xmlGetProp hands over a copy that belongs to the caller and has to be released with
        // xmlFree.
        xmlFree(value);
    }
    trim(text);
    return text;
}

// Scans the pairs from the front, so the first attribute of that name decides. Missing attributes,
// a null name and an absent attribute array all give empty text.
std::wstring get_attribute(const element& node, const char* name)
{
    if (!node.attributes || !name)
        return {};
    const auto* wanted = reinterpret_cast<const xmlChar*>(name);
    // The loop ends on a null name, not on a null value: a null in the second place is an
    // attribute written without a value, and more pairs may follow it.
    for (const xmlChar** pair = node.attributes; pair[0]; pair += 2) {
        // The comparison is exact, so the wanted name has to be in lower case, as libxml2's HTML
        // parser delivers attribute names.
        if (!xmlStrEqual(pair[0], wanted))
            continue;
        // A value left out reads as libxml2's tree gives it: the name for an
        // attribute that is a flag of HTML, empty for any other.
        const xmlChar* value = pair[1];
        // A bare "checked" therefore reads as "checked", while a bare "href" stays null and
        // append_utf8 turns it into empty text.
        if (!value && htmlIsBooleanAttr(pair[0]))
            value = pair[0];
        std::wstring text;
        append_utf8(text, reinterpret_cast<const char*>(value));
        trim(text);
        return text;
    }
    return {};
}

std::shared_ptr<ColorT> parse_color(const std::wstring& value)
{
    // Alpha, red, green, blue. Opaque black is the starting value and remains the result for an
    // unknown name or a '#' form of another length, such as "#102".
    long channels[4] = { 255, 0, 0, 0 };
    std::wstring v = value;
    // hex_digit accepts lower case only, so "#FF0000" would be refused without this step.
    for (wchar_t& c : v)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!v.empty() && v[0] == L'#') {
        if (v.size() == 7 || v.size() == 9) {
            // Six digits carry no alpha, so filling starts at red and alpha keeps 255. Eight
            // digits start at alpha.
            const int first = v.size() == 7 ? 1 : 0;
            for (int i = first; i < 4; ++i) {
                // For "#102030" first is 1, so channel 1 reads positions 1 and 2 (0x10), channel 2
                // positions 3 and 4, channel 3 positions 5 and 6. For "#80102030" channel 0 takes
                // positions 1 and 2, giving an alpha of 128.
                const std::size_t at = 1 + static_cast<std::size_t>(i - first) * 2;
                const int high = hex_digit(v[at]);
                const int low = hex_digit(v[at + 1]);
                // One bad digit discards the whole colour, including channels already read, so
                // that a caller can tell it from black and leave its own colour in place.
                if (high < 0 || low < 0)
                    return nullptr;
                channels[i] = high * 16 + low;
            }
        }
    } else {
        // The result can be ignored because a failed lookup does not write to the channels, which
        // are still black.
        get_color_from_name(v.c_str(), channels[1], channels[2], channels[3]);
    }
    return std::make_shared<ColorT>(channels[0], channels[1], channels[2], channels[3]);
}

bool get_color_from_name(const wchar_t* name, long& red, long& green, long& blue)
{
    if (!name)
        return false;
    for (const named_colour& colour : k_colours) {
        // Case is ignored here as well, for callers that pass a name without lowering it as
        // parse_color does.
        if (wcscasecmp(colour.name, name) == 0) {
            red = colour.red;
            green = colour.green;
            blue = colour.blue;
            return true;
        }
    }
    return false;
}

// Compares the text as it stands. get_attribute has removed outer white space but not changed the
// case, so "Center" gives 0.
int parse_align(const std::wstring& value)
{
    if (value == L"left")
        return 1;
    if (value == L"right")
        return 2;
    if (value == L"center")
        return 3;
    if (value == L"justify")
        return 4;
    return 0;
}

// The codes do not follow the order from top to bottom: middle is 3 and bottom is 2.
int parse_valign(const std::wstring& value)
{
    if (value == L"top")
        return 1;
    if (value == L"middle")
        return 3;
    if (value == L"bottom")
        return 2;
    return 0;
}

void apply_align(const std::shared_ptr<rf::ContainerCell>& container, xmlNodePtr node)
{
    const std::wstring align = get_attribute(node, "align");
    // A missing or blank attribute leaves the container as it was, whereas an unknown word is not
    // empty and sets alignment 0.
    if (container && !align.empty())
        container->set_alignment(parse_align(align));
}

void apply_align(const std::shared_ptr<rf::ContainerCell>& container, const element& node)
{
    const std::wstring align = get_attribute(node, "align");
    if (container && !align.empty())
        container->set_alignment(parse_align(align));
}

unit parse_length(const std::wstring& value)
{
    const std::wstring v = trimmed(value);
    // The number and the unit are found separately: wcstod reads from the front, and the loop
    // below looks for the first character that cannot be part of a plain number. Text without a
    // number gives 0, so "em" is 0 font heights. In "1e9" wcstod takes the exponent, the loop
    // stops at 'e', and since '9' makes no unit the result is 1000000000 pixels.
    const double number = std::wcstod(v.c_str(), nullptr);
    std::size_t at = 0;
    // Signs and decimal points belong to the number, so "1.5em" reads as 1.5 font heights.
    while (at < v.size()
        && (std::iswdigit(static_cast<wint_t>(v[at])) || std::iswspace(static_cast<wint_t>(v[at])) || v[at] == L'+'
            || v[at] == L'-' || v[at] == L'.'))
        ++at;
    // Covers plain numbers and also empty text, which reads as 0 pixels.
    if (at == v.size())
        return unit(number, unit_pixels);
    const wchar_t first = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(v[at])));
    // Zero stands for a missing second letter, so "5p" matches no unit and falls through to
    // pixels.
    const wchar_t second = at + 1 < v.size() ? static_cast<wchar_t>(std::towlower(static_cast<wint_t>(v[at + 1]))) : 0;
    if (first == L'%')
        return unit(number, unit_percent);
    if (first == L'p' && second == L't')
        return unit(number, unit_points);
    if (first == L'e' && second == L'm')
        return unit(number, unit_font_height);
    if (first == L'e' && second == L'x')
        return unit(number, unit_half_font_height);
    if (first == L'i' && second == L'n')
        return unit(number, unit_inches);
    // "px" ends here together with unknown units, so it needs no test of its own.
    return unit(number, unit_pixels);
}

// "10 pt" gives 10 and "pt", and "7" gives 7 with an empty suffix. A sign is not a digit: "+1"
// gives 0 and the suffix "+1", which leaves relative sizes to the caller.
font_size_value split_font_size(const std::wstring& value)
{
    std::size_t at = 0;
    while (at < value.size() && std::iswdigit(static_cast<wint_t>(value[at])))
        ++at;
    // wtol32 gives 0 for an empty run of digits and saturates a run that is too long for 32 bits.
    const long number = wtol32(value.substr(0, at));
    while (at < value.size() && std::iswspace(static_cast<wint_t>(value[at])))
        ++at;
    return { number, value.substr(at) };
}

std::wstring to_roman(int n, bool upper)
{
    if (n <= 0)
        return {};
    if (n >= 1000000)
        return std::to_wstring(n);
    const wchar_t* letters = upper ? L"MDCLXVI" : L"mdclxvi";
    // Thousands are simply repeated, so 3000 gives MMM. The limit above keeps this at 999 letters
    // at most.
    std::wstring text(static_cast<std::size_t>(n / 1000), letters[0]);
    // One decimal digit with its one, five and ten letters.
    auto digit = [&](int d, wchar_t one, wchar_t five, wchar_t ten) {
        // Nine is the one digit written by subtraction. Four becomes four ones.
        if (d == 9) {
            text += one;
            text += ten;
        } else if (d >= 5) {
            text += five;
        }
        // Adds the ones after a possible five: 8 gives the five and three ones, 4 gives four ones,
        // 0 gives nothing.
        if (d != 5 && d != 9)
            text.append(static_cast<std::size_t>(d % 5), one);
    };
    // For 1994 the thousands gave M, the digits 9, 9 and 4 add CM, XC and IIII, and the result is
    // MCMXCIIII.
    digit(n % 1000 / 100, letters[2], letters[1], letters[0]);
    digit(n % 100 / 10, letters[4], letters[3], letters[2]);
    digit(n % 10, letters[6], letters[5], letters[4]);
    return text;
}

std::wstring to_alpha(int n, bool lower)
{
    std::wstring text;
    const wchar_t a = lower ? L'a' : L'A';
    // Taking one off before the division makes the digits run from 1 to 26 with no zero. For 28,
    // 27 % 26 gives b and 27 / 26 leaves 1, which puts a in front: "ab". For 52 the result is
    // "az". Letters are found from the last to the first, hence the insertion at the front.
    for (long value = n; value > 0; value = (value - 1) / 26)
        text.insert(text.begin(), static_cast<wchar_t>(a + (value - 1) % 26));
    return text;
}

std::int32_t wtol32(const std::wstring& value)
{
    // wcstoll saturates at the 64-bit limits itself, so even a number too long for 64 bits arrives
    // with the right sign and is clamped below.
    const long long read = std::wcstoll(value.c_str(), nullptr, 10);
    if (read > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (read < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(read);
}

std::wstring colour_text(const long* argb)
{
    // Exactly '#', eight digits and the terminator. The masks keep each channel to two digits,
    // without which a larger value would not fit. 255, 16, 32, 48 gives "#ff102030", which
    // parse_color reads back to the same channels.
    wchar_t text[10];
    std::swprintf(text, 10, L"#%02lx%02lx%02lx%02lx", argb[0] & 0xFF, argb[1] & 0xFF, argb[2] & 0xFF,
        argb[3] & 0xFF);
    return text;
}

}
