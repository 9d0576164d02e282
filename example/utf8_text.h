#pragma once

#include <ostream>
#include <string>

namespace player {

/// UTF-8 to wide text; null or empty gives an empty text. A malformed
/// sequence ends the conversion with what was converted before it.
std::wstring utf8_to_wide(const char* text);
/// Writes the UTF-8 text, with its terminating NUL, into the wide stream. A
/// malformed sequence ends the writing.
void utf8_to_stream(std::wostream& stream, const char* text);

}
