/*
 * Converts text between UTF-8 bytes and wide characters, one exported function for each direction.
 * Both take the same path: check the arguments, measure the source, refuse overlapping buffers,
 * convert into a temporary string, then report the needed size or copy the result out. A failure
 * sets the last error and returns 0, and the caller's buffer is written only once all checks have
 * passed.
 */
#include "platform/win32/stringapiset.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool is_scalar(wchar_t c)
{
    // A negative wchar_t becomes a huge unsigned value here, so the upper bound rejects it as
    // well.
    auto u = static_cast<std::uint32_t>(c);
    return u < 0x110000 && (u < 0xD800 || u > 0xDFFF);
}

bool overlaps(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes)
{
    auto x = reinterpret_cast<std::uintptr_t>(a);
    auto y = reinterpret_cast<std::uintptr_t>(b);
    // The ranges are half-open, so buffers that merely touch pass: 4 bytes at 100 and a buffer at
    // 104 do not overlap.
    return x < y + b_bytes && y < x + a_bytes;
}

int fail(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return 0;
}

}

extern "C" int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int size)
{
    if (code_page != CP_ACP && code_page != CP_UTF8)
        return fail(ERROR_INVALID_PARAMETER);
    if (!text || length == 0 || length < -1 || size < 0 || (size > 0 && !buffer))
        return fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0)
        return fail(ERROR_INVALID_FLAGS);
    // With -1 the NUL is part of the source and of the count: "abc" gives 4. An explicit length
    // gets no terminator added.
    std::string_view source = length == -1 ? std::string_view(text, std::strlen(text) + 1)
                                           : std::string_view(text, static_cast<std::size_t>(length));
    if (size > 0 && overlaps(text, source.size(), buffer, static_cast<std::size_t>(size) * sizeof(wchar_t)))
        return fail(ERROR_INVALID_PARAMETER);

    std::wstring wide;
    if (flags & MB_ERR_INVALID_CHARS) {
        // Bytes that are no UTF-8 come back as the units U+DC80 to U+DCFF,
        // which no well-formed sequence can produce.
        wide = win32::detail::widen_bytes(source);
        if (std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        wide = win32::detail::widen(source);
    }
    if (wide.size() > static_cast<std::size_t>(INT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    int needed = static_cast<int>(wide.size());
    if (size == 0)
        return needed;
    if (needed > size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(wide.begin(), wide.end(), buffer);
    return needed;
}

extern "C" int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
    LPCSTR default_char, BOOL* used_default)
{
    if (code_page != CP_ACP && code_page != CP_UTF8)
        return fail(ERROR_INVALID_PARAMETER);
    if (!text || length == 0 || length < -1 || size < 0 || (size > 0 && !buffer))
        return fail(ERROR_INVALID_PARAMETER);
    if (code_page == CP_UTF8 && (default_char || used_default))
        return fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0)
        return fail(ERROR_INVALID_FLAGS);
    std::wstring_view source = length == -1 ? std::wstring_view(text, std::wcslen(text) + 1)
                                            : std::wstring_view(text, static_cast<std::size_t>(length));
    if (size > 0 && overlaps(text, source.size() * sizeof(wchar_t), buffer, static_cast<std::size_t>(size)))
        return fail(ERROR_INVALID_PARAMETER);

    // The source is scanned rather than the result, where a genuine U+FFFD would look like a
    // replaced unit.
    bool replaced = !std::all_of(source.begin(), source.end(), is_scalar);
    if (replaced && (flags & WC_ERR_INVALID_CHARS))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    std::string narrow = win32::detail::narrow(source);
    if (narrow.size() > static_cast<std::size_t>(INT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    // The count is in bytes, not characters: U+20AC alone needs 3.
    int needed = static_cast<int>(narrow.size());
    // Set before the size checks, so a size query and a call with too small a buffer report it
    // too.
    if (used_default)
        *used_default = replaced ? TRUE : FALSE;
    if (size == 0)
        return needed;
    if (needed > size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, narrow.data(), narrow.size());
    return needed;
}
