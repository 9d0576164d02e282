/*
 * Provides the Win32 process calls on Linux through posix_spawn, process descriptors and /proc.
 * Creating or opening a process puts its descriptor into a ProcessState, which the handle objects
 * share; waiting polls that descriptor, while an exit status is collected only for a child. Codes
 * given to TerminateProcess are kept by process id, because the kernel reports just the killing
 * signal. A snapshot copies the process list once and then walks the copy. Children start with the
 * signal mask captured when the library was loaded.
 */
#include "platform/win32/process.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Process descriptors: a handle on one process that a recycled id cannot fool.
int pidfd_open(pid_t pid, unsigned flags)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

// The signal mask of the process when this library was loaded, before any
// thread of it blocked signals of its own.
sigset_t g_start_mask = [] {
    sigset_t mask;
    sigemptyset(&mask);
    // With a null set nothing is changed; the call only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}();

// Exit codes given to TerminateProcess, by process id, so that every handle
// of this process reports the code. An entry goes when a new child gets the
// same id.
std::mutex g_codes_lock;
std::map<pid_t, DWORD> g_terminate_codes;

std::optional<DWORD> terminate_code(pid_t pid)
{
    std::lock_guard guard(g_codes_lock);
    auto it = g_terminate_codes.find(pid);
    return it == g_terminate_codes.end() ? std::nullopt : std::optional<DWORD>(it->second);
}

// One process as the handles of this process see it.
class ProcessState {
public:
    // Takes ownership of pidfd. child may be true only for a process this one spawned, since
    // waitid works on children alone.
    ProcessState(pid_t pid, int pidfd, bool child)
        : m_pid(pid)
        , m_pidfd(pidfd)
        , m_child(child)
    {
    }

    ~ProcessState()
    {
        std::lock_guard guard(m_lock);
        // Ended children are collected here without waiting; without a wait they would remain as
        // zombies.
        if (!m_child || m_reaped || reap_locked(false)) {
            close(m_pidfd);
            return;
        }
        // A child that still runs is reaped when it ends, by a thread of its own.
        int pidfd = m_pidfd;
        try {
            // The thread gets a copy of the descriptor, not this object, which is gone by the time
            // the child ends.
            std::thread([pidfd] {
                siginfo_t info {};
                while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0
                    && errno == EINTR) {
                }
                close(pidfd);
            }).detach();
        } catch (const std::system_error&) {
            close(pidfd); // no thread to spare: the child stays unreaped until this process ends
        }
    }

    pid_t pid() const { return m_pid; }

    bool ended(int timeout_ms) const
    {
        // A process descriptor becomes readable when its process ends, whether or not it is a
        // child, and polling does not collect the status. 0 only tests and -1 waits without limit;
        // after a signal the full timeout starts again.
        pollfd ready { m_pidfd, POLLIN, 0 };
        for (;;) {
            int n = poll(&ready, 1, timeout_ms);
            if (n >= 0)
                return n > 0;
            if (errno != EINTR)
                return false;
        }
    }

    bool terminate(UINT code)
    {
        std::lock_guard guard(m_lock);
        // An ended child that has not been collected still accepts signals, so without the first
        // test a code could be recorded for a process that had already ended by itself.
        if (ended(0) || pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0) != 0)
            return false;
        // Locks are taken in the order m_lock, g_codes_lock, here and in reap_locked; the reverse
        // order elsewhere could deadlock. Holding m_lock until the code is stored keeps
        // exit_code() on this state from seeing the end without the code.
        std::lock_guard codes(g_codes_lock);
        g_terminate_codes[m_pid] = code;
        return true;
    }

    // The exit code, STILL_ACTIVE, or nothing when it cannot be known.
    std::optional<DWORD> exit_code()
    {
        std::lock_guard guard(m_lock);
        if (!m_reaped && !ended(0))
            return STILL_ACTIVE;
        // The kernel gives the status of a process only to its parent, so for others the one code
        // known is what this process gave to TerminateProcess.
        if (!m_child)
            return terminate_code(m_pid);
        // The process has ended, so this wait returns without delay. m_status stays empty if the
        // status was already collected elsewhere.
        if (!m_reaped)
            reap_locked(true);
        return m_status;
    }

private:
    // Collects the ended child's status; false when it still runs.
    bool reap_locked(bool wait)
    {
        // The caller holds m_lock. The structure is zeroed because si_pid is tested below.
        siginfo_t info {};
        int options = WEXITED | (wait ? 0 : WNOHANG);
        while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, options) != 0) {
            if (errno != EINTR)
                return m_reaped = true; // nothing left to collect
        }
        // With WNOHANG waitid also succeeds while the child runs, and si_pid is then 0.
        if (info.si_pid == 0)
            return false;
        m_reaped = true;
        auto given = terminate_code(m_pid);
        // An exit with 3 gives 3. A child killed by SIGKILL after TerminateProcess with 5 gives 5;
        // without a recorded code it gives 128 + 9 = 137. A child that exits by itself keeps its
        // own status even if a code was recorded.
        if (info.si_code == CLD_EXITED)
            m_status = static_cast<DWORD>(info.si_status);
        else if (given && info.si_status == SIGKILL)
            m_status = *given;
        else
            m_status = static_cast<DWORD>(128 + info.si_status);
        return true;
    }

    pid_t m_pid;
    int m_pidfd;
    bool m_child;
    std::mutex m_lock;
    bool m_reaped = false;
    std::optional<DWORD> m_status;
};

// The process handle and the main thread's handle: both signalled at its end.
class ProcessObject final : public win32::KernelObject {
public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state)
        : m_state(std::move(state))
    {
    }

    // Nothing is consumed by a successful wait: once the process has ended, later waits succeed
    // too.
    DWORD try_wait() override { return m_state->ended(0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    // Nothing here signals the object when the process ends; the end is found by asking the
    // descriptor.
    bool notifies() const override { return false; }

    DWORD wait(win32::Deadline deadline) override
    {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                // Rounded up so that a fraction of a millisecond does not become a busy loop. The
                // lower bound matters because a negative timeout would make poll() wait for ever;
                // the upper one, about 12 days, fits an int, and the loop goes round again for
                // later deadlines.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
            }
            if (m_state->ended(timeout))
                return WAIT_OBJECT_0;
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return WAIT_TIMEOUT;
        }
    }

    const std::shared_ptr<ProcessState>& state() const { return m_state; }

private:
    std::shared_ptr<ProcessState> m_state;
};

// The form shared by the ANSI and wide calls; process_entry converts it to the caller's structure.
struct ProcessEntry {
    DWORD pid = 0;
    DWORD parent = 0;
    DWORD threads = 0;
    std::string exe;
};

// The entries do not change after construction, so a pointer from next() holds as long as the
// snapshot lives. The lock protects only the position. Waiting on a snapshot fails.
class Snapshot final : public win32::KernelObject {
public:
    explicit Snapshot(std::vector<ProcessEntry> entries)
        : m_entries(std::move(entries))
    {
    }

    DWORD try_wait() override
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    bool notifies() const override { return false; }
    DWORD wait(win32::Deadline) override { return try_wait(); }

    const ProcessEntry* next(bool first)
    {
        std::lock_guard guard(m_lock);
        if (first)
            m_next = 0;
        // At the end the position stays put, so further calls keep returning null until a first
        // call rewinds it.
        return m_next < m_entries.size() ? &m_entries[m_next++] : nullptr;
    }

private:
    std::mutex m_lock;
    std::vector<ProcessEntry> m_entries;
    std::size_t m_next = 0;
};

// Cuts a command line into arguments by the rules of the Windows C run time.
std::vector<std::string> split_command_line(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == ' ' || line[at] == '\t'); };
    while (blank(i))
        ++i;
    if (i >= line.size())
        return words;
    // The program's name: up to the closing quote or the first blank, no escapes.
    std::string first;
    // Backslashes are ordinary characters here: "C:\My App\a.exe" in quotes gives C:\My App\a.exe.
    // Without a closing quote the rest of the line is the name.
    if (line[i] == '"') {
        std::size_t end = line.find('"', i + 1);
        first = line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
        i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && !blank(i))
            first += line[i++];
    }
    words.push_back(std::move(first));
    for (;;) {
        while (blank(i))
            ++i;
        if (i >= line.size())
            return words;
        std::string word;
        bool quoted = false;
        // Quotes may open and close within a word: a"b c"d is the single argument ab cd.
        while (i < line.size() && (quoted || !blank(i))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Backslashes count as escapes only before a quote, where each pair gives one.
                // Three and a quote give one backslash and a literal quote; two and a quote give
                // one backslash, and the quote opens or closes. Elsewhere, as in a\b, they are
                // kept as they are.
                word.append(slashes / 2, '\\');
                if (slashes % 2) {
                    word += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"'; // "" inside quotes is a quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(slashes, '\\');
                if (i < line.size() && (quoted || !blank(i)))
                    word += line[i++];
            }
        }
        // Added even when empty, so that a pair of quotes by itself passes an empty argument.
        words.push_back(std::move(word));
    }
}

std::string program_folder()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink() adds no NUL, so the length comes from its result. The folder returned keeps its
    // trailing slash, which callers rely on when they append a name.
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

bool exists(const std::string& path)
{
    struct stat st {};
    // Links are followed, and a folder with the wanted name does not count.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program file for a name; empty when there is none.
std::string find_program(const std::string& name, bool search)
{
    auto with_ending = [](const std::string& path) -> std::string {
        if (exists(path))
            return path;
        // The exact name is tried first, then the name without its ending, in any case: Tool.EXE
        // can find Tool. The length test keeps a bare ".exe" from becoming an empty name.
        if (path.size() > 4 && win32::detail::same_name(win32::detail::widen(path.substr(path.size() - 4)), L".exe")
            && exists(path.substr(0, path.size() - 4)))
            return path.substr(0, path.size() - 4);
        return {};
    };
    std::string path = win32::detail::slashes(name);
    if (path.empty())
        return {};
    // Only a bare name from the command line is searched for; an application name or one with a
    // slash is resolved against the current folder.
    if (!search || path.find('/') != std::string::npos)
        return with_ending(win32::detail::absolute_path(path));
    // The order decides which of several matches runs: this program's folder, the current folder,
    // then PATH. The "x" is a placeholder that is removed again, leaving the current folder with
    // its slash.
    std::vector<std::string> folders { program_folder(), win32::detail::absolute_path("x") };
    folders.back().pop_back();
    if (const char* list = std::getenv("PATH")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string folder(rest.substr(0, colon));
            // An empty PATH element means the current folder, which is already in the list.
            if (!folder.empty())
                folders.push_back(folder + "/");
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const std::string& folder : folders) {
        // The program's folder is empty when it could not be read; joining it would turn the entry
        // into another lookup in the current folder.
        if (folder.empty())
            continue;
        if (std::string found = with_ending(folder + path); !found.empty())
            return found;
    }
    return {};
}

std::vector<std::string> environment_block(const void* block, bool wide)
{
    std::vector<std::string> entries;
    // The block is a run of NUL-terminated strings ended by an empty one: A=1, NUL, B=2, NUL, NUL
    // gives two entries. The caller must supply that last NUL, as nothing else stops the loop.
    if (wide) {
        for (auto* entry = static_cast<const wchar_t*>(block); *entry; entry += std::wcslen(entry) + 1)
            entries.push_back(win32::detail::narrow(entry));
    } else {
        for (auto* entry = static_cast<const char*>(block); *entry; entry += std::strlen(entry) + 1)
            entries.emplace_back(entry);
    }
    return entries;
}

BOOL create_process(const std::optional<std::string>& application, const std::optional<std::string>& command_line,
    BOOL inherit_handles, DWORD flags, const void* environment, const std::optional<std::string>& current_folder,
    LPPROCESS_INFORMATION information)
{
    // Debugging and a suspended start are refused, as a caller would depend on them. Apart from
    // CREATE_UNICODE_ENVIRONMENT, other flags have no effect.
    if (!information || (flags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED))
        || (!application && !command_line)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *information = {};
    // The first word becomes argv[0] even when an application is named: application "a" with the
    // command line "b c" runs a with the arguments b and c.
    std::vector<std::string> arguments = command_line ? split_command_line(*command_line) : std::vector<std::string>();
    if (arguments.empty() && application)
        arguments.push_back(*application);
    if (arguments.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string program = application ? find_program(*application, false) : find_program(arguments[0], true);
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (access(program.c_str(), X_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string folder;
    if (current_folder) {
        folder = win32::detail::absolute_path(*current_folder);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    std::vector<std::string> variables;
    if (environment)
        variables = environment_block(environment, flags & CREATE_UNICODE_ENVIRONMENT);
    // The pointers lead into the strings of arguments and variables, so neither vector may change
    // until posix_spawn has returned. The null at the end of each list marks its end for the
    // kernel.
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child; this process keeps its own.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Standard input, output and error stay open; descriptors from 3 up are closed in the child.
    if (!inherit_handles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    win32::set_child_signals(attributes);
    pid_t pid = 0;
    char* const* child_environment = environment ? envp.data() : environ;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), child_environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : error == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A child's id is not reused until it has been waited for, so the descriptor refers to this
    // child even if it has already ended.
    int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Cannot happen for a child that has not been waited for; reap it anyway.
        waitpid(pid, nullptr, 0);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    {
        // Otherwise, if something else killed the new child with SIGKILL, the old process's code
        // would be reported for it.
        std::lock_guard guard(g_codes_lock);
        g_terminate_codes.erase(pid); // left by an ended process that had this id
    }
    auto state = std::make_shared<ProcessState>(pid, pidfd, true);
    // Both handles share one state, so either can be closed first; the state's destructor runs
    // when its last owner goes. On Linux the main thread's id equals the process id.
    information->hProcess = win32::add_handle(std::make_shared<ProcessObject>(state));
    information->hThread = win32::add_handle(std::make_shared<ProcessObject>(state));
    information->dwProcessId = static_cast<DWORD>(pid);
    information->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// A null argument stays distinct from an empty string, because create_process treats an omitted
// argument differently.
std::optional<std::string> narrow_arg(LPCSTR text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> narrow_arg(LPCWSTR text)
{
    return text ? std::optional<std::string>(win32::detail::narrow(text)) : std::nullopt;
}

bool is_own(pid_t pid)
{
    struct stat st {};
    // The owner of a /proc entry is normally the process's effective user. A process that has gone
    // has no entry and counts as not owned.
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

std::vector<ProcessEntry> list_processes()
{
    std::vector<ProcessEntry> entries;
    DIR* proc = opendir("/proc");
    if (!proc)
        return entries;
    while (dirent* item = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        // Names that are not whole numbers, such as "self", are no processes; the test of *end
        // also rejects a number followed by other text.
        if (pid <= 0 || *end || !is_own(static_cast<pid_t>(pid)))
            continue;
        std::string base = "/proc/" + std::string(item->d_name);
        ProcessEntry entry;
        entry.pid = static_cast<DWORD>(pid);
        std::ifstream status(base + "/status");
        std::string line;
        bool zombie = false;
        while (std::getline(status, line)) {
            if (line.starts_with("State:"))
                zombie = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
            else if (line.starts_with("PPid:"))
                entry.parent = static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
            else if (line.starts_with("Threads:"))
                entry.threads = static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
        }
        // A complete read ends at the end of the file; a status file that could not be opened
        // leaves eof unset.
        if (zombie || !status.eof())
            continue; // ended, or gone while being read
        char target[4096];
        ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string path(target, static_cast<std::size_t>(n));
            // The kernel adds this to the link when the program's file has been removed or
            // replaced while it runs.
            constexpr std::string_view deleted = " (deleted)";
            if (path.ends_with(deleted))
                path.erase(path.size() - deleted.size());
            entry.exe = path.substr(path.rfind('/') + 1);
        } else {
            // The link can be unreadable; comm is the fallback, though the kernel cuts that name
            // to 15 characters.
            std::ifstream comm(base + "/comm");
            std::getline(comm, entry.exe);
        }
        entries.push_back(std::move(entry));
    }
    closedir(proc);
    // readdir() promises no order, so sorting makes the walk predictable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return entries;
}

template <typename Entry>
BOOL process_entry(HANDLE handle, Entry* entry, bool first)
{
    auto snapshot = std::dynamic_pointer_cast<Snapshot>(win32::handle_object(handle));
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // dwSize is set by the caller and shows that the structure is large enough to write to. This
    // test comes before next(), so a refused call does not skip an entry.
    if (!entry || entry->dwSize < sizeof(Entry)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    const ProcessEntry* found = snapshot->next(first);
    if (!found) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // Saved because the clearing below wipes it, and the caller passes the same structure to the
    // next call.
    DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof(Entry));
    entry->dwSize = size;
    entry->th32ProcessID = found->pid;
    entry->th32ParentProcessID = found->parent;
    entry->cntThreads = found->threads;
    entry->pcPriClassBase = 8;
    if constexpr (sizeof(entry->szExeFile[0]) == 1) {
        // Keeping at most MAX_PATH - 1 characters leaves the last one zero from the clearing
        // above, so the name is terminated in both forms.
        std::size_t keep = win32::detail::utf8_prefix(found->exe, MAX_PATH - 1);
        std::memcpy(entry->szExeFile, found->exe.data(), keep);
    } else {
        std::wstring name = win32::detail::widen(found->exe).substr(0, MAX_PATH - 1);
        std::copy(name.begin(), name.end(), entry->szExeFile);
    }
    return TRUE;
}

std::shared_ptr<ProcessState> state_of(HANDLE handle)
{
    // Null both for a handle without an object and for one of another kind, such as a snapshot.
    auto process = std::dynamic_pointer_cast<ProcessObject>(win32::handle_object(handle));
    return process ? process->state() : nullptr;
}

}

// The security attributes and the startup information are accepted but have no effect.
extern "C" BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
    BOOL inherit_handles, DWORD flags, LPVOID environment, LPCSTR current_folder, LPSTARTUPINFOA,
    LPPROCESS_INFORMATION information)
{
    return create_process(narrow_arg(application), narrow_arg(command_line), inherit_handles, flags, environment,
        narrow_arg(current_folder), information);
}

extern "C" BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
    BOOL inherit_handles, DWORD flags, LPVOID environment, LPCWSTR current_folder, LPSTARTUPINFOW,
    LPPROCESS_INFORMATION information)
{
    return create_process(narrow_arg(application), narrow_arg(command_line), inherit_handles, flags, environment,
        narrow_arg(current_folder), information);
}

// The requested access and the inherit flag are not used. Signal 0 sends nothing and only tests
// for the process; a failure other than ESRCH means that it exists, and is_own then decides.
extern "C" HANDLE OpenProcess(DWORD, BOOL, DWORD process_id)
{
    auto pid = static_cast<pid_t>(process_id);
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!is_own(pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        // The process may have ended since the tests above, which is reported like an unknown id.
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return win32::add_handle(std::make_shared<ProcessObject>(std::make_shared<ProcessState>(pid, pidfd, false)));
}

extern "C" BOOL TerminateProcess(HANDLE process, UINT exit_code)
{
    auto state = state_of(process);
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Success means the signal was sent; a caller that needs the process gone must still wait on
    // the handle. A process that has already ended also fails here.
    if (!state->terminate(exit_code)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code)
{
    auto state = state_of(process);
    if (!state || !exit_code) {
        SetLastError(state ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto code = state->exit_code();
    // A running process succeeds with STILL_ACTIVE. This failure is mainly for a process that is
    // no child and was not ended through TerminateProcess here.
    if (!code) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exit_code = *code;
    return TRUE;
}

extern "C" DWORD GetProcessId(HANDLE process)
{
    auto state = state_of(process);
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(state->pid());
}

extern "C" DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

extern "C" LPWSTR GetCommandLineW()
{
    // Built once, on the first call, and kept, so the pointer stays valid for later callers, who
    // all share the same buffer.
    static std::wstring text = [] {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The kernel ends each argument with a NUL; the last ones go first, or they would become
        // trailing blanks when the rest turn into spaces.
        while (!arguments.empty() && arguments.back() == '\0')
            arguments.pop_back();
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        return win32::detail::widen(arguments);
    }();
    return text.data();
}

// Processes started later do not appear in the snapshot. Failure is INVALID_HANDLE_VALUE, not
// null, as in Win32.
extern "C" HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return win32::add_handle(std::make_shared<Snapshot>(list_processes()));
}

extern "C" BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return process_entry(snapshot, entry, true);
}

extern "C" BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return process_entry(snapshot, entry, false);
}

extern "C" BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return process_entry(snapshot, entry, true);
}

extern "C" BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return process_entry(snapshot, entry, false);
}

namespace win32 {

void set_child_signals(posix_spawnattr_t& attributes)
{
    // Otherwise the child would inherit the mask of whichever thread spawns it, with the signals
    // that thread has blocked.
    posix_spawnattr_setsigmask(&attributes, &g_start_mask);
    sigset_t all;
    // exec resets signals that have handlers by itself, but ignored ones stay ignored, so all are
    // set back to their defaults.
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = 0;
    // The flags already set are read first and kept. Without the two added here, the mask and the
    // set stored above would have no effect.
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}
