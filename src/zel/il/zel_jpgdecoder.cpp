#include "src/zel/il/zel_jpgdecoder.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/il/bitmap_image.h"

#include <jerror.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

// libjpeg's error exit jumps back to the member function that set the jump
// point. Those functions hold nothing with a destructor, so that the jump
// skips no clean-up; the C++ side throws once they returned.

namespace zel::intenal {

namespace {

// libjpeg decodes with its fast path only while several kilobytes of input
// lie ahead in the buffer (up to 512 bytes per block of a unit), so reading
// in pieces of a few kilobytes would send most units down the slow path.
constexpr std::size_t input_buffer_size = 64 * 1024;

/// One row of CMYK samples to blue, green, red. Files with an Adobe marker
/// store the inks inverted, as the programs that write them do.
void cmyk_to_bgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
}

}

void JPEGDecoder::on_error(j_common_ptr cinfo)
{
    auto* self = static_cast<JPEGDecoder*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, self->m_error);
    std::longjmp(self->m_jump, 1);
}

void JPEGDecoder::on_message(j_common_ptr cinfo)
{
    char discarded[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, discarded);
}

void JPEGDecoder::on_init_source(j_decompress_ptr)
{
}

void JPEGDecoder::on_term_source(j_decompress_ptr)
{
}

boolean JPEGDecoder::on_fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* self = static_cast<JPEGDecoder*>(cinfo->client_data);
    std::uint64_t count = self->m_stream->read(self->m_buffer, input_buffer_size);
    self->m_bytes_read += count;
    if (count == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        self->m_buffer[0] = 0xFF;
        self->m_buffer[1] = JPEG_EOI;
        count = 2;
    }
    self->m_source.next_input_byte = self->m_buffer;
    self->m_source.bytes_in_buffer = static_cast<std::size_t>(count);
    return TRUE;
}

void JPEGDecoder::on_skip_input_data(j_decompress_ptr cinfo, long count)
{
    auto* self = static_cast<JPEGDecoder*>(cinfo->client_data);
    if (count <= 0)
        return;
    while (static_cast<std::size_t>(count) > self->m_source.bytes_in_buffer) {
        count -= static_cast<long>(self->m_source.bytes_in_buffer);
        on_fill_input_buffer(cinfo);
    }
    self->m_source.next_input_byte += count;
    self->m_source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

JPEGDecoder::~JPEGDecoder()
{
    release();
}

void JPEGDecoder::release()
{
    if (!m_jpeg)
        return;
    jpeg_destroy_decompress(m_jpeg);
    std::free(m_jpeg);
    m_jpeg = nullptr;
    m_buffer = nullptr;
}

void JPEGDecoder::throw_failure()
{
    release();
    KAV_THROW(std::logic_error(m_error));
}

bool JPEGDecoder::read_header()
{
    if (setjmp(m_jump))
        return false;
    jpeg_create_decompress(m_jpeg);
    m_buffer = static_cast<JOCTET*>(
        (*m_jpeg->mem->alloc_small)(reinterpret_cast<j_common_ptr>(m_jpeg), JPOOL_PERMANENT, input_buffer_size));
    m_source.init_source = on_init_source;
    m_source.fill_input_buffer = on_fill_input_buffer;
    m_source.skip_input_data = on_skip_input_data;
    m_source.resync_to_restart = jpeg_resync_to_restart;
    m_source.term_source = on_term_source;
    m_source.next_input_byte = nullptr;
    m_source.bytes_in_buffer = 0;
    m_jpeg->src = &m_source;

    jpeg_read_header(m_jpeg, TRUE);
    m_cmyk = false;
    switch (m_jpeg->out_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
        // The library delivers the blue, green, red order the image type names.
        m_jpeg->out_color_space = JCS_EXT_BGR;
        m_param.type = bimage_r8g8b8;
        break;
    case JCS_CMYK:
        // The library turns YCCK into CMYK on the way out.
        m_cmyk = true;
        m_param.type = bimage_r8g8b8;
        break;
    default:
        m_param.type = 0;
        break;
    }
    jpeg_calc_output_dimensions(m_jpeg);
    return true;
}

bool JPEGDecoder::read_scanlines(std::uint8_t* rows, long pitch, long height)
{
    if (setjmp(m_jump))
        return false;
    jpeg_start_decompress(m_jpeg);
    JSAMPROW cmyk_row = nullptr;
    if (m_cmyk) {
        cmyk_row = *(*m_jpeg->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(m_jpeg), JPOOL_IMAGE,
            m_jpeg->output_width * 4, 1);
    }
    while (m_jpeg->output_scanline < m_jpeg->output_height && m_jpeg->output_scanline < static_cast<JDIMENSION>(height)) {
        std::uint8_t* target = rows + pitch * static_cast<long>(m_jpeg->output_scanline);
        JSAMPROW row = m_cmyk ? cmyk_row : target;
        if (jpeg_read_scanlines(m_jpeg, &row, 1) == 0)
            break;
        if (m_cmyk)
            cmyk_to_bgr(cmyk_row, target, m_jpeg->output_width, m_jpeg->saw_Adobe_marker);
    }
    return true;
}

decoder_param JPEGDecoder::init(std::shared_ptr<kav::Stream> stream, const decoder_param*)
{
    release();
    m_jpeg = static_cast<jpeg_decompress_struct*>(std::calloc(1, sizeof(jpeg_decompress_struct)));
    if (!m_jpeg)
        throw kav::bad_allocation();
    m_stream = std::move(stream);
    m_bytes_read = 0;
    m_jpeg->err = jpeg_std_error(&m_errors);
    m_errors.error_exit = on_error;
    m_errors.output_message = on_message;
    m_jpeg->client_data = this;
    if (!read_header())
        throw_failure();
    m_param.width = static_cast<long>(m_jpeg->image_width);
    m_param.height = static_cast<long>(m_jpeg->image_height);
    m_param.frames = 1;
    m_param.delay = 0;
    return m_param;
}

std::shared_ptr<Image> JPEGDecoder::decode_frame()
{
    if (!m_jpeg)
        return nullptr;
    // Every row is written below, so a new buffer need not be zeroed first;
    // rows the decoder does not reach are cleared instead.
    bool made = false;
    std::shared_ptr<Image> image = get_image_to_fill(made);
    if (image->type() == 0)
        return image;
    // Rows go only into a buffer of the described size and layout.
    BitmapImage::bitmap_image* target = first_buffer();
    if (!target)
        return image;
    auto clear_from = [&](long row) {
        if (made && row < target->height)
            std::memset(target->pixels + target->pitch * row, 0,
                static_cast<std::size_t>(target->pitch) * static_cast<std::size_t>(target->height - row));
    };
    if (static_cast<long>(m_jpeg->output_width) != m_param.width) {
        clear_from(0);
        return image;
    }
    const bool read = read_scanlines(target->pixels, target->pitch, target->height);
    clear_from(static_cast<long>(m_jpeg->output_scanline));
    if (!read)
        throw_failure();
    return image;
}

}
