#include "src/rm/locale_text.h"

#include "src/rtl/convert.h"

#include <cstring>
#include <cwchar>

namespace rm {

char* narrow_from_wide(const wchar_t* text)
{
    const std::size_t length = std::wcslen(text);
    char* result = new char[length + 1]();
    const wchar_t* from_next = text;
    char* to_next = result;
    kav::intenal::ucs2_2_win1251(text, text + length, from_next, result, result + length, to_next);
    return result;
}

wchar_t* wide_from_narrow(const char* text)
{
    const std::size_t length = std::strlen(text);
    wchar_t* result = new wchar_t[length + 1]();
    const char* from_next = text;
    char* to_next = reinterpret_cast<char*>(result);
    kav::intenal::win_2_any("WCHAR_T", text, text + length, from_next, reinterpret_cast<char*>(result),
        reinterpret_cast<char*>(result + length), to_next);
    // A unit cut in the middle is no character.
    const std::size_t whole = static_cast<std::size_t>(to_next - reinterpret_cast<char*>(result)) / sizeof(wchar_t);
    result[whole] = L'\0';
    return result;
}

}
