#include "platform/win32/handles.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace {

// How often waits on several objects look again at objects that other
// processes change.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<win32::KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

Table& table()
{
    static Table* s_table = new Table; // outlives every static that closes handles
    return *s_table;
}

struct Waits {
    std::mutex lock;
    std::condition_variable changed;
};

Waits& waits()
{
    static Waits* s_waits = new Waits;
    return *s_waits;
}

}

namespace win32 {

KernelObject::~KernelObject() = default;

DWORD KernelObject::wait(Deadline deadline)
{
    auto lock = wait_lock();
    for (;;) {
        DWORD result = try_wait();
        if (result != WAIT_TIMEOUT)
            return result;
        auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline)
            return WAIT_TIMEOUT;
        if (!notifies())
            waits().changed.wait_until(lock, deadline ? std::min(*deadline, now + kPollInterval) : now + kPollInterval);
        else if (deadline)
            waits().changed.wait_until(lock, *deadline);
        else
            waits().changed.wait(lock);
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
    std::lock_guard guard(handles.lock);
    auto it = handles.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handles.objects.end() ? nullptr : it->second;
}

std::unique_lock<std::mutex> wait_lock()
{
    return std::unique_lock(waits().lock);
}

void notify_waiters()
{
    waits().changed.notify_all();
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
    std::vector<std::shared_ptr<win32::KernelObject>> targets;
    for (DWORD i = 0; i < count; ++i) {
        auto target = win32::handle_object(objects[i]);
        if (!target) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (wait_all && std::find(targets.begin(), targets.end(), target) != targets.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        targets.push_back(std::move(target));
    }
    if (count == 1)
        return targets[0]->wait(win32::deadline_after(timeout));
    bool poll = std::any_of(targets.begin(), targets.end(), [](const auto& target) { return !target->notifies(); });
    win32::Deadline deadline = win32::deadline_after(timeout);
    auto lock = win32::wait_lock();
    for (;;) {
        if (!wait_all) {
            for (DWORD i = 0; i < count; ++i) {
                DWORD result = targets[i]->try_wait();
                if (result == WAIT_FAILED)
                    return WAIT_FAILED;
                if (result == WAIT_OBJECT_0)
                    return WAIT_OBJECT_0 + i;
                if (result == WAIT_ABANDONED)
                    return WAIT_ABANDONED_0 + i;
            }
        } else {
            DWORD taken = 0;
            std::optional<DWORD> abandoned;
            for (; taken < count; ++taken) {
                DWORD result = targets[taken]->try_wait();
                if (result == WAIT_FAILED) {
                    while (taken > 0)
                        targets[--taken]->undo_wait();
                    return WAIT_FAILED;
                }
                if (result == WAIT_TIMEOUT)
                    break;
                if (result == WAIT_ABANDONED && !abandoned)
                    abandoned = taken;
            }
            if (taken == count)
                return abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
            while (taken > 0)
                targets[--taken]->undo_wait();
        }
        auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline)
            return WAIT_TIMEOUT;
        if (poll)
            waits().changed.wait_until(lock, deadline ? std::min(*deadline, now + kPollInterval) : now + kPollInterval);
        else if (deadline)
            waits().changed.wait_until(lock, *deadline);
        else
            waits().changed.wait(lock);
    }
}
