#pragma once

// The per-user folders behind the system services. Both are private to the
// user: made with mode 0700 when missing, and refused when they belong to
// another user or are a symbolic link.

#include <string>

namespace win32 {

/// The folder of the user's sockets and lock files: "kavelin" in
/// $XDG_RUNTIME_DIR when that is a private folder of the user, otherwise
/// /tmp/kavelin-run-<uid>. No trailing separator; empty when no private folder
/// can be had.
KAV_EXPORT std::string runtime_folder();

/// The user's temporary folder: $TMPDIR when it is a private folder of the
/// user, otherwise "kavelin-<uid>" made inside $TMPDIR (or /tmp). No trailing
/// separator; empty when no private folder can be had.
KAV_EXPORT std::string temp_folder();

/// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
KAV_EXPORT std::string config_folder();

/// The user's documents folder: $XDG_DOCUMENTS_DIR, else the one named in the
/// configuration folder's "user-dirs.dirs", else ~/Documents. Not made.
KAV_EXPORT std::string documents_folder();

}

namespace win32::detail {

/// Makes path a private folder of the user (mode 0700) when it does not exist;
/// true when it is one afterwards. A folder of the user with wider rights is
/// narrowed; one of another user, a symbolic link or a file is refused.
bool ensure_private_folder(const std::string& path);

/// Makes every missing folder of path, the missing ones with mode 0700.
bool ensure_folders(const std::string& path);

}
