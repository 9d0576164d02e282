/*
 * Splits strings at a delimiter and reads or writes single integers in ini files through the
 * Windows profile calls, keeping no state between calls.
 */
#include "organizer/proc_common.h"

#include "platform/win32/profile.h"

namespace organizer {

std::wstring TextBefore(const std::wstring& delimiter, const std::wstring& text)
{
    // An empty delimiter counts as not found, because find would otherwise match it at position 0.
    // With ":" and "a:b:c" this returns "a", and TextAfter returns "b:c".
    std::size_t at = delimiter.empty() ? std::wstring::npos : text.find(delimiter);
    return at == std::wstring::npos ? text : text.substr(0, at);
}

std::wstring TextAfter(const std::wstring& delimiter, const std::wstring& text)
{
    std::size_t at = delimiter.empty() ? std::wstring::npos : text.find(delimiter);
    return at == std::wstring::npos ? std::wstring() : text.substr(at + delimiter.size());
}

int ReadIniInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int default_value)
{
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), default_value, file.c_str()));
}

void WriteIniInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value)
{
    WritePrivateProfileStringW(section.c_str(), key.c_str(), std::to_wstring(value).c_str(), file.c_str());
}

}
