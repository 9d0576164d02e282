#pragma once

// What the organizer asks of the system's locale tables.

#include <cstdint>
#include <string>

namespace organizer {

inline constexpr std::uint32_t LOCALE_SISO639LANGNAME = 89;

/// The locale's text of the given type; empty when the lookup fails. Only
/// LOCALE_SISO639LANGNAME is known: the ISO 639-1 name of the LCID's primary
/// language, for every primary language that has one.
std::wstring GetLocaleText(std::uint32_t lcid, std::uint32_t type);

}
