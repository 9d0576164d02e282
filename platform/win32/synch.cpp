#include "platform/win32/synch.h"

#include "platform/win32/folders.h"
#include "platform/win32/text.h"
#include "platform/win32/timed_lock.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Event final : public win32::KernelObject {
public:
    Event(bool manual, bool signalled)
        : m_manual(manual)
        , m_signalled(signalled)
    {
    }

    DWORD try_wait() override
    {
        if (!m_signalled)
            return WAIT_TIMEOUT;
        if (!m_manual)
            m_signalled = false;
        return WAIT_OBJECT_0;
    }

    void undo_wait() override
    {
        if (!m_manual)
            m_signalled = true;
    }

    void set(bool signalled)
    {
        std::unique_lock lock(state_lock());
        m_signalled = signalled;
        if (signalled)
            wake_waiters(lock);
    }

private:
    bool m_manual;
    bool m_signalled; // guarded by state_lock()
};

// A robust, recursive pthread mutex: the kernel marks it when its owner
// thread ends, which makes the next lock report the abandonment.
void init_mutex(pthread_mutex_t& mutex, bool shared)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

DWORD lock_result(int error, pthread_mutex_t& mutex)
{
    switch (error) {
    case 0:
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        pthread_mutex_consistent(&mutex);
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
}

// The state a named mutex keeps in its lock file.
struct SharedMutex {
    static constexpr std::uint64_t kMagic = 0x4B41564D55544558ull; // "KAVMUTEX"
    std::uint64_t magic;
    std::uint32_t size;
    pthread_mutex_t mutex;
};

// Bytes of the lock file used as locks: a guard around creation and opening,
// and the byte every process holding a handle keeps read-locked (a name
// exists while someone holds it).
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

bool lock_byte(int fd, off_t byte, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Takes the mutex by a deadline on the monotonic clock.
int lock_until(pthread_mutex_t* mutex, const timespec& until)
{
    int error = 0;
    win32::timed_lock(mutex, [&] {
        error = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
        return error == 0 || error == EOWNERDEAD;
    });
    return error;
}

class Mutex : public win32::KernelObject {
public:
    DWORD try_wait() override { return taken(lock_result(pthread_mutex_trylock(m_mutex), *m_mutex)); }
    void undo_wait() override { unlock_owned(); }
    bool notifies() const override { return false; }

    DWORD wait(win32::Deadline deadline) override
    {
        if (!deadline)
            return taken(lock_result(pthread_mutex_lock(m_mutex), *m_mutex));
        // A mutex free or abandoned is taken at once (an abandoned one is
        // set right by the lock that finds it so).
        int error = pthread_mutex_trylock(m_mutex);
        if (error == EBUSY) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now());
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::int64_t nanoseconds = std::max<std::int64_t>(left.count(), 0) + now.tv_nsec;
            timespec until { now.tv_sec + static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000) };
            error = lock_until(m_mutex, until);
        }
        return taken(lock_result(error, *m_mutex));
    }

    /// False, without touching the lock, from a thread that does not own it.
    bool release()
    {
        if (!unlock_owned())
            return false;
        std::unique_lock lock(state_lock());
        wake_waiters(lock); // waits on several objects look again at once
        return true;
    }

protected:
    pthread_mutex_t* m_mutex = nullptr;

private:
    // Records the calling thread as the owner after a wait that took the lock.
    DWORD taken(DWORD result)
    {
        if (result == WAIT_ABANDONED) {
            m_depth.store(0, std::memory_order_relaxed); // the count of the thread that ended owning it
        } else if (result != WAIT_OBJECT_0) {
            return result;
        }
        m_depth.store(m_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_owner.store(gettid(), std::memory_order_relaxed);
        return result;
    }

    bool unlock_owned()
    {
        const pid_t self = gettid();
        if (m_owner.load(std::memory_order_relaxed) != self)
            return false;
        const int depth = m_depth.load(std::memory_order_relaxed);
        m_depth.store(depth - 1, std::memory_order_relaxed);
        if (depth == 1)
            m_owner.store(0, std::memory_order_relaxed);
        if (pthread_mutex_unlock(m_mutex) != 0) {
            m_depth.store(depth, std::memory_order_relaxed);
            m_owner.store(self, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // The thread of this process that owns the lock (0: none here), and how
    // many times it took it; the depth is only touched by the owner. The
    // kernel object decides ownership itself: these only keep a thread that
    // does not own the lock from unlocking it.
    std::atomic<pid_t> m_owner { 0 };
    std::atomic<int> m_depth { 0 };
};

class LocalMutex final : public Mutex {
public:
    LocalMutex()
    {
        init_mutex(m_storage, false);
        m_mutex = &m_storage;
    }
    ~LocalMutex() override { pthread_mutex_destroy(&m_storage); }

private:
    pthread_mutex_t m_storage;
};

class NamedMutex final : public Mutex {
public:
    NamedMutex(int fd, SharedMutex* shared)
        : m_fd(fd)
    {
        m_mutex = &shared->mutex;
    }
    // The mapping stays: the thread lists that the kernel walks to mark
    // abandoned mutexes may still point into it.
    ~NamedMutex() override { close(m_fd); } // drops the presence lock

private:
    int m_fd;
};

// Named mutexes of this process: every handle of one name shares one object.
std::mutex g_names_lock;
std::map<std::string, std::weak_ptr<NamedMutex>> g_names;

std::string lock_file_name(std::string name)
{
    for (const char* space : { "Global\\", "Local\\" })
        if (name.starts_with(space))
            name.erase(0, std::strlen(space));
    std::string file = "mutex-";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            file += escape;
        }
    }
    if (file.size() > 200) {
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        file = file.substr(0, 180) + tail;
    }
    return file;
}

// Opens (create) or finds (open only) the named mutex; sets the last error.
std::shared_ptr<NamedMutex> named_mutex(const std::string& name, bool create, bool& existed)
{
    existed = false;
    std::string file = lock_file_name(name);
    std::lock_guard guard(g_names_lock);
    if (auto known = g_names[file].lock()) {
        existed = true;
        return known;
    }
    std::string folder = win32::runtime_folder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::string path = folder + "/" + file;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto fail = [&](LONG error) -> std::shared_ptr<NamedMutex> {
        close(fd);
        SetLastError(error);
        return nullptr;
    };
    if (!lock_byte(fd, kGuardByte, F_WRLCK, true))
        return fail(ERROR_ACCESS_DENIED);
    // Nobody holds a handle when the presence byte can be write-locked.
    bool fresh = lock_byte(fd, kPresenceByte, F_WRLCK, false);
    if (fresh && !create)
        return fail(ERROR_FILE_NOT_FOUND);
    if (fresh && ftruncate(fd, sizeof(SharedMutex)) != 0)
        return fail(ERROR_ACCESS_DENIED);
    if (!fresh && (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SharedMutex))))
        return fail(ERROR_INVALID_DATA);
    // The mapping is made through a second open of the same file: a mapping
    // keeps its open file, with its locks, alive until it is unmapped.
    int map_fd = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    if (map_fd < 0)
        return fail(ERROR_ACCESS_DENIED);
    void* memory = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, map_fd, 0);
    close(map_fd);
    if (memory == MAP_FAILED)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* shared = static_cast<SharedMutex*>(memory);
    if (fresh) {
        std::memset(shared, 0, sizeof *shared);
        init_mutex(shared->mutex, true);
        shared->size = sizeof *shared;
        shared->magic = SharedMutex::kMagic;
    } else if (shared->magic != SharedMutex::kMagic || shared->size != sizeof *shared) {
        munmap(memory, sizeof(SharedMutex));
        return fail(ERROR_INVALID_DATA);
    }
    lock_byte(fd, kPresenceByte, F_RDLCK, false); // (from the write lock when fresh)
    lock_byte(fd, kGuardByte, F_UNLCK, false);
    existed = !fresh;
    auto mutex = std::make_shared<NamedMutex>(fd, shared);
    g_names[file] = mutex;
    return mutex;
}

HANDLE create_mutex(const char* name, BOOL initial_owner)
{
    std::shared_ptr<Mutex> mutex;
    bool existed = false;
    if (name && *name) {
        mutex = named_mutex(name, true, existed);
        if (!mutex)
            return nullptr;
    } else {
        mutex = std::make_shared<LocalMutex>();
    }
    if (initial_owner && !existed)
        mutex->wait(std::nullopt);
    HANDLE handle = win32::add_handle(mutex);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE open_mutex(const char* name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto mutex = named_mutex(name, false, existed);
    return mutex ? win32::add_handle(mutex) : nullptr;
}

HANDLE create_event(BOOL manual_reset, BOOL initial_state, bool named)
{
    if (named) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return win32::add_handle(std::make_shared<Event>(manual_reset, initial_state));
}

BOOL set_event(HANDLE handle, bool signalled)
{
    const auto object = win32::handle_object(handle);
    auto* event = dynamic_cast<Event*>(object.get());
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set(signalled);
    return TRUE;
}

}

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name)
{
    return create_mutex(name, initial_owner);
}

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name)
{
    if (!name)
        return create_mutex(nullptr, initial_owner);
    return create_mutex(win32::detail::narrow(name).c_str(), initial_owner);
}

extern "C" HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name)
{
    return open_mutex(name);
}

extern "C" HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    if (!name)
        return open_mutex(nullptr);
    return open_mutex(win32::detail::narrow(name).c_str());
}

extern "C" BOOL ReleaseMutex(HANDLE handle)
{
    auto mutex = std::dynamic_pointer_cast<Mutex>(win32::handle_object(handle));
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
    return create_event(manual_reset, initial_state, name != nullptr);
}

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name)
{
    return create_event(manual_reset, initial_state, name != nullptr);
}

extern "C" BOOL SetEvent(HANDLE event)
{
    return set_event(event, true);
}

extern "C" BOOL ResetEvent(HANDLE event)
{
    return set_event(event, false);
}
