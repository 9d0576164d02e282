#include "scormproxy/locked_file.h"

#include "scormproxy/text.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Scorm {

namespace {

const char* const copyMark = ".tmp";

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Whether entry is "<name>.tmp<pid>-<n>", a copy that replace() writes.
bool isCopyOf(std::string_view entry, const std::string& name)
{
    const std::string prefix = name + copyMark;
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view numbers = entry.substr(prefix.size());
    const std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && allDigits(numbers.substr(0, dash)) && allDigits(numbers.substr(dash + 1));
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in the folder durable. A file system that cannot sync a
// folder (EINVAL) keeps its names without it.
bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

}

LockedFile::LockedFile(std::string path)
    : m_path(std::move(path))
{
    m_lock = ::open((m_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return;
    while (::flock(m_lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_lock);
            m_lock = -1;
            return;
        }
    }
    removeStaleCopies();
}

LockedFile::~LockedFile()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

void LockedFile::removeStaleCopies() const
{
    const std::string folder = folderOf(m_path);
    const std::string name = nameOf(m_path);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!isCopyOf(entry->d_name, name))
            continue;
        struct stat info;
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

LockedFile::Reading LockedFile::read(std::string& bytes, std::size_t limit) const
{
    bytes.clear();
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Reading::missing : Reading::unreadable;
    struct stat info;
    Reading result = Reading::read;
    if (::fstat(fd, &info) != 0)
        result = Reading::unreadable;
    else if (S_ISDIR(info.st_mode))
        result = Reading::folder;
    else if (!S_ISREG(info.st_mode))
        result = Reading::unreadable;
    else if (static_cast<unsigned long long>(info.st_size) > limit)
        result = Reading::too_large;
    if (result != Reading::read) {
        ::close(fd);
        return result;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    // A file that grows meanwhile is read up to the size it had; one that shrinks, up to its end.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return Reading::unreadable;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return Reading::read;
}

bool LockedFile::keepAside() const
{
    auto taken = [](const std::string& path) {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0;
    };
    std::string aside = m_path + ".bad";
    for (int n = 1; taken(aside) && n < 1000; ++n)
        aside = m_path + ".bad." + decimalText(n);
    if (taken(aside))
        return false;
    return ::rename(m_path.c_str(), aside.c_str()) == 0 || errno == ENOENT;
}

bool LockedFile::replace(const char* data, std::size_t size) const
{
    if (!locked())
        return false;
    static unsigned counter = 0;
    std::string copy;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        copy = m_path + copyMark + decimalText(::getpid()) + "-" + decimalText(++counter);
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat old;
    if (::stat(m_path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(copy.c_str(), m_path.c_str()) != 0) {
        ::unlink(copy.c_str());
        return false;
    }
    return syncFolder(folderOf(m_path));
}

}
