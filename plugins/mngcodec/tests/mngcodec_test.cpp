#include "content/writers/mng_files.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/hostile_files.h"
#include "src/rtl/stream.h"
#include "src/tests/test_folder.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/il/image_decoder_factory.h"
#include "src/zel/plugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <zlib.h>

namespace {

using mng_test::bytes;

std::shared_ptr<kav::Stream> stream_of(const bytes& data)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(data.data(), data.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

/// Loads the built plug-ins of the build folder through zel's own scan, and
/// hands out the MNG plug-in's factory.
class MngPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        zel::unload_imagedecoder_plugins();
        zel::load_imagedecoder_plugins(nullptr);
        // The build's plug-ins hold one image decoder that knows MNG: this one.
        const bytes signature = { 0x8A, 'M', 'N', 'G' };
        for (auto& plugin : zel::imagedecoder_plugins()) {
            if (plugin.factory->is_support(stream_of(signature)))
                m_factory = plugin.factory;
        }
        ASSERT_NE(m_factory, nullptr) << "mngcodec.plg not found in Plugins";
    }

    void TearDown() override { zel::unload_imagedecoder_plugins(); }

    std::shared_ptr<zel::BitmapImage> decode(const bytes& file)
    {
        auto decoder = m_factory->get_decoder(stream_of(file), nullptr);
        if (!decoder)
            return nullptr;
        return std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame());
    }

    zel::ImageDecoderFactory* m_factory = nullptr;
};

/// Whether a frame's rows hold the picture's samples, as BGR or BGRA.
void expect_frame(zel::BitmapImage& image, std::uint64_t index, const mng_test::picture& picture)
{
    SCOPED_TRACE("frame " + std::to_string(index));
    auto frame = std::dynamic_pointer_cast<zel::BitmapImage>(image.frame(index));
    ASSERT_NE(frame, nullptr);
    const int out_channels = picture.channels == 4 ? 4 : 3;
    for (std::uint32_t y = 0; y < picture.height; y += 3) {
        const std::uint8_t* row = frame->pixmap(static_cast<long>(y));
        for (std::uint32_t x = 0; x < picture.width; x += 5) {
            const std::uint8_t* want = picture.samples.data() + (std::size_t(y) * picture.width + x) * picture.channels;
            const std::uint8_t* got = row + std::size_t(x) * out_channels;
            ASSERT_EQ(got[0], want[2]) << x << "," << y;
            ASSERT_EQ(got[1], want[1]) << x << "," << y;
            ASSERT_EQ(got[2], want[0]) << x << "," << y;
            if (out_channels == 4) {
                ASSERT_EQ(got[3], want[3]) << x << "," << y;
            }
        }
    }
}

TEST_F(MngPlugin, RecognisesItsSignaturesAndKeepsTheReadPosition)
{
    const struct {
        const char* name;
        bytes head;
        bool supported;
    } cases[] = {
        { "MNG", { 0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }, true },
        { "JNG", { 0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }, true },
        { "PNG", { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }, true },
        { "second half", { 0x0D, 0x0A, 0x1A, 0x0A, 0, 0 }, true },
        { "three bytes", { 0x8A, 'M', 'N' }, false },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a' }, false },
        { "JPEG", { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10 }, false },
        { "empty", {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = stream_of(c.head);
        EXPECT_EQ(m_factory->is_support(stream), c.supported);
        EXPECT_EQ(stream->rtell(), 0);
    }
    // From a position inside the stream, that position is kept.
    bytes file = { 1, 2, 0x8A, 'M', 'N', 'G' };
    auto stream = stream_of(file);
    stream->rseek(2, kav::seek_begin);
    EXPECT_TRUE(m_factory->is_support(stream));
    EXPECT_EQ(stream->rtell(), 2);
}

TEST_F(MngPlugin, FiveFramesEachIntoItsOwnBuffer)
{
    std::vector<mng_test::picture> frames;
    for (unsigned i = 0; i < 5; ++i)
        frames.push_back(mng_test::make_picture(32, 24, 3, i + 1));
    auto image = decode(mng_test::mng_file(frames));
    ASSERT_NE(image, nullptr);
    // An animation's frames are composed on libmng's canvas, which has no alpha.
    EXPECT_EQ(image->type(), zel::bimage_r8g8b8);
    EXPECT_EQ(image->width(), 32);
    EXPECT_EQ(image->height(), 24);
    ASSERT_EQ(image->total_frames(), 5);
    for (std::uint64_t i = 0; i < 5; ++i)
        expect_frame(*image, i, frames[i]);
    EXPECT_EQ(image->frame(5), nullptr);
}

TEST_F(MngPlugin, AFrameThatDrawsNothingKeepsTheCanvas)
{
    // libmng's frame number jumps past the empty frame to the picture after it.
    std::vector<mng_test::picture> frames = { mng_test::make_picture(16, 8, 3, 1), mng_test::make_picture(16, 8, 3, 2) };
    mng_test::mng_options options;
    options.declared_frames = 3;
    options.empty_frame_before = 1;
    auto image = decode(mng_test::mng_file(frames, options));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->total_frames(), 3);
    expect_frame(*image, 0, frames[0]);
    expect_frame(*image, 1, frames[0]);
    expect_frame(*image, 2, frames[1]);
}

bytes read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Runs ImageMagick's convert in the test's folder; false when it failed.
bool convert(const std::string& arguments)
{
    const std::string command = "cd '" + kav::testing::test_folder().string() + "' && convert " + arguments
                                + " 2>&1";
    return std::system(command.c_str()) == 0;
}

std::filesystem::path in_test_dir(const std::string& name)
{
    return kav::testing::test_folder() / name;
}

/// The MNG with its header's frame count set to count (CRC and all).
bytes with_declared_frames(bytes file, std::uint32_t count)
{
    // Signature (8), then MHDR: length, name, width, height, ticks, layers, frames.
    std::uint8_t* frames = file.data() + 8 + 8 + 16;
    for (int i = 0; i < 4; ++i)
        frames[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    const uLong crc = crc32(crc32(0, nullptr, 0), file.data() + 12, 4 + 28);
    std::uint8_t* stored = file.data() + 8 + 8 + 28;
    for (int i = 0; i < 4; ++i)
        stored[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return file;
}

// Animations as ImageMagick writes them: without FRAM chunks and with the
// frame count left open (0) when every frame has the same delay, with FRAM
// chunks when the delays differ. Every frame comes in its own buffer, as
// ImageMagick reads it back, and shows as long as the file says.
TEST_F(MngPlugin, ImageMagicksAnimationsFrameByFrameWithTheirDelays)
{
    const std::string pictures[] = { "-size 8x6 gradient:red-blue", "-size 8x6 gradient:yellow-navy",
        "-size 8x6 pattern:checkerboard" };
    ASSERT_TRUE(convert("-delay 20 " + pictures[0] + " " + pictures[1] + " " + pictures[2] + " -depth 8 even.mng"));
    ASSERT_TRUE(convert("-delay 10 " + pictures[0] + " -delay 30 " + pictures[1] + " -delay 50 " + pictures[2]
        + " -depth 8 uneven.mng"));
    const bytes even = read_file(in_test_dir("even.mng"));
    ASSERT_GT(even.size(), 40u);
    ASSERT_EQ(mng_test::be32(even.data() + 32), 0u) << "ImageMagick leaves the frame count open";

    const struct {
        const char* name;
        bytes file;
        std::string written;
        std::vector<std::uint64_t> starts; ///< microseconds at which each frame comes on show
        std::uint64_t duration;
    } cases[] = {
        { "frame count open", even, "even.mng", { 0, 200'000, 400'000 }, 600'000 },
        { "frame count filled in", with_declared_frames(even, 3), "even.mng", { 0, 200'000, 400'000 }, 600'000 },
        { "FRAM delays", read_file(in_test_dir("uneven.mng")), "uneven.mng", { 0, 100'000, 400'000 }, 900'000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ImageMagick's own reading of its file, every frame whole, red, green, blue.
        ASSERT_TRUE(convert(c.written + " -coalesce -depth 8 rgb:frames.rgb"));
        const bytes frames = read_file(in_test_dir("frames.rgb"));
        ASSERT_EQ(frames.size(), 3u * 8 * 6 * 3);

        auto decoder = m_factory->get_decoder(stream_of(c.file), nullptr);
        ASSERT_NE(decoder, nullptr);
        auto image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->get_image());
        ASSERT_NE(image, nullptr);
        image->bind(decoder);
        ASSERT_EQ(image->total_frames(), 3);
        EXPECT_EQ(image->duration(), c.duration);
        for (std::uint64_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            auto frame = std::dynamic_pointer_cast<zel::BitmapImage>(image->frame(i));
            ASSERT_NE(frame, nullptr);
            for (long y = 0; y < 6; ++y) {
                const std::uint8_t* row = frame->pixmap(y);
                for (long x = 0; x < 8; ++x) {
                    const std::uint8_t* want = frames.data() + ((i * 6 + static_cast<std::uint64_t>(y)) * 8 + x) * 3;
                    ASSERT_EQ(row[x * 3 + 2], want[0]) << x << "," << y;
                    ASSERT_EQ(row[x * 3 + 1], want[1]) << x << "," << y;
                    ASSERT_EQ(row[x * 3 + 0], want[2]) << x << "," << y;
                }
            }
            // The bound image shows the frame that is on show at its start.
            ASSERT_TRUE(image->seek(static_cast<std::int64_t>(c.starts[i]), zel::IPlayable::seek_begin));
            EXPECT_EQ(image->current_frame(), static_cast<long>(i));
            EXPECT_EQ(image->pixmap(0), frame->pixmap(0));
            if (c.starts[i] > 0) {
                ASSERT_TRUE(image->seek(static_cast<std::int64_t>(c.starts[i] - 1), zel::IPlayable::seek_begin));
                EXPECT_EQ(image->current_frame(), static_cast<long>(i - 1));
            }
        }

        // The image and its decoder go together once let go.
        std::weak_ptr<zel::ImageDecoder> decoder_left = decoder;
        std::weak_ptr<zel::BitmapImage> image_left = image;
        decoder.reset();
        image.reset();
        EXPECT_TRUE(decoder_left.expired());
        EXPECT_TRUE(image_left.expired());
    }
}

TEST_F(MngPlugin, SinglePicturesChooseTheirDepthByColourType)
{
    auto rgb = mng_test::make_picture(20, 10, 3, 1);
    auto rgba = mng_test::make_picture(20, 10, 4, 2);

    auto png = decode(mng_test::png_file(rgb));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->type(), zel::bimage_r8g8b8);
    expect_frame(*png, 0, rgb);

    auto alpha = decode(mng_test::png_file(rgba));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->type(), zel::bimage_a8r8g8b8);
    expect_frame(*alpha, 0, rgba);

    // A JNG's colour type gives 24 bits; JPEG is lossy, so the samples are near.
    auto jng = decode(mng_test::jng_file(rgb, 100));
    ASSERT_NE(jng, nullptr);
    EXPECT_EQ(jng->type(), zel::bimage_r8g8b8);
    ASSERT_EQ(jng->width(), 20);
    const std::uint8_t* row = jng->pixmap(5);
    const std::uint8_t* want = rgb.samples.data() + (5 * 20 + 7) * 3;
    EXPECT_NEAR(row[7 * 3 + 0], want[2], 8);
    EXPECT_NEAR(row[7 * 3 + 1], want[1], 8);
    EXPECT_NEAR(row[7 * 3 + 2], want[0], 8);
}

/// An animation of five 16 x 16 frames cut in the middle of the third: the
/// header chunk (8 + 40 bytes), two whole frames, half the third.
bytes cut_in_the_third_frame()
{
    std::vector<mng_test::picture> frames;
    for (unsigned i = 0; i < 5; ++i)
        frames.push_back(mng_test::make_picture(16, 16, 3, i + 1));
    bytes whole = mng_test::mng_file(frames);
    const std::size_t frame_size = (whole.size() - 8 - 40 - 12) / 5;
    return bytes(whole.begin(), whole.begin() + 8 + 40 + 2 * frame_size + frame_size / 2);
}

TEST_F(MngPlugin, MngThroughTheEngineDecoderSearch)
{
    std::vector<mng_test::picture> frames = { mng_test::make_picture(8, 8, 3, 1), mng_test::make_picture(8, 8, 3, 2) };
    auto decoder = zel::ImageDecoder::create(stream_of(mng_test::mng_file(frames)), nullptr);
    ASSERT_NE(decoder, nullptr);
    auto image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->total_frames(), 2);
    expect_frame(*image, 1, frames[1]);
}

TEST_F(MngPlugin, TruncatedInTheThirdFrameGivesNothing)
{
    EXPECT_EQ(decode(cut_in_the_third_frame()), nullptr);
}

// A cut animation bound as an animation: its decoding fails, so there are no
// frames to step through, the count the header declared counts for nothing,
// and however it is stepped it shows no half-drawn frame, only its blank buffer.
TEST_F(MngPlugin, ACutAnimationBoundHasNoFramesToStepThrough)
{
    std::shared_ptr<zel::ImageDecoder> decoder = m_factory->get_decoder(stream_of(cut_in_the_third_frame()), nullptr);
    ASSERT_NE(decoder, nullptr);
    auto image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->get_image());
    ASSERT_NE(image, nullptr);
    image->bind(decoder);
    EXPECT_EQ(image->total_frames(), 1) << "the buffer on show, not the 5 the header declared";
    EXPECT_FALSE(decoder->seek_frame(2, image->pixmap(0), image->line_size(), image->type()));
    EXPECT_FALSE(decoder->seek_next_frame(image->pixmap(0), image->line_size(), image->type()));
    EXPECT_FALSE(decoder->seek_time(60'000'000, image->pixmap(0), image->line_size(), image->type()));
    image->seek_frame(2);
    EXPECT_EQ(image->current_frame(), 0);
    image->seek_next_frame();
    image->seek_next_frame();
    EXPECT_EQ(image->current_frame(), 0);
    image->seek(60'000'000, zel::IPlayable::seek_begin);
    EXPECT_EQ(image->current_frame(), 0);
    EXPECT_EQ(image->frame(1), nullptr);
    for (long y = 0; y < 16; ++y)
        ASSERT_TRUE(std::all_of(image->pixmap(y), image->pixmap(y) + image->line_size(),
            [](std::uint8_t b) { return b == 0; })) << "row " << y;
}

namespace {

/// The MNG with a chunk put right after its header (MHDR).
bytes with_chunk_after_header(bytes file, const bytes& chunk)
{
    const std::size_t after = 8 + 12 + mng_test::be32(&file[8]);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(after), chunk.begin(), chunk.end());
    return file;
}

}

// libmng makes each embedded image's object as large as its header declares,
// whatever its frame: an MNG whose embedded image is larger than its frame,
// or which magnifies an image of its frame's size past what libmng may take
// for that frame, or magnifies objects up to the last id, is refused before
// libmng reads it, with a trace line. An 8 x 8 animation made by ImageMagick
// is the base of each.
TEST_F(MngPlugin, EmbeddedImagesLargerThanTheirFrameAreRefusedBeforeLibmngReadsThem)
{
    ASSERT_TRUE(convert("-size 8x8 xc:red -size 8x8 xc:blue -depth 8 two.mng"));
    const bytes two = read_file(in_test_dir("two.mng"));
    ASSERT_GT(two.size(), 40u);
    // First and last object 1, method 1 with 65535 across and down.
    const bytes huge_magnification = mng_test::chunk("MAGN", { 0, 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF });
    const struct {
        const char* name;
        bytes file;
        const char* refusal; ///< null: decoded, two frames
    } cases[] = {
        { "as written", two, nullptr },
        { "an image of 16,776,968 x 8", kav::hostile::mng_embedding(two, 16776968, 8),
            "an embedded image of 16776968 x 8, larger than its frame of 8 x 8: the picture is refused" },
        { "an image one row taller", kav::hostile::mng_embedding(two, 8, 9),
            "an embedded image of 8 x 9, larger than its frame of 8 x 8: the picture is refused" },
        { "a magnification of 65535 x 65535", with_chunk_after_header(two, huge_magnification),
            "a magnification of 65535 x 65535 of its frame of 8 x 8: the picture is refused" },
        // libmng counts through the objects with a 16-bit counter: up to 65535 it would never end (found by the
        // fuzzer).
        { "a magnification of the objects 1 to 65535",
            with_chunk_after_header(two, mng_test::chunk("MAGN", { 0, 1, 0xFF, 0xFF, 1, 0, 2, 0, 2 })),
            "a magnification of the objects up to 65535: the picture is refused" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture trace;
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<zel::BitmapImage> image = decode(c.file);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        if (!c.refusal) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->total_frames(), 2);
            continue;
        }
        EXPECT_TRUE(!image || image->type() == 0);
        EXPECT_NE(trace.text().find(c.refusal), std::string::npos) << trace.text();
        EXPECT_EQ(trace.text().find("libmng asked for"), std::string::npos) << trace.text();
    }
}

// A decoded picture holds its frames and nothing more: libmng's state and the
// file's bytes go once the frames are drawn. Pictures bound to their decoders,
// as the engine holds them, take little more than their frames each.
TEST_F(MngPlugin, ADecodedPictureHoldsItsFramesAndNothingMore)
{
    ASSERT_TRUE(convert("-size 64x64 gradient:red-blue -size 64x64 gradient:yellow-navy -depth 8 pair.mng"));
    const bytes pair = read_file(in_test_dir("pair.mng"));
    std::vector<std::shared_ptr<zel::BitmapImage>> held;
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) {
        auto decoder = m_factory->get_decoder(stream_of(pair), nullptr);
        ASSERT_NE(decoder, nullptr);
        auto image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->get_image());
        ASSERT_NE(image, nullptr);
        image->bind(decoder);
        ASSERT_EQ(image->total_frames(), 2);
        held.push_back(image);
    }
    const std::size_t each = (mallinfo2().uordblks - before) / held.size();
    // Two frames of 64 x 64 at 3 bytes a pixel: 24 KiB.
    EXPECT_LT(each, 40u << 10) << "each picture holds " << each << " bytes";
}

TEST_F(MngPlugin, HostileFilesEndCleanly)
{
    auto small = mng_test::make_picture(8, 8, 3, 1);
    {
        SCOPED_TRACE("a header claiming 2^30 frames");
        mng_test::mng_options options;
        options.declared_frames = 1u << 30;
        auto image = decode(mng_test::mng_file({ mng_test::make_picture(256, 256, 3, 1) }, options));
        if (image) {
            EXPECT_EQ(image->type(), 0) << "refused at the header";
        }
    }
    {
        SCOPED_TRACE("a looping animation declaring more frames than it has");
        mng_test::mng_options options;
        options.declared_frames = 6;
        options.loop = true;
        auto image = decode(mng_test::mng_file({ small, mng_test::make_picture(8, 8, 3, 2) }, options));
        if (image) {
            EXPECT_LE(image->total_frames(), 6);
        }
    }
    {
        SCOPED_TRACE("a looping animation with more frames than it declares");
        mng_test::mng_options options;
        options.declared_frames = 2;
        options.loop = true;
        auto image = decode(mng_test::mng_file({ small, small, small, small }, options));
        if (image) {
            EXPECT_LE(image->total_frames(), 2);
        }
    }
    {
        SCOPED_TRACE("a looping animation without delays");
        mng_test::mng_options options;
        options.loop = true;
        options.zero_delay = true;
        auto image = decode(mng_test::mng_file({ small, mng_test::make_picture(8, 8, 3, 2) }, options));
        if (image) {
            EXPECT_LE(image->total_frames(), 2);
        }
    }
    {
        SCOPED_TRACE("an inner loop without delays");
        mng_test::mng_options options;
        options.inner_loop = true;
        options.zero_delay = true;
        options.declared_frames = 4;
        auto image = decode(mng_test::mng_file({ small, mng_test::make_picture(8, 8, 3, 2) }, options));
        if (image) {
            EXPECT_LE(image->total_frames(), 4);
        }
    }
    {
        SCOPED_TRACE("junk");
        bytes junk = { 0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 4, 'J', 'U', 'N', 'K', 1, 2, 3 };
        EXPECT_EQ(decode(junk) == nullptr || decode(junk)->type() == 0, true);
        bytes nothing = { 0x8A, 'M', 'N', 'G' };
        EXPECT_EQ(decode(nothing) == nullptr || decode(nothing)->type() == 0, true);
    }
}

}
