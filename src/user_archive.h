#pragma once

#include <string>
#include <string_view>

// The zip form of a user's working folder, read and written through a file
// descriptor that stays open (and locked) around the calls.

namespace kav::intenal {

/// Replaces the whole content of the file behind fd with a zip of every
/// regular file under folder, named by its path relative to folder with '/'
/// between folders and deflated at level 6. Names that begin with a dot (files
/// and folders at the top of folder) are left out; symbolic links are never
/// followed. A file that cannot be read is left out. False when the archive
/// could not be written completely.
bool write_user_archive(int fd, const std::string& folder);

/// Unpacks the zip read through fd into folder, which must exist: each entry
/// that can be opened is written under its name, replacing any file there.
/// Entries whose names are absolute, start with a drive letter or hold a ".."
/// component are skipped, and nothing is written through a symbolic link. A
/// file that is not a zip unpacks nothing. Errors only leave files out.
void read_user_archive(int fd, const std::string& folder);

}
