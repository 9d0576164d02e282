#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kav::desktop {

/// The user's data and configuration folders: $XDG_DATA_HOME and
/// $XDG_CONFIG_HOME when they hold an absolute path, else below $HOME.
std::filesystem::path DataHome();
std::filesystem::path ConfigHome();

/// Writes text into a file beside path, then renames it over path, making the
/// folders on the way. False when something could not be written.
bool WriteTextFile(const std::filesystem::path& path, const std::string& text);

/// An argument of a desktop entry's Exec key, written so that a launcher
/// passes exactly argument: quoted whole, with '"', '`', '$' and '\\' escaped
/// inside the quotes and '%' doubled (no field code), then escaped once more as
/// a string value. Empty when argument cannot be written into an entry safely:
/// a line break or another control character would end the key or change the
/// entry, and an entry is UTF-8 text.
std::optional<std::string> DesktopExecArgument(const std::string& argument);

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
