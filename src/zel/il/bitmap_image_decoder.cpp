/*
 * Keeps a decoder's image and moves through its decoded frames. The first seek on an image runs
 * decode_frame by way of decoded_image; later seeks only pick an index with select. make_image
 * creates the image and its buffer and writes the timing into it again at each call, so it also
 * serves to publish a changed frame count. The decode flags and the current frame belong to the
 * image behind the weak m_image and start over when a new one is made.
 */
#include "src/zel/il/bitmap_image_decoder.h"

#include "src/rtl/trace.h"
#include "src/zel/il/bitmap_image.h"
#include "src/rtl/trace.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include <stdexcept>

namespace zel {

BitmapImageDecoder::~BitmapImageDecoder() = default;

// Without the 32-bit tests, 4294967296 x 4294967296 would wrap to 0 and pass. A negative size
// converted to unsigned fails them too.
void BitmapImageDecoder::check_size(const char* decoder, std::uint64_t width, std::uint64_t height)
{
    // Each side fits 32 bits, so the product cannot wrap.
    if (width <= UINT32_MAX && height <= UINT32_MAX && width * height <= static_cast<std::uint64_t>(max_pixels))
        return;
    kav::tracef("%s: a picture of %llu x %llu pixels is larger than %lld pixels; refused\n", decoder,
        static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
        static_cast<long long>(max_pixels));
    KAV_THROW(std::logic_error("Picture too large"));
}

std::shared_ptr<Image> BitmapImageDecoder::get_image()
{
    bool made = false;
    return make_image(true, made);
}

std::shared_ptr<Image> BitmapImageDecoder::get_image_to_fill(bool& made)
{
    return make_image(false, made);
}

std::shared_ptr<Image> BitmapImageDecoder::make_image(bool zero_rows, bool& made)
{
    made = false;
    std::shared_ptr<BitmapImage> image = m_image.lock();
    if (!image) {
        image.reset(new BitmapImage);
        m_image = image;
        // A new image holds no frames, so the next seek has to decode again.
        m_decoded = false;
        m_decode_failed = false;
        m_current = 0;
    }
    // A picture without a pixel layout gets a buffer without rows, so that
    // the image still tells its size.
    if (image->m_frames.empty() || (image->type() == 0 && m_param.type != 0))
        made = image->create(m_param.width, m_param.height, m_param.type, zero_rows) && !zero_rows;
    image->m_frame_delay = delay_of(m_current);
    image->m_total_frames = m_param.frames;
    // Summed in 64 bits and then capped, because long may have 32: 3000 frames of 1000000
    // microseconds make 3000000000, past 2147483647.
    std::int64_t duration = 0;
    for (long frame = 0; frame < m_param.frames; ++frame)
        duration += delay_of(frame);
    image->m_duration = static_cast<long>(std::min<std::int64_t>(duration, std::numeric_limits<long>::max()));
    return image;
}

long BitmapImageDecoder::delay_of(long frame) const
{
    if (frame >= 0 && static_cast<std::size_t>(frame) < m_delays.size())
        return m_delays[static_cast<std::size_t>(frame)];
    return m_param.delay;
}

std::shared_ptr<BitmapImage> BitmapImageDecoder::decoded_image()
{
    std::shared_ptr<BitmapImage> image = m_image.lock();
    if (!image || m_decoded)
        return image && !m_decode_failed && !image->m_frames.empty() ? image : nullptr;
    // Both flags are set before decoding, so that a failure is not tried again at each seek and an
    // exception leaves the failed flag standing.
    m_decoded = true;
    m_decode_failed = true;
    try {
        if (decode_frame())
            m_decode_failed = false;
        else
            kav::tracef("BitmapImageDecoder", __LINE__, "the picture's frames could not be decoded\n");
    } catch (const std::exception& e) {
        kav::tracef("BitmapImageDecoder", __LINE__, "the picture could not be decoded: %s\n", e.what());
    }
    // The frames decoded count: a frame count the header declared counts for
    // nothing past them. A picture whose decoding failed counts the one
    // buffer on show, so that an animation of it tells no frames to come.
    image = m_image.lock();
    if (image && m_decode_failed) {
        m_param.frames = image->m_frames.empty() ? 0 : 1;
        get_image();
    }
    if (!image || m_decode_failed || image->m_frames.empty())
        return nullptr;
    m_param.frames = static_cast<long>(image->m_frames.size());
    // Called for its side effect: with the new count and the delays decode_frame may have filled
    // in, it rewrites the image's total and duration.
    get_image();
    return image;
}

bool BitmapImageDecoder::select(BitmapImage& image, long frame)
{
    m_current = frame;
    image.m_frame_delay = delay_of(frame);
    return true;
}

bool BitmapImageDecoder::seek_next_frame(void*, long, long)
{
    std::shared_ptr<BitmapImage> image = decoded_image();
    if (!image || static_cast<std::size_t>(m_current) + 1 >= image->m_frames.size())
        return false;
    return select(*image, m_current + 1);
}

bool BitmapImageDecoder::seek_frame(int frame, void*, long, long)
{
    std::shared_ptr<BitmapImage> image = decoded_image();
    if (!image)
        return false;
    const auto count = static_cast<long>(image->m_frames.size());
    // decoded_image returns no image without frames, so count is at least 1; with 3 frames, 4
    // selects frame 1.
    return select(*image, frame < 0 ? 0 : frame % count);
}

bool BitmapImageDecoder::seek_time(std::uint64_t time, void*, long, long)
{
    std::shared_ptr<BitmapImage> image = decoded_image();
    if (!image)
        return false;
    const auto count = static_cast<long>(image->m_frames.size());
    long frame = 0;
    std::uint64_t start = 0;
    // Walks the frames' start times. With delays 100, 200 and 300, time 100 is past frame 0 and
    // below 100 + 200, so it gives frame 1; times past the end give the last frame.
    while (frame + 1 < count) {
        const long delay = delay_of(frame);
        if (delay <= 0 || time < start + static_cast<std::uint64_t>(delay))
            break;
        start += static_cast<std::uint64_t>(delay);
        ++frame;
    }
    return select(*image, frame);
}

long BitmapImageDecoder::get_current_frame()
{
    return m_current;
}

BitmapImage::bitmap_image* BitmapImageDecoder::first_buffer()
{
    std::shared_ptr<BitmapImage> image = m_image.lock();
    if (!image || image->m_frames.empty())
        return nullptr;
    // The image owns this buffer, so the pointer is good only while somebody holds the image.
    BitmapImage::bitmap_image* first = image->m_frames.front().get();
    if (first->width != m_param.width || first->height != m_param.height || first->type != m_param.type
        || !first->pixels)
        return nullptr;
    return first;
}

}
