#include "src/rtl/unicode.h"

#include "platform/win32/utf8.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "char16_t units are UTF-16LE in memory");
static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per unit");

namespace kav {

namespace {

using utf8::is_scalar;

// A malformed sequence becomes U+FFFD, one per maximal invalid subsequence.
char32_t decode_utf8(std::string_view text, std::size_t& at)
{
    const utf8::Decoded decoded = utf8::decode(text, at);
    at += decoded.length;
    return decoded.value;
}

char32_t decode_utf16(std::u16string_view text, std::size_t& at)
{
    char32_t unit = text[at++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit > 0xDBFF || at >= text.size())
        return replacement_character;
    char32_t next = text[at];
    if (next < 0xDC00 || next > 0xDFFF)
        return replacement_character;
    ++at;
    return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
}

void encode_utf16(char32_t c, std::u16string& out)
{
    if (!is_scalar(c))
        c = replacement_character;
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}

std::string to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        utf8::append(out, static_cast<char32_t>(c));
    return out;
}

std::wstring from_utf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        out += static_cast<wchar_t>(decode_utf8(text, at));
    return out;
}

std::u16string to_utf16(std::wstring_view text)
{
    // One unit a code point, written in place; a code point above the Basic
    // Multilingual Plane takes two, and makes room for its second.
    std::u16string out(text.size(), u'\0');
    char16_t* units = out.data();
    std::size_t at = 0;
    for (const wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (c < 0xD800) {
            units[at++] = static_cast<char16_t>(c);
            continue;
        }
        if (!is_scalar(c))
            c = replacement_character;
        if (c < 0x10000) {
            units[at++] = static_cast<char16_t>(c);
            continue;
        }
        out.resize(out.size() + 1);
        units = out.data();
        c -= 0x10000;
        units[at++] = static_cast<char16_t>(0xD800 + (c >> 10));
        units[at++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return out;
}

std::wstring from_utf16(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        out += static_cast<wchar_t>(decode_utf16(text, at));
    return out;
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        utf8::append(out, decode_utf16(text, at));
    return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        encode_utf16(decode_utf8(text, at), out);
    return out;
}

}
