/*
 * Implements the position handling shared by the streams, and the functions that create file and
 * memory streams. Both seeks get their target from seek_target, then treat it differently: rseek
 * clamps it into the existing data, while wseek may ask the virtual resize for more room. Reading,
 * writing and size are left to the derived classes.
 */
#include "src/rtl/stream.h"

#include "src/rtl/stream_file.h"
#include "src/rtl/stream_mem.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace kav {

namespace {

constexpr const wchar_t* k_octet_stream = L"application/octet-stream";

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which limit
    // was passed.
    return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t as_position(std::uint64_t size)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(size < max ? size : max);
}

// The target of a seek, or false for an origin that is none of the three.
bool seek_target(std::int64_t offset, seek_origin origin, std::int64_t current, std::uint64_t size,
                 std::int64_t& target)
{
    switch (origin) {
    case seek_end:
        // The smallest offset has no positive counterpart, so negating it would overflow; the
        // result is the upper limit. Otherwise size 10 and offset 3 give 7, and offset -5 gives
        // 15.
        target = offset == std::numeric_limits<std::int64_t>::min()
            ? std::numeric_limits<std::int64_t>::max()
            : saturating_add(as_position(size), -offset);
        return true;
    case seek_current:
        target = saturating_add(current, offset);
        return true;
    case seek_begin:
        target = offset;
        return true;
    }
    return false;
}

// A wide path that holds no Unicode scalar value cannot name a file: it
// becomes empty, which cannot be opened.
std::string narrow_path(const std::wstring& path)
{
    for (wchar_t c : path) {
        // A negative wchar_t becomes a code above 0x10FFFF here and is refused as well.
        auto code = static_cast<char32_t>(c);
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return {};
    }
    return to_utf8(path);
}

}

Stream::Stream(std::wstring name)
    : m_name(std::move(name))
{
}

Stream::Stream(const Stream& other) = default;
Stream& Stream::operator=(const Stream& other) = default;
Stream::~Stream() = default;

std::int64_t Stream::rseek(std::int64_t offset, seek_origin origin)
{
    const std::uint64_t length = size();
    std::int64_t target = 0;
    if (!seek_target(offset, origin, m_read_pos, length, target))
        return m_read_pos;
    // The empty stream must be handled first, because length - 1 would wrap around. With 10 bytes,
    // a target of 25 becomes 9.
    if (target < 0 || length == 0)
        target = 0;
    else if (static_cast<std::uint64_t>(target) > length - 1)
        target = as_position(length - 1);
    m_read_pos = target;
    return m_read_pos;
}

std::int64_t Stream::rtell() const
{
    return m_read_pos;
}

std::int64_t Stream::wseek(std::int64_t offset, seek_origin origin)
{
    const std::uint64_t length = size();
    std::int64_t target = 0;
    if (!seek_target(offset, origin, m_write_pos, length, target))
        return m_write_pos;
    // True from target = length on: with 10 bytes, 9 leaves the size alone and 10 calls
    // resize(10). The position moves whatever resize does.
    if (target >= 0 && static_cast<std::uint64_t>(target) + 1 > length)
        resize(static_cast<std::uint64_t>(target));
    m_write_pos = target < 0 ? 0 : target;
    return m_write_pos;
}

std::int64_t Stream::wtell() const
{
    return m_write_pos;
}

bool Stream::is_eos() const
{
    return static_cast<std::uint64_t>(m_read_pos) >= size();
}

const std::wstring& Stream::name() const
{
    return m_name;
}

std::uint64_t Stream::resize(std::uint64_t)
{
    return size();
}

void Stream::reserve(std::uint64_t)
{
}

const wchar_t* Stream::mimetype() const
{
    // The usual type is not copied into every stream: streams are made for every small read of a package.
    return m_mimetype.empty() ? k_octet_stream : m_mimetype.c_str();
}

std::shared_ptr<Stream> create_file_stream(const std::string& path, bool read_only)
{
    try {
        // Plain new goes through the operator new of self_allocate; std::make_shared would bypass
        // it.
        return std::shared_ptr<Stream>(new intenal::StreamFile(path, read_only));
    } catch (const std::bad_alloc&) {
        KAV_RETHROW();
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
    } catch (...) {
    }
    return {};
}

std::shared_ptr<Stream> create_file_stream(const std::wstring& path, bool read_only)
{
    return create_file_stream(narrow_path(path), read_only);
}

std::shared_ptr<Stream> create_memory_stream(std::uint64_t initial_size)
{
    return std::shared_ptr<Stream>(new intenal::StreamMem(L"memory_stream", initial_size));
}

std::shared_ptr<Stream> create_memory_stream(Stream& source)
{
    auto* copy = new intenal::StreamMem(L"memory_stream", 0);
    // Takes ownership before the copying starts, so an exception from write_rest_of frees the new
    // stream.
    std::shared_ptr<Stream> held(copy);
    copy->write_rest_of(source);
    return held;
}

}
