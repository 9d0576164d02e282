/*
 * Encodes a PLWinBmp as PNG, BMP or JPEG bytes held by a PLMemSink. Each encoder rejects a missing
 * or empty bitmap, then reads rows through GetLine, which hides the bottom-up storage. PNG output
 * reaches the sink piece by piece, while BMP and JPEG hand over the whole file in one write. The
 * sink has to be opened first, since its capacity starts at zero. Errors inside the two C
 * libraries leave by longjmp and come out as PLTextException.
 */
#include "platform/paintlib/plencoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace {

void check(PLWinBmp* bitmap)
{
    if (!bitmap || !bitmap->GetBits() || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
        throw PLTextException(PL_ERRINTERNAL, "no bitmap to encode");
}

void png_write_memory(png_structp png, png_bytep data, png_size_t count)
{
    auto* sink = static_cast<PLMemSink*>(png_get_io_ptr(png));
    try {
        // A C++ exception must not unwind through libpng's C frames, so a full sink is turned into
        // a libpng error, which png_fail carries back to the setjmp in MakeFileFromBmp.
        sink->WriteBytes(data, count);
    } catch (const PLTextException&) {
        png_error(png, "sink full");
    }
}

// The bytes are already in the sink. Passing a null flush instead would make libpng fall back to
// its stdio flush and treat the sink as a FILE.
void png_flush_nothing(png_structp) { }

// libpng requires that its error handler does not return.
void png_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// The manager stays the first member, because jpeg_fail casts libjpeg's pointer to it back to the
// whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Low byte first, as BMP wants it: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

void PLMemSink::Open(const char* name, int capacity)
{
    m_name = name ? name : "";
    // A zero or negative capacity gives a sink that refuses the first byte.
    m_capacity = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    m_bytes.clear();
    m_bytes.reserve(m_capacity);
}

void PLMemSink::Close()
{
    // Lowering the capacity to the size already held makes later writes throw, while the bytes
    // stay readable.
    m_capacity = m_bytes.size();
}

void PLMemSink::WriteBytes(const uint8_t* data, size_t size)
{
    // The stored size never exceeds the capacity, so the subtraction cannot wrap as a sum could. A
    // refused write stores nothing.
    if (size > m_capacity - m_bytes.size())
        throw PLTextException(PL_ERRNO_MEMORY, "sink full");
    m_bytes.insert(m_bytes.end(), data, data + size);
}

void PLPNGEncoder::MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap)
{
    check(bitmap);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    if (!png)
        throw PLTextException(PL_ERRNO_MEMORY, "no memory");
    png_infop info = png_create_info_struct(png);
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    const bool alpha = bitmap->HasAlpha();
    // Built before setjmp, so a jump back stays within the vector's scope and its destructor still
    // runs.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = bitmap->GetLine(y);
    volatile bool failed = false;
    if (setjmp(png_jmpbuf(png))) {
        failed = true;
    } else {
        png_set_write_fn(png, sink, png_write_memory, png_flush_nothing);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
            alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // libpng expects transformations between png_write_info and the rows. The pixels are blue
        // first, and without alpha the filler setting makes libpng drop each fourth byte.
        png_set_bgr(png);
        if (!alpha)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    if (failed)
        throw PLTextException(PL_ERRINTERNAL, "PNG encoding failed");
}

void PLBmpEncoder::MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap)
{
    check(bitmap);
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    // Rows are padded to four bytes: width 9 gives (216 + 31) / 32 = 7 words, or 28 bytes for 27
    // bytes of colour.
    const uint32_t stride = ((static_cast<uint32_t>(width) * 24 + 31) / 32) * 4;
    const uint32_t image = stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> out;
    out.reserve(54 + image);
    out.push_back('B');
    out.push_back('M');
    // The pixels start after 14 bytes of file header and 40 of info header. A 9 by 7 picture has
    // 196 bytes of them, 250 in all.
    put32(out, 54 + image);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, image);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // The positive height written above means bottom row first, hence the downward loop.
    for (int y = height - 1; y >= 0; --y) {
        const BYTE* row = bitmap->GetLine(y);
        for (int x = 0; x < width; ++x) {
            out.push_back(row[x * 4]);
            out.push_back(row[x * 4 + 1]);
            out.push_back(row[x * 4 + 2]);
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    sink->WriteBytes(out.data(), out.size());
}

void PLJPEGEncoder::MakeFileFromBmp(PLMemSink* sink, PLWinBmp* bitmap)
{
    check(bitmap);
    jpeg_compress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error(&error.manager);
    // libjpeg's default error_exit ends the process. The replacement must be in place before
    // jpeg_create_compress, which can already fail.
    error.manager.error_exit = jpeg_fail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw PLTextException(PL_ERRINTERNAL, "JPEG encoding failed");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(bitmap->GetWidth());
    info.image_height = static_cast<JDIMENSION>(bitmap->GetHeight());
    info.input_components = 4;
    // Four bytes per pixel, blue first, the fourth ignored. It is set before jpeg_set_defaults,
    // which derives the file's colour space from it.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, m_quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = bitmap->GetLine(static_cast<int>(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Only after this call do buffer and size describe the complete file.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // libjpeg allocated the buffer with malloc and leaves it to the caller, so it is freed even
    // when the sink throws.
    try {
        sink->WriteBytes(buffer, size);
    } catch (...) {
        std::free(buffer);
        throw;
    }
    std::free(buffer);
}
