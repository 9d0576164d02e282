#pragma once

#include <string>
#include <string_view>

// Conversions between the wide strings of the C++ interfaces (wchar_t, one
// code point per unit), UTF-8 (files, paths, narrow texts) and UTF-16LE
// (char16_t units, for text that is stored, crosses a process boundary or
// sits in a fixed binary record). They never fail: a malformed sequence or a
// value that is no Unicode scalar value becomes U+FFFD, one per maximal
// invalid subsequence.

namespace kav {

inline constexpr char32_t replacement_character = 0xFFFD;

KAV_EXPORT std::string to_utf8(std::wstring_view text);
KAV_EXPORT std::wstring from_utf8(std::string_view text);

KAV_EXPORT std::u16string to_utf16(std::wstring_view text);
KAV_EXPORT std::wstring from_utf16(std::u16string_view text);

/// UTF-16LE text and UTF-8 text, without a wide string in between.
KAV_EXPORT std::string utf16_to_utf8(std::u16string_view text);
KAV_EXPORT std::u16string utf8_to_utf16(std::string_view text);

}
