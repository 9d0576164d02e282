#pragma once

// UTF-8 one character at a time: what every conversion between wide texts
// (one code point a unit) and UTF-8 bytes is built of. Each caller decides
// what an invalid sequence becomes; decode says where one is and how far it
// reaches.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

/// A Unicode scalar value: a code point that is not a surrogate.
constexpr bool is_scalar(char32_t c)
{
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

/// Appends the UTF-8 form of c; a value that is no scalar value is written as U+FFFD.
inline void append(std::string& out, char32_t c)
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

struct Decoded {
    /// The character; U+FFFD where the bytes are none.
    char32_t value;
    /// The bytes it takes; for an invalid sequence, its maximal subpart: the
    /// first byte and the ones after it that could still have begun a
    /// well-formed character (at least 1).
    std::size_t length;
    bool valid;
};

/// Decodes the character that starts at text[at] (at < text.size()). Overlong
/// forms, surrogates, values past U+10FFFF and cut sequences are invalid.
constexpr Decoded decode(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t more = 0;
    char32_t c = 0;
    // The range of the second byte; the later ones are always 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F; // past it lie the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // past it lies U+110000
    } else {
        return { replacement_character, 1, false };
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < more; ++i, ++length) {
        if (at + length >= text.size())
            return { replacement_character, length, false };
        const unsigned char next = byte(at + length);
        if (next < low || next > high)
            return { replacement_character, length, false };
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (next & 0x3F);
    }
    return { c, length, true };
}

}
