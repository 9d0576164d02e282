/*
 * Finds the per-user folders from environment variables, falling back to the home folder or to
 * /tmp. The runtime and temporary folders go through ensure_private_folder, which makes or checks
 * them on disk, and an empty string tells the caller that none could be had. The configuration and
 * documents folders are only named, neither made nor checked, and documents_folder reads a file in
 * the configuration folder on its way.
 */
#include "platform/win32/folders.h"

#include <fstream>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32::detail {

bool ensure_private_folder(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link in the last part of the path; the owner check and the change
    // of mode then work on this descriptor, so both concern the same folder even if the name is
    // replaced meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077))
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

bool ensure_folders(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Makes each prefix in turn: for "/a/b" first "/a", then "/a/b" when no further slash is
    // found.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // An existing name that is no folder also gives EEXIST above, so the result is checked here.
    // Unlike ensure_private_folder this follows links.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A folder named by the environment that the user alone may use.
bool is_private(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string uid_text()
{
    return std::to_string(static_cast<unsigned long>(geteuid()));
}

}

}

namespace win32 {

std::string runtime_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A null variable fails is_private, so the string is built only from a real path.
    std::string folder = detail::is_private(runtime) ? std::string(runtime) + "/kavelin"
                                                     : "/tmp/kavelin-run-" + detail::uid_text();
    return detail::ensure_private_folder(folder) ? folder : std::string();
}

std::string temp_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    if (detail::is_private(tmp)) {
        std::string folder(tmp);
        // The size test keeps a lone "/" from becoming empty.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The user id in the name keeps users who share the base folder apart.
    std::string folder = base + "/kavelin-" + detail::uid_text();
    return detail::ensure_private_folder(folder) ? folder : std::string();
}

std::string config_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return std::string(entry->pw_dir) + "/.config";
    return {};
}

std::string documents_folder()
{
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    if (documents && documents[0] == '/')
        return documents;
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable && variable[0] == '/')
        home = variable;
    else if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    // A line such as XDG_DOCUMENTS_DIR="$HOME/Texts"; only the $HOME form and
    // absolute paths are meant to be there.
    if (std::ifstream dirs(config_folder() + "/user-dirs.dirs"); dirs) {
        std::string line;
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        while (std::getline(dirs, line) && line.size() < 4096) {
            // The comparison comes first, so back() is not called on an empty line.
            if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
                continue;
            // Drops the key and the closing quote: "$HOME/Texts" remains.
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.compare(0, 5, "$HOME") == 0 && !home.empty())
                return home + value.substr(5);
            if (!value.empty() && value[0] == '/')
                return value;
        }
    }
    return home.empty() ? std::string() : home + "/Documents";
}

}
