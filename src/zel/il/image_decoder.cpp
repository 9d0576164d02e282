/*
 * Finds a decoder by letting one factory after another probe the same stream, the built-in one
 * before the plug-ins'. This works only while is_support puts the read position back, since the
 * next probe and get_decoder read from there.
 */
#include "src/zel/il/image_decoder.h"

#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder_factory.h"
#include "src/zel/plugins.h"

namespace zel {

ImageDecoder::~ImageDecoder() = default;

std::shared_ptr<ImageDecoder> ImageDecoder::create(std::shared_ptr<kav::Stream> stream, const decoder_param* request)
{
    if (!stream)
        return nullptr;
    ImageDecoderFactory& builtin = builtin_decoder_factory();
    if (builtin.is_support(stream))
        return builtin.get_decoder(stream, request);
    for (const imagedecoder_plugin& plugin : imagedecoder_plugins()) {
        if (plugin.factory && plugin.factory->is_support(stream))
            return plugin.factory->get_decoder(stream, request);
    }
    return nullptr;
}

}
