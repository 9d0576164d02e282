#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr DWORD kLongWait = 10000; // bounds every wait that should end at once

// Closes a handle at the end of a scope.
struct Handle {
    HANDLE value;
    ~Handle()
    {
        if (value)
            CloseHandle(value);
    }
    operator HANDLE() const { return value; }
};

std::string unique_name(const char* stem)
{
    return std::string(stem) + "-" + std::to_string(getpid());
}

}

TEST(Events, AutoAndManualReset)
{
    Handle automatic { CreateEventA(nullptr, FALSE, TRUE, nullptr) };
    Handle manual { CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    ASSERT_NE(automatic.value, nullptr);
    ASSERT_NE(manual.value, nullptr);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an auto-reset event lets one wait through";
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";

    HANDLE both[] = { automatic, manual };
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "a failed wait for all took nothing";
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(Events, SetFromAnotherThreadWakesTheWait)
{
    Handle stop { CreateEventA(nullptr, TRUE, FALSE, nullptr) };
    Handle other { CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    std::thread setter([&] { SetEvent(stop); });
    HANDLE both[] = { other, stop };
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kLongWait), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(Events, EachSetOfAnAutoResetEventLetsOneWaiterThrough)
{
    // Several threads wait on one auto-reset event (and a stop event); every
    // set must let exactly one of them through, with none lost or doubled.
    Handle work { CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    Handle stop { CreateEventA(nullptr, TRUE, FALSE, nullptr) };
    std::atomic<int> passed { 0 };
    std::atomic<int> timeouts { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            HANDLE both[] = { work, stop };
            for (;;) {
                DWORD result = WaitForMultipleObjects(2, both, FALSE, kLongWait);
                if (result == WAIT_OBJECT_0) {
                    ++passed;
                } else {
                    if (result != WAIT_OBJECT_0 + 1)
                        ++timeouts;
                    return;
                }
            }
        });
    }
    constexpr int sets = 300;
    for (int k = 1; k <= sets && timeouts == 0; ++k) {
        SetEvent(work);
        kav::testing::wait_until([&] { return passed >= k; }, std::chrono::milliseconds(kLongWait));
        if (passed != k) {
            ADD_FAILURE() << "set " << k << " let " << passed - (k - 1) << " waiters through";
            break;
        }
    }
    SetEvent(stop);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed, sets);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(WaitForSingleObject(work, 0), WAIT_TIMEOUT) << "no set was left over";
}

TEST(Handles, BadHandlesAndArguments)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE bogus = reinterpret_cast<HANDLE>(0x12345);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE twice[] = { event, event };
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(event));
}

TEST(Mutexes, OwnershipIsByThreadAndCounted)
{
    for (bool named : { false, true }) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        std::string name = unique_name("counted");
        Handle mutex { CreateMutexA(nullptr, TRUE, named ? name.c_str() : nullptr) };
        ASSERT_NE(mutex.value, nullptr);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        DWORD seen = 0;
        std::thread([&] { seen = WaitForSingleObject(mutex, 0); }).join();
        EXPECT_EQ(seen, WAIT_TIMEOUT);
        std::thread([&] { seen = ReleaseMutex(mutex); }).join();
        EXPECT_EQ(seen, static_cast<DWORD>(FALSE)) << "only the owner releases";
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

        // A thread that ends while owning abandons the mutex to the next waiter.
        std::thread([&] { seen = WaitForSingleObject(mutex, 0); }).join();
        EXPECT_EQ(seen, WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(mutex, kLongWait), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
}

TEST(Mutexes, NamesExistWhileHandlesDo)
{
    std::string name = unique_name("KavOrganizerMutex");
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateMutexW(nullptr, FALSE, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, TRUE, ("Local\\" + name).c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "initial ownership is only for the creator";
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the same mutex, owned again";
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(ReleaseMutex(second));

    HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    for (HANDLE handle : { first, second, opened })
        EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Mutexes, HeldByAKilledProcessIsReleased)
{
    std::string name = unique_name("kav_res_storage_guard");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
            _exit(1);
        (void)!write(ready[1], "!", 1);
        for (;;)
            pause(); // holds the mutex until killed
    }
    close(ready[1]);
    pollfd wait_for_child { ready[0], POLLIN, 0 };
    ASSERT_EQ(poll(&wait_for_child, 1, static_cast<int>(kLongWait)), 1);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    Handle mutex { CreateMutexA(nullptr, FALSE, name.c_str()) };
    ASSERT_NE(mutex.value, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    Handle event { CreateEventA(nullptr, TRUE, FALSE, nullptr) };
    HANDLE both[] = { event, mutex };
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);

    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kLongWait), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(TempFiles, PathAndUniqueNames)
{
    std::string tmp = std::getenv("TMPDIR");
    char path[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, path);
    EXPECT_EQ(std::string(path, n), tmp + "/");
    EXPECT_EQ(GetTempPathA(3, path), n + 1) << "a short buffer learns the size needed";
    wchar_t wide[MAX_PATH];
    EXPECT_EQ(GetTempPathW(MAX_PATH, wide), n);

    char first[MAX_PATH], second[MAX_PATH];
    UINT a = GetTempFileNameA(path, "kavres", 0, first);
    UINT b = GetTempFileNameA(path, "kavres", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(std::string(first), std::string(second));
    EXPECT_TRUE(std::string(first).starts_with(tmp + "/kav"));
    EXPECT_TRUE(std::string(first).ends_with(".TMP"));
    struct stat st {};
    ASSERT_EQ(stat(first, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(GetTempFileNameW(L"/x\\y", L"ab", 0x1A2B, wide), 0x1A2Bu);
    EXPECT_EQ(std::wstring(wide), L"/x/y/ab1A2B.TMP");
    EXPECT_EQ(GetTempFileNameA((tmp + "/missing").c_str(), "k", 0, first), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(TempFiles, SharedTemporaryFolderGetsAPrivateOne)
{
    std::string shared = (kav::testing::test_folder() / "shared-tmp").string();
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    setenv("TMPDIR", shared.c_str(), 1);
    std::string own = shared + "/kavelin-" + std::to_string(geteuid());

    char path[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, path);
    EXPECT_EQ(std::string(path, n), own + "/");
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is not followed.
    std::filesystem::remove(own);
    std::filesystem::create_directory(shared + "/elsewhere");
    std::filesystem::create_directory_symlink(shared + "/elsewhere", own);
    SetLastError(0);
    EXPECT_EQ(GetTempPathA(MAX_PATH, path), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}
