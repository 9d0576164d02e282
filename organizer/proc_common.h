#pragma once

// Small helpers of the organizer's forms: text around a delimiter and one-off
// integer access to an ini file.

#include <string>

namespace organizer {

/// The text before the first delimiter; the whole text when there is none.
std::wstring TextBefore(const std::wstring& delimiter, const std::wstring& text);
/// The text after the first delimiter; empty when there is none.
std::wstring TextAfter(const std::wstring& delimiter, const std::wstring& text);

/// A decimal integer of an ini file, read or written in one access each.
int ReadIniInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int default_value);
void WriteIniInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value);

}
