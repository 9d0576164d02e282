/*
 * Checks that objects deriving from self_allocate are created and destroyed properly through its
 * class operators new and delete, and that a failed allocation both writes a trace line and
 * throws.
 */
#include "src/rtl/self_allocate.h"
#include "src/rtl/tests/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <regex>

using kav::testing::TraceCapture;

namespace {

struct Counted : kav::self_allocate {
    // Constructors raise it and the destructor lowers it, so 0 at the end proves that each object
    // was destroyed once.
    static inline int alive = 0;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() override { --alive; }
    int value;
};

TEST(SelfAllocate, ObjectsAndArraysLiveAndDie)
{
    {
        auto one = std::unique_ptr<Counted>(new Counted(7));
        EXPECT_EQ(one->value, 7);
        kav::self_allocate* base = new Counted(8);
        EXPECT_EQ(Counted::alive, 2);
        delete base; // through the base: virtual destructor, class operator delete
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);

    struct Plain : kav::self_allocate { char bytes[64]; };
    Plain* array = new Plain[16];
    // Touches the last byte of the last element, so the block must really span all 16 objects.
    array[15].bytes[63] = 1;
    delete[] array;
}

TEST(SelfAllocate, DeleteIgnoresTheSize)
{
    void* block = kav::self_allocate::operator new(100);
    kav::self_allocate::operator delete(block, 1); // a wrong size must not matter
    void* zero = kav::self_allocate::operator new(0);
    EXPECT_NE(zero, nullptr);
    kav::self_allocate::operator delete(zero, 12345);
}

TEST(SelfAllocate, FailureIsTracedAndThrownAsBadAllocation)
{
    TraceCapture capture;
    // Far more than the address space can supply, so both forms of operator new must fail.
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
    for (bool array : { false, true }) {
        SCOPED_TRACE(array ? "array" : "object");
        try {
            array ? kav::self_allocate::operator new[](impossible)
                  : kav::self_allocate::operator new(impossible);
            FAIL() << "allocation of half the address space succeeded";
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ(e.what(), "bad allocation");
        }
    }
    // The pattern is used twice because the object and the array form each leave exactly one line;
    // regex_match also refuses extra text around them.
    const std::string line = R"(src/rtl/self_allocate\.cpp\(\d+\) :  \(\d\d/\d\d/\d\d \d\d:\d\d:\d\d \d+\) -  \(throw\) ->\n)";
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex(line + line))) << capture.text();
}

}
