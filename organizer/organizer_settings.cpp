/*
 * Moves the dialog's values between memory and two stores: string values in the registry and a
 * desktop entry file. Loading and saving mirror each other, so value names and text forms must
 * stay the same on both sides. The autostart flag has no registry value; a non-empty Exec line in
 * the entry file stands for it. Text that cannot be used becomes false, 0 or a default.
 */
#include "organizer/organizer_settings.h"

#include "organizer/wide_text.h"
#include "platform/win32/folders.h"
#include "platform/win32/tempfile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace organizer {

namespace {

// The comparison is exact, so "true" or "1" reads as false.
bool flag(const TKAVO_Work& work, const wchar_t* name)
{
    return work.ReadRegString(kOrganizerKey, name) == L"True";
}

std::wstring flag_text(bool value)
{
    return value ? L"True" : L"False";
}


/// The Exec line of the autostart entry; empty when there is none.
std::string autostart_exec()
{
    // A file that cannot be opened yields no lines and so reads as no autostart.
    std::ifstream entry(AutostartEntryPath());
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("Exec="))
            return line.substr(5);
    return {};
}

int decimal_or_zero(const std::wstring& text)
{
    // Nine digits at most keep the value at 999999999 or below, inside a 32-bit int, so std::stoi
    // cannot throw.
    if (text.empty() || text.size() > 9)
        return 0;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return 0;
    return std::stoi(text);
}

/// Quotes a path for an Exec line of a desktop entry.
std::string exec_quoted(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        // Inside the double quotes these four characters need a backslash: /opt/a$b becomes
        // "/opt/a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}

std::wstring DefaultTempFilesDir()
{
    wchar_t buffer[4096] = {};
    DWORD length = GetTempPathW(4096, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // only a length below 4096 means that the buffer holds the path.
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::string AutostartEntryPath()
{
    return win32::config_folder() + "/autostart/KavOrganizer.desktop";
}

OrganizerSettings OrganizerSettings::Load(const TKAVO_Work& work)
{
    OrganizerSettings settings;
    settings.load_with_os = !autostart_exec().empty();
    settings.minimize_to_tray = flag(work, L"Minimize_To_Tray");
    settings.delete_modules_after_put = flag(work, L"Delete_Modules_APTDEPOT");
    settings.open_when_download_finished = flag(work, L"Open_When_Download_Finished");
    settings.open_when_error_message = flag(work, L"Open_When_Error_Message");
    settings.temp_files_dir = work.ReadRegString(kOrganizerKey, L"Temp_Files_Dir");
    if (settings.temp_files_dir.empty())
        settings.temp_files_dir = DefaultTempFilesDir();
    settings.max_download_stream_count = work.ReadRegString(kOrganizerKey, L"Max_Download_Stream_Count");
    if (settings.max_download_stream_count.empty())
        settings.max_download_stream_count = L"1";
    settings.download_channel_usage = decimal_or_zero(work.ReadRegString(kOrganizerKey, L"Download_CH_Usage"));
    return settings;
}

void OrganizerSettings::Save(const TKAVO_Work& work, const std::wstring& program) const
{
    // Passing an error code keeps a failed folder creation or removal from throwing, so the
    // registry values below are still written.
    std::error_code ec;
    std::filesystem::path entry = AutostartEntryPath();
    if (load_with_os) {
        std::filesystem::create_directories(entry.parent_path(), ec);
        std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nType=Application\nName=KAV Organizer\nExec="
                                              << exec_quoted(AnsiFromWide(program)) << "\n";
    } else {
        // Once the file is gone, autostart_exec finds nothing and the next Load reports the flag
        // as off.
        std::filesystem::remove(entry, ec);
    }
    work.WriteRegString(kOrganizerKey, L"Minimize_To_Tray", flag_text(minimize_to_tray));
    work.WriteRegString(kOrganizerKey, L"Delete_Modules_APTDEPOT", flag_text(delete_modules_after_put));
    work.WriteRegString(kOrganizerKey, L"Open_When_Download_Finished", flag_text(open_when_download_finished));
    work.WriteRegString(kOrganizerKey, L"Open_When_Error_Message", flag_text(open_when_error_message));
    work.WriteRegString(kOrganizerKey, L"Temp_Files_Dir", temp_files_dir);
    work.WriteRegString(kOrganizerKey, L"Max_Download_Stream_Count", max_download_stream_count);
    work.WriteRegString(kOrganizerKey, L"Download_CH_Usage", std::to_wstring(download_channel_usage));
}

}
