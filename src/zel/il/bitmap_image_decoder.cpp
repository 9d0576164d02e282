#include "src/zel/il/bitmap_image_decoder.h"

#include "src/rtl/trace.h"
#include "src/zel/il/bitmap_image.h"

#include <stdexcept>

namespace zel {

BitmapImageDecoder::~BitmapImageDecoder() = default;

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
    if (!m_image)
        m_image.reset(new BitmapImage);
    // A picture without a pixel layout gets a buffer without rows, so that
    // the image still tells its size.
    if (m_image->m_frames.empty() || (m_image->type() == 0 && m_param.type != 0))
        made = m_image->create(m_param.width, m_param.height, m_param.type, zero_rows) && !zero_rows;
    m_image->m_frame_delay = m_param.delay;
    m_image->m_total_frames = m_param.frames;
    m_image->m_duration = m_param.delay * m_param.frames;
    return m_image;
}

bool BitmapImageDecoder::seek_next_frame(void*, long, long)
{
    return false;
}

bool BitmapImageDecoder::seek_frame(int, void*, long, long)
{
    return false;
}

bool BitmapImageDecoder::seek_time(std::uint64_t, void*, long, long)
{
    return false;
}

long BitmapImageDecoder::get_current_frame()
{
    return 0;
}

BitmapImage::bitmap_image* BitmapImageDecoder::first_buffer()
{
    if (!m_image || m_image->m_frames.empty())
        return nullptr;
    BitmapImage::bitmap_image* first = m_image->m_frames.front().get();
    if (first->width != m_param.width || first->height != m_param.height || first->type != m_param.type
        || !first->pixels)
        return nullptr;
    return first;
}

}
