/*
 * Draws facets, outline shapes and plain objects on a Direct3D 8 test device and compares the
 * pixels read back with colours worked out in the tests. A typical test builds an image from a
 * pixel function, puts it on a facet, draws one frame and checks it pixel by pixel or at chosen
 * points. Images too large for the view go through a fragment texture of 64 by 64 texels, which is
 * refilled as the facet moves, so several tests repeat a check on that path. Others check state
 * that never reaches the screen: texture coordinates, alpha tests, hooks, locks and shared vertex
 * buffers.
 */
#include "src/zel/facet.h"

#include "platform/win32/clipboard.h"
#include "src/zel/frag_texture.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/object3d.h"
#include "src/zel/polyline.h"
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>

using d3d8_test::near_color;
using namespace zel;
using zel::test::D3D8DeviceTest;
using zel::test::k_height;
using zel::test::k_width;

namespace {

/// A test pattern: every pixel of a picture differs from its neighbours.
std::uint32_t pattern(long x, long y)
{
    // Red steps by 13 per column and green by 29 per row, both modulo 256, so a picture that is
    // off by a single pixel fails an exact comparison. Pixel (1, 1) is 0xFF0D1D0E.
    return 0xFF000000u | static_cast<std::uint32_t>((x * 13) & 0xFF) << 16
        | static_cast<std::uint32_t>((y * 29) & 0xFF) << 8 | static_cast<std::uint32_t>(((x + y) * 7) & 0xFF);
}

// Writes 32 bits per pixel, so type must be a 32-bit format. A failed create is reported with
// EXPECT, because ASSERT returns without a value and can't be used in a function that returns one.
std::shared_ptr<BitmapImage> image_of(long width, long height, long type,
    const std::function<std::uint32_t(long, long)>& pixel)
{
    auto image = std::make_shared<BitmapImage>();
    EXPECT_TRUE(image->create(width, height, type));
    for (long y = 0; y < height; ++y) {
        // The row address is asked for anew on each line, because the rows in memory can be longer
        // than the image is wide.
        auto* row = reinterpret_cast<std::uint32_t*>(image->pixmap(y));
        for (long x = 0; x < width; ++x)
            row[x] = pixel(x, y);
    }
    return image;
}

/// The colour scaled by a factor, alpha opaque.
D3DCOLOR scaled(std::uint32_t colour, float factor)
{
    auto channel = [&](int shift) {
        // Rounds to the nearest value: 200 at a factor of 127/255 is 99.6 and becomes 100.
        return static_cast<std::uint32_t>(std::lround(static_cast<float>((colour >> shift) & 0xFF) * factor));
    };
    return 0xFF000000u | channel(16) << 16 | channel(8) << 8 | channel(0);
}

class FacetTest : public D3D8DeviceTest {
protected:
    /// Draws one frame on black, through what draw does, and returns its pixels.
    std::vector<D3DCOLOR> render_frame(const std::function<void()>& draw)
    {
        EXPECT_TRUE(device->begin_frame(true, 255, 0, 0, 0));
        EXPECT_TRUE(device->begin_scene());
        device->begin_2D_mode();
        draw();
        device->end_scene();
        // The pixels are read after the scene is closed, when the picture is complete, and before
        // end_frame, while the frame is still open.
        std::vector<D3DCOLOR> pixels = frame();
        device->end_frame();
        return pixels;
    }

    /// Checks every pixel: expected gives the colour of a pixel, or nothing for black.
    void expect_frame(const std::vector<D3DCOLOR>& pixels, const std::function<D3DCOLOR(long, long)>& expected,
        int tolerance = 0)
    {
        // Only the first five wrong pixels are printed, since a shifted picture would otherwise
        // give thousands of messages; the count goes on and the final check reports the total.
        int misses = 0;
        for (long y = 0; y < k_height; ++y)
            for (long x = 0; x < k_width; ++x) {
                const D3DCOLOR want = expected(x, y);
                if (!near_color(at(pixels, x, y), want, tolerance) && ++misses <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << at(pixels, x, y)
                                  << ", not " << want;
            }
        EXPECT_EQ(misses, 0);
    }

    static bool within(long x, long y, long left, long top, long width, long height)
    {
        // The right and bottom edges are outside: left 10 and width 16 cover x from 10 to 25.
        return x >= left && x < left + width && y >= top && y < top + height;
    }
};

}

TEST_F(FacetTest, ShowsItsImageAtItsPlaceAndFadesByItsAlpha)
{
    auto facet = std::make_shared<Facet>();
    // With true as the second argument the facet takes the size of the image, as the next check
    // shows.
    facet->put_image(image_of(16, 8, pixel_x8r8g8b8, pattern), true);
    EXPECT_EQ(facet->get_size(), (std::pair<long, long>(16, 8)));
    ASSERT_TRUE(facet->get_texture());
    EXPECT_FALSE(facet->get_frag()->used());
    facet->set_topleft(10, 20);
    auto expected = [](float factor) {
        // The factor is captured by value because the returned function outlives the call that
        // made it.
        return [factor](long x, long y) -> D3DCOLOR {
            return within(x, y, 10, 20, 16, 8) ? scaled(pattern(x - 10, y - 20), factor) : 0xFF000000u;
        };
    };
    expect_frame(render_frame([&] { facet->render(*device); }), expected(1.0f));

    facet->set_alpha(50); // 127 of 255
    EXPECT_EQ(facet->get_color().a, 127);
    // On black, blending amounts to scaling by alpha / 255; the tolerance of 2 leaves room for the
    // device's rounding.
    expect_frame(render_frame([&] { facet->render(*device); }), expected(127.0f / 255.0f), 2);

    facet->set_visible(false);
    expect_frame(render_frame([&] { facet->render(*device); }), [](long, long) { return 0xFF000000u; });
}

TEST_F(FacetTest, FacetsWithoutVerticesDrawNothing)
{
    auto shown = std::make_shared<Facet>();
    shown->put_image(image_of(8, 8, pixel_x8r8g8b8, [](long, long) { return 0xFF0000FFu; }), true);
    shown->set_topleft(40, 40);
    // Freed resources leave the facet without its quad, also when it gets a new image.
    auto freed = std::make_shared<Facet>();
    // Freeing comes before put_image on purpose: the facet then has a texture but no vertices to
    // draw it with.
    freed->free_resources();
    freed->put_image(image_of(8, 8, pixel_x8r8g8b8, [](long, long) { return 0xFF00FF00u; }), true);
    ASSERT_TRUE(freed->get_texture());
    // The green facet is drawn straight after the blue one. If it drew with the vertices still set
    // from there, the square at (40, 40) would turn green.
    expect_frame(render_frame([&] {
        shown->render(*device);
        freed->render(*device);
    }),
        [](long x, long y) -> D3DCOLOR { return within(x, y, 40, 40, 8, 8) ? 0xFF0000FFu : 0xFF000000u; });
}

TEST_F(FacetTest, ImagesWithAlphaBlendOverWhatLiesBelow)
{
    auto below = std::make_shared<Facet>();
    below->put_image(image_of(8, 8, pixel_x8r8g8b8, [](long, long) { return 0xFF0000C8u; }), true);
    auto above = std::make_shared<Facet>();
    // Left half opaque red, right half red at alpha 0x40.
    above->put_image(image_of(8, 8, pixel_a8r8g8b8, [](long x, long) { return x < 4 ? 0xFFC80000u : 0x40C80000u; }),
        true);
    below->set_topleft(4, 4);
    above->set_topleft(4, 4);
    const std::vector<D3DCOLOR> pixels = render_frame([&] {
        below->render(*device);
        above->render(*device);
    });
    // Screen x 5 is image column 1, in the opaque half, so nothing of the blue below may show
    // through.
    EXPECT_TRUE(near_color(at(pixels, 5, 6), 0xFFC80000u, 1)) << std::hex << at(pixels, 5, 6);
    const float a = 64.0f / 255.0f;
    // Alpha 0x40 is 64/255, about 0.251. Red gives 200 * 0.251 = 50 and the blue below 200 * 0.749
    // = 150, so the mixed colour is 0xFF320096.
    const D3DCOLOR mixed = 0xFF000000u | static_cast<std::uint32_t>(std::lround(200 * a)) << 16
        | static_cast<std::uint32_t>(std::lround(200 * (1 - a)));
    EXPECT_TRUE(near_color(at(pixels, 10, 6), mixed, 2)) << std::hex << at(pixels, 10, 6);
    EXPECT_EQ(at(pixels, 2, 2), 0xFF000000u);
}

TEST_F(FacetTest, LargeImagesAreDrawnSeamlesslyThroughTheFragmentTexture)
{
    const long width = 200, height = 150;
    std::shared_ptr<BitmapImage> image = image_of(width, height, pixel_x8r8g8b8, pattern);
    auto facet = std::make_shared<Facet>();
    facet->put_image(image, true);
    std::shared_ptr<FragTexture> frag = facet->get_frag();
    ASSERT_TRUE(frag->used());
    EXPECT_EQ(facet->get_size(), (std::pair<long, long>(width, height)));
    // The texture is much smaller than the 200 by 150 image, so it can hold only the part that is
    // in view.
    EXPECT_EQ(frag->tx_width(), 64);
    EXPECT_EQ(frag->tx_height(), 64);
    ASSERT_TRUE(facet->get_texture());
    EXPECT_EQ(facet->get_texture()->width(), 64);

    struct Place {
        long left, top;
    };
    // The places scroll the image in different directions. At (-137, -86) its last column, 199,
    // lands at x 62 and its last row, 149, at y 63; at (20, 10) it leaves a margin at the left and
    // top; at (-180, 5) only its last 20 columns remain. The comparison is exact, so a seam
    // between fragments would fail.
    for (const Place& place : { Place { 0, 0 }, Place { -50, -30 }, Place { -137, -86 }, Place { 20, 10 },
             Place { -180, 5 } }) {
        SCOPED_TRACE(testing::Message() << "at " << place.left << ", " << place.top);
        facet->set_topleft(place.left, place.top);
        expect_frame(render_frame([&] { facet->render(*device); }), [&](long x, long y) -> D3DCOLOR {
            return within(x, y, place.left, place.top, width, height) ? pattern(x - place.left, y - place.top)
                                                                       : 0xFF000000u;
        });
    }

    // A second large image of the same size refills the same texture.
    std::shared_ptr<Texture> texture = facet->get_texture();
    // The second picture is the first one moved by (3, 1), so texels left over from the first
    // would have the wrong colour.
    auto shifted = [](long x, long y) { return pattern(x + 3, y + 1); };
    facet->put_image(image_of(width, height, pixel_x8r8g8b8, shifted), true);
    EXPECT_EQ(facet->get_texture(), texture);
    facet->set_topleft(-40, -40);
    // At (-40, -40) the image reaches past the view on all sides, so no black case is needed.
    expect_frame(render_frame([&] { facet->render(*device); }),
        [&](long x, long y) -> D3DCOLOR { return shifted(x + 40, y + 40); });

    // A small image after a large one leaves fragment mode and is what shows.
    facet->put_image(image_of(8, 8, pixel_x8r8g8b8, [](long, long) { return 0xFF00FF00u; }), true);
    EXPECT_FALSE(frag->used());
    facet->set_topleft(2, 3);
    expect_frame(render_frame([&] { facet->render(*device); }),
        [&](long x, long y) -> D3DCOLOR { return within(x, y, 2, 3, 8, 8) ? 0xFF00FF00u : 0xFF000000u; });
}

// In fragment mode a crop picks the part of the source image to show, and clearing it must bring
// back both the full size and the full picture.
TEST_F(FacetTest, LargeImagesCropAndUncropThroughTheFragmentTexture)
{
    const long width = 200, height = 150;
    auto facet = std::make_shared<Facet>();
    facet->put_image(image_of(width, height, pixel_x8r8g8b8, pattern), true);
    ASSERT_TRUE(facet->get_frag()->used());
    facet->crop(30, 20, 16, 8);
    facet->set_topleft(5, 6);
    // The 16 by 8 part is drawn at its own size, not stretched over the former 200 by 150: screen
    // pixel (5, 6) shows image pixel (30, 20).
    expect_frame(render_frame([&] { facet->render(*device); }), [&](long x, long y) -> D3DCOLOR {
        return within(x, y, 5, 6, 16, 8) ? pattern(x - 5 + 30, y - 6 + 20) : 0xFF000000u;
    });

    // Without the crop the whole image shows again, over the whole view.
    facet->clear_crop();
    facet->set_topleft(-10, -12);
    expect_frame(render_frame([&] { facet->render(*device); }),
        [&](long x, long y) -> D3DCOLOR { return pattern(x + 10, y + 12); });
}

TEST_F(FacetTest, FragmentModeFollowsTheView)
{
    struct Size {
        int w, h;
        bool needed;
    };
    // The choice isn't a plain comparison of both sides with 64. A width of 65 needs fragments at
    // height 64 but not at height 10, a width of 66 needs them at height 10 too, and a width of 40
    // does without them even at height 200.
    for (const Size& s : { Size { 65, 10, false }, Size { 66, 10, true }, Size { 40, 200, false },
             Size { 65, 64, true }, Size { 64, 64, false } })
        EXPECT_EQ(FragTexture::need_to_use(s.w, s.h), s.needed) << s.w << " x " << s.h;

    // The fragment texture is given a plain pointer to this facet, so the facet is declared first
    // and is destroyed last.
    Facet facet;
    facet.set_size(200, 10);
    FragTexture frag(&facet);
    long x = -500, y = 0;
    // fix_move changes its arguments so that at least one pixel row and column stay in view. A
    // facet 200 wide can go left to -199, and right or down to 63 in a view of 64.
    frag.fix_move(x, y);
    EXPECT_EQ(x, -199);
    x = 100;
    y = 70;
    frag.fix_move(x, y);
    EXPECT_EQ(x, 63);
    EXPECT_EQ(y, 63);

    std::shared_ptr<Texture> texture;
    // The texture is passed in empty and comes back created, 64 wide although the image is 128.
    frag.set_image(image_of(128, 96, pixel_x8r8g8b8, pattern), texture);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 64);
    EXPECT_TRUE(frag.used());
    float u0, v0, u1, v1;
    facet.set_topleft(16, 8);
    // The coordinates follow the facet's place on the screen, not the image: left 16 gives 16 / 64
    // = 0.25. The right edge is at 216 / 64 = 3.375, so they run past 1 and span several repeats
    // of the texture.
    frag.update_uv(u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, 16.0f / 64);
    EXPECT_FLOAT_EQ(u1, (16.0f + 200) / 64);
    EXPECT_FLOAT_EQ(v0, 8.0f / 64);
    EXPECT_FLOAT_EQ(v1, (8.0f + 10) / 64);
    EXPECT_FALSE(frag.updated());
    // Reset leaves fragment mode and forgets the image size.
    frag.reset();
    EXPECT_FALSE(frag.used());
    EXPECT_EQ(frag.im_width(), 0);
}

TEST_F(FacetTest, AlphaTestsReadTheImageAndGiveNothingOutsideIt)
{
    // Over 16 by 16 pixels this gives 256 different alphas, so reading a neighbouring pixel is
    // noticed: (3, 5) holds 3 * 16 + 5 = 53.
    auto alpha_at = [](long x, long y) -> std::uint32_t { return static_cast<std::uint32_t>((x * 16 + y) & 0xFF) << 24; };
    auto facet = std::make_shared<Facet>();
    facet->put_image(image_of(16, 16, pixel_a8r8g8b8, alpha_at), true);
    struct Case {
        long x, y, alpha;
    };
    // The last three cases lie one step past the right, bottom and left edges, where the answer is
    // 0.
    for (const Case& c : { Case { 0, 0, 0 }, Case { 3, 5, 53 }, Case { 15, 15, 255 }, Case { 16, 3, 0 },
             Case { 3, 16, 0 }, Case { -1, 2, 0 } })
        EXPECT_EQ(facet->test_alpha(c.x, c.y), c.alpha) << c.x << ", " << c.y;
    facet->set_alpha(50);
    // The facet's own alpha scales the result with a division by 256, not 255: 255 * 127 / 256
    // gives 126.
    EXPECT_EQ(facet->test_alpha(15, 15), 255 * 127 / 256);

    // Through the fragment texture, on the source image.
    auto large = std::make_shared<Facet>();
    large->put_image(image_of(100, 70, pixel_a8r8g8b8, alpha_at), true);
    ASSERT_TRUE(large->get_frag()->used());
    // (99, 69) lies beyond the 64 by 64 texture, so its alpha, 1653 & 0xFF = 117, can only come
    // from the source image.
    for (const Case& c : { Case { 3, 5, 53 }, Case { 99, 69, (99 * 16 + 69) & 0xFF }, Case { 100, 0, 0 },
             Case { 0, 70, 0 } })
        EXPECT_EQ(large->test_alpha(c.x, c.y), c.alpha) << c.x << ", " << c.y;

    auto opaque = std::make_shared<Facet>();
    opaque->put_image(image_of(100, 70, pixel_x8r8g8b8, pattern), true);
    EXPECT_EQ(opaque->test_alpha(10, 10), 255);
    // With a width of zero even the origin gives 0, although the image is opaque.
    opaque->set_size(0, 70);
    EXPECT_EQ(opaque->test_alpha(0, 0), 0);

    // Without an image the facet counts as opaque.
    auto bare = std::make_shared<Facet>();
    bare->set_size(10, 10);
    EXPECT_EQ(bare->test_alpha(3, 3), 255);
    // is_inside takes the far edge as inside, so a 10 by 10 facet at the origin accepts 0 to 10 on
    // both axes. This differs from the half-open test in within. A hidden facet contains no point.
    EXPECT_TRUE(bare->is_inside(10, 10));
    EXPECT_TRUE(bare->is_inside(0, 0));
    EXPECT_FALSE(bare->is_inside(11, 5));
    bare->set_visible(false);
    EXPECT_FALSE(bare->is_inside(5, 5));
}

TEST_F(FacetTest, CropsSizingAndAlphaSetTheQuad)
{
    auto facet = std::make_shared<Facet>();
    facet->set_topleft(10, 20);
    // The pair holds top first and left second, the reverse of the order set_topleft takes them
    // in.
    EXPECT_EQ(facet->get_topleft(), (std::pair<long, long>(20, 10)));
    EXPECT_EQ(facet->get_left(), 10);
    facet->put_image(image_of(60, 30, pixel_x8r8g8b8, pattern), false); // 64 x 32 allocated
    ASSERT_FALSE(facet->get_frag()->used());
    float u0, v0, u1, v1;
    // The rectangle reaches past the 60 by 30 image. crop_rect returns it uncut, while the texture
    // coordinates stop at the image's edge, so the unused texels up to 64 by 32 stay out of the
    // picture.
    facet->crop(kav::Rect(10, 20, 110, 70));
    kav::Rect rect;
    facet->crop_rect(rect);
    EXPECT_EQ(rect, kav::Rect(10, 20, 110, 70));
    facet->get_uv(u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, 10.0f / 64);
    EXPECT_FLOAT_EQ(u1, 60.0f / 64); // cut at the used size
    EXPECT_FLOAT_EQ(v0, 20.0f / 32);
    EXPECT_FLOAT_EQ(v1, 30.0f / 32);
    EXPECT_TRUE(facet->is_cropped());
    facet->clear_crop();
    EXPECT_FALSE(facet->is_cropped());
    facet->get_uv(u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, 0.0f);
    EXPECT_FLOAT_EQ(u1, 60.0f / 64);

    facet->set_size(120, 30);
    // In this sizing mode the coordinates grow with the facet. It is 120 wide for an image of 60,
    // so u1 doubles to 1.875; the heights are equal, so v1 stays at 30 / 32.
    facet->set_texture_sizing(2);
    facet->clear_crop();
    facet->get_uv(u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u1, 2 * 60.0f / 64);
    EXPECT_FLOAT_EQ(v1, 30.0f / 32);

    struct Case {
        int percent;
        long alpha;
    };
    // Percentages are held to 0 to 100 and the result is cut down, not rounded: 50 gives 127 from
    // 127.5.
    for (const Case& c : { Case { 150, 255 }, Case { -5, 0 }, Case { 50, 127 }, Case { 100, 255 } }) {
        facet->set_alpha(c.percent);
        EXPECT_EQ(facet->get_color().a, c.alpha) << c.percent;
    }

    std::shared_ptr<Texture> texture = facet->get_texture();
    // Taking the texture away keeps the size, even with true as the second argument.
    facet->put_texture(nullptr, true);
    EXPECT_FALSE(facet->get_texture());
    EXPECT_EQ(facet->get_size(), (std::pair<long, long>(120, 30)));

    // A crop shows that part of the texture in the facet.
    auto cropped = std::make_shared<Facet>();
    cropped->put_image(image_of(32, 32, pixel_x8r8g8b8, pattern), false);
    cropped->set_size(8, 4);
    cropped->crop(5, 7, 8, 4);
    cropped->set_topleft(1, 2);
    // Facet and crop are both 8 by 4, so texels map one to one and screen pixel (1, 2) shows image
    // pixel (5, 7).
    expect_frame(render_frame([&] { cropped->render(*device); }), [&](long x, long y) -> D3DCOLOR {
        return within(x, y, 1, 2, 8, 4) ? pattern(x - 1 + 5, y - 2 + 7) : 0xFF000000u;
    });

    // The hooks run only on a change.
    struct Counting : Facet {
        int moves = 0, sizes = 0;
        void on_topleft_change() override { ++moves; }
        void on_size_change() override { ++sizes; }
    } counting;
    // The second call of each pair repeats the current values, and set_width(5) keeps the width
    // set before, so each hook is counted once.
    counting.set_topleft(3, 4);
    counting.set_topleft(3, 4);
    counting.set_size(5, 6);
    counting.set_size(5, 6);
    counting.set_width(5);
    EXPECT_EQ(counting.moves, 1);
    EXPECT_EQ(counting.sizes, 1);
}

TEST_F(FacetTest, AttachedImagesShowTheirNewPixelsAndFacetsCopyToTheClipboard)
{
    std::shared_ptr<BitmapImage> image = image_of(8, 8, pixel_x8r8g8b8, [](long, long) { return 0xFF102030u; });
    auto facet = std::make_shared<Facet>();
    facet->put_image(image, true);
    // Attaching registers the facet with the image, which is how content_updated can reach it
    // later.
    image->attach(facet);
    // A row of 8 pixels at 4 bytes is 32 bytes. The temporary vector lives until the end of the
    // statement, so the copy reads valid memory.
    for (long y = 0; y < 8; ++y)
        std::memcpy(image->pixmap(y), &*std::vector<std::uint32_t>(8, 0xFFA0B0C0u).begin(), 32);
    // Writes through the raw row pointers can't notify anyone, so this call has to follow them
    // before the facet shows the new pixels.
    image->content_updated();
    expect_frame(render_frame([&] { facet->render(*device); }),
        [&](long x, long y) -> D3DCOLOR { return within(x, y, 0, 0, 8, 8) ? 0xFFA0B0C0u : 0xFF000000u; });

    ASSERT_TRUE(facet->copy_to_clipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The handle belongs to the clipboard. It isn't freed here, and it is used only until
    // CloseClipboard.
    HANDLE block = GetClipboardData(CF_DIB);
    ASSERT_NE(block, nullptr);
    // A header of 40 bytes and 8 * 8 pixels of 3 bytes make 232. A row of 24 bytes is a multiple
    // of four already and needs no padding.
    EXPECT_GE(GlobalSize(block), 40u + 8 * 8 * 3);
    CloseClipboard();
    // A facet without an image has nothing to copy and reports failure.
    EXPECT_FALSE(Facet().copy_to_clipboard());
}

TEST_F(FacetTest, StreamsHoldTheFragmentTextureWhileTheRenderThreadWaits)
{
    FragTexture frag;
    frag.set_stream();
    frag.lock(true);
    EXPECT_TRUE(frag.is_lock());
    // This thread plays the renderer. The future is declared after frag, and its destructor waits
    // for the thread, so the thread can't outlive the object it refers to.
    auto waiting = std::async(std::launch::async, [&] { frag.wait_unlocked(); });
    // A timeout is the wanted result here: the waiter must still be blocked while the lock is
    // held.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    frag.lock(false);
    // The ten seconds are only an upper limit; wait_for returns as soon as the waiter is through.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(frag.is_lock());

    // While a stream feeds it, put_texture changes nothing.
    auto facet = std::make_shared<Facet>();
    facet->get_frag()->set_stream();
    facet->put_texture(solid_texture(4, 4, 0xFFFFFFFFu), true);
    EXPECT_FALSE(facet->get_texture());
}

TEST_F(FacetTest, OutlineShapesDrawTheirPixels)
{
    const ColorT white(255, 255, 255, 255);
    // The alpha bits are masked out, because the black background has an alpha of 255 and would
    // count as lit.
    auto lit = [](D3DCOLOR c) { return (c & 0xFFFFFF) != 0; };

    PolyLineStrip hairline(1, white);
    vec2 p(4, 10), q(40, 10);
    hairline.add_point(p);
    hairline.add_point(q);
    std::vector<D3DCOLOR> pixels = render_frame([&] { hairline.render(*device); });
    // A line of width 1 is drawn as a real line strip, with one primitive for two points, not as a
    // band of triangles.
    EXPECT_EQ(hairline.kind, prim_line_strip);
    EXPECT_EQ(hairline.count, 1u);
    for (long x = 6; x < 38; ++x)
        EXPECT_TRUE(lit(at(pixels, x, 10))) << x;
    EXPECT_FALSE(lit(at(pixels, 20, 13)));

    // A wide straight line through a middle point fills its band: 3 rows above (first side) and 2 below... of width 4.
    PolyLineStrip band(4, white);
    for (vec2 point : { vec2(8, 30), vec2(30, 30), vec2(56, 30) })
        band.add_point(point);
    pixels = render_frame([&] { band.render(*device); });
    // Three points give six vertices, one on either side of the line at each point, and a strip of
    // six vertices has four triangles.
    EXPECT_EQ(band.count, 4u);
    expect_frame(pixels, [&](long x, long y) -> D3DCOLOR {
        // The band covers y in (28, 32): pixel centres 28 to 31, shifted half a pixel up by the vertex positions.
        return (x >= 8 && x < 56 && y >= 28 && y < 32) ? 0xFFFFFFFFu : 0xFF000000u;
    }, 0);

    PolyLineCircle square(2, white);
    for (vec2 point : { vec2(10, 10), vec2(50, 10), vec2(50, 50), vec2(10, 50) })
        square.add_point(point);
    pixels = render_frame([&] { square.render(*device); });
    // Four corners with two vertices each make eight; the first pair is repeated to close the
    // outline, which gives ten.
    EXPECT_EQ(square.vertices->get_ver_num(), 10u);
    // The points are the middle of each side and two opposite corners; the dark checks below show
    // that the inside isn't filled.
    for (auto [x, y] : { std::pair<long, long>(30, 10), { 50, 30 }, { 30, 50 }, { 10, 30 }, { 10, 10 }, { 50, 50 } })
        EXPECT_TRUE(lit(at(pixels, x, y))) << x << ", " << y;
    EXPECT_FALSE(lit(at(pixels, 30, 30)));
    EXPECT_FALSE(lit(at(pixels, 30, 14)));

    // Two whole-number radii make a full ellipse, here reaching 20 sideways and 10 up and down
    // from (32, 32).
    EllipsArc ring(vec2(32, 32), 20, 10);
    ring.set_width(3);
    pixels = render_frame([&] { ring.render(*device); });
    EXPECT_EQ(ring.segments, 126u);
    for (auto [x, y] : { std::pair<long, long>(52, 32), { 12, 32 }, { 32, 42 }, { 32, 22 } })
        EXPECT_TRUE(lit(at(pixels, x, y))) << x << ", " << y;
    EXPECT_FALSE(lit(at(pixels, 32, 32)));
    EXPECT_FALSE(lit(at(pixels, 32, 46)));

    // One radius and two angles in radians make an arc of a circle. From 0 to a quarter turn it
    // runs from the right of the centre to the point below it, so the left and top points must
    // stay dark.
    EllipsArc arc(vec2(32, 32), 20, 0.0f, 1.5707964f);
    arc.set_width(3);
    pixels = render_frame([&] { arc.render(*device); });
    EXPECT_TRUE(lit(at(pixels, 52, 33))); // start of the quarter (y grows downwards)
    EXPECT_TRUE(lit(at(pixels, 32, 52))); // its end
    EXPECT_FALSE(lit(at(pixels, 12, 32)));
    EXPECT_FALSE(lit(at(pixels, 32, 12)));
}

TEST_F(FacetTest, ShapesAndPrimitivesShareOrRebuildTheirVertices)
{
    // The larger radius ends up in radius_a, although it is given second here.
    EXPECT_EQ(EllipsArc(vec2(1, 2), 5, 10).radius_a, 10.0f);
    EXPECT_EQ(EllipsArc(vec2(1, 2), 5, 10).radius_b, 5.0f);
    // Angles given in falling order are swapped, and a negative start is moved up by a full turn:
    // 1 and -1 become about 5.28 and 7.28, still 2 radians apart.
    EllipsArc arc(vec2(0, 0), 4, 1.0f, -1.0f);
    EXPECT_NEAR(arc.start_angle, outline::full_turn - 1, 1e-5f);
    EXPECT_NEAR(arc.end_angle, outline::full_turn + 1, 1e-5f);
    // A width of 0 is raised to 1.
    EXPECT_EQ(PolyLineStrip(0, ColorT(255, 1, 2, 3)).width, 1u);

    PolyLineStrip strip(3, ColorT(255, 1, 2, 3));
    vec3 a(0, 0, 9), b(10, 0, 9);
    strip.add_point(a);
    strip.add_point(b);
    strip.render(*device);
    ASSERT_TRUE(strip.vertices);
    EXPECT_FALSE(strip.is_deep(strip));
    // A copy shares the vertex buffer. It gets its own only when it is drawn after a change, here
    // a new colour.
    PolyLineStrip copy = strip;
    EXPECT_EQ(copy.vertices, strip.vertices);
    copy.set_color(ColorT(255, 9, 9, 9));
    copy.render(*device);
    EXPECT_NE(copy.vertices, strip.vertices);
    auto* v = static_cast<PrimitiveVertex*>(strip.vertices->lock());
    ASSERT_NE(v, nullptr);
    // An odd width can't be split evenly, so the first side gets 2 and the other 1, which adds up
    // to 3.
    EXPECT_EQ(v[0].y, 2.0f);
    EXPECT_EQ(v[1].y, -1.0f);
    // The first strip still holds its old colour, so the copy built a new buffer and did not write
    // into the shared one.
    EXPECT_EQ(v[0].diffuse, 0xFF010203u);
    strip.vertices->unlock();

    // Fewer than two points: nothing to draw and nothing left locked.
    PolyLineCircle lonely(4, ColorT(255, 1, 1, 1));
    vec2 only(3, 3);
    lonely.add_point(only);
    lonely.render(*device);
    EXPECT_FALSE(lonely.vertices);
}

TEST_F(FacetTest, PlainObjectsShowTheirImageOnAQuad)
{
    // An image that was never created has no pixels to show, so no object comes back.
    EXPECT_FALSE(create_plain(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), std::make_shared<BitmapImage>()));
    std::shared_ptr<BitmapImage> image = image_of(100, 50, pixel_x8r8g8b8, [](long, long) { return 0xFF3366CCu; });
    // Three corners are given: the origin, the end of the image's width and the end of its height.
    // The fourth, (50, 40), is derived from them.
    std::shared_ptr<Object3D> plain = create_plain(vec3(10, 8, 0), vec3(50, 8, 0), vec3(10, 40, 0), image);
    ASSERT_TRUE(plain);
    std::shared_ptr<Mesh> mesh = plain->get_mesh(0);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->kind, prim_triangle_strip);
    EXPECT_EQ(mesh->count, 2u);
    auto* v = static_cast<float*>(mesh->vertices->lock());
    ASSERT_NE(v, nullptr);
    // Each vertex has five floats: x, y, z, u and v. The texture sides are rounded up to 128 and
    // 64, so the image ends at 100 / 128 and 50 / 64, which are both 0.78125. The negative zeros
    // compare equal to zero.
    const float expected[20] = { 10, 8, -0.0f, 0, 0, 50, 8, -0.0f, 0.78125f, 0, 10, 40, -0.0f, 0, 0.78125f, 50, 40,
        -0.0f, 0.78125f, 0.78125f };
    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
    mesh->vertices->unlock();

    const std::vector<D3DCOLOR> pixels = render_frame([&] { plain->render(*device); });
    // (30, 24) is the middle of the quad, which covers x from 10 to 50 and y from 8 to 40; the two
    // points after it lie outside.
    EXPECT_TRUE(near_color(at(pixels, 30, 24), 0xFF3366CCu, 1)) << std::hex << at(pixels, 30, 24);
    EXPECT_EQ(at(pixels, 5, 5), 0xFF000000u);
    EXPECT_EQ(at(pixels, 55, 45), 0xFF000000u);
}

TEST_F(FacetTest, AlphaMasksCutTheFacet)
{
    auto facet = std::make_shared<Facet>();
    facet->put_image(image_of(16, 16, pixel_x8r8g8b8, [](long, long) { return 0xFFC8C8C8u; }), true);
    facet->set_topleft(8, 8);
    // A grey mask: 0 keeps nothing, 255 everything.
    auto mask = std::make_shared<BitmapImage>();
    ASSERT_TRUE(mask->create(16, 16, bimage_a8));
    for (long y = 0; y < 16; ++y)
        for (long x = 0; x < 16; ++x)
            mask->pixmap(y)[x] = x < 8 ? 0 : 255;
    // The mask lies over the image pixel by pixel. With the facet at (8, 8), screen x 10 is mask
    // column 2, which is cut, and x 20 is column 12, which is kept.
    facet->set_alpha_mask(mask);
    std::vector<D3DCOLOR> pixels = render_frame([&] { facet->render(*device); });
    EXPECT_TRUE(near_color(at(pixels, 10, 12), 0xFF000000u, 2)) << std::hex << at(pixels, 10, 12);
    EXPECT_TRUE(near_color(at(pixels, 20, 12), 0xFFC8C8C8u, 2)) << std::hex << at(pixels, 20, 12);

    // Taking the mask away must bring back the full image, so masking may not alter the picture
    // for good.
    facet->set_alpha_mask(nullptr);
    pixels = render_frame([&] { facet->render(*device); });
    EXPECT_TRUE(near_color(at(pixels, 10, 12), 0xFFC8C8C8u, 2)) << std::hex << at(pixels, 10, 12);
}

TEST_F(FacetTest, RotatedShapesDrawUnderTheirRotation)
{
    // A quarter turn about a centre takes a point a quarter of the way round it.
    PolyLineStrip turned;
    turned.set_rotate(vec3(0, 0, 1), vec3(32, 32, 0), 1.5707964f);
    // The point is 20 to the right of the centre. With y growing downwards a quarter turn puts it
    // 20 below, at (32, 52).
    const vec4 moved = turned.matrix * vec4(52, 32, 0, 1);
    EXPECT_NEAR(moved.x, 32, 1e-4f);
    EXPECT_NEAR(moved.y, 52, 1e-4f);
    // Cancelling clears the flag but keeps the matrix. The next quarter turn therefore adds up to
    // a half turn, which takes the point to (12, 32).
    turned.cancel_rotate();
    EXPECT_FALSE(turned.rotating);
    turned.set_rotate(vec3(0, 0, 1), vec3(32, 32, 0), 1.5707964f); // builds on the turn before
    const vec4 twice = turned.matrix * vec4(52, 32, 0, 1);
    EXPECT_NEAR(twice.x, 12, 1e-4f);
    EXPECT_NEAR(twice.y, 32, 1e-4f);

    PolyLineStrip line(1, ColorT(255, 255, 255, 255));
    vec2 p(12, 32), q(52, 32);
    line.add_point(p);
    line.add_point(q);
    line.set_rotate(vec3(0, 0, 1), vec3(32, 32, 0), 1.5707964f);
    // Taken before drawing, because the shape sets its own world matrix and must put this one back
    // for whatever is drawn next.
    const mat4 world = device->get_world_mat();
    const std::vector<D3DCOLOR> pixels = render_frame([&] { line.render(*device); });
    auto lit = [](D3DCOLOR c) { return (c & 0xFFFFFF) != 0; };
    // The turned line lies at x 32, on the border of two pixel columns, so either column may be
    // lit.
    for (long y = 16; y < 48; ++y)
        EXPECT_TRUE(lit(at(pixels, 32, y)) || lit(at(pixels, 31, y))) << y;
    // The line would cross both of these points if it were drawn without its rotation.
    EXPECT_FALSE(lit(at(pixels, 16, 32)));
    EXPECT_FALSE(lit(at(pixels, 48, 32)));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(device->get_world_mat().m[i], world.m[i]) << i; // the world matrix comes back
}

TEST_F(FacetTest, StreamsFeedLargeFramesThroughTheFragmentTexture)
{
    auto facet = std::make_shared<Facet>();
    // The size is set by hand, since no image is put on this facet.
    facet->set_size(100, 80);
    std::shared_ptr<FragTexture> frag = facet->get_frag();
    std::shared_ptr<Texture> stream_texture;
    // Feeds one frame in the order a stream must keep: enter stream mode, take the lock, hand over
    // the image, publish the texture with Update, release the lock. A renderer that waits for the
    // lock then sees no half-written frame.
    auto feed = [&](std::uint32_t colour) {
        frag->set_stream();
        frag->lock(true);
        frag->set_image(image_of(100, 80, pixel_x8r8g8b8, [&](long x, long) { return x < 50 ? colour : 0xFF0000FFu; }),
            stream_texture);
        frag->Update(stream_texture);
        frag->lock(false);
    };
    // The frame is fed from another thread, and get waits for it to finish, so drawing starts only
    // after the lock is released.
    std::async(std::launch::async, [&] { feed(0xFFFF0000u); }).get();
    ASSERT_TRUE(frag->used());
    // The facet shows the texture that set_image created for the stream, without a call of
    // put_texture.
    EXPECT_EQ(facet->get_texture(), stream_texture);
    std::vector<D3DCOLOR> pixels = render_frame([&] { facet->render(*device); });
    EXPECT_EQ(at(pixels, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(at(pixels, 60, 10), 0xFF0000FFu);

    std::shared_ptr<Texture> first = stream_texture;
    std::async(std::launch::async, [&] { feed(0xFF00FF00u); }).get();
    EXPECT_EQ(stream_texture, first); // frames of one size share the texture
    pixels = render_frame([&] { facet->render(*device); });
    EXPECT_EQ(at(pixels, 10, 10), 0xFF00FF00u);
}

// Large images keep only a part in the texture, so an update has to refill that part even though
// the facet hasn't moved.
TEST_F(FacetTest, AttachedLargeImagesRefillTheFragmentTexture)
{
    std::shared_ptr<BitmapImage> image = image_of(120, 90, pixel_x8r8g8b8, [](long, long) { return 0xFF204060u; });
    auto facet = std::make_shared<Facet>();
    facet->put_image(image, true);
    ASSERT_TRUE(facet->get_frag()->used());
    image->attach(facet);
    // This frame fills the fragment texture with the old colour, so the later check fails if the
    // texels are simply kept.
    EXPECT_EQ(at(render_frame([&] { facet->render(*device); }), 5, 5), 0xFF204060u);
    for (long y = 0; y < 90; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image->pixmap(y));
        std::fill(row, row + 120, 0xFF605040u);
    }
    // Without this call the rewritten rows would stay in the image and the facet would have no
    // reason to load them again.
    image->content_updated();
    EXPECT_EQ(at(render_frame([&] { facet->render(*device); }), 5, 5), 0xFF605040u);
}
