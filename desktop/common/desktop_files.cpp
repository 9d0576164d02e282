#include "desktop/common/desktop_files.h"

#include "platform/win32/library.h"
#include "platform/win32/stringapiset.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace kav::desktop {

namespace {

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
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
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
