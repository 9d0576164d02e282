/*
 * Makes the PNG and JPEG files the decoder tests run on, and decodes them by direct library calls
 * to give the reference pixels. The makers draw their content from a seeded generator, so the same
 * arguments give the same samples in each run. Files are built in memory as byte vectors, and
 * stream_of turns such a vector into a stream a decoder can read. Reference pixels come back as
 * packed rows without padding.
 */
#include "src/zel/il/tests/image_files.h"

#include "src/rtl/stream.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <random>
#include <stdexcept>

namespace zel::test {

namespace {

// libpng's write callback: the io pointer is the vector that make_png registered, and each piece
// of output is added to its end.
void append(png_structp png, png_bytep data, size_t length)
{
    auto* file = static_cast<bytes*>(png_get_io_ptr(png));
    file->insert(file->end(), data, data + length);
}

// Has nothing to do, as the vector holds no pending output. It is passed all the same because
// libpng replaces a null flush function with one that expects a FILE.
void no_flush(png_structp)
{
}

// Samples stored for a pixel in the file. A palette picture counts as 1, since its rows hold an
// index and not a colour.
int channels_of(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

}

// Writes random samples in the requested layout. Two calls that differ only in interlacing, gamma
// or the sRGB chunk use the same random numbers and so hold the same samples, which the tests rely
// on for their reference files.
bytes make_png(int width, int height, const png_options& options, unsigned seed)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bytes file;
    // libpng reports an error by jumping back here with a nonzero value, which is then turned into
    // an exception after the write structures are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write the test PNG");
    }
    png_set_write_fn(png, &file, append, no_flush);
    png_set_IHDR(png, info, width, height, options.bit_depth, options.color_type,
        options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);

    std::mt19937 random(seed);
    // The largest sample of the depth: 15 for 4 bits, 65535 for 16.
    int max_sample = (1 << options.bit_depth) - 1;
    if (options.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            palette[i] = { static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                static_cast<png_byte>(random()) };
            // Drawn even when no transparency is written, so that the option does not shift the
            // random numbers used for the rows.
            alpha[i] = static_cast<png_byte>(random());
        }
        // Writes as many entries as the depth has indices, 4 for 2 bits, so that random row data
        // cannot point past the palette.
        png_set_PLTE(png, info, palette, max_sample + 1);
        if (options.transparency)
            png_set_tRNS(png, info, alpha, max_sample + 1, nullptr);
    } else if (options.transparency) {
        png_color_16 key {};
        // At 8 bits the key is 85 for grey and 85, 51, 36 for red, green, blue; at 1 bit the grey
        // key is 0.
        key.gray = static_cast<png_uint_16>(max_sample / 3);
        key.red = static_cast<png_uint_16>(max_sample / 3);
        key.green = static_cast<png_uint_16>(max_sample / 5);
        key.blue = static_cast<png_uint_16>(max_sample / 7);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (options.gamma != 0)
        png_set_gAMA(png, info, options.gamma);
    if (options.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Writes the chunks that come before the image data, so the palette, transparency and gamma
    // have to be set by now.
    png_write_info(png, info);

    int channels = channels_of(options.color_type);
    // Rounds up to whole bytes: 37 pixels of 4 bits are 148 bits, and (148 + 7) / 8 gives 19.
    std::size_t row_bytes = (static_cast<std::size_t>(width) * channels * options.bit_depth + 7) / 8;
    std::vector<bytes> rows(static_cast<std::size_t>(height), bytes(row_bytes));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (auto& b : rows[y])
            b = static_cast<std::uint8_t>(random());
        // Some pixels hit the transparent colour key, in each layout.
        if (options.transparency && options.color_type != PNG_COLOR_TYPE_PALETTE && y % 3 == 0) {
            std::size_t sample_bytes = static_cast<std::size_t>(options.bit_depth >= 8 ? options.bit_depth / 8 : 1);
            if (options.bit_depth >= 8) {
                // Sets the first pixel of every third row to the key. There are three values
                // because a colour key goes with grey or RGB, not with types that have an alpha
                // channel. Shallower depths have so few values that random samples meet the key by
                // themselves.
                int keys[3] = { max_sample / 3, max_sample / 5, max_sample / 7 };
                for (int c = 0; c < channels; ++c) {
                    int value = channels == 1 ? max_sample / 3 : keys[c];
                    // PNG stores the high byte first: 9362, or 0x2492, is written as 0x24, then
                    // 0x92.
                    for (std::size_t k = 0; k < sample_bytes; ++k)
                        rows[y][c * sample_bytes + k] = static_cast<std::uint8_t>(value >> (8 * (sample_bytes - 1 - k)));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // Takes whole rows for interlaced files too and runs the passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// Decodes with libpng's simplified reader. A failure gives an empty vector, which then shows up as
// a size mismatch in the comparison.
bytes simple_png_decode(const bytes& file, unsigned format)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    // Must be set before the buffer is made, because PNG_IMAGE_SIZE works from the format's
    // channel count.
    image.format = format;
    bytes pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    return pixels;
}

// Makes slanted gradients with a little noise, different in each component. There are four phases,
// so components must be 4 or less.
bytes jpeg_samples(int width, int height, int components, unsigned seed)
{
    std::mt19937 random(seed);
    bytes samples(static_cast<std::size_t>(width) * height * components);
    int phase[4] = { static_cast<int>(random() % 64), static_cast<int>(random() % 64), static_cast<int>(random() % 64),
        static_cast<int>(random() % 64) };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // For x = 10, y = 20, c = 1, a phase of 8 and noise of 3 this is 40 + 80 + 32 + 3
                // = 155. Larger sums wrap at 256, which puts sharp edges into the picture.
                int value = (x * (3 + c) + y * (5 - c) + phase[c] * 4 + static_cast<int>(random() % 9)) % 256;
                samples[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return samples;
}

// Compresses packed samples with libjpeg. The standard error handler ends the process on a fatal
// error, so the options must be a combination libjpeg accepts.
bytes make_jpeg(int width, int height, const bytes& samples, const jpeg_options& options)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // A null buffer makes jpeg_mem_dest allocate one itself, which is why it is copied and then
    // released with free at the end.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.in_color_space = static_cast<J_COLOR_SPACE>(options.color_space);
    // An explicit count wins; otherwise it follows from the colour space, with 3 for whatever is
    // neither grey nor CMYK.
    cinfo.input_components = options.components                  ? options.components
        : options.color_space == JCS_GRAYSCALE ? 1
        : options.color_space == JCS_CMYK      ? 4
                                               : 3;
    // Needs the input colour space set above, and resets the other parameters, so the options are
    // applied after it.
    jpeg_set_defaults(&cinfo);
    if (options.file_color_space)
        jpeg_set_colorspace(&cinfo, static_cast<J_COLOR_SPACE>(options.file_color_space));
    // Comes after jpeg_set_colorspace, which sets this flag on its own and would undo the choice.
    cinfo.write_Adobe_marker = options.adobe_marker ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::size_t row_bytes = static_cast<std::size_t>(width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * row_bytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// Decodes with libjpeg's memory source, which supplies an end marker when the data runs out, so a
// cut file still gives a full-sized picture.
bytes direct_jpeg_decode(const bytes& file, int out_color_space, int& width, int& height)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    // Silences the warnings that cut files cause.
    errors.output_message = [](j_common_ptr) { };
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header picks a default output colour space, so the choice has to be made after it
    // and before decompression starts.
    cinfo.out_color_space = static_cast<J_COLOR_SPACE>(out_color_space);
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    std::size_t row_bytes = static_cast<std::size_t>(width) * cinfo.output_components;
    bytes pixels(row_bytes * height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + cinfo.output_scanline * row_bytes;
        if (jpeg_read_scanlines(&cinfo, &row, 1) == 0)
            break;
    }
    // Ends the decode without requiring that all rows were read, which jpeg_finish_decompress
    // would insist on.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

std::shared_ptr<kav::Stream> stream_of(const bytes& data)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(data.data(), data.size());
    // Writing leaves the position behind the data, so it goes back to the start for the decoder to
    // read from.
    stream->rseek(0, kav::seek_begin);
    return stream;
}

}
