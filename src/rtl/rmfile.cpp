#include "src/rtl/rmfile.h"

#include "src/rtl/unicode.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

namespace {

// Removes the entry name of the folder open as parent. Folders are opened
// relative to their parent without following links, so a link swapped in
// for a folder while we work cannot lead the removal out of the tree.
void remove_entry(int parent, const char* name)
{
    struct stat status {};
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        unlinkat(parent, name, 0);
        return;
    }
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    // Deleting entries needs write permission on the folder itself.
    fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
    DIR* listing = fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..")
            remove_entry(dirfd(listing), entry->d_name);
    }
    closedir(listing);
    unlinkat(parent, name, AT_REMOVEDIR);
}

}

void rmfile(const std::string& path)
{
    std::string target = path;
    std::replace(target.begin(), target.end(), '\\', '/');
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (target.empty())
        return;
    remove_entry(AT_FDCWD, target.c_str());
}

void _wrmfile(const std::wstring& path)
{
    rmfile(to_utf8(path));
}

}
