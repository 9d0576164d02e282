#include "plugins/mngcodec/mng_decoder_factory.h"

#include "plugins/mngcodec/mng_decoder.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"

#include <cstdint>
#include <cstring>

std::shared_ptr<zel::ImageDecoder> MngDecoderFactory::get_decoder(std::shared_ptr<kav::Stream> stream,
    const zel::decoder_param* request)
{
    std::shared_ptr<zel::ImageDecoder> made;
    kav::contained("mngloader", [&] {
        std::shared_ptr<MNGDecoder> decoder(new MNGDecoder);
        decoder->init(std::move(stream), request);
        made = decoder;
    });
    return made;
}

bool MngDecoderFactory::is_support(std::shared_ptr<kav::Stream> stream)
{
    static constexpr std::uint8_t signatures[][4] = {
        { 0x8A, 'M', 'N', 'G' },
        { 0x8B, 'J', 'N', 'G' },
        { 0x89, 'P', 'N', 'G' },
        { 0x0D, 0x0A, 0x1A, 0x0A },
    };
    std::uint8_t head[4];
    std::uint64_t got = stream->read(head, sizeof head);
    if (got > 0)
        stream->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
    if (got != sizeof head)
        return false;
    for (const auto& signature : signatures) {
        if (std::memcmp(head, signature, sizeof head) == 0)
            return true;
    }
    return false;
}
