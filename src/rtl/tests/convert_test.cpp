/*
 * Checks the text converters at three levels: the pointer-based functions, the locale facets and
 * the whole-string helpers. The pointer-based ones answer 0 when all was converted, 1 when they
 * stopped for lack of room or input, and 2 on something they cannot convert, and they report how
 * far they got through two "next" pointers. The facet tests expect the same stopping points
 * through the standard library's interface. The whole-string helpers never stop: what is malformed
 * becomes U+FFFD in the result.
 */
#include "src/rtl/convert.h"
#include "src/rtl/unicode.h"
#include "src/rtl/utf8ctype.h"
#include "src/rtl/utf8ucs2codecvt.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using kav::intenal::ucs2_2_ansi;
using kav::intenal::ucs2_2_any;
using kav::intenal::ucs2_2_utf8;
using kav::intenal::ucs2_2_win1251;
using kav::intenal::utf8_2_ucs2;
using kav::intenal::win_2_any;
using kav::intenal::win_2_utf8;

// "Мир" (peace) in the encodings the converters meet.
const std::u16string mir16 = u"\u041C\u0438\u0440";
const std::wstring mir = L"\u041C\u0438\u0440";
// Two bytes for each letter, so an odd number of bytes ends inside one.
const std::string mir8 = "\xD0\x9C\xD0\xB8\xD1\x80";
const std::string mir866 = "\x8C\xA8\xE0";
const std::string mir1251 = "\xCC\xE8\xF0";

// What one conversion answered, with consumed counted in source units and not in characters. No
// field depends on Unit; it only ties the result to the source type.
template <class Unit>
struct ToBytes {
    int code;
    std::string bytes;
    std::size_t consumed;
};

// Runs one conversion into a buffer of the given room and gathers its answer. Both next pointers
// start at the beginnings, so a converter that leaves them alone shows up as no bytes and nothing
// consumed. Unit is named by the caller and Convert is deduced.
template <class Unit, class Convert>
ToBytes<Unit> to_bytes(Convert convert, std::basic_string_view<Unit> source, std::size_t room)
{
    std::vector<char> out(room + 1, '#');
    const Unit* from_next = source.data();
    char* to_next = out.data();
    int code = convert(source.data(), source.data() + source.size(), from_next, out.data(), out.data() + room,
                       to_next);
    return { code, std::string(out.data(), to_next), static_cast<std::size_t>(from_next - source.data()) };
}

TEST(Convert, UnitsToBytes)
{
    struct Case {
        const char* name;
        // The pointer's type selects the char16_t form of each converter named in the table.
        int (*convert)(const char16_t*, const char16_t*, const char16_t*&, char*, char*, char*&);
        std::u16string source;
        std::size_t room;
        int code;
        std::string bytes;
        std::size_t consumed;
    };
    // A stop falls between characters, and what came before it is kept. With 3 bytes of room the
    // first letter takes 2 and the second does not fit, so the code is 1 with one unit consumed. A
    // lone surrogate or an unmappable character after "a" gives code 2, with "a" written and the
    // bad unit not consumed.
    const Case cases[] = {
        { "utf8, a Cyrillic word", ucs2_2_utf8, mir16.substr(0, 2), 16, 0, mir8.substr(0, 4), 2 },
        { "utf8, whole word", ucs2_2_utf8, mir16, 16, 0, mir8, 3 },
        { "utf8, out of room stops between characters", ucs2_2_utf8, mir16, 3, 1, mir8.substr(0, 2), 1 },
        { "utf8, surrogate pair", ucs2_2_utf8, u"\U0001F600", 8, 0, "\xF0\x9F\x98\x80", 2 },
        { "utf8, lone surrogate", ucs2_2_utf8, u"a\xDC00", 8, 2, "a", 1 },
        { "code page 866", ucs2_2_ansi, mir16, 8, 0, mir866, 3 },
        { "code page 866, unmappable", ucs2_2_ansi, u"a\u4E00", 8, 2, "a", 1 },
        { "code page 1251", ucs2_2_win1251, mir16, 8, 0, mir1251, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = to_bytes<char16_t>(c.convert, std::u16string_view(c.source), c.room);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.bytes, c.bytes);
        EXPECT_EQ(result.consumed, c.consumed);
    }
}

TEST(Convert, WideUnitsToBytes)
{
    // An overloaded name cannot be deduced as a template argument, so a generic lambda stands in
    // for it. It passes its arguments on as lvalues, which lets the converter update the next
    // pointers inside to_bytes.
    auto utf8 = [](auto&&... a) { return ucs2_2_utf8(a...); };
    auto result = to_bytes<wchar_t>(utf8, std::wstring_view(L"x\U0001F600"), 16);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "x\xF0\x9F\x98\x80");
    // Two units for two characters: this counts on a wchar_t wide enough to hold U+1F600 in one
    // unit. With 16-bit units it would be 3.
    EXPECT_EQ(result.consumed, 2u);

    auto dos = [](auto&&... a) { return ucs2_2_ansi(a...); };
    EXPECT_EQ(to_bytes<wchar_t>(dos, std::wstring_view(mir), 8).bytes, mir866);
    auto win = [](auto&&... a) { return ucs2_2_win1251(a...); };
    EXPECT_EQ(to_bytes<wchar_t>(win, std::wstring_view(mir), 8).bytes, mir1251);
    // The encoding name "char" is expected to yield UTF-8, here 6 bytes in a room of 8.
    auto narrow = [](auto&&... a) { return ucs2_2_any("char", a...); };
    EXPECT_EQ(to_bytes<wchar_t>(narrow, std::wstring_view(mir), 8).bytes, mir8);
    // An unknown encoding name is reported by the same code 2 as a character that cannot be
    // converted, not by an exception.
    auto bad = [](auto&&... a) { return ucs2_2_any("NO-SUCH-ENCODING", a...); };
    EXPECT_EQ(to_bytes<wchar_t>(bad, std::wstring_view(mir), 8).code, 2);
}

TEST(Convert, EmptySourceIsPartialAndLeavesPositionsAlone)
{
    // Both pointers start at places the converter has no reason to choose, so any assignment to
    // them would show. Since code 1 also means "out of room", a caller that loops has to test for
    // the end of its input itself.
    const char16_t* from_next = u"untouched";
    char out[4];
    char* to_next = out + 3;
    const char16_t* empty = u"";
    EXPECT_EQ(ucs2_2_utf8(empty, empty, from_next, out, out + 4, to_next), 1);
    EXPECT_EQ(from_next[0], u'u');
    EXPECT_EQ(to_next, out + 3);

    // The same rule in the other direction: the null pointers must still be null after the call.
    const char* bytes_next = nullptr;
    char16_t units[4];
    char16_t* units_next = nullptr;
    EXPECT_EQ(utf8_2_ucs2(mir8.data(), mir8.data(), bytes_next, units, units + 4, units_next), 1);
    EXPECT_EQ(bytes_next, nullptr);
    EXPECT_EQ(units_next, nullptr);
}

TEST(Convert, CodePage1251ToOtherEncodings)
{
    auto utf8 = [](auto&&... a) { return win_2_utf8(a...); };
    auto result = to_bytes<char>(utf8, std::string_view(mir1251), 16);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, mir8);
    auto dos = [](auto&&... a) { return win_2_any("866", a...); };
    EXPECT_EQ(to_bytes<char>(dos, std::string_view(mir1251), 16).bytes, mir866);
    // Two bytes hold just the first of the three letters, so the answer is partial and not an
    // error.
    EXPECT_EQ(to_bytes<char>(utf8, std::string_view(mir1251), 2).code, 1);
}

TEST(Convert, Utf8ToUnits)
{
    struct Case {
        const char* name;
        std::string source;
        std::size_t room;
        int code;
        std::u16string units;
        std::size_t consumed;
    };
    // Here consumed counts bytes. Three bytes of the word are one whole letter and the first byte
    // of the next, so one unit comes out, 2 bytes are consumed and the code is 1. A four-byte
    // sequence needs two units; with room for one, nothing is written, as half a pair would be
    // invalid. The literal "a\xFF" "b" is split because the escape would otherwise swallow the b.
    const Case cases[] = {
        { "whole word", mir8, 8, 0, mir16, 6 },
        { "one unit of room for two characters", "ab", 1, 1, u"a", 1 },
        { "invalid byte", "a\xFF" "b", 8, 2, u"a", 1 },
        { "ends inside a sequence", mir8.substr(0, 3), 8, 1, mir16.substr(0, 1), 2 },
        { "four-byte sequence", "\xF0\x9F\x98\x80", 8, 0, u"\U0001F600", 4 },
        { "four-byte sequence without room for the pair", "\xF0\x9F\x98\x80", 1, 1, u"", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One unit more than the converter is told of; it must still hold '#' afterwards, which
        // catches a write past the end.
        std::vector<char16_t> out(c.room + 1, u'#');
        const char* from_next = nullptr;
        char16_t* to_next = nullptr;
        int code = utf8_2_ucs2(c.source.data(), c.source.data() + c.source.size(), from_next, out.data(),
                               out.data() + c.room, to_next);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::u16string(out.data(), to_next), c.units);
        EXPECT_EQ(static_cast<std::size_t>(from_next - c.source.data()), c.consumed);
        EXPECT_EQ(out[c.room], u'#');
    }
}

TEST(Convert, Utf8ToWideUnitsInSteps)
{
    // The way callers fill a wide string: a small buffer, again and again.
    const std::string text = mir8 + " \xF0\x9F\x98\x80 " + mir8;
    std::wstring result;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    int code = 1;
    // The text has 9 characters and each round has room for 2, so 5 rounds are enough. The cap
    // ends the test, where a converter that made no progress would hang it.
    for (int step = 0; step < 100 && at != end; ++step) {
        wchar_t buffer[2];
        wchar_t* to_next = buffer;
        // Passing at as both the start and the next position makes each round go on where the last
        // one stopped.
        code = utf8_2_ucs2(at, end, at, buffer, buffer + 2, to_next);
        // Code 1 is normal while text remains; 2 would mean that a sequence split by the small
        // buffer was taken for an invalid one.
        ASSERT_LE(code, 1);
        result.append(buffer, to_next);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, mir + L" \U0001F600 " + mir);
}

TEST(Codecvt, LengthCountsWholeCharacters)
{
    // The limit max counts wide characters while length counts the bytes they take.
    struct Case {
        std::string bytes;
        std::size_t max;
        int length;
    };
    // "a" and a two-byte letter are 3 bytes for a limit of 2, but 1 byte for a limit of 1.
    // Counting stops before a cut or invalid sequence, whatever the limit, and a four-byte
    // sequence counts as one character.
    const Case cases[] = {
        { "a\xC3\xA9", 2, 3 },
        { "a\xC3\xA9", 1, 1 },
        { "a\xC3", 5, 1 },
        { "\xE2\x82\xAC" "b", 9, 4 },
        { "\xF0\x9F\x98\x80", 1, 4 },
        { "a\x80" "b", 9, 1 },
        { "", 3, 0 },
    };
    // By the standard library's convention a facet built with 1 is not deleted by a locale, which
    // is what an object on the stack needs.
    kav::convert::utf8ucs2codecvt facet(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::mbstate_t state {};
        EXPECT_EQ(facet.length(state, c.bytes.data(), c.bytes.data() + c.bytes.size(), c.max), c.length);
    }
}

TEST(Codecvt, InAnswersLikeTheConverter)
{
    kav::convert::utf8ucs2codecvt facet(1);
    EXPECT_FALSE(facet.always_noconv());
    // 0 is the standard's answer for an encoding whose characters take a varying number of bytes.
    EXPECT_EQ(facet.encoding(), 0);
    std::mbstate_t state {};
    wchar_t out[8];
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    EXPECT_EQ(facet.in(state, mir8.data(), mir8.data() + mir8.size(), from_next, out, out + 8, to_next),
              std::codecvt_base::ok);
    EXPECT_EQ(std::wstring(out, to_next), mir);
    const std::string bad = "x\xFF";
    EXPECT_EQ(facet.in(state, bad.data(), bad.data() + bad.size(), from_next, out, out + 8, to_next),
              std::codecvt_base::error);
    // The stop is at the invalid byte itself, after the "x" has been converted.
    EXPECT_EQ(from_next, bad.data() + 1);
}

TEST(Codecvt, WideFileStreamsReadAndWriteUtf8)
{
    // Long enough that the stream's buffer boundaries fall inside sequences.
    std::wstring text;
    // Each line is 6 wide characters and 12 bytes in UTF-8, so the file comes to 60000 bytes.
    for (int i = 0; i < 5000; ++i)
        text += mir + L" \U0001F600\n";
    const std::string path = (kav::testing::test_folder() / "codecvt.txt").string();
    // Built without an argument, so the locale owns the facet and deletes it with its last copy.
    std::locale utf8(std::locale::classic(), new kav::convert::utf8ucs2codecvt);
    {
        std::wofstream out;
        out.imbue(utf8);
        // Binary mode keeps line ends as they are, so the bytes can be compared exactly. The
        // locale is set before opening, so the whole file goes through one conversion.
        out.open(path, std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good());
    }
    {
        // The raw bytes are compared as well, since a fault shared by writing and reading would
        // cancel out in a round trip. The writing stream has gone out of scope by now, which
        // flushed and closed the file.
        std::ifstream raw(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, kav::to_utf8(text));
    }
    std::wifstream in;
    in.imbue(utf8);
    in.open(path, std::ios::binary);
    std::wstring back((std::istreambuf_iterator<wchar_t>(in)), std::istreambuf_iterator<wchar_t>());
    EXPECT_EQ(back, text);
}

TEST(Ctype, KeepsBytesAndNarrowsCodePoints)
{
    kav::convert::utf8ctype facet(1);
    const char text[] = "Abc\xD0\x9C";
    // sizeof counts the terminating zero, so it is widened too and out can be read as a C string
    // below.
    char out[sizeof text];
    EXPECT_EQ(facet.widen(text, text + sizeof text, out), text + sizeof text);
    EXPECT_EQ(std::string(out), text);
    EXPECT_EQ(facet.widen(kav::convert::utf8char_t(U'q')), 'q');
    // A code point that does not fit in one char becomes a space.
    EXPECT_EQ(facet.widen(kav::convert::utf8char_t(U'\u041C')), ' ');
    EXPECT_EQ(facet.toupper('a'), 'A');
    EXPECT_TRUE(facet.is(std::ctype_base::digit, '7'));
    std::locale with(std::locale::classic(), new kav::convert::utf8ctype);
    EXPECT_TRUE(std::has_facet<kav::convert::utf8ctype>(with));
}

TEST(Unicode, RoundTripsAndReplacements)
{
    // The characters take 1, 2, 2, 3 and 4 bytes in UTF-8, and the last takes two units in UTF-16,
    // so each length is covered.
    const std::wstring wide = L"a\u00E9\u041C\u20AC\U0001F600";
    const std::string utf8 = "a\xC3\xA9\xD0\x9C\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"a\u00E9\u041C\u20AC\U0001F600";
    EXPECT_EQ(kav::to_utf8(wide), utf8);
    EXPECT_EQ(kav::from_utf8(utf8), wide);
    EXPECT_EQ(kav::to_utf16(wide), utf16);
    EXPECT_EQ(kav::from_utf16(utf16), wide);
    EXPECT_EQ(kav::utf16_to_utf8(utf16), utf8);
    EXPECT_EQ(kav::utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(kav::to_utf8(L""), "");

    struct Bad {
        std::string utf8;
        std::wstring wide;
    };
    // A sequence that starts well and is cut short gives one replacement for all its bytes: E2 82
    // becomes a single U+FFFD, and a following "x" survives. Bytes that cannot form a valid
    // sequence give one each, so the encoded surrogate ED A0 80 becomes three.
    const Bad bad_utf8[] = {
        { "a\xFF" "b", L"a\uFFFD" L"b" },
        { "\xC0\xAF", L"\uFFFD\uFFFD" },              // overlong
        { "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD" },    // encoded surrogate
        { "\xE2\x82", L"\uFFFD" },                    // cut short at the end
        { "\xE2\x82" "x", L"\uFFFD" L"x" },
        { "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD" }, // beyond U+10FFFF
    };
    for (const Bad& b : bad_utf8) {
        SCOPED_TRACE(b.utf8);
        EXPECT_EQ(kav::from_utf8(b.utf8), b.wide);
    }
    EXPECT_EQ(kav::from_utf16(u"\xD800x\xDC00"), L"\uFFFDx\uFFFD");
    EXPECT_EQ(kav::to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(kav::to_utf16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");

    // Code points that take two units, in a row and apart, and ones that are
    // not scalar values, anywhere in the text.
    struct Units {
        std::wstring wide;
        std::u16string utf16;
    };
    // 0xD7FF and 0xE000 are the neighbours of the surrogate range on either side and must pass
    // unchanged, while 0xDC00 inside it is replaced.
    const Units units[] = {
        { L"", u"" },
        { L"\U0001F600\U0010FFFDx\U00010000", u"\U0001F600\U0010FFFDx\U00010000" },
        { std::wstring { static_cast<wchar_t>(0xDC00), L'y', static_cast<wchar_t>(0xD7FF), static_cast<wchar_t>(0xE000) },
            u"\uFFFDy\uD7FF\uE000" },
    };
    for (const Units& u : units)
        EXPECT_EQ(kav::to_utf16(u.wide), u.utf16);
}

}
