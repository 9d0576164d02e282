#pragma once

#include <string>

namespace kav::desktop {

/// True when the path's file status can be read and the path is no folder.
bool IsExistingFile(const char* path);
bool IsExistingFile(const wchar_t* path);

/// While it lives, the current folder is the folder of a file; on destruction
/// the folder that was current before becomes current again.
class CurrentDirectoryGuard {
public:
    /// The folder of file_path (UTF-8); a path without a folder changes nothing.
    explicit CurrentDirectoryGuard(const char* file_path);
    /// The folder of the shared object or program this code is linked into.
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    void enter(const std::string& file_path);

    std::string m_remembered;
};

}
