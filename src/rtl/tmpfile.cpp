/*
 * Copies a stream into a uniquely named temporary file and deletes that file when its owner is
 * closed, assigned to or destroyed. The path is stored before any data is written, so close also
 * clears up after a failed copy. On request the file gets a folder of its own, which close removes
 * too.
 */
#include "src/rtl/tmpfile.h"

#include "src/rtl/unicode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kav {

namespace {

constexpr std::size_t k_block = 4096;

// $TMPDIR when set, otherwise a folder of this user's own under /tmp (mode
// 0700), so that nobody else can see or take the names. Empty when the
// per-user folder exists but is not a private folder of this user.
std::string temporary_folder()
{
    if (const char* folder = std::getenv("TMPDIR"); folder && *folder)
        return folder;
    std::string folder = "/tmp/kavelin-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // lstat does not follow a symbolic link, so a link under this name fails the directory test.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()
        || (status.st_mode & 077) != 0)
        return {};
    return folder;
}

}

TmpFile::TmpFile() = default;

TmpFile::TmpFile(TmpFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_folder(std::move(other.m_folder))
{
    // A moved-from string has an unspecified value; clearing it leaves one owner to delete the
    // file.
    other.m_path.clear();
    other.m_folder.clear();
}

TmpFile& TmpFile::operator=(TmpFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_folder = std::move(other.m_folder);
        other.m_path.clear();
        other.m_folder.clear();
    }
    return *this;
}

TmpFile::~TmpFile()
{
    close();
}

bool TmpFile::create(std::shared_ptr<Stream> stream, const std::string& extension, bool alone)
{
    if (!stream)
        return false;
    // Empty, or a dot and up to 15 letters or digits: ".exe" passes, "./a" does not, so the
    // extension cannot add a path separator.
    if (!extension.empty()
        && (extension.size() > 16 || extension[0] != '.'
            || !std::all_of(extension.begin() + 1, extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })))
        return false;
    m_path.clear();
    m_folder.clear();
    std::string folder = temporary_folder();
    if (folder.empty())
        return false;
    if (alone) {
        folder += "/kavXXXXXX";
        if (!mkdtemp(folder.data()))
            return false;
        m_folder = from_utf8(folder);
    }
    std::string name = folder + "/kavXXXXXX" + extension;
    // The suffix length, 4 for ".exe", tells where the six X's end.
    int descriptor = mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    m_path = from_utf8(name);
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        ::close(descriptor);
        return false;
    }

    const std::uint64_t size = stream->size();
    stream->rseek(0, seek_begin);
    std::vector<char> block(k_block);
    std::uint64_t length = stream->read(block.data(), k_block);
    // For 10000 bytes the writes are 4096, 4096 and 1808 if each read fills its block. A read of 0
    // bytes before the end makes fwrite return 0, and create fails.
    for (std::uint64_t total = 0; size != 0;) {
        if (std::fwrite(block.data(), length, 1, file) != 1) {
            std::fclose(file);
            return false;
        }
        total += length;
        if (total >= size)
            break;
        length = stream->read(block.data(), k_block);
    }
    // Closing flushes buffered data, so a late write error shows here.
    return std::fclose(file) == 0;
}

void TmpFile::close()
{
    if (!m_path.empty())
        std::remove(to_utf8(m_path).c_str());
    // Comes after the file, since rmdir removes only an empty folder.
    if (!m_folder.empty())
        rmdir(to_utf8(m_folder).c_str());
    m_path.clear();
    m_folder.clear();
}

}
