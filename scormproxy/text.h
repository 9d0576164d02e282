#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// Text conversions of the library. Each converts through a 32-unit buffer,
// piece by piece; a null or empty input gives an empty result. Wide text that
// holds a character the narrow encoding cannot represent (a lone surrogate,
// a unit beyond U+10FFFF, a letter missing from a code page) is refused with a
// std::runtime_error, never cut short. Reading UTF-8 never throws: a sequence
// the converter rejects ends the result there.

namespace Scorm {

KAV_EXPORT std::string utf8FromWide(const std::wstring& text);
KAV_EXPORT std::wstring wideFromUtf8(const std::string& text);
/// Appends text, converted to code page 866, to out.
KAV_EXPORT void cp866FromWide(const wchar_t* text, std::string& out);
/// Text in the C library's current multibyte encoding.
KAV_EXPORT std::string localFromWide(const std::wstring& text);

/// Writes narrow text to a wide stream, each byte widened on its own.
KAV_EXPORT void writeWidened(std::wostream& stream, std::string_view text);

/// An integer in decimal. (Not std::to_string: it would give the library a
/// unique symbol, which keeps it loaded after its last user unloads it, so
/// that its store would never be destroyed.)
std::string decimalText(long long value);

/// A caller's file path for the operating system: UTF-8, with '\' read as '/'.
KAV_EXPORT std::string pathFromWide(const std::wstring& path);

}
