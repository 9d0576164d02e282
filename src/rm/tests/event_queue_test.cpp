/*
 * Checks the order, batching and buffer handling of rm::EventQueue, first from one thread and then
 * with producers running against a popping consumer. A pop answers an event by value, and code 0
 * stands both for an empty queue and for the end of a marked batch, so the tests tell the two
 * apart by popping again. Single-threaded cases push known codes and compare the order in which
 * they come back. The threaded cases number their events, so that a lost, repeated or reordered
 * one shows as a wrong number.
 */
#include "src/rm/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fields without a parameter stay value-initialized, so the event carries no buffer and no link
// when it is pushed.
rm::rmEvent message(std::uint16_t code, std::int16_t x = 0, std::int16_t y = 0, std::uint32_t wparam = 0)
{
    rm::rmEvent event {};
    event.code = code;
    event.x = x;
    event.y = y;
    event.wparam = wparam;
    return event;
}

/// The codes pop delivers up to and including the first 0 (without it).
std::vector<std::uint16_t> batch(rm::EventQueue& queue)
{
    std::vector<std::uint16_t> codes;
    // The limit keeps a queue that never answers 0 from hanging the run; it fails the test
    // instead. Batches compared through this helper must stay below 1000 events.
    for (int i = 0; i < 1000; ++i) {
        rm::rmEvent event = queue.pop();
        if (event.code == 0)
            return codes;
        codes.push_back(event.code);
    }
    ADD_FAILURE() << "no end of batch";
    return codes;
}

using codes = std::vector<std::uint16_t>;

TEST(EventQueue, MouseMovesAreCoalescedInPlaceAndUrgentEventsGoFirst)
{
    rm::EventQueue queue;
    EXPECT_EQ(queue.pop().code, 0) << "empty";

    queue.push(message(256), false);
    queue.push(message(512, 1, 2), false);
    queue.push(message(513), false);
    queue.push(message(512, 30, 40), true); // replaces the waiting move, urgent or not
    queue.push(message(0x3FF9), true);
    // Five pushes leave four events: the second move overwrote the first where it stood, between
    // 256 and 513, and 0x3FF9 went to the front.
    rm::rmEvent first = queue.pop();
    EXPECT_EQ(first.code, 0x3FF9);
    // The popped copy must not carry a link to events that are still queued.
    EXPECT_EQ(first.next, nullptr);
    EXPECT_EQ(queue.pop().code, 256);
    rm::rmEvent move = queue.pop();
    EXPECT_EQ(move.code, 512);
    EXPECT_EQ(move.x, 30);
    EXPECT_EQ(move.y, 40);
    EXPECT_EQ(batch(queue), (codes { 513 }));

    queue.push(message(0x3FFA), true);
    EXPECT_EQ(batch(queue), (codes { 0x3FFA })) << "urgent into an empty queue";
}

TEST(EventQueue, MarkEndsABatchAfterTheEventQueuedLast)
{
    const struct {
        const char* name;
        codes before_mark;
        codes after_mark;
        codes first_batch;
        codes second_batch;
    } cases[] = {
        { "A, B, C marked, then D", { 1, 2, 3 }, { 4 }, { 1, 2, 3 }, { 4 } },
        { "a lone event", { 7 }, {}, { 7 }, {} },
        { "marked while empty: all until empty", {}, { 5, 6 }, { 5, 6 }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rm::EventQueue queue;
        // One event goes through first, so that each case starts from a queue that was used and
        // emptied again; never_used below covers a queue without that history.
        queue.push(message(99), false);
        EXPECT_EQ(batch(queue), (codes { 99 }));
        for (std::uint16_t code : c.before_mark)
            queue.push(message(code), false);
        queue.mark();
        for (std::uint16_t code : c.after_mark)
            queue.push(message(code), false);
        // In the first case this comes after 4 was queued. If it moved the mark, the first batch
        // would be 1, 2, 3, 4 instead of 1, 2, 3.
        queue.mark(); // an existing mark is kept
        EXPECT_EQ(batch(queue), c.first_batch);
        EXPECT_EQ(batch(queue), c.second_batch);
    }

    rm::EventQueue never_used;
    never_used.mark();
    never_used.push(message(1), false);
    never_used.push(message(2), false);
    // The parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(batch(never_used), (codes { 1, 2 }));
}

TEST(EventQueue, EventsQueuedWhileEarlierOnesArePoppedKeepTheirPlace)
{
    // Steps: 'p' pushes the code ('u' urgent), a mouse move (512) at x; 'm'
    // marks; 'o' pops and expects the code (and x for a move), 0 for the end
    // of the batch. Each case first pops part of what was queued.
    struct Step {
        char op;
        std::uint16_t code = 0;
        std::int16_t x = 0;
    };
    // In the first case 9 and then 8 are pushed as urgent while 2 and 3 wait, which gives 8, 9, 2,
    // 3: the latest urgent event comes out first. In the last case 8 and 9 come out as 9, 8, so
    // the mark sits behind 8, the last in popping order although it was pushed first.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "an urgent event goes before the rest of what was queued before it",
            { { 'p', 1 }, { 'p', 2 }, { 'p', 3 }, { 'o', 1 }, { 'u', 9 }, { 'u', 8 }, { 'o', 8 }, { 'o', 9 }, { 'o', 2 },
                { 'p', 4 }, { 'o', 3 }, { 'o', 4 }, { 'o', 0 } } },
        { "a waiting move takes a later move's position until it is popped",
            { { 'p', 1 }, { 'p', 512, 5 }, { 'p', 2 }, { 'o', 1 }, { 'p', 512, 6 }, { 'p', 512, 7 }, { 'o', 512, 7 },
                { 'p', 512, 8 }, { 'o', 2 }, { 'o', 512, 8 }, { 'o', 0 } } },
        { "a mark with nothing queued since ends the batch after the last event queued",
            { { 'p', 1 }, { 'p', 2 }, { 'o', 1 }, { 'u', 9 }, { 'm' }, { 'p', 3 }, { 'o', 9 }, { 'o', 2 }, { 'o', 0 },
                { 'o', 3 }, { 'o', 0 } } },
        { "a mark over urgent events alone ends the batch after the first of them",
            { { 'p', 1 }, { 'o', 1 }, { 'u', 8 }, { 'u', 9 }, { 'm' }, { 'p', 3 }, { 'o', 9 }, { 'o', 8 }, { 'o', 0 },
                { 'o', 3 }, { 'o', 0 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rm::EventQueue queue;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Names the index of the failing step next to the case name.
            SCOPED_TRACE(i);
            if (step.op == 'm') {
                queue.mark();
            } else if (step.op == 'o') {
                rm::rmEvent event = queue.pop();
                EXPECT_EQ(event.code, step.code);
                if (step.code == 512) {
                    EXPECT_EQ(event.x, step.x);
                }
                // Holds for the code 0 answer too, since end-of-batch steps also pass here.
                EXPECT_EQ(event.next, nullptr);
            } else {
                queue.push(message(step.code, step.x), step.op == 'u');
            }
        }
    }
}

TEST(EventQueue, BuildingPushesFillTheirBuffers)
{
    rm::EventQueue queue;
    // With length -1 the text is measured up to its terminator, hence the 3 in wparam below.
    queue.push_text(L"abc", -1);
    queue.push_copydata(5, 7, "xyz", 3);
    queue.push_data(0x1234, 3, "hi", 2);
    queue.push_narrow("narrow", 6);
    queue.push_tagged(0x12, true, "t", 1, false);
    queue.push_tagged(0x85, false, "u", 1, false);
    queue.push_signal();

    // Pushed last but popped first, so push_signal queues its event as urgent.
    rm::rmEvent signal = queue.pop();
    EXPECT_EQ(signal.code, 0x3FFD);

    rm::rmEvent text = queue.pop();
    EXPECT_EQ(text.code, 0x3FFF);
    EXPECT_EQ(text.wparam, 3u);
    // Eight bytes are four 16-bit units, whatever the size of wchar_t; wparam leaves the zero unit
    // out of its count.
    EXPECT_EQ(std::memcmp(text.data, u"abc", 8), 0) << "three units and a zero unit";
    queue.release(&text);

    rm::rmEvent copy = queue.pop();
    // The first argument is added into the code, 0x3E00 + 5. The second takes the first four bytes
    // of the buffer, and wparam counts just the three bytes behind it.
    EXPECT_EQ(copy.code, 0x3E05);
    EXPECT_EQ(copy.wparam, 3u);
    std::uint32_t value = 0;
    std::memcpy(&value, copy.data, 4);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(copy.data) + 4, "xyz", 3), 0);
    // The consumer gives a popped buffer back, either by its bare pointer as here or through the
    // event with release.
    queue.free(copy.data);

    rm::rmEvent data = queue.pop();
    // 0x8000 + 3, with the 16-bit word 0x1234 in front of the data; wparam counts the two bytes of
    // "hi" without that word.
    EXPECT_EQ(data.code, 0x8003);
    EXPECT_EQ(data.wparam, 2u);
    std::uint16_t word = 0;
    std::memcpy(&word, data.data, 2);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(std::memcmp(static_cast<char*>(data.data) + 2, "hi", 2), 0);
    queue.release(&data);

    rm::rmEvent narrow = queue.pop();
    EXPECT_EQ(narrow.code, 0x3FFC);
    EXPECT_EQ(narrow.wparam, 6u);
    EXPECT_STREQ(static_cast<char*>(narrow.data), "narrow");
    queue.release(&narrow);

    rm::rmEvent tagged = queue.pop();
    // 0x3D00 + 0x12, with 0x80 added because the flag was true. The next event has the flag false,
    // but its tag 0x85 already contains that bit.
    EXPECT_EQ(tagged.code, 0x3D92);
    EXPECT_STREQ(static_cast<char*>(tagged.data), "t");
    queue.release(&tagged);
    rm::rmEvent high_tag = queue.pop();
    EXPECT_EQ(high_tag.code, 0x3D85) << "a tag with 0x80 keeps it";
    queue.release(&high_tag);

    EXPECT_EQ(queue.pop().code, 0);
    // A preset value shows that a lookup without a result leaves the output untouched.
    std::uint16_t tag = 42;
    EXPECT_EQ(queue.lookup(&text, &tag), nullptr);
    EXPECT_EQ(tag, 42);
    EXPECT_EQ(queue.alloc(0), nullptr);
    queue.free(nullptr);
}

TEST(EventQueue, ProducerAndMarkingConsumerLoseAndReorderNothing)
{
    rm::EventQueue queue;
    constexpr std::uint32_t count = 200000;
    std::atomic<bool> done { false };
    std::thread producer([&] {
        for (std::uint32_t i = 1; i <= count; ++i)
            queue.push(message(256, 0, 0, i), false);
        done = true;
    });
    std::uint32_t expected = 1;
    // If an event is lost, the loop would wait for it without end; the time limit lets the final
    // count report the failure.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (expected <= count && std::chrono::steady_clock::now() < give_up) {
        // A mark on each pass ends the inner loop at what is queued now, even while the producer
        // keeps adding.
        queue.mark();
        for (rm::rmEvent event = queue.pop(); event.code != 0; event = queue.pop()) {
            ASSERT_EQ(event.wparam, expected);
            ++expected;
        }
        if (done && expected <= count)
            std::this_thread::yield();
    }
    producer.join();
    // expected is the number awaited next, so a complete run ends at 200001.
    EXPECT_EQ(expected, count + 1);
}

TEST(EventQueue, MovesAndUrgentEventsFromOtherThreadsArriveWhole)
{
    // Keys from one thread, mouse moves and urgent events from another, while
    // the consumer pops in marked batches: keys in order and none lost, every
    // urgent event once, each move newer than the one before and the last at
    // the last position.
    rm::EventQueue queue;
    constexpr std::uint32_t keys = 100000;
    // The positions run up to 30000, which still fits the 16-bit x. One urgent event per 30 moves
    // makes 1000 of them.
    constexpr std::int16_t moves = 30000;
    constexpr std::int16_t moves_per_urgent = 30;
    constexpr std::uint32_t urgent = moves / moves_per_urgent;
    std::thread key_producer([&] {
        for (std::uint32_t i = 1; i <= keys; ++i)
            queue.push(message(256, 0, 0, i), false);
    });
    std::thread other_producer([&] {
        for (std::int16_t x = 1; x <= moves; ++x) {
            queue.push(message(512, x, 0), false);
            if (x % moves_per_urgent == 0)
                queue.push(message(0x3FF9), true);
        }
    });
    std::uint32_t next_key = 1;
    std::uint32_t urgent_seen = 0;
    std::int16_t last_x = 0;
    // The first wrong event ends the loop, so that the producers are still joined.
    bool wrong = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!wrong && (next_key <= keys || urgent_seen < urgent || last_x < moves)
        && std::chrono::steady_clock::now() < give_up) {
        queue.mark();
        for (rm::rmEvent event = queue.pop(); event.code != 0 && !wrong; event = queue.pop()) {
            if (event.code == 256) {
                EXPECT_EQ(event.wparam, next_key);
                wrong = event.wparam != next_key;
                ++next_key;
            } else if (event.code == 512) {
                // Waiting moves are overwritten by later ones, so positions may be skipped, but an
                // equal or smaller x would mean a stale move.
                EXPECT_GT(event.x, last_x);
                wrong = event.x <= last_x;
                last_x = event.x;
            } else {
                EXPECT_EQ(event.code, 0x3FF9);
                wrong = event.code != 0x3FF9;
                ++urgent_seen;
            }
        }
    }
    key_producer.join();
    other_producer.join();
    // After a wrong event the loop stopped early, so the totals below would only add misleading
    // failures.
    if (wrong)
        return;
    EXPECT_EQ(next_key, keys + 1);
    EXPECT_EQ(urgent_seen, urgent);
    EXPECT_EQ(last_x, moves);
    EXPECT_EQ(queue.pop().code, 0);
}

TEST(EventQueue, TheLibraryHoldsOneQueue)
{
    // Both calls must answer the same object, not equal copies.
    EXPECT_EQ(&rm::event_queue(), &rm::event_queue());
}

}
