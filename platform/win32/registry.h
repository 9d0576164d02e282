#pragma once

// The registry, kept in files. Each root key is one hive file; one
// environment variable, KAV_REGISTRY_DIR, moves all of them (user.reg,
// machine.reg and classes.reg in that folder). Without it:
// - HKEY_CURRENT_USER is $XDG_CONFIG_HOME/kavelin/registry/user.reg;
// - HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT are machine.reg and classes.reg in
//   /var/lib/kavelin/registry when the user may write that folder (an
//   installation makes it), otherwise beside the user's hive.
// HKEY_LOCAL_MACHINE\HARDWARE is not stored: it describes this machine's
// processors (~MHz, ProcessorNameString, VendorIdentifier) and is read-only.
//
// Every change is written at once, through a temporary file, fsync and a
// rename, under a lock that serialises writers of all processes, so a writer
// stopped at any point leaves the old hive or the new one. Each process keeps
// the tree it last read and reads the file again only when it changed, so
// readers see the file as the last writer left it. Key and value names compare
// without regard to case; '\' separates key names; key paths are at most 512
// names deep (deeper ones are refused, and a hive holding one is corrupt).
//
// Functions return a system error code (ERROR_SUCCESS on success) and leave
// the last error alone. Strings of the W functions are wchar_t: their byte
// counts (cbData) hold sizeof(wchar_t) bytes per character. The A functions
// take UTF-8, converted to and from the stored wide text for string types;
// other types pass unchanged. Name lengths (lpcchName) count characters in the
// W functions and bytes in the A functions.

#include "platform/win32/wintypes.h"

using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;
using PHKEY = HKEY*;

#define KAV_PREDEFINED_KEY(value) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(value)))))
#define HKEY_CLASSES_ROOT KAV_PREDEFINED_KEY(0x80000000)
#define HKEY_CURRENT_USER KAV_PREDEFINED_KEY(0x80000001)
#define HKEY_LOCAL_MACHINE KAV_PREDEFINED_KEY(0x80000002)

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

extern "C" {

/// Opens an existing key below key (an empty or null path: the key itself).
/// ERROR_FILE_NOT_FOUND when it does not exist. The access asked for is
/// checked by later calls (ERROR_ACCESS_DENIED). Options: 0 only.
KAV_EXPORT LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
KAV_EXPORT LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
/// Opens a key, creating it and every missing key on its path. A class is not
/// kept; security attributes are not used; volatile keys are not offered
/// (REG_OPTION_VOLATILE: ERROR_INVALID_PARAMETER).
KAV_EXPORT LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
    REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
KAV_EXPORT LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
    REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
KAV_EXPORT LSTATUS RegCloseKey(HKEY key);

/// Reads a value (a null or empty name: the key's default value). Without a
/// buffer only the type and size are reported; a buffer that is too small
/// gets nothing, the size needed and ERROR_MORE_DATA. String data come back
/// as stored: no NUL is added to data stored without one.
KAV_EXPORT LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
KAV_EXPORT LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
/// Stores a value of any type as the given bytes (a string's NUL is stored
/// only when size counts it).
KAV_EXPORT LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
KAV_EXPORT LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
KAV_EXPORT LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
KAV_EXPORT LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
/// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
KAV_EXPORT LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
KAV_EXPORT LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
/// Deletes a key with all its subkeys and values; with a null path, empties
/// the key itself.
KAV_EXPORT LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);
KAV_EXPORT LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
/// The index-th subkey in name order; ERROR_NO_MORE_ITEMS past the last. The
/// class is always empty; the time is that of the hive's last change.
KAV_EXPORT LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
    LPSTR key_class, LPDWORD class_size, PFILETIME last_write);
KAV_EXPORT LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
    LPWSTR key_class, LPDWORD class_size, PFILETIME last_write);
/// The index-th value in the order the values were made.
KAV_EXPORT LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
    LPDWORD type, LPBYTE data, LPDWORD data_size);
KAV_EXPORT LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
    LPDWORD type, LPBYTE data, LPDWORD data_size);

}
