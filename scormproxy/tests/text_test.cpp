#include "scormproxy/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

TEST(Text, ConvertsPieceByPieceWhateverTheLength)
{
    const std::wstring cyrillic = L"\u041f\u0440\u0438\u0432\u0435\u0442";
    const std::string cyrillicUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        { "empty", L"", "" },
        { "ascii", L"cmi.score.raw", "cmi.score.raw" },
        { "cyrillic", cyrillic, cyrillicUtf8 },
        { "longer than a piece", std::wstring(100, L'a') + cyrillic + std::wstring(31, L'b'),
          std::string(100, 'a') + cyrillicUtf8 + std::string(31, 'b') },
        { "two-byte sequences across pieces", std::wstring(40, L'\u00e9'), [] {
              std::string s;
              for (int i = 0; i < 40; ++i)
                  s += "\xc3\xa9";
              return s;
          }() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scorm::utf8FromWide(c.wide), c.utf8);
        EXPECT_EQ(Scorm::wideFromUtf8(c.utf8), c.wide);
    }
}

TEST(Text, AnInvalidSequenceEndsTheResult)
{
    EXPECT_EQ(Scorm::wideFromUtf8("abc\xff" "def"), L"abc");
    EXPECT_EQ(Scorm::wideFromUtf8(std::string(50, 'x') + "\xc3"), std::wstring(50, L'x'));
}

TEST(Text, WideTextThatCannotBeConvertedIsRefusedNotCut)
{
    const std::wstring lone(1, static_cast<wchar_t>(0xd800));
    const std::wstring cases[] = {
        L"sur" + lone + L"rogate",
        lone + L"secret",
        std::wstring(40, L'a') + static_cast<wchar_t>(0xdfff),
        L"x" + std::wstring(1, static_cast<wchar_t>(0x110000)),
    };
    for (const std::wstring& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_THROW(Scorm::utf8FromWide(text), std::runtime_error);
        EXPECT_THROW(Scorm::localFromWide(text), std::runtime_error);
        EXPECT_THROW(Scorm::pathFromWide(text), std::runtime_error);
        std::string out = "kept";
        EXPECT_THROW(Scorm::cp866FromWide(text.c_str(), out), std::runtime_error);
        EXPECT_EQ(out, "kept");
    }
    std::string out = "kept";
    EXPECT_THROW(Scorm::cp866FromWide(L"price \u20ac", out), std::runtime_error) << "no euro sign in code page 866";
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(Scorm::utf8FromWide(L"\U0001f600"), "\xf0\x9f\x98\x80");
}

TEST(Text, CodePage866AndPaths)
{
    std::string out = "prefix:";
    Scorm::cp866FromWide(L"\u041f\u0440\u0438", out);
    EXPECT_EQ(out, "prefix:\x8f\xe0\xa8");
    Scorm::cp866FromWide(nullptr, out);
    EXPECT_EQ(out, "prefix:\x8f\xe0\xa8");

    EXPECT_EQ(Scorm::pathFromWide(L"dir\\sub/\u00e9.db"), "dir/sub/\xc3\xa9.db");
    EXPECT_EQ(Scorm::localFromWide(L"plain"), "plain");
}

TEST(Text, NarrowTextIsWidenedByteByByte)
{
    std::wostringstream stream;
    Scorm::writeWidened(stream, "a\xc3\xa9");
    EXPECT_EQ(stream.str(), std::wstring(L"a\u00c3\u00a9"));
}

}
