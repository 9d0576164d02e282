#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kav::desktop {

/// The files the file managers read the verbs from, relative to a data folder
/// ($XDG_DATA_HOME for a user, <prefix>/share for an installation): the
/// service menu that KDE's file managers read, and one action file per verb
/// for the GNOME-family file managers' actions extension.
inline constexpr char service_menu_file[] = "kio/servicemenus/kavelin-shellverbs.desktop";
inline constexpr char play_action_file[] = "file-manager/actions/kavelin-shellverbs-play.desktop";
inline constexpr char push_action_file[] = "file-manager/actions/kavelin-shellverbs-push.desktop";

/// The texts of those three files for program, offering both verbs on every
/// file and folder; each runs program with "--invoke <offset>" and the
/// selection, and is ignored once program is gone. Nothing when program's
/// path cannot be named in a desktop entry.
struct ActionFiles {
    std::string service_menu;
    std::string play_action;
    std::string push_action;
};
std::optional<ActionFiles> ActionFileTexts(const std::string& program);

/// The same files below the user's data folder.
std::filesystem::path ServiceMenuPath();
std::filesystem::path PlayActionPath();
std::filesystem::path PushActionPath();

/// Writes the user's action files for program. When the system's data folders
/// already hold them for program (an installed package), the user gets no
/// copies, and copies written before are removed. False when a file could not
/// be written, or when program cannot be named in a desktop entry (said on
/// the error output; nothing is written then).
bool RegisterActionFiles(const std::string& program);
/// Removes the files RegisterActionFiles wrote.
bool UnregisterActionFiles();

}
