/*
 * Gives access to the bytes of a zip package, held in memory or behind an open descriptor, and
 * reads the zip structures in them. minizip handles read through a Source each, so they share the
 * package but not a position; ArchivePool keeps idle ones for reuse. Beside minizip,
 * read_directory and read_entry_place decode directory records, and EntryReader unpacks a single
 * entry, all through read_at or the bytes in memory. Reads from disk name their offset and never
 * move the descriptor's own, which lets many readers use one package.
 */
#include "storage/depot/package.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    // Keeps the package, and with it the memory or the descriptor, alive for as long as the handle
    // is open.
    std::shared_ptr<const Package> package;
    std::uint64_t position = 0;
    // Points to a local variable of open_archive, which learns from it whether minizip has taken
    // over this object. It is valid only during that call.
    bool* opened = nullptr;
    std::unique_ptr<char[]> buffer;
    // The buffer holds the bytes from buffer_start up to buffer_start + buffer_length. A length of
    // 0 makes that range empty, so the first read cannot hit it.
    std::uint64_t buffer_start = 0;
    std::size_t buffer_length = 0;
};

/// A package in memory gets file functions of its own: minizip reads a
/// directory record a byte or a few at a time, so each read is kept as short
/// as a copy can be.
uLong read_memory(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* source = static_cast<Source*>(stream);
    const Package& package = *source->package;
    // A position at or past the end leaves nothing to read. With 100 bytes, position 90 and size
    // 20, ten bytes are copied and the position becomes 100.
    const std::uint64_t left = source->position < package.size() ? package.size() - source->position : 0;
    const std::uint64_t count = std::min<std::uint64_t>(left, size);
    std::memcpy(buffer, package.bytes() + source->position, static_cast<std::size_t>(count));
    source->position += count;
    return static_cast<uLong>(count);
}

voidpf open_source(voidpf opaque, const void*, int)
{
    // The opaque pointer is the Source that open_archive prepared; the path and the mode are not
    // needed. The same pointer goes back as the stream that the other functions receive.
    auto* source = static_cast<Source*>(opaque);
    if (!source->package->in_memory())
        source->buffer.reset(new char[k_read_ahead]);
    *source->opened = true;
    return source;
}

/// Reads at most size bytes at offset into buffer: the count, 0 at the end, -1 on an error.
ssize_t pread_at(int descriptor, char* buffer, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        // pread takes the offset as an argument and leaves the descriptor's own alone, so several
        // handles and threads can read through one descriptor. A call interrupted by a signal is
        // repeated.
        ssize_t count = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

// Each round serves what it can from the tail, then from the read-ahead buffer, and only then from
// the file. One request may cross from one to the next, so the loop goes on until size is reached
// or the file gives nothing more. An error is not told apart from the end: both show as a short
// count.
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
        // A request at least as large as the buffer goes straight to the caller's memory, which
        // saves a copy and leaves the buffered range as it was. Fewer bytes than wanted are fine,
        // as the next round asks for the rest.
        if (wanted >= k_read_ahead) {
            ssize_t count = pread_at(package.descriptor(), out + done, wanted, source.position);
            if (count <= 0)
                break;
            source.position += static_cast<std::uint64_t>(count);
            done += static_cast<uLong>(count);
            continue;
        }
        // Fills the buffer without delivering anything; the next round finds the position inside
        // it and copies from there. A read of 4 bytes thus fetches up to 8192, and the small reads
        // that follow need no system call.
        ssize_t count = pread_at(package.descriptor(), source.buffer.get(), k_read_ahead, source.position);
        if (count <= 0)
            break;
        source.buffer_start = source.position;
        source.buffer_length = static_cast<std::size_t>(count);
    }
    return done;
}

uLong read_disk(voidpf, voidpf stream, void* buffer, uLong size)
{
    return read_from_disk(*static_cast<Source*>(stream), static_cast<char*>(buffer), size);
}

uLong write_source(voidpf, voidpf, const void*, uLong)
{
    // Packages are only read; a count of 0 tells minizip that nothing was written.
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
        // A place past the end is accepted, as with a file, and reads from there deliver 0 bytes.
        source->position = static_cast<std::uint64_t>(target);
        return 0;
    }
    const std::uint64_t size = source->package->size();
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
    // In memory a target outside the package moves to the nearer end and is not refused: place 120
    // in a package of 100 bytes becomes 100. So the position never exceeds the size.
    source->position = static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(size)));
    return 0;
}

int close_source(voidpf, voidpf stream)
{
    // This also drops the handle's share of the package, which may be the last one.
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
        // A count of 0 before size is reached means that the file became shorter since its size
        // was taken, and half a package is of no use.
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}

Package::Package(
    std::string path, std::unique_ptr<char[]> bytes, int descriptor, std::uint64_t size, std::vector<char> tail)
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
    // Only a package on disk has a descriptor; for one in memory open has closed it already and
    // passed -1, the value that also sets m_in_memory.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::shared_ptr<const Package> Package::open(const std::string& path, Holding holding)
{
    // Not blocking: a pipe or device named as a package must not hang the caller.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    // The open descriptor is examined and not the path, so the answer belongs to the very file
    // that is read afterwards, even if the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Both a package over the limit and a caller that asks for it keep the file open; otherwise
    // the whole package is loaded and the descriptor closed.
    if (size > memory_limit || holding == Holding::through_file) {
        std::vector<char> tail(static_cast<std::size_t>(std::min(size, k_tail)));
        std::size_t got = 0;
        while (got < tail.size()) {
            // For a package of 300000 bytes the tail has 131072 and begins at 168928. A package
            // smaller than the tail lies in it completely, and its reads then need no file access.
            ssize_t count = pread_at(descriptor, tail.data() + got, tail.size() - got, size - tail.size() + got);
            if (count <= 0)
                break;
            got += static_cast<std::size_t>(count);
        }
        // A file that shrank meanwhile keeps no tail: every read goes to the file.
        if (got < tail.size())
            tail.clear();
        return std::shared_ptr<const Package>(new Package(path, nullptr, descriptor, size, std::move(tail)));
    }
    // Not value-initialised: every byte is read over.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    const bool read = read_all(descriptor, bytes.get(), size);
    ::close(descriptor);
    if (!read)
        return nullptr;
    return std::shared_ptr<const Package>(new Package(path, std::move(bytes), -1, size, {}));
}

// Delivers all of the bytes or fails; after a failure on disk the buffer may hold the first part
// of them.
bool Package::read_at(std::uint64_t offset, void* buffer, std::size_t size) const
{
    // Written as a subtraction because offset + size could overflow for values taken from a
    // damaged directory. The first test makes sure that the difference cannot go below zero.
    if (offset > m_size || size > m_size - offset)
        return false;
    char* out = static_cast<char*>(buffer);
    if (m_in_memory) {
        std::copy_n(m_bytes.get() + offset, size, out);
        return true;
    }
    while (size > 0) {
        // The range check above makes sure that the rest of the request ends inside the package,
        // so from here on the tail holds all of it.
        if (offset >= tail_start() && !m_tail.empty()) {
            std::copy_n(m_tail.data() + (offset - tail_start()), size, out);
            return true;
        }
        // A read that begins before the tail stops where the tail begins. With the tail at 168928,
        // 100 bytes at 168900 take 28 from the file and the other 72 from memory.
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, m_tail.empty() ? size : tail_start() - offset));
        ssize_t count = pread_at(m_descriptor, out, wanted, offset);
        if (count <= 0)
            return false;
        out += count;
        offset += static_cast<std::uint64_t>(count);
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// Writes from the descriptor's current place on, so the caller passes a file that is still empty.
// After false the target may hold part of the package, and store_package removes it then.
bool Package::write_to(int descriptor) const
{
    auto write_all = [descriptor](const char* bytes, std::size_t size) {
        while (size > 0) {
            ssize_t count = ::write(descriptor, bytes, size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            bytes += count;
            size -= static_cast<std::size_t>(count);
        }
        return true;
    };
    if (m_in_memory)
        return write_all(m_bytes.get(), m_size);
    // In the kernel, file to file, where it can.
    std::uint64_t offset = 0;
    while (offset < m_size) {
        loff_t from = static_cast<loff_t>(offset);
        // The source offset is passed in, so the shared descriptor does not move. The null for the
        // target makes the kernel advance the target's own offset, which lets the block loop go on
        // exactly where this one stops.
        const ssize_t count = ::copy_file_range(m_descriptor, &from, descriptor, nullptr,
            static_cast<std::size_t>(std::min<std::uint64_t>(m_size - offset, 1u << 30)), 0);
        if (count < 0 && errno == EINTR)
            continue;
        // Not a failure of the copy: the kernel may refuse this pair of files at the start or
        // halfway, and what remains from offset on is then copied in blocks.
        if (count <= 0)
            break;
        offset += static_cast<std::uint64_t>(count);
    }
    std::vector<char> block(1024 * 1024);
    while (offset < m_size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), m_size - offset));
        if (!read_at(offset, block.data(), wanted) || !write_all(block.data(), wanted))
            return false;
        offset += wanted;
    }
    return true;
}

// Every call makes a new handle with its own Source. shared_from_this needs the package to be
// owned by a shared pointer, as the ones from open are. Null means that the archive cannot be read
// as a zip.
unzFile Package::open_archive() const
{
    bool opened = false;
    auto* source = new Source { shared_from_this(), 0, &opened, nullptr, 0, 0 };
    zlib_filefunc64_def functions {};
    functions.zopen64_file = open_source;
    functions.zread_file = m_in_memory ? read_memory : read_disk;
    functions.zwrite_file = write_source;
    functions.ztell64_file = tell_source;
    functions.zseek64_file = seek_source;
    functions.zclose_file = close_source;
    functions.zerror_file = error_source;
    functions.opaque = source;
    // The path is merely passed through to open_source, which ignores it; the bytes come from the
    // package already open.
    unzFile archive = unzOpen2_64(m_path.c_str(), &functions);
    // When the open succeeded minizip closes (and frees) the source itself,
    // also when the archive then turns out unreadable.
    if (!opened)
        delete source;
    // The flag is about to go out of scope, so a handle that lives on must not keep its address.
    // After a failed open the source has been freed by one side or the other and must not be
    // touched.
    if (archive)
        source->opened = nullptr;
    return archive;
}

}

namespace kav::depot {

namespace {

/// Idle handles kept per package besides the last one given back: as many as
/// streams are usually read at once.
constexpr std::size_t k_idle_handles = 8;

// A 32-bit directory field with this value says that the real number stands in the zip64 extra
// field.
constexpr std::uint32_t k_overflow = 0xFFFFFFFF;

// Zip stores its numbers with the lowest byte first: 0x50 and then 0x4b give 0x4b50. Going byte by
// byte works on any alignment and any host byte order; the wider readers build on this one.
std::uint16_t little16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t little32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(little16(bytes)) | static_cast<std::uint32_t>(little16(bytes + 2)) << 16;
}

std::uint64_t little64(const unsigned char* bytes)
{
    return static_cast<std::uint64_t>(little32(bytes)) | static_cast<std::uint64_t>(little32(bytes + 4)) << 32;
}

}

ArchivePool::ArchivePool(std::shared_ptr<const Package> package)
    : m_package(std::move(package))
{
}

// Only idle handles are known here. Each stream that holds a taken handle also holds the pool, so
// the pool outlives its streams and no lock is needed.
ArchivePool::~ArchivePool()
{
    if (unzFile last = m_last.exchange(nullptr))
        unzClose(last);
    for (unzFile handle : m_idle)
        unzClose(handle);
}

// Tries the single slot first, which needs no lock: the exchange empties it in one step, so two
// threads cannot get the same handle. The idle list follows, and a new handle is opened last,
// outside the lock, so that slow file access does not hold up others. A reused handle still stands
// on the entry it was last used for, so the taker has to choose its own. Null means that the
// archive could not be opened.
unzFile ArchivePool::take()
{
    if (unzFile last = m_last.exchange(nullptr))
        return last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            unzFile handle = m_idle.back();
            m_idle.pop_back();
            return handle;
        }
    }
    return m_package->open_archive();
}

void ArchivePool::give_back(unzFile handle)
{
    if (!handle)
        return;
    // The next taker opens an entry of its own, so the one still open is closed before the handle
    // can be seen by others.
    unzCloseCurrentFile(handle);
    unzFile none = nullptr;
    // Succeeds only while the slot is empty, so a handle already waiting there is not overwritten
    // and lost. Otherwise the handle joins the list, which makes up to nine idle ones in all, and
    // a further one is closed.
    if (m_last.compare_exchange_strong(none, handle))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < k_idle_handles) {
            m_idle.push_back(handle);
            return;
        }
    }
    unzClose(handle);
}

// Walks count records of the central directory from offset first on and calls entry for each in
// turn. It stops with false at the first record that is cut off or lacks its signature; the
// entries before it have been passed on by then. Sizes and offsets are given as their 32-bit
// fields say, so 0xFFFFFFFF can occur and read_entry_place is needed for the real values.
bool read_directory(const Package& package, std::uint64_t first, std::uint64_t count,
    const std::function<void(std::string_view name, const DirectoryEntry& entry)>& entry)
{
    std::vector<char> block;
    std::uint64_t block_start = 0;
    // The bytes [at, at + length) in block, read when they are not there yet.
    auto bytes = [&](std::uint64_t at, std::size_t length) -> const unsigned char* {
        if (at < block_start || at + length > block_start + block.size()) {
            const std::uint64_t left = at < package.size() ? package.size() - at : 0;
            // A record that reaches past the end of the package ends the walk here.
            if (length > left)
                return nullptr;
            // Loads at least 256 KiB where that much is left, so one read usually serves many
            // records.
            block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max<std::size_t>(length, 256 * 1024))));
            block_start = at;
            if (!package.read_at(at, block.data(), block.size()))
                return nullptr;
        }
        return reinterpret_cast<const unsigned char*>(block.data() + (at - block_start));
    };
    std::uint64_t at = first;
    for (std::uint64_t number = 0; number < count; ++number) {
        const unsigned char* header = bytes(at, 46);
        if (!header || little32(header) != 0x02014b50)
            return false;
        const std::size_t name_length = little16(header + 28);
        // A record has 46 fixed bytes and then the name, the extra field and the comment. With a
        // name of 8, an extra field of 4 and no comment it takes 58 bytes, and the next record
        // begins right there.
        const std::uint64_t length = 46 + name_length + little16(header + 30) + little16(header + 32);
        const unsigned char* name = bytes(at + 46, name_length);
        if (!name)
            return false;
        const auto* text = reinterpret_cast<const char*>(name);
        // The name ends at its first zero byte, while name_length keeps the stored length, which
        // EntryReader::in_memory compares with the local header. The view points into the local
        // block, so the callback must copy a name it wants to keep.
        entry(std::string_view(text, std::find(text, text + name_length, '\0') - text),
            DirectoryEntry { unz64_file_pos { at, number }, little32(header + 20), little32(header + 24),
                little32(header + 42), little32(header + 16), little16(header + 10), little16(header + 8),
                static_cast<std::uint16_t>(name_length) });
        at += length;
    }
    return true;
}

// Reads one directory record again, this time with its extra field, to get the full 64-bit values.
// It gives nothing when the record cannot be read or when its zip64 field is too short for the
// values it should hold.
std::optional<EntryPlace> read_entry_place(const Package& package, std::uint64_t directory_offset)
{
    unsigned char header[46];
    if (!package.read_at(directory_offset, header, sizeof(header)) || little32(header) != 0x02014b50)
        return std::nullopt;
    EntryPlace place;
    place.method = little16(header + 10);
    place.compressed_size = little32(header + 20);
    place.size = little32(header + 24);
    place.header_offset = little32(header + 42);
    const std::uint16_t name_length = little16(header + 28);
    const std::uint16_t extra_length = little16(header + 30);
    std::vector<unsigned char> extra(extra_length);
    if (!package.read_at(directory_offset + sizeof(header) + name_length, extra.data(), extra.size()))
        return std::nullopt;
    // The zip64 field holds, in this order, each of the three values whose
    // 32-bit field says 0xFFFFFFFF.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = little16(&extra[at]);
        const std::size_t length = little16(&extra[at + 2]);
        const std::size_t end = at + 4 + length;
        if (end > extra.size())
            break;
        if (id == 0x0001) {
            std::size_t field = at + 4;
            for (std::uint64_t* value : { &place.size, &place.compressed_size, &place.header_offset }) {
                // A value that fitted into 32 bits has no place in the field, so field does not
                // move for it. If only the size and the header offset overflowed, the size stands
                // at at + 4 and the offset follows at at + 12.
                if (*value != k_overflow)
                    continue;
                if (field + 8 > end)
                    return std::nullopt;
                *value = little64(&extra[field]);
                field += 8;
                place.zip64 = true;
            }
            break;
        }
        at = end;
    }
    return place;
}

// Finds the entry's data and prepares to unpack it. Each early return leaves m_ready false, which
// is the only sign of failure, so the creator has to ask ready() before reading.
EntryReader::EntryReader(std::shared_ptr<const Package> package, const EntryPlace& place)
    : m_package(std::move(package))
    , m_place(place)
{
    unsigned char header[30];
    if (!m_package->read_at(m_place.header_offset, header, sizeof(header)) || little32(header) != 0x04034b50)
        return;
    // The lengths come from the local header, whose extra field may differ in length from the one
    // in the directory. With the header at 100, a name of 8 and an extra field of 28, the data
    // begins at 166.
    m_data_offset = m_place.header_offset + sizeof(header) + little16(header + 26) + little16(header + 28);
    // Once this holds, all compressed bytes lie inside the package, and read can point into its
    // memory without checking again.
    if (m_data_offset > m_package->size() || m_place.compressed_size > m_package->size() - m_data_offset)
        return;
    if (m_place.method == Z_DEFLATED) {
        // The negative window size selects raw deflate data: zip entries carry no zlib header or
        // checksum around it.
        if (inflateInit2(&m_inflate, -MAX_WBITS) != Z_OK)
            return;
        // Set only after inflateInit2 succeeded, because the destructor uses it to decide whether
        // there is a state to free.
        m_inflating = true;
        if (!m_package->in_memory())
            m_input.resize(64 * 1024);
    } else if (m_place.method != 0 || m_place.compressed_size != m_place.size) {
        // Stored data is copied byte for byte, so its two sizes have to be equal; other methods
        // cannot be read here.
        return;
    }
    m_ready = true;
}

// Gives a reader for the plain case only and null for everything else: a package on disk, values
// that need zip64, an encrypted entry (flag bit 0), an unknown method, or a local header that
// disagrees with the directory.
std::unique_ptr<EntryReader> EntryReader::in_memory(std::shared_ptr<const Package> package, const DirectoryEntry& entry)
{
    if (!package->in_memory() || entry.header_offset == k_overflow || entry.size == k_overflow
        || entry.compressed_size == k_overflow || (entry.flags & 1) != 0
        || (entry.method != 0 && entry.method != Z_DEFLATED))
        return nullptr;
    // What minizip checks before it opens an entry: the local header's method
    // and name length, and its CRC and sizes unless a data descriptor follows.
    const std::uint64_t offset = entry.header_offset;
    // The first test keeps the subtraction from wrapping around. 30 bytes are the fixed part of a
    // local header, which the direct reads below need.
    if (offset > package->size() || package->size() - offset < 30)
        return nullptr;
    const auto* header = reinterpret_cast<const unsigned char*>(package->bytes() + offset);
    if (little32(header) != 0x04034b50 || little16(header + 8) != entry.method
        || little16(header + 26) != entry.name_length)
        return nullptr;
    // Flag value 8 says that the CRC and sizes follow the data, so the local fields need not hold
    // them and are compared only without it.
    if ((little16(header + 6) & 8) == 0
        && (little32(header + 14) != entry.crc || little32(header + 18) != entry.compressed_size
            || little32(header + 22) != entry.size))
        return nullptr;
    auto reader = std::make_unique<EntryReader>(std::move(package),
        EntryPlace { entry.header_offset, entry.compressed_size, entry.size, entry.method, false });
    if (!reader->ready())
        return nullptr;
    return reader;
}

EntryReader::~EntryReader()
{
    if (m_inflating)
        inflateEnd(&m_inflate);
}

bool EntryReader::restart()
{
    m_consumed = 0;
    m_produced = 0;
    if (m_inflating) {
        // Drops input left over from the old place. The next read then finds none and loads from
        // m_consumed, which is 0 again; otherwise bytes from the middle would be unpacked as the
        // beginning.
        m_inflate.avail_in = 0;
        return inflateReset(&m_inflate) == Z_OK;
    }
    return m_ready;
}

std::int64_t EntryReader::read(char* buffer, std::size_t count)
{
    if (!m_ready)
        return -1;
    // Never delivers more than the size in the directory, even if the compressed data would give
    // more. At the end count becomes 0, which is also the answer for the end.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_place.size - m_produced));
    count = std::min<std::size_t>(count, 1u << 30);
    if (count == 0)
        return 0;
    // Stored data needs no state besides m_produced, which is then both the count delivered and
    // the place in the data.
    if (!m_inflating) {
        if (!m_package->read_at(m_data_offset + m_produced, buffer, count))
            return -1;
        m_produced += count;
        return static_cast<std::int64_t>(count);
    }
    m_inflate.next_out = reinterpret_cast<Bytef*>(buffer);
    m_inflate.avail_out = static_cast<uInt>(count);
    while (m_inflate.avail_out > 0) {
        // Taken before this round loads anything, so 0 means that all input had been handed over
        // in earlier rounds.
        const std::uint64_t left = m_place.compressed_size - m_consumed;
        if (m_inflate.avail_in == 0 && left > 0) {
            // zlib counts its input in 32 bits, so even a package in memory is handed over in
            // pieces of at most 1 GiB. On disk the piece is the 64 KiB of m_input.
            const std::size_t limit = m_package->in_memory() ? std::size_t { 1 } << 30 : m_input.size();
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, left));
            if (m_package->in_memory()) {
                // The constructor found the data inside the package.
                m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_package->bytes() + m_data_offset + m_consumed));
            } else {
                if (!m_package->read_at(m_data_offset + m_consumed, m_input.data(), wanted))
                    return -1;
                m_inflate.next_in = m_input.data();
            }
            // Counts what inflate has been given, not what it has used; the part not yet used is
            // in avail_in.
            m_consumed += wanted;
            m_inflate.avail_in = static_cast<uInt>(wanted);
        }
        // Having taken all the data in, inflate may still owe output: it is
        // asked again until it says it can give no more.
        const int status = inflate(&m_inflate, Z_NO_FLUSH);
        // Z_BUF_ERROR means that inflate could not go on. It is the end only when no input is left
        // anywhere; the loop then stops and a short count is returned. Any other status but Z_OK
        // means damaged data.
        if (status == Z_STREAM_END || (status == Z_BUF_ERROR && m_inflate.avail_in == 0 && left == 0))
            break;
        if (status != Z_OK)
            return -1;
    }
    // If the data ends early this is less than count. An error above returns before m_produced
    // moves.
    const std::size_t done = count - m_inflate.avail_out;
    m_produced += done;
    return static_cast<std::int64_t>(done);
}

std::uint64_t EntryReader::skip(std::uint64_t count)
{
    if (!m_ready)
        return 0;
    if (!m_inflating) {
        // Stored data can be passed by moving the place alone, up to the end: with size 100 and 90
        // delivered, skipping 20 passes 10.
        const std::uint64_t passed = std::min(count, m_place.size - m_produced);
        m_produced += passed;
        return passed;
    }
    char block[16384];
    std::uint64_t passed = 0;
    while (passed < count) {
        // Deflated data depends on what came before, so it has to be unpacked to get past it. The
        // end and damaged data both stop the loop, and the count tells how far it came.
        const std::int64_t got = read(block, static_cast<std::size_t>(std::min<std::uint64_t>(count - passed, sizeof(block))));
        if (got <= 0)
            break;
        passed += static_cast<std::uint64_t>(got);
    }
    return passed;
}

}
