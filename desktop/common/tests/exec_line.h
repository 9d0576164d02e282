#pragma once

// Install folders whose names hold the characters a desktop entry's Exec key
// reserves, and a launcher's reading of an Exec line: GLib's (`gio launch`)
// runs it, with a recording program put in place of the one it names. And a
// session without a desktop, in which xdg-open (its generic mode) and gio open
// a module file through the association that the XDG folders hold.

#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace desktop_test {

namespace fs = std::filesystem;

/// Folder names a program may be installed under: each quoted and escaped in
/// an entry, each run as that program.
inline const std::vector<std::string>& reserved_character_folders()
{
    static const std::vector<std::string> folders = {
        "with %f and %U",
        "with a space",
        "with \"double\" and 'single' quotes",
        "with $HOME and ${PATH}",
        "with `id` in backquotes",
        "with back\\slash\\",
        "with ;&|<>~*?#()= and %%",
        "with \xC3\xA9 and \xE2\x82\xAC",
    };
    return folders;
}

/// Folder names that cannot be written into an entry safely: each refused.
inline const std::vector<std::string>& unwritable_folders()
{
    static const std::vector<std::string> folders = {
        "line\nMimeType=text/plain;",
        "line\rExec=/bin/true",
        "tab\there",
        "not \xFF UTF-8",
    };
    return folders;
}

/// The value of the first "Exec=" line of an entry's text; empty when none.
inline std::string exec_value(const std::string& entry)
{
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    }
    return {};
}

/// text quoted for sh.
inline std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// Puts a program at path that records how it was run into record: its
/// path (or first, a shell command's output, in its place), then its
/// arguments, one a line.
inline void install_recorder(const fs::path& path, const fs::path& record, const std::string& first = "printf '%s\\n' \"$0\"")
{
    fs::create_directories(path.parent_path());
    fs::remove(path);
    kav::testing::write_file(path,
        "#!/bin/sh\n{ " + first + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + shell_quoted(record.string())
            + ".new && mv " + shell_quoted(record.string()) + ".new " + shell_quoted(record.string()) + "\n");
    ::chmod(path.c_str(), 0755);
}

/// The lines a recorder wrote, once it has (or after a time limit: none).
inline std::vector<std::string> recorded(const fs::path& record)
{
    kav::testing::wait_until([&] { return fs::exists(record); }, std::chrono::seconds(30));
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// What an application entry with this Exec value runs when a launcher opens
/// files with it: the program's path, then its arguments, one a line. program
/// (the file the value should name) is replaced by a recording program first.
/// GLib looks the program up before it turns "%%" into "%", so a program
/// whose path holds '%' gets a decoy at the path with each '%' doubled, which
/// records "decoy" instead.
inline std::vector<std::string> launched(const std::string& exec, const fs::path& program, const fs::path& folder,
    const std::vector<std::string>& files)
{
    const fs::path record = folder / "launched";
    fs::remove(record);
    install_recorder(program, record);
    std::string doubled;
    for (const char c : program.string())
        doubled += c == '%' ? std::string("%%") : std::string(1, c);
    if (doubled != program.string())
        install_recorder(doubled, record, "echo decoy");
    const fs::path entry = folder / "launch.desktop";
    kav::testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=launch\nExec=" + exec + "\n");
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY gio launch " + shell_quoted(entry.string());
    for (const std::string& file : files)
        command += ' ' + shell_quoted(file);
    command += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return recorded(record);
}

/// A user's session without a desktop environment (XDG_CURRENT_DESKTOP and
/// the like unset): only the XDG folders say which program opens a file.
struct Session {
    fs::path home; ///< also holds the session's empty configuration folders
    fs::path data_home; ///< $XDG_DATA_HOME
    fs::path config_home; ///< $XDG_CONFIG_HOME
    std::string data_dirs; ///< $XDG_DATA_DIRS
};

/// The command's environment for the session, as env(1) takes it: a display
/// named (xdg-open looks at the association only then) that no server serves.
inline std::string session_environment(const Session& session)
{
    fs::create_directories(session.home / "system-config");
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    return "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_SESSION_DESKTOP -u KDE_FULL_SESSION "
           "-u KDE_SESSION_VERSION -u GNOME_DESKTOP_SESSION_ID -u MATE_DESKTOP_SESSION_ID -u WAYLAND_DISPLAY "
           "-u QT_QPA_PLATFORM DISPLAY=:"
        + std::to_string(number) + " HOME=" + shell_quoted(session.home.string())
        + " XDG_DATA_HOME=" + shell_quoted(session.data_home.string())
        + " XDG_CONFIG_HOME=" + shell_quoted(session.config_home.string())
        + " XDG_CONFIG_DIRS=" + shell_quoted((session.home / "system-config").string())
        + " XDG_DATA_DIRS=" + shell_quoted(session.data_dirs);
}

/// What opening file with opener ("xdg-open" or "gio open") runs in the
/// session, as the recorder at the program's place wrote it into record;
/// empty when nothing ran. The opener's own output goes to the folder of record.
inline std::vector<std::string> opened(const std::string& opener, const fs::path& file, const Session& session,
    const fs::path& record)
{
    fs::remove(record);
    const fs::path output = record.parent_path() / "opener-output";
    const std::string command = session_environment(session) + " " + opener + " " + shell_quoted(file.string()) + " >"
        + shell_quoted(output.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << command << "\n" << said;
    if (status != 0)
        return {};
    return recorded(record);
}

/// Brings a data folder's MIME database and applications' type cache up to
/// date, as the system's file triggers do when a package is installed.
inline void update_caches(const fs::path& data)
{
    const std::string command = "update-mime-database " + shell_quoted((data / "mime").string())
        + " && update-desktop-database " + shell_quoted((data / "applications").string()) + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

/// What desktop-file-validate says of an entry, one complaint a line.
inline std::vector<std::string> validator_complaints(const fs::path& entry)
{
    const std::string command = "desktop-file-validate " + shell_quoted(entry.string()) + " 2>&1";
    std::vector<std::string> complaints;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return { "desktop-file-validate could not be run" };
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe))
        report += buffer;
    const int status = ::pclose(pipe);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        complaints.push_back(line);
    if (status != 0 && complaints.empty())
        complaints.push_back("desktop-file-validate failed without a word");
    return complaints;
}

}
