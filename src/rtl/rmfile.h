#pragma once

#include <string>

namespace kav {

/// Deletes a file, or a folder with everything in it, read-only and hidden
/// ('.'-named) entries included. A symbolic link is removed itself and never
/// followed. '\' and '/' both separate. Nothing is reported: what cannot be
/// deleted stays.
KAV_EXPORT void rmfile(const std::string& path);
/// The same for a wide path.
KAV_EXPORT void _wrmfile(const std::wstring& path);

}
