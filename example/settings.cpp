#include "example/settings.h"

#include "example/utf8_text.h"
#include "outside/kav_sm/sm_sound_manager.h"
#include "platform/win32/library.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <strings.h>

namespace player {

namespace {

constexpr const char* settings_file = ".\\kavPlayer.ini";
constexpr const char* settings_name = "kavPlayer.ini";
constexpr const char* volume_key = "SOFTWARE\\Halvik\\KAV\\KavPlayer";
constexpr std::size_t value_size = 260;
constexpr std::size_t volume_size = 64;

/// The current folder's settings file; without one, the file beside the program, which an install
/// puts there (a player started from a menu or by another program runs in a folder of its own).
std::string settings_path()
{
    std::error_code error;
    if (std::filesystem::exists(settings_name, error))
        return settings_file;
    char program[4096] {};
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length > 0 && length < sizeof program) {
        const std::filesystem::path beside = std::filesystem::path(std::string(program, length)).parent_path() / settings_name;
        if (std::filesystem::exists(beside, error))
            return beside.string();
    }
    return settings_file;
}

std::string read_setting(const std::string& file, const char* section, const char* key, const char* fallback)
{
    char buffer[value_size] {};
    GetPrivateProfileStringA(section, key, fallback, buffer, value_size, file.c_str());
    return std::string(buffer, strnlen(buffer, value_size));
}

}

long settings_number(const char* text, long fallback)
{
    if (!text)
        return fallback;
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value <= 0)
        return fallback;
    return value;
}

PlayerSettings read_settings()
{
    PlayerSettings settings {};
    const std::string file = settings_path();
    auto setting = [&](const char* section, const char* key, const char* fallback) {
        return read_setting(file, section, key, fallback);
    };
    zel::DeviceMode& mode = settings.mode;
    mode.width = settings_number(setting("screen", "width", "1024").c_str(), 1024);
    mode.height = settings_number(setting("screen", "height", "768").c_str(), 768);
    mode.frequency = settings_number(setting("screen", "freq", "72").c_str(), 72);
    mode.bits_per_pixel = settings_number(setting("screen", "bpp", "32").c_str(), 32);
    mode.reserved = 0;
    mode.windowed = strcasecmp(setting("screen", "mode", "window").c_str(), "fullscreen") == 0 ? 0 : 1;

    std::wstring driver = utf8_to_wide(setting("screen", "driver", "Direct3D8").c_str());
    if (driver.empty())
        driver = L"Direct3D8";
    // The mode holds 31 characters and the NUL; a longer name is cut.
    driver.resize(std::min<std::size_t>(driver.size(), std::size(mode.driver) - 1));
    std::wcsncpy(mode.driver, driver.c_str(), std::size(mode.driver));

    // The [audio] numbers are read as the [screen] ones but the sound manager
    // is always started with 2 channels, 44100 Hz and 16 bits.
    settings.audio_driver = utf8_to_wide(setting("audio", "driver", "DirectSound8").c_str());
    settings.ui_module = setting("ui", "module", "ui-module:ui.default");
    return settings;
}

std::optional<double> read_volume()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, volume_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[volume_size] {};
    DWORD size = volume_size;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, "volume", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    const std::string text(buffer, strnlen(buffer, volume_size));
    // Parsed as "%f" would parse it, in the C locale whatever the process's is.
    double volume = 50.0;
    if (locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr)) {
        char* end = nullptr;
        const double parsed = strtod_l(text.c_str(), &end, c_locale);
        if (end != text.c_str())
            volume = parsed;
        freelocale(c_locale);
    }
    return volume;
}

void write_volume(double volume)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, volume_key, 0, KEY_WRITE, &key) != ERROR_SUCCESS
        && RegCreateKeyExA(HKEY_CURRENT_USER, volume_key, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
               nullptr, &key, nullptr)
            != ERROR_SUCCESS)
        return;
    char buffer[volume_size] {};
    // std::to_chars writes "%f"'s text without looking at any locale.
    const auto written = std::to_chars(buffer, buffer + volume_size - 1, volume, std::chars_format::fixed, 6);
    if (written.ec == std::errc())
        RegSetValueExA(key, "volume", 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer),
            static_cast<DWORD>(written.ptr - buffer + 1));
    RegCloseKey(key);
}

void restore_volume(sm::smISoundManager& sound)
{
    if (const std::optional<double> volume = read_volume())
        sound.set_volume(*volume);
}

void save_volume(sm::smISoundManager& sound)
{
    write_volume(sound.get_volume());
}

}
