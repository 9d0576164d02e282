#pragma once

// The values the settings dialog edits: registry values under the
// organizer's key, and the per-user autostart entry "KavOrganizer.desktop"
// that starts the organizer at log-on.

#include "organizer/kavo_work.h"

#include <string>

namespace organizer {

struct OrganizerSettings {
    bool load_with_os = false;
    bool minimize_to_tray = false;
    bool delete_modules_after_put = false;
    bool open_when_download_finished = false;
    bool open_when_error_message = false;
    std::wstring temp_files_dir;
    std::wstring max_download_stream_count;
    int download_channel_usage = 0;

    /// Loads with the dialog's defaults: flags ticked only for "True", the
    /// user's temporary folder, a count of "1", a usage of 0 (also for a value
    /// that is not a decimal number).
    static OrganizerSettings Load(const TKAVO_Work& work);
    /// Writes all eight values; program is the path the autostart entry runs.
    void Save(const TKAVO_Work& work, const std::wstring& program) const;
};

/// The autostart entry's file.
std::string AutostartEntryPath();

/// The folder "Temp_Files_Dir" names when it is empty: the user's private
/// temporary folder, with a trailing separator.
std::wstring DefaultTempFilesDir();

}
