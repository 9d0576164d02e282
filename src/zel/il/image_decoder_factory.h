#pragma once

#include <memory>

namespace kav {
class Stream;
}

namespace zel {

class ImageDecoder;
struct decoder_param;

/// Makes decoders for the formats it recognises. The engine's built-in
/// factory and those of decoder plug-ins (handed out by get_imagedecoder)
/// belong to their library, which never hands them over.
class ImageDecoderFactory {
public:
    /// A decoder for the stream, initialised with the request; empty when it
    /// cannot make one. Errors of the decoder's init pass through.
    virtual std::shared_ptr<ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const decoder_param* request) = 0;
    /// Whether the stream's first bytes are a format of this factory. The read
    /// position is where it was afterwards, because the next factory and the
    /// chosen decoder read from there.
    virtual bool is_support(std::shared_ptr<kav::Stream> stream) = 0;

protected:
    ~ImageDecoderFactory() = default;
};

/// The factory of the decoders the engine has itself (PNG and JPEG).
KAV_EXPORT ImageDecoderFactory& builtin_decoder_factory();

}
