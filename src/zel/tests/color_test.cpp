/*
 * Checks colours and the table of pixel formats. A colour carries a format and channels read by
 * index, and the conversion to a 32-bit ARGB value gives an optional result that depends on that
 * format. The layout lookup turns a format code into bit count, palette size and channel masks.
 * The last test joins the two by taking a colour's value apart with the masks of its format.
 */
#include "src/zel/color.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

namespace {

using namespace zel;

// Channels are cut to eight bits and not clamped: 256 becomes 0, -1 becomes 0xFF, and 0x17F
// becomes 0x7F.
TEST(Color, ArgbValueTakesTheLowEightBitsOfEachChannel)
{
    struct Case {
        long a, r, g, b;
        uint32_t argb;
    };
    const Case cases[] = {
        { 255, 0, 128, 64, 0xFF008040u },
        { 0, 0, 0, 0, 0x00000000u },
        { 255, 255, 255, 255, 0xFFFFFFFFu },
        { 256, 1, 2, 3, 0x00010203u },
        { 1, 2, 3, 256, 0x01020300u },
        { -1, 0, 0, 0, 0xFF000000u },
        { 0x1FF, 0x100, 0x17F, 0x280, 0xFF007F80u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << ", " << c.r << ", " << c.g << ", " << c.b);
        const ColorT colour(c.a, c.r, c.g, c.b);
        EXPECT_EQ(colour.argb(), c.argb);
        EXPECT_EQ(argb(colour), c.argb);
        // Converting through a pointer to the base type must still find the channels of the
        // derived object.
        const std::shared_ptr<Color> shared = std::make_shared<ColorT>(colour);
        EXPECT_EQ(argb(*shared), c.argb);
    }
}

TEST(Color, ChannelsByIndex)
{
    const ColorT colour(255, 0, 128, 64);
    const Color& base = colour;
    EXPECT_EQ(base.format, pixel_a8r8g8b8);
    // Index 0 is alpha, followed by red, green and blue. An index outside 0 to 3 reads as 0 and is
    // not an error.
    EXPECT_EQ(base[0], 255);
    EXPECT_EQ(base[1], 0);
    EXPECT_EQ(base[2], 128);
    EXPECT_EQ(base[3], 64);
    EXPECT_EQ(base[4], 0);
    EXPECT_EQ(base[-1], 0);

    const Color plain(pixel_r5g6b5);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(plain[channel], 0);
}

TEST(Color, OtherFormatsDoNotConvert)
{
    EXPECT_FALSE(argb(Color(pixel_r8g8b8)).has_value());
    EXPECT_FALSE(argb(Color(pixel_x8r8g8b8)).has_value());
    ColorT relabelled(255, 1, 2, 3);
    // The format field decides, not the type of the object: with another format the same channels
    // no longer convert.
    relabelled.format = pixel_a4r4g4b4;
    EXPECT_FALSE(argb(relabelled).has_value());
    // A bare base colour of the ARGB format has no channels: it converts to 0.
    EXPECT_EQ(argb(Color(pixel_a8r8g8b8)), 0u);
}

TEST(Color, CopiesCarryFormatAndChannels)
{
    const ColorT original(10, 20, 30, 40);
    ColorT copy(original);
    EXPECT_EQ(copy.argb(), 0x0A141E28u);
    ColorT assigned(0, 0, 0, 0);
    // The target gets a different format first, so the check shows that assignment replaces the
    // format along with the channels.
    assigned.format = pixel_a8;
    assigned = original;
    EXPECT_EQ(assigned.format, pixel_a8r8g8b8);
    EXPECT_EQ(assigned.argb(), 0x0A141E28u);

    Color base(pixel_a8);
    base = Color(pixel_r5g6b5);
    EXPECT_EQ(base.format, pixel_r5g6b5);
}

TEST(PixelTypes, CodesAndLayouts)
{
    struct Case {
        long code;
        unsigned bits;
        unsigned palette;
    };
    // The codes run from 0x10000001 to 0x10000010, and the values just outside, like 0, give an
    // empty layout. 0x1000000B lies inside the range but has no bits. 0x1000000E has 256 palette
    // entries in a 16-bit pixel, so the bit count alone does not give the palette size.
    const Case cases[] = {
        { 0x10000001, 1, 2 }, { 0x10000002, 4, 16 }, { 0x10000003, 8, 256 }, { 0x10000004, 16, 0 },
        { 0x10000005, 16, 0 }, { 0x10000006, 16, 0 }, { 0x10000007, 24, 0 }, { 0x10000008, 32, 0 },
        { 0x10000009, 32, 0 }, { 0x1000000A, 8, 0 }, { 0x1000000B, 0, 0 }, { 0x1000000C, 16, 0 },
        { 0x1000000D, 16, 0 }, { 0x1000000E, 16, 256 }, { 0x1000000F, 16, 0 }, { 0x10000010, 8, 0 },
        { 0x10000000, 0, 0 }, { 0x10000011, 0, 0 }, { 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        const pixel_layout layout = layout_of(c.code);
        EXPECT_EQ(layout.bits_per_pixel, c.bits);
        EXPECT_EQ(layout.palette_entries, c.palette);

        // Channels never overlap and fit in the pixel.
        const uint32_t masks[] = { layout.alpha_mask, layout.red_mask, layout.green_mask, layout.blue_mask,
            layout.luminance_mask, layout.index_mask };
        // The union of the masks handled so far; a mask that shares a bit with it overlaps an
        // earlier channel.
        uint32_t seen = 0;
        int used_bits = 0;
        for (uint32_t mask : masks) {
            EXPECT_EQ(seen & mask, 0u);
            seen |= mask;
            used_bits += std::popcount(mask);
        }
        // Fewer bits than the pixel has are allowed, since a format may leave some unused.
        EXPECT_LE(used_bits, static_cast<int>(c.bits));
        // Shifting a 32-bit value by 32 is undefined, so full-width formats are left out. For 0
        // bits the count above already forces the masks to be empty.
        if (c.bits > 0 && c.bits < 32) {
            EXPECT_EQ(seen >> c.bits, 0u);
        }
    }

    EXPECT_EQ(layout_of(pixel_r5g6b5).green_mask, 0x07E0u);
    EXPECT_EQ(layout_of(pixel_x1r5g5b5).red_mask, 0x7C00u);
    EXPECT_EQ(layout_of(pixel_a1r5g5b5).alpha_mask, 0x8000u);
    EXPECT_EQ(layout_of(pixel_a8r3g3b2).alpha_mask, 0xFF00u) << "8-bit alpha in the high byte";
    EXPECT_EQ(layout_of(pixel_a8l8).luminance_mask, 0x00FFu);
    EXPECT_EQ(layout_of(pixel_a4l4).alpha_mask, 0xF0u);
}

TEST(PixelTypes, ArgbPixelBytesAreBlueGreenRedAlpha)
{
    // The 32-bit value of a colour, stored as a little-endian pixel word.
    const uint32_t value = ColorT(0xA0, 0x10, 0x20, 0x30).argb();
    unsigned char bytes[4];
    // Shifting takes the bytes out lowest first, whatever the byte order of the host. 0xA0102030
    // gives 30, 20, 10, A0.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x20);
    EXPECT_EQ(bytes[2], 0x10);
    EXPECT_EQ(bytes[3], 0xA0);

    const pixel_layout layout = layout_of(pixel_a8r8g8b8);
    EXPECT_EQ((value & layout.blue_mask), 0x30u);
    EXPECT_EQ((value & layout.green_mask) >> 8, 0x20u);
    EXPECT_EQ((value & layout.red_mask) >> 16, 0x10u);
    EXPECT_EQ((value & layout.alpha_mask) >> 24, 0xA0u);
}

}
