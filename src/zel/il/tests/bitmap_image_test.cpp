/*
 * Tests the layout and sharing of BitmapImage buffers, the clock that drives an animation, and the
 * seeks of BitmapImageDecoder. CountingDecoder overrides the seeks and logs each call, which shows
 * what an image asks of its decoder; WholeDecoder leaves the seeks to the base and so puts those
 * to the test. Both fill a frame's pixels with a value of its own, so one pixel tells which frame
 * is on show. Times are plain numbers handed to advance, so no test waits for a real clock.
 */
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/bitmap_image_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::BitmapImage;

// Checks with EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
std::shared_ptr<BitmapImage> make_image(long width, long height, long type)
{
    std::shared_ptr<BitmapImage> image(new BitmapImage);
    EXPECT_TRUE(image->create(width, height, type));
    return image;
}

// Image declares update protected, so the call goes through the Updatable base; virtual dispatch
// still reaches the image's own update.
void advance(zel::Image& image, std::uint64_t time)
{
    static_cast<zel::Updatable&>(image).update(time);
}

TEST(BitmapImage, CreateLaysOutZeroedRowsAndPalette)
{
    struct Case {
        long width, height, type;
        long pitch;
        long palette_bytes;
    };
    // Rows are rounded up to 4 bytes: 3 pixels of 3 bytes make 9, so 12; 33 one-bit pixels need 5
    // bytes, so 8. Palettes take 3 bytes a colour: 2, 16 and 256 colours give 6, 48 and 768. The
    // two 7 x 7 cases have types that get no row bytes, yet create succeeds and keeps their size.
    const Case cases[] = {
        { 3, 2, zel::bimage_r8g8b8, 12, 0 },
        { 10, 1, zel::bimage_p1, 4, 6 },
        { 33, 2, zel::bimage_p1, 8, 6 },
        { 9, 3, zel::bimage_p4, 8, 48 },
        { 5, 4, zel::bimage_p8, 8, 768 },
        { 3, 1, zel::bimage_r5g6b5, 8, 0 },
        { 5, 2, zel::bimage_a8r8g8b8, 20, 0 },
        { 6, 3, zel::bimage_a8, 8, 0 },
        { 7, 7, zel::bimage_cmyk, 0, 0 },
        { 7, 7, 0x12345678, 0, 0 },
        { 0, 0, zel::bimage_x8r8g8b8, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " width " + std::to_string(c.width));
        // Dirty the heap so that a missing clear shows.
        for (int i = 0; i < 8; ++i) {
            std::vector<std::uint8_t*> blocks;
            for (int j = 0; j < 8; ++j) {
                blocks.push_back(static_cast<std::uint8_t*>(std::malloc(1024)));
                std::fill_n(blocks.back(), 1024, 0xA5);
            }
            for (auto* block : blocks)
                std::free(block);
        }
        BitmapImage image;
        // Turned on first, so that the check below shows create switching it off.
        image.loop(true);
        ASSERT_TRUE(image.create(c.width, c.height, c.type));
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        EXPECT_EQ(image.type(), c.type);
        EXPECT_EQ(image.total_frames(), 1);
        EXPECT_EQ(image.current_frame(), 0);
        EXPECT_FALSE(image.IPlayable::loop());
        EXPECT_EQ(image.line_size(), c.pitch);
        EXPECT_EQ(image.trans(), nullptr);
        if (c.palette_bytes == 0) {
            EXPECT_EQ(image.palette(), nullptr);
        } else {
            ASSERT_NE(image.palette(), nullptr);
            EXPECT_EQ(image.pixmap(0) - image.palette(), c.palette_bytes) << "palette right before the rows";
            EXPECT_TRUE(std::all_of(image.palette(), image.palette() + c.palette_bytes, [](auto b) { return b == 0; }));
        }
        const std::uint8_t* rows = image.pixmap(0);
        // Holds for the cases of pitch 0 too: the pointer is not null although the rows have no
        // bytes, and every row then starts at the same address.
        ASSERT_NE(rows, nullptr);
        for (long row = 0; row < c.height; ++row)
            EXPECT_EQ(image.pixmap(row), rows + row * c.pitch);
        EXPECT_TRUE(std::all_of(rows, rows + c.pitch * c.height, [](auto b) { return b == 0; })) << "rows cleared";
    }
}

TEST(BitmapImage, CreateRefusesSizesItCannotHold)
{
    BitmapImage image;
    ASSERT_TRUE(image.create(2, 2, zel::bimage_a8));
    // Kept to show that a refused create neither frees nor replaces the buffer.
    std::uint8_t* rows = image.pixmap(0);
    const long huge = std::numeric_limits<long>::max();
    // The last pair has sides that fit an int, but at 4 bytes a pixel it asks for 2 to the power
    // of 62 bytes.
    const long sizes[][2] = { { -1, 2 }, { 2, -1 }, { huge, huge }, { huge, 1 }, { 1 << 30, 1 << 30 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        EXPECT_FALSE(image.create(size[0], size[1], zel::bimage_a8r8g8b8));
        EXPECT_EQ(image.width(), 2);
        EXPECT_EQ(image.type(), zel::bimage_a8);
        EXPECT_EQ(image.pixmap(0), rows) << "the old frame stays";
    }
}

TEST(BitmapImage, PixmapClampsRowsAndNeedsAFrame)
{
    BitmapImage empty;
    EXPECT_EQ(empty.pixmap(0), nullptr);
    EXPECT_EQ(empty.palette(), nullptr);
    EXPECT_EQ(empty.line_size(), 0);
    EXPECT_EQ(empty.frame(0), nullptr);

    BitmapImage image;
    ASSERT_TRUE(image.create(4, 5, zel::bimage_r8g8b8));
    // Rows outside the image clamp to the nearest one: -5 to row 0, and 15 to row 4 of 5.
    EXPECT_EQ(image.pixmap(-5), image.pixmap(0));
    EXPECT_EQ(image.pixmap(5 + 10), image.pixmap(4));
    EXPECT_EQ(image.pixmap(4), image.pixmap(0) + 4 * image.line_size());

    image.destroy();
    EXPECT_EQ(image.pixmap(0), nullptr);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.type(), 0);
    EXPECT_EQ(image.total_frames(), 0);
}

TEST(BitmapImage, FramesAreSharedAndSelectedModuloTheCount)
{
    BitmapImage image;
    // A modulo by zero frames is not possible, so the call has to return false and leave the
    // current frame at 0.
    EXPECT_FALSE(image.set_current_frame(3)) << "no frames to choose from";
    EXPECT_EQ(image.current_frame(), 0);

    ASSERT_TRUE(image.create(2, 2, zel::bimage_a8));
    for (std::uint8_t value : { 1, 2 }) {
        auto more = make_image(2, 2, zel::bimage_a8);
        *more->pixmap(0) = value;
        EXPECT_TRUE(image.add_frame(more));
    }
    // A null image counts as success and adds nothing, so the total is the created frame plus the
    // two added.
    EXPECT_TRUE(image.add_frame(nullptr));
    ASSERT_EQ(image.total_frames(), 3);

    // 7 modulo 3 is 1, the first added buffer, whose first pixel is 1.
    EXPECT_TRUE(image.set_current_frame(7));
    EXPECT_EQ(image.current_frame(), 1);
    EXPECT_EQ(*image.pixmap(0), 1);

    // All ones asks for the current frame. The result is an image of its own that shares the
    // buffer but takes over neither size nor frame count, hence the width and total of 0 below.
    auto current = std::dynamic_pointer_cast<BitmapImage>(image.frame(~std::uint64_t { 0 }));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->pixmap(0), image.pixmap(0)) << "the same buffer, not a copy";
    EXPECT_EQ(current->pixmap(9), image.pixmap(1)) << "clamped by the buffer's own height";
    EXPECT_EQ(current->line_size(), 4);
    EXPECT_EQ(current->width(), 0);
    EXPECT_EQ(current->total_frames(), 0);
    EXPECT_EQ(image.frame(3), nullptr);

    auto last = std::dynamic_pointer_cast<BitmapImage>(image.frame(2));
    ASSERT_NE(last, nullptr);
    *last->pixmap(1) = 9;
    // The pixel written through the image from frame(2) is read back through the original, which
    // shows that they share the buffer.
    image.set_current_frame(2);
    EXPECT_EQ(*image.pixmap(1), 9);

    BitmapImage copy = image;
    EXPECT_EQ(copy.pixmap(0), image.pixmap(0));
    // The argument is a copy that holds the same 3 buffers, so the image ends with 3 + 3 = 6
    // frames.
    EXPECT_TRUE(image.add_frame(std::shared_ptr<zel::Image>(new BitmapImage(image))));
    EXPECT_EQ(image.total_frames(), 6);
}

TEST(BitmapImage, AttachShowsCallerMemory)
{
    std::vector<std::uint8_t> memory(64, 7);
    BitmapImage image;
    // The given pitch of 16 is kept although 3 one-byte pixels need less, so row 2 starts 2 x 16 =
    // 32 bytes in.
    image.attach(3, 4, zel::bimage_p8, memory.data(), 16);
    EXPECT_EQ(image.pixmap(2), memory.data() + 32);
    EXPECT_EQ(image.line_size(), 16);
    ASSERT_NE(image.palette(), nullptr);
    EXPECT_EQ(image.total_frames(), 1);
    EXPECT_EQ(image.type(), zel::bimage_p8);

    // A pitch of 0 asks for the computed one: 5 pixels of 3 bytes make 15, rounded up to 16. The
    // palette of the type attached before must be gone.
    image.attach(5, 2, zel::bimage_r8g8b8, memory.data(), 0);
    EXPECT_EQ(image.line_size(), 16) << "the computed pitch";
    EXPECT_EQ(image.palette(), nullptr);
    EXPECT_EQ(image.pixmap(1), memory.data() + 16);
    EXPECT_EQ(memory[0], 7);
}

/// Decodes frame n as rows filled with n and records what it was asked.
class CountingDecoder : public zel::BitmapImageDecoder {
public:
    CountingDecoder(long frames, long delay)
    {
        // Set here and not in init, so that get_image has a description to work from at once.
        m_param = { zel::bimage_a8, 2, 2, frames, delay };
    }

    zel::decoder_param init(std::shared_ptr<kav::Stream>, const zel::decoder_param*) override { return m_param; }
    std::shared_ptr<zel::Image> decode_frame() override { return get_image(); }

    bool seek_next_frame(void* pixels, long pitch, long type) override
    {
        // Logged before the bound is checked, so a refused step shows in calls as well.
        calls.push_back("next");
        if (m_frame + 1 >= m_param.frames)
            return false;
        draw(m_frame + 1, pixels, pitch, type);
        return true;
    }
    bool seek_frame(int frame, void* pixels, long pitch, long type) override
    {
        calls.push_back("frame " + std::to_string(frame));
        draw(frame, pixels, pitch, type);
        return true;
    }
    bool seek_time(std::uint64_t time, void* pixels, long pitch, long type) override
    {
        calls.push_back("time " + std::to_string(time));
        // Time 250 with a delay of 100 gives frame 2. The delay divides, so it must not be zero
        // when a test gets here.
        draw(static_cast<long>(time / static_cast<std::uint64_t>(m_param.delay)), pixels, pitch, type);
        return true;
    }
    long get_current_frame() override { return m_frame; }

    std::vector<std::string> calls;

private:
    // Returns void because the ASSERT macros need it; after a failed check nothing is drawn and
    // m_frame stays.
    void draw(long frame, void* pixels, long pitch, long type)
    {
        ASSERT_EQ(type, zel::bimage_a8);
        ASSERT_EQ(pitch, 4);
        m_frame = frame;
        // The pitch is 4, two one-byte pixels rounded up, so 8 bytes cover both rows.
        std::fill_n(static_cast<std::uint8_t*>(pixels), pitch * 2, static_cast<std::uint8_t>(frame));
    }

    long m_frame = 0;
};

// The decoder holds its image weakly while the bound image holds the decoder, so the image pointer
// here is what keeps the image alive during a test.
struct Bound {
    std::shared_ptr<CountingDecoder> decoder;
    std::shared_ptr<BitmapImage> image;
};

Bound bind_animation(long frames, long delay)
{
    Bound bound;
    bound.decoder.reset(new CountingDecoder(frames, delay));
    // The image has to exist before it can be bound; bind then seeks to frame 0, which becomes the
    // first entry in calls.
    bound.image = std::dynamic_pointer_cast<BitmapImage>(bound.decoder->get_image());
    bound.image->bind(bound.decoder);
    return bound;
}

TEST(BitmapImage, SeeksGoThroughTheDecoderIntoTheFirstBuffer)
{
    // Has a buffer but no decoder, so each kind of seek has to fail.
    BitmapImage loose;
    ASSERT_TRUE(loose.create(2, 2, zel::bimage_a8));
    EXPECT_FALSE(loose.seek(0, zel::IPlayable::seek_begin));
    EXPECT_FALSE(loose.seek_frame(1));
    EXPECT_FALSE(loose.seek_next_frame());

    Bound bound = bind_animation(4, 100);
    BitmapImage& image = *bound.image;
    EXPECT_EQ(bound.decoder->calls, std::vector<std::string> { "frame 0" });
    EXPECT_EQ(image.total_frames(), 4);
    EXPECT_EQ(image.duration(), 400u);
    EXPECT_EQ(image.position(), 0);

    for (auto origin : { zel::IPlayable::seek_begin, zel::IPlayable::seek_current, zel::IPlayable::seek_end }) {
        bound.decoder->calls.clear();
        // Frames last 100 each, so time 250 falls into frame 2, and the pixel shows that the
        // decoder drew into the image's own buffer.
        EXPECT_TRUE(image.seek(250, origin));
        EXPECT_EQ(bound.decoder->calls, std::vector<std::string> { "time 250" }) << "absolute whatever the origin";
        EXPECT_EQ(image.current_frame(), 2);
        EXPECT_EQ(*image.pixmap(1), 2);
    }

    EXPECT_TRUE(image.seek_frame(3));
    bound.decoder->calls.clear();
    // The decoder refuses the step past frame 3; the image is then expected to ask for frame 3
    // again and to report success.
    EXPECT_TRUE(image.seek_next_frame());
    EXPECT_EQ(bound.decoder->calls, (std::vector<std::string> { "next", "frame 3" })) << "stays on the last frame";
    EXPECT_EQ(image.current_frame(), 3);

    // A bound image of one buffer shows it whatever frame it is on; given
    // more buffers, it shows the current frame's.
    std::uint8_t* first = image.pixmap(0);
    image.set_current_frame(2);
    EXPECT_EQ(image.pixmap(0), first);
    auto other = make_image(2, 2, zel::bimage_a8);
    image.add_frame(other);
    image.set_current_frame(1);
    EXPECT_EQ(image.pixmap(0), other->pixmap(0));
}

TEST(BitmapImage, UpdateAdvancesByTheFrameDelayWhilePlaying)
{
    Bound bound = bind_animation(4, 100);
    BitmapImage& image = *bound.image;

    // The first update sets the start of the count and the second moves it to 1500, so the 500
    // before play are not made up afterwards.
    advance(image, 1000);
    advance(image, 1500);
    EXPECT_EQ(image.current_frame(), 0) << "not playing: the clock stands";

    image.play();
    advance(image, 1550);
    EXPECT_EQ(image.current_frame(), 0);
    // A step needs more than the delay: 1601 - 1500 = 101 steps once, keeps 1 and sets the switch
    // time to 1600.
    advance(image, 1601);
    EXPECT_EQ(image.current_frame(), 1);
    EXPECT_EQ(*image.pixmap(0), 1);

    // A stall of 2.5 frames skips two and keeps the remainder for the next one.
    advance(image, 1851);
    // 1851 - 1600 = 251 takes two steps and leaves 51, so the switch time is now 1800.
    EXPECT_EQ(image.current_frame(), 3);
    // 1902 - 1800 = 102 steps past the last frame; update puts the number back to 3 and, without
    // looping, pauses.
    advance(image, 1902);
    EXPECT_EQ(image.current_frame(), 3) << "the end of a non-looping animation";
    EXPECT_EQ(image.state(), zel::IPlayable::paused);
    advance(image, 5000);
    EXPECT_EQ(image.current_frame(), 3);

    // The image is paused at its end, so rewind has to start it playing again as well as go back
    // to frame 0.
    image.rewind();
    EXPECT_EQ(image.state(), zel::IPlayable::playing);
    EXPECT_EQ(image.current_frame(), 0);
}

TEST(BitmapImage, LoopingAnimationSeeksBackToTheStart)
{
    Bound bound = bind_animation(3, 100);
    BitmapImage& image = *bound.image;
    image.loop(true);
    image.play();
    // The count starts at 10, the first time the image is given.
    advance(image, 10);
    bound.decoder->calls.clear();
    // 311 - 10 = 301 holds three steps: two ask for the next frame, and the third passes frame 2
    // and seeks to time 0 because the image loops. The 1 left over is too short for another step.
    advance(image, 311);
    EXPECT_EQ(bound.decoder->calls, (std::vector<std::string> { "next", "next", "time 0" }));
    EXPECT_EQ(image.current_frame(), 0);
    EXPECT_EQ(image.state(), zel::IPlayable::playing);
    EXPECT_EQ(*image.pixmap(0), 0);

    image.stop();
    EXPECT_EQ(image.state(), zel::IPlayable::paused);
    EXPECT_EQ(image.current_frame(), 0);
}

TEST(BitmapImage, FramesWithoutAPositiveDelayStayOnShow)
{
    // Taking off a delay of zero or less would never use up the elapsed time, so update returns at
    // once and the log keeps only the seek made by bind.
    for (long delay : { 0L, -1L, -100L }) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        Bound bound = bind_animation(3, delay);
        bound.image->loop(true);
        bound.image->play();
        advance(*bound.image, 1);
        advance(*bound.image, 1000000);
        advance(*bound.image, 2000000);
        EXPECT_EQ(bound.image->current_frame(), 0);
        EXPECT_EQ(bound.decoder->calls, std::vector<std::string> { "frame 0" });
    }
}

TEST(BitmapImageDecoder, GetImageMakesOneBufferFromTheDescription)
{
    CountingDecoder decoder(5, 40);
    auto image = std::dynamic_pointer_cast<BitmapImage>(decoder.get_image());
    ASSERT_NE(image, nullptr);
    std::uint8_t* rows = image->pixmap(0);
    // The second call must find the image and its buffer and only write the timing again.
    EXPECT_EQ(decoder.get_image(), image);
    EXPECT_EQ(image->pixmap(0), rows) << "the buffer is made once";
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->type(), zel::bimage_a8);
    EXPECT_EQ(image->total_frames(), 5);
    // 5 frames of 40 each.
    EXPECT_EQ(image->duration(), 200u);

}

/// A decoder that decodes its three frames whole, each into a buffer of its
/// own filled with 10, 20 and 30, shown 100, 200 and 300 microseconds; it
/// relies on the base's seeks.
class WholeDecoder : public zel::BitmapImageDecoder {
public:
    // Declares one frame without delay, so the 3 frames and the duration of 600 checked later can
    // come only from decoding.
    WholeDecoder() { m_param = { zel::bimage_a8, 2, 2, 1, 0 }; }
    zel::decoder_param init(std::shared_ptr<kav::Stream>, const zel::decoder_param*) override { return m_param; }
    std::shared_ptr<zel::Image> decode_frame() override
    {
        ++decodes;
        // get_image supplies the first buffer; the two frames after it are added in buffers of
        // their own.
        auto image = std::dynamic_pointer_cast<BitmapImage>(get_image());
        std::fill_n(image->pixmap(0), 8, 10);
        for (std::uint8_t value : { 20, 30 }) {
            // The leading colons are needed: inside this class plain make_image finds the base's
            // private member of that name.
            auto frame = ::make_image(2, 2, zel::bimage_a8);
            std::fill_n(frame->pixmap(0), 8, value);
            image->add_frame(frame);
        }
        // Filled in before returning, because decoded_image has the duration summed from these
        // delays right after decode_frame.
        m_delays = { 100, 200, 300 };
        return image;
    }
    int decodes = 0;
};

TEST(BitmapImageDecoder, TheBaseSeeksStepThroughFramesDecodedWhole)
{
    auto decoder = std::make_shared<WholeDecoder>();
    auto image = std::dynamic_pointer_cast<BitmapImage>(decoder->get_image());
    // bind seeks to frame 0, and this first seek makes the base call decode_frame.
    image->bind(decoder);
    EXPECT_EQ(decoder->decodes, 1) << "decoded at the first seek";
    EXPECT_EQ(image->total_frames(), 3) << "the frames decoded count";
    EXPECT_EQ(image->duration(), 600u);
    EXPECT_EQ(*image->pixmap(1), 10);

    // Each frame stays on show for its own delay.
    image->play();
    // The count starts at 1000. 1100 is exactly frame 0's 100 later and does not step yet, while
    // 1101 does and sets the switch time to 1100. Frame 1 then lasts 200: 1300 still shows it, and
    // 1302 moves on to frame 2.
    const struct {
        std::uint64_t time;
        long frame;
        std::uint8_t pixel;
    } steps[] = { { 1000, 0, 10 }, { 1100, 0, 10 }, { 1101, 1, 20 }, { 1300, 1, 20 }, { 1302, 2, 30 } };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.time);
        advance(*image, step.time);
        EXPECT_EQ(image->current_frame(), step.frame);
        EXPECT_EQ(*image->pixmap(1), step.pixel);
    }

    // The frames start at 0, 100 and 300. A seek to a start time shows the frame that begins
    // there, so 99 gives frame 0 and 100 gives frame 1; 5000 lies past the total of 600 and gives
    // the last frame.
    const struct {
        std::uint64_t time;
        long frame;
    } times[] = { { 0, 0 }, { 99, 0 }, { 100, 1 }, { 299, 1 }, { 300, 2 }, { 5000, 2 } };
    for (const auto& t : times) {
        SCOPED_TRACE(t.time);
        EXPECT_TRUE(image->seek(static_cast<std::int64_t>(t.time), zel::IPlayable::seek_begin));
        EXPECT_EQ(image->current_frame(), t.frame);
    }
    EXPECT_TRUE(image->seek_frame(4));
    EXPECT_EQ(image->current_frame(), 1) << "modulo the frames";
    EXPECT_EQ(*image->pixmap(0), 20);
    EXPECT_TRUE(image->seek_frame(2));
    // Asked of the decoder directly, to see its own refusal; the base's seeks do not use the
    // target arguments, so null and zeros will do.
    EXPECT_FALSE(decoder->seek_next_frame(nullptr, 0, 0)) << "past the last frame";
    EXPECT_EQ(decoder->decodes, 1);

    // Without an image there is nothing to seek in.
    WholeDecoder alone;
    // get_image was not called on this decoder, so m_image is empty and decoded_image returns
    // before it reaches decode_frame.
    EXPECT_FALSE(alone.seek_frame(0, nullptr, 0, 0));
    EXPECT_EQ(alone.decodes, 0);
}

}
