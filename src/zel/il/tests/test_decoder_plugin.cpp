// An image-decoder plug-in for the decoder tests. Its format is "ZTST", a
// width and a height byte, then one grey byte per pixel. It also claims PNG
// streams, which it cannot decode, so that tests see who gets them.
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/bitmap_image_decoder.h"
#include "src/zel/il/image_decoder_factory.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

class TestDecoder : public zel::BitmapImageDecoder {
public:
    // Consumes exactly the six header bytes, which leaves the stream at the first sample for
    // decode_frame. A header of Z, T, S, T, 3, 2 gives width 3 and height 2.
    zel::decoder_param init(std::shared_ptr<kav::Stream> stream, const zel::decoder_param*) override
    {
        std::uint8_t header[6];
        if (stream->read(header, 6) != 6 || std::memcmp(header, "ZTST", 4) != 0)
            throw std::logic_error("not a test picture");
        // Kept only once the header is accepted, so decode_frame returns null on a decoder whose
        // init threw.
        m_stream = std::move(stream);
        m_param = { zel::bimage_a8, header[4], header[5], 1, 0 };
        return m_param;
    }

    std::shared_ptr<zel::Image> decode_frame() override
    {
        if (!m_stream)
            return nullptr;
        auto image = std::static_pointer_cast<zel::BitmapImage>(get_image());
        // The file's rows are packed, but each goes to its own row start in the image: with width
        // 3 and height 2, samples 0 to 2 and then 3 to 5.
        for (long y = 0; y < m_param.height; ++y)
            m_stream->read(image->pixmap(y), static_cast<std::uint64_t>(m_param.width));
        return image;
    }

private:
    std::shared_ptr<kav::Stream> m_stream;
};

class TestFactory : public zel::ImageDecoderFactory {
public:
    std::shared_ptr<zel::ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const zel::decoder_param* request) override
    {
        std::shared_ptr<zel::ImageDecoder> decoder(new TestDecoder);
        try {
            decoder->init(std::move(stream), request);
        } catch (const std::logic_error&) {
            // A refused header leaves the factory as a null decoder instead of an exception.
            return nullptr;
        }
        return decoder;
    }

    bool is_support(std::shared_ptr<kav::Stream> stream) override
    {
        std::uint8_t head[4];
        std::uint64_t got = stream->read(head, 4);
        // Steps back by what was really read, two bytes for a two-byte stream, so that get_decoder
        // or another factory finds the stream where it was.
        if (got > 0)
            stream->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
        return got == 4 && (std::memcmp(head, "ZTST", 4) == 0 || std::memcmp(head, "\x89PNG", 4) == 0);
    }
};

// Holds no state of its own, so one object serves every stream; get_imagedecoder lends its address
// and the caller must not delete it.
TestFactory g_factory;
constexpr kav_plugin_info g_info = kav::make_plugin_info(u"zel test decoder", kav_plugin_kind_image_decoder);

}

// C linkage gives the entry point an unmangled name that can be looked up in the loaded library.
extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

extern "C" KAV_EXPORT zel::ImageDecoderFactory* get_imagedecoder()
{
    return &g_factory;
}
