#include "platform/win32/handles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <map>
#include <shared_mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace win32 {

// A waiting thread sleeps on its own futex word; whoever changes an object it
// waits on sets the word and wakes it only when it really sleeps. Waiters are
// kept in a pool for the life of the process and handed from an ended thread
// to the next, so a late wake after the wait ended finds live memory (and only
// makes some wait look at its objects once more).
struct Waiter {
    static constexpr std::uint32_t armed = 0;
    static constexpr std::uint32_t woken = 1;
    static constexpr std::uint32_t asleep = 2;
    std::atomic<std::uint32_t> word { armed };
};

}

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// How often waits on several objects look again at objects that other
// processes change.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

struct Table {
    std::shared_mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<win32::KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

Table& table()
{
    static Table* s_table = new Table; // outlives every static that closes handles
    return *s_table;
}

struct WaiterPool {
    std::mutex lock;
    std::vector<win32::Waiter*> free;
    std::vector<std::unique_ptr<win32::Waiter>> all;
};

WaiterPool& waiter_pool()
{
    static WaiterPool* s_pool = new WaiterPool; // waiters are never freed
    return *s_pool;
}

// The calling thread's waiter; a plain pointer, so that a wait made while the
// thread's other thread-local objects are destroyed still finds its own.
thread_local win32::Waiter* t_waiter = nullptr;

// Hands the thread's waiter back to the pool when the thread ends.
struct WaiterReturn {
    ~WaiterReturn()
    {
        WaiterPool& pool = waiter_pool();
        std::lock_guard guard(pool.lock);
        pool.free.push_back(std::exchange(t_waiter, nullptr));
    }
};

win32::Waiter& this_thread_waiter()
{
    if (!t_waiter) {
        WaiterPool& pool = waiter_pool();
        {
            std::lock_guard guard(pool.lock);
            if (pool.free.empty()) {
                pool.all.push_back(std::make_unique<win32::Waiter>());
                t_waiter = pool.all.back().get();
            } else {
                t_waiter = pool.free.back();
                pool.free.pop_back();
            }
        }
        // Once per thread; a wait after the thread's thread-local objects were
        // destroyed keeps the waiter it takes (never shared with another thread).
        thread_local WaiterReturn t_return;
    }
    return *t_waiter;
}

std::uint32_t* futex_word(win32::Waiter& waiter)
{
    return reinterpret_cast<std::uint32_t*>(&waiter.word);
}

// Sleeps until woken or the deadline (CLOCK_MONOTONIC, as steady_clock is);
// returns at once when a wake came since the waiter was armed.
void sleep_until(win32::Waiter& waiter, win32::Deadline until)
{
    std::uint32_t expected = win32::Waiter::armed;
    if (!waiter.word.compare_exchange_strong(expected, win32::Waiter::asleep))
        return;
    timespec at {};
    if (until) {
        auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
        since_epoch = std::max<std::int64_t>(since_epoch, 0);
        at.tv_sec = static_cast<time_t>(since_epoch / 1000000000);
        at.tv_nsec = static_cast<long>(since_epoch % 1000000000);
    }
    syscall(SYS_futex, futex_word(waiter), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, win32::Waiter::asleep,
        until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void wake(win32::Waiter& waiter)
{
    if (waiter.word.exchange(win32::Waiter::woken) == win32::Waiter::asleep)
        syscall(SYS_futex, futex_word(waiter), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

DWORD indexed(DWORD result, DWORD index)
{
    if (result == WAIT_OBJECT_0)
        return WAIT_OBJECT_0 + index;
    if (result == WAIT_ABANDONED)
        return WAIT_ABANDONED_0 + index;
    return result;
}

}

namespace win32 {

KernelObject::KernelObject() = default;

KernelObject::~KernelObject() = default;

DWORD KernelObject::wait(Deadline deadline)
{
    KernelObject* self = this;
    return wait_for_objects(1, &self, false, deadline);
}

void KernelObject::remove_waiter(Waiter* waiter)
{
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end()) {
        *it = m_waiters.back();
        m_waiters.pop_back();
    }
}

void KernelObject::wake_waiters(std::unique_lock<std::mutex>& held)
{
    if (m_waiters.empty()) {
        held.unlock();
        return;
    }
    if (m_waiters.size() == 1) {
        Waiter* only = m_waiters.front();
        held.unlock();
        wake(*only);
        return;
    }
    thread_local std::vector<Waiter*> t_woken;
    t_woken.assign(m_waiters.begin(), m_waiters.end());
    held.unlock();
    for (Waiter* waiter : t_woken)
        wake(*waiter);
    t_woken.clear();
}

DWORD wait_for_objects(DWORD count, KernelObject* const* targets, bool wait_all, Deadline deadline)
{
    Waiter& self = this_thread_waiter();
    const bool poll = std::any_of(targets, targets + count, [](const KernelObject* target) { return !target->notifies(); });
    // A wait for all locks its objects in one order, so that two such waits never hold each other up.
    std::array<KernelObject*, MAXIMUM_WAIT_OBJECTS> ordered {};
    if (wait_all) {
        std::copy(targets, targets + count, ordered.begin());
        std::sort(ordered.begin(), ordered.begin() + count, std::less<KernelObject*>());
    }
    DWORD registered = 0; // targets[0..registered) have this thread in their wait list
    auto leave = [&](DWORD result) {
        for (DWORD i = 0; i < registered; ++i) {
            std::lock_guard guard(targets[i]->state_lock());
            targets[i]->remove_waiter(&self);
        }
        return result;
    };
    for (;;) {
        // Armed before looking: a change after a look wakes the sleep below.
        self.word.store(Waiter::armed);
        if (!wait_all) {
            for (DWORD i = 0; i < count; ++i) {
                std::unique_lock guard(targets[i]->state_lock());
                DWORD result = targets[i]->try_wait();
                if (result != WAIT_TIMEOUT) {
                    guard.unlock();
                    return leave(indexed(result, i));
                }
                if (i == registered) {
                    targets[i]->add_waiter(&self);
                    ++registered;
                }
            }
        } else {
            for (DWORD i = 0; i < count; ++i)
                ordered[i]->state_lock().lock();
            auto unlock_all = [&] {
                for (DWORD i = count; i > 0; --i)
                    ordered[i - 1]->state_lock().unlock();
            };
            DWORD taken = 0;
            std::optional<DWORD> abandoned;
            DWORD result = WAIT_OBJECT_0;
            for (; taken < count; ++taken) {
                result = targets[taken]->try_wait();
                if (result == WAIT_FAILED || result == WAIT_TIMEOUT)
                    break;
                if (result == WAIT_ABANDONED && !abandoned)
                    abandoned = taken;
            }
            if (taken == count) {
                unlock_all();
                return leave(abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0);
            }
            while (taken > 0)
                targets[--taken]->undo_wait();
            if (result == WAIT_FAILED) {
                unlock_all();
                return leave(WAIT_FAILED);
            }
            for (; registered < count; ++registered)
                targets[registered]->add_waiter(&self);
            unlock_all();
        }
        auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline)
            return leave(WAIT_TIMEOUT);
        Deadline until = deadline;
        if (poll)
            until = deadline ? std::min(*deadline, now + kPollInterval) : now + kPollInterval;
        sleep_until(self, until);
    }
}

HANDLE add_handle(std::shared_ptr<KernelObject> object)
{
    Table& handles = table();
    std::lock_guard guard(handles.lock);
    std::uintptr_t id = handles.next;
    handles.next += 4;
    handles.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> handle_object(HANDLE handle)
{
    Table& handles = table();
    std::shared_lock guard(handles.lock);
    auto it = handles.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handles.objects.end() ? nullptr : it->second;
}

Deadline deadline_after(DWORD timeout)
{
    if (timeout == INFINITE)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
}

}

extern "C" BOOL CloseHandle(HANDLE object)
{
    std::shared_ptr<win32::KernelObject> closed;
    {
        Table& handles = table();
        std::lock_guard guard(handles.lock);
        auto it = handles.objects.find(reinterpret_cast<std::uintptr_t>(object));
        if (it == handles.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closed = std::move(it->second);
        handles.objects.erase(it);
    }
    return TRUE; // the object is destroyed here, outside the table's lock
}

extern "C" DWORD WaitForSingleObject(HANDLE object, DWORD timeout)
{
    auto target = win32::handle_object(object);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return target->wait(win32::deadline_after(timeout));
}

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD timeout)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<std::shared_ptr<win32::KernelObject>, MAXIMUM_WAIT_OBJECTS> held;
    std::array<win32::KernelObject*, MAXIMUM_WAIT_OBJECTS> targets {};
    for (DWORD i = 0; i < count; ++i) {
        held[i] = win32::handle_object(objects[i]);
        targets[i] = held[i].get();
        if (!targets[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (wait_all && std::find(targets.begin(), targets.begin() + i, targets[i]) != targets.begin() + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    if (count == 1)
        return targets[0]->wait(win32::deadline_after(timeout));
    return win32::wait_for_objects(count, targets.data(), wait_all, win32::deadline_after(timeout));
}
