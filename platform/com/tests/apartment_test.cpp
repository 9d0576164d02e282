/*
 * Checks that COM initialisation is counted separately for each thread and that a thread keeps its
 * mode until its count returns to zero. One sequence of calls runs on eight threads at once in
 * alternating modes, and further tests cover object creation on an uninitialised thread and the
 * flags accepted.
 */
#include "platform/com/objbase.h"
#include "platform/com/tests/test_class.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

/// The whole life of one thread's COM: counting, mode changes, the end.
std::vector<HRESULT> apartment_sequence(DWORD mode, DWORD other_mode)
{
    std::vector<HRESULT> results;
    results.push_back(CoInitializeEx(nullptr, mode));
    results.push_back(CoInitializeEx(nullptr, mode));
    // A refused call adds nothing to the count, so two CoUninitialize calls balance the two
    // successes before it.
    results.push_back(CoInitializeEx(nullptr, other_mode));
    // The count drops from 2 to 1, so the thread is still in its first mode and the next attempt
    // to change it must fail too.
    CoUninitialize();
    results.push_back(CoInitializeEx(nullptr, other_mode));
    CoUninitialize();
    // Fully uninitialised: the other mode may now start.
    results.push_back(CoInitializeEx(nullptr, other_mode));
    CoUninitialize();
    return results;
}

TEST(Apartment, InitialisationCountsPerThread)
{
    const std::vector<HRESULT> expected = { S_OK, S_FALSE, RPC_E_CHANGED_MODE, RPC_E_CHANGED_MODE, S_OK };
    std::vector<std::future<std::vector<HRESULT>>> threads;
    for (int i = 0; i < 8; ++i) {
        // Neighbouring threads use opposite modes, so a mode shared across the process would upset
        // the expected results.
        const bool single = i % 2 == 0;
        threads.push_back(std::async(std::launch::async, apartment_sequence,
            single ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED,
            single ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED));
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(threads[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(threads[i].get(), expected);
    }
}

TEST(Apartment, AnotherThreadsInitialisationDoesNotCount)
{
    std::promise<void> initialised, done;
    std::thread other([&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        initialised.set_value();
        done.get_future().wait_for(std::chrono::seconds(10));
        CoUninitialize();
    });
    initialised.get_future().wait_for(std::chrono::seconds(10));
    // Starts non-null so that the check below proves the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the other thread's mode does not hold here";
    CoUninitialize();
    // The other thread stays initialised until here, which covers both checks made on this thread.
    done.set_value();
    other.join();
}

TEST(Apartment, UnknownFlagsAreRefused)
{
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    CoUninitialize();
}

}
