#pragma once

// Conversions between the engine's Windows-1251 text and Unicode.

#include <string>

namespace yarro3d {

/// NUL-ended UTF-16 units as 1251; a unit without a 1251 form becomes '?'.
std::string utf16_to_1251(const unsigned short* text);
/// 1251 text as wide characters.
std::wstring cp1251_to_wide(const char* text);
/// 1251 text as UTF-8.
std::string cp1251_to_utf8(const std::string& text);
/// UTF-8 text as 1251; false when some character has no 1251 form.
bool utf8_to_1251_strict(const std::string& text, std::string& out);

} // namespace yarro3d
