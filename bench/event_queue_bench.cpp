// A producer pushing 1,000,000 key events while the consumer takes them in
// marked batches, through the render manager's event queue, against a plain
// std::mutex and std::deque queue of the same records (one lock per push and
// per pop, the consumer taking what was there when its batch began).
#include "src/rm/event_queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr std::uint32_t k_events = 1000000;

rm::rmEvent key(std::uint32_t n)
{
    rm::rmEvent event {};
    event.code = 256;
    event.wparam = n;
    return event;
}

void EventQueue_kavelin(benchmark::State& state)
{
    for (auto _ : state) {
        rm::EventQueue queue;
        std::thread producer([&] {
            for (std::uint32_t i = 1; i <= k_events; ++i)
                queue.push(key(i), false);
        });
        std::uint32_t taken = 0;
        while (taken < k_events) {
            queue.mark();
            for (rm::rmEvent event = queue.pop(); event.code != 0; event = queue.pop())
                ++taken;
        }
        producer.join();
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_events);
}

void EventQueue_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::mutex lock;
        std::deque<rm::rmEvent> queue;
        std::thread producer([&] {
            for (std::uint32_t i = 1; i <= k_events; ++i) {
                std::lock_guard guard(lock);
                queue.push_back(key(i));
            }
        });
        std::uint32_t taken = 0;
        while (taken < k_events) {
            std::size_t batch;
            {
                std::lock_guard guard(lock);
                batch = queue.size();
            }
            for (; batch > 0; --batch) {
                std::lock_guard guard(lock);
                benchmark::DoNotOptimize(queue.front());
                queue.pop_front();
                ++taken;
            }
        }
        producer.join();
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_events);
}

}

BENCHMARK(EventQueue_kavelin)->Name("EventQueue/kavelin")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventQueue_baseline)->Name("EventQueue/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
