/*
 * Starts real programs through CreateProcess and the Save As dialog and checks what they are
 * given, then checks process snapshots, OpenProcess and TerminateProcess. A started helper or
 * shell script writes what it sees, such as its arguments, folder, variables or descriptors, to a
 * file in the test folder. The test waits for the program or the dialog to end and compares that
 * file with what it expects. The dialog runs the program named by KAV_CHOOSER, which the tests set
 * before opening it and unset afterwards.
 */
#include "platform/win32/shell.h"
#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kLongWait = 10000; // bounds every wait that should end soon

// The helper's first argument picks what it does; used here are report, cmdline, exit, sleep and
// descriptors.
const std::string kHelper = KAV_TEST_HELPER;

std::string test_dir()
{
    return kav::testing::test_folder().string();
}

struct Report {
    std::vector<std::string> arguments;
    std::string folder, value, descriptor;
};

// Reads what the helper's report mode writes: the arguments, each ended by a NUL, then a byte of
// value 1, then the folder, the variable's value and the descriptor's state, each ended by a NUL.
// Two NULs in a row among the arguments are an empty argument. A missing or empty file gives an
// empty report, and without the byte 1 just the arguments are filled in.
Report read_report(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    Report report;
    auto mark = all.find('\1');
    std::string_view args(all.data(), mark == std::string::npos ? all.size() : mark);
    for (std::size_t start = 0; start < args.size();) {
        auto end = args.find('\0', start);
        report.arguments.emplace_back(args.substr(start, end - start));
        start = end + 1;
    }
    if (mark == std::string::npos)
        return report;
    std::vector<std::string> rest;
    for (std::size_t start = mark + 1; start < all.size();) {
        auto end = all.find('\0', start);
        rest.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // Fields that were not written become empty strings, so the three reads below stay in range.
    rest.resize(3);
    report.folder = rest[0];
    report.value = rest[1];
    report.descriptor = rest[2];
    return report;
}

// Starts the helper and waits for its end; the exit code, or -1.
long run(const char* application, std::string command_line, BOOL inherit = FALSE, const void* environment = nullptr,
    const char* folder = nullptr, DWORD flags = 0)
{
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    // CreateProcess takes a writable command line, hence the string passed by value. On failure
    // nothing else is called before the return, so the caller can still read the last error.
    if (!CreateProcessA(application, command_line.data(), nullptr, nullptr, inherit, flags,
            const_cast<void*>(environment), folder, &startup, &info))
        return -1;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
    // No waiting allowed: when the process has ended, its first thread must have ended too.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

}

TEST(Processes, CommandLinesBecomeArgumentVectors)
{
    std::string out = test_dir() + "/report";
    // The tail follows the helper's fixed arguments. Backslashes are special just before a quote:
    // the two in a\\b both stay, while three and a quote give one backslash and a literal quote.
    // Inside quotes, a doubled quote stands for one. Characters a shell would act on come through
    // as plain text.
    struct Case {
        std::string tail;
        std::vector<std::string> expected;
    } cases[] = {
        { "plain words", { "plain", "words" } },
        { "\"two words\"  tab\tseparated", { "two words", "tab", "separated" } },
        { "a\\\\b \\\"quoted\\\" c\\\\\\\"d", { "a\\\\b", "\"quoted\"", "c\\\"d" } },
        { "\"end\\\\\" \"in \"\"side\"\"\" \"\"", { "end\\", "in \"side\"", "" } },
        { "; rm -rf / $(x) `y` | z", { ";", "rm", "-rf", "/", "$(x)", "`y`", "|", "z" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // Without this, a run that wrote nothing could pass on the report of the case before it.
        std::filesystem::remove(out);
        // The helper's path is quoted in case it contains spaces. The 99 is the descriptor number
        // that report asks for; its state is not looked at here.
        std::string line = "\"" + kHelper + "\" report " + out + " 99 " + c.tail;
        ASSERT_EQ(run(nullptr, line), 0);
        Report report = read_report(out);
        std::vector<std::string> expected { kHelper, "report", out, "99" };
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(report.arguments, expected);
    }
}

TEST(Processes, TheCommandLineJoinsTheArgumentsBySpaces)
{
    std::string out = test_dir() + "/cmdline";
    std::string line = "\"" + kHelper + "\" cmdline " + out + " \"two  words\" -open=/a\xC3\xA4/b";
    ASSERT_EQ(run(nullptr, line), 0);
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The quotes are gone but both spaces inside them remain, and the UTF-8 bytes arrive
    // unchanged.
    EXPECT_EQ(text.str(), kHelper + " cmdline " + out + " two  words -open=/a\xC3\xA4/b");
}

TEST(Processes, FolderEnvironmentAndInheritance)
{
    std::string out = test_dir() + "/report";
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0); // descriptors without close-on-exec
    std::string fd = std::to_string(pipe_ends[0]);

    // The program comes from the first parameter, so the word "helper" in the command line is not
    // searched for. Inheritance is off by default, which is why the pipe's end must be closed in
    // the child.
    ASSERT_EQ(run(kHelper.c_str(), "helper report " + out + " " + fd), 0);
    Report report = read_report(out);
    EXPECT_EQ(report.arguments.front(), "helper") << "argv[0] is the command line's first word";
    EXPECT_EQ(report.folder, std::filesystem::current_path().string());
    EXPECT_EQ(report.descriptor, "closed");

    // Each string ends with a NUL and the block with one more, which is the literal's own
    // terminator.
    const char block[] = "KAV_HELPER_VALUE=42\0OTHER=1\0";
    ASSERT_EQ(run(kHelper.c_str(), "helper report " + out + " " + fd, TRUE, block, test_dir().c_str()), 0);
    report = read_report(out);
    EXPECT_EQ(report.folder, test_dir());
    EXPECT_EQ(report.value, "42");
    EXPECT_EQ(report.descriptor, "open");

    const wchar_t wide_block[] = L"KAV_HELPER_VALUE=\u0434\u0430\0";
    STARTUPINFOW startup {};
    PROCESS_INFORMATION info {};
    std::wstring line = L"x report " + std::filesystem::path(out).wstring() + L" 0";
    // The flag says that the block is wide text. The child must see the same two letters as UTF-8,
    // which are the four bytes compared below.
    ASSERT_TRUE(CreateProcessW(std::filesystem::path(kHelper).wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
        CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(wide_block), nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(read_report(out).value, "\xD0\xB4\xD0\xB0");
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(Processes, ProgramsAreFoundAndFailuresReported)
{
    std::string name = std::filesystem::path(kHelper).filename().string();
    std::string plain = test_dir() + "/plain.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is tried. It gets no execute permission, hence the access error expected for it below.
    std::ofstream(plain) << "not a program";
    EXPECT_EQ(run(nullptr, name + " exit 7"), 7) << "found in the program's folder";
    EXPECT_EQ(run(nullptr, "\"" + kHelper + ".exe\" exit 8"), 8) << "the .exe ending is dropped";
    EXPECT_EQ(run(nullptr, "true"), 0) << "found on the PATH";

    struct Case {
        const char* what;
        // When null, the program is taken from the first word of the command line.
        const char* application;
        std::string line;
        const char* folder;
        DWORD flags;
        DWORD error;
    } cases[] = {
        { "no program", nullptr, "kav_no_such_program arg", nullptr, 0, ERROR_FILE_NOT_FOUND },
        { "a folder", nullptr, test_dir(), nullptr, 0, ERROR_FILE_NOT_FOUND },
        { "not executable", nullptr, plain, nullptr, 0, ERROR_ACCESS_DENIED },
        { "no folder", kHelper.c_str(), "x exit 0", "/nonexistent/folder", 0, ERROR_DIRECTORY },
        { "suspended", kHelper.c_str(), "x exit 0", nullptr, CREATE_SUSPENDED, ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the code left by the case before, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_EQ(run(c.application, c.line, FALSE, nullptr, c.folder, c.flags), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(Processes, SnapshotListsAStartedChildThatCanBeEnded)
{
    STARTUPINFOA startup {};
    PROCESS_INFORMATION info {};
    // Long enough that the child is still running when it is terminated below.
    std::string line = kHelper + " sleep 60000";
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);

    // Takes a new snapshot on each call, since an existing one does not follow later starts and
    // ends. It walks on after a match, so that the error marking the end of the list can be
    // checked as well.
    auto find = [](DWORD pid) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
        PROCESSENTRY32 entry {};
        entry.dwSize = sizeof entry;
        std::optional<PROCESSENTRY32> found;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
            if (entry.th32ProcessID == pid)
                found = entry;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        CloseHandle(snapshot);
        return found;
    };
    auto child = find(info.dwProcessId);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->th32ParentProcessID, GetCurrentProcessId());
    EXPECT_EQ(std::string(child->szExeFile), std::filesystem::path(kHelper).filename().string());
    auto self = find(GetCurrentProcessId());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(std::string(self->szExeFile), std::filesystem::read_symlink("/proc/self/exe").filename().string());

    HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(opened, 3));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
    // The handles come from CreateProcess and OpenProcess but stand for the same process.
    for (HANDLE handle : { info.hProcess, opened }) {
        EXPECT_TRUE(GetExitCodeProcess(handle, &code));
        EXPECT_EQ(code, 3u) << "every handle reports the code given";
    }
    // The process has already ended, so it cannot be given a second exit code.
    EXPECT_FALSE(TerminateProcess(opened, 4));
    EXPECT_FALSE(find(info.dwProcessId).has_value()) << "an ended process is not listed";
    for (HANDLE handle : { opened, info.hProcess, info.hThread })
        CloseHandle(handle);

    PROCESSENTRY32W wide {};
    // One byte short of the structure, which must be rejected. The snapshot stays usable, and the
    // same call succeeds once the size is right.
    wide.dwSize = sizeof wide - 1;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_FALSE(Process32FirstW(snapshot, &wide));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    wide.dwSize = sizeof wide;
    EXPECT_TRUE(Process32FirstW(snapshot, &wide));
    // A snapshot is not an object that can be waited on.
    EXPECT_EQ(WaitForSingleObject(snapshot, 0), WAIT_FAILED);
    CloseHandle(snapshot);
}

TEST(Processes, OpeningOtherProcesses)
{
    SetLastError(0);
    // Above the largest process id that Linux gives out, so no process can have it.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7FFFFFF0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Root is allowed to end process 1, so the refusal can be tested just for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 1), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(self, 10), WAIT_TIMEOUT);
    CloseHandle(self);
}

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Shows Save As, proposing "proposed.txt": the path chosen, nothing when it was cancelled.
std::optional<std::string> save_as()
{
    // The buffer goes both ways: it holds the proposed name on entry and the chosen path on
    // return.
    char file[MAX_PATH] = "proposed.txt";
    OPENFILENAMEA request {};
    request.lStructSize = sizeof request;
    request.lpstrFile = file;
    request.nMaxFile = MAX_PATH;
    if (!GetSaveFileNameA(&request))
        return std::nullopt;
    return std::string(file);
}

/// A shell script that writes what a started program sees into the report
/// file: three variables (or "unset") and its blocked signals, then prints a
/// path (as the chooser does), or with a time given becomes a sleep of that
/// many seconds instead.
std::string write_probe(const std::string& report, int sleep_seconds)
{
    const std::string script = test_dir() + "/probe.sh";
    // The form ${NAME-unset} gives "unset" for a missing variable but not for an empty one. The
    // report is written under another name and then moved, so it is complete as soon as it exists,
    // which the dialog test uses as its signal. With a time given, exec replaces the shell by
    // sleep, so the echo is not reached and no path is printed.
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s|%s|%s|' \"${KAV_OWN_ONLY-unset}\" \"${KAV_OWN_CHANGED-unset}\" "
                             "\"${KAV_PLAIN-unset}\" > '"
                          << report << ".part'\n"
                          << "grep SigBlk /proc/self/status >> '" << report << ".part'\n"
                          << "mv '" << report << ".part' '" << report << "'\n"
                          << (sleep_seconds ? "exec sleep " + std::to_string(sleep_seconds) + "\n" : "")
                          << "echo /tmp/chosen.txt\n";
    // The script is started directly as the chooser, so it needs execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}

// A program started from a process gets the process's environment and the
// signal mask the process was started with: not the signals its threads block
// (the player's SIGTERM and SIGINT), whether CreateProcess or a common dialog
// starts it.
TEST(Processes, ProgramsStartWithTheEnvironmentAndSignalMaskTheProcessStartedWith)
{
    const std::string report = test_dir() + "/seen";
    const std::string probe = write_probe(report, 0);
    unsetenv("KAV_OWN_ONLY");
    setenv("KAV_OWN_CHANGED", "first", 1);
    setenv("KAV_PLAIN", "plain", 1);

    sigset_t quit_signals, before;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGTERM);
    sigaddset(&quit_signals, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit_signals, &before), 0);
    // The expected mask is empty, which holds just when this process was itself started without
    // these two blocked.
    ASSERT_TRUE(sigismember(&before, SIGTERM) == 0 && sigismember(&before, SIGINT) == 0);
    // SigBlk is a hexadecimal mask in which signal n is bit n - 1. If the child had inherited the
    // block on SIGINT (2) and SIGTERM (15), it would read 4002 at its end.
    const std::string expected = "unset|first|plain|SigBlk:\t0000000000000000\n";

    std::filesystem::remove(report);
    EXPECT_EQ(run(nullptr, "/bin/sh " + probe), 0);
    EXPECT_EQ(read_text(report), expected);

    std::filesystem::remove(report);
    setenv("KAV_CHOOSER", probe.c_str(), 1);
    EXPECT_EQ(save_as(), "/tmp/chosen.txt");
    EXPECT_EQ(read_text(report), expected);

    unsetenv("KAV_CHOOSER");
    // The tests share this thread, so the mask from before goes back.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A program started from a process gets its standard input, output and error
// (the chooser's output the pipe of its answer) and no other descriptor of the
// process: not those the process opened without close-on-exec (a player holds
// its trace, frame and sound files, the web engine's sockets and shared memory).
TEST(Processes, ProgramsStartWithOnlyTheStandardDescriptors)
{
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0); // without close-on-exec, as libraries open theirs
    const std::string report = test_dir() + "/descriptors";
    // Reads one descriptor number per line. A missing report gives an empty set, which does not
    // equal the standard three.
    const auto descriptors = [&] {
        std::set<int> seen;
        std::istringstream lines(read_text(report));
        for (std::string line; std::getline(lines, line);)
            seen.insert(std::atoi(line.c_str()));
        return seen;
    };
    const std::set<int> standard { 0, 1, 2 };

    std::filesystem::remove(report);
    EXPECT_EQ(run(kHelper.c_str(), "helper descriptors " + report), 0);
    EXPECT_EQ(descriptors(), standard) << read_text(report);

    std::filesystem::remove(report);
    const std::string probe = test_dir() + "/descriptors.sh";
    // The script prints nothing itself, so the path that save_as returns comes from the helper.
    // exec hands it the shell's place and its standard output, which is the pipe for the answer.
    std::ofstream(probe) << "#!/bin/sh\nexec '" << kHelper << "' descriptors '" << report << "'\n";
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    setenv("KAV_CHOOSER", probe.c_str(), 1);
    EXPECT_EQ(save_as(), "/tmp/chosen.txt");
    EXPECT_EQ(descriptors(), standard) << read_text(report);
    unsetenv("KAV_CHOOSER");
    close(leaked[0]);
    close(leaked[1]);
}

// A dialog that is open when its thread's main window is closed (the window's
// end asks the thread to quit) ends unanswered, and the quit stays for the
// thread's own loop.
TEST(Processes, ADialogEndsWhenItsThreadsWindowIsClosed)
{
    const std::string report = test_dir() + "/seen-quit";
    // The script would sleep for 60 seconds, twice the limit checked below, so a dialog that
    // waited for it to finish would fail the test.
    setenv("KAV_CHOOSER", write_probe(report, 60).c_str(), 1);
    WNDCLASSA window_class {};
    window_class.lpszClassName = "ProcessTestMain";
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (message == WM_CLOSE) {
            // The 3 comes back as wParam of WM_QUIT, which shows that the message found later is
            // this one. The window is not destroyed here, so the test does that at its end.
            PostQuitMessage(3);
            return 0;
        }
        return DefWindowProcA(window, message, wparam, lparam);
    };
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, "ProcessTestMain", "main", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
        nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::thread closer([&] {
        // Closed once the dialog shows (it has written its report).
        for (int i = 0; i < 3000 && !std::filesystem::exists(report); ++i)
            usleep(10'000);
        // A message sent from another thread is handled when the window's thread looks for
        // messages. That thread is inside the dialog, so the dialog has to keep serving them.
        SendMessageA(window, WM_CLOSE, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(save_as(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    closer.join();
    EXPECT_TRUE(std::filesystem::exists(report));
    MSG message {};
    // The dialog ended because of the quit, yet the message must still be there for the thread's
    // own loop to find.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 3u);
    DestroyWindow(window);
    unsetenv("KAV_CHOOSER");
}
