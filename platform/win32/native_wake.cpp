// How a thread that owns native windows waits for its messages: in poll(),
// on an eventfd that wake() sets (a message posted or sent to it, a timer
// set, input moved to it) and, where the window system's events come over a
// connection, on that connection, until its next timer is due. It looks at
// SDL's queue every few milliseconds only where SDL's events come from
// nowhere else than its pumping.

#include "platform/win32/sdl_video.h"
#include "platform/win32/user_state.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace win32::user {

namespace {

/// SDL_PushEvent calls its watchers before the event is in SDL's queue: a
/// thread woken by one may look before the event is there, so it looks again
/// this long after the last push from another thread.
constexpr auto kPushSettle = std::chrono::milliseconds(2);
/// Another thread's call on the window system's connection (a GL swap) may
/// read an event off the socket into the client's own queue, where poll()
/// does not see it: the queue is looked at this often all the same.
constexpr auto kConnectionLook = std::chrono::milliseconds(50);
/// Where SDL's events come only when it is pumped, the queue is looked at this often.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

/// The eventfds of the threads that wait for native windows' events, with their threads.
struct Waiters {
    std::mutex lock; // taken under no other; nothing is called with it held but write()
    std::vector<std::pair<int, std::thread::id>> fds;
};

Waiters& waiters()
{
    static Waiters* w = new Waiters; // outlives every queue
    return *w;
}

std::atomic<Clock::rep> g_last_push { 0 };

void set(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

// An event pushed by another thread wakes the threads that wait; a thread's
// own pushes are in the queue before it looks.
int on_push(void*, SDL_Event*)
{
    Waiters& w = waiters();
    std::lock_guard guard(w.lock);
    const std::thread::id self = std::this_thread::get_id();
    bool woke = false;
    for (const auto& [fd, owner] : w.fds) {
        if (owner != self) {
            set(fd);
            woke = true;
        }
    }
    if (woke)
        g_last_push = Clock::now().time_since_epoch().count();
    return 1;
}

}

NativeWake::~NativeWake()
{
    if (fd_ < 0)
        return;
    {
        Waiters& w = waiters();
        std::lock_guard guard(w.lock);
        std::erase_if(w.fds, [this](const auto& entry) { return entry.first == fd_; });
    }
    ::close(fd_);
}

void NativeWake::wake()
{
    if (fd_ >= 0)
        set(fd_);
}

void NativeWake::wait(Lock& lock, Clock::time_point deadline)
{
    if (fd_ < 0) {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ >= 0) {
            static const bool watched = [] {
                auto guard = sdl::lock();
                SDL_AddEventWatch(on_push, nullptr);
                return true;
            }();
            (void)watched;
            Waiters& w = waiters();
            std::lock_guard guard(w.lock);
            w.fds.emplace_back(fd_, std::this_thread::get_id());
        }
    }
    if (fd_ < 0) // no eventfd: the queue is looked at every little while
        deadline = std::min(deadline, Clock::now() + kPumpInterval);
    const int connection = sdl::event_arrival() == sdl::EventArrival::connection ? sdl::connection() : -1;
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd fds[2] = { { fd_, POLLIN, 0 }, { connection, POLLIN, 0 } };
    const nfds_t count = connection >= 0 ? 2 : 1;
    const int fd = fd_;
    lock.unlock();
    if (fd >= 0 && ::poll(fds, count, timeout) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t wakes = 0;
        [[maybe_unused]] ssize_t got = ::read(fd, &wakes, sizeof wakes);
    } else if (fd < 0) {
        ::poll(fds + 1, connection >= 0 ? 1 : 0, timeout);
    }
    lock.lock();
}

Clock::time_point native_deadline()
{
    const Clock::time_point now = Clock::now();
    switch (sdl::event_arrival()) {
    case sdl::EventArrival::pushed: {
        const Clock::time_point settled = Clock::time_point(Clock::duration(g_last_push.load())) + kPushSettle;
        return settled > now ? settled : Clock::time_point::max();
    }
    case sdl::EventArrival::connection:
        return now + kConnectionLook;
    case sdl::EventArrival::pumped:
        break;
    }
    return now + kPumpInterval;
}

}
