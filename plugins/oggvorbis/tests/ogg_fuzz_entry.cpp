// Sets one input up as the Ogg Vorbis plug-in sets up a stream (its
// CreateMMStream: OggVorbisMMStream::open) and reads the start of its sound,
// then seeks back and reads again. The checksum of every whole page is made right first, so that changed
// bytes reach the stream's headers rather than stop at libogg's check. Built as a libFuzzer target with clang, and called by the ordinary
// tests over the saved malformed inputs (fuzz/ogg).

#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"
#include "src/rtl/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

/// Ogg's page checksum: CRC-32 of polynomial 0x04C11DB7, not reflected, over
/// the page with its checksum field zero.
std::uint32_t page_checksum(const std::uint8_t* page, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(i >= 22 && i < 26 ? 0 : page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

/// Sets the checksum of each whole page that follows the one before.
void fix_checksums(std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 0;
    while (at + 27 <= bytes.size() && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, "OggS")) {
        const std::size_t segments = bytes[at + 26];
        if (at + 27 + segments > bytes.size())
            return;
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += bytes[at + 27 + i];
        if (at + size > bytes.size())
            return;
        const std::uint32_t crc = page_checksum(bytes.data() + at, size);
        for (int i = 0; i < 4; ++i)
            bytes[at + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += size;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    fix_checksums(bytes);
    std::shared_ptr<kav::Stream> source = kav::create_memory_stream(0);
    source->write(bytes.data(), bytes.size());
    source->rseek(0, kav::seek_begin);
    const std::shared_ptr<OggVorbisMMStream> ogg = OggVorbisMMStream::open(source);
    if (!ogg || !ogg->audio_stream())
        return 0;
    std::vector<char> buffer(16384);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t got = 0;
            if (ogg->audio_stream()->read(buffer.data(), buffer.size(), got) != 0 || got == 0)
                break;
        }
        ogg->seek(0, 0);
    }
    return 0;
}
