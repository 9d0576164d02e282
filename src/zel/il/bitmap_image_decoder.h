#pragma once

#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"

#include <vector>

namespace zel {

/// Base of decoders that decode into a BitmapImage made from their
/// description. Its seeks step through the frames that decode_frame leaves in
/// the image, each in its own buffer, calling decode_frame once at the first
/// seek; so a decoder of single pictures, or of animations it decodes whole,
/// only implements init and decode_frame.
class KAV_EXPORT BitmapImageDecoder : public ImageDecoder {
public:
    ~BitmapImageDecoder() override;

    /// The decoder's image: made on first use, given pixels of the description's
    /// size and type while it has none, and given the description's timing.
    std::shared_ptr<Image> get_image() override;
    /// The seeks select one of the image's buffers and leave the target alone:
    /// the image shows the selected buffer. They are false when the picture
    /// could not be decoded (traced) or the image has no frame;
    /// seek_next_frame also past the last frame.
    bool seek_next_frame(void* pixels, long pitch, long type) override;
    /// Frame numbers count modulo the frames held.
    bool seek_frame(int frame, void* pixels, long pitch, long type) override;
    /// The frame on show at time microseconds into the animation, by the frame
    /// delays; frame 0 when the frames have no delays.
    bool seek_time(std::uint64_t time, void* pixels, long pitch, long type) override;
    long get_current_frame() override;

protected:
    /// As get_image, but a buffer made now has its rows unset (made is then
    /// true): the caller writes or clears every row before the image is seen.
    std::shared_ptr<Image> get_image_to_fill(bool& made);
    /// The image's first buffer, which the picture is decoded into; null
    /// while there is no image or that buffer lacks the described size and type.
    BitmapImage::bitmap_image* first_buffer();

    /// Microseconds each frame stays on show, by frame; a frame past the end
    /// takes the description's delay. Decoders whose frames differ fill it in.
    std::vector<long> m_delays;

private:
    std::shared_ptr<Image> make_image(bool zero_rows, bool& made);
    /// The image with its frames decoded, decoding them at the first call;
    /// empty when there is no image or the decoding failed.
    std::shared_ptr<BitmapImage> decoded_image();
    /// Makes frame the one on show and gives the image its delay.
    bool select(BitmapImage& image, long frame);
    long delay_of(long frame) const;

    bool m_decoded = false;
    bool m_decode_failed = false;
    long m_current = 0;
};

}
