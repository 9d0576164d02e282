// Decoding a 2048 x 2048 colour picture through the engine's image decoders
// (from a memory stream into a new bitmap image), against libpng and libjpeg
// decoding the same file from memory into a new buffer of the same layout.
// The floor's buffer is left as new gives it: the libraries write every row,
// and clearing it first would only slow the floor down.
#include "src/rtl/stream.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"

#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <vector>

namespace {

// Width and height alike; the raw picture takes 2048 * 2048 * 3 = 12582912 bytes.
constexpr int k_side = 2048;
using bytes = std::vector<std::uint8_t>;

/// A photo-like picture: smooth colour fields with a little noise.
bytes picture()
{
    bytes rgb(static_cast<std::size_t>(k_side) * k_side * 3);
    unsigned noise = 12345;
    for (int y = 0; y < k_side; ++y) {
        for (int x = 0; x < k_side; ++x) {
            // The start value is fixed, so each run encodes the same picture and timings can be
            // compared.
            noise = noise * 1103515245 + 12345;
            std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * k_side + x) * 3];
            // The shift leaves noise of 0 to 15 here, 0 to 7 for the second channel and 0 to 3 for
            // the third. The sum may pass 255 and then wraps in the cast: at x = 2047, 255 + 15 =
            // 270 becomes 14.
            pixel[0] = static_cast<std::uint8_t>(x / 8 + (noise >> 28));
            pixel[1] = static_cast<std::uint8_t>(y / 8 + (noise >> 29));
            pixel[2] = static_cast<std::uint8_t>((x + y) / 16 + (noise >> 30));
        }
    }
    return rgb;
}

// Called by libpng for each piece of output; the io pointer is the vector handed to
// png_set_write_fn, which grows until the file is complete.
void append(png_structp png, png_bytep data, size_t length)
{
    auto* file = static_cast<bytes*>(png_get_io_ptr(png));
    file->insert(file->end(), data, data + length);
}

// Encodes at the first call and keeps the result. Both PNG benchmarks fetch it before their loops,
// so encoding is not timed.
const bytes& png_file()
{
    static const bytes file = [] {
        bytes rgb = picture();
        bytes out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // With no error handler given, libpng reports an error by jumping back here.
        if (setjmp(png_jmpbuf(png)))
            std::abort();
        png_set_write_fn(png, &out, append, nullptr);
        png_set_IHDR(png, info, k_side, k_side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < k_side; ++y)
            png_write_row(png, &rgb[static_cast<std::size_t>(y) * k_side * 3]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return file;
}

// The JPEG counterpart of png_file(), made from the same pixels and also kept after the first
// call.
const bytes& jpeg_file()
{
    static const bytes file = [] {
        bytes rgb = picture();
        jpeg_compress_struct cinfo {};
        jpeg_error_mgr errors {};
        // The error manager must be in place before jpeg_create_compress, which may already report
        // errors through it.
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // Starting from a null buffer, the library allocates the memory itself and leaves it to
        // the caller to free.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = k_side;
        cinfo.image_height = k_side;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // Needs in_color_space set beforehand, as the defaults depend on it; the quality comes
        // afterwards, because this call would reset it.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the
        // row.
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = &rgb[static_cast<std::size_t>(cinfo.next_scanline) * k_side * 3];
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // buffer and size hold their final values only once jpeg_finish_compress has run, so the
        // copy has to wait until here.
        bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    }();
    return file;
}

// Shared by both formats: the file's bytes are written to the stream once, and each timed pass
// rewinds it, creates a decoder and decodes one frame.
void decode_through_engine(benchmark::State& state, const bytes& file)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(file.data(), file.size());
    for (auto _ : state) {
        stream->rseek(0, kav::seek_begin);
        auto decoder = zel::ImageDecoder::create(stream, nullptr);
        // A missing decoder, a missing frame and a frame of another image type all end as null, so
        // the one test below covers them.
        auto image = decoder ? std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame()) : nullptr;
        if (!image || image->width() != k_side) {
            state.SkipWithError("no picture");
            // After SkipWithError the loop must be left, so the function returns at once.
            return;
        }
        benchmark::DoNotOptimize(image->pixmap(k_side - 1));
    }
}

// A read position in a borrowed file; the baseline makes a new one in each pass, so reading starts
// at offset 0.
struct memory_source {
    const bytes* file;
    std::size_t at;
};

void read_memory(png_structp png, png_bytep data, size_t length)
{
    auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
    // at never passes the file's size, so the subtraction can't wrap. With 100 bytes, at = 96 and
    // length 8, the 4 bytes left are too few. png_error doesn't return, so the copy below is not
    // reached.
    if (source->file->size() - source->at < length)
        png_error(png, "Read Error");
    std::memcpy(data, source->file->data() + source->at, length);
    source->at += length;
}

void PngDecode_kavelin(benchmark::State& state)
{
    decode_through_engine(state, png_file());
}

void PngDecode_baseline(benchmark::State& state)
{
    const bytes& file = png_file();
    for (auto _ : state) {
        memory_source source { &file, 0 };
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
            std::abort();
        png_set_read_fn(png, &source, read_memory);
        png_read_info(png, info);
        png_set_bgr(png);
        // Gives 1 for the file made here, which is not interlaced. Like png_set_bgr, it must come
        // before png_read_update_info, which applies the requested transformations to the row size
        // read next.
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // Three bytes a pixel make 2048 * 3 = 6144 bytes a row.
        std::size_t pitch = png_get_rowbytes(png, info);
        std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[pitch * k_side]);
        // With several passes, each would go over the same rows again and fill in more pixels, so
        // the buffer has to outlive the pass loop.
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < k_side; ++y)
                png_read_row(png, rows.get() + pitch * y, nullptr);
        }
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(rows.get());
    }
}

void JpegDecode_kavelin(benchmark::State& state)
{
    decode_through_engine(state, jpeg_file());
}

void JpegDecode_baseline(benchmark::State& state)
{
    const bytes& file = jpeg_file();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo {};
        jpeg_error_mgr errors {};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Must be set after the header is read, which chooses a default, and before decompression
        // starts. The BGR order is a libjpeg-turbo extension and matches png_set_bgr in the PNG
        // baseline.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        // output_width and output_height are settled by jpeg_start_decompress, so the buffer is
        // sized after it.
        std::size_t pitch = static_cast<std::size_t>(cinfo.output_width) * 3;
        std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[pitch * cinfo.output_height]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rows.get() + pitch * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        // Releases the decoder's own memory; the pixels are in rows and stay usable for the line
        // below.
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rows.get());
    }
}

}

// The name before the slash pairs an engine run with its baseline, so a benchmark filter on
// PngDecode selects both.
BENCHMARK(PngDecode_kavelin)->Name("PngDecode/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_baseline)->Name("PngDecode/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_kavelin)->Name("JpegDecode/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_baseline)->Name("JpegDecode/baseline")->Unit(benchmark::kMillisecond);
