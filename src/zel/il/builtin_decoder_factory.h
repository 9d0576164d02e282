#pragma once

#include "src/zel/il/image_decoder_factory.h"

namespace zel::intenal {

/// Recognises PNG and JPEG streams by their signatures and makes their decoders.
class BuiltinDecoderFactory final : public ImageDecoderFactory {
public:
    /// A PNG or JPEG decoder, initialised; empty for other data.
    std::shared_ptr<ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const decoder_param* request) override;
    /// True for the PNG signature or the JPEG start bytes FF D8 FF.
    bool is_support(std::shared_ptr<kav::Stream> stream) override;
};

}
