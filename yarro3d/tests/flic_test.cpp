// FLIC animations written by the tests' own encoder and decoded again: every
// header type and depth, every chunk type, memory and stream mode, 32- and
// 16-bit destinations; seeking, looping, the colour key, malformed files.

#include "engine_fixture.h"
#include "flic_ffmpeg.h"
#include "flic_writer.h"

#include "yarro3d/render/file.h"
#include "yarro3d/render/flic_decoder.h"
#include "yarro3d/render/flic_player.h"
#include "yarro3d/render/picture.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"

#include <functional>

// Defined with C linkage beside the decoder's fuzzing code; the declaration must match it for the
// tests to link. MalformedFilesDecodeCleanly calls it as an ordinary function.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace flic_files;
using yarro3d::flic_decoder;

namespace {

// Colours that R5G6B5 keeps exactly, so that every pixel form shows them whole.
uint32_t colour(uint32_t seed, int bytes_per_pixel)
{
    // The multiplication and the folding of high bits into low ones spread neighbouring seeds, so
    // pixels side by side get unrelated colours. The result depends on the seed alone, which lets
    // a test work out the same colour again.
    seed = seed * 2654435761u + 0x9E3779B9u;
    seed ^= seed >> 15;
    // Four-byte pixels get an alpha from 0x40 to 0x7F, since seed >> 26 is at most 63. An alpha
    // forced to 0xFF or to 0 would therefore show up in the comparison.
    const uint32_t alpha = bytes_per_pixel == 4 ? 0x40u + (seed >> 26) : 0xFFu;
    return alpha << 24 | (seed & 0xF8FCF8u);
}

// A picture with runs, repeated stretches and noise.
Image picture(int width, int height, int seed, int bytes_per_pixel)
{
    Image out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For a width of 10, columns 0 and 1 hold one value along the row, columns 2 to 4
            // repeat with a period of 3, and columns 5 to 9 are noise. This gives the encoders
            // both runs and literals to write.
            uint32_t key;
            if (x < width / 4)
                key = static_cast<uint32_t>(y / 2);                 // runs
            else if (x < width / 2)
                key = static_cast<uint32_t>((x + y) % 3 + 100);     // repeats
            else
                key = static_cast<uint32_t>(x * 131 + y * 977 + seed * 7); // noise
            // With one byte per pixel the value is a palette index and not a colour. The seed
            // enters both forms, so pictures of different seeds differ in the left half too.
            out[y * width + x] = bytes_per_pixel == 1 ? (key * 37 + static_cast<uint32_t>(seed)) & 0xFF
                                                      : colour(key + static_cast<uint32_t>(seed) * 1000, bytes_per_pixel);
        }
    return out;
}

// The same picture with a few rectangles changed.
Image changed(const Image& before, int width, int height, int seed, int bytes_per_pixel)
{
    // For 10 by 6 this touches rows 1 and 2 in columns 1 and 2, and then the last pixel of the
    // last row. The untouched top row and the gap before the last row make a delta skip lines, and
    // the corner makes it reach the frame's very end.
    Image out = before;
    for (int y = height / 4; y < height / 2; ++y)
        for (int x = 1; x < width / 3; ++x)
            out[y * width + x] = bytes_per_pixel == 1 ? (x + seed) & 0xFF : colour(x * 7 + seed, bytes_per_pixel);
    out[(height - 1) * width + width - 1] = bytes_per_pixel == 1 ? 7 : colour(seed * 3, bytes_per_pixel);
    return out;
}

// What a destination of the given bits shows for a pixel of the file.
uint32_t shown(uint32_t c, int bytes_per_pixel, int bits)
{
    // The 16-bit case comes first because R5G6B5 has no alpha to keep, whatever the file held.
    // After it, files below four bytes per pixel become opaque, and a 32-bit file's own alpha is
    // left as written.
    if (bits == 16)
        return expand565(pack565(c));
    if (bytes_per_pixel < 4)
        return c | 0xFF000000u;
    return c;
}

// The mask leaves components that are multiples of 8, so dividing by 4 for a 6-bit palette and
// multiplying back loses nothing: 248 becomes 62 and then 248 again. It also clears the alpha,
// which shown() sets later. Seeds are 300 apart, more than 256 entries, so two palettes never draw
// on the same colour seeds.
std::vector<uint32_t> make_palette(int seed)
{
    std::vector<uint32_t> p(256);
    for (int i = 0; i < 256; ++i)
        p[i] = colour(static_cast<uint32_t>(i + seed * 300), 3) & 0xF8F8F8u & 0xFCFCFCu;
    return p;
}

// A buffer whose rows are 12 bytes longer than their pixels: 10 pixels of 32 bits take 40 bytes
// and the pitch is 52. The gap starts as zeros, so a test can see a decoder that ignores the pitch
// or runs past a row.
struct Destination {
    int width, height, bits, pitch;
    std::vector<uint8_t> bytes;

    Destination(int w, int h, int b)
        : width(w)
        , height(h)
        , bits(b)
        , pitch(w * (b / 8) + 12)
        , bytes(static_cast<size_t>(pitch) * h, 0)
    {
    }

    Image pixels() const
    {
        Image out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Bytes are put together from the lowest up, so the result does not depend on the
                // machine's byte order, and the gap after the row is stepped over.
                const uint8_t* p = &bytes[static_cast<size_t>(y) * pitch + x * (bits / 8)];
                out.push_back(bits == 16 ? expand565(static_cast<uint16_t>(p[0] | p[1] << 8))
                                         : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24));
            }
        return out;
    }
};

// A failed ASSERT returns from this helper alone and the calling test goes on. It stops at the
// first wrong pixel and names it as column,row: index 25 at width 12 is 1,2.
void expect_image(const Image& got, const Image& want, int width)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "pixel " << i % width << "," << i / width;
}

// An animation and the pictures its frames must show (ARGB as written, or
// palette indexes for 8-bit files together with the palette of each frame).
struct Animation {
    std::string name;
    Header header;
    // Entry i of frames, images and palettes describes the same frame, so a frame added to one
    // list needs its partner in the others. Palettes stay empty for files that store colours
    // directly.
    std::vector<Bytes> frames;
    std::vector<Image> images;
    std::vector<std::vector<uint32_t>> palettes;
};

int bytes_of(const Header& h)
{
    // Adding 1 makes depth 15 count as two bytes like 16, while 24 gives 25 / 8 = 3 and 32 gives
    // 33 / 8 = 4. Type 0xAF11 is taken as 8-bit whatever its depth field says.
    return h.type == 0xAF11 ? 1 : (h.depth + 1) / 8;
}

Image expected(const Animation& a, size_t frame, int bits)
{
    const int bpp = bytes_of(a.header);
    Image out;
    // An index is looked up in the palette of its own frame, since a later frame may change
    // colours without touching pixels. The colour found is then treated as a three-byte one, which
    // makes it opaque.
    for (uint32_t p : a.images[frame])
        out.push_back(bpp == 1 ? shown(a.palettes[frame][p], 3, bits) : shown(p, bpp, bits));
    return out;
}

Animation eight_bit_fli()
{
    Animation a { "FLI: 6-bit palette, byte run, byte delta, word delta, palette only", { 0xAF11, 10, 6, 8, 5 }, {}, {}, {} };
    const int w = 10, h = 6;
    std::vector<uint32_t> palette = make_palette(1);
    // Each picture is made from the one before, and each delta is encoded between that same pair.
    // A decoder that loses its previous frame would fail from the second frame on.
    const Image one = picture(w, h, 1, 1);
    const Image two = changed(one, w, h, 2, 1);
    const Image three = changed(two, w, h, 3, 1);
    a.frames.push_back(frame_bytes({ palette_chunk(palette, 0, true), byte_run_chunk(one, w, h) }));
    a.frames.push_back(frame_bytes({ byte_delta_chunk(one, two, w, h) }));
    a.frames.push_back(frame_bytes({ word_delta_chunk(two, three, w, h, 1) }));
    std::vector<uint32_t> later = palette;
    const std::vector<uint32_t> other = make_palette(9);
    const std::vector<uint32_t> part(other.begin(), other.begin() + 40);
    std::copy(part.begin(), part.end(), later.begin() + 20);
    // This frame carries 40 colours for entries 20 to 59 and no pixels. The picture stays the same
    // but must appear in the new colours, so the decoder has to keep the indexes and draw them
    // again.
    a.frames.push_back(frame_bytes({ palette_chunk(part, 20, true) }));
    a.images = { one, two, three, three };
    a.palettes = { palette, palette, palette, later };
    return a;
}

Animation eight_bit_flc()
{
    Animation a { "FLC 8-bit: palette, uncompressed, word delta, zlib byte run", { 0xAF12, 9, 5, 8, 40 }, {}, {}, {} };
    // Nine is odd on purpose: a word delta works in pairs of bytes, so the last column, which
    // changed() alters, needs its separate last-byte form.
    const int w = 9, h = 5;
    std::vector<uint32_t> palette = make_palette(2);
    const Image one = picture(w, h, 4, 1);
    const Image two = changed(one, w, h, 5, 1);
    const Image three = picture(w, h, 6, 1);
    a.frames.push_back(frame_bytes({ palette_chunk(palette, 0, false), raw_chunk(one, 1) }));
    a.frames.push_back(frame_bytes({ word_delta_chunk(one, two, w, h, 1) }));
    // The third picture is unrelated to the second and is sent whole, so this frame tests the
    // unpacking and the inner chunk without leaning on a delta.
    a.frames.push_back(frame_bytes({ zlib_chunk(byte_run_chunk(three, w, h)) }));
    a.images = { one, two, three };
    a.palettes = { palette, palette, palette };
    return a;
}

Animation truecolor(uint16_t type, int depth)
{
    const int bpp = (depth + 1) / 8;
    Animation a { "truecolor depth " + std::to_string(depth) + ": 16, 25, 27, 31(26), 31(27)",
                  { type, 12, 7, depth, 33 }, {}, {}, {} };
    const int w = 12, h = 7;
    const Image one = picture(w, h, 7, bpp);
    const Image two = picture(w, h, 8, bpp);
    const Image three = changed(two, w, h, 9, bpp);
    const Image four = picture(w, h, 10, bpp);
    const Image five = changed(four, w, h, 11, bpp);
    // The content of a delta depends on the pixel size: four-byte pixels are sent as a whole
    // run-coded picture, two- and three-byte pixels as a word delta against the previous picture.
    // Both are then relabelled as type 27, so the decoder must choose the reading by depth.
    const Chunk delta = bpp == 4 ? truecolor_run_chunk(three, w, h, 4) : word_delta_chunk(two, three, w, h, bpp);
    Chunk delta27 = delta;
    delta27.type = 27;
    const Chunk later = bpp == 4 ? truecolor_run_chunk(five, w, h, 4) : word_delta_chunk(four, five, w, h, bpp);
    a.frames.push_back(frame_bytes({ raw_chunk(one, bpp) }));
    a.frames.push_back(frame_bytes({ truecolor_run_chunk(two, w, h, bpp) }));
    a.frames.push_back(frame_bytes({ delta27 }));
    // The uncompressed chunk is relabelled 26 inside the zlib wrapper. It replaces the whole
    // picture, and the last frame's delta was made against exactly this one, so the two frames
    // must stay in this order.
    a.frames.push_back(frame_bytes({ zlib_chunk(raw_chunk(four, bpp, 26)) }));
    Chunk wrapped = later;
    wrapped.type = 27;
    a.frames.push_back(frame_bytes({ zlib_chunk(wrapped) }));
    a.images = { one, two, three, four, five };
    return a;
}

Animation sparse(int depth)
{
    const int bpp = (depth + 1) / 8;
    Animation a { "sparse blocks depth " + std::to_string(depth), { 0xAF44, 16, 8, depth, 20 }, {}, {}, {} };
    const int w = 16, h = 8;
    const Image one = picture(w, h, 12, bpp);
    const Image two = changed(one, w, h, 13, bpp);
    Image three = two;
    // Rows 5 to 7 and columns 10 to 15 change, which is exactly the block { 10, 5, 6, 3 } sent
    // below as x, y, width and height. The other block, { 0, 0, 2, 2 }, has no changed pixel, so a
    // block with nothing new in it is covered too.
    for (int y = 5; y < 8; ++y)
        for (int x = 10; x < 16; ++x)
            three[y * w + x] = colour(x * y + 5, bpp);
    a.frames.push_back(frame_bytes({ sparse_chunk(sparse_data(one, w, { { 0, 0, w, h } }, bpp), false) }));
    a.frames.push_back(frame_bytes({ sparse_chunk(sparse_data(two, w, { { 0, 0, w, h } }, bpp, &one), true) }));
    a.frames.push_back(
        frame_bytes({ sparse_chunk(sparse_data(three, w, { { 10, 5, 6, 3 }, { 0, 0, 2, 2 } }, bpp, &two), true) }));
    a.images = { one, two, three };
    return a;
}

// Pixel LZ: the whole frame, then rectangles over the previous frame.
Animation pixel_lz(int depth, bool wide, int kinds[PixelLz::kinds], int width = 24, int height = 10)
{
    const int bpp = (depth + 1) / 8;
    Animation a { std::string("pixel LZ ") + (wide ? "36" : "35") + " depth " + std::to_string(depth) + " "
                      + std::to_string(width) + "x" + std::to_string(height),
                  { 0xAF89, width, height, depth, 20 }, {}, {}, {} };
    const int w = width, h = height;
    // The loop below acts on the 160 by 120 case alone: it has 19200 pixels, so 16385 to 19199
    // copy those from 0 on, while 24 by 10 has just 240. Every fifth pixel keeps its own value,
    // which breaks the repeat into short matches.
    Image one = picture(w, h, 14, bpp);
    // A stretch that repeats beyond the far distance, where the frame is large enough.
    for (size_t i = 16385; i < one.size(); ++i)
        if (i % 5 != 0)
            one[i] = one[i - 16385];
    Image blank(one.size(), 0);
    // The first frame is encoded against an all-zero picture because there is nothing before it;
    // the second is encoded against the first.
    PixelLz first(w, h, wide, bpp, blank);
    const Chunk whole = first.encode(one);
    Image two = changed(one, w, h, 15, bpp);
    // Each pixel here copies the one above and to its left, w + 1 back, and rows run downwards, so
    // a copy may be copied again: row 8 column 16 comes from 7,15, then 6,14, then 5,13. This
    // gives the encoder matches against the row above.
    for (int y = 6; y < std::min(h, 9); ++y)
        for (int x = 14; x < 20; ++x)
            two[y * w + x] = two[(y - 1) * w + x - 1];
    // Pixels outside these rectangles are not sent, so together they must cover whatever differs
    // between the two pictures. At 24 by 10 the first is columns 1 to 7 of rows 2 to 4, the next
    // two hold the copied area and the last pixel, and the fourth covers pixels that did not
    // change. A change made elsewhere needs a rectangle here.
    const std::vector<Block> rects = { { 1, h / 4, w / 3 - 1, h / 4 + 1 }, { 14, 6, 6, std::min(h, 9) - 6 },
                                       { w - 1, h - 1, 1, 1 }, { w / 3 + 1, h / 4, 3, 2 } };
    PixelLz second(w, h, wide, bpp, one);
    const Chunk delta = second.encode(two, rects);
    // The counts are added and not set, so one array gathers the command kinds used by several
    // animations. The caller has to start it at zero.
    for (int k = 0; k < PixelLz::kinds; ++k)
        kinds[k] += first.used[k] + second.used[k];
    a.frames.push_back(frame_bytes({ whole }));
    a.frames.push_back(frame_bytes({ delta }));
    a.images = { one, two };
    return a;
}

// An 8-bit FLI whose second frame is a byte delta as GIMP writes it: every
// line one packet of the whole row and one byte more.
Animation gimp_deltas()
{
    const int w = 10, h = 6;
    const std::vector<uint32_t> palette = make_palette(1);
    const Image one = picture(w, h, 1, 1);
    const Image two = changed(one, w, h, 2, 1);
    Animation a { "GIMP-style deltas", { 0xAF11, w, h, 8, 5 }, {}, { one, two }, { palette, palette } };
    a.frames.push_back(frame_bytes({ palette_chunk(palette, 0, true), byte_run_chunk(one, w, h) }));
    // The encoder gets the new picture alone: whole rows are written, so there is no old picture
    // to compare with.
    a.frames.push_back(frame_bytes({ gimp_byte_delta_chunk(two, w, 0, h) }));
    return a;
}

// An 8-bit FLC whose uncompressed rows are whole 32-bit words long (FFmpeg
// reads an uncompressed chunk of 9-byte rows otherwise than they are written
// here and the format has them): 8-bit palette, uncompressed, word delta,
// byte run, part of the palette changed.
Animation eight_bit_flc_rows_of_words()
{
    Animation a { "FLC 8-bit: palette, uncompressed, word delta, byte run, palette part", { 0xAF12, 8, 5, 8, 40 }, {}, {}, {} };
    const int w = 8, h = 5;
    const std::vector<uint32_t> palette = make_palette(3);
    const Image one = picture(w, h, 4, 1);
    const Image two = changed(one, w, h, 5, 1);
    const Image three = picture(w, h, 6, 1);
    std::vector<uint32_t> later = palette;
    const std::vector<uint32_t> part(later.begin() + 100, later.begin() + 150);
    // Fifty colours from entries 100 to 149 go to entries 10 to 59, turned by 7: entry 10 gets
    // colour 107, entry 52 gets 149 and entry 53 gets 100. The turn makes an off-by-a-few
    // placement visible. The last frame sends just these fifty.
    std::rotate_copy(part.begin(), part.begin() + 7, part.end(), later.begin() + 10);
    const std::vector<uint32_t> moved(later.begin() + 10, later.begin() + 60);
    a.frames.push_back(frame_bytes({ palette_chunk(palette, 0, false), raw_chunk(one, 1) }));
    a.frames.push_back(frame_bytes({ word_delta_chunk(one, two, w, h, 1) }));
    a.frames.push_back(frame_bytes({ byte_run_chunk(three, w, h) }));
    a.frames.push_back(frame_bytes({ palette_chunk(moved, 10, false) }));
    a.images = { one, two, three, three };
    a.palettes = { palette, palette, palette, later };
    return a;
}

std::vector<Animation> animations(int kinds[PixelLz::kinds])
{
    std::vector<Animation> all { eight_bit_fli(), eight_bit_flc(), truecolor(0xAF44, 16), truecolor(0xAF88, 24),
                                 truecolor(0xAF89, 32), sparse(16), sparse(32) };
    all.push_back(pixel_lz(16, false, kinds));
    all.push_back(pixel_lz(32, false, kinds));
    all.push_back(pixel_lz(24, true, kinds));
    all.push_back(pixel_lz(32, true, kinds));
    // The small frames cannot hold a match 16385 pixels back, so this large one is what brings the
    // far-distance commands into the counts.
    all.push_back(pixel_lz(16, false, kinds, 160, 120));
    return all;
}

} // namespace

TEST(FlicDecoder, EveryHeaderTypeDepthAndChunkTypeGivesTheFramesWritten)
{
    int kinds[PixelLz::kinds] {};
    for (const Animation& a : animations(kinds)) {
        const Bytes bytes = file_bytes(a.header, a.frames);
        for (int stream : { 0, 1 })
            for (int bits : { 32, 16 }) {
                SCOPED_TRACE(a.name + (stream ? ", stream" : ", memory") + ", " + std::to_string(bits) + " bits");
                // Each run gets a fresh file and decoder, so no read position or kept frame
                // carries over between modes and depths.
                BufferFile file(bytes);
                flic_decoder decoder;
                ASSERT_TRUE(decoder.open(&file, stream, 1));
                EXPECT_EQ(decoder.frame_count(), static_cast<int>(a.frames.size()));
                EXPECT_EQ(decoder.bytes_per_pixel(), bytes_of(a.header));
                // The buffer lives through the whole animation. Frames that change a few
                // rectangles rely on the rest of the previous picture being there still.
                Destination out(a.header.width, a.header.height, bits);
                for (size_t f = 0; f < a.frames.size(); ++f) {
                    SCOPED_TRACE("frame " + std::to_string(f + 1));
                    ASSERT_EQ(decoder.decode_next_frame(out.bytes.data(), out.pitch, bits), 0);
                    EXPECT_EQ(decoder.current_index(), static_cast<int>(f));
                    // Each frame is compared at once, before the next decode draws over it.
                    expect_image(out.pixels(), expected(a, f, bits), a.header.width);
                }
                // Nothing was written beyond each row.
                for (int y = 0; y < out.height; ++y)
                    for (int i = out.width * bits / 8; i < out.pitch; ++i)
                        ASSERT_EQ(out.bytes[static_cast<size_t>(y) * out.pitch + i], 0) << "row " << y;
            }
    }
    // Guards the test itself: if the encoder stopped choosing some command, the decoder's branch
    // for it would go untested while the pictures still matched.
    for (int k = 0; k < PixelLz::kinds; ++k)
        EXPECT_GT(kinds[k], 0) << "pixel-LZ command kind " << k << " never written";
}

TEST(FlicDecoder, HeaderFieldsAndRefusedTypes)
{
    // FLI speeds count 1/70 second: 7 gives 7 * 1000 / 70 = 100 ms, and 0 is taken as 1, giving
    // 14. FLC speeds are milliseconds, with 0 raised to 1. Depth 1 gives (1 + 1) / 8 = 0 bytes per
    // pixel and depth 40 gives 5, and both are refused.
    struct Case {
        const char* name;
        uint16_t type;
        int depth;
        uint32_t speed;
        bool opens;
        int delay;
    } cases[] = {
        { "FLI speed 0 counts as 1", 0xAF11, 8, 0, true, 14 },
        { "FLI speed 7", 0xAF11, 8, 7, true, 100 },
        { "FLC speed in ms", 0xAF12, 8, 40, true, 40 },
        { "FLC speed 0", 0xAF12, 8, 0, true, 1 },
        { "unknown type", 0xAF13, 8, 10, false, 0 },
        { "type 0", 0, 8, 10, false, 0 },
        { "depth 1 has no bytes per pixel", 0xAF89, 1, 10, false, 0 },
        { "depth 40", 0xAF89, 40, 10, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h { c.type, 4, 2, c.depth, c.speed };
        // The single frame has no chunks, which is enough to open; the accepted cases depend on
        // the header alone.
        BufferFile file(file_bytes(h, { frame_bytes({}) }));
        flic_decoder decoder;
        ASSERT_EQ(decoder.open(&file, 0, 1), c.opens);
        if (c.opens) {
            EXPECT_EQ(decoder.delay(), c.delay);
            // Before the first decode the index is -1, so that the first decoded frame becomes 0.
            EXPECT_EQ(decoder.current_index(), -1);
        }
    }
    // One pixel over the limit on one side is enough for a refusal, however small the other side
    // is.
    Header wide { 0xAF12, flic_decoder::max_side + 1, 2, 8, 10 };
    BufferFile file(file_bytes(wide, {}));
    flic_decoder decoder;
    EXPECT_FALSE(decoder.open(&file, 0, 1));
}

namespace {

// A 16-bit animation of frames each filled with one colour, by raw rows.
struct Numbered {
    int frames;
    // The frames below are written as 12 pixels, which is 4 * 3, so a change of size here has to
    // be made there too.
    Header header { 0xAF44, 4, 3, 16, 100 };

    // One colour fills the frame, so reading a single pixel is enough to tell which frame is being
    // shown.
    uint32_t fill(int frame) const { return colour(static_cast<uint32_t>(frame) * 17 + 3, 2); }
    Bytes bytes() const
    {
        std::vector<Bytes> list;
        for (int f = 0; f < frames; ++f)
            list.push_back(frame_bytes({ raw_chunk(Image(12, fill(f)), 2) }));
        return file_bytes(header, list);
    }
};

} // namespace

TEST(FlicDecoder, MemoryModeLoopsOnlyWithTheLoopFlagAndStreamModeAlwaysWraps)
{
    const Numbered n { 3 };
    for (int stream : { 0, 1 }) {
        SCOPED_TRACE(stream ? "stream" : "memory");
        BufferFile file(n.bytes());
        flic_decoder decoder;
        ASSERT_TRUE(decoder.open(&file, stream, 1));
        Destination out(4, 3, 32);
        std::vector<int> indexes;
        std::vector<uint32_t> colours;
        // Five decodes of three frames go two past the end, enough to tell stopping at the last
        // frame from wrapping round.
        for (int i = 0; i < 5; ++i) {
            decoder.decode_next_frame(out.bytes.data(), out.pitch, 32);
            indexes.push_back(decoder.current_index());
            colours.push_back(out.pixels()[0]);
        }
        if (stream)
            EXPECT_EQ(indexes, (std::vector<int> { 0, 1, 2, 0, 1 }));
        else
            EXPECT_EQ(indexes, (std::vector<int> { 0, 1, 2, 2, 2 }));
        const int last = stream ? 1 : 2;
        // In memory mode the two decodes past the end leave the last picture in the buffer as well
        // as the index at 2.
        EXPECT_EQ(colours.back(), shown(n.fill(last), 2, 32));
        decoder.set_loop(1);
        decoder.decode_next_frame(out.bytes.data(), out.pitch, 32);
        // Setting the flag after the end was reached still works: memory mode goes from 2 back to
        // 0, while stream mode, already wrapped to 1, just moves on to 2.
        EXPECT_EQ(decoder.current_index(), stream ? 2 : 0);
        EXPECT_EQ(out.pixels()[0], shown(n.fill(stream ? 2 : 0), 2, 32));
    }
}

TEST(FlicDecoder, SeekingRewindsWithoutDrawingAndDecodesBackwardsFromTheFirstFrame)
{
    // Frame 2 is a delta on frame 1, so frame 2 shown after frame 3 needs frame 1 first.
    const int w = 6, h = 4;
    const Image one = picture(w, h, 1, 2), three = picture(w, h, 3, 2);
    Image two = one;
    two[0] = colour(99, 2);
    const Header header { 0xAF44, w, h, 16, 10 };
    // The second frame sends a single pixel, the first one. Drawn straight over frame 3 it would
    // leave 23 wrong pixels, so the picture check below shows whether the decoder really went back
    // to frame 1.
    const Bytes bytes = file_bytes(header, { frame_bytes({ raw_chunk(one, 2) }),
                                             frame_bytes({ sparse_chunk(sparse_data(two, w, { { 0, 0, 1, 1 } }, 2), true) }),
                                             frame_bytes({ raw_chunk(three, 2) }) });
    for (int stream : { 0, 1 }) {
        SCOPED_TRACE(stream ? "stream" : "memory");
        BufferFile file(bytes);
        flic_decoder decoder;
        ASSERT_TRUE(decoder.open(&file, stream, 1));
        Destination out(w, h, 16);
        // Seeking counts frames from 1 while current_index counts from 0, so asking for 3 gives
        // index 2.
        EXPECT_EQ(decoder.seek_frame(3, out.bytes.data(), out.pitch, 16), 1);
        EXPECT_EQ(decoder.current_index(), 2);
        expect_image(out.pixels(), Image(three.begin(), three.end()), w);
        EXPECT_EQ(decoder.seek_frame(2, out.bytes.data(), out.pitch, 16), 1);
        EXPECT_EQ(decoder.current_index(), 1);
        Image want;
        for (uint32_t c : two)
            want.push_back(shown(c, 2, 16));
        expect_image(out.pixels(), want, w);
        const std::vector<uint8_t> before = out.bytes;
        // Frame 0 means "before the first": the index returns to -1 and the buffer is left as it
        // was, so the old picture stays up until the next decode.
        EXPECT_EQ(decoder.seek_frame(0, out.bytes.data(), out.pitch, 16), 1);
        EXPECT_EQ(decoder.current_index(), -1);
        EXPECT_EQ(out.bytes, before);
        // A number past the end stops at the last frame here; the player's own seek, tested
        // further down, rewinds instead.
        EXPECT_EQ(decoder.seek_frame(9, out.bytes.data(), out.pitch, 16), 1);
        EXPECT_EQ(decoder.current_index(), 2);
    }
}

TEST(FlicDecoder, SparseBlocksListTheirRectanglesAndPixelLzMayEndAtOnce)
{
    const int w = 8, h = 6;
    const Image image = picture(w, h, 2, 2);
    // A chunk marked as a whole frame whose first command, 16 followed by a zero word, is already
    // the end. It draws nothing, so the picture from the sparse frame has to stay in place.
    Chunk ends { 35, { 1, 0, 0, 0 } };
    put16(ends.data, w);
    put16(ends.data, h);
    ends.data.push_back(16);
    put16(ends.data, 0);
    ends.data.push_back(1); // never read
    const Bytes bytes = file_bytes(
        { 0xAF44, w, h, 16, 10 },
        { frame_bytes({ sparse_chunk(sparse_data(image, w, { { 1, 1, 2, 3 }, { 5, 0, 3, 6 } }, 2), false) }),
          frame_bytes({ ends }) });
    BufferFile file(bytes);
    flic_decoder decoder;
    ASSERT_TRUE(decoder.open(&file, 0, 1));
    Destination out(w, h, 16);
    decoder.decode_next_frame(out.bytes.data(), out.pitch, 16);
    ASSERT_EQ(decoder.changed_rects().size(), 2u);
    const RECT a = decoder.changed_rects()[0], b = decoder.changed_rects()[1];
    // Blocks are written as x, y, width, height but reported as edges, with right and bottom just
    // outside: { 1, 1, 2, 3 } gives right 1 + 2 = 3 and bottom 1 + 3 = 4.
    EXPECT_EQ(std::vector<LONG>({ a.left, a.top, a.right, a.bottom }), std::vector<LONG>({ 1, 1, 3, 4 }));
    EXPECT_EQ(std::vector<LONG>({ b.left, b.top, b.right, b.bottom }), std::vector<LONG>({ 5, 0, 8, 6 }));
    const std::vector<uint8_t> before = out.bytes;
    decoder.decode_next_frame(out.bytes.data(), out.pitch, 16);
    EXPECT_EQ(out.bytes, before);
}

// Sparse blocks of a 32-bit animation take their pixel size from the
// destination's bits; bits outside 16, 24 and 32 must not make pixels of one
// byte that are written four bytes wide.
TEST(FlicDecoder, ADestinationOfOtherBitsGetsNothingPastItsRows)
{
    const int w = 8, h = 4;
    const Image image = picture(w, h, 3, 4);
    const Bytes bytes = file_bytes({ 0xAF89, w, h, 32, 10 },
                                   { frame_bytes({ sparse_chunk(sparse_data(image, w, { { 0, 0, w, h } }, 4), true) }) });
    for (int bits : { 8, 15 }) {
        SCOPED_TRACE(bits);
        BufferFile file(bytes);
        flic_decoder decoder;
        ASSERT_TRUE(decoder.open(&file, 0, 1));
        // Rows of one byte a pixel, then bytes that are no row's.
        std::vector<uint8_t> destination(static_cast<size_t>(w) * h + 16, 0xAA);
        // The rows take 8 * 4 = 32 bytes and 16 marker bytes follow. Written four bytes wide, the
        // last row alone would start at 24 and reach 56, over the markers. What lands inside the
        // rows is left open.
        decoder.decode_next_frame(destination.data(), w, bits);
        EXPECT_EQ(std::vector<uint8_t>(destination.end() - 16, destination.end()), std::vector<uint8_t>(16, 0xAA));
    }
}

// GIMP ends every line of its byte deltas with a packet one byte past the
// row: the packet is clipped to its row and the frame goes on.
TEST(FlicDecoder, ADeltaPacketPastItsRowIsClippedAndTheFrameGoesOn)
{
    const Animation a = gimp_deltas();
    const int w = a.header.width;
    BufferFile file(file_bytes(a.header, a.frames));
    flic_decoder decoder;
    ASSERT_TRUE(decoder.open(&file, 0, 1));
    Destination out(w, a.header.height, 32);
    for (size_t f = 0; f < a.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        // Rows are 10 bytes and the packets 11. The frame must still report success, and the extra
        // byte must not land in the first column of the next row, which the picture check would
        // show.
        ASSERT_EQ(decoder.decode_next_frame(out.bytes.data(), out.pitch, 32), 0);
        expect_image(out.pixels(), expected(a, f, 32), w);
    }
}

// FFmpeg's FLIC reader, written by others, reads the same files: every frame
// decoded here equals its picture, and the frame counts agree. Files of the
// chunk types both read; 16-bit files compare the file's own words. A 6-bit
// palette value is multiplied by 4 here (63 gives 252) and scaled to the whole
// byte by FFmpeg (63 gives 255): its top six bits are compared.
TEST(FlicDecoder, FramesEqualFfmpegsReadingOfTheSameFile)
{
    // Keeps the first count frames of an animation, cutting the lists together so they stay in
    // step. The truecolor cases are cut to three because their fourth and fifth frames are
    // zlib-wrapped. Palettes are left alone when empty, since resizing would add blank ones.
    const auto first = [](Animation a, size_t count) {
        a.frames.resize(count);
        a.images.resize(count);
        if (!a.palettes.empty())
            a.palettes.resize(count);
        return a;
    };
    const Animation cases[] = {
        eight_bit_fli(),
        gimp_deltas(),
        eight_bit_flc_rows_of_words(),
        first(truecolor(0xAF12, 16), 3),
        first(truecolor(0xAF12, 24), 3),
    };
    for (const Animation& a : cases) {
        SCOPED_TRACE(a.name);
        const Bytes bytes = file_bytes(a.header, a.frames);
        const FfmpegFrames theirs = ffmpeg_frames(bytes);
        // When FFmpeg cannot open the file it reports zero packets, so this stops the case here
        // instead of letting it pass with nothing compared.
        ASSERT_EQ(theirs.packets, static_cast<int>(a.frames.size())) << "FFmpeg did not read the file";
        EXPECT_EQ(theirs.refused, 0);
        ASSERT_EQ(theirs.pictures.size(), a.frames.size());
        SCOPED_TRACE(std::string("FFmpeg's pixels: ") + av_get_pix_fmt_name(theirs.format));
        // The destination follows the pixel form FFmpeg chose, so that both sides are compared at
        // the same precision.
        const int bits = sixteen_bit(theirs) ? 16 : 32;
        BufferFile file(bytes);
        flic_decoder decoder;
        ASSERT_TRUE(decoder.open(&file, 0, 1));
        EXPECT_EQ(decoder.frame_count(), theirs.packets);
        ASSERT_EQ(theirs.width, a.header.width);
        ASSERT_EQ(theirs.height, a.header.height);
        const bool six_bit = a.header.type == 0xAF11;
        Destination out(a.header.width, a.header.height, bits);
        for (size_t f = 0; f < a.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f + 1));
            ASSERT_EQ(decoder.decode_next_frame(out.bytes.data(), out.pitch, bits), 0);
            Image want = theirs.pictures[f];
            // FFmpeg's 16-bit words are expanded as 5-6-5 although it names them RGB555, because
            // they are the file's own words. For a 6-bit palette the mask clears the two low bits
            // of each component, so 255 becomes 252.
            for (uint32_t& p : want)
                p = bits == 16 ? expand565(static_cast<uint16_t>(p)) : six_bit ? p & 0xFFFCFCFCu : p;
            expect_image(out.pixels(), want, a.header.width);
        }
    }
}

TEST(FlicDecoder, AViolationEndsOnlyItsFrame)
{
    const int w = 6, h = 4;
    const Image one = picture(w, h, 1, 4), two = picture(w, h, 2, 4);
    Chunk outside { 34, {} };
    // A block reaching beyond the frame after a chunk that decoded.
    const Bytes blocks = sparse_data(Image(64, 0xFF000000u), 8, { { 0, 0, 8, 8 } }, 4);
    outside = sparse_chunk(blocks, true);
    const Bytes bytes = file_bytes({ 0xAF89, w, h, 32, 10 },
                                   { frame_bytes({ raw_chunk(one, 4), outside, raw_chunk(two, 4) }),
                                     frame_bytes({ raw_chunk(two, 4) }) });
    BufferFile file(bytes);
    flic_decoder decoder;
    ASSERT_TRUE(decoder.open(&file, 0, 1));
    Destination out(w, h, 32);
    decoder.decode_next_frame(out.bytes.data(), out.pitch, 32);
    // The chunk before the bad one stays drawn and the one after it is not reached, or the second
    // picture would show. The next frame then decodes in full, so the failure does not stick to
    // the decoder.
    expect_image(out.pixels(), one, w);
    decoder.decode_next_frame(out.bytes.data(), out.pitch, 32);
    expect_image(out.pixels(), two, w);
}

namespace {

// Overwrites four bytes, lowest first, in its own copy, so one good file can be the base for many
// broken ones. An offset past the end throws, which catches a wrong position in the test itself.
Bytes with32(Bytes b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

Bytes with16(Bytes b, size_t at, uint32_t v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
    return b;
}

Bytes one_chunk_file(const Header& h, const Chunk& c)
{
    return file_bytes(h, { frame_bytes({ c }) });
}

// The stated unpacked size is written apart from the stream, so the two can be made to disagree.
Chunk packed(uint16_t type, uint32_t stated, const Bytes& stream)
{
    Chunk c { type, {} };
    put32(c.data, stated);
    append(c.data, stream);
    return c;
}

// Writes the chunk's header and then the given command bytes as they are. When whole is false,
// rect needs four values: left, top, right and bottom, the last two included, so { 0, 0, 7, 3 } is
// the full 8 by 4 frame. The header sizes can be given wrong on purpose.
Chunk lz_chunk(std::initializer_list<int> bytes, int width, int height, bool whole = true,
               std::initializer_list<int> rect = {})
{
    Chunk c { 35, { static_cast<uint8_t>(whole ? 1 : 0), 0, 0, 0 } };
    put16(c.data, static_cast<uint32_t>(width));
    put16(c.data, static_cast<uint32_t>(height));
    if (!whole) {
        put16(c.data, 1);
        for (int v : rect)
            put16(c.data, static_cast<uint32_t>(v));
    }
    for (int b : bytes)
        c.data.push_back(static_cast<uint8_t>(b));
    return c;
}

std::vector<std::pair<std::string, Bytes>> malformed_files()
{
    std::vector<std::pair<std::string, Bytes>> list;
    const Header h8 { 0xAF12, 8, 4, 8, 10 }, h16 { 0xAF44, 8, 4, 16, 10 }, h32 { 0xAF89, 8, 4, 32, 10 };
    const Image image = picture(8, 4, 1, 4);
    // The offsets patched below belong to this layout: the file header fills 128 bytes, with the
    // type at 4, frame count at 6, width at 8, height at 10 and the first frame's offset at 80.
    // The first frame starts at 128 with its chunk count at 134, and its first chunk starts at
    // 144. Both frames hold two chunks, so errors can fall between chunks as well.
    const Bytes good = file_bytes(h32, { frame_bytes({ raw_chunk(image, 4), truecolor_run_chunk(image, 8, 4, 4) }),
                                         frame_bytes({ sparse_chunk(sparse_data(image, 8, { { 0, 0, 8, 4 } }, 4), true),
                                                       zlib_chunk(raw_chunk(image, 4)) }) });
    // Header fields.
    list.push_back({ "file size field of 4 GiB", with32(good, 0, 0xFFFFFFFF) });
    list.push_back({ "file size field below the first frame", with32(good, 0, 3) });
    list.push_back({ "first frame beyond the file", with32(good, 80, 0x7FFFFFF0) });
    list.push_back({ "first frame inside the header", with32(good, 80, 6) });
    list.push_back({ "65535 frames", with16(good, 6, 0xFFFF) });
    // The fields ask for 67 million pixels with data for 32. The fuzz entry gives up above 2^20
    // pixels before it makes a frame buffer.
    list.push_back({ "width and height 8192", with16(with16(good, 8, 8192), 10, 8192) });
    list.push_back({ "width 0", with16(good, 8, 0) });
    list.push_back({ "header only", Bytes(good.begin(), good.begin() + 128) });
    list.push_back({ "short header", Bytes(good.begin(), good.begin() + 60) });
    // Frames and chunks.
    list.push_back({ "frame size 0", with32(good, 128, 0) });
    // One byte less than the 16-byte frame header; the chunk size of 5 below is likewise one less
    // than a chunk's 6-byte header.
    list.push_back({ "frame size 15", with32(good, 128, 15) });
    list.push_back({ "frame size 4 GiB", with32(good, 128, 0xFFFFFFFF) });
    list.push_back({ "65535 sub-chunks", with16(good, 134, 0xFFFF) });
    list.push_back({ "chunk size 0", with32(good, 144, 0) });
    list.push_back({ "chunk size 5", with32(good, 144, 5) });
    list.push_back({ "chunk size 4 GiB", with32(good, 144, 0xFFFFFFFF) });
    // Cutting at every third length puts the end inside frame headers, chunk headers and pixel
    // data in turn, without naming the places.
    for (size_t cut = 129; cut < good.size(); cut += 3)
        list.push_back({ "cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut) });
    // Classic chunks.
    list.push_back({ "byte run beyond the row", one_chunk_file(h8, { 15, { 2, 100, 1, 100, 2 } }) });
    list.push_back({ "byte run literal beyond the row", one_chunk_file(h8, { 15, { 1, 0x80, 1, 2 } }) });
    list.push_back({ "byte delta below the frame", one_chunk_file(h8, { 12, { 200, 0, 1, 0, 1, 0, 3, 9, 9, 9 } }) });
    list.push_back({ "byte delta 65535 lines", one_chunk_file(h8, { 12, { 0, 0, 0xFF, 0xFF, 1, 250, 3, 1, 2, 3 } }) });
    // Skipping 7 pixels and then repeating one twice (0xFE is -2) ends at 9 in a row of 8, one
    // pixel too far.
    list.push_back({ "byte delta skip beyond", one_chunk_file(h8, { 12, { 0, 0, 1, 0, 1, 7, 0xFE, 5 } }) });
    // 0xC000 read as a signed word is -16384, a skip of 16384 lines in a frame of 4. The packet
    // after it would land far below the frame if the line were not checked again.
    list.push_back({ "word delta skips below the frame", one_chunk_file(h8, { 7, { 1, 0, 0x00, 0xC0, 1, 0, 0, 1, 1, 1 } }) });
    // 0xFFF0 skips 16 lines, and 0x8009 then sets the last byte of a row to 9. That write belongs
    // to no packet, so it needs its own check of the line.
    list.push_back({ "word delta last byte below the frame",
                     one_chunk_file(h8, { 7, { 2, 0, 0xF0, 0xFF, 0x09, 0x80, 0, 0 } }) });
    // The first packet ends exactly at the row's end, 6 + 2 = 8, and the second then repeats a
    // word 127 times from there.
    list.push_back({ "word delta packets beyond the row", one_chunk_file(h8, { 7, { 1, 0, 2, 0, 6, 1, 1, 1, 0, 0x81, 3, 3 } }) });
    list.push_back({ "word delta 65535 lines", one_chunk_file(h8, { 7, { 0xFF, 0xFF, 0, 0 } }) });
    // A packet count of 0 stands for 256 colours, so this asks for 65535 full palettes out of
    // three bytes of data.
    list.push_back({ "palette 65535 packets of 256", one_chunk_file(h8, { 4, { 0xFF, 0xFF, 0, 0, 1, 2, 3 } }) });
    list.push_back({ "palette skip beyond 256", one_chunk_file(h8, { 11, { 2, 0, 250, 20, 1, 2, 3, 200, 1, 4, 5, 6 } }) });
    list.push_back({ "16-bit word delta into a 32-bit destination", one_chunk_file(h16, { 7, { 1, 0, 1, 0, 0, 1, 1, 1 } }) });
    // Truecolor chunks.
    list.push_back({ "truecolor run beyond the row", one_chunk_file(h16, { 25, { 1, 100, 1, 2 } }) });
    list.push_back({ "truecolor literal beyond the row", one_chunk_file(h16, { 25, { 1, 0x81, 1, 2 } }) });
    list.push_back({ "4-byte run of 32767", one_chunk_file(h32, { 25, { 1, 0xFF, 0x7F, 1, 2, 3, 4 } }) });
    // 0x8000 as a signed 16-bit count is -32768, whose opposite does not fit in 16 bits, so
    // turning it positive needs a wider type.
    list.push_back({ "4-byte literal of 32768", one_chunk_file(h32, { 25, { 1, 0x00, 0x80, 1, 2, 3, 4 } }) });
    list.push_back({ "truecolor delta beyond", one_chunk_file(h16, { 27, { 1, 0, 1, 0, 7, 2, 1, 1, 1, 1 } }) });
    list.push_back({ "truecolor delta skip below", one_chunk_file(h16, { 27, { 2, 0, 0, 0xC0, 1, 0, 0, 1, 1, 1 } }) });
    list.push_back({ "uncompressed rows short", one_chunk_file(h32, { 16, { 1, 2, 3, 4, 5 } }) });
    // Packed chunks.
    const Bytes inner = chunk_bytes(raw_chunk(image, 4));
    // The three packed chunk types go through the same set of faults around one valid inner chunk;
    // 34 is packed with LZO and the others with deflate. The stated sizes run from 0 to nearly 4
    // GiB, and 20 is too small for the 128 bytes of pixels inside.
    for (uint16_t type : { 31, 33, 34 }) {
        const std::string t = std::to_string(type);
        const Bytes payload = type == 34 ? lzo_bytes(inner) : deflate_bytes(inner);
        list.push_back({ t + " stating 4 GiB", one_chunk_file(h32, packed(type, 0xFFFFFFF0u, payload)) });
        list.push_back({ t + " stating 3 GiB", one_chunk_file(h32, packed(type, 0xC0000000u, payload)) });
        list.push_back({ t + " stating less than it holds", one_chunk_file(h32, packed(type, 20, payload)) });
        list.push_back({ t + " stating 0", one_chunk_file(h32, packed(type, 0, payload)) });
        list.push_back({ t + " corrupt stream", one_chunk_file(h32, packed(type, 200, Bytes(40, 0xA5))) });
        list.push_back({ t + " cut stream", one_chunk_file(h32, packed(type, 200, Bytes(payload.begin(), payload.begin() + payload.size() / 2))) });
        list.push_back({ t + " no size", one_chunk_file(h32, { type, { 1, 2 } }) });
    }
    list.push_back({ "zlib wrapping a zlib chunk", one_chunk_file(h32, zlib_chunk(zlib_chunk(raw_chunk(image, 4)))) });
    // The unpacked data is six bytes, a bare chunk header claiming 4 GiB, so the inner size needs
    // the same checks as one read from the file.
    list.push_back({ "zlib inner size 4 GiB", one_chunk_file(h32, packed(31, 6, deflate_bytes(with32(Bytes(6, 0), 0, 0xFFFFFFFF)))) });
    const auto sparse_of = [](std::initializer_list<uint32_t> words, Bytes rows) {
        Bytes b;
        for (uint32_t w : words)
            put32(b, w);
        append(b, rows);
        return b;
    };
    // Position and size each pack two 16-bit values, x or width low and y or height high. This
    // block starts at 7,3 and is 4 by 2, so it reaches column 11 and row 5 in an 8 by 4 frame.
    list.push_back({ "sparse block beyond the frame", one_chunk_file(h16, sparse_chunk(sparse_of({ 1, 0, 7 | 3 << 16, 4 | 2 << 16 }, Bytes(40, 2)), true)) });
    // At 65535 plus a width of 1 the right edge is 65536, which becomes 0 if the sum is kept in 16
    // bits and would then look inside the frame.
    list.push_back({ "sparse block at 65535", one_chunk_file(h16, sparse_chunk(sparse_of({ 1, 0, 0xFFFFFFFF, 1 | 1 << 16 }, Bytes(40, 1)), true)) });
    list.push_back({ "sparse 4 billion blocks", one_chunk_file(h16, sparse_chunk(sparse_of({ 0xFFFFFFFF, 0, 0, 1 | 1 << 16 }, { 1, 1, 1 }), false)) });
    list.push_back({ "sparse pixels beyond the block", one_chunk_file(h32, sparse_chunk(sparse_of({ 1, 0, 0, 2 | 1 << 16 }, Bytes(40, 3)), true)) });
    list.push_back({ "sparse rows cut", one_chunk_file(h32, sparse_chunk(sparse_of({ 1, 0, 0, 8 | 4 << 16 }, { 2, 1, 1, 1 }), true)) });
    // Pixel LZ.
    list.push_back({ "LZ wider than the frame", one_chunk_file(h16, lz_chunk({ 1, 1, 1 }, 9, 4)) });
    list.push_back({ "LZ taller than the frame", one_chunk_file(h16, lz_chunk({ 1, 1, 1 }, 8, 5)) });
    // Right and bottom are included, so 8 is one past the last column, 7.
    list.push_back({ "LZ rectangle outside", one_chunk_file(h16, lz_chunk({ 1, 1, 1 }, 8, 4, false, { 0, 0, 8, 1 })) });
    list.push_back({ "LZ rectangle inside out", one_chunk_file(h16, lz_chunk({ 1, 1, 1 }, 8, 4, false, { 3, 0, 1, 1 })) });
    // The rectangle count sits after the file header (128), the frame header (16), the chunk
    // header (6) and the eight bytes of flags, width and height: offset 158. One rectangle is
    // really there.
    list.push_back({ "LZ 65535 rectangles", with16(one_chunk_file(h16, lz_chunk({ 1, 1, 1 }, 8, 4, false, { 0, 0, 1, 1 })), 128 + 16 + 6 + 8, 0xFFFF) });
    list.push_back({ "LZ short match before the start", one_chunk_file(h16, lz_chunk({ 0xFC, 200 }, 8, 4)) });
    list.push_back({ "LZ match before the start", one_chunk_file(h16, lz_chunk({ 1, 1, 1, 33, 0xFC, 0xFF }, 8, 4)) });
    list.push_back({ "LZ far match before the start", one_chunk_file(h16, lz_chunk({ 17, 8, 0 }, 8, 4)) });
    list.push_back({ "LZ forward match beyond the end", one_chunk_file(h16, lz_chunk({ 0x41, 0x40 }, 8, 4, false, { 0, 0, 7, 3 })) });
    list.push_back({ "LZ vertical copy above the frame", one_chunk_file(h16, lz_chunk({ 25, 0x20, 0 }, 8, 4)) });
    list.push_back({ "LZ vertical copy below the frame", one_chunk_file(h16, lz_chunk({ 31, 0x0C, 0 }, 8, 4, false, { 0, 0, 7, 3 })) });
    list.push_back({ "LZ vertical distance -1", one_chunk_file(h16, lz_chunk({ 1, 1, 1, 25, 0, 0 }, 8, 4)) });
    list.push_back({ "LZ literal run longer than the frame", one_chunk_file(h16, lz_chunk({ 0, 0, 0, 0, 9, 1, 2, 3, 4 }, 8, 4)) });
    // Each zero byte lengthens the match by 255, so 70000 of them ask for about 17.8 million
    // pixels in a frame of 32. The length has to be held against the room left before copying
    // starts.
    Bytes zeros(70000, 0);
    zeros.push_back(5);
    Chunk long_match = lz_chunk({ 1, 1, 1, 32 }, 8, 4);
    append(long_match.data, zeros);
    put16(long_match.data, 1 << 2);
    list.push_back({ "LZ match of 17 million pixels", one_chunk_file(h16, long_match) });
    list.push_back({ "LZ extension cut", one_chunk_file(h16, lz_chunk({ 0, 0, 0 }, 8, 4)) });
    list.push_back({ "LZ pixels cut", one_chunk_file(h16, lz_chunk({ 5, 1 }, 8, 4)) });
    list.push_back({ "LZ header cut", one_chunk_file(h16, { 35, { 1, 0, 0 } }) });
    list.push_back({ "LZ 24-bit into 16", one_chunk_file({ 0xAF88, 8, 4, 24, 10 }, lz_chunk({ 2, 1, 2, 3, 4, 5, 6 }, 8, 4)) });
    return list;
}

} // namespace

TEST(FlicDecoder, MalformedFilesDecodeCleanly)
{
    for (const auto& [name, bytes] : malformed_files()) {
        SCOPED_TRACE(name);
        // The entry returns 0 whether a file is refused or decoded, so this comparison says
        // little; what counts is that the call comes back without a crash, a hang or a sanitizer
        // report.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

// --- the player on the Direct3D stand-in ---------------------------------------------

class FlicPlayerTest : public yarro3d_test::EngineTest {
protected:
    void SetUp() override
    {
        // The base must be ready before a device can be made, and the engine must exist before its
        // surface library and renderer can be fetched. A fatal failure here keeps the test body
        // from running.
        EngineTest::SetUp();
        IDirect3DDevice8* device = make_device();
        ASSERT_NE(device, nullptr);
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        surfaces = yarro3d::current_surface_library();
        renderer = yarro3d::root::instance().get_current_engine()->get_renderer();
        ASSERT_NE(surfaces, nullptr);
    }

    Image surface_pixels(IDirect3DSurface8* surface)
    {
        D3DSURFACE_DESC d {};
        surface->GetDesc(&d);
        D3DLOCKED_RECT locked {};
        Image out;
        // A surface that cannot be locked gives an empty picture, which then fails expect_image on
        // its size.
        if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            return out;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x) {
                // Rows are stepped by the locked pitch, which may be larger than the pixels of a
                // row.
                const uint8_t* p = static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch;
                out.push_back(d.Format == D3DFMT_R5G6B5 ? expand565(static_cast<uint16_t>(p[x * 2] | p[x * 2 + 1] << 8))
                                                        : reinterpret_cast<const uint32_t*>(p)[x]);
            }
        surface->UnlockRect();
        return out;
    }

    yarro3d::surface_library* surfaces = nullptr;
    yarro3d::renderer* renderer = nullptr;
};

TEST_F(FlicPlayerTest, TheSurfaceFormatFollowsTheDepthAndTheColourKey)
{
    // A 16-bit file normally gets a 16-bit surface, but R5G6B5 has no alpha to make the keyed
    // pixels transparent, so a colour key moves it to A8R8G8B8. A 32-bit file has its own alpha
    // and its key flag is ignored.
    struct Case {
        const char* name;
        Header header;
        D3DFORMAT format;
        bool key;
    } cases[] = {
        { "8-bit", { 0xAF12, 4, 2, 8, 10 }, D3DFMT_A8R8G8B8, false },
        { "15-bit", { 0xAF44, 4, 2, 15, 10 }, D3DFMT_R5G6B5, false },
        { "16-bit", { 0xAF44, 4, 2, 16, 10 }, D3DFMT_R5G6B5, false },
        { "16-bit with key", { 0xAF44, 4, 2, 16, 10, true, { 255, 0, 255 } }, D3DFMT_A8R8G8B8, true },
        { "32-bit", { 0xAF89, 4, 2, 32, 10 }, D3DFMT_A8R8G8B8, false },
        { "32-bit with a key flag", { 0xAF89, 4, 2, 32, 10, true, { 255, 0, 255 } }, D3DFMT_A8R8G8B8, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bpp = (c.header.depth + 1) / 8;
        const Image image = picture(4, 2, 3, bpp);
        BufferFile file(file_bytes(c.header, { frame_bytes({ raw_chunk(image, bpp) }) }));
        yarro3d::flic_player player;
        ASSERT_EQ(player.open(&file, surfaces, renderer, 0, 0), 0);
        EXPECT_EQ(player.format(), c.format);
        EXPECT_EQ(surfaces->get_format(player.surface_id()), c.format);
        EXPECT_EQ(player.has_color_key(), c.key);
        if (c.key) {
            EXPECT_EQ(player.color_key(), 0xFFFF00FFu);
        }
        // The player counts from 1 and already says 1 after opening, before a frame has been
        // drawn, while the decoder's index is still -1.
        EXPECT_EQ(player.current_frame(), 1);
        player.decode_next_frame();
        EXPECT_TRUE(player.new_frame());
        // The 8-bit file carries no palette chunk, so there are no stated colours to compare with.
        if (bpp != 1) {
            Image want;
            for (uint32_t p : image)
                want.push_back(shown(p, bpp, c.format == D3DFMT_R5G6B5 ? 16 : 32));
            expect_image(surface_pixels(player.surface()), want, 4);
        }
        // The id is kept because closing gives the surface up. The library's record can still be
        // looked up by it afterwards and must hold no surface.
        const int id = player.surface_id();
        player.close();
        EXPECT_EQ(surfaces->record(id)->surface, nullptr);
    }
}

TEST_F(FlicPlayerTest, SeekingOutOfRangeRewindsAndAFailedOpenLeavesNoSurface)
{
    const Numbered n { 4 };
    BufferFile file(n.bytes());
    yarro3d::flic_player player;
    ASSERT_EQ(player.open(&file, surfaces, renderer, 1, 0), 0);
    player.seek_frame(3);
    EXPECT_EQ(player.current_frame(), 3);
    EXPECT_EQ(surface_pixels(player.surface())[0], n.fill(2));
    // Frame 5 of 4 sends the player back to the start, not to the last frame. Nothing is drawn by
    // this; the decode that follows brings up the first picture.
    player.seek_frame(5);
    EXPECT_EQ(player.current_frame(), 1);
    EXPECT_EQ(player.decoder()->current_index(), -1);
    player.decode_next_frame();
    EXPECT_EQ(surface_pixels(player.surface())[0], n.fill(0));

    // Offset 4 is the file type, and 0x1234 is not a known one, so the header is refused while the
    // rest of the file is in order.
    BufferFile refused(with16(n.bytes(), 4, 0x1234));
    const int before = surfaces->surface_count();
    // The player answers 0 for success and 1 for failure, the reverse of the decoder's open. The
    // old animation was still open, so this also shows that a refused file does not leave the
    // earlier surface in the player.
    EXPECT_EQ(player.open(&refused, surfaces, renderer, 0, 0), 1);
    EXPECT_EQ(player.error(), 1);
    EXPECT_EQ(player.surface(), nullptr);
    EXPECT_EQ(surfaces->surface_count(), before);
}

TEST_F(FlicPlayerTest, AFlicPictureIsItsFirstFrame)
{
    struct Case {
        const char* path;
        bool flic;
    } cases[] = { { "anim/walk.FLC", true }, { "scene.pin", true }, { ".fl", false },
        // Only the file's extension counts, not a folder's name.
        { "garden.flowers/walk.fli", true }, { "garden.flowers/rose.png", false }, { "a.fli/b.flc.png", false } };
    const Image one = picture(5, 3, 1, 4), two = picture(5, 3, 2, 4);
    const Bytes bytes = file_bytes({ 0xAF89, 5, 3, 32, 10 },
                                   { frame_bytes({ raw_chunk(one, 4) }), frame_bytes({ raw_chunk(two, 4) }) });
    // The data is the same valid FLIC for each path, so the name alone decides.
    // "garden.flowers/rose.png" has ".fl" in its folder, which must not count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BufferFile file(bytes, c.path);
        yarro3d::picture p;
        p.load(&file, surfaces, renderer);
        if (!c.flic) {
            EXPECT_EQ(p.surface, nullptr);
            // Releasing a picture that never got a surface has to be allowed, since a caller may
            // clean up without checking whether the load worked.
            p.release(surfaces);
            continue;
        }
        ASSERT_NE(p.surface, nullptr);
        EXPECT_EQ(p.width, 5);
        EXPECT_EQ(p.height, 3);
        // The file's two frames differ, so a picture loaded one frame too far would be caught
        // here.
        expect_image(surface_pixels(p.surface), one, 5);
        const int id = p.id;
        p.release(surfaces);
        EXPECT_EQ(surfaces->record(id)->surface, nullptr);
    }
}
