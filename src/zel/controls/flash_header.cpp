#include "src/zel/controls/flash_header.h"

#include <zlib.h>

#include <cstring>

namespace zel::ax {

namespace {

constexpr std::size_t raw_size = sizeof(flash_header::raw);

/// n bits from a bit position, most significant bit of each byte first.
std::uint32_t bits(const std::uint8_t* data, unsigned position, unsigned count)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = position + i;
        value = value << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

/// Inflates what follows the 8 plain bytes into raw bytes 8 on; the count of bytes made.
std::size_t inflate_header(std::FILE* file, flash_header& header)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    std::uint8_t input[32];
    stream.next_out = header.raw + 8;
    stream.avail_out = static_cast<uInt>(raw_size - 8);
    int result = Z_OK;
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            const std::size_t got = std::fread(input, 1, sizeof input, file);
            if (got == 0)
                break;
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(got);
        }
        result = inflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK)
            break;
    }
    const std::size_t made = raw_size - 8 - stream.avail_out;
    inflateEnd(&stream);
    if (result == Z_OK || result == Z_STREAM_END)
        header.compressed = 1;
    return made;
}

}

flash_header read_flash_header(std::FILE* file)
{
    flash_header header;
    if (!file)
        return header;
    std::size_t available = std::fread(header.raw, 1, 9, file);
    if (available < 3 || header.raw[1] != 'W' || header.raw[2] != 'S')
        return flash_header {};
    if (header.raw[0] == 'C') {
        std::rewind(file);
        std::memset(header.raw, 0, raw_size);
        if (std::fread(header.raw, 1, 8, file) != 8)
            return flash_header {};
        header.raw[0] = 'F';
        available = 8 + inflate_header(file, header);
    } else if (header.raw[0] == 'F') {
        available += std::fread(header.raw + 9, 1, raw_size - 9, file);
    } else {
        return flash_header {};
    }
    // The header ends with the frame count after the rectangle, whose size the first 5 bits give.
    const unsigned n = header.raw[8] >> 3;
    const std::size_t rate_at = 9 + ((4 * n + 12) >> 3);
    if (available < 9 || available < rate_at + 3)
        return flash_header {};
    header.version = header.raw[3];
    header.x_min = bits(header.raw + 8, 5, n);
    header.x_max = bits(header.raw + 8, 5 + n, n);
    header.y_min = bits(header.raw + 8, 5 + 2 * n, n);
    header.y_max = bits(header.raw + 8, 5 + 3 * n, n);
    header.frame_rate = header.raw[rate_at];
    header.frame_count = header.raw[rate_at + 1] + 256u * header.raw[rate_at + 2];
    return header;
}

std::wstring flash_file_path(const std::wstring& path)
{
    constexpr std::wstring_view scheme = L"file://";
    if (path.size() > scheme.size() && path.compare(0, scheme.size(), scheme) == 0 && path[scheme.size()] == L'/')
        return path.substr(scheme.size());
    return path;
}

long flash_duration(const flash_header& header)
{
    if (header.frame_rate == 0)
        return static_cast<long>(header.frame_count);
    return static_cast<long>(header.frame_count) * 1000 / static_cast<long>(header.frame_rate);
}

long flash_frame_at(const flash_header& header, long milliseconds)
{
    return static_cast<long>(static_cast<double>(header.frame_rate) * static_cast<double>(milliseconds) / 1000.0 + 0.5);
}

}
