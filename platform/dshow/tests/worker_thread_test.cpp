/*
 * Exercises the worker pool through start_worker, join and end_idle_workers: reuse of threads,
 * many bodies at once, priority, and a body that runs out of memory. Bodies write to locals
 * captured by reference, and the tests read them after join, which returns only once the body is
 * over. The pool is shared by the whole process, so tests that depend on which threads exist first
 * end the idle ones.
 */
#include "platform/dshow/worker_thread.h"
#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// Whether a thread of the process has the id (a sanitizer's own threads,
/// started when the process makes its first thread, are not counted here).
bool thread_lives(pid_t id)
{
    // Linux lists each live thread of the process as a directory under /proc/self/task, so a
    // missing entry means the thread is gone.
    return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

}

TEST(WorkerThreads, AJoinWaitsForItsBodyAndTheNextBodyRunsOnTheThreadLeftWaiting)
{
    dshow::end_idle_workers();
    std::thread::id first, second;
    std::atomic<bool> ended { false };
    dshow::WorkerThread thread;
    ASSERT_TRUE(dshow::start_worker(thread, "test", [&] {
        first = std::this_thread::get_id();
        // The delay gives a join that does not wait time to return while ended is still false.
        std::this_thread::sleep_for(30ms);
        ended = true;
    }));
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_TRUE(ended) << "joined before the body returned";
    EXPECT_FALSE(thread.joinable());
    // The pool marks a thread idle before it reports the body as done, so this start finds the
    // first thread waiting.
    ASSERT_TRUE(dshow::start_worker(thread, "test", [&] { second = std::this_thread::get_id(); }));
    thread.join();
    EXPECT_EQ(first, second) << "a new thread, though one waited for the body";
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(WorkerThreads, BodiesAtOnceRunOnThreadsOfTheirOwnAndIdleOnesEndWhenAsked)
{
    dshow::end_idle_workers();
    std::set<pid_t> runners;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every body waits until all have started: each needs a thread of its own.
        constexpr int bodies = 12;
        std::mutex lock;
        std::condition_variable all_in;
        int in = 0;
        std::set<std::thread::id> ids;
        std::vector<std::unique_ptr<dshow::WorkerThread>> threads;
        for (int i = 0; i < bodies; ++i) {
            threads.push_back(std::make_unique<dshow::WorkerThread>());
            ASSERT_TRUE(dshow::start_worker(*threads.back(), "test", [&] {
                std::unique_lock held(lock);
                ids.insert(std::this_thread::get_id());
                runners.insert(gettid());
                ++in;
                all_in.notify_all();
                // The wait releases the lock so the other bodies can enter. The time limit turns a
                // missing thread into a failure instead of a hang.
                EXPECT_TRUE(all_in.wait_for(held, 10s, [&] { return in == bodies; })) << "a body waits for a thread";
            }));
        }
        for (auto& thread : threads)
            thread->join();
        EXPECT_EQ(in, bodies);
        // Thread ids can be reused after a thread ends, but here all twelve bodies are alive
        // together, so equal ids would mean a shared thread.
        EXPECT_EQ(ids.size(), static_cast<size_t>(bodies));
    }
    dshow::end_idle_workers();
    for (pid_t runner : runners)
        EXPECT_FALSE(thread_lives(runner)) << "a thread left after the idle ones were ended";
}

TEST(WorkerThreads, ABodyRunsAtThePriorityOfTheThreadThatStartsIt)
{
    // Started from threads of rising nice values, in turn, each body runs at
    // its starter's, on a thread that ran the one before.
    dshow::end_idle_workers();
    // A thread of its own takes the raised nice values, because lowering them again usually needs
    // privileges the test runner may lack.
    std::thread starter([] {
        dshow::WorkerThread thread;
        const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        for (int raise : { 0, 3, 6 }) {
            SCOPED_TRACE(raise);
            // Nice values stop at 19: from a base of 15 the rounds want 15, 18 and 19.
            const int wanted = std::min(base + raise, 19);
            ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted), 0);
            // Lies outside the nice range, so a body that never ran cannot match.
            int seen = -100;
            ASSERT_TRUE(dshow::start_worker(thread, "test", [&] { seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }));
            thread.join();
            EXPECT_EQ(seen, wanted);
        }
    });
    starter.join();
}

TEST(WorkerThreads, ABodyOutOfMemoryEndsWithATraceLineAndTheThreadServesTheNext)
{
    kav::testing::TraceCapture capture;
    dshow::WorkerThread thread;
    std::atomic<bool> reached { false };
    // An exception that left the thread's function would end the process, so reaching the join
    // already shows that it was caught.
    ASSERT_TRUE(dshow::start_worker(thread, "test stream", [&] {
        reached = true;
        throw std::bad_alloc();
    }));
    thread.join();
    EXPECT_TRUE(reached);
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("dshow: the test stream ran out of memory; its stream ends"), std::string::npos) << trace;
    // The pool goes on.
    std::atomic<bool> ran { false };
    ASSERT_TRUE(dshow::start_worker(thread, "test", [&] { ran = true; }));
    thread.join();
    EXPECT_TRUE(ran);
}
