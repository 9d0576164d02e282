// Frame pacing of the render thread against a plain loop that sleeps to the
// same deadlines. Both run 100 frames per second; an iteration waits for ten
// frames, and its time is the largest frame-start error among them: how far a
// frame started from one period after the frame before it. (The wall-clock
// time of ten frames is the same for both by construction.) The counters
// report the mean and largest error over the whole run, in microseconds.
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"
#include "src/zel/updatable.h"
#include "src/zel/zel_context.h"
#include "src/zel/tests/test_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr long fps = 100;
constexpr auto period = std::chrono::microseconds(1'000'000 / fps);
constexpr long frames_per_iteration = 10;

/// Counts frames and keeps their start times.
class FrameClock {
public:
    void tick()
    {
        {
            std::lock_guard lock(m_lock);
            m_starts.push_back(clock_type::now());
        }
        m_frame.notify_all();
    }

    void wait_frames(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        std::size_t target = m_starts.size() + count;
        m_frame.wait(lock, [&] { return m_starts.size() >= target; });
    }

    std::size_t count()
    {
        std::lock_guard lock(m_lock);
        return m_starts.size();
    }

    /// The largest error of the frames from the first-th on, in seconds.
    double largest_error_since(std::size_t first)
    {
        std::lock_guard lock(m_lock);
        double largest = 0;
        for (std::size_t i = std::max<std::size_t>(first, 1); i < m_starts.size(); ++i)
            largest = std::max(largest, error(i));
        return largest * 1e-6;
    }

    /// Forgets the frames so far: warm-up is not measured.
    void restart()
    {
        std::lock_guard lock(m_lock);
        m_starts.clear();
    }

    void report(benchmark::State& state)
    {
        std::lock_guard lock(m_lock);
        double sum = 0;
        double largest = 0;
        std::size_t intervals = 0;
        for (std::size_t i = 1; i < m_starts.size(); ++i) {
            double deviation = error(i);
            sum += deviation;
            largest = std::max(largest, deviation);
            ++intervals;
        }
        state.counters["jitter_mean_us"] = intervals ? sum / static_cast<double>(intervals) : 0.0;
        state.counters["jitter_max_us"] = largest;
    }

private:
    /// How far frame i started from one period after frame i - 1, in microseconds.
    double error(std::size_t i) const
    {
        return std::abs(std::chrono::duration<double, std::micro>(m_starts[i] - m_starts[i - 1] - period).count());
    }

    std::mutex m_lock;
    std::condition_variable m_frame;
    std::vector<clock_type::time_point> m_starts;
};

void measure(benchmark::State& state, FrameClock& frames)
{
    for (auto _ : state) {
        const std::size_t first = frames.count();
        frames.wait_frames(frames_per_iteration);
        state.SetIterationTime(frames.largest_error_since(first));
    }
}

class Ticker : public zel::Updatable {
public:
    explicit Ticker(FrameClock& clock) : m_clock(clock) { }
    void update(std::uint64_t) override { m_clock.tick(); }

private:
    FrameClock& m_clock;
};

class BenchDeviceFactory : public zel::RenderDeviceFactory {
public:
    const wchar_t* name() override { return L"BenchDevice"; }
    zel::RenderDevice* create() override
    {
        auto* device = new zel::test::TestDevice(L"BenchDevice");
        device->record = false;
        return device;
    }
};

BenchDeviceFactory g_factory;

class BenchRenderMng : public zel::RenderMng {
public:
    BenchRenderMng() : RenderMng(L"BenchDevice") { }
    bool change_mode(const zel::DeviceMode&) override { return false; }
};

void FramePacing_kavelin(benchmark::State& state)
{
    zel::render_device_plugins()[L"BenchDevice"] = zel::device_plugin { {}, &g_factory, {} };
    FrameClock frames;
    auto ticker = std::make_shared<Ticker>(frames);
    {
        std::shared_ptr<BenchRenderMng> manager(new BenchRenderMng);
        zel::DeviceMode mode {};
        mode.width = 640;
        mode.height = 480;
        manager->set_mode(mode);
        manager->init(L"BenchDevice", mode);
        manager->set_fps(fps);
        manager->add_updatable(ticker);
        kav::ThreadOfControl::start(manager, false);
        manager->pause(false, false);
        frames.wait_frames(2);
        frames.restart();
        measure(state, frames);
        manager->pause(true, true);
        manager->kill();
        manager->wait_for_complete(3000);
    }
    frames.report(state);
    zel::zelContext::uninit();
    zel::render_device_plugins().erase(L"BenchDevice");
}

void FramePacing_baseline(benchmark::State& state)
{
    FrameClock frames;
    std::atomic<bool> stop { false };
    std::thread loop([&] {
        while (!stop.load()) {
            clock_type::time_point start = clock_type::now();
            clock_type::time_point deadline = start + period;
            frames.tick();
            std::this_thread::yield();
            std::this_thread::sleep_until(deadline);
        }
    });
    frames.wait_frames(2);
    frames.restart();
    measure(state, frames);
    stop.store(true);
    loop.join();
    frames.report(state);
}

}

BENCHMARK(FramePacing_kavelin)
    ->Name("FramePacing/kavelin")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FramePacing_baseline)
    ->Name("FramePacing/baseline")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
