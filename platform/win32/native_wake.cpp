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
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace win32::user {

namespace {

/// SDL_PushEvent calls its watchers before the event is in SDL's queue, and
/// the pushing thread may be held up for any time between the two: a thread
/// woken by a push looks again this often until the event has been taken.
constexpr auto kPushSettle = std::chrono::milliseconds(2);
/// An event pushed but never taken (SDL's queue was full, or it was flushed)
/// is given up after this long.
constexpr auto kPushLimit = std::chrono::seconds(1);
/// At most this many pushes are followed at once; the oldest goes first.
constexpr std::size_t kMaxAnnounced = 256;
/// Another thread's call on the window system's connection (a GL swap) may
/// read an event off the socket into the client's own queue, where poll()
/// does not see it: the queue is looked at this often all the same.
constexpr auto kConnectionLook = std::chrono::milliseconds(50);
/// Where SDL's events come only when it is pumped, the queue is looked at this often.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

/// An event another thread is pushing, as its watcher saw it: SDL copies it
/// into its queue as it stands.
struct Announced {
    SDL_Event event;
    Clock::time_point at;
};

/// The eventfds of the threads that wait for native windows' events, with
/// their threads, and the pushes that woke them and have not been taken yet.
struct Waiters {
    std::mutex lock; // taken last: no other lock is taken under it, nothing is called with it held but write()
    std::vector<std::pair<int, std::thread::id>> fds;
    std::deque<Announced> announced;
};

Waiters& waiters()
{
    static Waiters* w = new Waiters; // outlives every queue
    return *w;
}

/// How many pushes Waiters::announced holds, read without its lock.
std::atomic<std::size_t> g_announced { 0 };

/// Drops the pushes given up on. With the waiters' lock held.
void forget_old(Waiters& w, Clock::time_point now)
{
    while (!w.announced.empty() && (now - w.announced.front().at > kPushLimit || w.announced.size() > kMaxAnnounced))
        w.announced.pop_front();
    g_announced = w.announced.size();
}

void set(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

// An event pushed by another thread wakes the threads that wait; a thread's
// own pushes are in the queue before it looks. The push is noted before any
// thread is woken, so that a woken thread finds it noted.
int on_push(void*, SDL_Event* event)
{
    Waiters& w = waiters();
    std::lock_guard guard(w.lock);
    const std::thread::id self = std::this_thread::get_id();
    const bool others = std::any_of(w.fds.begin(), w.fds.end(), [&](const auto& entry) { return entry.second != self; });
    if (!others)
        return 1;
    const Clock::time_point now = Clock::now();
    w.announced.push_back(Announced { *event, now });
    forget_old(w, now);
    for (const auto& [fd, owner] : w.fds) {
        if (owner != self)
            set(fd);
    }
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

void took_events(const SDL_Event* events, std::size_t count)
{
    if (g_announced.load() == 0 || count == 0)
        return;
    Waiters& w = waiters();
    std::lock_guard guard(w.lock);
    for (std::size_t i = 0; i < count; ++i) {
        auto found = std::find_if(w.announced.begin(), w.announced.end(), [&](const Announced& a) {
            return std::memcmp(&a.event, &events[i], sizeof(SDL_Event)) == 0;
        });
        if (found != w.announced.end())
            w.announced.erase(found);
    }
    forget_old(w, Clock::now());
}

Clock::time_point native_deadline()
{
    const Clock::time_point now = Clock::now();
    Clock::time_point pushed = Clock::time_point::max();
    if (g_announced.load() > 0) {
        Waiters& w = waiters();
        std::lock_guard guard(w.lock);
        forget_old(w, now);
        if (!w.announced.empty())
            pushed = now + kPushSettle;
    }
    switch (sdl::event_arrival()) {
    case sdl::EventArrival::pushed:
        return pushed;
    case sdl::EventArrival::connection:
        return std::min(pushed, now + kConnectionLook);
    case sdl::EventArrival::pumped:
        break;
    }
    return now + kPumpInterval;
}

}
