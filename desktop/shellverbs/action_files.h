#pragma once

#include <filesystem>
#include <string>

namespace kav::desktop {

/// Where the file managers read the verbs from, below the user's data folder:
/// the service menu that KDE's file managers read, and one action file per
/// verb for the GNOME-family file managers' actions extension.
std::filesystem::path ServiceMenuPath();
std::filesystem::path PlayActionPath();
std::filesystem::path PushActionPath();

/// Writes the action files offering both verbs on every file and folder; each
/// runs program with "--invoke <offset>" and the selection. False when a file
/// could not be written, or when program cannot be named in a desktop entry
/// (said on the error output; nothing is written then).
bool RegisterActionFiles(const std::string& program);
/// Removes the files RegisterActionFiles wrote.
bool UnregisterActionFiles();

}
