/*
 * Chooses the engine's PNG or JPEG decoder by the first bytes of a stream. get_decoder and
 * is_support both test through starts_with, which puts the read position back, so the second test
 * and the decoder's init start at the same byte.
 */
#include "src/zel/il/builtin_decoder_factory.h"

#include "src/rtl/stream.h"
#include "src/zel/il/zel_jpgdecoder.h"
#include "src/zel/il/zel_pngdecoder.h"

#include <cstdint>
#include <cstring>

namespace zel::intenal {

namespace {

constexpr std::uint8_t png_signature[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
constexpr std::uint8_t jpeg_signature[3] = { 0xFF, 0xD8, 0xFF };

/// Whether the stream starts with the signature at its read position, which
/// is stepped back over whatever was read.
template <std::size_t size>
bool starts_with(kav::Stream& stream, const std::uint8_t (&signature)[size])
{
    std::uint8_t head[size];
    std::uint64_t got = stream.read(head, size);
    // Steps back by what was read, not by size: a stream with 2 bytes left gives got 2, moves back
    // 2 and fails the length test.
    if (got > 0)
        stream.rseek(-static_cast<std::int64_t>(got), kav::seek_current);
    return got == size && std::memcmp(head, signature, size) == 0;
}

}

std::shared_ptr<ImageDecoder> BuiltinDecoderFactory::get_decoder(std::shared_ptr<kav::Stream> stream,
    const decoder_param* request)
{
    if (!stream)
        return nullptr;
    std::shared_ptr<ImageDecoder> decoder;
    if (starts_with(*stream, png_signature))
        decoder.reset(new PNGDecoder);
    else if (starts_with(*stream, jpeg_signature))
        decoder.reset(new JPEGDecoder);
    else
        return nullptr;
    // An exception from init passes to the caller, and the new decoder is released on the way.
    decoder->init(stream, request);
    return decoder;
}

bool BuiltinDecoderFactory::is_support(std::shared_ptr<kav::Stream> stream)
{
    if (!stream)
        return false;
    return starts_with(*stream, png_signature) || starts_with(*stream, jpeg_signature);
}

}

namespace zel {

ImageDecoderFactory& builtin_decoder_factory()
{
    static intenal::BuiltinDecoderFactory factory;
    return factory;
}

}
