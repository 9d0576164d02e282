/*
 * Packs a folder into a zip and unpacks it again through a descriptor the caller has opened, so
 * the file is neither closed nor replaced by name and a lock on it can stay in force. minizip
 * works through a table of callbacks that share one DescriptorFile, whose failed flag collects
 * errors for the final result. Unpacking splits each entry name into checked components and walks
 * down to its folder one descriptor at a time. Packing lists the files first, then overwrites the
 * zip from offset 0 and cuts off what is left of the older content.
 */
#include "src/user_archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kav::intenal {

namespace {

constexpr std::size_t block_size = 4096;

// minizip's file callbacks over a descriptor that the archive does not own:
// "opening" hands the descriptor out and "closing" leaves it open.
struct DescriptorFile {
    int fd;
    bool failed = false;
};

voidpf open_descriptor(voidpf opaque, const void*, int)
{
    return opaque;
}

// Repeats short reads until size bytes are in or the file ends. A smaller count alone does not
// mean failure: the end of the file leaves failed unset, an error sets it.
uLong read_descriptor(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* file = static_cast<DescriptorFile*>(stream);
    uLong done = 0;
    while (done < size) {
        const ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file->failed = true;
        if (n <= 0)
            break;
        done += static_cast<uLong>(n);
    }
    return done;
}

uLong write_descriptor(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto* file = static_cast<DescriptorFile*>(stream);
    uLong done = 0;
    while (done < size) {
        const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure here too, since repeating a write that makes no progress could
        // loop forever.
        if (n <= 0) {
            file->failed = true;
            break;
        }
        done += static_cast<uLong>(n);
    }
    return done;
}

ZPOS64_T tell_descriptor(voidpf, voidpf stream)
{
    auto* file = static_cast<DescriptorFile*>(stream);
    const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) {
        file->failed = true;
        return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(at);
}

long seek_descriptor(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<DescriptorFile*>(stream);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    return ::lseek(file->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int close_descriptor(voidpf, voidpf)
{
    return 0;
}

int error_descriptor(voidpf, voidpf stream)
{
    return static_cast<DescriptorFile*>(stream)->failed ? -1 : 0;
}

// The table keeps a pointer to file, so file must outlive the zip handle opened with it; both
// callers hold it as a local until after the close.
zlib_filefunc64_def descriptor_functions(DescriptorFile& file)
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = open_descriptor;
    functions.zread_file = read_descriptor;
    functions.zwrite_file = write_descriptor;
    functions.ztell64_file = tell_descriptor;
    functions.zseek64_file = seek_descriptor;
    functions.zclose_file = close_descriptor;
    functions.zerror_file = error_descriptor;
    functions.opaque = &file;
    return functions;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // An argument such as openat(folder.get(), ...) is evaluated before the old descriptor is
    // closed, so a walk can replace a folder by its own child.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The components of an entry name that stays inside the folder it is
// unpacked into; empty when the name is absolute, starts with a drive letter,
// holds a ".." component or names nothing.
std::vector<std::string> entry_components(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return {};
    if (name.size() >= 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return {};
    std::vector<std::string> components;
    std::size_t start = 0;
    // The bound includes size() so that a trailing separator ends cleanly: for "a/" the second
    // pass starts at 2, finds an empty component, skips it and moves start to 3. The name
    // "a/./b//c" gives a, b and c.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view component = name.substr(start, end - start);
        if (component == "..")
            return {};
        if (!component.empty() && component != ".")
            components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// Opens (creating where missing) the folders of components under root,
// never through a symbolic link; -1 when one cannot be had.
int open_folders(int root, const std::vector<std::string>& components, std::size_t count)
{
    // Works on a duplicate because each step closes the folder it leaves, and root must stay open
    // for the next entry. With count 0 the duplicate itself is returned. The caller owns the
    // result.
    Descriptor folder(::dup(root));
    for (std::size_t i = 0; i < count && folder.get() >= 0; ++i) {
        const char* name = components[i].c_str();
        // EEXIST also covers a file or a link of that name; the openat below then fails on it and
        // the walk ends with -1.
        if (::mkdirat(folder.get(), name, 0777) != 0 && errno != EEXIST)
            return -1;
        folder.reset(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder.release();
}

}

void read_user_archive(int fd, const std::string& folder)
{
    Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0 || ::lseek(fd, 0, SEEK_SET) < 0)
        return;
    DescriptorFile file { fd };
    zlib_filefunc64_def functions = descriptor_functions(file);
    unzFile zip = unzOpen2_64("archive", &functions);
    if (!zip)
        return;
    std::vector<char> block(block_size);
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        std::string name(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0)
            != UNZ_OK)
            continue;
        name.resize(info.size_filename);
        // Opening goes through c_str(), which would stop at an embedded null, so the name checked
        // and the name written would differ.
        if (name.find('\0') != std::string::npos)
            continue;
        const std::vector<std::string> components = entry_components(name);
        if (components.empty())
            continue;
        // For "a/b/" both components are folders to make; for "a/b" only a is, and b is the file
        // opened under it.
        const bool folder_only = name.back() == '/' || name.back() == '\\';
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        Descriptor parent(open_folders(root.get(), components, components.size() - (folder_only ? 0 : 1)));
        if (folder_only || parent.get() < 0) {
            unzCloseCurrentFile(zip);
            continue;
        }
        const char* leaf = components.back().c_str();
        Descriptor out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        bool written = out.get() >= 0;
        int n = 0;
        while (written && (n = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()))) > 0)
            written = write_all(out.get(), block.data(), static_cast<std::size_t>(n));
        // A damaged entry (bad data or checksum) is not kept half written.
        if (unzCloseCurrentFile(zip) != UNZ_OK || n < 0 || !written) {
            if (out.get() >= 0)
                ::unlinkat(parent.get(), leaf, 0);
        }
    }
    unzClose(zip);
}

bool write_user_archive(int fd, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    const fs::path base(folder);
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        // Only names that begin with a dot are left out: those of entries at
        // the top of the folder. Below it (a persist stream ".x") they stay.
        if (it.depth() == 0 && it->path().filename().string().starts_with('.')) {
            // Without this the walk would go on into a dotted folder and pack its files, which lie
            // at depth 1 or more and no longer meet the condition above.
            it.disable_recursion_pending();
            continue;
        }
        // A separate code keeps one file's failed status out of error, which would end the walk.
        // symlink_status looks at the link itself, so links do not count as regular files.
        std::error_code status_error;
        if (it->symlink_status(status_error).type() == fs::file_type::regular)
            names.push_back(it->path().lexically_relative(base).generic_string());
    }
    std::sort(names.begin(), names.end());

    // minizip writes from the current position, so the descriptor must stand at 0 for the new zip
    // to replace the older one.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return false;
    DescriptorFile file { fd };
    zlib_filefunc64_def functions = descriptor_functions(file);
    zipFile zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip)
        return false;
    bool complete = true;
    std::vector<char> block(block_size);
    for (const std::string& name : names) {
        Descriptor in(::open((base / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat about {};
        if (in.get() < 0 || ::fstat(in.get(), &about) != 0 || !S_ISREG(about.st_mode))
            continue;
        zip_fileinfo info {};
        // Sizes from 4294967295 up need the zip64 form, because a 32-bit size field holding
        // 0xFFFFFFFF marks a size kept elsewhere; 4294967294 still gives 0.
        const int large = static_cast<std::uint64_t>(about.st_size) >= 0xFFFFFFFFull ? 1 : 0;
        if (zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, large)
            != ZIP_OK) {
            complete = false;
            continue;
        }
        for (;;) {
            const ssize_t n = ::read(in.get(), block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(n)) != ZIP_OK) {
                complete = false;
                break;
            }
        }
        if (zipCloseFileInZip(zip) != ZIP_OK)
            complete = false;
    }
    // Closing writes the central directory, so it has to come before the end is measured; failed
    // adds the errors seen by the callbacks.
    if (zipClose(zip, nullptr) != ZIP_OK || file.failed)
        complete = false;
    // The position is now just past the new zip. If it took 6000 bytes where 9000 stood before,
    // the last 3000 are cut off here.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0)
        return false;
    return complete;
}

}
