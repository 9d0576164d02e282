/*
 * Checks the free functions for wide text, mostly with tables of inputs and results that sit on
 * the edges of a rule: character classes, trimming, searching, buffers, paths, masks, comparison
 * and conversion. The position functions follow two conventions, one counting from 0 with -1 for a
 * miss and one counting from 1 with 0 for a miss, and the cases keep them apart. Language ids are
 * checked at the end in the same table style.
 */
#include "organizer/locale_text.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

using namespace organizer;

TEST(WideText, CharacterClassesAndTrim)
{
    for (wchar_t c : { 9, 13, 32, 133, 160, 5760, 8192, 8202, 8232, 8233, 8239, 12288 })
        EXPECT_TRUE(IsWideSpace(c)) << int(c);
    // Values just outside the blank ranges: 8 and 14 enclose 9 to 13, and 8203 follows 8202. The
    // zero-width characters 8203 and 65279 do not count as blanks.
    for (wchar_t c : { 8, 14, 33, 8203, 65279 })
        EXPECT_FALSE(IsWideSpace(c)) << int(c);
    // Both control ranges are tested at their ends, 0 to 31 and 127 to 159; the next loop takes
    // the neighbours 32, 126 and 160.
    for (wchar_t c : { 0, 31, 127, 159 })
        EXPECT_TRUE(IsWideControl(c)) << int(c);
    for (wchar_t c : { 32, 126, 160 })
        EXPECT_FALSE(IsWideControl(c)) << int(c);

    // With a null classifier, blanks and control characters are trimmed. A given classifier
    // replaces that rule and does not add to it: " xa " stays whole because its outer characters
    // are blanks, not x.
    struct Case {
        const wchar_t* text;
        WideCharClassifier classifier;
        const wchar_t* trimmed;
    } cases[] = {
        { L"  a b  ", nullptr, L"a b" },
        { L"\u3000\u00A0a\u2028", nullptr, L"a" },
        { L"\x01\x7F" L"a\x9F", nullptr, L"a" },
        { L" \t\r\n", nullptr, L"" },
        { L"xxaxx", [](wchar_t c) { return c == L'x'; }, L"a" },
        { L" xa ", [](wchar_t c) { return c == L'x'; }, L" xa " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(WideTrim(c.text, c.classifier), c.trimmed);
    }
}

TEST(WideText, Positions)
{
    // Counts from 0 and gives -1 for a miss or a null text, unlike WidePosFrom below.
    EXPECT_EQ(WidePosOfChar(L'b', L"abcb"), 1);
    EXPECT_EQ(WidePosOfChar(L'z', L"abc"), -1);
    EXPECT_EQ(WidePosOfChar(L'a', nullptr), -1);

    // Start and result count from 1, and 0 means not found. In "abcabc", a search for "b" from 3
    // passes over the match at 2 and finds 5, while "bc" from 5 matches at the start itself. A
    // start of 0 or beyond the end finds nothing, nor does an empty pattern.
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        int start;
        int position;
    } cases[] = {
        { L"b", L"abcabc", 1, 2 },
        { L"b", L"abcabc", 3, 5 },
        { L"bc", L"abcabc", 5, 5 },
        { L"b", L"abcabc", 6, 0 },
        { L"b", L"abcabc", 7, 0 },
        { L"b", L"abcabc", 0, 0 },
        { L"", L"abc", 1, 0 },
        { L"z", L"abc", 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " in " << c.text << " from " << c.start);
        EXPECT_EQ(WidePosFrom(c.pattern, c.text, c.start), c.position);
    }

    // Takes the last occurrence of any of the delimiters, counted from 1: the backslash is the
    // fourth character.
    EXPECT_EQ(WideLastDelimiter(L"\\:", L"a:b\\c"), 4);
    EXPECT_EQ(WideLastDelimiter(L"\\:", L"abc"), 0);
    const wchar_t* text = L"hello";
    EXPECT_EQ(WideStrPos(text, L"ll"), text + 2);
    // An empty pattern gives null, where the standard wcsstr would return the text itself.
    EXPECT_EQ(WideStrPos(text, L""), nullptr);
    EXPECT_EQ(WideStrPos(nullptr, L"a"), nullptr);
    EXPECT_EQ(WideStrPos(text, L"z"), nullptr);
    EXPECT_EQ(WideStrScan(text, L'l'), text + 2);
    // The terminator can be searched for and is found at the end of the text.
    EXPECT_EQ(WideStrScan(text, L'\0'), text + 5);
    EXPECT_EQ(WideStrScan(text, L'z'), nullptr);
    EXPECT_EQ(WideStrEnd(text), text + 5);
}

TEST(WideText, Buffers)
{
    // Filled with '#' so that elements the copy should not touch can be recognised.
    wchar_t destination[8] = { L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#' };
    // The limit of 3 does not include the terminator, which goes to element 3; element 4 must keep
    // its '#'.
    WideStrLCopy(destination, L"abcdef", 3);
    EXPECT_EQ(std::wstring(destination), L"abc");
    EXPECT_EQ(destination[4], L'#');
    WideStrLCopy(destination, L"ab", 5);
    EXPECT_EQ(std::wstring(destination), L"ab");

    wchar_t* copy = WideStrNew(L"text");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::wstring(copy), L"text");
    // "text" and its terminator are 5 units, and the reported size is 4 bytes more than they take:
    // 24 where wchar_t has four bytes.
    EXPECT_EQ(WideStrBufSize(copy), 5 * sizeof(wchar_t) + 4);
    // Memory from WideStrNew is given back through its counterpart. A null source yields null, so
    // the last check leaves nothing to dispose of.
    WideStrDispose(copy);
    EXPECT_EQ(WideStrNew(nullptr), nullptr);
}

TEST(WideText, ExtractFilePath)
{
    // A backslash, a slash and a drive colon all end the folder part and stay in the result, so
    // folder and file name joined give the path again.
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        { L"C:file.txt", L"C:" },
        { L"C:\\dir\\file.txt", L"C:\\dir\\" },
        { L"/usr/lib/file.so", L"/usr/lib/" },
        { L"file.txt", L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        EXPECT_EQ(WideExtractFilePath(c.path), c.folder);
    }
}

TEST(WideText, MasksAndComparison)
{
    // Masks ignore case and must cover the whole name, so "plugin.so.1" fails. A star may span
    // dots, and "*.*" also accepts a name without any dot.
    EXPECT_TRUE(WideMatchesMask(L"Plugin.SO", L"*.so"));
    EXPECT_TRUE(WideMatchesMask(L"noext", L"*.*"));
    EXPECT_TRUE(WideMatchesMask(L"a.b.so", L"*.so"));
    EXPECT_TRUE(WideMatchesMask(L"ab", L"a?"));
    EXPECT_FALSE(WideMatchesMask(L"plugin.so.1", L"*.so"));
    EXPECT_FALSE(WideMatchesMask(L"plugin.dll", L"*.so"));
    EXPECT_EQ(WideCompareText(L"Recorder", L"RECORDER"), 0);
    // The same Cyrillic word in opposite case: folding must reach beyond ASCII.
    EXPECT_EQ(WideCompareText(L"\u0416\u0438\u0437\u043D\u044C", L"\u0436\u0418\u0417\u041D\u042C"), 0);
    // By character code 'a' (97) would follow 'B' (66), so a negative result shows that case is
    // folded before ordering.
    EXPECT_LT(WideCompareText(L"a", L"B"), 0);
    EXPECT_GT(WideCompareText(L"ab", L"A"), 0);
}

TEST(WideText, FileExists)
{
    auto folder = kav::testing::fresh_folder("exists");
    kav::testing::write_file(folder / "one.so", "x");
    EXPECT_TRUE(WideFileExists(WideFromAnsi((folder / "one.so").string())));
    // The last part of the path may be a mask, matched without regard to case.
    EXPECT_TRUE(WideFileExists(WideFromAnsi((folder / "*.SO").string())));
    EXPECT_FALSE(WideFileExists(WideFromAnsi((folder / "two.so").string())));
    EXPECT_FALSE(WideFileExists(WideFromAnsi((folder / "*.dll").string())));
}

TEST(WideText, AnsiConversionsRoundTrip)
{
    // Mixes ASCII, Latin, Cyrillic and a character beyond U+FFFF, so a conversion that loses any
    // of them breaks the round trip.
    std::wstring text = L"Bl\u00E4tter \u0416 \U0001F600";
    EXPECT_EQ(WideFromAnsi(AnsiFromWide(text)), text);
    EXPECT_EQ(AnsiFromWide(L""), "");
    EXPECT_EQ(WideFromAnsi(""), L"");
}

TEST(LocaleText, IsoLanguageNames)
{
    // The low ten bits of an id are the primary language, so 1033 (0x409) and 2057 (0x809) are
    // both "en". That is not always enough: 1044 and 2068 share 0x14 but are "nb" and "nn", and
    // 1050 and 3098 share 0x1A but are "hr" and "sr". Ids without an entry give an empty text.
    struct Case {
        std::uint32_t lcid;
        const wchar_t* name;
    } cases[] = {
        { 1033, L"en" }, { 2057, L"en" }, { 1031, L"de" }, { 1049, L"ru" }, { 1036, L"fr" },
        { 1044, L"nb" }, { 2068, L"nn" }, { 1050, L"hr" }, { 3098, L"sr" }, { 0x0422, L"uk" },
        { 0x042E, L"" }, { 0, L"" }, { 0x3FF, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcid);
        EXPECT_EQ(GetLocaleText(c.lcid, LOCALE_SISO639LANGNAME), c.name);
    }
    // Asking for another kind of information gives an empty text even for a known language id.
    EXPECT_EQ(GetLocaleText(1033, 3), L"");
}
