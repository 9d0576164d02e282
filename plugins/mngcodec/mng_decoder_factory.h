#pragma once

#include "src/zel/il/image_decoder_factory.h"

/// Recognises MNG, JNG and PNG streams and makes MNGDecoders for them.
class MngDecoderFactory final : public zel::ImageDecoderFactory {
public:
    /// A decoder initialised on the stream; empty when it cannot be made (the
    /// reason is traced).
    std::shared_ptr<zel::ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const zel::decoder_param* request) override;
    /// Whether the stream starts with an MNG, JNG or PNG signature (or the
    /// signatures' common second half); the read position is kept.
    bool is_support(std::shared_ptr<kav::Stream> stream) override;
};
