#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kav::file {

/// A caller's path inside a module folder, made safe to join to it: '\'
/// becomes '/', empty and "." segments go, ".." takes back the segment before
/// it, and one leading '/' only says "from the module folder". A trailing '/'
/// stays. Empty (no value) when a ".." would climb out of the module folder.
std::optional<std::wstring> inside_path(std::wstring_view path);

/// The module folder, one '/' and the inside path (the inside path alone
/// when there is no folder).
std::wstring join(std::wstring_view folder, std::wstring_view inside);

}
