#pragma once

#include <optional>
#include <string>

namespace kav::desktop {

/// The files of the module-file association, relative to a data folder
/// ($XDG_DATA_HOME for a user, <prefix>/share for an installation).
inline constexpr char mime_package_file[] = "mime/packages/kavelin-kav-module.xml";
inline constexpr char association_entry_file[] = "applications/kavelin-kavorgstub.desktop";

/// The shared MIME database's package of the type "application/x-kav-module"
/// ("*.kav", a kind of zip).
std::string MimePackage();
/// The desktop entry that opens module files with program (ignored by the
/// desktops once program is gone); nothing when program's path cannot be named
/// in an entry.
std::optional<std::string> AssociationEntry(const std::string& program);

/// Associates "*.kav" with this program for the user: the MIME type (below
/// $XDG_DATA_HOME/mime), a desktop entry that opens the file with this program,
/// and the type's default in $XDG_CONFIG_HOME/mimeapps.list. Everything is
/// replaced whole. When the system's data folders already associate the type
/// with this program (an installed package, its caches updated), the user gets
/// no copies of their own, and copies written before are removed. False when
/// a file could not be written, or when this program's path cannot be named in
/// a desktop entry (said on the error output; nothing is written then).
bool RegisterFileAssociation();
/// Removes what RegisterFileAssociation wrote, leaving other entries of
/// mimeapps.list alone.
bool UnregisterFileAssociation();

}
