#pragma once

#include <optional>
#include <string>
#include <string_view>

// Entry names of module packages are stored in the DOS Cyrillic code page 866.

namespace kav::storage {

/// A wide text in code page 866; empty when a character has no place in it.
std::optional<std::string> to_code_page_866(std::wstring_view text);
/// The same into out, whose room is kept; false when a character has no place in it.
bool to_code_page_866(std::wstring_view text, std::string& out);

/// Code page 866 bytes as a wide text (every byte has a character).
std::wstring from_code_page_866(std::string_view text);

}
