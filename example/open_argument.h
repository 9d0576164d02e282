#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace player {

/// The module that a "-open=" on the command line names, as the text for the
/// resource manager's module base; empty when the command line names none or
/// the argument is empty or no URL.
///
/// A kav-module URL of a catalog and a file URL go unchanged. A plain path is
/// made absolute (relative to the current folder, a final separator cut), and
/// it, a "kav-module://file:" URL and a URL of any other scheme become
/// "kav-module://file:" and the text with '|' for every separator.
std::wstring module_from_command_line(const std::wstring& command_line);

/// The module that a pipe's OPEN_MODULE command names, as the render thread
/// takes it (the text after "kav-module://"): every form "-open=" takes. An
/// identifier catalog:entry goes unchanged; "file:" followed by a path with
/// '|', '/' or '\\' for separators, a "file://" URL, a package or folder path
/// (relative ones against the current folder) become "file:" and the absolute
/// path with '|' for each separator; a "kav-module://" URL becomes what follows
/// its scheme, as module_from_command_line gives it. Empty for an empty
/// argument.
std::wstring module_from_pipe(const std::wstring& argument);

/// The message for a module (as module_from_command_line gives it) that
/// cannot be opened: the module and the likely cause (a package file that
/// is missing or is no package, a module that the local storage lacks,
/// named by its root, or no local storage set up, with the advice to set one
/// up).
std::string module_not_opened_text(const std::wstring& module);

/// Thrown by the start-up when the command line's module cannot be opened,
/// after its message was shown.
class module_not_opened : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the program's arguments (without the program's name) ask for.
enum class Arguments {
    Play, ///< nothing, or a "-open=" module: the player runs
    Help, ///< "--help", "-h", "-?" or "/?": the usage is printed
    Unknown, ///< anything else: the usage is shown as an error
};
Arguments classify_arguments(const std::vector<std::string>& arguments);

/// The player's usage text, lines ending in '\n'.
const char* usage_text();

}
