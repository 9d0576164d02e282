#include "src/tests/hostile_files.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

namespace kav::hostile {

namespace {

/// The file with the big-endian 16- or 32-bit field at offset replaced by value.
bytes with_field(bytes file, std::size_t offset, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    return file;
}

void append_word(bytes& file, std::int32_t value)
{
    const auto word = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        file.push_back(static_cast<std::uint8_t>(word >> shift));
}

}

bytes cal3d_mesh_of_texture_maps(std::int32_t maps)
{
    // "CMF", the version Cal3D 0.11 writes and one submesh; then its material
    // thread and its vertex, face, level-of-detail, spring and map counts.
    bytes file = { 'C', 'M', 'F', 0 };
    for (const std::int32_t word : { 1100, 1, 0, 0, 0, 0, 0, maps })
        append_word(file, word);
    return file;
}

bytes png_claiming(bytes png, std::uint32_t width, std::uint32_t height)
{
    // The signature, then IHDR: length, type, width at 16, height at 20; its CRC at 29 covers type and data.
    if (png.size() < 33)
        return png;
    png = with_field(with_field(png, 16, width, 4), 20, height, 4);
    const uLong crc = crc32(0, png.data() + 12, 17);
    return with_field(png, 29, static_cast<std::uint32_t>(crc), 4);
}

bytes mng_embedding(bytes mng, std::uint32_t width, std::uint32_t height)
{
    // After the signature, chunks of length, type, data and a CRC over type and data.
    for (std::size_t at = 8; at + 12 + 13 <= mng.size();) {
        const std::uint32_t length = std::uint32_t(mng[at]) << 24 | std::uint32_t(mng[at + 1]) << 16
            | std::uint32_t(mng[at + 2]) << 8 | mng[at + 3];
        if (std::equal(mng.begin() + static_cast<std::ptrdiff_t>(at + 4), mng.begin() + static_cast<std::ptrdiff_t>(at + 8),
                "IHDR")
            && length == 13) {
            mng = with_field(with_field(mng, at + 8, width, 4), at + 12, height, 4);
            const uLong crc = crc32(0, mng.data() + at + 4, 4 + 13);
            return with_field(mng, at + 8 + 13, static_cast<std::uint32_t>(crc), 4);
        }
        if (length > mng.size() - at - 12)
            break;
        at += 12 + std::size_t(length);
    }
    return mng;
}

bytes jpeg_claiming(bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return with_field(with_field(jpeg, i + 5, height, 2), i + 7, width, 2);
    return jpeg;
}

bytes matroska_of_track_entries(std::size_t entries)
{
    bytes file = { 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2, 0x81,
        0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k', 'a', 0x42, 0x87, 0x81,
        0x04, 0x42, 0x85, 0x81, 0x02 };
    const std::uint8_t segment[] = { 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15,
        0x49, 0xA9, 0x66, 0x87, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x16, 0x54, 0xAE, 0x6B, 0x01 };
    file.insert(file.end(), std::begin(segment), std::end(segment));
    const std::uint64_t size = entries * 5;
    for (int shift = 48; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(size >> shift));
    for (std::size_t i = 0; i < entries; ++i)
        file.insert(file.end(), { 0xAE, 0x83, 0xD7, 0x81, 0x01 });
    return file;
}

}
