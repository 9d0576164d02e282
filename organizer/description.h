#pragma once

// The description of a module, from its IEEE LOM record.

#include <optional>
#include <string>
#include <string_view>

namespace organizer {

/// The text of lom/general/description in the record: the string whose
/// language is language, else the "ru" one, else the "en" one, else the
/// first. Nothing when the record does not parse or has no description.
std::optional<std::wstring> ChooseDescription(std::string_view record, const std::wstring& language);

}
