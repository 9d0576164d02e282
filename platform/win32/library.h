#pragma once

// Shared libraries: loading, exported symbols and module paths, over the
// dynamic linker. A module handle is the load address of the object, as on
// Windows; handles are looked up before use, never dereferenced.
//
// Name resolution: '\' and '/' both separate folders. A path with a folder is
// made absolute against the current folder before loading. A bare file name is
// looked for in the program's folder, then in the current folder, and last by
// the dynamic linker's own search (system libraries). Libraries are opened with
// immediate binding and local symbols; what a library depends on is found
// through its run path ($ORIGIN), which stands in for the altered search path.

#include "platform/win32/wintypes.h"

#include <string>

// The address GetProcAddress returns. Declared as the compiler's generic
// function pointer so that callers cast it to the real type without warnings.
using FARPROC = void (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

extern "C" {

/// Loads a library (or adds a reference to a loaded one); null on failure with
/// ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not loadable).
KAV_EXPORT HMODULE LoadLibraryA(LPCSTR file_name);
KAV_EXPORT HMODULE LoadLibraryW(LPCWSTR file_name);
/// As LoadLibrary; flags may be 0 or LOAD_WITH_ALTERED_SEARCH_PATH, file must
/// be null (anything else: ERROR_INVALID_PARAMETER).
KAV_EXPORT HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
KAV_EXPORT HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);
/// The address of an exported symbol; null with ERROR_PROC_NOT_FOUND when the
/// module lacks it (ordinals are not supported), ERROR_INVALID_HANDLE for a
/// handle that names no loaded module.
KAV_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name);
/// Drops one reference taken by LoadLibrary or GetModuleHandleEx; the library
/// is unloaded with its last reference.
KAV_EXPORT BOOL FreeLibrary(HMODULE module);
/// The full path of a module, or of the program for a null handle. Returns the
/// length copied without the NUL; a short buffer gets the truncated path with a
/// NUL, the result is size and the error ERROR_INSUFFICIENT_BUFFER.
KAV_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
KAV_EXPORT DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
/// The program for a null name; otherwise a loaded module whose file name (or
/// full path, when the name holds a folder) matches. Adds no reference.
KAV_EXPORT HMODULE GetModuleHandleA(LPCSTR name);
KAV_EXPORT HMODULE GetModuleHandleW(LPCWSTR name);
/// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, name is an address inside the
/// module wanted (how a library finds its own handle). A reference is added
/// unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given.
KAV_EXPORT BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
KAV_EXPORT BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
/// The process error mode is kept and returned but changes nothing here:
/// there are no system error boxes to suppress.
KAV_EXPORT UINT SetErrorMode(UINT mode);
KAV_EXPORT UINT GetErrorMode();

}

namespace win32 {

/// The dynamic linker's message for the calling thread's last failed load or
/// symbol lookup, for diagnostics; empty when there was none.
KAV_EXPORT std::string last_library_error();

}
