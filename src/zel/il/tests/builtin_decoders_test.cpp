/*
 * Checks the PNG and JPEG decoders against libpng and libjpeg themselves. The tests make files in
 * memory, wrap them in a stream, create a decoder and compare the resulting bitmap with a direct
 * decode of the same bytes by the library, or with values worked out in the test. Expected pixels
 * are packed rows in blue, green, red order, so RGB output from libjpeg has its outer channels
 * swapped first. Further tests feed in cut and damaged files, where create and decode_frame can
 * each be the step that fails, and the last ones cover frames, the ownership between image and
 * decoder, and the stream position.
 */
#include "src/rtl/stream.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/il/image_decoder_factory.h"
#include "src/zel/il/tests/image_files.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <stdexcept>
#include <string>

#include <sys/resource.h>

namespace {

using zel::BitmapImage;
using zel::test::bytes;

// Runs the whole path from file bytes to bitmap. The result is null when create finds no decoder
// or when decode_frame gives back nothing that is a BitmapImage; exceptions from either step pass
// through to the test. The local decoder pointer is dropped on return, so tests that need the
// decoder afterwards create it themselves.
std::shared_ptr<BitmapImage> decode(const bytes& file, const zel::decoder_param* request = nullptr)
{
    auto decoder = zel::ImageDecoder::create(zel::test::stream_of(file), request);
    if (!decoder)
        return nullptr;
    return std::dynamic_pointer_cast<BitmapImage>(decoder->decode_frame());
}

/// Compares the image's rows with packed rows of channels bytes a pixel; at
/// most tolerance apart in every sample.
void expect_pixels(const BitmapImage& image, const bytes& expected, int channels, int tolerance = 0)
{
    // A fatal assertion leaves just this helper, not the calling test. It has to come first,
    // because the loops index expected by the image's own size and would run past its end if the
    // sizes differed.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(image.width()) * image.height() * channels);
    std::size_t row_bytes = static_cast<std::size_t>(image.width()) * channels;
    int wrong = 0;
    // Rows are fetched one at a time through pixmap, so padding at the end of an image row is
    // never compared.
    for (long y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.pixmap(y);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // With 37 pixels of 3 channels a row has 111 bytes, so byte 5 of row 2 is
            // expected[227], reported as pixel 1, channel 2.
            int want = expected[y * row_bytes + i];
            // The count goes up only for samples outside the tolerance, as && skips the increment
            // otherwise. The first three are reported in detail and the rest are just counted,
            // which keeps a wholly wrong picture from flooding the log.
            if (std::abs(row[i] - want) > tolerance && wrong++ < 3)
                ADD_FAILURE() << "row " << y << " pixel " << i / channels << " channel " << i % channels << ": "
                              << int(row[i]) << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0) << "samples that differ";
}

// Decodes a generated file for each colour type and bit depth in the table and compares type, size
// and samples with libpng's simplified reader.
TEST(PNGDecoder, DecodesEveryLayoutLikeLibpng)
{
    struct Case {
        const char* what;
        zel::test::png_options options;
        long type;
        int tolerance; ///< 16-bit samples are cut, not rounded, to 8 bits
    };
    // The expected type follows from the layout: grey without a key stays one byte a pixel, opaque
    // colour and opaque palettes become three bytes, and an alpha channel, colour key or palette
    // transparency gives four. The tolerance of 1 is for 16-bit samples: 0x12FF is cut to 0x12 but
    // rounds to 0x13.
    const Case cases[] = {
        { "grey 2", { PNG_COLOR_TYPE_GRAY, 2 }, zel::bimage_p8, 0 },
        { "grey 4", { PNG_COLOR_TYPE_GRAY, 4 }, zel::bimage_p8, 0 },
        { "grey 8", { PNG_COLOR_TYPE_GRAY, 8 }, zel::bimage_p8, 0 },
        { "grey 16", { PNG_COLOR_TYPE_GRAY, 16 }, zel::bimage_p8, 1 },
        { "grey alpha 8", { PNG_COLOR_TYPE_GRAY_ALPHA, 8 }, zel::bimage_a8r8g8b8, 0 },
        { "grey alpha 16", { PNG_COLOR_TYPE_GRAY_ALPHA, 16 }, zel::bimage_a8r8g8b8, 1 },
        { "rgb 8", { PNG_COLOR_TYPE_RGB, 8 }, zel::bimage_r8g8b8, 0 },
        { "rgb 16", { PNG_COLOR_TYPE_RGB, 16 }, zel::bimage_r8g8b8, 1 },
        { "rgb 8 with a colour key", { PNG_COLOR_TYPE_RGB, 8, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "rgb 16 with a colour key", { PNG_COLOR_TYPE_RGB, 16, false, true }, zel::bimage_a8r8g8b8, 1 },
        { "rgba 8", { PNG_COLOR_TYPE_RGB_ALPHA, 8 }, zel::bimage_a8r8g8b8, 0 },
        { "rgba 16", { PNG_COLOR_TYPE_RGB_ALPHA, 16 }, zel::bimage_a8r8g8b8, 1 },
        { "palette 1", { PNG_COLOR_TYPE_PALETTE, 1 }, zel::bimage_r8g8b8, 0 },
        { "palette 2", { PNG_COLOR_TYPE_PALETTE, 2 }, zel::bimage_r8g8b8, 0 },
        { "palette 4", { PNG_COLOR_TYPE_PALETTE, 4 }, zel::bimage_r8g8b8, 0 },
        { "palette 8", { PNG_COLOR_TYPE_PALETTE, 8 }, zel::bimage_r8g8b8, 0 },
        { "palette 4 with transparency", { PNG_COLOR_TYPE_PALETTE, 4, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "palette 8 with transparency", { PNG_COLOR_TYPE_PALETTE, 8, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "grey 1", { PNG_COLOR_TYPE_GRAY, 1 }, zel::bimage_p8, 0 },
        { "grey 1 with a colour key", { PNG_COLOR_TYPE_GRAY, 1, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "grey 2 with a colour key", { PNG_COLOR_TYPE_GRAY, 2, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "grey 4 with a colour key", { PNG_COLOR_TYPE_GRAY, 4, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "grey 8 with a colour key", { PNG_COLOR_TYPE_GRAY, 8, false, true }, zel::bimage_a8r8g8b8, 0 },
        { "grey 16 with a colour key", { PNG_COLOR_TYPE_GRAY, 16, false, true }, zel::bimage_a8r8g8b8, 1 },
        { "interlaced grey 1", { PNG_COLOR_TYPE_GRAY, 1, true }, zel::bimage_p8, 0 },
        { "interlaced grey 4", { PNG_COLOR_TYPE_GRAY, 4, true }, zel::bimage_p8, 0 },
        { "interlaced rgb 8", { PNG_COLOR_TYPE_RGB, 8, true }, zel::bimage_r8g8b8, 0 },
        { "interlaced rgba 16", { PNG_COLOR_TYPE_RGB_ALPHA, 16, true }, zel::bimage_a8r8g8b8, 1 },
        { "interlaced palette with transparency", { PNG_COLOR_TYPE_PALETTE, 8, true, true }, zel::bimage_a8r8g8b8,
            0 },
        { "sRGB chunk", { PNG_COLOR_TYPE_RGB, 8, false, false, 0, true }, zel::bimage_r8g8b8, 0 },
    };
    // Odd sizes, so that padded rows and partial interlace blocks show.
    const int width = 37;
    // At 4 bits a pixel, 37 pixels take 148 bits, so the 19-byte row ends in 4 unused bits.
    // Neither 37 nor 23 is a multiple of the 8-pixel interlace block.
    const int height = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const, so the gamma is adjusted in a copy.
        zel::test::png_options options = c.options;
        // libpng's simple interface takes 16-bit samples without a gamma as linear; say they are not.
        if (options.bit_depth == 16 && options.gamma == 0)
            options.gamma = 0.45455;
        bytes file = zel::test::make_png(width, height, options);
        auto image = decode(file);
        // An interlaced picture equals the plain one of the same samples.
        zel::test::png_options plain = options;
        // Both files come from the same default seed, and interlacing does not change how many
        // random numbers make_png draws, so the two hold identical samples.
        plain.interlaced = false;
        bytes reference = zel::test::make_png(width, height, plain);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), width);
        EXPECT_EQ(image->height(), height);
        // Fatal, because the type picks the number of channels used to read the rows below.
        ASSERT_EQ(image->type(), c.type);
        EXPECT_EQ(image->total_frames(), 1);
        switch (c.type) {
        case zel::bimage_p8: {
            expect_pixels(*image, zel::test::simple_png_decode(reference, PNG_FORMAT_GRAY), 1, c.tolerance);
            const std::uint8_t* palette = image->palette();
            ASSERT_NE(palette, nullptr);
            // Samples six entries, 0, 51, 102, 153, 204 and 255. Entry 51 has to sum to 153 over
            // its three channels.
            for (int i = 0; i < 256; i += 51)
                EXPECT_EQ(palette[3 * i] + palette[3 * i + 1] + palette[3 * i + 2], 3 * i) << "a grey ramp";
            break;
        }
        case zel::bimage_r8g8b8:
            expect_pixels(*image, zel::test::simple_png_decode(reference, PNG_FORMAT_BGR), 3, c.tolerance);
            break;
        // The one other type in the table is bimage_a8r8g8b8, whose bytes lie in memory as blue,
        // green, red, alpha.
        default:
            expect_pixels(*image, zel::test::simple_png_decode(reference, PNG_FORMAT_BGRA), 4, c.tolerance);
            break;
        }
    }
}

// The decoder_param asks for a pixel type. A grey file takes it up and yields the same samples as
// a mask without a palette; an RGB file keeps its own type.
TEST(PNGDecoder, GreyBecomesAnAlphaMaskOnRequest)
{
    bytes file = zel::test::make_png(10, 6, { PNG_COLOR_TYPE_GRAY, 8 });
    zel::decoder_param request;
    request.type = zel::bimage_a8;
    auto mask = decode(file, &request);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->type(), zel::bimage_a8);
    EXPECT_EQ(mask->palette(), nullptr);
    expect_pixels(*mask, zel::test::simple_png_decode(file, PNG_FORMAT_GRAY), 1);

    // The same request object is used again with another type, this time on a file that has three
    // colour channels.
    request.type = zel::bimage_a8r8g8b8;
    auto colour = decode(zel::test::make_png(10, 6, { PNG_COLOR_TYPE_RGB, 8 }), &request);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->type(), zel::bimage_r8g8b8) << "only grey follows the request";
}

// The expected value is worked out from the formula rather than taken from libpng: each sample is
// raised to 1 / (file gamma * 2.2), 2.2 being the screen gamma the decoder is held to.
TEST(PNGDecoder, CorrectsTheFileGammaForTheScreen)
{
    const double gammas[] = { 1.0, 0.3 };
    for (double gamma : gammas) {
        SCOPED_TRACE("file gamma " + std::to_string(gamma));
        bytes file = zel::test::make_png(16, 8, { PNG_COLOR_TYPE_RGB, 8, false, false, gamma });
        auto image = decode(file);
        ASSERT_NE(image, nullptr);
        // The same samples written without a gamma chunk, which the simplified reader hands back
        // unchanged as the uncorrected input of the formula.
        bytes raw = zel::test::simple_png_decode(zel::test::make_png(16, 8, { PNG_COLOR_TYPE_RGB, 8 }), PNG_FORMAT_BGR);
        bytes corrected(raw.size());
        // For a file gamma of 1.0 the exponent is about 0.4545 and a sample of 64 becomes 136; for
        // 0.3 it is about 1.515 and 64 becomes 31.
        for (std::size_t i = 0; i < raw.size(); ++i)
            corrected[i] = static_cast<std::uint8_t>(std::lround(255 * std::pow(raw[i] / 255.0, 1 / (gamma * 2.2))));
        // One step of tolerance allows for rounding that differs between this formula and the
        // decoder.
        expect_pixels(*image, corrected, 3, 1);
    }
}

// Damage up to the header has to throw from create, damage in the image data from decode_frame.
// Both throw std::logic_error, and a stream that ends too soon carries the message "Read Error".
TEST(PNGDecoder, DamagedFilesFailCleanly)
{
    bytes good = zel::test::make_png(40, 30, { PNG_COLOR_TYPE_RGB, 8 });
    // Copies the first size bytes of the good file; size must not exceed the file's length.
    auto cut = [&](std::size_t size) { return bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    bytes bad_header = good;
    // The signature, the chunk length and the chunk type take 8 + 4 + 4 bytes, so the width starts
    // at byte 16 and this is its second byte.
    bad_header[17] ^= 0x40; // IHDR's width, so its CRC fails
    bytes bad_data = good;
    // The signature and IHDR end at byte 33, so starting at 60 leaves the header whole. The last
    // 40 bytes stay as they are too, which includes the 12-byte end chunk, so the failure comes
    // from the image data and not from a lost ending.
    for (std::size_t i = 60; i < bad_data.size() - 40; i += 7)
        bad_data[i] ^= 0x5A;

    struct Case {
        const char* what;
        bytes file;
        bool fails_in_init;
        bool cut; ///< the stream runs dry, which is reported as such
    };
    // The end chunk is 12 bytes long: length, type and CRC with no data. Cutting just that off
    // still has to fail, although the image data is complete.
    const Case cases[] = {
        { "the signature alone", cut(8), true, true },
        { "cut inside the header", cut(20), true, true },
        { "a damaged header", bad_header, true, false },
        { "cut inside the image data", cut(good.size() / 2), false, true },
        { "cut before the end chunk", cut(good.size() - 12), false, true },
        { "damaged image data", bad_data, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = zel::test::stream_of(c.file);
        // Probing and creating share one stream, so this also relies on the probe putting the
        // position back to the signature.
        ASSERT_TRUE(zel::builtin_decoder_factory().is_support(stream));
        // Declared outside the try block so that the handler can tell the stages apart: it is
        // still null if create threw, and set if decode_frame did.
        std::shared_ptr<zel::ImageDecoder> decoder;
        try {
            decoder = zel::ImageDecoder::create(stream, nullptr);
            EXPECT_FALSE(c.fails_in_init) << "init succeeded";
            ASSERT_NE(decoder, nullptr);
            decoder->decode_frame();
            // Reached only when neither step threw.
            ADD_FAILURE() << "decoded";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(c.fails_in_init, decoder == nullptr);
            if (c.cut) {
                EXPECT_STREQ(e.what(), "Read Error");
            }
        }
        // After a failure in decode_frame, a second call has to return null instead of throwing
        // again.
        if (decoder) {
            EXPECT_EQ(decoder->decode_frame(), nullptr) << "a failed decoder is spent";
        }
    }
}

/// The most memory the process has held so far, in kilobytes.
long peak_memory_kb()
{
    // This is a high-water mark that does not go down when memory is freed, so callers compare two
    // readings. Linux gives it in kilobytes.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A chunk's length field is read before its data, so a decoder that reserved that much at once
// would take 2 GB for a tiny file. The test expects a read error and a small rise in peak memory
// instead.
TEST(PNGDecoder, ChunkLengthsBeyondTheFileCostNoMemory)
{
    bytes good = zel::test::make_png(8, 8, { PNG_COLOR_TYPE_RGB, 8 });
    // Taken once before the loop, so the limit below applies to the growth over all six chunk
    // types together.
    const long start = peak_memory_kb();
    for (const char* type : { "sPLT", "tEXt", "zTXt", "iTXt", "pCAL", "sCAL" }) {
        SCOPED_TRACE(type);
        // The file ends a few bytes into a chunk after the header whose length field claims 2 GB.
        bytes file = good;
        // Keeps the 8-byte signature and the 25-byte IHDR chunk, made of 4 bytes length, 4 type,
        // 13 data and 4 CRC. With the new length, the type and 16 bytes of data the file comes to
        // 57 bytes.
        file.resize(8 + 25);
        // Big-endian 0x7FFFFFFF, the largest length the PNG format allows, so the field is not
        // refused merely for being out of range.
        for (std::uint8_t byte : { 0x7F, 0xFF, 0xFF, 0xFF })
            file.push_back(byte);
        file.insert(file.end(), type, type + 4);
        file.resize(file.size() + 16, 'a');
        try {
            zel::ImageDecoder::create(zel::test::stream_of(file), nullptr);
            ADD_FAILURE() << "init succeeded";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Read Error");
        }
        // Some 60 bytes of file are worth nowhere near 256 MB.
        EXPECT_LT(peak_memory_kb() - start, 256 * 1024);
    }
}

/// The three JPEG colour channels of our image against libjpeg's own RGB decode.
void expect_jpeg_pixels(const BitmapImage& image, const bytes& file)
{
    // Both are filled in by direct_jpeg_decode.
    int width = 0;
    int height = 0;
    bytes rgb = zel::test::direct_jpeg_decode(file, JCS_RGB, width, height);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    // Swaps red and blue in each pixel, as the image keeps blue first. The comparison then uses
    // the default tolerance of 0, so the samples must match exactly.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    expect_pixels(image, rgb, 3);
}

// Covers baseline and progressive files, files stored as RGB without a colour transform, and
// greyscale, which also has to come out as three bytes a pixel.
TEST(JPEGDecoder, DecodesLikeLibjpegInBlueGreenRedOrder)
{
    struct Case {
        const char* what;
        zel::test::jpeg_options options;
    };
    const Case cases[] = {
        { "baseline", { JCS_RGB } },
        { "progressive", { JCS_RGB, 0, true } },
        { "stored as RGB", { JCS_RGB, JCS_RGB } },
        { "greyscale", { JCS_GRAYSCALE } },
        { "progressive greyscale", { JCS_GRAYSCALE, 0, true } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // jpeg_samples has to produce as many components a pixel as make_jpeg will derive from the
        // colour space.
        int components = c.options.color_space == JCS_GRAYSCALE ? 1 : 3;
        bytes file = zel::test::make_jpeg(45, 29, zel::test::jpeg_samples(45, 29, components), c.options);
        auto image = decode(file);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->type(), zel::bimage_r8g8b8);
        EXPECT_EQ(image->total_frames(), 1);
        expect_jpeg_pixels(*image, file);
        if (components == 1) {
            // Row 7, pixel 11, so 33 bytes into the row. A grey source must give three equal
            // channels.
            const std::uint8_t* pixel = image->pixmap(7) + 3 * 11;
            EXPECT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]);
        }
    }
}

TEST(JPEGDecoder, AFileOfManyReadsDecodesWhole)
{
    // The decoder takes its input from the stream in pieces; this file needs several.
    bytes file = zel::test::make_jpeg(900, 700, zel::test::jpeg_samples(900, 700, 3), { JCS_RGB });
    // Guards the test itself: were the file to compress to 196608 bytes or less, it might no
    // longer take several reads.
    ASSERT_GT(file.size(), 3u * 64 * 1024);
    auto image = decode(file);
    ASSERT_NE(image, nullptr);
    expect_jpeg_pixels(*image, file);
}

TEST(JPEGDecoder, ConvertsCMYKAndYCCK)
{
    // Four flat quarters: white, cyan, yellow and black, in blue-green-red order.
    const std::uint8_t inks[4][4] = { { 0, 0, 0, 0 }, { 255, 0, 0, 0 }, { 0, 0, 255, 0 }, { 0, 0, 0, 255 } };
    // Written blue first, so cyan is { 255, 255, 0 }: full blue and green, no red.
    const std::uint8_t colours[4][3] = { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 0, 0 } };
    struct Case {
        const char* what;
        bool adobe;
        int file_color_space;
    };
    const Case cases[] = {
        { "with the Adobe marker, inks stored inverted", true, 0 },
        { "without the marker, inks stored as they are", false, 0 },
        { "YCCK, with the Adobe marker", true, JCS_YCCK },
    };
    for (const auto& [what, adobe, file_color_space] : cases) {
        SCOPED_TRACE(what);
        bytes samples(32 * 32 * 4);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Numbers the 16-pixel squares row by row: x = 20, y = 5 gives 0 * 2 + 1 = 1, the
                // cyan one.
                int quarter = (y / 16) * 2 + x / 16;
                for (int c = 0; c < 4; ++c) {
                    std::uint8_t ink = inks[quarter][c];
                    // With the marker, 255 stands for no ink, so cyan's { 255, 0, 0, 0 } is stored
                    // as { 0, 255, 255, 255 }. Without it the values go in directly, and both
                    // forms must decode to the same colours.
                    samples[(y * 32 + x) * 4 + c] = adobe ? static_cast<std::uint8_t>(255 - ink) : ink;
                }
            }
        }
        // Quality 100 keeps the coding loss small enough for the narrow tolerance below. A
        // file_color_space of 0 leaves the choice of libjpeg for CMYK input.
        zel::test::jpeg_options options { JCS_CMYK, file_color_space, false, adobe, 100 };
        auto image = decode(zel::test::make_jpeg(32, 32, samples, options));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->type(), zel::bimage_r8g8b8);
        ASSERT_EQ(image->line_size(), 96);
        for (int quarter = 0; quarter < 4; ++quarter) {
            // Reads the centre of each quarter, away from the borders where neighbouring colours
            // could mix. Quarter 3 is read at row 24, pixel 24, which is byte 72 of the row.
            const std::uint8_t* pixel = image->pixmap((quarter / 2) * 16 + 8) + 3 * ((quarter % 2) * 16 + 8);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixel[c], colours[quarter][c], 4) << "quarter " << quarter << " channel " << c;
        }
    }

}

TEST(JPEGDecoder, APictureWithoutAPixelTypeReportsItsSize)
{
    // Two components of no known colour space.
    zel::test::jpeg_options two { JCS_UNKNOWN, 0, false, false, 90, 2 };
    auto decoder = zel::ImageDecoder::create(
        zel::test::stream_of(zel::test::make_jpeg(19, 11, zel::test::jpeg_samples(19, 11, 2), two)), nullptr);
    ASSERT_NE(decoder, nullptr);
    // Decoding such a file is no failure: it returns the image that get_image gives, with type 0,
    // the right size and no pixel rows.
    auto image = std::dynamic_pointer_cast<BitmapImage>(decoder->decode_frame());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type(), 0);
    EXPECT_EQ(image->width(), 19);
    EXPECT_EQ(image->height(), 11);
    EXPECT_EQ(image->line_size(), 0) << "no rows";
    EXPECT_EQ(decoder->get_image(), image);
    EXPECT_EQ(image->total_frames(), 1);
}

// Unlike a cut PNG, a cut JPEG must still decode without an exception, to the same samples libjpeg
// gives for the shortened file.
TEST(JPEGDecoder, TruncatedDataEndsTheImageEarly)
{
    for (bool progressive : { false, true }) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        zel::test::jpeg_options options { JCS_RGB, 0, progressive };
        bytes file = zel::test::make_jpeg(96, 96, zel::test::jpeg_samples(96, 96, 3), options);
        // Cut halfway through the data of the last scan.
        std::size_t last_scan = 0;
        // 0xFF 0xDA starts a scan header. Within coded data a 0xFF byte is followed by 0x00 or a
        // restart marker, so picture bits cannot look like one. Keeping the latest match finds the
        // last scan of a progressive file and the single one of a baseline file.
        for (std::size_t i = 0; i + 1 < file.size(); ++i) {
            if (file[i] == 0xFF && file[i + 1] == 0xDA)
                last_scan = i;
        }
        ASSERT_NE(last_scan, 0u);
        // If the last scan starts at 600 in a 3000-byte file, 600 + 1200 = 1800 bytes remain, so
        // the headers and earlier scans stay whole.
        file.resize(last_scan + (file.size() - last_scan) / 2);
        auto image = decode(file);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->type(), zel::bimage_r8g8b8);
        // libjpeg's memory source ends a short file the same way.
        expect_jpeg_pixels(*image, file);
    }
}

// These files already have to fail in create, before there is a decoder to ask for a frame.
TEST(JPEGDecoder, DamagedFilesFailCleanly)
{
    bytes good = zel::test::make_jpeg(16, 16, zel::test::jpeg_samples(16, 16, 3), {});
    // A start marker directly followed by the end marker, with no frame between them.
    bytes no_frame = { 0xFF, 0xD8, 0xFF, 0xD9 };
    // The segment length of 2 counts just its own two bytes, so the segment is empty and the three
    // bytes after it belong to no marker.
    bytes junk = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34, 0x56 };
    bytes bad_size = good;
    // The frame header's height becomes 0.
    for (std::size_t i = 2; i + 8 < bad_size.size(); ++i) {
        // 0xFF 0xC0 opens a baseline frame header. Two bytes of marker, two of length and one of
        // precision come first, which puts the height at offsets 5 and 6.
        if (bad_size[i] == 0xFF && bad_size[i + 1] == 0xC0) {
            bad_size[i + 5] = 0;
            bad_size[i + 6] = 0;
            break;
        }
    }
    for (const bytes& file : { no_frame, junk, bad_size }) {
        SCOPED_TRACE(file.size());
        EXPECT_THROW(zel::ImageDecoder::create(zel::test::stream_of(file), nullptr), std::logic_error);
    }
}

TEST(JPEGDecoder, RowsAFailedDecodeDidNotReachAreBlank)
{
    constexpr int width = 64;
    constexpr int height = 48;
    bytes file = zel::test::make_jpeg(width, height, zel::test::jpeg_samples(width, height, 3), { JCS_RGB, 0, true });
    // The last scan's header claims five components: a progressive picture
    // fails there, after its image was made and before any row was written.
    std::size_t last_scan = 0;
    // A progressive file has several scans, so damaging the last one leaves the header and the
    // first scan intact and create still succeeds.
    for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            last_scan = i;
    }
    ASSERT_NE(last_scan, 0u);
    // The component count follows the two marker bytes and the two length bytes. A scan may hold
    // at most four components.
    file[last_scan + 4] = 5;
    auto decoder = zel::ImageDecoder::create(zel::test::stream_of(file), nullptr);
    ASSERT_NE(decoder, nullptr);
    // A dirty block of about the image's size for the allocator to hand out again.
    const std::size_t size = sizeof(BitmapImage::bitmap_image) + width * 3 * height + 4;
    void* dirty = std::malloc(size);
    ASSERT_NE(dirty, nullptr);
    // Leaves a pattern that is easily told from 0. Whether the allocator reuses this very block is
    // up to it; the rows have to be blank either way.
    std::memset(dirty, 0xAB, size);
    std::free(dirty);
    EXPECT_THROW(decoder->decode_frame(), std::logic_error);
    // The image is still available from the decoder after decode_frame has thrown.
    auto image = std::dynamic_pointer_cast<BitmapImage>(decoder->get_image());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->height(), height);
    for (long y = 0; y < height; ++y) {
        const std::uint8_t* row = image->pixmap(y);
        for (int x = 0; x < width * 3; ++x)
            ASSERT_EQ(row[x], 0) << "row " << y << ", byte " << x;
    }
}

// The decoder's image can hold several frames. Decoding has to write to frame 0 even while frame 1
// is the current one, and must leave frame 1 untouched.
TEST(ImageDecoder, DecodesIntoTheFirstBufferWhateverFrameIsShown)
{
    struct Case {
        const char* what;
        bytes file;
        bytes expected; ///< blue, green, red rows
    };
    bytes png = zel::test::make_png(13, 7, { PNG_COLOR_TYPE_RGB, 8 });
    bytes jpeg = zel::test::make_jpeg(13, 7, zel::test::jpeg_samples(13, 7, 3), {});
    int width = 0;
    int height = 0;
    // The size comes back through width and height, which this test does not use further.
    bytes jpeg_rgb = zel::test::direct_jpeg_decode(jpeg, JCS_RGB, width, height);
    for (std::size_t i = 0; i + 2 < jpeg_rgb.size(); i += 3)
        std::swap(jpeg_rgb[i], jpeg_rgb[i + 2]);
    const Case cases[] = {
        { "PNG", png, zel::test::simple_png_decode(png, PNG_FORMAT_BGR) },
        { "JPEG", jpeg, jpeg_rgb },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = zel::ImageDecoder::create(zel::test::stream_of(c.file), nullptr);
        ASSERT_NE(decoder, nullptr);
        auto image = std::dynamic_pointer_cast<BitmapImage>(decoder->get_image());
        ASSERT_NE(image, nullptr);
        // A second frame of the same layout, on show when the picture is decoded.
        std::shared_ptr<BitmapImage> other(new BitmapImage);
        ASSERT_TRUE(other->create(13, 7, zel::bimage_r8g8b8));
        // Fills by line_size and not by 13 * 3, so padding bytes are covered by the later check as
        // well.
        std::fill_n(other->pixmap(0), other->line_size() * 7, 0x5A);
        ASSERT_TRUE(image->add_frame(other));
        ASSERT_TRUE(image->set_current_frame(1));

        // The decoder returns the image that holds the frames, not the single frame it wrote to.
        EXPECT_EQ(decoder->decode_frame(), image);
        EXPECT_TRUE(std::all_of(other->pixmap(0), other->pixmap(0) + other->line_size() * 7,
            [](std::uint8_t b) { return b == 0x5A; })) << "the frame on show is left alone";
        auto first = std::dynamic_pointer_cast<BitmapImage>(image->frame(0));
        ASSERT_NE(first, nullptr);
        // Expected rows are packed at 39 bytes while image rows may be longer, so they are
        // compared row by row.
        std::size_t row_bytes = 13 * 3;
        ASSERT_EQ(c.expected.size(), row_bytes * 7);
        for (long y = 0; y < 7; ++y) {
            EXPECT_TRUE(std::equal(c.expected.begin() + static_cast<long>(row_bytes) * y,
                c.expected.begin() + static_cast<long>(row_bytes) * (y + 1), first->pixmap(y)))
                << "row " << y;
        }
    }
}

// After bind the pixels have to be available without a call to decode_frame. The second half
// checks ownership: the image keeps the decoder alive, and releasing the image frees both.
TEST(ImageDecoder, ABoundImageShowsThePictureAndGoesWithItsDecoder)
{
    struct Case {
        const char* what;
        bytes file;
        bytes expected; ///< blue, green, red rows
    };
    bytes png = zel::test::make_png(13, 7, { PNG_COLOR_TYPE_RGB, 8 }, 3);
    bytes jpeg = zel::test::make_jpeg(13, 7, zel::test::jpeg_samples(13, 7, 3, 4), {});
    int width = 0;
    int height = 0;
    bytes jpeg_bgr = zel::test::direct_jpeg_decode(jpeg, JCS_RGB, width, height);
    for (std::size_t i = 0; i + 2 < jpeg_bgr.size(); i += 3)
        std::swap(jpeg_bgr[i], jpeg_bgr[i + 2]);
    const Case cases[] = {
        { "PNG", png, zel::test::simple_png_decode(png, PNG_FORMAT_BGR) },
        { "JPEG", jpeg, jpeg_bgr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(zel::test::stream_of(c.file), nullptr);
        ASSERT_NE(decoder, nullptr);
        auto image = std::dynamic_pointer_cast<BitmapImage>(decoder->get_image());
        ASSERT_NE(image, nullptr);
        // As an animation shows a picture: bound, never asked to decode.
        image->bind(decoder);
        EXPECT_EQ(image->total_frames(), 1);
        EXPECT_EQ(image->current_frame(), 0);
        expect_pixels(*image, c.expected, 3);
        // Going to the frame already on show must succeed and leave the same picture.
        EXPECT_TRUE(image->seek_frame(0));
        expect_pixels(*image, c.expected, 3);

        // The image holds its decoder; nothing holds the image once it is let go.
        std::weak_ptr<zel::ImageDecoder> decoder_left = decoder;
        // Weak pointers watch both objects without keeping them alive. If the decoder still owned
        // the image after bind, the two would hold each other and neither would expire.
        std::weak_ptr<BitmapImage> image_left = image;
        decoder.reset();
        EXPECT_FALSE(decoder_left.expired()) << "the bound image keeps its decoder";
        image.reset();
        EXPECT_TRUE(image_left.expired());
        EXPECT_TRUE(decoder_left.expired());
    }
}

TEST(ImageDecoder, StreamsOfNoKnownFormatGetNoDecoderAndKeepTheirPosition)
{
    // An empty stream, a JPEG start marker with nothing after it, the PNG signature short of its
    // eighth byte, and a GIF header. Too little data must count as unknown and not raise an error.
    const bytes files[] = {
        {},
        { 0xFF, 0xD8 },
        { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A },
        { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0 },
    };
    for (const bytes& file : files) {
        SCOPED_TRACE(file.size());
        auto stream = zel::test::stream_of(file);
        EXPECT_FALSE(zel::builtin_decoder_factory().is_support(stream));
        EXPECT_EQ(zel::ImageDecoder::create(stream, nullptr), nullptr);
        EXPECT_EQ(stream->rtell(), 0);
    }

    // The signature test steps back to wherever the stream stood.
    bytes prefixed = { 'x', 'y', 0xFF, 0xD8, 0xFF, 0xE0 };
    auto stream = zel::test::stream_of(prefixed);
    // Puts the stream at the JPEG marker behind two foreign bytes. The probe must look from there,
    // not from the beginning, and return to 2.
    stream->rseek(2, kav::seek_begin);
    EXPECT_TRUE(zel::builtin_decoder_factory().is_support(stream));
    EXPECT_EQ(stream->rtell(), 2);
    EXPECT_EQ(zel::ImageDecoder::create(nullptr, nullptr), nullptr);
}

}
