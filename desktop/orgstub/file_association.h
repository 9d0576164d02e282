#pragma once

namespace kav::desktop {

/// Associates "*.kav" with this program for the user: the MIME type
/// "application/x-kav-module" (below $XDG_DATA_HOME/mime), a desktop entry
/// that opens the file with this program, and the type's default in
/// $XDG_CONFIG_HOME/mimeapps.list. Everything is replaced whole. False when a
/// file could not be written, or when this program's path cannot be named in a
/// desktop entry (said on the error output; nothing is written then).
bool RegisterFileAssociation();
/// Removes what RegisterFileAssociation wrote, leaving other entries of
/// mimeapps.list alone.
bool UnregisterFileAssociation();

}
