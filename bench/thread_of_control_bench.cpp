// Message throughput of an active object: one thread posts a batch of messages,
// the worker dispatches them, and the batch ends when the worker has handled the
// last one. The floor is a plain mutex-and-condition-variable queue carrying the
// same messages to a thread of its own. Both sides place their two threads alike
// (each on a CPU of its own), so that where the scheduler happens to put them
// does not decide the ratio.
#include "src/rtl/kav_message.h"
#include "src/rtl/thread_of_control.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int batch = 1000;
constexpr long last_of_batch = 2;

using message_ptr = std::shared_ptr<kav::kav_message>;

std::vector<message_ptr> make_batch()
{
    std::vector<message_ptr> messages;
    for (int i = 0; i < batch; ++i)
        messages.push_back(std::make_shared<kav::kav_message>(i + 1 == batch ? last_of_batch : 1, i));
    return messages;
}

/// Counts what it handles and says when a batch is through.
struct Tally {
    std::atomic<long> batches { 0 };
    long handled = 0;

    void handle(const message_ptr& message)
    {
        handled += message->param;
        if (message->id == last_of_batch) {
            batches.fetch_add(1);
            batches.notify_one();
        }
    }
    void wait_for(long count)
    {
        for (long seen = batches.load(); seen < count; seen = batches.load())
            batches.wait(seen);
    }
};

/// Places the posting thread on the CPU it runs on and the handling thread on
/// the next CPU it may use; restores the poster's CPUs at the end. The handling
/// thread is made between for_handler() and for_poster() and inherits that placement.
/// With a single CPU to use, places nothing.
class Placement {
public:
    Placement()
    {
        m_placed = sched_getaffinity(0, sizeof m_saved, &m_saved) == 0 && CPU_COUNT(&m_saved) > 1;
        if (!m_placed)
            return;
        m_poster = sched_getcpu();
        if (m_poster < 0 || !CPU_ISSET(m_poster, &m_saved))
            m_poster = next_allowed(-1);
        m_handler = next_allowed(m_poster);
    }
    ~Placement()
    {
        if (m_placed)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    void for_handler() { place_on(m_handler); }
    void for_poster() { place_on(m_poster); }

private:
    int next_allowed(int after) const
    {
        for (int step = 1; step <= CPU_SETSIZE; ++step) {
            const int cpu = (after + step) % CPU_SETSIZE;
            if (CPU_ISSET(cpu, &m_saved))
                return cpu;
        }
        return after;
    }
    void place_on(int cpu)
    {
        if (!m_placed)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    cpu_set_t m_saved {};
    bool m_placed = false;
    int m_poster = 0;
    int m_handler = 0;
};

class Worker : public kav::ThreadOfControl {
public:
    Tally tally;

protected:
    long dispatch_message(message_ptr message) override
    {
        tally.handle(message);
        return 0;
    }
};

void MessageThroughput_kavelin(benchmark::State& state)
{
    const auto messages = make_batch();
    Placement placement;
    placement.for_handler();
    auto worker = std::make_shared<Worker>();
    kav::ThreadOfControl::start(worker, false);
    placement.for_poster();
    long batches = 0;
    for (auto _ : state) {
        for (const auto& message : messages)
            worker->post_message(message);
        worker->tally.wait_for(++batches);
    }
    worker->terminate();
    state.SetItemsProcessed(state.iterations() * batch);
}

/// The floor: a deque under a mutex, one condition variable, one consumer thread.
class PlainQueue {
public:
    PlainQueue()
        : m_consumer([this] { run(); })
    {
    }
    ~PlainQueue()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_ready.notify_one();
        m_consumer.join();
    }
    void post(const message_ptr& message)
    {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(message);
        }
        m_ready.notify_one();
    }

    Tally tally;

private:
    void run()
    {
        for (;;) {
            message_ptr message;
            {
                std::unique_lock lock(m_lock);
                m_ready.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    return;
                message = std::move(m_queue.front());
                m_queue.pop_front();
            }
            tally.handle(message);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<message_ptr> m_queue;
    bool m_stop = false;
    std::thread m_consumer;
};

void MessageThroughput_baseline(benchmark::State& state)
{
    const auto messages = make_batch();
    Placement placement;
    placement.for_handler();
    PlainQueue queue;
    placement.for_poster();
    long batches = 0;
    for (auto _ : state) {
        for (const auto& message : messages)
            queue.post(message);
        queue.tally.wait_for(++batches);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}

BENCHMARK(MessageThroughput_kavelin)->Name("MessageThroughput/kavelin");
BENCHMARK(MessageThroughput_baseline)->Name("MessageThroughput/baseline");
