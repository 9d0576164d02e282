#include "platform/win32/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodesWellFormedCharactersAndMeasuresMalformedOnes)
{
    const struct {
        const char* name;
        std::string bytes;
        char32_t value;
        std::size_t length;
        bool valid;
    } cases[] = {
        { "ASCII", "A", U'A', 1, true },
        { "two bytes", "\xC3\xA9", U'\u00E9', 2, true },
        { "three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true },
        { "the last before the surrogates", "\xED\x9F\xBF", U'\uD7FF', 3, true },
        { "four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true },
        { "the last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true },
        { "a character followed by more", "\xC3\xA9x", U'\u00E9', 2, true },
        { "a continuation byte alone", "\x80", 0xFFFD, 1, false },
        { "a lead that is never used", "\xFF", 0xFFFD, 1, false },
        { "an overlong lead", "\xC0\xAF", 0xFFFD, 1, false },
        { "an overlong three-byte form", "\xE0\x80\x80", 0xFFFD, 1, false },
        { "an encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1, false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false },
        { "cut short at the end", "\xE2\x82", 0xFFFD, 2, false },
        { "cut short by another character", "\xE2\x82x", 0xFFFD, 2, false },
        { "a four-byte form cut after three", "\xF0\x9F\x98", 0xFFFD, 3, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const utf8::Decoded decoded = utf8::decode(c.bytes, 0);
        EXPECT_EQ(decoded.value, c.value);
        EXPECT_EQ(decoded.length, c.length);
        EXPECT_EQ(decoded.valid, c.valid);
    }
    // Decoding starts where it is told.
    const utf8::Decoded second = utf8::decode("a\xC3\xA9", 1);
    EXPECT_EQ(second.value, U'\u00E9');
    EXPECT_EQ(second.length, 2u);
}

TEST(Utf8, EveryScalarValueGoesThereAndBackAndOthersBecomeTheReplacement)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!utf8::is_scalar(c))
            continue;
        std::string bytes;
        utf8::append(bytes, c);
        const std::size_t expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(bytes.size(), expected) << std::hex << static_cast<unsigned>(c);
        const utf8::Decoded decoded = utf8::decode(bytes, 0);
        ASSERT_TRUE(decoded.valid && decoded.value == c && decoded.length == expected)
            << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : { char32_t { 0xD800 }, char32_t { 0xDFFF }, char32_t { 0x110000 }, char32_t { 0xFFFFFFFF } }) {
        std::string bytes;
        utf8::append(bytes, c);
        EXPECT_EQ(bytes, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(c);
    }
}

}
