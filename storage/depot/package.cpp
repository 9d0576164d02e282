#include "storage/depot/package.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::depot {

namespace {

/// Bytes of a package on disk read ahead at a time. minizip reads the headers
/// it parses a byte or a few at a time; its larger reads of entry data bypass
/// the buffer.
constexpr std::size_t k_read_ahead = 8192;

/// The last bytes of a package on disk kept in memory: minizip looks for the
/// end records through the last 64 KiB in 1 KiB steps backwards on every open
/// of a handle, and the directory that follows is rarely larger.
constexpr std::uint64_t k_tail = 128 * 1024;

/// What one minizip handle reads from: the package, its place in it and, for
/// a package on disk, a read-ahead buffer of its own. minizip hands it to every
/// file function as both the opaque pointer and the stream; closing the handle
/// frees it.
struct Source {
    std::shared_ptr<const Package> package;
    std::uint64_t position = 0;
    bool* opened = nullptr;
    std::unique_ptr<char[]> buffer;
    std::uint64_t buffer_start = 0;
    std::size_t buffer_length = 0;
};

voidpf open_source(voidpf opaque, const void*, int)
{
    auto* source = static_cast<Source*>(opaque);
    if (!source->package->in_memory())
        source->buffer.reset(new char[k_read_ahead]);
    *source->opened = true;
    return source;
}

/// Reads at most size bytes at offset into buffer: the count, 0 at the end, -1 on an error.
ssize_t read_at(int descriptor, char* buffer, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        ssize_t count = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

uLong read_from_disk(Source& source, char* out, uLong size)
{
    const Package& package = *source.package;
    uLong done = 0;
    while (done < size) {
        if (source.position >= package.tail_start() && source.position < package.size()) {
            const std::size_t offset = static_cast<std::size_t>(source.position - package.tail_start());
            const std::size_t count = std::min<std::size_t>(package.tail().size() - offset, size - done);
            std::copy_n(package.tail().data() + offset, count, out + done);
            source.position += count;
            done += static_cast<uLong>(count);
            continue;
        }
        if (source.position >= source.buffer_start && source.position < source.buffer_start + source.buffer_length) {
            const std::size_t offset = static_cast<std::size_t>(source.position - source.buffer_start);
            const std::size_t count = std::min<std::size_t>(source.buffer_length - offset, size - done);
            std::copy_n(source.buffer.get() + offset, count, out + done);
            source.position += count;
            done += static_cast<uLong>(count);
            continue;
        }
        const std::size_t wanted = size - done;
        if (wanted >= k_read_ahead) {
            ssize_t count = read_at(package.descriptor(), out + done, wanted, source.position);
            if (count <= 0)
                break;
            source.position += static_cast<std::uint64_t>(count);
            done += static_cast<uLong>(count);
            continue;
        }
        ssize_t count = read_at(package.descriptor(), source.buffer.get(), k_read_ahead, source.position);
        if (count <= 0)
            break;
        source.buffer_start = source.position;
        source.buffer_length = static_cast<std::size_t>(count);
    }
    return done;
}

uLong read_source(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* source = static_cast<Source*>(stream);
    if (!source->package->in_memory())
        return read_from_disk(*source, static_cast<char*>(buffer), size);
    const std::vector<char>& bytes = source->package->bytes();
    std::uint64_t left = source->position < bytes.size() ? bytes.size() - source->position : 0;
    std::uint64_t count = std::min<std::uint64_t>(left, size);
    std::copy_n(bytes.data() + source->position, count, static_cast<char*>(buffer));
    source->position += count;
    return static_cast<uLong>(count);
}

uLong write_source(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T tell_source(voidpf, voidpf stream)
{
    return static_cast<Source*>(stream)->position;
}

long seek_source(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* source = static_cast<Source*>(stream);
    if (!source->package->in_memory()) {
        // As lseek would: the offset counts from the origin, and no place
        // before the start exists.
        const auto signed_offset = static_cast<std::int64_t>(offset);
        std::int64_t target = 0;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            target = signed_offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            target = static_cast<std::int64_t>(source->position) + signed_offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            target = static_cast<std::int64_t>(source->package->size()) + signed_offset;
            break;
        default:
            return -1;
        }
        if (target < 0)
            return -1;
        source->position = static_cast<std::uint64_t>(target);
        return 0;
    }
    const std::uint64_t size = source->package->bytes().size();
    std::int64_t target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        target = static_cast<std::int64_t>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        target = static_cast<std::int64_t>(source->position + offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        target = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(offset);
        break;
    default:
        return -1;
    }
    source->position = static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(size)));
    return 0;
}

int close_source(voidpf, voidpf stream)
{
    delete static_cast<Source*>(stream);
    return 0;
}

int error_source(voidpf, voidpf)
{
    return 0;
}

bool read_all(int descriptor, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::read(descriptor, buffer + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}

Package::Package(std::string path, std::vector<char> bytes, int descriptor, std::uint64_t size, std::vector<char> tail)
    : m_path(std::move(path))
    , m_bytes(std::move(bytes))
    , m_in_memory(descriptor < 0)
    , m_descriptor(descriptor)
    , m_size(size)
    , m_tail(std::move(tail))
{
}

Package::~Package()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::shared_ptr<const Package> Package::open(const std::string& path)
{
    // Not blocking: a pipe or device named as a package must not hang the caller.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > memory_limit) {
        std::vector<char> tail(static_cast<std::size_t>(std::min(size, k_tail)));
        std::size_t got = 0;
        while (got < tail.size()) {
            ssize_t count = read_at(descriptor, tail.data() + got, tail.size() - got, size - tail.size() + got);
            if (count <= 0)
                break;
            got += static_cast<std::size_t>(count);
        }
        // A file that shrank meanwhile keeps no tail: every read goes to the file.
        if (got < tail.size())
            tail.clear();
        return std::shared_ptr<const Package>(new Package(path, {}, descriptor, size, std::move(tail)));
    }
    std::vector<char> bytes(size);
    const bool read = read_all(descriptor, bytes.data(), bytes.size());
    ::close(descriptor);
    if (!read)
        return nullptr;
    return std::shared_ptr<const Package>(new Package(path, std::move(bytes), -1, size, {}));
}

unzFile Package::open_archive() const
{
    bool opened = false;
    auto* source = new Source { shared_from_this(), 0, &opened, nullptr, 0, 0 };
    zlib_filefunc64_def functions {};
    functions.zopen64_file = open_source;
    functions.zread_file = read_source;
    functions.zwrite_file = write_source;
    functions.ztell64_file = tell_source;
    functions.zseek64_file = seek_source;
    functions.zclose_file = close_source;
    functions.zerror_file = error_source;
    functions.opaque = source;
    unzFile archive = unzOpen2_64(m_path.c_str(), &functions);
    // When the open succeeded minizip closes (and frees) the source itself,
    // also when the archive then turns out unreadable.
    if (!opened)
        delete source;
    if (archive)
        source->opened = nullptr;
    return archive;
}

}
