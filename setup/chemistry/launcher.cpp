#include "setup/chemistry/launcher.h"

#include "setup/chemistry/message_box.h"

#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/stringapiset.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace chemistry {
namespace {

constexpr const char* kInstallationBroken = "Программа установлена некорректно. Запустите программу установки еще раз!";
constexpr const char* kErrorCaption = "Ошибка";
constexpr const wchar_t* kPlayerName = L"kavplayer";
// How long a player may take to end after it was asked to.
constexpr DWORD kPlayerGraceMs = 2000;

std::wstring g_launcher_folder;
std::wstring g_player_folder;
std::string g_module;

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
        nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
        nullptr);
    return result;
}

std::filesystem::path file_path(const std::wstring& path) { return std::filesystem::path(narrow(path)); }

// The player plug-ins, in the order they are checked and copied. "Plugins"
// is spelled as the player's plug-in loader looks for it.
const std::vector<std::wstring>& player_plugins()
{
    static const std::vector<std::wstring> names = { L"Plugins/file.plg", L"Plugins/depot.plg",
        L"Plugins/kav_scorm_rte.plg" };
    return names;
}

bool FileExists(const std::wstring& path)
{
    FILE* file = std::fopen(narrow(path).c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

void ReadLauncherSettings() { g_module = ReadIniString(g_launcher_folder + L"chemistry.ini", "index", "module"); }

bool CheckInstallation()
{
    std::vector<std::wstring> required = {
        g_launcher_folder + L"data/db/ui-module/ui.default.zip",
        g_launcher_folder + L"data/db/x-kav-module/" + widen(g_module) + L".zip",
        g_player_folder + kPlayerName,
    };
    for (const std::wstring& plugin : player_plugins())
        required.push_back(g_player_folder + plugin);
    for (const std::wstring& path : required) {
        if (!FileExists(path)) {
            // The file that is missing, so that the user or the support can tell what the installation lacks.
            const std::string text = std::string(kInstallationBroken) + "\nНе найден файл " + narrow(path) + ".";
            show_error(text.c_str(), kErrorCaption);
            return false;
        }
    }
    return true;
}

// Copies under a temporary name beside the target and renames it over the
// target: a running program's file cannot be rewritten in place, and a
// library mapped by some process must not change under it.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool executable)
{
    std::error_code error;
    std::filesystem::path temporary = to;
    temporary += ".new";
    if (!std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing, error))
        return;
    if (executable)
        std::filesystem::permissions(temporary,
            std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec
                | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add, error);
    std::filesystem::rename(temporary, to, error);
    if (error)
        std::filesystem::remove(temporary, error);
}

void CopyPlayerFiles()
{
    replace_file(file_path(g_launcher_folder + L"player.dat"), file_path(g_player_folder + kPlayerName), true);
    for (const std::wstring& plugin : player_plugins())
        replace_file(file_path(g_launcher_folder + plugin), file_path(g_launcher_folder + L"player/" + plugin), false);
}

// One argument as the command-line splitter reads it back unchanged.
std::wstring quote_argument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

void LaunchPlayer()
{
    std::wstring program = g_player_folder + kPlayerName;
    std::wstring command_line = quote_argument(program) + L" "
        + quote_argument(L"-open=kav-module://x-kav-module:" + widen(g_module));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            g_player_folder.c_str(), &startup, &started))
        return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

// The program file a process runs; empty when it cannot be told (another
// user's process, one that has ended).
std::filesystem::path program_of(DWORD id)
{
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error).string();
    if (error)
        return {};
    // A program file replaced while it runs reads as "<path> (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted))
        program.resize(program.size() - deleted.size());
    return std::filesystem::path(program).lexically_normal();
}

std::vector<DWORD> running_players(const std::filesystem::path& player)
{
    std::vector<DWORD> players;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return players;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != GetCurrentProcessId() && std::wstring(entry.szExeFile) == kPlayerName
            && program_of(entry.th32ProcessID) == player)
            players.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return players;
}

}

void end_running_players(const std::wstring& player_folder)
{
    std::error_code error;
    std::filesystem::path player = file_path(player_folder + kPlayerName);
    const std::filesystem::path real = std::filesystem::canonical(player, error);
    player = (error ? std::filesystem::absolute(player, error) : real).lexically_normal();
    std::vector<HANDLE> handles;
    for (DWORD id : running_players(player)) {
        // Opened before the signal, so that the handle follows this very
        // process even when its id is reused once it has ended.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process)
            continue;
        kill(static_cast<pid_t>(id), SIGTERM);
        handles.push_back(process);
    }
    for (HANDLE process : handles) {
        if (WaitForSingleObject(process, kPlayerGraceMs) == WAIT_TIMEOUT) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
    }
}

std::string ReadIniString(const std::wstring& ini_path, const std::string& section, const std::string& key)
{
    wchar_t value[100] = {};
    GetPrivateProfileStringW(widen(section).c_str(), widen(key).c_str(), L"", value, 100, ini_path.c_str());
    return narrow(value);
}

std::wstring launcher_folder()
{
    std::wstring program(4096, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    program.resize(length);
    return program.substr(0, program.rfind(L'/') + 1);
}

int run()
{
    g_launcher_folder = launcher_folder();
    g_player_folder = g_launcher_folder + L"player/";
    end_running_players(g_player_folder);
    ReadLauncherSettings();
    // An incomplete installation is a failure, whether its message went to a box or to stderr.
    if (!CheckInstallation())
        return 1;
    CopyPlayerFiles();
    LaunchPlayer();
    return 0;
}

}
