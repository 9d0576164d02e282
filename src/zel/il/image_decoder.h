#pragma once

#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <memory>

namespace kav {
class Stream;
}

namespace zel {

class BitmapImage;
class Image;

/// What a decoder knows of its picture. As a request only type is read, and
/// only by decoders that can deliver more than one layout.
struct decoder_param {
    long type = 0;   ///< bimage_type; 0 when the picture has no layout the engine knows
    long width = 0;
    long height = 0;
    long frames = 1;
    long delay = 0;  ///< microseconds each frame stays on show
};

/// Turns a byte stream into the pixels of a BitmapImage, frame by frame.
/// One thread uses a decoder at a time; errors are exceptions with a fixed
/// English text.
class KAV_EXPORT ImageDecoder : public kav::self_allocate {
public:
    ImageDecoder() = default;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;
    ~ImageDecoder() override;

    /// Reads the stream's header and returns the description of the picture.
    virtual decoder_param init(std::shared_ptr<kav::Stream> stream, const decoder_param* request) = 0;
    /// Decodes the picture into get_image's image and returns it: empty before
    /// init, undecoded when the picture has no pixel type.
    virtual std::shared_ptr<Image> decode_frame() = 0;
    /// The image the decoder decodes into, made on first use. The decoder holds
    /// it weakly (a bound image holds its decoder): once nobody else holds it,
    /// the next use makes a new one.
    virtual std::shared_ptr<Image> get_image() = 0;
    /// The seeks decode into the rows at pixels (row 0, pitch bytes apart, of type)
    /// and say whether they did.
    virtual bool seek_next_frame(void* pixels, long pitch, long type) = 0;
    virtual bool seek_frame(int frame, void* pixels, long pitch, long type) = 0;
    virtual bool seek_time(std::uint64_t time, void* pixels, long pitch, long type) = 0;
    /// The index of the frame decoded last.
    virtual long get_current_frame() = 0;
    /// The picture's description as init read it from the header, before any pixels are made.
    const decoder_param& description() const { return m_param; }

    /// A decoder from the first factory that recognises the stream, the
    /// built-in one before the plug-ins' in the order found, initialised with
    /// the request. Empty when no factory recognises the stream or the one that
    /// does cannot decode it; no other factory is asked then. Errors of the
    /// factory and of init pass through.
    static std::shared_ptr<ImageDecoder> create(std::shared_ptr<kav::Stream> stream, const decoder_param* request);

protected:
    decoder_param m_param;
    /// Weak, or an image bound to the decoder and the decoder would keep each other alive.
    std::weak_ptr<BitmapImage> m_image;
};

}
