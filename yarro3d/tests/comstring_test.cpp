/*
 * Checks a string class that keeps its text as Windows-1251 bytes and converts from and to UTF-16.
 * Much of the weight lies on the edges: null sources, counts and positions out of range, and
 * arguments that point into the string's own buffer. Tables of cases carry a name or their inputs
 * into the failure message, since many share one assertion.
 */
#include "yarro3d/core/comstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Adds the closing zero, because the string class gets a bare pointer and no length. The vector
// must outlive the use of its data pointer.
std::vector<unsigned short> utf16(const std::u16string& text)
{
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

TEST(CComStringTest, ConstructionGivesAValidBuffer)
{
    struct Case {
        const char* name;
        CComString value;
        const char* text;
    };
    // Null sources and counts of zero or less all give an empty text, with a buffer that can still
    // be read.
    const Case cases[] = {
        { "default", CComString(), "" },
        { "null C string", CComString(static_cast<const char*>(nullptr)), "" },
        { "null UTF-16", CComString(static_cast<unsigned short*>(nullptr)), "" },
        { "zero copies", CComString('x', 0), "" },
        { "negative copies", CComString('x', -3), "" },
        { "three copies", CComString('x', 3), "xxx" },
        { "C string", CComString("abc"), "abc" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.value.GetString(), nullptr);
        EXPECT_STREQ(c.value.GetString(), c.text);
        EXPECT_EQ(c.value.GetLength(), static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(c.value.IsEmpty(), c.text[0] == '\0');
    }
}

TEST(CComStringTest, CopiesOwnTheirText)
{
    CComString a("abc");
    CComString b(a);
    // Writing to the copy must leave the original alone, so the two cannot share a buffer.
    b.SetAt(0, 'x');
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "xbc");
    a = b;
    EXPECT_NE(a.GetString(), b.GetString());
    a = a;
    EXPECT_STREQ(a, "xbc");
    // The source is the buffer that has to grow, so its text must still be readable while the
    // longer one is put together.
    a += a;
    EXPECT_STREQ(a, "xbcxbc");
    // The source points into the middle of the string's own buffer. The tail has to survive until
    // it has been copied to the front.
    a = a.GetString() + 3;
    EXPECT_STREQ(a, "xbc");
}

TEST(CComStringTest, Find)
{
    CComString empty;
    CComString text("abcabc");
    EXPECT_EQ(empty.Find('a'), -1);
    EXPECT_EQ(text.Find('c'), 2);
    EXPECT_EQ(text.Find('c', 3), 5);
    // A start at the very end is accepted but finds no character, and the closing zero does not
    // count as one either.
    EXPECT_EQ(text.Find('a', text.GetLength()), -1);
    EXPECT_EQ(text.Find('\0'), -1);
    EXPECT_EQ(text.Find(""), 0);
    EXPECT_EQ(empty.Find(""), 0);
    // An empty text is found wherever the search starts, even at the end.
    EXPECT_EQ(text.Find("", text.GetLength()), text.GetLength());
    // The match at 1 lies before the start and is passed over. In the next line the start of 7 is
    // beyond the length of 6.
    EXPECT_EQ(text.Find("bc", 2), 4);
    EXPECT_EQ(text.Find("bc", 7), -1);
    EXPECT_EQ(text.ReverseFind('b'), 4);
    EXPECT_EQ(text.ReverseFind('z'), -1);
    // The answer is the first place in the text that holds any of the characters, whatever their
    // order in the set.
    EXPECT_EQ(text.FindOneOf("xc"), 2);
    EXPECT_EQ(text.FindOneOf("xyz"), -1);
}

TEST(CComStringTest, Substrings)
{
    CComString text("abcdef");
    struct Case {
        const char* name;
        CComString result;
        const char* expected;
    };
    // Positions and counts are brought into range, not refused. A negative start becomes 0 and the
    // count stays whole, so Mid(-1, 2) gives "ab" and not "a". The span functions stop at the
    // first character that breaks the rule: "bac" covers a, b and c and stops at d.
    const Case cases[] = {
        { "Mid(2, 100)", text.Mid(2, 100), "cdef" },
        { "Mid(7, 1)", text.Mid(7, 1), "" },
        { "Mid(6, 1)", text.Mid(6, 1), "" },
        { "Mid(-1, 2)", text.Mid(-1, 2), "ab" },
        { "Mid(1, -2)", text.Mid(1, -2), "" },
        { "Mid(4)", text.Mid(4), "ef" },
        { "Left(10)", text.Left(10), "abcdef" },
        { "Left(-1)", text.Left(-1), "" },
        { "Left(2)", text.Left(2), "ab" },
        { "Right(2)", text.Right(2), "ef" },
        { "Right(-1)", text.Right(-1), "" },
        { "Right(10)", text.Right(10), "abcdef" },
        { "SpanIncluding", text.SpanIncluding("bac"), "abc" },
        { "SpanExcluding", text.SpanExcluding("dc"), "ab" },
        { "SpanExcluding none", text.SpanExcluding("xyz"), "abcdef" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.result, c.expected);
    }
    EXPECT_STREQ(text, "abcdef");
}

TEST(CComStringTest, ReplaceSubstrings)
{
    struct Case {
        const char* text;
        const char* old_text;
        const char* new_text;
        int count;
        const char* expected;
    };
    // Matches do not overlap, so "aaaa" holds "aa" twice. Inserted text is not searched again, or
    // replacing "a" by "aa" would never end. An empty search text matches nothing. The last case
    // grows from 3 to 30 characters.
    const Case cases[] = {
        { "aaaa", "aa", "b", 2, "bb" },
        { "aba", "a", "aa", 2, "aabaa" },
        { "abc", "", "x", 0, "abc" },
        { "abc", "z", "x", 0, "abc" },
        { "one two one", "one", "three", 2, "three two three" },
        { "xax", "x", "", 2, "a" },
        { "aaa", "a", "aaaaaaaaaa", 3, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.old_text + " / " + c.new_text);
        CComString text(c.text);
        EXPECT_EQ(text.Replace(c.old_text, c.new_text), c.count);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(CComStringTest, ReplaceWithItsOwnText)
{
    CComString text("ab");
    // The replacement is the string's own buffer. It must be read as it was before the change:
    // "ab" takes the place of "a" and the old "b" follows.
    EXPECT_EQ(text.Replace("a", text.GetString()), 1);
    EXPECT_STREQ(text, "abb");
}

TEST(CComStringTest, ReplaceCharacters)
{
    CComString text("a/b/c");
    EXPECT_EQ(text.Replace('/', '\\'), 2);
    EXPECT_STREQ(text, "a\\b\\c");
    // Replacing a character by itself counts as no change, although the text contains it.
    EXPECT_EQ(text.Replace('a', 'a'), 0);
    EXPECT_EQ(text.Replace('z', 'y'), 0);
}

TEST(CComStringTest, Trimming)
{
    struct Case {
        const char* text;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        { " \t\r\n\v\f", "", "" },
        { "abc", "abc", "abc" },
        { "  a b  ", "a b  ", "  a b" },
        { "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CComString left(c.text);
        left.TrimLeft();
        EXPECT_STREQ(left, c.left);
        CComString right(c.text);
        right.TrimRight();
        EXPECT_STREQ(right, c.right);
    }
}

TEST(CComStringTest, FormatGrowsInSteps)
{
    // The lengths lie just below, on and just above 100, and well past twice that. The old text
    // must be gone each time, not extended.
    for (int length : { 0, 99, 100, 101, 250 }) {
        SCOPED_TRACE(length);
        const std::string expected(length, 'q');
        CComString text("old");
        text.Format("%s", expected.c_str());
        EXPECT_EQ(text.GetLength(), length);
        EXPECT_EQ(std::string(text.GetString()), expected);
    }
    CComString numbers;
    numbers.Format("%d-%.2f-%s", 42, 1.5, "x");
    EXPECT_STREQ(numbers, "42-1.50-x");
}

TEST(CComStringTest, BufferAccess)
{
    CComString text("hello");
    char* buffer = text.GetBufferSetLength(5);
    // The buffer has room for the closing zero beyond the five characters asked for.
    EXPECT_EQ(buffer[5], '\0');
    buffer[0] = 'o';
    buffer[1] = 'k';
    buffer[2] = '\0';
    // The length follows the zero written straight into the buffer, with no call to announce the
    // change.
    EXPECT_EQ(text.GetLength(), 2);
    EXPECT_EQ(text.GetBuffer(0), buffer);
    text.Empty();
    EXPECT_TRUE(text.IsEmpty());
    // Emptying keeps the buffer, so the pointer stays the same.
    EXPECT_EQ(text.GetBuffer(0), buffer);
}

TEST(CComStringTest, CaseAndReverse)
{
    // "Abc Привет" in Windows-1251.
    CComString text("Abc \xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8");
    CComString upper(text);
    upper.MakeUpper();
    // In Windows-1251 the letters of the main Cyrillic block differ by 0x20 between cases, as F0
    // and D0 do. The letter Ё lies outside that block, at A8 and B8, and differs by 0x10, so it
    // needs handling of its own.
    EXPECT_STREQ(upper, "ABC \xCF\xD0\xC8\xC2\xC5\xD2 \xA8\xA8");
    CComString lower(text);
    lower.MakeLower();
    EXPECT_STREQ(lower, "abc \xEF\xF0\xE8\xE2\xE5\xF2 \xB8\xB8");
    EXPECT_EQ(upper.CompareNoCase(lower), 0);
    CComString reversed("abc");
    reversed.MakeReverse();
    EXPECT_STREQ(reversed, "cba");
}

TEST(CComStringTest, Comparison)
{
    CComString a("abc");
    CComString b("abd");
    CComString high("\xE0");
    EXPECT_LT(a.Compare(b), 0);
    EXPECT_GT(b.Compare("abc"), 0);
    EXPECT_EQ(a.Compare("abc"), 0);
    // Bytes compare unsigned: a Cyrillic letter sorts after every ASCII one.
    EXPECT_GT(high.Compare("z"), 0);
    EXPECT_EQ(a.CompareNoCase("ABC"), 0);
    EXPECT_LT(a.Collate(b), 0);
    EXPECT_EQ(static_cast<const CComString&>(a) < static_cast<const CComString&>(b), 1);
    EXPECT_EQ(static_cast<const CComString&>(b) < static_cast<const CComString&>(a), 0);
    EXPECT_EQ(b > a, 1);
    EXPECT_EQ(a > b, 0);

    // The map sorts its keys with the class's own less-than, so entries put in as b, a, c come out
    // in order.
    std::map<CComString, int> names;
    names["b"] = 2;
    names["a"] = 1;
    names["c"] = 3;
    std::string order;
    for (const auto& entry : names)
        order += entry.first.GetString();
    EXPECT_EQ(order, "abc");
}

TEST(CComStringTest, Utf16RoundTrip)
{
    const std::u16string text = u"Привет, мир! Ёё №";
    std::vector<unsigned short> units = utf16(text);
    CComString converted(units.data());
    EXPECT_STREQ(converted, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9");

    // The caller owns the result and frees it with SysFreeString. Its length is stored with it and
    // read by SysStringLen.
    BSTR back = converted.AllocSysString();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::wstring(back, SysStringLen(back)), L"Привет, мир! Ёё №");
    SysFreeString(back);

    CComString empty;
    // An empty string still gives an allocated result of length 0, not null.
    BSTR nothing = empty.AllocSysString();
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(SysStringLen(nothing), 0u);
    SysFreeString(nothing);

    // A character 1251 cannot hold becomes a question mark.
    std::vector<unsigned short> chinese = utf16(u"a\u4E2Db");
    EXPECT_STREQ(CComString(chinese.data()), "a?b");
}

TEST(CComStringTest, Utf16Concatenation)
{
    std::vector<unsigned short> world = utf16(u"мир");
    CComString text("hi ");
    text += world.data();
    EXPECT_STREQ(text, "hi \xEC\xE8\xF0");
    // Appending null adds nothing, whereas assigning null further down empties the string.
    text += static_cast<unsigned short*>(nullptr);
    EXPECT_STREQ(text, "hi \xEC\xE8\xF0");
    // The UTF-16 text may stand on either side of the plus; each letter becomes one byte.
    CComString before = world.data() + text;
    EXPECT_STREQ(before, "\xEC\xE8\xF0hi \xEC\xE8\xF0");
    CComString after = text + world.data();
    EXPECT_STREQ(after, "hi \xEC\xE8\xF0\xEC\xE8\xF0");
    text = world.data();
    EXPECT_STREQ(text, "\xEC\xE8\xF0");
    text = static_cast<unsigned short*>(nullptr);
    EXPECT_STREQ(text, "");
    CComString joined = CComString("a") + CComString("b");
    joined += 'c';
    joined += "d";
    EXPECT_STREQ(joined, "abcd");
}

} // namespace
