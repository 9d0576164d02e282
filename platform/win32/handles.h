#pragma once

// Kernel object handles: one table of the process maps each HANDLE to its
// object (events, mutexes, processes, snapshots). Handles are small numbers
// looked up on every call; a closed or made-up handle fails with
// ERROR_INVALID_HANDLE and never reaches memory.

#include "platform/win32/wintypes.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

extern "C" {

/// Drops a handle; the object goes with its last handle.
KAV_EXPORT BOOL CloseHandle(HANDLE object);
/// Waits until the object is signalled (a mutex is then owned by the calling
/// thread), at most timeout milliseconds (INFINITE: without limit). Returns
/// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended without releasing
/// it: now owned), WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
KAV_EXPORT DWORD WaitForSingleObject(HANDLE object, DWORD timeout);
/// Waits for any (WAIT_OBJECT_0 + index of the first signalled) or all of up to
/// MAXIMUM_WAIT_OBJECTS objects; a wait for all takes every object at once.
KAV_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD timeout);

}

namespace win32 {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// A thread's place in the wait lists of the objects it waits on.
struct Waiter;

/// An object that a handle names. Each object guards its signalled state with
/// its own state_lock(); a wait registers with the objects it waits on and
/// sleeps until one of them calls wake_waiters() after a change, so a change
/// wakes only the threads that wait on that object. Objects whose state other
/// processes change (notifies() false) are polled by waits on several objects.
class KAV_EXPORT KernelObject {
public:
    KernelObject();
    virtual ~KernelObject();

    /// Takes the object for the calling thread when it is signalled, without
    /// blocking: WAIT_OBJECT_0, WAIT_ABANDONED, or WAIT_TIMEOUT when it is not
    /// signalled. Called with state_lock() held.
    virtual DWORD try_wait() = 0;
    /// Gives back what a successful try_wait took (a wait for all objects that
    /// could not take every one). Called with state_lock() held.
    virtual void undo_wait() {}
    /// True when every change of the signalled state calls wake_waiters().
    virtual bool notifies() const { return true; }
    /// Waits for this object alone until the deadline (none: without limit).
    virtual DWORD wait(Deadline deadline);

    /// The lock that guards the signalled state and the wait list.
    std::mutex& state_lock() { return m_state_lock; }
    /// Wakes the threads waiting on this object so that they look at it again.
    /// Takes the held state lock and releases it before waking anyone.
    void wake_waiters(std::unique_lock<std::mutex>& held);

    /// Enters and leaves the wait list; called with state_lock() held.
    void add_waiter(Waiter* waiter) { m_waiters.push_back(waiter); }
    void remove_waiter(Waiter* waiter);

private:
    std::mutex m_state_lock;
    std::vector<Waiter*> m_waiters; // guarded by m_state_lock
};

/// A new handle for the object.
KAV_EXPORT HANDLE add_handle(std::shared_ptr<KernelObject> object);
/// The object of a handle; null for a handle that names none.
KAV_EXPORT std::shared_ptr<KernelObject> handle_object(HANDLE handle);
/// Waits for any (WAIT_OBJECT_0 + index) or all of count objects, which the
/// caller keeps alive, as WaitForMultipleObjects does; an object appears at
/// most once in a wait for all.
KAV_EXPORT DWORD wait_for_objects(DWORD count, KernelObject* const* objects, bool wait_all, Deadline deadline);

/// The deadline of a wait of timeout milliseconds from now.
KAV_EXPORT Deadline deadline_after(DWORD timeout);

}
