#pragma once

// Temporary files in the user's private temporary folder (see folders.h).

#include "platform/win32/wintypes.h"

extern "C" {

/// The temporary folder with a trailing '/'. Returns its length without the
/// NUL, or the size needed with the NUL when the buffer is shorter; 0 with
/// ERROR_PATH_NOT_FOUND when there is no private folder.
KAV_EXPORT DWORD GetTempPathA(DWORD size, LPSTR buffer);
KAV_EXPORT DWORD GetTempPathW(DWORD size, LPWSTR buffer);
/// Names a file folder/<prefix (3 characters)><hexadecimal number>.TMP in a
/// buffer of MAX_PATH characters. With unique 0 a free number is chosen and
/// the empty file is made (by this call alone, mode 0600); otherwise the name
/// is only formed. Returns the number used, 0 on failure.
KAV_EXPORT UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR file_name);
KAV_EXPORT UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR file_name);

}
