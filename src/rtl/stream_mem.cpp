/*
 * Keeps a stream's bytes in one contiguous vector, with separate read and write positions that
 * come from the base class. Fixed-width reads and writes pass through two templates that fix the
 * byte order as most significant byte first, and the writing one ends in the block write. Growth
 * goes through grow_to, which decides which new bytes are cleared, so a caller that leaves some
 * uncleared must fill or drop them before it returns.
 */
#include "src/rtl/stream_mem.h"

#include "src/rtl/trace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kav::intenal {

StreamMem::StreamMem(const std::wstring& name, std::uint64_t initial_size)
    : Stream(name)
{
    grow_to(initial_size);
}

StreamMem::StreamMem(const StreamMem& other) = default;
StreamMem& StreamMem::operator=(const StreamMem& other) = default;
StreamMem::~StreamMem() = default;

// A 3-byte write at position 10 of a 4-byte buffer asks for a size of 13 with written_from 10:
// bytes 4 to 9 are zeroed and 10 to 12 are left for the copy. With the default written_from, every
// new byte is zeroed.
void StreamMem::grow_to(std::uint64_t new_size, std::uint64_t written_from)
{
    if (new_size > m_buffer.max_size())
        KAV_THROW(bad_allocation());
    const std::uint64_t old_size = m_buffer.size();
    m_buffer.resize(static_cast<std::size_t>(new_size));
    if (new_size > old_size) {
        // The inner max keeps zero_to from falling below old_size when the write starts inside
        // existing data; otherwise the unsigned difference below would wrap.
        const std::uint64_t zero_to = std::min(new_size, std::max(old_size, written_from));
        std::memset(m_buffer.data() + old_size, 0, static_cast<std::size_t>(zero_to - old_size));
    }
}

std::uint64_t StreamMem::size() const
{
    return m_buffer.size();
}

bool StreamMem::is_can_read(long count) const
{
    return static_cast<std::uint64_t>(m_read_pos) + static_cast<std::uint64_t>(count) <= size();
}

template <class Value>
Value StreamMem::read_value()
{
    // The sign is tested first because is_can_read works unsigned: position -1 plus 4 bytes would
    // wrap to 3 and pass.
    if (m_read_pos < 0 || !is_can_read(sizeof(Value)))
        return 0;
    std::uint64_t value = 0;
    const std::uint8_t* bytes = m_buffer.data() + m_read_pos;
    // The first byte ends up highest: the bytes 12 34 (hex) read as a word give 0x1234 on any
    // host.
    for (std::size_t i = 0; i < sizeof(Value); ++i)
        value = (value << 8) | bytes[i];
    m_read_pos += sizeof(Value);
    return static_cast<Value>(value);
}

template <class Value>
std::uint64_t StreamMem::write_value(Value value)
{
    unsigned char bytes[sizeof(Value)];
    auto bits = static_cast<std::uint64_t>(value);
    // Filled from the last byte back, so the lowest bits land at the end; a word of -2 is stored
    // as FF FE.
    for (std::size_t i = sizeof(Value); i-- > 0; bits >>= 8)
        bytes[i] = static_cast<unsigned char>(bits);
    return write(bytes, sizeof bytes);
}

char StreamMem::read_byte()
{
    return read_value<char>();
}

std::int16_t StreamMem::read_word()
{
    return read_value<std::int16_t>();
}

std::int32_t StreamMem::read_dword()
{
    return read_value<std::int32_t>();
}

std::int64_t StreamMem::read_qword()
{
    return read_value<std::int64_t>();
}

std::uint64_t StreamMem::read(void* buffer, std::uint64_t count)
{
    if (m_read_pos < 0 || is_eos())
        return 0;
    // The difference is unsigned, so it relies on the position not lying beyond the end once
    // is_eos has answered false.
    std::uint64_t n = std::min<std::uint64_t>(count, size() - static_cast<std::uint64_t>(m_read_pos));
    if (n)
        std::memcpy(buffer, m_buffer.data() + m_read_pos, n);
    m_read_pos += static_cast<std::int64_t>(n);
    return n;
}

std::uint64_t StreamMem::read(Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t StreamMem::write_byte(char value)
{
    return write_value(value);
}

std::uint64_t StreamMem::write_word(std::int16_t value)
{
    return write_value(value);
}

std::uint64_t StreamMem::write_dword(std::int32_t value)
{
    return write_value(value);
}

std::uint64_t StreamMem::write_qword(std::int64_t value)
{
    return write_value(value);
}

std::uint64_t StreamMem::write(const void* buffer, std::uint64_t count)
{
    if (m_write_pos < 0 || count == 0)
        return 0;
    auto at = static_cast<std::uint64_t>(m_write_pos);
    // Compared by subtraction so that at + count cannot overflow before it is checked; the min
    // keeps the difference from wrapping when the position is already past max_size.
    if (count > m_buffer.max_size() - std::min<std::uint64_t>(at, m_buffer.max_size()))
        KAV_THROW(bad_allocation());
    if (at + count > size())
        grow_to(at + count, at);
    std::memcpy(m_buffer.data() + at, buffer, count);
    m_write_pos += static_cast<std::int64_t>(count);
    return count;
}

std::uint64_t StreamMem::write(const Stream&, std::uint64_t)
{
    return 0;
}

std::uint64_t StreamMem::write_rest_of(Stream& source)
{
    if (m_write_pos < 0)
        return 0;
    const auto start = static_cast<std::uint64_t>(m_write_pos);
    const std::int64_t read_from = std::max<std::int64_t>(source.rtell(), 0);
    const std::uint64_t said = source.size() > static_cast<std::uint64_t>(read_from)
        ? source.size() - static_cast<std::uint64_t>(read_from)
        : 0;
    if (said > m_buffer.max_size() - std::min<std::uint64_t>(start, m_buffer.max_size()))
        KAV_THROW(bad_allocation());
    const std::uint64_t old_size = size();
    std::uint64_t at = start;
    if (said > 0) {
        // The room is read into, not cleared first.
        if (start + said > old_size)
            grow_to(start + said, start);
        while (at < start + said) {
            const std::uint64_t count = source.read(m_buffer.data() + at, start + said - at);
            if (count == 0)
                break;
            at += count;
        }
        // With 10 bytes held, a start of 8 and 6 promised, the buffer grew to 14. If only 1 byte
        // came, at is 9 and the old length 10 is restored, keeping the last old byte.
        if (at < start + said) {
            // Less came than was said: the room left over goes again.
            m_buffer.resize(static_cast<std::size_t>(std::max(old_size, at)));
            m_buffer.shrink_to_fit();
            m_write_pos = static_cast<std::int64_t>(at);
            return at - start;
        }
    }
    // Must be set before the loop below, because write appends at m_write_pos.
    m_write_pos = static_cast<std::int64_t>(at);
    // More than was said: copied as it comes.
    char chunk[4096];
    while (const std::uint64_t count = source.read(chunk, sizeof(chunk)))
        write(chunk, count);
    return static_cast<std::uint64_t>(m_write_pos) - start;
}

std::uint64_t StreamMem::resize(std::uint64_t new_size)
{
    grow_to(new_size);
    // Cutting 10 bytes to 4 with both positions at 8 leaves reading at 3, the last byte, and
    // writing at 4, the end.
    if (static_cast<std::uint64_t>(m_read_pos) >= new_size)
        m_read_pos = new_size ? static_cast<std::int64_t>(new_size - 1) : 0;
    if (static_cast<std::uint64_t>(m_write_pos) > new_size)
        m_write_pos = static_cast<std::int64_t>(new_size);
    return new_size;
}

void StreamMem::reserve(std::uint64_t capacity)
{
    if (capacity > m_buffer.max_size())
        KAV_THROW(bad_allocation());
    m_buffer.reserve(static_cast<std::size_t>(capacity));
}

}
