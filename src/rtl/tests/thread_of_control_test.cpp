/*
 * Exercises the worker objects that handle queued messages on a thread of their own, along with
 * the queue, the registry, and the thread, priority and lock wrappers beneath them. A test
 * typically gives a recording worker a handler, posts messages, starts it, and compares the ids in
 * the order in which they were dispatched. Gates hold a handler at a known point, so that the
 * state of the queue is certain when the test acts. Handlers often capture locals by reference, so
 * the worker has to end before those locals go. Objects looked up in the registry are started with
 * true as the second argument.
 */
#include "src/rtl/kav_message.h"
#include "src/rtl/lockable.h"
#include "src/rtl/thread.h"
#include "src/rtl/thread_of_control.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/rtl/thread_prior.h"
#include "src/rtl/tests/trace_capture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kav::testing::TraceCapture;
using namespace std::chrono_literals;

namespace {

// An upper bound and not a delay: a wait ends as soon as its condition holds, so a large value
// costs time only when a test fails.
constexpr auto patience = 10s;

/// A one-shot gate; waits are bounded so that a broken path fails instead of hanging.
class Gate {
public:
    void open()
    {
        // Notifying with the lock held means that a waiter can't return, and perhaps destroy the
        // gate, before the notification is done.
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = patience)
    {
        std::unique_lock lock(m_lock);
        // The flag is tested before sleeping, so a wait that comes after open() returns true at
        // once, and spurious wake-ups are ignored. False means that the time ran out; a timeout of
        // 0ms just asks whether the gate is open.
        return m_changed.wait_for(lock, timeout, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

using message_ptr = kav::ThreadOfControl::message_ptr;

message_ptr message(long id, long priority = 0)
{
    auto made = std::make_shared<kav::kav_message>(id);
    made->priority = priority;
    return made;
}

/// Records the ids it handles; a test may give it a handler of its own.
class Recorder : public kav::ThreadOfControl {
public:
    explicit Recorder(const std::string& name = "", unsigned long id = auto_id,
                      std::shared_ptr<Gate> destroyed = nullptr)
        : m_destroyed(std::move(destroyed))
    {
        // An empty name and auto_id are left for start to replace. Values given here are kept.
        m_name = name;
        m_id = id;
    }
    // Opening the gate from the destructor lets a test see when the last reference to the object
    // has gone, on whichever thread that happens.
    ~Recorder() override
    {
        if (m_destroyed)
            m_destroyed->open();
    }

    // The worker reads this without taking the record lock, so it must be set before start and
    // left alone afterwards. When empty, the answer is ten times the id.
    std::function<long(Recorder&, const message_ptr&)> handler;

    // Returns a copy, because the worker may be adding to the list while the caller looks at it.
    std::vector<long> handled()
    {
        std::lock_guard lock(m_record_lock);
        return m_handled;
    }
    // A message is recorded before its handler runs, so success means that the given number of
    // messages has been dispatched, not that the last handler has returned. A test that needs its
    // results must wait on something else as well.
    bool wait_handled(std::size_t count)
    {
        std::unique_lock lock(m_record_lock);
        return m_changed.wait_for(lock, patience, [&] { return m_handled.size() >= count; });
    }
    std::thread::id worker_thread()
    {
        std::lock_guard lock(m_record_lock);
        return m_worker_thread;
    }
    using kav::ThreadOfControl::send_message;

protected:
    long dispatch_message(message_ptr m) override
    {
        {
            // The lock covers only the recording and is released before the handler is called.
            // Handlers may call handled() or send a message that is dispatched inside this call;
            // both would lock the same non-recursive mutex again.
            std::lock_guard lock(m_record_lock);
            m_handled.push_back(m->id);
            m_worker_thread = std::this_thread::get_id();
            m_changed.notify_all();
        }
        if (handler)
            return handler(*this, m);
        return m->id * 10;
    }

private:
    std::shared_ptr<Gate> m_destroyed;
    std::mutex m_record_lock;
    std::condition_variable m_changed;
    std::vector<long> m_handled;
    std::thread::id m_worker_thread;
};

// Used as the registry name of a worker, so that objects from different tests don't answer to the
// same name.
std::string test_name()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(KavMessage, FieldsConstructorsAndOrder)
{
    kav::kav_message plain;
    EXPECT_EQ(plain.priority, 0);
    kav::kav_message with_id(7);
    EXPECT_EQ(with_id.id, 7);
    EXPECT_EQ(with_id.param, 0);
    EXPECT_EQ(with_id.user_data, 0);
    kav::kav_message with_param(7, 9);
    EXPECT_EQ(with_param.param, 9);

    with_param.user_data = 3;
    with_param.priority = 4;
    kav::kav_message copy(with_param);
    kav::kav_message assigned;
    assigned = with_param;
    for (const kav::kav_message* m : { &copy, &assigned }) {
        EXPECT_EQ(m->id, 7);
        EXPECT_EQ(m->param, 9);
        EXPECT_EQ(m->user_data, 3);
        EXPECT_EQ(m->priority, 4);
    }
    // The order compares priorities: 0 is less than 4, while two messages of priority 0 are not
    // less than each other, whatever their ids.
    EXPECT_TRUE(with_id < with_param);
    EXPECT_FALSE(with_param < with_id);
    EXPECT_FALSE(with_id < plain);
}

TEST(KavMessage, ExitSignalCarriesCodeAndText)
{
    kav::kav_exit_signal named(3, "application thread ended");
    EXPECT_EQ(named.exit_code(), 3);
    EXPECT_STREQ(named.what(), "application thread ended");
    // An empty text is replaced by a fixed one, and the same text is seen through the
    // std::logic_error base.
    kav::kav_exit_signal unnamed(-1, "");
    EXPECT_STREQ(unnamed.what(), "exit_signal");
    const std::logic_error& base = unnamed;
    EXPECT_STREQ(base.what(), "exit_signal");
}

TEST(MessageQueue, GreatestPriorityFirstThenArrivalAcrossEmptying)
{
    kav::message_queue queue;
    std::vector<long> taken;
    auto take = [&] { taken.push_back(queue.take()->id); };
    // 1 leaves before 2 by arrival. Then 3 with priority 5 overtakes 2, which is left for last.
    queue.push(message(1, 1));
    queue.push(message(2, 1));
    take();
    queue.push(message(3, 5));
    EXPECT_EQ(queue.top()->id, 3);
    take();
    take();
    EXPECT_TRUE(queue.empty());
    // The queue has been empty once, and order of arrival must still hold in the new batch: 5 and
    // 7 go by priority, then 4 before 6 at an equal -3.
    queue.push(message(4, -3));
    queue.push(message(5, 7));
    queue.push(message(6, -3));
    queue.push(message(7, 1));
    EXPECT_EQ(queue.size(), 4u);
    while (!queue.empty())
        take();
    queue.push(message(8, 1));
    queue.pop();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(taken, (std::vector<long> { 1, 3, 2, 5, 7, 4, 6 }));
}

TEST(ThreadOfControl, PostedBeforeStartHandledByPriorityThenArrival)
{
    auto object = std::make_shared<Recorder>();
    // The priorities belong to ids 1 to 6 in turn. The highest is 9 for id 4, then 2 and 5 share
    // 5, 1 and 3 share 0, and 6 comes last with -1.
    const long priorities[] = { 0, 5, 0, 9, 5, -1 };
    for (long id = 1; id <= 6; ++id)
        object->post_message(message(id, priorities[id - 1]));
    // Starting only after the posts means that all six are in line when the worker takes its first
    // message. Posted to a running worker, the first could be handled before the others arrive.
    kav::ThreadOfControl::start(object, false);
    ASSERT_TRUE(object->wait_handled(6));
    EXPECT_EQ(object->handled(), (std::vector<long> { 4, 2, 5, 1, 3, 6 }));
    object->terminate();
}

TEST(ThreadOfControl, PostedWhileBusyOutranksOnlyByPriority)
{
    // 2 and 3 are already taken in line when 4 and 5 come: 4 goes ahead of
    // them by its priority, 5 (the same priority as theirs) behind them.
    auto object = std::make_shared<Recorder>();
    Gate busy, release;
    // Message 1 has the highest priority of the first three, so it is taken first and holds the
    // worker while the later messages are posted.
    object->handler = [&](Recorder&, const message_ptr& m) -> long {
        if (m->id == 1) {
            busy.open();
            release.wait();
        }
        return 0;
    };
    object->post_message(message(1, 1));
    object->post_message(message(2));
    object->post_message(message(3));
    kav::ThreadOfControl::start(object, false);
    ASSERT_TRUE(busy.wait());
    object->post_message(message(4, 5));
    object->post_message(message(5));
    object->post_message(message(6, -1));
    // The smallest long must rank behind -1 and still be handled, rather than being mistaken for a
    // mark that nothing is waiting.
    object->post_message(message(7, std::numeric_limits<long>::min()));
    release.open();
    ASSERT_TRUE(object->wait_handled(7));
    EXPECT_EQ(object->handled(), (std::vector<long> { 1, 4, 2, 3, 5, 6, 7 }));
    // The least priority there is, alone to an idle worker.
    object->post_message(message(8, std::numeric_limits<long>::min()));
    ASSERT_TRUE(object->wait_handled(8));
    // The handler refers to the gates on this stack, and they are destroyed before the object
    // pointer, so the worker is ended first.
    object->terminate();
}

TEST(ThreadOfControl, MessagesFromSeveralThreadsAllArriveInTheirOrder)
{
    constexpr long threads = 4;
    constexpr long each = 2000;
    auto object = std::make_shared<Recorder>();
    kav::ThreadOfControl::start(object, false);
    std::vector<std::thread> posters;
    for (long t = 0; t < threads; ++t) {
        // The id carries the poster and its running number: 4001 is number 1 from thread 2.
        // Dividing by 2000 gets the thread back.
        posters.emplace_back([&object, t] {
            for (long n = 0; n < each; ++n)
                object->post_message(message(t * each + n));
        });
    }
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(object->wait_handled(threads * each));
    std::vector<long> last(threads, -1);
    std::size_t count = 0;
    for (long id : object->handled()) {
        const long t = id / each;
        // Strictly rising ids within a thread rule out both reordering and duplicates. Starting
        // from -1 lets id 0 pass. The order between threads is left open.
        ASSERT_GT(id, last[t]) << "thread " << t;
        last[t] = id;
        ++count;
    }
    // The total and the last id of each thread, such as 3999 for thread 1, show together that
    // nothing was lost.
    EXPECT_EQ(count, static_cast<std::size_t>(threads * each));
    for (long t = 0; t < threads; ++t)
        EXPECT_EQ(last[t], t * each + each - 1);
    object->terminate();
}

TEST(ThreadOfControl, SendOnTheWorkerRunsTheQueueUpToTheMessage)
{
    struct Case {
        const char* name;
        long sent_priority;
        std::vector<long> handled_inline;
        std::vector<long> handled_after;
    };
    // With priority 0 the sent message stands behind 10, 11 and 12, so all three are handled
    // inside the send before it. With priority 8 it is taken first, the send returns, and the
    // other three are left to the loop.
    const Case cases[] = {
        { "queued ahead", 0, { 10, 11, 12, 13 }, {} },
        { "sent ahead", 8, { 13 }, { 10, 11, 12 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = std::make_shared<Recorder>();
        long result = -1;
        std::vector<long> seen_inline;
        Gate first_done;
        object->handler = [&](Recorder& self, const message_ptr& m) -> long {
            // Only message 1 posts and sends; the others answer a hundred times their id. The send
            // must therefore return 1300, the answer to 13, and not that of a message handled on
            // the way.
            if (m->id != 1)
                return m->id * 100;
            self.post_message(message(10, 5));
            self.post_message(message(11, 3));
            self.post_message(message(12, 1));
            result = self.send_message(message(13, c.sent_priority));
            seen_inline = self.handled();
            first_done.open();
            return 0;
        };
        object->post_message(message(1));
        kav::ThreadOfControl::start(object, false);
        // Counting five messages is not enough here: in the first case 13 is recorded before its
        // send returns, so result and seen_inline might not be written yet. The gate opens after
        // both are set.
        ASSERT_TRUE(first_done.wait());
        ASSERT_TRUE(object->wait_handled(5));
        std::vector<long> expected_inline { 1 };
        expected_inline.insert(expected_inline.end(), c.handled_inline.begin(), c.handled_inline.end());
        EXPECT_EQ(seen_inline, expected_inline);
        EXPECT_EQ(result, 1300);
        std::vector<long> all = expected_inline;
        all.insert(all.end(), c.handled_after.begin(), c.handled_after.end());
        EXPECT_EQ(object->handled(), all);
        object->terminate();
    }
}

TEST(ThreadOfControl, SendFromAnotherThreadReturnsAtOnce)
{
    auto object = std::make_shared<Recorder>();
    Gate busy, release;
    object->handler = [&](Recorder&, const message_ptr& m) -> long {
        if (m->id == 1) {
            busy.open();
            release.wait();
        }
        // An answer other than 0 makes the difference visible: the send from outside must return
        // 0, not the handler's 99.
        return 99;
    };
    kav::ThreadOfControl::start(object, false);
    object->post_message(message(1));
    ASSERT_TRUE(busy.wait());
    // The worker is held in the first handler: the answer cannot come from the second.
    EXPECT_EQ(object->send_message(message(2)), 0);
    EXPECT_EQ(object->handled(), std::vector<long> { 1 });
    // Until this point the worker is held in message 1, so the list checked just before could not
    // contain 2. Once released, the worker handles the sent message like a posted one.
    release.open();
    ASSERT_TRUE(object->wait_handled(2));
    EXPECT_EQ(object->handled(), (std::vector<long> { 1, 2 }));
    EXPECT_NE(object->worker_thread(), std::this_thread::get_id());
    object->terminate();
}

TEST(ThreadOfControl, HandlerExceptions)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* traced; // a regular expression the whole trace must match
        bool loop_goes_on;
    };
    // The tail of a trace entry: date, time and a further number in parentheses, then the catch
    // mark and a line break.
    const std::string stamp = R"( \(\d\d/\d\d/\d\d \d\d:\d\d:\d\d \d+\) -  \(catch\) <-\n)";
    const std::string where = R"(src/rtl/thread_of_control\.cpp\(\d+\) : )";
    // A null text means that nothing is traced, as for the thrown int, which is swallowed. The
    // exit signal is traced and, unlike the others, also ends the loop.
    const Case cases[] = {
        { "runtime error", [] { throw std::runtime_error("broken handler"); }, "broken handler", true },
        { "allocation failure", [] { throw std::bad_alloc(); }, "std::bad_alloc", true },
        { "not a std::exception", [] { throw 42; }, nullptr, true },
        { "exit signal", [] { throw kav::kav_exit_signal(2, "leave"); }, "leave", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        auto object = std::make_shared<Recorder>();
        object->handler = [&](Recorder&, const message_ptr& m) -> long {
            if (m->id == 1)
                c.raise();
            return 0;
        };
        object->post_message(message(1));
        // The second message shows whether the loop survived: it is handled after an ordinary
        // exception and left in the queue after an exit signal.
        object->post_message(message(2));
        kav::ThreadOfControl::start(object, false);
        if (c.loop_goes_on) {
            ASSERT_TRUE(object->wait_handled(2));
            EXPECT_EQ(object->handled(), (std::vector<long> { 1, 2 }));
            object->terminate();
        } else {
            ASSERT_EQ(object->wait_for_complete(10000), 1);
            EXPECT_EQ(object->handled(), std::vector<long> { 1 });
        }
        const std::string expected = c.traced ? where + c.traced + stamp : "";
        // regex_match covers the whole text, so exactly one entry is accepted, and an empty
        // pattern demands an empty trace.
        EXPECT_TRUE(std::regex_match(capture.text(), std::regex(expected))) << capture.text();
    }
}

TEST(ThreadOfControl, ExitSignalFromAnInlineSendReachesTheCaller)
{
    TraceCapture capture;
    auto object = std::make_shared<Recorder>();
    std::promise<long> caught;
    object->handler = [&](Recorder& self, const message_ptr& m) -> long {
        if (m->id == 2)
            throw kav::kav_exit_signal(5, "stop here");
        if (m->id == 1) {
            // Message 2 is dispatched inside this send, so its exit signal passes through the send
            // into the handler of message 1. Caught here, it no longer reaches the loop, which is
            // why the test ends the worker itself.
            try {
                self.send_message(message(2));
                // Reached only if the send returns normally; the 0 then fails the check for exit
                // code 5 instead of leaving the test to wait.
                caught.set_value(0);
            } catch (const kav::kav_exit_signal& e) {
                caught.set_value(e.exit_code());
            }
        }
        return 0;
    };
    object->post_message(message(1));
    kav::ThreadOfControl::start(object, false);
    // The worker may have set the value already. The promise keeps it, so taking the future after
    // the start loses nothing.
    auto result = caught.get_future();
    ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(result.get(), 5);
    object->terminate();
    EXPECT_NE(capture.text().find("(rethrow) ->"), std::string::npos) << capture.text();
}

TEST(ThreadOfControl, KillEndsTheLoopAndLeavesTheRegistry)
{
    const std::string name = test_name();
    auto object = std::make_shared<Recorder>(name);
    Gate busy, release;
    object->handler = [&](Recorder&, const message_ptr& m) -> long {
        if (m->id == 1) {
            busy.open();
            release.wait();
        }
        return 0;
    };
    kav::ThreadOfControl::start(object, true);
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name), object);

    // Killed while waiting on an empty queue.
    auto idle = std::make_shared<Recorder>(name + "-idle");
    kav::ThreadOfControl::start(idle, true);
    // The worker sleeps on an empty queue, so kill has to wake it as well as mark it.
    idle->kill();
    ASSERT_EQ(idle->wait_for_complete(10000), 1);
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name + "-idle"), nullptr);

    // Killed while busy: what is still queued is never handled.
    object->post_message(message(1));
    ASSERT_TRUE(busy.wait());
    object->post_message(message(2));
    // The order matters: message 2 is queued and the kill is given while the worker is still held
    // in message 1. Released first, the worker might take 2 before the kill.
    object->kill();
    release.open();
    ASSERT_EQ(object->wait_for_complete(10000), 1);
    EXPECT_EQ(object->handled(), std::vector<long> { 1 });
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name), nullptr);
    // The end of the worker has already been reported with 1 above. A further wait finds no worker
    // to wait for and answers 0.
    EXPECT_EQ(object->wait_for_complete(), 0);
}

TEST(ThreadOfControl, TerminateLeavesAStuckWorkerRunningWithItsOwnReference)
{
    TraceCapture capture;
    const std::string name = test_name();
    auto destroyed = std::make_shared<Gate>();
    auto object = std::make_shared<Recorder>(name, kav::ThreadOfControl::auto_id, destroyed);
    // The gates are shared and captured by value because the worker may run on after the test has
    // dropped its own references.
    auto busy = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    auto finished = std::make_shared<Gate>();
    object->handler = [busy, release, finished](Recorder& self, const message_ptr&) -> long {
        busy->open();
        // Longer than the 3000 ms that terminate allows, so the worker is certain to be stuck when
        // terminate gives up, yet bounded if the release never comes.
        release->wait(30s);
        // The object must still be alive here, though nobody outside holds it.
        self.post_message(message(3));
        finished->open();
        return 0;
    };
    object->post_message(message(1));
    kav::ThreadOfControl::start(object, true);
    ASSERT_TRUE(busy->wait());

    object->terminate();
    // The registry entry goes even though the worker still runs, so nobody can look the object up
    // any more.
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name), nullptr);
    EXPECT_EQ(object->wait_for_complete(0), 0) << "the worker is not killed";
    EXPECT_NE(capture.text().find("\"" + name + "\" did not end within 3000 ms"), std::string::npos)
        << capture.text();

    // Drop the last outside reference while the worker still runs.
    object.reset();
    // A zero wait only asks: the object must still exist, held by the worker alone.
    EXPECT_FALSE(destroyed->wait(0ms));
    // From here the handler posts to its own object and returns, the loop ends, and the worker's
    // reference goes with it. The destructor then opens the last gate.
    release->open();
    EXPECT_TRUE(finished->wait());
    EXPECT_TRUE(destroyed->wait()) << "the worker releases its reference when it ends";
}

TEST(ThreadOfControl, TerminateEndsAWaitingWorker)
{
    const std::string name = test_name();
    auto object = std::make_shared<Recorder>(name);
    object->terminate(); // not started: nothing happens
    kav::ThreadOfControl::start(object, true);
    object->terminate();
    // A zero time limit suffices because terminate has already waited for the worker to end.
    EXPECT_EQ(object->wait_for_complete(0), 1);
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name), nullptr);
}

TEST(ThreadOfControl, TerminateFromItsOwnHandlerEndsTheLoopAfterIt)
{
    TraceCapture capture;
    const std::string name = test_name();
    auto object = std::make_shared<Recorder>(name);
    object->handler = [](Recorder& self, const message_ptr& m) -> long {
        // Waiting for the worker from the worker itself could not succeed, so the call must only
        // mark the loop to end. Message 2 stays unhandled, and the empty trace shows that no time
        // limit ran out.
        if (m->id == 1)
            self.terminate();
        return 0;
    };
    object->post_message(message(1));
    object->post_message(message(2));
    kav::ThreadOfControl::start(object, true);
    ASSERT_EQ(object->wait_for_complete(10000), 1);
    EXPECT_EQ(object->handled(), std::vector<long> { 1 });
    EXPECT_EQ(kav::get_ThreadOfControlMng().get(name), nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST(ThreadOfControl, StartTwiceKeepsOneWorker)
{
    auto object = std::make_shared<Recorder>();
    kav::ThreadOfControl::start(object, false);
    object->post_message(message(1));
    ASSERT_TRUE(object->wait_handled(1));
    // The thread id is stored under the same lock as the message id, so it is known once the first
    // message is counted. An equal id after the second start means that no new worker was made.
    const auto first = object->worker_thread();
    kav::ThreadOfControl::start(object, false);
    object->post_message(message(2));
    ASSERT_TRUE(object->wait_handled(2));
    EXPECT_EQ(object->worker_thread(), first);
    object->terminate();
}

TEST(ThreadOfControl, AWorkerThatEndsAtOnceLeavesNoRegistryEntry)
{
    const std::string name = test_name();
    // The worker finds its message waiting and throws at once, so its removal from the registry
    // can come very close to its registration by start. Several rounds under one name give an
    // entry left behind more chances to be found.
    for (int round = 0; round < 20; ++round) {
        auto object = std::make_shared<Recorder>(name);
        object->handler = [](Recorder&, const message_ptr&) -> long { throw kav::kav_exit_signal(0, ""); };
        object->post_message(message(1));
        kav::ThreadOfControl::start(object, true);
        ASSERT_EQ(object->wait_for_complete(10000), 1);
        ASSERT_EQ(kav::get_ThreadOfControlMng().get(name), nullptr) << "round " << round;
    }
}

TEST(ThreadOfControl, NamesAndIdsAtStart)
{
    auto unnamed = std::make_shared<Recorder>();
    auto numbered = std::make_shared<Recorder>(test_name(), 4711);
    kav::ThreadOfControl::start(unnamed, false);
    kav::ThreadOfControl::start(numbered, false);
    // Without a name of its own the object is given one in the form of a date and time.
    EXPECT_TRUE(std::regex_match(unnamed->name(), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"))) << unnamed->name();
    EXPECT_NE(unnamed->id(), kav::ThreadOfControl::auto_id);
    EXPECT_EQ(numbered->name(), test_name());
    EXPECT_EQ(numbered->id(), 4711u);
    unnamed->terminate();
    numbered->terminate();
}

TEST(ThreadOfControlMng, LookupsByNameIdAndThread)
{
    auto& registry = kav::get_ThreadOfControlMng();
    const std::string name = test_name();
    auto first = std::make_shared<Recorder>(name, 91001);
    auto second = std::make_shared<Recorder>(name, 91002);
    std::promise<std::shared_ptr<kav::ThreadOfControl>> found_on_worker;
    second->handler = [&](Recorder&, const message_ptr&) -> long {
        // A default-constructed kav::thread stands for the calling thread, so this lookup, made in
        // the handler, must find the object whose worker is running it.
        found_on_worker.set_value(kav::get_ThreadOfControlMng().get(kav::thread()));
        return 0;
    };
    kav::ThreadOfControl::start(first, true);
    kav::ThreadOfControl::start(second, true);

    // Both objects carry the same name, and the one registered first is found. The ids tell them
    // apart.
    EXPECT_EQ(registry.get(name), first);
    EXPECT_EQ(registry.get(91002ul), second);
    EXPECT_EQ(registry.get(name + "-none"), nullptr);
    EXPECT_EQ(registry.get(91003ul), nullptr);
    // The test's own thread is no registered worker, so the same lookup finds nothing here.
    EXPECT_EQ(registry.get(kav::thread()), nullptr);

    second->post_message(message(1));
    auto found = found_on_worker.get_future();
    ASSERT_EQ(found.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(found.get(), second);

    // Removal takes away the entry only. The name now leads to the second object, while the first
    // still runs and is ended separately below.
    registry.remove(first.get());
    EXPECT_EQ(registry.get(name), second);
    registry.remove(first.get()); // no longer there: nothing happens
    first->terminate();

    // Ending the registered objects is their owners' business: terminate_all leaves them running.
    registry.terminate_all();
    EXPECT_EQ(registry.get(name), second);
    EXPECT_EQ(second->wait_for_complete(0), 0);
    second->terminate();
    EXPECT_EQ(second->wait_for_complete(0), 1);
    EXPECT_EQ(registry.get(name), nullptr);
}

TEST(Thread, JoinWithATimeLimit)
{
    Gate release;
    kav::thread worker([&] { release.wait(); });
    // The worker waits at the gate, so the limit runs out and the answer is false. After the gate
    // opens, joining succeeds, and succeeds again with a limit of 0.
    EXPECT_FALSE(worker.join(10));
    EXPECT_FALSE(worker == kav::thread());
    release.open();
    EXPECT_TRUE(worker.join(10000));
    EXPECT_TRUE(worker.join(0));

    kav::thread self;
    EXPECT_TRUE(self == kav::thread());
    // A thread object for the current thread can't see itself end: the timed join answers false.
    EXPECT_FALSE(self.join(10));
    self.join(); // no thread to wait for: returns at once
}

TEST(Thread, DetachedThreadRunsOnAndCanStillBeAwaited)
{
    TraceCapture capture;
    Gate release;
    auto ran = std::make_shared<Gate>();
    {
        // One gate is held by reference and the other by shared pointer. The reference is good
        // because release outlives the timed join below.
        kav::thread worker([&release, ran] {
            release.wait();
            ran->open();
            // An exception leaving a plain std::thread would end the process. Here it must be
            // caught and traced instead.
            throw std::runtime_error("thrown on a thread");
        });
        worker.detach();
        release.open();
        EXPECT_TRUE(worker.join(10000));
    }
    EXPECT_TRUE(ran->wait());
    EXPECT_NE(capture.text().find("thrown on a thread"), std::string::npos) << capture.text();
}

// Linux keeps the nice value per thread, so asking with the thread id gives that of the caller
// alone.
int thread_nice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(ThreadPrior, GuardsSetAndRestoreLevels)
{
    std::promise<std::vector<int>> levels;
    // The levels are changed on a thread of its own, so the test runner's thread keeps its
    // priority.
    std::thread([&] {
        std::vector<int> seen;
        const int normal_nice = thread_nice();
        seen.push_back(kav::thread_prior::get_thred_prior());
        {
            kav::thread_prior critical(kav::thread_prior_time_critical);
            seen.push_back(kav::thread_prior::get_thred_prior());
            {
                // The inner guard remembers the time-critical level and not the normal one, so
                // leaving its block goes back to 3, and leaving the outer block to 0.
                kav::thread_prior lower(kav::thread_prior_below_normal);
                seen.push_back(kav::thread_prior::get_thred_prior());
                // Lowering is always allowed, so the nice value shows it.
                seen.push_back(thread_nice() - normal_nice);
            }
            seen.push_back(kav::thread_prior::get_thred_prior());
            // A value outside the enumeration is ignored: the level read next is still 3.
            kav::thread_prior::set_thred_prior(static_cast<kav::enum_thread_prior>(7));
            seen.push_back(kav::thread_prior::get_thred_prior());
        }
        seen.push_back(kav::thread_prior::get_thred_prior());
        levels.set_value(seen);
    }).join();
    // Below normal adds 5 to the nice value, which can't exceed 19. Started at 0 the offset is 5,
    // started at 17 it is 2. The new thread inherited its nice value from this one, so the
    // starting points agree.
    const int below_normal_offset = std::min(5, 19 - thread_nice());
    EXPECT_EQ(levels.get_future().get(), (std::vector<int> { 0, 3, -1, below_normal_offset, 3, 3, 0 }));
}

TEST(ThreadPrior, CopiedGuardRestoresTheCopiedLevel)
{
    std::promise<int> level;
    std::thread([&] {
        kav::thread_prior::set_thred_prior(kav::thread_prior_lowest);
        {
            kav::thread_prior idle(kav::thread_prior_idle); // remembers lowest
            kav::thread_prior::set_thred_prior(kav::thread_prior_normal);
            kav::thread_prior other(kav::thread_prior_below_normal); // remembers normal
            // The guards go in reverse order, other before idle, so the level that idle
            // remembered, lowest, is the one set last.
            other = idle;
        }
        level.set_value(kav::thread_prior::get_thred_prior());
    }).join();
    EXPECT_EQ(level.get_future().get(), kav::thread_prior_lowest);
}

TEST(Lockable, RecursiveForTheHolderExclusiveForOthers)
{
    kav::lockable<kav::mutex> plain;
    kav::lockable<kav::try_mutex> trying;
    kav::lockable<kav::timed_mutex> timed;
    {
        kav::lock_it outer(plain);
        kav::lock_it inner(plain);
        kav::lock_it trying_outer(trying);
        // The holder may lock again by any of the ways offered, even with a deadline that has
        // already come. Each success counts and needs its own unlock.
        EXPECT_TRUE(trying.do_trylock());
        EXPECT_TRUE(timed.do_timedlock(std::chrono::steady_clock::now()));
        EXPECT_TRUE(timed.do_trylock());

        // The attempts must come from a different thread, since on this one they would succeed.
        // The timed one gives up after its 20 ms.
        auto from_other = std::async(std::launch::async, [&] {
            return std::vector<bool> { trying.do_trylock(), timed.do_trylock(),
                                       timed.do_timedlock(std::chrono::steady_clock::now() + 20ms) };
        });
        ASSERT_EQ(from_other.wait_for(patience), std::future_status::ready);
        EXPECT_EQ(from_other.get(), (std::vector<bool> { false, false, false }));
        // Here trying is held twice, by the guard and by the try, so one unlock is made by hand
        // and the guard makes the other. The timed lock has no guard and needs both its unlocks
        // here.
        EXPECT_EQ(trying.do_unlock(), 0);
        EXPECT_EQ(timed.do_unlock(), 0);
        EXPECT_EQ(timed.do_unlock(), 0);
    }
    auto after = std::async(std::launch::async, [&] {
        bool taken = trying.do_trylock() && timed.do_trylock();
        if (taken) {
            trying.do_unlock();
            timed.do_unlock();
        }
        // Blocks if either of the two guards on plain failed to unlock. The bounded wait outside
        // then reports it.
        kav::lock_it again(plain);
        return taken;
    });
    ASSERT_EQ(after.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(after.get());
}

}
