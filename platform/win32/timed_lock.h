#pragma once

// GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, the
// call behind every timed lock on the monotonic clock (std::timed_mutex's
// try_lock_until and try_lock_for among them). Unseen, the lock orders
// nothing for it, and the unlock after it looks like one of a mutex not held.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace win32 {

/// Runs lock, a timed lock of the pthread mutex at mutex that answers whether
/// it took it, and tells ThreadSanitizer of the lock it took; returns lock's answer.
template <class Lock>
bool timed_lock(void* mutex, Lock&& lock)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const bool taken = lock();
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
    return taken;
#else
    (void)mutex;
    return lock();
#endif
}

}
