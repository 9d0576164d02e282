#include "scormproxy/decimal.h"
#include "scormproxy/duration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <sstream>
#include <string>

namespace {

using Scorm::Decimal;
using Scorm::Duration;

TEST(Decimal, ReadsWithinTenDigitsAndSevenAfterThePoint)
{
    struct Case {
        const wchar_t* text;
        bool reads;
        int64_t integerPart;
        const wchar_t* fraction;
        bool negative;
    };
    const Case cases[] = {
        { L"0.5", true, 0, L"5", false },
        { L"1", true, 1, L"", false },
        { L"1.0", true, 1, L"0", false },
        { L"-1", true, -1, L"", true },
        { L"007.50", true, 7, L"50", false },
        { L"1234567890", true, 1234567890, L"", false },
        { L"-0.5", true, 0, L"5", true },
        { L"+3", true, 3, L"", false },
        { L"  \t42", true, 42, L"", false },
        { L"123.4567", true, 123, L"4567", false },
        { L"0.1234567", true, 0, L"1234567", false },
        { L"000000000001", true, 1, L"", false },
        { L" 0.5\t", true, 0, L"5", false },
        { L"0.5abc", false, 0, L"", false },
        { L"12abc", false, 0, L"", false },
        { L"0.5; anything", false, 0, L"", false },
        { L"1.0xyz", false, 0, L"", false },
        { L"1e999999999", false, 0, L"", false },
        { L"1 2", false, 0, L"", false },
        { L"12345678901", false, 0, L"", false },
        { L"0.87654321", false, 0, L"", false },
        { L"0.00000001", false, 0, L"", false },
        { L"123456.78901", false, 0, L"", false },
        { L".5", false, 0, L"", false },
        { L"5.", false, 0, L"", false },
        { L"-", false, 0, L"", false },
        { L"word", false, 0, L"", false },
        { L"", false, 0, L"", false },
        { L"99999999999999999999", false, 0, L"", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: \"" << std::string(c.text, c.text + std::wcslen(c.text)) << "\"");
        Decimal value(10, 7);
        ASSERT_TRUE(value.read(std::wstring_view(L"-4.5")));
        ASSERT_EQ(value.read(std::wstring_view(c.text)), c.reads);
        if (!c.reads) {
            EXPECT_EQ(value.integerPart(), -4) << "a failed read keeps the value";
            EXPECT_EQ(value.fraction(), L"5");
            continue;
        }
        EXPECT_EQ(value.integerPart(), c.integerPart);
        EXPECT_EQ(value.fraction(), c.fraction);
        EXPECT_EQ(value.negative(), c.negative);
    }
}

TEST(Decimal, StreamReadKeepsTheValueOnFailure)
{
    Decimal value(10, 7);
    std::wistringstream good(L" 2.25 rest");
    good >> value;
    EXPECT_TRUE(good.good());
    EXPECT_EQ(value.integerPart(), 2);
    EXPECT_EQ(value.fraction(), L"25");
    std::wstring rest;
    good >> rest;
    EXPECT_EQ(rest, L"rest");

    std::wistringstream bad(L"0.123456789");
    bad >> value;
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(value.integerPart(), 2);
    EXPECT_EQ(value.fraction(), L"25");
}

TEST(Decimal, ComparesTheWholeSignedAmount)
{
    struct Case {
        const wchar_t* text;
        int64_t bound;
        int expected;
    };
    const Case cases[] = {
        { L"1", 1, 0 },        { L"1.0", 1, 0 },     { L"1.01", 1, 1 },    { L"0.99", 1, -1 },
        { L"-0.5", 0, -1 },    { L"-0.5", -1, 1 },   { L"-1", -1, 0 },     { L"-1.5", -1, -1 },
        { L"-0", 0, 0 },       { L"-0.000", 0, 0 },  { L"0", -1, 1 },      { L"2", 1, 1 },
        { L"-3", 0, -1 },      { L"0.0000001", 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)) << " vs " << c.bound);
        Decimal value(10, 7);
        ASSERT_TRUE(value.read(std::wstring_view(c.text)));
        EXPECT_EQ(value.compare(c.bound), c.expected);
    }
}

TEST(Duration, ReadsTheIsoSubset)
{
    struct Case {
        const char* text;
        bool reads;
        Duration expected;
    };
    const Case cases[] = {
        { "P1Y2M3DT4H5M6.7S", true, { 1, 2, 3, 4, 5, 6, 70 } },
        { "PT0.05S", true, { 0, 0, 0, 0, 0, 0, 5 } },
        { "PT30M", true, { 0, 0, 0, 0, 30, 0, 0 } },
        { "P30M", true, { 0, 30, 0, 0, 0, 0, 0 } },
        { "PT1H30M", true, { 0, 0, 0, 1, 30, 0, 0 } },
        { "PT5S ", true, { 0, 0, 0, 0, 0, 5, 0 } },
        { "PT5S and more", false, {} },
        { "PT1S trailing", false, {} },
        { "P1DT1H;", false, {} },
        { "P1DT", true, { 0, 0, 1, 0, 0, 0, 0 } },
        { "  P 2D", true, { 0, 0, 2, 0, 0, 0, 0 } },
        { "P0D", true, {} },
        { "PT1.123S", false, {} },
        { "P1H", false, {} },
        { "PT1D", false, {} },
        { "P1M2Y", false, {} },
        { "P1D1D", false, {} },
        { "P1Dx", false, {} },
        { "P", false, {} },
        { "PT", false, {} },
        { "1H", false, {} },
        { "PT1HT1M", false, {} },
        { "P1.5D", false, {} },
        { "PT1.S", false, {} },
        { "PT1.5", false, {} },
        { "PT5", false, {} },
        { "PT99999999999S", false, {} },
        { "", false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Duration before { 9, 9, 9, 9, 9, 9, 9 };
        Duration value = before;
        ASSERT_EQ(value.read(std::string_view(c.text)), c.reads);
        EXPECT_EQ(value, c.reads ? c.expected : before);

        Duration fromWide;
        std::wistringstream stream(std::wstring(c.text, c.text + std::strlen(c.text)));
        stream >> fromWide;
        const bool durationAtStart = c.reads || std::string_view(c.text).starts_with("PT5S ")
            || std::string_view(c.text).starts_with("PT1S ");
        EXPECT_EQ(!stream.fail(), durationAtStart);
    }

    // A stream gives the duration at its start and keeps what follows.
    Duration fromStream;
    std::wistringstream stream(L"PT5S and more");
    stream >> fromStream;
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(fromStream, (Duration { 0, 0, 0, 0, 0, 5, 0 }));
    std::wstring rest;
    stream >> rest;
    EXPECT_EQ(rest, L"and");
}

TEST(Duration, AddsWithoutCarryingAndWritesItsTextForm)
{
    Duration total;
    EXPECT_FALSE(total.isSet());
    ASSERT_TRUE(total.read(std::string_view("PT50M")));
    Duration more;
    ASSERT_TRUE(more.read(std::string_view("PT30M")));
    total.add(more);
    EXPECT_EQ(total.minutes, 80u);
    EXPECT_EQ(total.hours, 0u);
    EXPECT_TRUE(total.isSet());
    total.clear();
    EXPECT_FALSE(total.isSet());

    struct Case {
        Duration value;
        const wchar_t* text;
    };
    const Case cases[] = {
        { {}, L"P0Y0M0DT0H0M0S" },
        { { 0, 0, 0, 0, 0, 1, 5 }, L"PT1.05S" },
        { { 0, 0, 0, 0, 0, 0, 50 }, L"PT0.50S" },
        { { 0, 0, 2, 0, 0, 0, 0 }, L"P2D" },
        { { 0, 0, 3, 0, 4, 0, 0 }, L"P3DT4M" },
        { { 0, 0, 0, 1, 75, 0, 0 }, L"PT1H75M" },
        { { 1, 2, 3, 4, 5, 6, 70 }, L"P1Y2M3DT4H5M6.70S" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(c.value.text(), c.text);
        Duration back;
        EXPECT_TRUE(back.read(std::wstring_view(c.value.text())));
        EXPECT_EQ(back, c.value);
    }
}

}
