/*
 * Allocates, measures and frees wide strings in one malloc block laid out as header, text and
 * terminator. Callers hold a pointer to the text, and freeing or measuring steps back over the
 * header from there, so a pointer from elsewhere or into the middle of a string must not be passed
 * in.
 */
#include "platform/com/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

// The length sits in the 8 bytes in front of the text, so that the text
// stays aligned for wchar_t.
namespace {

constexpr std::size_t header = 8;

}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The length is widened before the terminator is added, so the largest UINT does not wrap to
    // 0.
    auto* block = static_cast<unsigned char*>(std::malloc(header + (std::size_t(length) + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    std::memcpy(block, &length, sizeof(length));
    BSTR string = reinterpret_cast<BSTR>(block + header);
    if (text)
        std::memcpy(string, text, length * sizeof(OLECHAR));
    else
        std::memset(string, 0, length * sizeof(OLECHAR));
    string[length] = L'\0';
    return string;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - header);
}

UINT SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    UINT length;
    std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - header, sizeof(length));
    return length;
}
