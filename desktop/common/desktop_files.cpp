#include "desktop/common/desktop_files.h"

#include "platform/win32/library.h"
#include "platform/win32/stringapiset.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace kav::desktop {

namespace {

/// What an Exec argument cannot hold unquoted.
constexpr const char* k_reserved = " \t\n\"'\\><~|&;$*?#()`";
/// The longest desktop entry read back.
constexpr std::uintmax_t k_max_entry_size = 64 * 1024;

fs::path base_folder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / fallback;
}

/// Whether text is well-formed UTF-8 without control characters.
bool is_entry_text(const std::string& text)
{
    std::size_t following = 0;
    char32_t code = 0;
    char32_t least = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (following > 0) {
            if ((byte & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (byte & 0x3F);
            if (--following == 0 && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
                return false;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (byte < 0x80)
            continue;
        if ((byte & 0xE0) == 0xC0)
            following = 1;
        else if ((byte & 0xF0) == 0xE0)
            following = 2;
        else if ((byte & 0xF8) == 0xF0)
            following = 3;
        else
            return false;
        code = byte & (0x3F >> following);
        least = following == 1 ? 0x80 : following == 2 ? 0x800 : 0x10000;
    }
    return following == 0;
}

}

fs::path DataHome()
{
    return base_folder("XDG_DATA_HOME", ".local/share");
}

fs::path ConfigHome()
{
    return base_folder("XDG_CONFIG_HOME", ".config");
}

bool WriteTextFile(const fs::path& path, const std::string& text)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    fs::rename(temporary, path, error);
    return !error;
}

std::optional<std::string> DesktopExecArgument(const std::string& argument)
{
    if (!is_entry_text(argument))
        return std::nullopt;
    if (argument.find_first_of(k_reserved) == std::string::npos) {
        std::string bare;
        for (const char c : argument)
            bare += c == '%' ? std::string("%%") : std::string(1, c);
        return bare;
    }
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return DesktopStringValue(quoted);
}

std::optional<std::string> DesktopStringValue(const std::string& text)
{
    if (!is_entry_text(text))
        return std::nullopt;
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<std::string> ProgramKeys(const std::string& program, const std::string& arguments)
{
    const std::optional<std::string> exec = DesktopExecArgument(program);
    const std::optional<std::string> try_exec = DesktopStringValue(program);
    if (!exec || !try_exec)
        return std::nullopt;
    return "TryExec=" + *try_exec + "\nExec=" + *exec + arguments + "\n";
}

std::string ExecProgram(const std::string& exec)
{
    // The string value's own escapes first, then the key's quoting.
    std::string value;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            value += exec[i];
            continue;
        }
        const char next = exec[++i];
        value += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    std::size_t at = value.find_first_not_of(" \t");
    if (at == std::string::npos)
        return {};
    std::string word;
    if (value[at] == '"') {
        for (++at; at < value.size() && value[at] != '"'; ++at) {
            if (value[at] == '\\' && at + 1 < value.size())
                ++at;
            word += value[at];
        }
    } else {
        word = value.substr(at, value.find_first_of(" \t", at) - at);
    }
    std::string program;
    for (std::size_t i = 0; i < word.size(); ++i) {
        program += word[i];
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%')
            ++i;
    }
    return program;
}

bool EntryRuns(const fs::path& entry, const std::string& program)
{
    std::error_code error;
    if (!fs::is_regular_file(entry, error) || fs::file_size(entry, error) > k_max_entry_size || error)
        return false;
    std::ifstream in(entry, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Exec=", 0) != 0)
            continue;
        const fs::path runs = ExecProgram(line.substr(5));
        return runs.is_absolute() && fs::equivalent(runs, program, error) && !error;
    }
    return false;
}

std::vector<fs::path> SystemDataFolders()
{
    std::vector<fs::path> folders;
    const char* variable = std::getenv("XDG_DATA_DIRS");
    std::string list = variable && *variable ? variable : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start && list[start] == '/')
            folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string UnwritableProgramMessage(const std::string& program)
{
    std::string shown;
    for (const char c : program)
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return "the program's path \"" + shown
        + "\" holds a line break, another control character or bytes that are not UTF-8, which a desktop entry "
          "cannot hold; nothing was registered (install the program in a folder without them)";
}

std::string QuoteArgument(const std::string& argument)
{
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + '"';
}

std::wstring ToWide(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size) - 1);
    return wide;
}

std::string ToNarrow(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size) - 1);
    return narrow;
}

std::string OwnProgramPath()
{
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    return length && length < sizeof(path) ? std::string(path) : std::string();
}

}
