#pragma once

#include "src/identifier.h"

#include <string>
#include <string_view>

// Identifier texts and paths of the module repositories. Paths are wide
// strings as the storages hand them around; '\' and '/' both separate
// folders, and paths made here use '/'.

namespace kav::storage {

/// The catalog whose entry is a file-system path with '|' for each '\'.
inline constexpr std::wstring_view file_catalog = L"file";

/// Splits catalog:entry at the first ':'; without one the catalog is empty
/// and the whole text is the entry.
Identifier split_identifier(std::wstring_view text);

/// Whether an identifier may name files below a repository root: a catalog
/// other than "file", and a catalog and an entry that hold none of '\', '/'
/// and ':' and are neither "." nor "..".
bool is_plain_name(const Identifier& id);

/// The path that an entry of the "file" catalog spells ('|' becomes '/').
std::wstring file_catalog_path(std::wstring_view entry);

/// root, one '/' unless root already ends in '/' or '\', then rest.
std::wstring below(std::wstring_view root, std::wstring_view rest);

/// A path as the file system takes it: UTF-8, every '\' turned into '/'.
std::string native_path(std::wstring_view path);

/// An entry path inside a module: '\' becomes '/', runs of '/' become one,
/// and one leading '/' goes.
std::wstring normalise_entry_path(std::wstring_view path);
/// Appends path normalised so to out.
void append_entry_path(std::wstring& out, std::wstring_view path);

/// Whether a path taken from a package may be put below a destination folder:
/// not empty, not absolute ('/' or '\' first), no drive letter ("X:") first,
/// and no ".." segment with either separator.
bool is_contained_path(std::string_view path);

}
