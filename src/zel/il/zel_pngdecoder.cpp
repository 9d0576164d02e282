#include "src/zel/il/zel_pngdecoder.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/il/bitmap_image.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

// libpng reports errors by a long jump back to the function that set the
// jump point. The functions below that set one hold nothing with a destructor,
// so that the jump skips no clean-up; the C++ side throws once they returned.

namespace zel::intenal {

namespace {

void on_error(png_structp png, png_const_charp message)
{
    static_cast<PNGDecoder*>(png_get_error_ptr(png))->note_error(message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

void on_read(png_structp png, png_bytep data, size_t length)
{
    auto* stream = static_cast<kav::Stream*>(png_get_io_ptr(png));
    // Whatever the stream could not deliver would be left undefined in libpng's buffer.
    if (stream->read(data, length) != length)
        png_error(png, "Read Error");
}

struct png_header {
    png_uint_32 width;
    png_uint_32 height;
    int bits;
    int passes;
};

/// Reads the header, asks for the transformations and reports the layout
/// they give; false after a libpng error.
bool read_header(png_structp png, png_infop info, png_header* header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng holds each of these chunks whole, zero-filled at the length the
    // file claims, before reading it: a damaged length in a file of a few bytes
    // would cost up to 2 GB. Nothing of theirs reaches the pixels, so they are
    // skipped unread.
    static const png_byte unused_chunks[] = "sPLT\0tEXt\0zTXt\0iTXt\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused_chunks, sizeof unused_chunks / 5);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int color = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
    bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    if (depth == 16)
        png_set_strip_16(png);
    // Grey of every depth becomes 8-bit grey. No image type holds grey beside
    // an alpha, so grey with alpha or a transparent colour becomes colour with alpha.
    if (color == PNG_COLOR_TYPE_GRAY_ALPHA || (color == PNG_COLOR_TYPE_GRAY && transparent))
        png_set_gray_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (transparent)
        png_set_tRNS_to_alpha(png);
    double file_gamma = 0.45455;
    if (!png_get_valid(png, info, PNG_INFO_sRGB) && png_get_valid(png, info, PNG_INFO_gAMA))
        png_get_gAMA(png, info, &file_gamma);
    png_set_gamma(png, 2.2, file_gamma);
    // Colour pixels lie in memory as blue, green, red (and alpha); grey is untouched.
    png_set_bgr(png);
    header->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bits = png_get_channels(png, info) * png_get_bit_depth(png, info);
    return true;
}

/// Reads every pass of every row into rows, then the rest of the file; false
/// after a libpng error.
bool read_rows(png_structp png, int passes, png_bytep rows, long pitch, long height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (long y = 0; y < height; ++y)
            png_read_row(png, rows + pitch * y, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

}

PNGDecoder::~PNGDecoder()
{
    release();
}

void PNGDecoder::release()
{
    if (m_png || m_info)
        png_destroy_read_struct(&m_png, &m_info, nullptr);
    m_png = nullptr;
    m_info = nullptr;
}

void PNGDecoder::note_error(const char* message)
{
    std::snprintf(m_error, sizeof m_error, "%s", message ? message : "PNG error");
}

void PNGDecoder::throw_failure()
{
    release();
    KAV_THROW(std::logic_error(m_error));
}

decoder_param PNGDecoder::init(std::shared_ptr<kav::Stream> stream, const decoder_param* request)
{
    release();
    m_stream = std::move(stream);
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (!m_png)
        KAV_THROW(kav::bad_allocation());
    m_info = png_create_info_struct(m_png);
    if (!m_info)
        KAV_THROW(kav::bad_allocation());
    png_set_read_fn(m_png, m_stream.get(), on_read);

    png_header header {};
    if (!read_header(m_png, m_info, &header))
        throw_failure();
    m_passes = header.passes;
    m_param.width = static_cast<long>(header.width);
    m_param.height = static_cast<long>(header.height);
    switch (header.bits) {
    case 8:
        m_param.type = request && request->type == bimage_a8 ? bimage_a8 : bimage_p8;
        break;
    case 24:
        m_param.type = bimage_r8g8b8;
        break;
    case 32:
        m_param.type = bimage_a8r8g8b8;
        break;
    default:
        m_param.type = 0;
        break;
    }
    m_param.frames = 1;
    m_param.delay = 0;
    return m_param;
}

std::shared_ptr<Image> PNGDecoder::decode_frame()
{
    if (!m_png || !m_info)
        return nullptr;
    std::shared_ptr<Image> image = get_image();
    if (image->type() == 0)
        return image;
    // Rows go only into a buffer of the described size and layout.
    BitmapImage::bitmap_image* target = first_buffer();
    if (!target)
        return image;
    if (std::uint8_t* palette = target->palette) {
        for (int i = 0; i < 256; ++i)
            palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    if (!read_rows(m_png, m_passes, target->pixels, target->pitch, target->height))
        throw_failure();
    return image;
}

}
