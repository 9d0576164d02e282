// kav-player-cmd: writes one command to the running player's command pipe.
// See README.md beside this file.

#include "platform/win32/pipe.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr char player_pipe[] = "\\\\.\\pipe\\KAV_Player_cmd";
constexpr std::size_t max_units = 4094;

void append_unit(std::string& bytes, std::uint32_t unit)
{
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
}

/// UTF-8 to UTF-16LE; false for text that is no UTF-8.
bool utf16_bytes(const std::string& text, std::string& bytes, std::size_t& units)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            append_unit(bytes, 0xD800 + (code >> 10));
            append_unit(bytes, 0xDC00 + (code & 0x3FF));
            units += 2;
        } else {
            append_unit(bytes, code);
            ++units;
        }
        i += length;
    }
    return true;
}

constexpr char usage[] = "usage: kav-player-cmd OPEN_MODULE catalog:entry\n"
                         "       kav-player-cmd OPEN_MODULE <package or folder path>\n"
                         "       kav-player-cmd OPEN_MODULE \"file:|path|of|module.kav\" (or file:/path/of/module.kav)\n"
                         "       kav-player-cmd OPEN_LOGON\n"
                         "Sends the command to the running player through its command pipe; the player opens a\n"
                         "module named in any of the forms its -open= takes. A relative path is made absolute here.\n"
                         "Exit status: 0 when the command was written, 1 when no player serves the pipe, 2 for a\n"
                         "command the player does not take.\n";

/// A module path relative to this folder made absolute, as a plain path or
/// after "file:": the player runs in a folder of its own. Identifiers
/// (catalog:entry, no separator before the colon) and URLs go unchanged.
std::string absolute_module(const std::string& argument)
{
    const bool file = argument.rfind("file:", 0) == 0;
    std::string path = file ? argument.substr(5) : argument;
    if (!file) {
        const std::size_t colon = path.find(':');
        if (colon != std::string::npos && path.find_first_of("/\\|") > colon)
            return argument;
    }
    std::replace(path.begin(), path.end(), '|', '/');
    if (path.empty() || path.front() == '/')
        return argument;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? argument : (file ? "file:" : "") + absolute.lexically_normal().string();
}

/// The commands the player carries out or takes: anything else would be lost on the way.
bool known_command(const std::string& command, int arguments)
{
    if (command == "OPEN_MODULE")
        return arguments > 0;
    return command == "OPEN_LOGON";
}

}

int main(int argc, char** argv)
{
    if (argc >= 2) {
        const std::string first = argv[1];
        if (first == "--help" || first == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    if (argc < 2 || !known_command(argv[1], argc - 2)) {
        if (argc >= 2)
            std::fprintf(stderr, "kav-player-cmd: %s is not a command the player takes (or lacks its argument)\n",
                argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    std::string argument;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            argument += ' ';
        argument += argv[i];
    }
    const std::string command = argv[1];
    std::string text = command + ' ' + (command == "OPEN_MODULE" ? absolute_module(argument) : argument);
    std::string bytes;
    std::size_t units = 0;
    if (!utf16_bytes(text, bytes, units) || units > max_units) {
        std::fprintf(stderr, "kav-player-cmd: the command is not UTF-8 text of at most %zu characters\n", max_units);
        return 2;
    }
    bytes.append(4, '\0');
    std::unique_ptr<win32::PipeClient> client = win32::PipeClient::connect(player_pipe);
    if (!client) {
        std::fprintf(stderr, "kav-player-cmd: no player serves the command pipe\n");
        return 1;
    }
    if (!client->write(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "kav-player-cmd: the player went away\n");
        return 1;
    }
    return 0;
}
