// Reads one input as an MNG, JNG or PNG file with the MNG plug-in's decoder
// and draws all its frames. The checksum of every whole chunk is made right
// first, so that changed bytes reach the chunks' contents rather than stop at
// libmng's check. Built as a libFuzzer target with clang, and called
// by the ordinary tests over the saved malformed inputs (fuzz/mng).

#include "plugins/mngcodec/mng_decoder.h"
#include "src/rtl/stream.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace {

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
        | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

/// Sets the checksum of each whole chunk after the 8-byte signature.
void fix_checksums(std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length = be32(bytes.data() + at);
        if (length > bytes.size() - at - 12)
            return;
        const std::size_t end = at + 8 + static_cast<std::size_t>(length);
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), bytes.data() + at + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i)
            bytes[end + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at = end + 4;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    fix_checksums(bytes);
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    MNGDecoder decoder;
    try {
        const zel::decoder_param param = decoder.init(stream, nullptr);
        if (param.type != 0)
            decoder.decode_frame();
    } catch (const std::logic_error&) {
        // Refused: too large, or libmng could not be set up.
    }
    return 0;
}
