#pragma once

#include <string>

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

}
