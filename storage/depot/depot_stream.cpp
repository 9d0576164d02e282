/*
 * Delivers the uncompressed bytes of one zip entry from front to back. The constructor used
 * decides whether m_archive or m_reader supplies them, and the reading code chooses by m_reader.
 * m_read_pos counts the bytes passed so far; rseek compares its target with it to choose between
 * going on and starting over, so it has to move with every read. skip leaves it alone and its
 * caller sets it. The writing calls change nothing.
 */
#include "storage/depot/depot_stream.h"

#include <algorithm>
#include <climits>

depotStream::depotStream(unzFile archive, std::uint64_t size, std::wstring name,
    std::shared_ptr<kav::depot::ArchivePool> pool)
    : kav::Stream(std::move(name))
    , m_archive(archive)
    , m_pool(std::move(pool))
    , m_size(size)
{
}

depotStream::depotStream(std::unique_ptr<kav::depot::EntryReader> reader, std::uint64_t size, std::wstring name)
    : kav::Stream(std::move(name))
    , m_reader(std::move(reader))
    , m_size(size)
{
}

depotStream::~depotStream()
{
    // Without a handle the entry came through m_reader, which frees itself.
    if (!m_archive)
        return;
    // The handle stays open for the next stream; give_back closes the current entry but not the
    // archive.
    if (m_pool) {
        m_pool->give_back(m_archive);
        return;
    }
    unzCloseCurrentFile(m_archive);
    unzClose(m_archive);
}

std::int64_t depotStream::read_block(char* buffer, unsigned count)
{
    if (m_reader)
        return m_reader->read(buffer, count);
    return unzReadCurrentFile(m_archive, buffer, count);
}

bool depotStream::restart()
{
    if (m_reader)
        return m_reader->restart();
    // minizip keeps its place in the directory when the current file is closed, so opening it
    // again begins at the first byte of the same entry.
    unzCloseCurrentFile(m_archive);
    return unzOpenCurrentFile(m_archive) == UNZ_OK;
}

// Puts the bytes together most significant first: 0x12 and then 0x34 give 0x1234. A short read
// gives 0, which cannot be told from a stored zero, and the bytes it did get are used up.
template <class Value>
Value depotStream::read_value()
{
    unsigned char bytes[sizeof(Value)];
    if (read(bytes, sizeof(bytes)) != sizeof(bytes))
        return 0;
    std::uint64_t value = 0;
    for (unsigned char byte : bytes)
        value = (value << 8) | byte;
    return static_cast<Value>(value);
}

char depotStream::read_byte()
{
    return read_value<char>();
}

std::int16_t depotStream::read_word()
{
    return read_value<std::int16_t>();
}

std::int32_t depotStream::read_dword()
{
    return read_value<std::int32_t>();
}

std::int64_t depotStream::read_qword()
{
    return read_value<std::int64_t>();
}

std::uint64_t depotStream::read(kav::Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t depotStream::read(void* buffer, std::uint64_t count)
{
    // minizip takes 32-bit counts; larger requests go in pieces.
    constexpr std::uint64_t piece = 1u << 30;
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<unsigned>(std::min(count - done, piece));
        const std::int64_t got = read_block(static_cast<char*>(buffer) + done, want);
        if (got < 0)
            return 0; // damaged data: nothing is delivered, the position stays
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        m_read_pos += got;
        // Fewer bytes than wanted mean that the entry has ended, which saves another call that
        // would deliver 0.
        if (static_cast<unsigned>(got) < want)
            break;
    }
    return done;
}

std::uint64_t depotStream::skip(std::uint64_t count)
{
    if (m_reader)
        return m_reader->skip(count);
    // Compressed data cannot be jumped over, so minizip has to unpack the bytes into a block that
    // is then dropped.
    char block[4048];
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<unsigned>(std::min<std::uint64_t>(count - done, sizeof(block)));
        const std::int64_t got = read_block(block, want);
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

std::int64_t depotStream::rseek(std::int64_t offset, kav::seek_origin origin)
{
    std::int64_t target = 0;
    switch (origin) {
    case kav::seek_end:
        // The offset counts backwards from the end here: with size 100, an offset of 10 leads to
        // 90.
        target = static_cast<std::int64_t>(m_size) - offset;
        break;
    case kav::seek_current:
        target = m_read_pos + offset;
        break;
    case kav::seek_begin:
        target = offset;
        break;
    default:
        return m_read_pos;
    }
    target = std::max<std::int64_t>(target, 0);
    // From position 50, a seek by -20 restarts and unpacks 30 bytes, while a seek by 10 only
    // unpacks the next 10. The position is set to 0 before restarting, so a failed restart reports
    // 0.
    if (target <= m_read_pos) {
        m_read_pos = 0;
        if (!restart())
            return m_read_pos;
        m_read_pos = static_cast<std::int64_t>(skip(static_cast<std::uint64_t>(target)));
        return m_read_pos;
    }
    m_read_pos += static_cast<std::int64_t>(skip(static_cast<std::uint64_t>(target - m_read_pos)));
    return m_read_pos;
}

std::uint64_t depotStream::write_byte(char)
{
    return 0;
}

std::uint64_t depotStream::write_word(std::int16_t)
{
    return 0;
}

std::uint64_t depotStream::write_dword(std::int32_t)
{
    return 0;
}

std::uint64_t depotStream::write_qword(std::int64_t)
{
    return 0;
}

std::uint64_t depotStream::write(const kav::Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t depotStream::write(const void*, std::uint64_t)
{
    return 0;
}

std::int64_t depotStream::wseek(std::int64_t, kav::seek_origin)
{
    return 0;
}

std::uint64_t depotStream::size() const
{
    return m_size;
}

std::uint64_t depotStream::resize(std::uint64_t)
{
    return m_size;
}

void depotStream::reserve(std::uint64_t) { }
