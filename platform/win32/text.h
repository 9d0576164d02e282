#pragma once

// Text conversions shared by the A and W functions of the stand-in. Narrow
// text is UTF-8 (the "ANSI" code page of this system); wide text is wchar_t,
// one code point per unit. Not exported.

#include "platform/win32/wintypes.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace win32::detail {

/// UTF-8 to wide text; malformed sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
/// Wide text to UTF-8; units that are no code point become U+FFFD.
std::string narrow(std::wstring_view wide);

/// UTF-8 to wide text without loss: bytes that are no UTF-8 become the units
/// U+DC80 to U+DCFF, which narrow_bytes turns back into the same bytes.
std::wstring widen_bytes(std::string_view bytes);
std::string narrow_bytes(std::wstring_view wide);

/// A code point folded for comparisons without regard to case: ASCII,
/// Latin-1, Greek and Cyrillic letters compare equal to their capitals.
inline wchar_t fold(wchar_t c)
{
    if (c < 0x80)
        return c >= L'a' && c <= L'z' ? c - 0x20 : c;
    if (c < 0xE0)
        return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

/// Equality of two names without regard to case (see fold).
inline bool same_name(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

/// Ordering of two names without regard to case (see fold).
inline bool name_less(std::wstring_view a, std::wstring_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        wchar_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

/// The length of the longest prefix of text with at most max_bytes bytes that
/// does not end inside a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t max_bytes);

/// Copies a path-like result into a caller buffer of size units, the way the
/// system's path getters do: the whole text and a NUL when it fits (returns
/// its length), else as much as fits with a NUL, returning size and setting
/// ERROR_INSUFFICIENT_BUFFER.
DWORD copy_truncated(std::string_view text, char* buffer, DWORD size);
DWORD copy_truncated(std::wstring_view text, wchar_t* buffer, DWORD size);

/// Backslashes become slashes (paths of the Windows world accept both).
std::string slashes(std::string_view path);

/// The absolute, lexically normal form of path, relative names taken from the
/// current folder. Empty when the current folder cannot be read.
std::string absolute_path(std::string_view path);

}
