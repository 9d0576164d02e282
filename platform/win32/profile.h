#pragma once

// Initialisation files ("ini" files) with the system's private-profile
// functions. A relative file name is taken from the current folder ('\' and
// '/' both separate folders). Section and key names compare without regard
// to case and without the blanks around them; the first of equal sections or
// keys counts. Values lose the blanks around them and one pair of enclosing
// quotes ("" or ''). Lines starting with ';' are comments.
//
// Files are UTF-8 (an initial byte-order mark is kept), or UTF-16LE when they
// start with its byte-order mark; bytes that are no UTF-8 pass through the A
// functions unchanged. A write changes only the lines it concerns and replaces
// the file at once (temporary file and rename) under a lock shared by all
// processes. Names and values that hold a line break, section names with ']'
// and key names with '=' or starting with '[' or ';' are refused
// (ERROR_INVALID_PARAMETER): they would change other entries of the file.

#include "platform/win32/wintypes.h"

extern "C" {

/// The value of a key, else the default (null: empty; trailing blanks are cut).
/// A null key lists the section's keys, a null section lists the sections:
/// each name ends with a NUL and the list with one more. Returns the number of
/// units copied without the final NUL; a short buffer gets a cut value and
/// size - 1 (size - 2 for lists). Sizes count bytes in the A form.
KAV_EXPORT DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
    LPCSTR file_name);
KAV_EXPORT DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
    DWORD size, LPCWSTR file_name);
/// The leading integer of a value (decimal, or hexadecimal after "0x"; a sign
/// is allowed), 0 when it has no digits; the default when the key is missing
/// or its value empty.
KAV_EXPORT UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
KAV_EXPORT UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name);
/// Sets a value, making the file, section and key when missing (new keys go
/// after the section's last entry). A null value deletes the key, a null key
/// the whole section.
KAV_EXPORT BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
KAV_EXPORT BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name);

}
