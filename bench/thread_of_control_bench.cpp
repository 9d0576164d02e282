// Message throughput of an active object: one thread posts a batch of messages,
// the worker dispatches them, and the batch ends when the worker has handled the
// last one. The floor is a plain mutex-and-condition-variable queue carrying the
// same messages to a thread of its own.
#include "src/rtl/kav_message.h"
#include "src/rtl/thread_of_control.h"

#include <benchmark/benchmark.h>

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
    auto worker = std::make_shared<Worker>();
    kav::ThreadOfControl::start(worker, false);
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
    PlainQueue queue;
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
