#pragma once

// Events and mutexes.
//
// A named mutex is shared by every process of the user: it lives in a lock
// file in the user's runtime folder (see folders.h), holding a robust
// process-shared mutex, so that the kernel releases it when its owner thread
// or process ends (the next waiter gets WAIT_ABANDONED and owns it). A name
// exists while some process holds a handle to it. "Global\" and "Local\" in
// front of a name are ignored: all processes of the user share one space.
// Ownership is by thread and counted: the owner may wait again and releases
// as often. Events have no names here.

#include "platform/win32/handles.h"

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

extern "C" {

/// A new mutex, or a new handle to the existing mutex of that name (then the
/// last error is ERROR_ALREADY_EXISTS and initial_owner is ignored). Null on
/// failure: ERROR_PATH_NOT_FOUND without a runtime folder, ERROR_ACCESS_DENIED
/// for a lock file that is not the user's.
KAV_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCSTR name);
KAV_EXPORT HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name);
/// A handle to an existing named mutex; null with ERROR_FILE_NOT_FOUND when no
/// process holds one.
KAV_EXPORT HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
KAV_EXPORT HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
/// Gives up one count of ownership; ERROR_NOT_OWNER for a thread that does not
/// own the mutex.
KAV_EXPORT BOOL ReleaseMutex(HANDLE mutex);

/// A manual-reset or auto-reset event (an auto-reset event lets one wait
/// through and resets itself). A name is refused with ERROR_NOT_SUPPORTED.
KAV_EXPORT HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
KAV_EXPORT HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
KAV_EXPORT BOOL SetEvent(HANDLE event);
KAV_EXPORT BOOL ResetEvent(HANDLE event);

}
