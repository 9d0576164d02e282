/*
 * Converts text both ways between wide strings and code page 1251 bytes and compares each result
 * with a table. The arrays that the two functions return are freed here.
 */
#include "src/rm/locale_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(LocaleText, WindowsCyrillicBothWaysAndThePrefixOfWhatCannotBeConverted)
{
    const struct {
        const char* name;
        std::wstring wide;
        std::string narrow;
    } cases[] = {
        { "empty", L"", "" },
        { "latin", L"motion.cmf", "motion.cmf" },
        { "cyrillic", L"\u041f\u0440\u0438\u0432\u0435\u0442.x", "\xCF\xF0\xE8\xE2\xE5\xF2.x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<char[]> narrow(rm::narrow_from_wide(c.wide.c_str()));
        EXPECT_EQ(std::string(narrow.get()), c.narrow);
        std::unique_ptr<wchar_t[]> wide(rm::wide_from_narrow(c.narrow.c_str()));
        EXPECT_EQ(std::wstring(wide.get()), c.wide);
    }
    // A Chinese character has no byte in code page 1251.
    std::unique_ptr<char[]> cut(rm::narrow_from_wide(L"ab\u4e2dcd"));
    // Conversion stops at the first character without a byte: "cd" could be converted, but it
    // follows the Chinese character and is dropped too.
    EXPECT_EQ(std::string(cut.get()), "ab");
}

}
