#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kav::desktop {

/// The user's data and configuration folders: $XDG_DATA_HOME and
/// $XDG_CONFIG_HOME when they hold an absolute path, else below $HOME.
std::filesystem::path DataHome();
std::filesystem::path ConfigHome();

/// Writes text into a file beside path, then renames it over path, making the
/// folders on the way. False when something could not be written.
bool WriteTextFile(const std::filesystem::path& path, const std::string& text);

/// An argument of a desktop entry's Exec key, written so that a launcher
/// passes exactly argument, '%' doubled (no field code): bare when it holds no
/// character that the key reserves, since simple launchers take the first word
/// as it stands; otherwise quoted whole, with '"', '`', '$' and '\\' escaped
/// inside the quotes, then escaped once more as a string value. Empty when
/// argument cannot be written into an entry safely: a line break or another
/// control character would end the key or change the entry, and an entry is
/// UTF-8 text.
std::optional<std::string> DesktopExecArgument(const std::string& argument);

/// A string value of a desktop entry (such as TryExec), with '\\' escaped;
/// empty under the same conditions as DesktopExecArgument.
std::optional<std::string> DesktopStringValue(const std::string& text);

/// The program that an Exec value runs: its first argument, unquoted and
/// unescaped; empty when the value holds none.
std::string ExecProgram(const std::string& exec);

/// Whether the desktop entry at path runs program (the same file, however
/// either path reaches it) with its Exec key.
bool EntryRuns(const std::filesystem::path& entry, const std::string& program);

/// The system's data folders: $XDG_DATA_DIRS, else /usr/local/share and
/// /usr/share. A package installs its module type and entries below them.
std::vector<std::filesystem::path> SystemDataFolders();

/// The keys of an application entry that run program with arguments (field
/// codes such as " %f"): "TryExec=" with its path, so that desktops ignore the
/// entry once it is gone, and "Exec=", each ending in a line feed. Nothing
/// when program cannot be named in an entry.
std::optional<std::string> ProgramKeys(const std::string& program, const std::string& arguments);

/// Why program cannot be named in a desktop entry, for the user: its path
/// with each control character shown as '?', and what to do.
std::string UnwritableProgramMessage(const std::string& program);

/// argument quoted by the C run-time rules, so that a started program gets it
/// as one argument.
std::string QuoteArgument(const std::string& argument);

/// Text converted between UTF-8 and wide through the Windows stand-in's ANSI
/// code page (which is UTF-8); empty for empty or unconvertible text.
std::wstring ToWide(const std::string& text);
std::string ToNarrow(const std::wstring& text);

/// This program's full path; empty when it cannot be told.
std::string OwnProgramPath();

}
