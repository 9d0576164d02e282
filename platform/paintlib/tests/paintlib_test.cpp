/*
 * Checks the decoder and encoders against pictures built in memory by the picture_files helpers.
 * Most comparisons go through decode, which runs the open, decode and close sequence and returns
 * pixels top row first. Expected values come from the source pattern, the palette or a helper that
 * reads the same file. The last two tests cover damaged input, including a GIF that throws yet
 * leaves pixels behind.
 */
#include "platform/paintlib/pldecoder.h"
#include "platform/paintlib/plencoder.h"
#include "platform/paintlib/tests/picture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace picture_files;

namespace {

/// The decoded bitmap's pixels, top row first, as 0xAARRGGBB.
Pixels decode(const Bytes& file, bool* alpha = nullptr)
{
    PLMemSource source;
    // The source only points at the file's bytes, so file has to outlive the decoding.
    source.Open(file.data(), static_cast<int>(file.size()));
    PLAnyPicDecoder decoder;
    decoder.Open(&source);
    PLWinBmp bitmap;
    decoder.MakeBmp(&bitmap);
    decoder.Close();
    // A positive header height confirms that the bitmap is bottom-up.
    EXPECT_EQ(bitmap.GetBMI()->bmiHeader.biHeight, bitmap.GetHeight());
    if (alpha)
        *alpha = bitmap.HasAlpha();
    Pixels out;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x) {
            uint32_t p = 0;
            // Bytes stored blue, green, red, alpha read as 0xAARRGGBB on a little-endian machine.
            std::memcpy(&p, bitmap.GetLine(y) + x * 4, 4);
            out.push_back(p);
        }
    return out;
}

// Each channel follows the position at its own rate, so swapped channels or shifted rows show up.
// The opaque pixel at x 2, y 1 is 0xFF0E0B09; without opaque its alpha is 10, giving 0x0A0E0B09.
Pixels pattern(int width, int height, bool opaque)
{
    Pixels p;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.push_back((opaque ? 0xFFu : static_cast<uint32_t>(x * 5 & 0xFF)) << 24 | (x * 7 & 0xFF) << 16
                | (y * 11 & 0xFF) << 8 | ((x + y) * 3 & 0xFF));
    return p;
}

TEST(PaintlibTest, PngColourTypesMatchLibpng)
{
    const int w = 37, h = 21;
    std::vector<png_color> palette;
    // Entry 10 is (10, 245, 5); no two entries are equal, so a wrong index changes the colour.
    for (int i = 0; i < 256; ++i)
        palette.push_back({ static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2) });
    const struct {
        const char* name;
        int type;
        bool interlaced;
        bool alpha;
    } cases[] = {
        { "rgba", PNG_COLOR_TYPE_RGB_ALPHA, false, true },
        { "rgb", PNG_COLOR_TYPE_RGB, false, false },
        { "grey", PNG_COLOR_TYPE_GRAY, false, false },
        { "grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false, true },
        { "palette", PNG_COLOR_TYPE_PALETTE, false, false },
        { "interlaced", PNG_COLOR_TYPE_RGB_ALPHA, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Types expected to report no alpha are given an opaque pattern.
        const Bytes file = png_file(w, h, c.type, pattern(w, h, !c.alpha), c.interlaced, palette);
        bool alpha = false;
        EXPECT_EQ(decode(file, &alpha), png_pixels(file));
        EXPECT_EQ(alpha, c.alpha);
    }
}

TEST(PaintlibTest, JpegAndGifMatchTheirLibraries)
{
    const Bytes jpeg = jpeg_file(40, 30, pattern(40, 30, true));
    // Starts as true so that the check below proves the decoder cleared it.
    bool alpha = true;
    EXPECT_EQ(decode(jpeg, &alpha), jpeg_pixels(jpeg));
    EXPECT_FALSE(alpha);

    const std::vector<GifColorType> palette = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 9, 9, 9 } };
    std::vector<uint8_t> indices;
    // The indices repeat every 7 pixels, which does not divide the width of 20, so neighbouring
    // rows differ and a misplaced interlaced row is noticed.
    for (int i = 0; i < 20 * 12; ++i)
        indices.push_back(static_cast<uint8_t>(i % 7 % 4));
    for (bool interlaced : { false, true }) {
        SCOPED_TRACE(interlaced);
        const Pixels pixels = decode(gif_file(20, 12, palette, indices, 3, interlaced), &alpha);
        EXPECT_TRUE(alpha);
        for (size_t i = 0; i < indices.size(); ++i) {
            const GifColorType& c = palette[indices[i]];
            // Index 3 is the transparent one and must decode to zero, not to its palette colour 9,
            // 9, 9. Index 0 gives 0xFFFF0000.
            const uint32_t expected = indices[i] == 3 ? 0 : 0xFF000000u | c.Red << 16 | c.Green << 8 | c.Blue;
            ASSERT_EQ(pixels[i], expected) << i;
        }
    }
}

TEST(PaintlibTest, EncodersRoundTrip)
{
    PLWinBmp bitmap;
    // Nine pixels take 27 bytes in a 24-bit row, so the BMP path has to write and skip a padding
    // byte.
    bitmap.Create(9, 7, false);
    const Pixels source = pattern(9, 7, true);
    for (int y = 0; y < 7; ++y)
        std::memcpy(bitmap.GetLine(y), &source[y * 9], 9 * 4);
    PLPNGEncoder png;
    PLBmpEncoder bmp;
    PLJPEGEncoder jpeg;
    // PNG and BMP are lossless and must return the source exactly. JPEG is not, so below it is
    // compared with jpeg_pixels reading the same file.
    for (PLPicEncoder* encoder : std::initializer_list<PLPicEncoder*> { &png, &bmp }) {
        PLMemSink sink;
        sink.Open("encoding", 10000);
        encoder->MakeFileFromBmp(&sink, &bitmap);
        EXPECT_EQ(decode(Bytes(sink.GetBytes(), sink.GetBytes() + sink.GetDataSize())), source);
    }
    PLMemSink sink;
    sink.Open("encoding", 10000);
    jpeg.MakeFileFromBmp(&sink, &bitmap);
    const Bytes file(sink.GetBytes(), sink.GetBytes() + sink.GetDataSize());
    EXPECT_EQ(decode(file), jpeg_pixels(file));

    PLMemSink small;
    small.Open("encoding", 16);
    // The BMP needs 250 bytes, far more than the 16 allowed.
    EXPECT_THROW(bmp.MakeFileFromBmp(&small, &bitmap), PLTextException);
}

TEST(PaintlibTest, MalformedFilesAreRefused)
{
    const Bytes png = png_file(16, 16, PNG_COLOR_TYPE_RGB, pattern(16, 16, true));
    const Bytes jpeg = jpeg_file(16, 16, pattern(16, 16, true));
    Bytes corrupt_png = png;
    // The signature and IHDR chunk take 8 + 25 bytes and the closing IEND chunk 12. Those stay
    // intact, so the damage lies between them.
    for (size_t i = 40; i < corrupt_png.size() - 12; ++i)
        corrupt_png[i] ^= 0x5A;
    Bytes huge_png = png;
    // Byte 16 is the highest of the big-endian width, turning 16 into 0x7F000010.
    huge_png[16] = 0x7F; // width far beyond any limit
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "empty", {} },
        { "unknown", Bytes { 'x', 'y', 'z', 'w', 1, 2, 3 } },
        { "png signature only", Bytes(png.begin(), png.begin() + 8) },
        { "truncated png", Bytes(png.begin(), png.begin() + png.size() / 2) },
        { "corrupt png", corrupt_png },
        { "huge png", huge_png },
        { "truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + 20) },
        { "gif header only", Bytes { 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0 } },
        { "bmp header only", Bytes { 'B', 'M', 0, 0 } },
    };
    // Each case must end in PLTextException; another exception type fails the test too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decode(c.file), PLTextException);
    }
}

TEST(PaintlibTest, CutGifKeepsItsFirstRows)
{
    // Noisy enough that the data spans many blocks.
    std::vector<GifColorType> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back({ static_cast<GifByteType>(i * 16), 255, static_cast<GifByteType>(255 - i * 16) });
    std::vector<uint8_t> indices;
    // A fixed seed gives the same picture on every run. The index is taken from bits 16 to 19,
    // because the low bits of such a generator repeat quickly.
    uint32_t seed = 12345;
    for (int i = 0; i < 64 * 64; ++i) {
        seed = seed * 1103515245 + 12345;
        indices.push_back(static_cast<uint8_t>((seed >> 16) % 16));
    }
    const Bytes gif = gif_file(64, 64, palette, indices);
    const Bytes cut(gif.begin(), gif.begin() + gif.size() / 2);
    PLMemSource source;
    source.Open(cut.data(), static_cast<int>(cut.size()));
    PLAnyPicDecoder decoder;
    decoder.Open(&source);
    PLWinBmp bitmap;
    // The throw must not discard the bitmap: its size and the rows decoded before the cut are
    // examined next.
    EXPECT_THROW(decoder.MakeBmp(&bitmap), PLTextException);
    ASSERT_EQ(bitmap.GetWidth(), 64);
    uint32_t first = 0, last = 0;
    std::memcpy(&first, bitmap.GetLine(0), 4);
    std::memcpy(&last, bitmap.GetLine(63) + 63 * 4, 4);
    const GifColorType& c = palette[indices[0]];
    EXPECT_EQ(first, 0xFF000000u | c.Red << 16 | c.Green << 8 | c.Blue);
    // The bottom right pixel lies beyond the cut and still has the zero that Create gave it.
    EXPECT_EQ(last, 0u);
}

} // namespace
