/*
 * Creates textures and vertex buffers on the fixture's device, loads pixels of many types and
 * layouts into them and checks what is stored. Most texture checks lock level 0 and look at the
 * raw bytes rather than reading through the engine, so a mistake in loading cannot be cancelled
 * out by the same mistake in reading. Byte lists follow memory order, which for three- and
 * four-byte pixels is blue, green, red and then alpha. The last tests cover the row copying of the
 * pixel service and the link between vertex format bits, vertex size and Direct3D format.
 */
#include "src/zel/3d/driver/direct3d/d3d8_texture.h"
#include "src/zel/3d/driver/direct3d/d3d8_vertex_buffer.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zel;
using zel::test::D3D8DeviceTest;

std::shared_ptr<Texture> make(long width, long height, long type, long usage = 0,
    eTextureType kind = texture_2d)
{
    // The manager comes from the context, so the fixture's device has to be up. A refused size,
    // kind or pixel type comes back as null, which the tests rely on.
    return zelContext::instance().texture_manager->create(L"facet_texture", width, height, type, kind, usage, 1,
        1.0f, 1);
}

/// The bytes of texel (x, y) of level 0.
std::vector<std::uint8_t> texel(Texture& texture, long x, long y, int bytes)
{
    auto* d3d_texture = static_cast<d3d8::D3D8Texture&>(texture).texture();
    D3DLOCKED_RECT locked {};
    std::vector<std::uint8_t> result;
    // A failed lock gives an empty vector, so the caller's comparison fails instead of reading
    // through a null pointer.
    if (FAILED(d3d_texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return result;
    // The row step is the driver's Pitch, which may exceed width times bytes. With a pitch of 16
    // and 4 bytes per texel, texel (2, 1) starts at 16 + 8 = 24.
    const auto* p = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * bytes;
    // Copied before the unlock, since the pointer is valid only while the level is locked.
    result.assign(p, p + bytes);
    d3d_texture->UnlockRect(0);
    return result;
}

TEST_F(D3D8DeviceTest, TexturesHavePowerOfTwoSidesAndRecordTheUsedSize)
{
    EXPECT_FALSE(make(0, 10, 0x10000009));
    EXPECT_FALSE(make(10, 0, 0x10000009));
    std::shared_ptr<Texture> texture = make(300, 1, 0x10000009);
    ASSERT_TRUE(texture);
    // Each side rounds up to a power of two by itself: 300 becomes 512, while 1 already is one and
    // stays. The requested size lives on as the real width and height.
    EXPECT_EQ(texture->size(), std::make_pair(512L, 1L));
    EXPECT_EQ(texture->real_width(), 300);
    EXPECT_EQ(texture->real_height(), 1);
    EXPECT_EQ(texture->usage(), 0);
    EXPECT_EQ(texture->type(), texture_2d);
    EXPECT_NE(texture->native_handle(), nullptr);
    // 513 is more than the 512 texels there are, so it is refused and the old value stays; 512 is
    // the largest that fits.
    EXPECT_FALSE(texture->set_real_width(513));
    EXPECT_EQ(texture->real_width(), 300);
    EXPECT_TRUE(texture->set_real_width(512));

    std::shared_ptr<Texture> target = make(800, 3, 0x10000009, 1);
    ASSERT_TRUE(target);
    // The rounding applies with usage 1 too: 800 becomes 1024 and 3 becomes 4.
    EXPECT_EQ(target->size(), std::make_pair(1024L, 4L));
    EXPECT_EQ(target->usage(), 1);

    // Only two-dimensional kinds are made; pixel types without a format make nothing.
    for (long kind : { 2L, 3L, 9L })
        EXPECT_FALSE(make(4, 4, 0x10000009, 0, static_cast<eTextureType>(kind))) << kind;
    for (long type : { 0x10000001L, 0x10000003L, 0x1000000BL, 0L })
        EXPECT_FALSE(make(4, 4, type)) << std::hex << type;
}

TEST_F(D3D8DeviceTest, TexturesLoadEachPixelTypeAndReportTypeAndAlpha)
{
    struct Case {
        long type;
        std::vector<std::uint8_t> texel;
        long reported;
        long alpha;
    };
    // Two-byte texels are written low byte first. The two 0x10000006 rows differ in the top bit,
    // which is the alpha: 0x8000 reads as 255 and 0x7FFF as 0. Types without alpha read as 255,
    // and 0x10000008 is reported as 0x10000007.
    const Case cases[] = {
        { 0x10000004, { 0x1F, 0xFC }, 0x10000004, 255 },
        { 0x10000005, { 0x1F, 0xF8 }, 0x10000005, 255 },
        { 0x10000006, { 0x00, 0x80 }, 0x10000006, 255 },
        { 0x10000006, { 0xFF, 0x7F }, 0x10000006, 0 },
        { 0x10000008, { 1, 2, 3, 255 }, 0x10000007, 255 },
        { 0x10000009, { 1, 2, 3, 0x40 }, 0x10000009, 0x40 },
        { 0x1000000A, { 0x90 }, 0x1000000A, 0x90 },
        { 0x1000000C, { 0x21, 0x43 }, 0x1000000C, 255 },
        { 0x1000000D, { 0x5A, 0x70 }, 0x1000000D, 0x70 },
        { 0x1000000F, { 0x33, 0x99 }, 0x1000000F, 0x99 },
        { 0x10000010, { 0x5A }, 0x10000010, 255 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << int(c.texel[0]));
        std::shared_ptr<Texture> texture = make(3, 2, c.type);
        ASSERT_TRUE(texture);
        const int bytes = static_cast<int>(c.texel.size());
        // Three pixels of the widest type, 3 * 4 bytes. Narrower types leave the rest of each row
        // as zeros, so a loader that ignored the line size would take its second row from the
        // wrong place.
        const long line = 12;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(line * 2), 0);
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 2; ++y)
                std::memcpy(&pixels[static_cast<std::size_t>(y * line + x * bytes)], c.texel.data(), c.texel.size());
        ASSERT_TRUE(texture->load_pixels(pixels.data(), c.type, 3, 2, line, 0, 0, -1, -1));
        // The last texel of the last row, where a wrong row or pixel step would show.
        EXPECT_EQ(texel(*texture, 2, 1, bytes), c.texel);
        EXPECT_EQ(texture->pixel_type(), c.reported);
        EXPECT_EQ(texture->get_alpha(1, 1), c.alpha);
    }
}

TEST_F(D3D8DeviceTest, BottomUpPicturesLoadTopRowFirstWithTheirChannelsInOrder)
{
    // A picture given from its last row upwards (a negative line size), nine
    // pixels wide so that the rows go through whole four-pixel steps and end
    // in a part of one, rows padded. Pixel (x, y) has blue x, green 10 + y,
    // red 200 and alpha 0x40 + x.
    struct Case {
        long type;
        int bytes;
        long texture_type;
        std::uint8_t alpha; ///< of texel (x, 0) in the texture: 0x40 + x where kept, else 255
    };
    // Only 0x10000009 into 0x10000009 keeps the source alpha. A 0 in the last column marks the
    // other cases, where the texture must come out opaque.
    const Case cases[] = {
        { 0x10000007, 3, 0x10000008, 0 },
        { 0x10000008, 4, 0x10000008, 0 },
        { 0x10000009, 4, 0x10000009, 0x40 },
        { 0x10000007, 3, 0x10000009, 0 },
        { 0x10000008, 4, 0x10000009, 0 },
    };
    const long width = 9, height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " into " << c.texture_type);
        std::shared_ptr<Texture> texture = make(width, height, c.texture_type);
        ASSERT_TRUE(texture);
        // Two bytes of padding give rows of 29 or 38 bytes. The 0xEE filler stays in the padding
        // and would show up in a texel if it were read as a pixel.
        const long line = width * c.bytes + 2;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(line * height), 0xEE);
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) {
                // Stores the picture upside down: its top row, y = 0, goes to storage row 2.
                std::uint8_t* p = &pixels[static_cast<std::size_t>((height - 1 - y) * line + x * c.bytes)];
                const std::uint8_t bytes[4] = { static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(10 + y), 200,
                    static_cast<std::uint8_t>(0x40 + x) };
                // Copies three or four bytes. For 0x10000008 the fourth byte is 0x40 + x as well,
                // and the loader has to ignore it.
                std::memcpy(p, bytes, static_cast<std::size_t>(c.bytes));
            }
        // Points at the start of the last stored row, which is the picture's top row. With the
        // negative line size the loader steps back from here to the start of the buffer.
        const std::uint8_t* last_row = pixels.data() + (height - 1) * line;
        ASSERT_TRUE(texture->load_pixels(last_row, c.type, width, height, -line, 0, 0, -1, -1));
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) {
                const std::uint8_t alpha = c.alpha ? static_cast<std::uint8_t>(c.alpha + x) : 255;
                EXPECT_EQ(texel(*texture, x, y, 4),
                    (std::vector<std::uint8_t> { static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(10 + y), 200, alpha }))
                    << x << ", " << y;
            }
        // Rows shorter than the picture's width are refused.
        EXPECT_FALSE(texture->load_pixels(last_row, c.type, width, height, -(width * c.bytes - 1), 0, 0, -1, -1));
    }
}

TEST_F(D3D8DeviceTest, ImagesLoadIntoTexturesAndReadBack)
{
    // Three-byte images go into 32-bit textures where the device has no 24-bit ones.
    auto image = std::shared_ptr<BitmapImage>(new BitmapImage);
    ASSERT_TRUE(image->create(5, 3, 0x10000007));
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 5; ++x) {
            // Each pixel gets its position in its colour, blue 10 * x and green 20 * y, so a texel
            // found later tells where it came from.
            std::uint8_t* p = image->pixmap(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(10 * x);
            p[1] = static_cast<std::uint8_t>(20 * y);
            p[2] = 200;
        }
    std::shared_ptr<Texture> texture =
        zelContext::instance().texture_manager->create_from_image(L"facet_texture", image, 1, 1.0f);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->size(), std::make_pair(8L, 4L));
    EXPECT_EQ(texture->real_width(), 5);
    EXPECT_EQ(texture->pixel_type(), 0x10000007);
    // Pixel (4, 2) has blue 10 * 4 = 40 and green 20 * 2 = 40; the alpha the image lacks is filled
    // in as 255.
    EXPECT_EQ(texel(*texture, 4, 2, 4), (std::vector<std::uint8_t> { 40, 40, 200, 255 }));

    std::shared_ptr<BitmapImage> back = texture->read_image(0, 0, -1, -1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 5);
    EXPECT_EQ(back->height(), 3);
    EXPECT_EQ(static_cast<long>(back->type()), 0x10000007);
    // Compares 5 * 3 = 15 bytes, the pixels of a row without any padding after them.
    for (long y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(back->pixmap(y), image->pixmap(y), 15), 0) << y;

    // Offset (2, 1), two pixels wide and one high, so its first pixel is the image's (2, 1): blue
    // 20, green 20.
    std::shared_ptr<BitmapImage> part = texture->read_image(2, 1, 2, 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->pixmap(0)[0], 20);
    EXPECT_EQ(part->pixmap(0)[1], 20);

    // A load scaled into a rectangle sets the used size to its corner.
    std::shared_ptr<Texture> larger = make(16, 16, 0x10000009);
    // Rectangles are left, top, right, bottom with the last two exclusive, so 5 by 3 pixels are
    // stretched to 10 by 6.
    const kav::Rect source(0, 0, 5, 3);
    const kav::Rect destination(0, 0, 10, 6);
    EXPECT_TRUE(larger->load_image(image, &source, &destination));
    EXPECT_EQ(larger->real_width(), 10);
    EXPECT_EQ(larger->real_height(), 6);
    std::vector<std::uint32_t> four(4, 0xFF112233);
    // The used size follows the latest load and can shrink: 10 by 6 becomes 2 by 2 while the
    // texture itself stays 16 by 16.
    EXPECT_TRUE(larger->load_pixels(four.data(), 0x10000009, 2, 2, 8, 0, 0, -1, -1));
    EXPECT_EQ(larger->real_width(), 2);
    EXPECT_EQ(larger->real_height(), 2);

    // Texture to texture.
    std::shared_ptr<Texture> copy = make(5, 3, 0x10000009);
    // Without rectangles the used area of the source is copied.
    EXPECT_TRUE(copy->copy_from(texture, nullptr, nullptr));
    EXPECT_EQ(texel(*copy, 4, 2, 4), (std::vector<std::uint8_t> { 40, 40, 200, 255 }));
    // Both rectangles are two pixels wide and one high, so nothing is scaled. Source pixel (1, 1),
    // blue 10 and green 20, lands on (6, 2), and the used size becomes the right and bottom of the
    // target, 8 and 3.
    const kav::Rect from(1, 1, 3, 2);
    const kav::Rect to(6, 2, 8, 3);
    EXPECT_TRUE(copy->copy_from(texture, &from, &to));
    EXPECT_EQ(texel(*copy, 6, 2, 4), (std::vector<std::uint8_t> { 10, 20, 200, 255 }));
    EXPECT_EQ(copy->real_width(), 8);
    EXPECT_EQ(copy->real_height(), 3);
    EXPECT_FALSE(copy->copy_from(nullptr, nullptr, nullptr));
}

TEST_F(D3D8DeviceTest, ColourBecomesAlphaOnlyInThirtyTwoBitTextures)
{
    // The three colour bytes differ, so the result shows which one becomes the alpha: blue, 0x10.
    // The colours themselves stay as they were.
    std::vector<std::uint32_t> pixels(4, 0xFF302010);
    std::shared_ptr<Texture> argb = make(2, 2, 0x10000009);
    ASSERT_TRUE(argb->load_pixels(pixels.data(), 0x10000009, 2, 2, 8, 0, 0, -1, -1));
    argb->color_to_alpha();
    EXPECT_EQ(argb->get_alpha(1, 1), 0x10);
    EXPECT_EQ(texel(*argb, 0, 0, 4), (std::vector<std::uint8_t> { 0x10, 0x20, 0x30, 0x10 }));

    // In a sixteen-bit texture the call must change nothing: 0x1234 is still stored as 0x34, 0x12.
    std::shared_ptr<Texture> rgb = make(2, 2, 0x10000005);
    std::vector<std::uint16_t> short_pixels(4, 0x1234);
    ASSERT_TRUE(rgb->load_pixels(short_pixels.data(), 0x10000005, 2, 2, 4, 0, 0, -1, -1));
    rgb->color_to_alpha();
    EXPECT_EQ(texel(*rgb, 0, 0, 2), (std::vector<std::uint8_t> { 0x34, 0x12 }));
    EXPECT_EQ(rgb->get_alpha(0, 0), 255);
}

TEST_F(D3D8DeviceTest, PixelServiceCopiesRowsAndFindsTheAlphaType)
{
    std::shared_ptr<EnvIndepDriver> pixels = device->get_env_indep();
    EXPECT_EQ(pixels->alpha_texture_type(), 0x1000000A);

    std::uint8_t source[2][6] = { { 1, 2, 3, 4, 5, 6 }, { 7, 8, 9, 10, 11, 12 } };
    std::uint8_t destination[2][4] = {};
    // One four-byte pixel in each of two rows, with rows 4 bytes apart in the target and 6 in the
    // source. Bytes 5, 6, 11 and 12 are skipped.
    pixels->copy_pixels(0x10000009, destination, 4, 0x10000009, source, 6, 1, 2);
    EXPECT_EQ(std::memcmp(destination[0], source[0], 4), 0);
    EXPECT_EQ(std::memcmp(destination[1], source[1], 4), 0);

    // The same memory is not copied onto itself, even with other line sizes.
    std::uint8_t same[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    pixels->copy_pixels(0x10000009, same, 4, 0x10000009, same, 8, 1, 2);
    // If the rows were copied, the second would move from offset 8 to offset 4 and leave 9 here.
    EXPECT_EQ(same[4], 5);
}

TEST_F(D3D8DeviceTest, VertexBuffersFollowTheFormatBits)
{
    struct Case {
        long format;
        unsigned size;
        DWORD fvf;
    };
    // The size adds up by bits: 0x2 is a 12-byte position, 0x20 a 4-byte colour and 0x100 8 bytes
    // of texture coordinates, so 0x122 takes 24. Only the colour bit differs in Direct3D, where it
    // is 0x40, which turns 0x122 into 0x142.
    for (const Case& c : { Case { 0x122, 24, 0x142 }, Case { 0x22, 16, 0x42 }, Case { 0x102, 20, 0x102 },
             Case { 0x2, 12, 0x2 } }) {
        SCOPED_TRACE(c.format);
        std::shared_ptr<VertexBuffer> buffer = device->create_vertexbuffer(c.format, 4, 0);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->get_ver_size(), c.size);
        EXPECT_EQ(buffer->get_ver_num(), 4u);
        EXPECT_EQ(buffer->vertex_type, c.format);
        auto& d3d_buffer = static_cast<d3d8::D3D8VertexBuffer&>(*buffer);
        EXPECT_EQ(d3d_buffer.description().Size, c.size * 4);
        EXPECT_EQ(d3d_buffer.description().FVF, c.fvf);
        EXPECT_EQ(d3d_buffer.description().Pool, D3DPOOL_MANAGED);
        void* data = buffer->lock();
        ASSERT_NE(data, nullptr);
        // Writes to the last byte, so the locked memory has to span all four vertices.
        std::memset(data, 0, c.size * 4);
        buffer->unlock();
    }
    // No vertices, no vertex size: nothing is made.
    EXPECT_FALSE(device->create_vertexbuffer(0x122, 0, 0));

    // A device without a display makes buffers without storage: lock gives null.
    d3d8::D3D8Device bare;
    std::shared_ptr<VertexBuffer> empty = bare.create_vertexbuffer(0x122, 4, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->lock(), nullptr);
    // Unlocking has to be harmless even though the lock before it gave nothing.
    empty->unlock();
    // The vertex size comes from the format alone, so it is known without storage.
    EXPECT_EQ(empty->get_ver_size(), 24u);
}

}
