#include "platform/win32/shell.h"

#include "platform/win32/folders.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "platform/win32/winuser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

/// Most bytes a chooser may answer with.
constexpr std::size_t answer_limit = 64 * 1024;
/// How long a chooser told to end (SIGTERM) may take before it is killed.
constexpr std::chrono::seconds quit_grace { 5 };

std::string chooser_program()
{
    if (const char* named = std::getenv("KAV_CHOOSER"); named && named[0])
        return named;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(display && display[0]) && !(wayland && wayland[0]))
        return {};
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&chooser_program), &info) || !info.dli_fname)
        return {};
    std::string folder = info.dli_fname;
    folder.erase(folder.find_last_of('/') + 1);
    return folder + "kav_chooser";
}

/// Serves the messages sent to this thread, as a modal loop does; whether the
/// thread is asked to quit (its main window was closed meanwhile), which ends
/// the loop with the quit left for the thread's own loop.
bool serve_sent_messages()
{
    MSG message;
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) && message.message == WM_QUIT;
}

/// Runs the chooser with the arguments and answers what it printed; nothing
/// when it did not run or did not exit with status 0.
/// The chooser dialogs open now, in any thread.
std::atomic<int> g_open_choosers { 0 };

std::optional<std::string> run_chooser(const std::vector<std::string>& arguments)
{
    const std::string program = chooser_program();
    if (program.empty())
        return std::nullopt;
    g_open_choosers.fetch_add(1);
    struct Closed {
        ~Closed() { g_open_choosers.fetch_sub(1); }
    } closed;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    // Nothing else of this process: what libraries opened without
    // close-on-exec (files, sockets, shared memory) stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The chooser starts with the signals this thread blocks (those that end
    // the program) unblocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    win32::set_child_signals(attributes);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return std::nullopt;
    }

    std::string answer;
    bool open = true;
    bool quit = false;
    bool killed = false;
    bool reaped = false;
    int status = 0;
    std::chrono::steady_clock::time_point quit_at;
    while (open) {
        if (!quit && serve_sent_messages()) {
            // The program is ending: the dialog goes with it, unanswered.
            quit = true;
            quit_at = std::chrono::steady_clock::now();
            kill(child, SIGTERM);
        }
        if (quit && !killed && std::chrono::steady_clock::now() - quit_at > quit_grace) {
            killed = true;
            kill(child, SIGKILL);
        }
        // Once it has ended, whatever it started may still hold the pipe open.
        if (quit && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            break;
        }
        pollfd waiting { pipe_ends[0], POLLIN, 0 };
        if (poll(&waiting, 1, 10) <= 0)
            continue;
        char block[4096];
        const ssize_t got = read(pipe_ends[0], block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            open = false;
            continue;
        }
        if (answer.size() + static_cast<std::size_t>(got) > answer_limit) {
            kill(child, SIGKILL);
            open = false;
            answer.clear();
            continue;
        }
        answer.append(block, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (quit || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

/// Runs the chooser with the arguments and answers the path it printed; empty
/// when it was cancelled or could not run.
std::optional<std::string> choose(const std::vector<std::string>& arguments)
{
    std::optional<std::string> printed = run_chooser(arguments);
    if (!printed)
        return std::nullopt;
    std::string answer = std::move(*printed);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    if (answer.empty() || answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos)
        return std::nullopt;
    return answer;
}

}

namespace win32 {

bool show_chooser_message(const std::string& caption, const std::string& text, const std::string& icon)
{
    std::vector<std::string> arguments { "message", caption, text };
    if (icon == "error" || icon == "warning")
        arguments.push_back(icon);
    return run_chooser(arguments).has_value();
}

bool ask_chooser_question(const std::string& caption, const std::string& text)
{
    return run_chooser({ "question", caption, text }).has_value();
}

bool chooser_open()
{
    return g_open_choosers.load() > 0;
}

}

namespace {

/// Where the open dialogs' last folders are kept, one value per program.
constexpr char open_folders_key[] = "Software\\Kavelin\\OpenDialog";
/// The most filter pairs read, and the longest text of one.
constexpr std::size_t filter_limit = 64;
constexpr std::size_t filter_text_limit = 1024;

std::string file_name_of(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

bool is_folder(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// The documents folder when it exists, else the home folder.
std::string default_folder()
{
    const std::string documents = win32::documents_folder();
    if (is_folder(documents))
        return documents;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

/// The running program's file name, which keys its last folder.
std::string program_name()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

/// The folder this program's open dialog last chose a file in; empty when none
/// is kept or it is gone.
std::string last_open_folder()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, open_folders_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char value[4097] = {};
    DWORD size = sizeof value - 1;
    DWORD type = REG_NONE;
    const LSTATUS status
        = RegQueryValueExA(key, program_name().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || !is_folder(value))
        return {};
    return value;
}

void remember_open_folder(const std::string& chosen)
{
    const std::string folder = chosen.substr(0, chosen.find_last_of('/'));
    HKEY key = nullptr;
    if (folder.empty()
        || RegCreateKeyExA(HKEY_CURRENT_USER, open_folders_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, program_name().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
        static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
}

/// A request's filter pairs as the chooser's name filters, "name (patterns)",
/// the one shown first leading.
std::vector<std::string> name_filters(LPCSTR filter, DWORD first)
{
    std::vector<std::string> filters;
    for (std::size_t pair = 0; filter && *filter && pair < filter_limit; ++pair) {
        const std::string name(filter, strnlen(filter, filter_text_limit));
        filter += name.size() + 1;
        if (!*filter)
            break;
        std::string patterns(filter, strnlen(filter, filter_text_limit));
        filter += patterns.size() + 1;
        std::replace(patterns.begin(), patterns.end(), ';', ' ');
        // A name that already shows its patterns keeps them once.
        filters.push_back(name.ends_with("(" + patterns + ")") ? name : name + " (" + patterns + ")");
    }
    if (first > 1 && first <= filters.size())
        std::rotate(filters.begin(), filters.begin() + (first - 1), filters.begin() + first);
    return filters;
}

/// Puts the chosen path into the request; FALSE when there is none or it does not fit.
BOOL answer(LPOPENFILENAMEA request, const std::optional<std::string>& chosen)
{
    if (!chosen || chosen->size() + 1 > request->nMaxFile)
        return FALSE;
    std::memcpy(request->lpstrFile, chosen->c_str(), chosen->size() + 1);
    const std::string name = file_name_of(*chosen);
    request->nFileOffset = static_cast<WORD>(chosen->size() - name.size());
    const std::size_t dot = name.find_last_of('.');
    request->nFileExtension = dot == std::string::npos ? 0 : static_cast<WORD>(request->nFileOffset + dot + 1);
    if (request->lpstrFileTitle && request->nMaxFileTitle > 0) {
        const std::size_t count = std::min<std::size_t>(name.size(), request->nMaxFileTitle - 1);
        std::memcpy(request->lpstrFileTitle, name.data(), count);
        request->lpstrFileTitle[count] = '\0';
    }
    return TRUE;
}

bool well_formed(LPOPENFILENAMEA request)
{
    return request && request->lStructSize == sizeof(OPENFILENAMEA) && request->lpstrFile && request->nMaxFile > 0;
}

}

BOOL GetSaveFileNameA(LPOPENFILENAMEA request)
{
    if (!well_formed(request))
        return FALSE;
    const std::string proposed(request->lpstrFile, strnlen(request->lpstrFile, request->nMaxFile));
    const std::string folder = request->lpstrInitialDir ? request->lpstrInitialDir : "";
    const std::string title = request->lpstrTitle ? request->lpstrTitle : "";
    const bool confirm = (request->Flags & OFN_OVERWRITEPROMPT) != 0;
    return answer(request, choose({ "save", folder, proposed, title, confirm ? "confirm" : "" }));
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA request)
{
    if (!well_formed(request))
        return FALSE;
    std::string folder = request->lpstrInitialDir ? request->lpstrInitialDir : "";
    if (folder.empty())
        folder = last_open_folder();
    if (folder.empty())
        folder = default_folder();
    const std::string title = request->lpstrTitle ? request->lpstrTitle : "";
    std::vector<std::string> arguments { "open", folder, title, "files" };
    for (std::string& filter : name_filters(request->lpstrFilter, request->nFilterIndex))
        arguments.push_back(std::move(filter));
    const std::optional<std::string> chosen = choose(arguments);
    if (!answer(request, chosen))
        return FALSE;
    remember_open_folder(*chosen);
    return TRUE;
}

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    if (!path || folder != CSIDL_PERSONAL)
        return E_INVALIDARG;
    const std::string documents = win32::documents_folder();
    if (documents.empty() || documents.size() >= MAX_PATH)
        return E_INVALIDARG;
    std::memcpy(path, documents.c_str(), documents.size() + 1);
    return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA request)
{
    if (!request)
        return nullptr;
    const std::string title = request->lpszTitle ? request->lpszTitle : "";
    const bool files = (request->ulFlags & BIF_BROWSEINCLUDEFILES) != 0;
    auto chosen = choose({ "open", default_folder(), title, files ? "files" : "" });
    // One identifier with the path and its zero, then the ending identifier.
    if (!chosen || chosen->size() + 1 + sizeof(USHORT) > 0xFFFF)
        return nullptr;
    const std::size_t size = sizeof(USHORT) + chosen->size() + 1;
    auto* item = static_cast<BYTE*>(std::malloc(size + sizeof(USHORT)));
    if (!item)
        return nullptr;
    const auto cb = static_cast<USHORT>(size);
    std::memcpy(item, &cb, sizeof cb);
    std::memcpy(item + sizeof cb, chosen->c_str(), chosen->size() + 1);
    std::memset(item + size, 0, sizeof(USHORT));
    if (request->pszDisplayName) {
        const std::string name = file_name_of(*chosen);
        const std::size_t count = std::min<std::size_t>(name.size(), MAX_PATH - 1);
        std::memcpy(request->pszDisplayName, name.data(), count);
        request->pszDisplayName[count] = '\0';
    }
    return reinterpret_cast<PIDLIST_ABSOLUTE>(item);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path)
{
    if (!item || !path)
        return FALSE;
    USHORT cb = 0;
    std::memcpy(&cb, item, sizeof cb);
    if (cb <= sizeof cb)
        return FALSE;
    const char* bytes = reinterpret_cast<const char*>(item) + sizeof cb;
    const std::wstring wide = win32::detail::widen(std::string_view(bytes, strnlen(bytes, cb - sizeof cb)));
    if (wide.size() >= MAX_PATH)
        return FALSE;
    std::wmemcpy(path, wide.c_str(), wide.size() + 1);
    return TRUE;
}
