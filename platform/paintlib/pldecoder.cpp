/*
 * Turns PNG, JPEG, GIF and BMP data held in memory into a bitmap of four-byte pixels: blue, green,
 * red, alpha. The decoder's Open picks the format from the leading bytes and keeps only the source
 * pointer; MakeBmp fetches the data again and hands it to that format's function, so the source
 * must stay open between the two. Each function reads the picture's size, creates the bitmap and
 * fills its lines. Failures found here leave as a PLTextException; errors inside libpng and
 * libjpeg first jump back out of the C library, which exceptions must not cross.
 */
#include "platform/paintlib/pldecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(int code, const std::string& text)
{
    throw PLTextException(code, text);
}

bool starts_with(const uint8_t* data, int size, const char* signature, int length)
{
    return size >= length && std::memcmp(data, signature, static_cast<size_t>(length)) == 0;
}

void put(BYTE* p, BYTE r, BYTE g, BYTE b, BYTE a)
{
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

// PNG --------------------------------------------------------------------

struct PngInput {
    const uint8_t* data;
    size_t size;
    // Stays at or below size, which keeps the subtraction in png_read_memory from wrapping around.
    size_t position;
};

// libpng expects exactly count bytes and can't be told of a short read, so running out of data
// ends in png_error, which doesn't return.
void png_read_memory(png_structp png, png_bytep out, png_size_t count)
{
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > in->size - in->position)
        png_error(png, "unexpected end of data");
    std::memcpy(out, in->data + in->position, count);
    in->position += count;
}

// libpng requires a handler that doesn't return. The message is copied into decode_png's string
// first, as libpng may have built it in a stack buffer that the jump discards.
void png_fail(png_structp png, png_const_charp message)
{
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) { }

// Success and a libpng error both reach png_destroy_read_struct, and only after it is the
// exception for the error thrown. By then the bitmap may already be created and partly filled.
void decode_png(const uint8_t* data, int size, PLWinBmp* bitmap)
{
    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, png_ignore_warning);
    if (!png)
        fail(PL_ERRNO_MEMORY, "no memory");
    png_infop info = png_create_info_struct(png);
    PngInput input { data, static_cast<size_t>(size), 0 };
    std::vector<png_bytep> rows;
    // Set before setjmp: the jump must not find them half made.
    volatile bool failed = false;
    if (setjmp(png_jmpbuf(png))) {
        failed = true;
    } else {
        png_set_read_fn(png, &input, png_read_memory);
        png_set_user_limits(png, PLWinBmp::max_side, PLWinBmp::max_side);
        png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int colour = png_get_color_type(png, info);
        const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        // These transforms bring the colour types to 8-bit BGRA: palettes, low-depth grey and tRNS
        // are expanded, 16-bit samples reduced to 8, grey spread to RGB, and red swapped with
        // blue.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        // With neither an alpha channel nor tRNS a row would have three bytes per pixel; the
        // filler adds the fourth as opaque alpha.
        if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
            png_error(png, "unexpected row layout");
        // Widened to 64 bits before multiplying, as two 32-bit sides can wrap. The test precedes
        // Create, so an oversized picture isn't allocated.
        if (static_cast<int64_t>(width) * height > PLWinBmp::max_pixels)
            png_error(png, "picture too large");
        bitmap->Create(static_cast<int>(width), static_cast<int>(height), alpha);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = bitmap->GetLine(static_cast<int>(y));
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (failed)
        fail(PL_ERRFORMAT_UNKNOWN, "PNG: " + error);
}

// JPEG -------------------------------------------------------------------

struct JpegError {
    // Has to stay the first member: libjpeg hands back only a pointer to the manager, which
    // jpeg_fail casts to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. The text is kept in the struct
// because decode_jpeg destroys info before it throws.
void jpeg_fail(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->text);
    longjmp(error->jump, 1);
}

// Drops warnings and trace messages, so damaged data that libjpeg can work around still yields a
// picture.
void jpeg_quiet(j_common_ptr, int) { }

void decode_jpeg(const uint8_t* data, int size, PLWinBmp* bitmap)
{
    jpeg_decompress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    std::vector<uint8_t> row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        fail(PL_ERRFORMAT_UNKNOWN, std::string("JPEG: ") + error.text);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both come out as CMYK and are
    // converted in the loop below. Other colour spaces arrive as BGRX, already in the bitmap's
    // byte order.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&info);
    // Checked before any row is allocated.
    if (info.output_width > PLWinBmp::max_side || info.output_height > PLWinBmp::max_side
        || static_cast<int64_t>(info.output_width) * info.output_height > PLWinBmp::max_pixels) {
        jpeg_destroy_decompress(&info);
        fail(PL_ERRDIB_TOO_LARGE, "JPEG: picture too large");
    }
    bitmap->Create(static_cast<int>(info.output_width), static_cast<int>(info.output_height), false);
    jpeg_start_decompress(&info);
    row.resize(static_cast<size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW line = cmyk ? row.data() : bitmap->GetLine(y);
        jpeg_read_scanlines(&info, &line, 1);
        BYTE* out = bitmap->GetLine(y);
        for (JDIMENSION x = 0; x < info.output_width; ++x) {
            if (cmyk) {
                // Adobe's inverted CMYK: each channel is already 255 - ink.
                const uint8_t* p = row.data() + x * 4;
                // With the ink already inverted, a channel times black over 255 gives the colour:
                // 200 and 128 give 200 * 128 / 255 = 100.
                put(out + x * 4, static_cast<BYTE>(p[0] * p[3] / 255), static_cast<BYTE>(p[1] * p[3] / 255),
                    static_cast<BYTE>(p[2] * p[3] / 255), 0xFF);
            } else {
                out[x * 4 + 3] = 0xFF;
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// GIF --------------------------------------------------------------------

struct GifInput {
    const uint8_t* data;
    int size;
    int position;
};

// Returns fewer bytes than asked, down to 0, at the end of the data. giflib takes a short count as
// a read error, so no exception has to cross its C code.
int gif_read_memory(GifFileType* gif, GifByteType* out, int count)
{
    auto* in = static_cast<GifInput*>(gif->UserData);
    const int n = std::max(0, std::min(count, in->size - in->position));
    std::memcpy(out, in->data + in->position, static_cast<size_t>(n));
    in->position += n;
    return n;
}

// Closes the file on each way out of decode_gif once it is open, the return as well as an
// exception.
class GifCloser {
public:
    explicit GifCloser(GifFileType* gif)
        : m_gif(gif)
    {
    }
    ~GifCloser()
    {
        int error = 0;
        DGifCloseFile(m_gif, &error);
    }

private:
    GifFileType* m_gif;
};

[[noreturn]] void gif_fail(int code)
{
    const char* text = GifErrorString(code);
    fail(PL_ERRFORMAT_UNKNOWN, std::string("GIF: ") + (text ? text : "error"));
}

// The first image of the file through its colour table; rows decoded before
// an error stay in the bitmap.
void decode_gif(const uint8_t* data, int size, PLWinBmp* bitmap)
{
    GifInput input { data, size, 0 };
    int error = 0;
    GifFileType* gif = DGifOpen(&input, gif_read_memory, &error);
    if (!gif)
        gif_fail(error);
    GifCloser closer(gif);
    // Colour index left out when drawing, -1 for none; the latest graphics control extension ahead
    // of the image sets it.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            gif_fail(gif->Error);
        if (type == TERMINATE_RECORD_TYPE)
            fail(PL_ERRFORMAT_UNKNOWN, "GIF: no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR)
                gif_fail(gif->Error);
            // An extension is a chain of sub-blocks, each led by its length byte. All have to be
            // read to reach the next record; giflib sets the pointer to null at the end.
            while (extension) {
                if (code == GRAPHICS_EXT_FUNC_CODE && extension[0] >= 4) {
                    GraphicsControlBlock control {};
                    if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
                        transparent = control.TransparentColor;
                }
                if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR)
                    gif_fail(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            gif_fail(gif->Error);
        const GifImageDesc& image = gif->Image;
        const ColorMapObject* colours = image.ColorMap ? image.ColorMap : gif->SColorMap;
        if (!colours || image.Width <= 0 || image.Height <= 0)
            fail(PL_ERRFORMAT_UNKNOWN, "GIF: image without colours or size");
        // The bitmap takes the size of the logical screen, and Left and Top place the image in it.
        // A screen side of zero falls back to the image's own.
        const int width = gif->SWidth > 0 ? gif->SWidth : image.Width;
        const int height = gif->SHeight > 0 ? gif->SHeight : image.Height;
        bitmap->Create(width, height, transparent >= 0);
        std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
        // Interlaced images arrive in four passes of rows.
        std::vector<int> order;
        // Lists the target row of each line as it arrives: at height 10 the interlaced order is 0,
        // 8, 4, 2, 6, 1, 3, 5, 7, 9.
        if (image.Interlace) {
            const int starts[4] = { 0, 4, 2, 1 };
            const int steps[4] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass)
                for (int y = starts[pass]; y < image.Height; y += steps[pass])
                    order.push_back(y);
        } else {
            for (int y = 0; y < image.Height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            // Read even when the row falls outside the bitmap, as the compressed lines can only be
            // decoded in sequence.
            if (DGifGetLine(gif, line.data(), image.Width) == GIF_ERROR)
                gif_fail(gif->Error);
            const int row = image.Top + y;
            if (row < 0 || row >= height)
                continue;
            BYTE* out = bitmap->GetLine(row);
            for (int x = 0; x < image.Width; ++x) {
                const int column = image.Left + x;
                const int index = line[static_cast<size_t>(x)];
                // Skipped pixels keep what Create left in the bitmap.
                if (column < 0 || column >= width || index == transparent)
                    continue;
                if (index >= colours->ColorCount)
                    continue;
                const GifColorType& c = colours->Colors[index];
                put(out + column * 4, c.Red, c.Green, c.Blue, 0xFF);
            }
        }
        // Later images, such as further frames of an animation, are not read.
        return;
    }
}

// BMP --------------------------------------------------------------------

uint32_t read32(const uint8_t* p)
{
    // Built byte by byte, so the little-endian value comes out right on any host and at any
    // alignment. Widening before the shift keeps the top byte out of a sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

/// The value of the bits under mask scaled to 0..255.
BYTE masked(uint32_t value, uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // The largest value the field can hold. Mask 0x7C00 gives shift 10 and top 31, so 0x4000 holds
    // 16 and becomes 16 * 255 / 31 = 131.
    const uint32_t top = mask >> shift;
    return static_cast<BYTE>(((value & mask) >> shift) * 255 / top);
}

void decode_bmp(const uint8_t* data, int size, PLWinBmp* bitmap)
{
    if (size < 54)
        fail(PL_ERREND_OF_FILE, "BMP: too short");
    const uint32_t offset = read32(data + 10);
    const uint32_t header = read32(data + 14);
    if (header < 40 || 14 + static_cast<int64_t>(header) > size)
        fail(PL_ERRFORMAT_NOT_SUPPORTED, "BMP: unknown header");
    const auto width = static_cast<int32_t>(read32(data + 18));
    const auto signed_height = static_cast<int32_t>(read32(data + 22));
    const int bits = read16(data + 28);
    const uint32_t compression = read32(data + 30);
    uint32_t colours_used = read32(data + 46);
    if (signed_height == INT32_MIN)
        fail(PL_ERRFORMAT_NOT_SUPPORTED, "BMP: bad height");
    // A negative height marks rows stored from the top; otherwise the bottom row comes first in
    // the file.
    const bool top_down = signed_height < 0;
    const int height = top_down ? -signed_height : signed_height;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        fail(PL_ERRFORMAT_NOT_SUPPORTED, "BMP: unsupported depth");
    if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bits == 16 || bits == 32)))
        fail(PL_ERRFORMAT_NOT_SUPPORTED, "BMP: unsupported compression");
    // Defaults for BI_RGB: five bits per colour at 16 bits, eight at 32. With BI_BITFIELDS the
    // file's own masks replace them.
    uint32_t masks[3] = { 0x7C00, 0x03E0, 0x001F };
    if (bits == 32)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (compression == BI_BITFIELDS) {
        if (14 + 40 + 12 > size)
            fail(PL_ERREND_OF_FILE, "BMP: masks missing");
        for (int i = 0; i < 3; ++i)
            masks[i] = read32(data + 54 + 4 * i);
    }
    const uint8_t* palette = data + 14 + header;
    if (bits <= 8) {
        // Zero means a full palette, and a count beyond what the depth can index is cut to it: 300
        // at 8 bits becomes 256.
        if (colours_used == 0 || colours_used > (1u << bits))
            colours_used = 1u << bits;
        if (palette + colours_used * 4 > data + size)
            fail(PL_ERREND_OF_FILE, "BMP: palette cut off");
    }
    bitmap->Create(width, height, false);
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take (120 + 31) / 32 * 4 =
    // 16 bytes.
    const int64_t stride = ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
    if (offset > static_cast<uint32_t>(size) || stride * height > size - static_cast<int64_t>(offset))
        fail(PL_ERREND_OF_FILE, "BMP: pixels cut off");
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = data + offset + stride * (top_down ? y : height - 1 - y);
        BYTE* out = bitmap->GetLine(y);
        for (int x = 0; x < width; ++x) {
            BYTE* p = out + x * 4;
            if (bits <= 8) {
                const int per_byte = 8 / bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 gets shift 4 and x
                // = 3 shift 0, both from byte 1.
                const int shift = 8 - bits * (x % per_byte + 1);
                const uint32_t index = (in[x / per_byte] >> shift) & ((1u << bits) - 1);
                // An index past a short palette takes its last colour. Entries hold blue, green,
                // red and a fourth byte that isn't used.
                const uint8_t* c = palette + 4 * std::min(index, colours_used - 1);
                put(p, c[2], c[1], c[0], 0xFF);
            } else if (bits == 24) {
                put(p, in[x * 3 + 2], in[x * 3 + 1], in[x * 3], 0xFF);
            } else {
                const uint32_t v = bits == 16 ? read16(in + x * 2) : read32(in + x * 4);
                put(p, masked(v, masks[0]), masked(v, masks[1]), masked(v, masks[2]), 0xFF);
            }
        }
    }
}

} // namespace

// Keeps the caller's pointer without copying, so the bytes have to stay alive while the source is
// in use. Null data or a size of zero or less is stored as size 0.
void PLMemSource::Open(const uint8_t* data, int size)
{
    m_data = data;
    m_size = data && size > 0 ? size : 0;
}

void PLMemSource::Close()
{
    m_data = nullptr;
    m_size = 0;
}

void PLAnyPicDecoder::Open(PLDataSource* source)
{
    m_source = source;
    // Reset before the checks: after a failed Open the format stays none, so MakeBmp fails too
    // instead of using an earlier picture's format.
    m_format = Format::none;
    const uint8_t* data = source ? source->GetData() : nullptr;
    const int size = source ? source->GetFileSize() : 0;
    if (!data || size <= 0)
        fail(PL_ERREND_OF_FILE, "no data");
    if (starts_with(data, size, "\x89PNG\r\n\x1a\n", 8))
        m_format = Format::png;
    else if (starts_with(data, size, "\xff\xd8\xff", 3))
        m_format = Format::jpeg;
    else if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6))
        m_format = Format::gif;
    else if (starts_with(data, size, "BM", 2))
        m_format = Format::bmp;
    else
        fail(PL_ERRUNKNOWN_FILE_TYPE, "unknown picture format");
}

void PLAnyPicDecoder::MakeBmp(PLWinBmp* bitmap, int)
{
    if (!m_source || !bitmap)
        fail(PL_ERRINTERNAL, "decoder not open");
    const uint8_t* data = m_source->GetData();
    const int size = m_source->GetFileSize();
    switch (m_format) {
    case Format::png:
        decode_png(data, size, bitmap);
        return;
    case Format::jpeg:
        decode_jpeg(data, size, bitmap);
        return;
    case Format::gif:
        decode_gif(data, size, bitmap);
        return;
    case Format::bmp:
        decode_bmp(data, size, bitmap);
        return;
    case Format::none:
        break;
    }
    fail(PL_ERRINTERNAL, "decoder not open");
}

// Only forgets the source; closing it is left to the caller.
void PLAnyPicDecoder::Close()
{
    m_source = nullptr;
    m_format = Format::none;
}
