// How a thread that owns native windows waits for its messages: in poll(),
// on an eventfd that wake() sets (a message posted or sent to it, a timer
// set, input moved to it, an event pushed into SDL) and, where the window
// system's events come over a connection, on that connection, until its next
// timer is due. It looks at SDL's queue every few milliseconds only where
// SDL's events come from nowhere else than its pumping.
//
// An event pushed into SDL (SDL_PushEvent: SDL itself pushes one when another
// thread changes a window, and so may anyone) by a thread that is not taking
// SDL's events never enters SDL's queue: SDL's event filter moves it into a
// queue of our own and wakes the waiting threads, under the waiters' lock, so
// that a thread woken for it finds it there. take_native_events takes that
// queue with SDL's.

#include "platform/win32/sdl_video.h"
#include "platform/win32/user_state.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace win32::user {

namespace {

/// Another thread's call on the window system's connection (a GL swap) may
/// read an event off the socket into the client's own queue, where poll()
/// does not see it: the queue is looked at this often all the same.
constexpr auto kConnectionLook = std::chrono::milliseconds(50);
/// As many pushed events as SDL's own queue holds; one pushed while that many
/// wait to be taken is dropped, as SDL drops it.
constexpr std::size_t kMaxPushed = 65535;

/// The eventfds of the threads that wait for native windows' events, with
/// their threads, and the events other threads pushed into SDL, oldest first.
struct Waiters {
    std::mutex lock; // taken last: no other lock is taken under it, nothing is called with it held but write()
    std::vector<std::pair<int, std::thread::id>> fds;
    std::deque<SDL_Event> pushed;
};

Waiters& waiters()
{
    static Waiters* w = new Waiters; // outlives every queue
    return *w;
}

/// Whether this thread is taking SDL's events: what SDL pushes on it then
/// (the window system's events it reads) stays in SDL's own queue.
thread_local bool t_taking = false;

void set(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

}

}

namespace win32::sdl {

int filter_pushed_event(void*, SDL_Event* event)
{
    if (user::t_taking)
        return 1;
    user::Waiters& w = user::waiters();
    std::lock_guard guard(w.lock);
    if (w.pushed.size() < user::kMaxPushed)
        w.pushed.push_back(*event);
    // A thread's own push is in the queue before it looks again.
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [fd, owner] : w.fds) {
        if (owner != self)
            user::set(fd);
    }
    return 0;
}

}

namespace win32::user {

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
            Waiters& w = waiters();
            std::lock_guard guard(w.lock);
            w.fds.emplace_back(fd_, std::this_thread::get_id());
            // Pushed since the thread last took events, before anyone could wake it.
            if (!w.pushed.empty())
                set(fd_);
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

std::vector<SDL_Event> take_native_events()
{
    // Under SDL's lock, so that the events pushed before this take come
    // before those SDL reads now, whichever thread takes them.
    auto sdl_guard = sdl::lock();
    std::vector<SDL_Event> events;
    {
        Waiters& w = waiters();
        std::lock_guard guard(w.lock);
        events.assign(w.pushed.begin(), w.pushed.end());
        w.pushed.clear();
    }
    struct Taking {
        Taking() { t_taking = true; }
        ~Taking() { t_taking = false; }
    };
    std::vector<SDL_Event> read;
    {
        Taking taking;
        read = sdl::take_events();
    }
    events.insert(events.end(), read.begin(), read.end());
    return events;
}

Clock::time_point native_deadline()
{
    switch (sdl::event_arrival()) {
    case sdl::EventArrival::pushed:
        return Clock::time_point::max();
    case sdl::EventArrival::connection:
        return Clock::now() + kConnectionLook;
    case sdl::EventArrival::pumped:
        break;
    }
    return Clock::now() + kPumpInterval;
}

}
