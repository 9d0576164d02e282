#pragma once

#include "platform/win32/timed_lock.h"

#include <chrono>
#include <mutex>
#include <type_traits>

namespace kav {

// The mutexes behind kav::lockable. All three are recursive: the thread that
// holds one may take it again, and must release it as often.
struct mutex : std::recursive_mutex { };
struct try_mutex : std::recursive_mutex { };
struct timed_mutex : std::recursive_timed_mutex { };

/// A lock object owning one mutex. Over kav::mutex it offers do_lock and
/// do_unlock; over kav::try_mutex also do_trylock; over kav::timed_mutex also
/// do_timedlock.
template <class Mutex>
class lockable {
public:
    lockable() = default;
    lockable(const lockable&) = delete;
    lockable& operator=(const lockable&) = delete;

    /// Waits until the lock is taken; returns 0.
    int do_lock()
    {
        m_mutex.lock();
        return 0;
    }

    /// Releases one hold; returns 0.
    int do_unlock()
    {
        m_mutex.unlock();
        return 0;
    }

    /// Takes the lock only when no other thread holds it; says whether it did.
    bool do_trylock()
        requires(!std::is_same_v<Mutex, kav::mutex>)
    {
        return m_mutex.try_lock();
    }

    /// Waits until the lock is taken or the deadline passes; says whether it was taken.
    bool do_timedlock(std::chrono::steady_clock::time_point deadline)
        requires std::is_same_v<Mutex, kav::timed_mutex>
    {
        return ::win32::timed_lock(m_mutex.native_handle(), [&] { return m_mutex.try_lock_until(deadline); });
    }

private:
    Mutex m_mutex;
};

/// Holds a lockable for its own lifetime: do_lock in the constructor, do_unlock in the destructor.
template <class Lockable>
class lock_it {
public:
    explicit lock_it(Lockable& lockable)
        : m_lockable(lockable)
    {
        m_lockable.do_lock();
    }
    ~lock_it() { m_lockable.do_unlock(); }

    lock_it(const lock_it&) = delete;
    lock_it& operator=(const lock_it&) = delete;

private:
    Lockable& m_lockable;
};

}
