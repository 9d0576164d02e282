// A stand-in of the organizer's player-access plug-in. It opens a module in a
// running player by writing the player's pipe command, in UTF-16LE:
// "OPEN_MODULE", a space, the identifier catalog:entry and two NULs, to the
// pipe "\\.\pipe\KAV_Player_cmd". It never starts a player: with no player
// serving the pipe the command fails at once with a negative result.
//
// send_player_command_close(identifier) -> int sends nothing and answers 0:
// the player's pipe has no command to close a module.
#define KAV_ORGANIZER_DECLARE_EXPORTS
#include "organizer/plugin_interface.h"
#include "platform/win32/pipe.h"

#include <string>

namespace {

constexpr char kPlayerPipe[] = "\\\\.\\pipe\\KAV_Player_cmd";

void append_unit(std::string& bytes, std::uint32_t unit)
{
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
}

/// The command's bytes: UTF-16LE text ended by two NUL characters.
std::string command_bytes(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) {
        auto code = static_cast<std::uint32_t>(c);
        if (code >= 0x10000 && code < 0x110000) {
            code -= 0x10000;
            append_unit(bytes, 0xD800 + (code >> 10));
            append_unit(bytes, 0xDC00 + (code & 0x3FF));
        } else {
            append_unit(bytes, code < 0x110000 ? code : 0xFFFD);
        }
    }
    append_unit(bytes, 0);
    append_unit(bytes, 0);
    return bytes;
}

}

std::int32_t get_kav_plugin_type()
{
    return PLUGIN_TYPE_PLAYER_ACCESS;
}

void* init_plugin(void* host, host_set_option_fn, host_get_option_fn, host_translate_fn)
{
    return host;
}

void deinit_plugin()
{
}

std::int32_t create_option_dialog()
{
    return -1;
}

void end_option_dialog()
{
}

std::int32_t get_short_plugin_name(std::uint32_t, wchar_t* buffer, std::int32_t size)
{
    return organizer::plugin_text_result(L"Player access", buffer, size);
}

std::int32_t get_long_plugin_name(std::uint32_t, wchar_t* buffer, std::int32_t size)
{
    return organizer::plugin_text_result(L"Opens modules in the running player", buffer, size);
}

/// 0 when the command was written; -1 when no player serves the pipe, -2
/// when the write failed, -3 for a null identifier.
std::int32_t send_player_command_open(const wchar_t* identifier)
{
    if (!identifier)
        return -3;
    try {
        auto client = win32::PipeClient::connect(kPlayerPipe);
        if (!client)
            return -1;
        std::string bytes = command_bytes(std::wstring(L"OPEN_MODULE ") + identifier);
        return client->write(bytes.data(), bytes.size()) ? 0 : -2;
    } catch (...) {
        return -2;
    }
}

std::int32_t send_player_command_close(const wchar_t*)
{
    return 0;
}
