#pragma once

// Processes: starting programs, waiting for them, ending them, and snapshots
// of the user's running processes.
//
// A program is started with posix_spawn, never through a shell: the command
// line is cut into arguments by the rules the Windows C run time uses
// (blanks separate, "..." groups, \" is a quote, backslashes before a quote
// are halved) and handed over as the argument vector, its first word as
// argv[0]. The program is the application name when given (relative to the
// current folder), else the command line's first word; a bare name is looked
// for in this program's folder, the current folder and then $PATH. A name
// ending in ".exe" that names no file is tried without that ending. The
// standard streams are inherited; other descriptors only when handles are to
// be inherited.
//
// Only processes of the calling user are listed, opened or ended.

#include "platform/win32/handles.h"

inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

extern "C" {

/// Starts a program (see above). The process handle is signalled when the
/// process ends; the thread handle stands for its main thread and is
/// signalled then too. An environment block (NUL-separated "name=value"
/// entries ending in an empty one; wide with CREATE_UNICODE_ENVIRONMENT)
/// replaces the inherited environment. The start-up information is not used.
/// Fails with ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not
/// executable), ERROR_DIRECTORY (no such current folder) or
/// ERROR_INVALID_PARAMETER (suspended or debugged starts are not offered).
KAV_EXPORT BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_security,
    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
    LPCSTR current_folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION information);
KAV_EXPORT BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
    LPCWSTR current_folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);
/// A handle to a running process of the user; ERROR_INVALID_PARAMETER when
/// there is no such process, ERROR_ACCESS_DENIED when it is another user's.
KAV_EXPORT HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
/// Ends the process at once (it gets no chance to clean up); its exit code
/// becomes the code given. ERROR_ACCESS_DENIED when it has already ended.
KAV_EXPORT BOOL TerminateProcess(HANDLE process, UINT exit_code);
/// STILL_ACTIVE while the process runs; afterwards its exit status, the code
/// given to TerminateProcess, or 128 + the signal that ended it otherwise. The
/// status of a process that this one neither started nor ended is not known
/// (ERROR_NOT_SUPPORTED).
KAV_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
KAV_EXPORT DWORD GetProcessId(HANDLE process);
KAV_EXPORT DWORD GetCurrentProcessId();
/// The program's command line: its arguments, the program's own name first,
/// joined by single spaces (an argument that holds spaces is not quoted).
/// The text lives as long as the process.
KAV_EXPORT LPWSTR GetCommandLineW();

/// A snapshot of the user's running processes (TH32CS_SNAPPROCESS only; the
/// process id is not used); INVALID_HANDLE_VALUE on failure.
KAV_EXPORT HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
/// The first and next process of a snapshot; szExeFile is the file name of
/// its program. dwSize must hold the structure's size (ERROR_BAD_LENGTH);
/// FALSE with ERROR_NO_MORE_FILES after the last.
KAV_EXPORT BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
KAV_EXPORT BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
KAV_EXPORT BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
KAV_EXPORT BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

}

#include <spawn.h>

namespace win32 {

/// Gives a program this process starts the signal mask this process was
/// started with (not the signals its threads block since) and every signal's
/// default action; adds POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF to the
/// attributes' flags.
KAV_EXPORT void set_child_signals(posix_spawnattr_t& attributes);

}
