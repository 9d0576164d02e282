// Playable sprites on the real Direct3D stand-in: FLIC animations written by
// the tests' encoder, played by elapsed time, drawn one texel to one pixel
// with only the changed rectangles copied into the texture.

#include "engine_fixture.h"
#include "flic_ffmpeg.h"
#include "flic_writer.h"
#include "forwarding_device.h"
#include "platform/d3d8/tests/device_fixture.h"

#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/playable_sprite.h"
#include "yarro3d/render/texture_library.h"

#include <memory>

using namespace yarro3d_test;
using namespace flic_files;
using yarro3d::playable_sprite;

namespace {

constexpr int k_width = 64;
constexpr int k_height = 48;
constexpr int k_frame = 16;

// Makes a repeatable colour from a seed; the multiplication wraps at 32 bits. The mask keeps the
// top 5, 6 and 5 bits of the channels, so a trip through R5G6B5 loses nothing. Seed 0 gives 12345
// = 0x3039, the shift and xor turn it into 0x3038, and the result is 0xFF003038.
uint32_t opaque(uint32_t seed)
{
    seed = seed * 2654435761u + 12345u;
    return 0xFF000000u | ((seed ^ seed >> 13) & 0xF8FCF8u);
}

// Frame 1 a picture; each later frame f paints a 4 x 4 square at (f, f).
std::vector<Image> frames(int count)
{
    std::vector<Image> out;
    Image image(k_frame * k_frame);
    for (int i = 0; i < k_frame * k_frame; ++i)
        image[i] = opaque(static_cast<uint32_t>(i));
    out.push_back(image);
    // The image is not reset between frames, so picture f also holds the squares of the frames
    // before it. A square must fit in 16 pixels, which limits f to 12.
    for (int f = 1; f < count; ++f) {
        for (int y = f; y < f + 4; ++y)
            for (int x = f; x < f + 4; ++x)
                image[y * k_frame + x] = opaque(static_cast<uint32_t>(1000 + f));
        out.push_back(image);
    }
    return out;
}

// Encodes the first image whole and each later one as its changed square against the image before.
// It relies on the squares being where frames() paints them.
Bytes animation(const std::vector<Image>& images, uint32_t delay)
{
    std::vector<Bytes> list { frame_bytes({ raw_chunk(images[0], 4) }) };
    for (size_t f = 1; f < images.size(); ++f) {
        // The remainder keeps the rectangle inside the picture. It equals f up to 11, so rectangle
        // and painted square agree for at most 12 images.
        const int at = static_cast<int>(f) % (k_frame - 4);
        list.push_back(frame_bytes({ sparse_chunk(
            sparse_data(images[f], k_frame, { { at, at, 4, 4 } }, 4, &images[f - 1]), true) }));
    }
    return file_bytes({ 0xAF89, k_frame, k_frame, 32, delay }, list);
}

class PlayableSpriteTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = new ForwardingDevice(make_device(k_width, k_height));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
    }

    void TearDown() override
    {
        // The device is still null if SetUp failed before creating it.
        if (device) {
            // The order matters: the sprites are released while their engine exists, then the
            // engine goes, and then the test's own reference must be the last one on the device. A
            // count above 0 means something still holds it.
            sprites.clear();
            yarro3d::root::instance().destroy_all();
            EXPECT_EQ(device->Release(), 0u);
        }
        EngineTest::TearDown();
    }

    std::string save(const std::string& name, const Bytes& bytes)
    {
        write_file(m_folder / name, std::string(bytes.begin(), bytes.end()));
        return (m_folder / name).string();
    }

    playable_sprite* make()
    {
        // Sprites end through release(), so the pointer gets that as its deleter. The raw pointer
        // returned stays valid when the vector grows, because the sprite itself does not move.
        sprites.push_back(std::unique_ptr<playable_sprite, void (*)(playable_sprite*)>(
            new playable_sprite, [](playable_sprite* s) { s->release(); }));
        return sprites.back().get();
    }

    playable_sprite* loaded(int count = 10, uint32_t delay = 100)
    {
        playable_sprite* s = make();
        // The file is rewritten on each call. A failed load is reported, but the sprite is
        // returned all the same.
        EXPECT_TRUE(s->load(save("walk.flc", animation(frames(count), delay)).c_str()));
        return s;
    }

    /// The back buffer after drawing the sprite on black.
    std::vector<D3DCOLOR> draw(yarro3d::sprite* s)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        s->draw();
        device->EndScene();
        std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
        // expect_drawn reads every pixel by index, so the vector must have its full size even when
        // the read fails.
        pixels.resize(k_width * k_height); // black where it cannot be read
        return pixels;
    }

    /// The picture at the top-left corner, black elsewhere.
    void expect_drawn(const std::vector<D3DCOLOR>& drawn, const Image& image)
    {
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                // Alpha is masked off the expected picture because the pixels read back are
                // compared as colour alone.
                const uint32_t want = x < k_frame && y < k_frame ? image[y * k_frame + x] & 0xFFFFFF : 0;
                // The assertion leaves this helper at the first wrong pixel instead of reporting
                // up to 3072 of them; the test that called it goes on.
                ASSERT_EQ(drawn[y * k_width + x], want) << x << "," << y;
            }
    }

    ForwardingDevice* device = nullptr;
    std::vector<std::unique_ptr<playable_sprite, void (*)(playable_sprite*)>> sprites;
};

} // namespace

TEST_F(PlayableSpriteTest, PlaysOneFramePerDelayAndStopsOnTheLastFrame)
{
    playable_sprite* s = loaded();
    EXPECT_EQ(s->current_frame(), 1);
    EXPECT_TRUE(s->play());
    // A frame is due when the elapsed time is more than the delay of 100 ms, not equal to it. One
    // call then moves one frame on and keeps the remainder: 250 leaves 50, and the last step makes
    // 100 + 950 = 1050, which also leaves 50.
    const struct {
        uint32_t ms;
        int frame;
        uint32_t elapsed;
        bool playing;
    } steps[] = {
        { 250, 2, 50, true },  // one frame, 50 ms kept
        { 50, 2, 100, true },  // exactly the delay decodes nothing
        { 1, 3, 1, true },
        { 99, 3, 100, true },
        { 0, 3, 100, true },
        { 950, 4, 50, true },  // time beyond one frame is dropped
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ms);
        s->advance(static_cast<float>(step.ms));
        EXPECT_EQ(s->current_frame(), step.frame);
        EXPECT_EQ(s->elapsed(), step.elapsed);
        EXPECT_EQ(s->playing(), step.playing);
    }
    // Six steps, each over the delay, lead from frame 4 to frame 10, where playing ends by itself.
    for (int frame = 5; frame <= 10; ++frame)
        s->advance(101);
    EXPECT_EQ(s->current_frame(), 10);
    EXPECT_FALSE(s->playing());
    s->advance(500);
    EXPECT_EQ(s->current_frame(), 10);

    // Looping plays on from the first frame.
    s->set_loop(true);
    EXPECT_TRUE(s->restart());
    EXPECT_EQ(s->current_frame(), 1);
    // Nine steps lead from frame 1 to frame 10, and the other three end on frame 2. Going round
    // therefore takes one step more than counting 10, 1, 2 would.
    for (int i = 0; i < 12; ++i)
        s->advance(101);
    EXPECT_EQ(s->current_frame(), 2);
    EXPECT_TRUE(s->playing());
    EXPECT_TRUE(s->stop());
    // Time passed to a stopped sprite moves nothing.
    s->advance(101);
    EXPECT_EQ(s->current_frame(), 2);
}

TEST_F(PlayableSpriteTest, DrawsEachFrameUploadingOnlyTheChangedRectangles)
{
    const std::vector<Image> images = frames(10);
    playable_sprite* s = loaded();
    expect_drawn(draw(s), images[0]);
    s->play();
    s->advance(101);
    // The first draw has its own upload, so the record is cleared to leave the copies of the
    // second draw alone.
    device->copied_rects.clear();
    expect_drawn(draw(s), images[1]);
    ASSERT_EQ(device->copied_rects.size(), 1u);
    const RECT r = device->copied_rects[0];
    // The square of the first change is 4 x 4 at (1, 1); right and bottom are exclusive, hence 5.
    EXPECT_EQ(std::vector<LONG>({ r.left, r.top, r.right, r.bottom }), std::vector<LONG>({ 1, 1, 5, 5 }));
    // Nothing new: nothing is copied.
    device->copied_rects.clear();
    expect_drawn(draw(s), images[1]);
    EXPECT_TRUE(device->copied_rects.empty());
}

// Frames decoded while no draw came (before the first one, or while the
// sprite was hidden) all reach the texture at the next draw.
TEST_F(PlayableSpriteTest, TheTextureShowsTheCurrentFrameHoweverManyCameBetweenDraws)
{
    const std::vector<Image> images = frames(10);
    const struct {
        const char* name;
        int draws_before;
        int frames_between;
    } cases[] = {
        { "advanced before the first draw", 0, 1 },
        { "two frames between draws", 1, 2 },
        { "three frames before the first draw", 0, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playable_sprite* s = loaded();
        for (int i = 0; i < c.draws_before; ++i)
            expect_drawn(draw(s), images[0]);
        s->play();
        for (int i = 0; i < c.frames_between; ++i)
            s->advance(101);
        // The pictures build up, so copying the last frame's rectangle alone would leave out parts
        // of the earlier squares. After three frames the texture needs the squares at 1, 2 and 3.
        expect_drawn(draw(s), images[static_cast<std::size_t>(c.frames_between)]);
        // After that, a single frame copies its changes alone again.
        s->advance(101);
        device->copied_rects.clear();
        expect_drawn(draw(s), images[static_cast<std::size_t>(c.frames_between) + 1]);
        EXPECT_EQ(device->copied_rects.size(), 1u);
    }
}

// An 8-bit FLI whose later frames are byte deltas as GIMP writes them (each
// line one byte past its row) over the lines that changed, played by the
// sprite: every drawn frame is FFmpeg's reading of the file, whether the
// frames came before the first draw or while the sprite was hidden. The
// palette's colours keep their top bits in R5G6B5 and in 6-bit palette
// values, which FFmpeg scales to the whole byte.
TEST_F(PlayableSpriteTest, DrawnFramesOfAGimpStyleFileAreFfmpegsReading)
{
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = opaque(static_cast<uint32_t>(i) * 7) & 0xF8FCF8u;
    Image indexes(k_frame * k_frame);
    // 5 shares no factor with 256, so the 256 pixels use each palette index once, and a wrong
    // palette entry shows somewhere.
    for (int i = 0; i < k_frame * k_frame; ++i)
        indexes[i] = static_cast<uint32_t>(i * 5) & 0xFF;
    std::vector<Bytes> list { frame_bytes({ palette_chunk(palette, 0, true), byte_run_chunk(indexes, k_frame, k_frame) }) };
    for (int f = 1; f < 6; ++f) {
        // Frame f changes three lines from 2f and five columns from f. The chunk is given the same
        // first line and line count, and must be changed with this loop.
        for (int y = 2 * f; y < 2 * f + 3; ++y)
            for (int x = f; x < f + 5; ++x)
                indexes[y * k_frame + x] = static_cast<uint32_t>(200 + f);
        list.push_back(frame_bytes({ gimp_byte_delta_chunk(indexes, k_frame, 2 * f, 3) }));
    }
    const Bytes bytes = file_bytes({ 0xAF11, k_frame, k_frame, 8, 5 }, list);
    const FfmpegFrames theirs = ffmpeg_frames(bytes);
    ASSERT_EQ(theirs.refused, 0);
    // With no packet refused and one picture for each frame, a frame number can index the pictures
    // directly.
    ASSERT_EQ(theirs.pictures.size(), list.size());
    const auto picture = [&](int frame) {
        Image want = theirs.pictures[static_cast<std::size_t>(frame)];
        // Removes the alpha and the low bits that the texture's 16-bit colours cannot hold, so
        // both sides compare in the same precision.
        for (uint32_t& p : want)
            p &= 0xF8FCF8u;
        return want;
    };
    const struct {
        const char* name;
        bool hidden;
        int draws_before;
        int frames_between;
    } cases[] = {
        { "two frames before the first draw", false, 0, 2 },
        { "three frames while hidden", true, 1, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playable_sprite* s = make();
        ASSERT_TRUE(s->load(save("gimp.fli", bytes).c_str()));
        EXPECT_EQ(s->frame_count(), theirs.packets);
        for (int i = 0; i < c.draws_before; ++i)
            expect_drawn(draw(s), picture(0));
        // Hiding the sprite does not stop its playback: frames are still decoded as time passes
        // and have to be uploaded later.
        if (c.hidden)
            s->set_visible(0);
        s->play();
        for (int i = 0; i < c.frames_between; ++i)
            s->advance(101);
        s->set_visible(1);
        expect_drawn(draw(s), picture(c.frames_between));
        s->advance(101);
        expect_drawn(draw(s), picture(c.frames_between + 1));
    }
}

TEST_F(PlayableSpriteTest, ShowFrameShowsAFrameAtOnceAndOutOfRangeRewinds)
{
    const std::vector<Image> images = frames(10);
    playable_sprite* s = loaded();
    // show_frame counts from 0 and current_frame from 1, so 4 here gives 5 below and shows
    // images[4].
    EXPECT_TRUE(s->show_frame(4));
    EXPECT_EQ(s->current_frame(), 5);
    expect_drawn(draw(s), images[4]);
    EXPECT_TRUE(s->show_frame(0));
    EXPECT_EQ(s->current_frame(), 1);
    expect_drawn(draw(s), images[0]);
    EXPECT_TRUE(s->show_frame(3));
    // The frames are 0 to 9. Asking for 10 still succeeds but rewinds to before the first frame:
    // the decoder's index is -1, and the next step brings images[0], not images[1].
    EXPECT_TRUE(s->show_frame(10));
    EXPECT_EQ(s->current_frame(), 1);
    EXPECT_EQ(s->player().decoder()->current_index(), -1);
    s->play();
    s->advance(101);
    expect_drawn(draw(s), images[0]);
}

TEST_F(PlayableSpriteTest, FrameRateAndLength)
{
    const struct {
        int frames;
        uint32_t delay;
        // Whole frames per second, 1000 / delay rounded down: 1500 ms gives 0 and 7 ms gives 142.
        // The length is frames times delay, so it loses nothing to that rounding.
        int32_t rate;
        int64_t length;
    } cases[] = { { 10, 100, 10, 1000 }, { 3, 1500, 0, 4500 }, { 4, 1, 1000, 4 }, { 5, 7, 142, 35 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        playable_sprite* s = loaded(c.frames, c.delay);
        EXPECT_EQ(s->frame_count(), c.frames);
        EXPECT_EQ(s->frame_rate(), c.rate);
        EXPECT_EQ(s->length_ms(), c.length);
        EXPECT_EQ(s->position(), -1);
    }
}

TEST_F(PlayableSpriteTest, TheColourKeyMakesMagentaTransparent)
{
    Image image(k_frame * k_frame);
    // The left eight columns of each row are magenta, the key colour given in the header below.
    for (int i = 0; i < k_frame * k_frame; ++i)
        image[i] = (i % k_frame) < 8 ? 0xFFFF00FFu : opaque(static_cast<uint32_t>(i));
    Header header { 0xAF44, k_frame, k_frame, 16, 100, true, { 255, 0, 255 } };
    playable_sprite* s = make();
    // Both frames hold the same picture, so the second one, once decoded, can be checked for the
    // key against the same pixels.
    ASSERT_TRUE(s->load(save("key.flc", file_bytes(header, { frame_bytes({ raw_chunk(image, 2) }),
                                                             frame_bytes({ raw_chunk(image, 2) }) })).c_str()));
    // The transparency is stored in the pixels, so the surface needs a format with an alpha
    // channel even though the file has 16-bit colours.
    EXPECT_EQ(s->player().format(), D3DFMT_A8R8G8B8);
    Image want(image.size());
    for (size_t i = 0; i < image.size(); ++i)
        want[i] = (i % k_frame) < 8 ? 0 : expand565(pack565(image[i]));
    expect_drawn(draw(s), want);
    // A decoded frame takes the key again.
    s->play();
    s->advance(101);
    D3DLOCKED_RECT locked {};
    ASSERT_TRUE(SUCCEEDED(s->player().surface()->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
    const auto* row = static_cast<const uint32_t*>(locked.pBits);
    // A keyed pixel keeps its colour, with the 5-bit channels at 0xF8, and gets alpha 0. Column 8
    // is the first outside the key and stays opaque.
    EXPECT_EQ(row[0], 0x00F800F8u);
    EXPECT_EQ(row[8] >> 24, 0xFFu);
    s->player().surface()->UnlockRect();
}

TEST_F(PlayableSpriteTest, AFileThatCannotBeOpenedLeavesAPlaceholderAndNothingPlays)
{
    auto* library = yarro3d::current_objects_library();
    ASSERT_NE(library, nullptr);
    yarro3d::iloadable* created = library->create_playable_sprite();
    ASSERT_NE(created, nullptr);
    void* itf = nullptr;
    ASSERT_TRUE(created->query_interface(&yarro3d::iid_iplayable, &itf));
    auto* playable = static_cast<yarro3d::iplayable*>(itf);
    const std::string broken = save("broken.flc", Bytes(200, 0x11));
    EXPECT_FALSE(created->load(broken.c_str()));
    EXPECT_FALSE(playable->play());
    EXPECT_FALSE(playable->stop());
    // Without an animation the controls all answer false. The frame count is 0, yet the current
    // frame still reads 1.
    EXPECT_FALSE(playable->show_frame(0));
    EXPECT_EQ(playable->current_frame(), 1);
    EXPECT_EQ(playable->frame_count(), 0);
    // The failed load does not spoil the sprite: the same object takes a good file afterwards and
    // plays it.
    EXPECT_TRUE(created->load(save("walk.flc", animation(frames(3), 50)).c_str()));
    EXPECT_EQ(playable->frame_count(), 3);
    EXPECT_TRUE(playable->play());
    created->release();
}

TEST_F(PlayableSpriteTest, AFlicNamedAsAPictureTextureShowsItsFirstFrame)
{
    const std::vector<Image> images = frames(3);
    // This sprite is a local, so it is destroyed at the end of the test body, before TearDown
    // destroys the engine.
    yarro3d::sprite plain;
    ASSERT_TRUE(plain.load(save("still.FLC", animation(images, 100)).c_str()));
    expect_drawn(draw(&plain), images[0]);
}
