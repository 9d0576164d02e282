#include "desktop/common/current_directory_guard.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kav::desktop {

namespace {

bool is_existing_file(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::directory;
}

}

bool IsExistingFile(const char* path)
{
    return path && *path && is_existing_file(fs::path(path));
}

bool IsExistingFile(const wchar_t* path)
{
    return path && *path && is_existing_file(fs::path(path));
}

CurrentDirectoryGuard::CurrentDirectoryGuard(const char* file_path)
{
    enter(file_path ? file_path : "");
}

CurrentDirectoryGuard::CurrentDirectoryGuard()
{
    Dl_info info {};
    static const int s_anchor = 0;
    if (::dladdr(&s_anchor, &info) && info.dli_fname)
        enter(info.dli_fname);
}

void CurrentDirectoryGuard::enter(const std::string& file_path)
{
    std::error_code error;
    m_remembered = fs::current_path(error).string();
    if (error)
        m_remembered.clear();
    const fs::path folder = fs::path(file_path).parent_path();
    if (!folder.empty())
        fs::current_path(folder, error);
}

CurrentDirectoryGuard::~CurrentDirectoryGuard()
{
    if (m_remembered.empty())
        return;
    std::error_code error;
    fs::current_path(m_remembered, error);
}

}
