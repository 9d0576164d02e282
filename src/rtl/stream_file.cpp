/*
 * Reads and writes a regular file through one C FILE, although the stream has separate read and
 * write positions. Each transfer first calls position, which seeks when the file stands elsewhere
 * or was last used in the other direction, and then records where the transfer ended. A failed
 * seek or a short transfer resets m_access to none, which forces a seek next time. The typed reads
 * are built on the block read.
 */
#include "src/rtl/stream_file.h"

#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"

#include <algorithm>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::intenal {

namespace {

std::string posix_path(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The first byte ends up highest: 0x01, 0x02 gives (0x01 << 8) | 0x02 = 258.
template <class Value>
Value from_big_endian(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i)
        value = (value << 8) | bytes[i];
    return static_cast<Value>(value);
}

template <class Value>
Value read_big_endian(Stream& stream)
{
    unsigned char bytes[sizeof(Value)];
    // A value cut off by the end of the file reads as 0, yet the bytes that were there are
    // consumed.
    if (stream.read(bytes, sizeof bytes) != sizeof bytes)
        return 0;
    return from_big_endian<Value>(bytes);
}

}

StreamFile::StreamFile(const std::string& path, bool read_only)
    : m_path(posix_path(path))
{
    m_file = open_regular(m_path, read_only);
    if (!m_file)
        KAV_THROW(std::logic_error("don't open file"));
    m_name = from_utf8(m_path);
}

std::FILE* StreamFile::open_regular(const std::string& path, bool read_only)
{
    // Opened without waiting, so that a named pipe or a device opens at once
    // (a pipe without a writer would otherwise hold the open for good); the
    // descriptor is then examined, and only a regular file is kept. A file to
    // write is emptied only once it is known to be one.
    const int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR | O_CREAT) | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (!S_ISDIR(status.st_mode))
            tracef("file stream: %s is not a regular file; not opened\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    // O_NONBLOCK was wanted for the open alone and is taken off before any transfer.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (!read_only && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    // fdopen does not empty the file even with "w+b", hence the ftruncate above. On success the
    // FILE owns the descriptor, and fclose closes both.
    std::FILE* file = ::fdopen(fd, read_only ? "rb" : "w+b");
    if (!file)
        ::close(fd);
    return file;
}

StreamFile::~StreamFile()
{
    // m_file is not null here: the constructor throws when the open fails, and then no destructor
    // runs.
    std::fclose(m_file);
}

bool StreamFile::position(std::int64_t at, Access access)
{
    // Consecutive transfers in one direction go on without a seek.
    if (m_access == access && m_file_pos == at)
        return true;
    // Switching between reading and writing needs a seek on a C file anyway;
    // it also clears a previous end-of-file.
    if (at < 0 || fseeko(m_file, at, SEEK_SET) != 0) {
        m_access = Access::none;
        return false;
    }
    m_access = access;
    m_file_pos = at;
    return true;
}

std::uint64_t StreamFile::read(void* buffer, std::uint64_t count)
{
    if (count == 0 || !position(m_read_pos, Access::reading))
        return 0;
    std::size_t got = std::fread(buffer, 1, count, m_file);
    m_read_pos += static_cast<std::int64_t>(got);
    m_file_pos = m_read_pos;
    // The end-of-file state must not stick: with the access reset, the next read seeks and so sees
    // bytes written since.
    if (got < count)
        m_access = Access::none;
    return got;
}

char StreamFile::read_byte()
{
    return read_big_endian<char>(*this);
}

std::int16_t StreamFile::read_word()
{
    return read_big_endian<std::int16_t>(*this);
}

std::int32_t StreamFile::read_dword()
{
    return read_big_endian<std::int32_t>(*this);
}

std::int64_t StreamFile::read_qword()
{
    return read_big_endian<std::int64_t>(*this);
}

std::uint64_t StreamFile::read(Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t StreamFile::write(const void* buffer, std::uint64_t count)
{
    if (count == 0 || !position(m_write_pos, Access::writing))
        return 0;
    std::size_t put = std::fwrite(buffer, 1, count, m_file);
    m_write_pos += static_cast<std::int64_t>(put);
    m_file_pos = m_write_pos;
    // After a partial write the file's real position is uncertain, so the recorded one must not be
    // relied on.
    if (put < count)
        m_access = Access::none;
    return put;
}

std::uint64_t StreamFile::write_byte(char)
{
    return 0;
}

std::uint64_t StreamFile::write_word(std::int16_t)
{
    return 0;
}

std::uint64_t StreamFile::write_dword(std::int32_t)
{
    return 0;
}

std::uint64_t StreamFile::write_qword(std::int64_t)
{
    return 0;
}

std::uint64_t StreamFile::write(const Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t StreamFile::size() const
{
    // Bytes still in the C buffer are not counted by fstat, so they are flushed first.
    if (m_access == Access::writing)
        std::fflush(m_file);
    struct stat status {};
    if (fstat(fileno(m_file), &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

}
