#include "src/rtl/unicode.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "char16_t units are UTF-16LE in memory");
static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per unit");

namespace kav {

namespace {

bool is_scalar(char32_t c)
{
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

// Decodes one code point at text[at], advancing at past it; a malformed
// sequence yields the replacement character and advances past its maximal
// invalid prefix.
char32_t decode_utf8(std::string_view text, std::size_t& at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at++);
    if (lead < 0x80)
        return lead;
    int more = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return replacement_character;
    }
    for (int i = 0; i < more; ++i) {
        if (at >= text.size())
            return replacement_character;
        unsigned char next = byte(at);
        if (next < low || next > high)
            return replacement_character;
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (next & 0x3F);
        ++at;
    }
    return c;
}

void encode_utf8(char32_t c, std::string& out)
{
    if (!is_scalar(c))
        c = replacement_character;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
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
        encode_utf8(static_cast<char32_t>(c), out);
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
        encode_utf8(decode_utf16(text, at), out);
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
