#include "platform/dshow/worker_thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace dshow {

struct WorkerJob {
    std::function<void()> body;
    /// The nice value of the thread that started the body, which a new
    /// thread would have taken over; unknown when not read.
    std::optional<int> nice;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

namespace {

std::optional<int> nice_of_this_thread()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno ? std::nullopt : std::optional<int>(nice);
}

/// Threads that wait for a body at most (a graph of a movie has three), and
/// how long one waits before it ends.
constexpr std::size_t max_idle = 8;
constexpr auto idle_time = std::chrono::seconds(10);

class Pool {
public:
    void start(const std::shared_ptr<WorkerJob>& job)
    {
        // Threads that ended are joined first (they have ended, or are about
        // to): none is left unjoined when no new thread can be made.
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(m_lock);
            ended = take_ended();
        }
        join(ended);
        std::unique_lock lock(m_lock);
        Worker* idle = nullptr;
        for (Worker& worker : m_workers)
            if (worker.idle && !worker.end) {
                idle = &worker;
                break;
            }
        if (idle) {
            idle->idle = false;
            --m_idle;
            idle->job = job;
            lock.unlock();
            idle->wake.notify_one();
        } else {
            Worker& made = m_workers.emplace_back();
            made.job = job;
            try {
                made.thread = std::thread([this, &made] { run(made); });
            } catch (...) {
                m_workers.pop_back();
                throw;
            }
            lock.unlock();
        }
    }

    /// Ends the idle threads and waits until they have; with closing, no
    /// thread waits for a body any more.
    void end_idle(bool closing)
    {
        std::unique_lock lock(m_lock);
        m_closed = m_closed || closing;
        for (Worker& worker : m_workers)
            if (worker.idle) {
                worker.end = true;
                worker.wake.notify_one();
            }
        // Threads that went idle since are not waited for.
        m_changed.wait(lock, [this] {
            for (const Worker& worker : m_workers)
                if (worker.idle && worker.end)
                    return false;
            return true;
        });
        std::vector<std::thread> ended = take_ended();
        lock.unlock();
        join(ended);
    }

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::shared_ptr<WorkerJob> job;
        bool idle = false;
        bool end = false;
        bool ended = false;
    };

    void run(Worker& worker)
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            std::shared_ptr<WorkerJob> job = std::move(worker.job);
            lock.unlock();
            if (job->nice && job->nice != nice_of_this_thread())
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), *job->nice);
            job->body();
            // What the body holds goes before anyone who joins it goes on.
            job->body = nullptr;
            lock.lock();
            // The thread is back in the pool, waiting or ending, before its
            // body counts as joined: a start or end_idle_workers after the
            // join finds it so.
            const bool stays = !m_closed && m_idle < max_idle;
            if (stays) {
                worker.idle = true;
                ++m_idle;
            } else {
                // Joined by whoever takes it next; the lock is held until run returns.
                worker.ended = true;
            }
            {
                std::lock_guard done(job->lock);
                job->done = true;
            }
            job->finished.notify_all();
            job.reset();
            if (!stays)
                break;
            worker.wake.wait_for(lock, idle_time, [&] { return worker.job || worker.end; });
            if (!worker.job) {
                // Not taken by start, which counts it out itself.
                worker.idle = false;
                --m_idle;
                m_changed.notify_all();
                break;
            }
        }
        worker.ended = true;
    }

    /// The threads of workers that ended, to be joined; caller holds the lock.
    std::vector<std::thread> take_ended()
    {
        std::vector<std::thread> ended;
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->ended) {
                ended.push_back(std::move(it->thread));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    static void join(std::vector<std::thread>& threads)
    {
        for (std::thread& thread : threads)
            thread.join();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<Worker> m_workers;
    std::size_t m_idle = 0;
    bool m_closed = false;
};

Pool& pool()
{
    // Never destroyed: a body may still end after the exit handlers ran.
    static Pool* const made = new Pool;
    return *made;
}

/// At the exit, or when the library is unloaded, the idle threads end and
/// are joined, and no thread waits for a body any more.
struct Closer {
    ~Closer() { pool().end_idle(true); }
} closer;

}

WorkerThread::~WorkerThread()
{
    join();
}

void WorkerThread::start(std::function<void()> body)
{
    auto job = std::make_shared<WorkerJob>();
    job->body = std::move(body);
    // A thread of the pool runs the body at the priority of the thread that
    // starts it, as a new thread would.
    job->nice = nice_of_this_thread();
    pool().start(job);
    m_job = std::move(job);
}

void WorkerThread::join()
{
    if (!m_job)
        return;
    {
        std::unique_lock lock(m_job->lock);
        m_job->finished.wait(lock, [this] { return m_job->done; });
    }
    m_job.reset();
}

void end_idle_workers()
{
    pool().end_idle(false);
}

}
