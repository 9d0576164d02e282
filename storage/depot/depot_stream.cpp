#include "storage/depot/depot_stream.h"

#include <algorithm>
#include <climits>

depotStream::depotStream(unzFile archive, std::wstring name)
    : kav::Stream(std::move(name))
    , m_archive(archive)
{
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(m_archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
        m_size = info.uncompressed_size;
}

depotStream::~depotStream()
{
    unzCloseCurrentFile(m_archive);
    unzClose(m_archive);
}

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
        int got = unzReadCurrentFile(m_archive, static_cast<char*>(buffer) + done, want);
        if (got < 0)
            return 0; // damaged data: nothing is delivered, the position stays
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        m_read_pos += got;
        if (static_cast<unsigned>(got) < want)
            break;
    }
    return done;
}

std::uint64_t depotStream::skip(std::uint64_t count)
{
    char block[4048];
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<unsigned>(std::min<std::uint64_t>(count - done, sizeof(block)));
        int got = unzReadCurrentFile(m_archive, block, want);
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
    if (target <= m_read_pos) {
        unzCloseCurrentFile(m_archive);
        m_read_pos = 0;
        if (unzOpenCurrentFile(m_archive) != UNZ_OK)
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
