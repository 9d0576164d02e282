#pragma once

// Conversions between 8-bit and wide text with Windows' argument and result
// rules. The "ANSI" code page of this system is UTF-8, so CP_ACP and CP_UTF8
// convert the same way; wide text is wchar_t, one code point per unit.

#include "platform/win32/wintypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

inline constexpr LONG ERROR_INVALID_FLAGS = 1004;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;

extern "C" {

/// Converts length bytes of text (-1: up to and including its NUL) into at
/// most size wide characters. Returns the count written, or with size 0 the
/// count needed. 0 on failure: ERROR_INSUFFICIENT_BUFFER (nothing written),
/// ERROR_INVALID_PARAMETER (null text, length 0 or below -1, an unknown code
/// page, overlapping buffers), ERROR_INVALID_FLAGS, and with
/// MB_ERR_INVALID_CHARS ERROR_NO_UNICODE_TRANSLATION for a malformed sequence,
/// which otherwise becomes U+FFFD.
KAV_EXPORT int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int size);
/// The reverse conversion, with the same rules. Units that are no code point
/// become U+FFFD, or fail with WC_ERR_INVALID_CHARS. Under CP_UTF8 the default
/// character arguments must be null; under CP_ACP used_default (when given)
/// tells whether a unit was replaced.
KAV_EXPORT int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
    LPCSTR default_char, BOOL* used_default);

}
