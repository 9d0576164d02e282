#pragma once

// Install folders whose names hold the characters a desktop entry's Exec key
// reserves, and a launcher's reading of an Exec line: GLib's (`gio launch`)
// runs it, with a recording program put in place of the one it names.

#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    auto recorder = [&](const fs::path& path, const std::string& first) {
        fs::create_directories(path.parent_path());
        fs::remove(path);
        kav::testing::write_file(path,
            "#!/bin/sh\n{ " + first + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + shell_quoted(record.string())
                + ".new && mv " + shell_quoted(record.string()) + ".new " + shell_quoted(record.string()) + "\n");
        ::chmod(path.c_str(), 0755);
    };
    recorder(program, "printf '%s\\n' \"$0\"");
    std::string doubled;
    for (const char c : program.string())
        doubled += c == '%' ? std::string("%%") : std::string(1, c);
    if (doubled != program.string())
        recorder(doubled, "echo decoy");
    const fs::path entry = folder / "launch.desktop";
    kav::testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=launch\nExec=" + exec + "\n");
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY gio launch " + shell_quoted(entry.string());
    for (const std::string& file : files)
        command += ' ' + shell_quoted(file);
    command += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    kav::testing::wait_until([&] { return fs::exists(record); }, std::chrono::seconds(30));
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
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
