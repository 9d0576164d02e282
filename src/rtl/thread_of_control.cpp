#include "src/rtl/thread_of_control.h"

#include "src/rtl/cpu_relax.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/rtl/trace.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

namespace kav {

namespace {

const auto g_loaded = std::chrono::steady_clock::now();

// "MM/DD/YY HH:MM:SS" in local time.
std::string date_and_time()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
    return text;
}

// Milliseconds since the library loaded: the clock of automatic ids.
unsigned long clock_ticks()
{
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_loaded).count());
}

}

ThreadOfControl::ThreadOfControl() = default;

ThreadOfControl::~ThreadOfControl() = default;

void ThreadOfControl::kill()
{
    {
        // Raised under both locks, so that neither a worker between its test
        // and its wait for messages nor a derived loop between its test and its
        // wait on m_condition can miss it.
        std::lock_guard lock(m_queue_lock);
        std::lock_guard posted(m_post_lock);
        m_kill.fetch_add(1);
    }
    m_condition.notify_all();
    m_posted_ready.notify_all();
}

void ThreadOfControl::post(message_ptr message)
{
    const long priority = message->priority;
    {
        std::lock_guard lock(m_post_lock);
        m_posted.push_back(Posted { std::move(message), priority });
        if (priority > m_posted_top.load(std::memory_order_relaxed))
            m_posted_top.store(priority, std::memory_order_relaxed);
        if (!m_posted_any.load(std::memory_order_relaxed))
            m_posted_any.store(true, std::memory_order_release);
    }
    // Outside the lock, so that the woken worker does not wait for it; no
    // wake-up is lost, as m_posted changed under the lock. Only the worker
    // waits on the condition.
    m_posted_ready.notify_one();
}

namespace {

/// A sleep shorter than this says that posts come close together.
constexpr auto k_short_sleep = std::chrono::microseconds(100);

}

bool ThreadOfControl::spin_for_post() const
{
    // Putting the worker to sleep costs it a trip through the scheduler and
    // costs the next poster a system call to wake it, several microseconds
    // each, and a sleeping CPU takes longer still to wake. While messages come
    // more often than that, spinning a little catches the next ones. It looks
    // only every few microseconds: meanwhile the poster's cache lines stay
    // its own and messages gather, so that a collection takes many at once.
    // Each look also offers the CPU to a poster that may be waiting for it.
    constexpr auto spin_time = std::chrono::microseconds(20);
    constexpr auto look_interval = std::chrono::microseconds(5);
    constexpr int rounds_per_clock = 16;
    static const bool worth_spinning = std::thread::hardware_concurrency() > 1;
    if (!worth_spinning)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + spin_time;
    auto next_look = start + look_interval;
    for (;;) {
        for (int round = 0; round < rounds_per_clock; ++round)
            cpu_relax();
        const auto now = std::chrono::steady_clock::now();
        if (now < next_look)
            continue;
        if (m_posted_any.load(std::memory_order_acquire) || m_kill.load(std::memory_order_relaxed) != 0)
            return true;
        if (now >= deadline)
            return false;
        std::this_thread::yield();
        next_look = std::chrono::steady_clock::now() + look_interval;
    }
}

void ThreadOfControl::collect_posted()
{
    for (;;) {
        for (; m_collected < m_collecting.size(); ++m_collected) {
            Posted& posted = m_collecting[m_collected];
            // Throws with the message left in place, for the next collection.
            m_queue.push(std::move(posted.message), posted.priority);
        }
        // What was posted later comes after every queued message of its
        // priority or a lower one: it need not be collected before the queue's
        // next message is taken, unless it outranks it.
        if (!m_queue.empty() && m_posted_top.load(std::memory_order_relaxed) <= m_queue.top_priority())
            return;
        m_collecting.clear();
        m_collected = 0;
        // Without the lock: a post under way now is seen at the next look.
        if (!m_posted_any.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(m_post_lock);
        if (m_posted.empty())
            return;
        m_collecting.swap(m_posted);
        m_posted_top.store(nothing_posted, std::memory_order_relaxed);
        m_posted_any.store(false, std::memory_order_relaxed);
    }
}

ThreadOfControl::message_ptr ThreadOfControl::take_queued()
{
    std::lock_guard lock(m_queue_lock);
    collect_posted();
    if (m_queue.empty())
        return {};
    return m_queue.take();
}

void ThreadOfControl::post_message(message_ptr message)
{
    if (message)
        post(std::move(message));
}

long ThreadOfControl::send_message(message_ptr message)
{
    if (!message)
        return 0;
    post(message);
    if (!on_worker())
        return 0;
    long result = 0;
    for (;;) {
        message_ptr next = take_queued();
        if (!next)
            break;
        try {
            result = dispatch_message(next);
        } catch (const kav_exit_signal&) {
            KAV_RETHROW();
        } catch (const std::exception& e) {
            KAV_TRACE_CATCH(e);
        } catch (...) {
        }
        if (next == message)
            break;
    }
    return result;
}

void ThreadOfControl::start(const std::shared_ptr<ThreadOfControl>& object, bool register_object)
{
    if (!object)
        return;
    {
        lock_it guard(object->m_lock);
        if (object->m_worker)
            return;
        object->thread_init();
    }
    if (!register_object)
        return;
    ThreadOfControlMng& registry = get_ThreadOfControlMng();
    registry.add(object);
    // A worker that ended before it was registered has already left the registry.
    if (object->has_ended())
        registry.remove(object.get());
}

void ThreadOfControl::thread_init()
{
    if (m_name.empty())
        m_name = date_and_time();
    if (m_id == auto_id)
        m_id = clock_ticks();
    std::lock_guard gate(m_start_gate);
    m_worker = std::make_shared<kav::thread>([this] {
        {
            std::lock_guard wait_for_handle(m_start_gate);
            m_worker_id.store(std::this_thread::get_id());
        }
        thread_proc();
    });
}

ThreadOfControl::message_ptr ThreadOfControl::get_next_msg()
{
    for (;;) {
        {
            std::lock_guard lock(m_queue_lock);
            collect_posted();
            if (!m_queue.empty())
                return m_queue.take();
            if (m_kill.load() != 0)
                return {};
        }
        // A spin that catches nothing costs its whole time: after one, the
        // worker sleeps at once until a post comes soon after it fell asleep.
        // An object that gets a message now and then then never spins.
        if (m_spin_pays) {
            if (spin_for_post())
                continue;
            m_spin_pays = false;
        }
        const auto asleep = std::chrono::steady_clock::now();
        std::unique_lock lock(m_post_lock);
        m_posted_ready.wait(lock, [this] { return !m_posted.empty() || m_kill.load() != 0; });
        m_spin_pays = std::chrono::steady_clock::now() - asleep < k_short_sleep;
    }
}

void ThreadOfControl::thread_proc_impl()
{
    for (;;) {
        message_ptr message;
        try {
            message = get_next_msg();
        } catch (const std::bad_alloc& e) {
            // Collecting the posted messages ran out of memory; they stay
            // posted and are collected at the next pass.
            KAV_TRACE_CATCH(e);
        }
        if (m_kill.load() != 0)
            return;
        if (!message)
            continue;
        try {
            dispatch_message(std::move(message));
        } catch (const std::bad_alloc& e) {
            KAV_TRACE_CATCH(e);
        } catch (const kav_exit_signal& e) {
            KAV_TRACE_CATCH(e);
            return;
        } catch (const std::exception& e) {
            KAV_TRACE_CATCH(e);
        } catch (...) {
        }
    }
}

void ThreadOfControl::thread_proc()
{
    try {
        thread_proc_impl();
    } catch (...) {
    }
    std::shared_ptr<ThreadOfControl> hold;
    {
        std::lock_guard lock(m_end_lock);
        m_ended = true;
        hold = std::move(m_self_hold);
        // Thread ids are reused once a thread has ended.
        m_worker_id.store(std::thread::id());
    }
    // Leaving the registry may drop the last reference: nothing touches the object after it.
    get_ThreadOfControlMng().remove(this);
}

bool ThreadOfControl::has_ended()
{
    std::lock_guard lock(m_end_lock);
    return m_ended;
}

void ThreadOfControl::terminate()
{
    lock_it guard(m_lock);
    std::shared_ptr<kav::thread> worker = m_worker;
    if (!worker)
        return;
    kill();
    // The worker cannot wait for itself: its loop ends when this handler returns.
    if (on_worker() || worker->join(terminate_wait_ms))
        return;
    tracef(__FILE__, __LINE__, "thread \"%s\" did not end within %ld ms; it is left running detached\n",
           m_name.c_str(), terminate_wait_ms);
    {
        std::lock_guard lock(m_end_lock);
        if (!m_ended)
            m_self_hold = weak_from_this().lock();
    }
    get_ThreadOfControlMng().remove(this);
    worker->detach();
}

int ThreadOfControl::wait_for_complete()
{
    std::shared_ptr<kav::thread> worker;
    {
        lock_it guard(m_lock);
        worker = m_worker;
    }
    if (worker)
        worker->join();
    return 0;
}

int ThreadOfControl::wait_for_complete(long milliseconds)
{
    std::shared_ptr<kav::thread> worker;
    {
        lock_it guard(m_lock);
        worker = m_worker;
    }
    return worker && worker->join(milliseconds) ? 1 : 0;
}

ThreadOfControlMng& get_ThreadOfControlMng()
{
    // Never destroyed: workers may still run, and leave the registry, while statics go at exit.
    static ThreadOfControlMng* registry = new ThreadOfControlMng;
    return *registry;
}

void ThreadOfControlMng::add(std::shared_ptr<ThreadOfControl> object)
{
    lock_it guard(m_lock);
    m_objects.push_back(std::move(object));
}

void ThreadOfControlMng::remove(ThreadOfControl* object)
{
    std::shared_ptr<ThreadOfControl> removed;
    {
        lock_it guard(m_lock);
        for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
            if (it->get() == object) {
                removed = std::move(*it);
                m_objects.erase(it);
                break;
            }
        }
    }
    // The object may go here, outside the registry lock.
}

template <class Match>
std::shared_ptr<ThreadOfControl> ThreadOfControlMng::find(Match match)
{
    lock_it guard(m_lock);
    for (const auto& object : m_objects) {
        if (match(*object))
            return object;
    }
    return {};
}

std::shared_ptr<ThreadOfControl> ThreadOfControlMng::get(const std::string& name)
{
    return find([&](const ThreadOfControl& object) { return object.m_name == name; });
}

std::shared_ptr<ThreadOfControl> ThreadOfControlMng::get(unsigned long id)
{
    return find([&](const ThreadOfControl& object) { return object.m_id == id; });
}

std::shared_ptr<ThreadOfControl> ThreadOfControlMng::get(const kav::thread& thread)
{
    return find([&](const ThreadOfControl& object) { return object.m_worker_id.load() == thread.id(); });
}

void ThreadOfControlMng::terminate_all()
{
}

}
