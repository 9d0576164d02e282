#pragma once

#include <optional>
#include <string>

namespace kav::storage {

/// The registry keys (below HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE) whose
/// value "root" names a storage's repository root.
inline constexpr wchar_t depot_root_key[] = L"Software\\Halvik\\Vu3\\LocalStorage";
inline constexpr wchar_t file_root_key[] = L"Software\\Halvik\\KAV\\LocalStorage";

/// Finds a repository root: the key "root" of section "common" in
/// ".\depot.ini" of the current folder when it is not empty, else the registry
/// value "root" of registry_key (a string of at most 260 characters with its
/// NUL, the user's before the machine's; an empty string is a root too), else
/// the folder of the running program. With full_path a relative root is made
/// absolute against the current folder (a result longer than 520 characters
/// leaves it as it was). An empty root becomes ".\"; the result always ends
/// with a separator.
std::wstring find_repository_root(const wchar_t* registry_key, bool full_path);

/// The root that depot.ini or the registry names, as find_repository_root
/// takes it; nothing when neither names one (the program's folder would be
/// taken: no storage is set up).
std::optional<std::wstring> configured_repository_root(const wchar_t* registry_key, bool full_path);

}
