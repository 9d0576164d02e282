/*
 * Tests the shared behaviour of render devices without a graphics device. TestDevice records the
 * calls that reach it as strings, and take_calls() returns and clears that record, so a test can
 * check one step at a time. The render_target tests rely on scope: construction saves the old
 * target and sets the new one, and leaving the block restores it. With a texture, construction
 * also sets up a camera and a world matrix that map an offset point to the texture's corner.
 */
#include "src/zel/camera.h"
#include "src/zel/color.h"
#include "src/zel/render_device.h"
#include "src/zel/tests/test_device.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

/// A texture of a given allocated size that holds nothing.
class SizedTexture : public zel::Texture {
public:
    // Sets the size members directly, because the loading methods of this class refuse and so
    // would never give it one.
    SizedTexture(long width, long height)
    {
        m_width = width;
        m_height = height;
    }
    bool load_image(std::shared_ptr<zel::BitmapImage>, const kav::Rect*, const kav::Rect*) override { return false; }
    bool copy_from(std::shared_ptr<zel::Texture>, const kav::Rect*, const kav::Rect*) override { return false; }
    bool load_pixels(const void*, long, long, long, long, long, long, long, long) override { return false; }
    std::shared_ptr<zel::BitmapImage> read_image(long, long, long, long) override { return nullptr; }
    void color_to_alpha() override { }
    long pixel_type() override { return 0; }
    void* native_handle() override { return nullptr; }
    long get_alpha(long, long) override { return 255; }
};

// Takes the dot product of the point with m[0] and m[1]. With z at 0 and w at 1, the w elements
// add the translation. Only x and y are worked out; the returned z and w are constants.
zel::vec4 transform(const zel::mat4& m, float x, float y)
{
    zel::vec4 v(x, y, 0.0f, 1.0f);
    return zel::vec4(m[0].x * v.x + m[0].y * v.y + m[0].z * v.z + m[0].w * v.w,
        m[1].x * v.x + m[1].y * v.y + m[1].z * v.z + m[1].w * v.w, 0.0f, 1.0f);
}

TEST(RenderDevice, EmptyTextNeverReachesTheDevice)
{
    zel::test::TestDevice device;
    EXPECT_EQ(device.calc_text(std::wstring(), nullptr), (std::pair<long, long>(0, 0)));
    device.render_text(std::wstring(), 1, 2, nullptr, nullptr);
    EXPECT_EQ(device.take_calls(), Calls {});

    // Text that is not empty proves that the recording works, so the empty record above means
    // something.
    device.render_text(std::wstring(L"abc"), 1, 2, nullptr, nullptr);
    device.calc_text(std::wstring(L"abcd"), nullptr);
    EXPECT_EQ(device.take_calls(), (Calls { "render_text 3", "calc_text" }));
}

TEST(RenderDevice, SelectorsReturnThePreviousObject)
{
    zel::test::TestDevice device;
    auto white = std::make_shared<zel::ColorT>(255, 255, 255, 255);
    auto black = std::make_shared<zel::ColorT>(255, 0, 0, 0);
    EXPECT_EQ(device.set_text_color(white), nullptr);
    EXPECT_EQ(device.set_text_color(black), white);
    // Null is a valid selection: it clears the colour and still hands back the one before.
    EXPECT_EQ(device.set_text_color(nullptr), black);

    EXPECT_EQ(device.select_font(nullptr), nullptr);
    EXPECT_EQ(device.get_font(), nullptr);
    EXPECT_EQ(device.get_device_rect().width(), 0);
}

TEST(RenderDevice, MakesVideoSourcesByName)
{
    zel::test::TestDevice device;
    std::shared_ptr<zel::VideoSource> source = device.create_video_source(L"movie");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->name(), L"movie");
    EXPECT_EQ(source->fps(), 0);
}

TEST(RenderTarget, WithoutTextureOnlySwitchesTargets)
{
    zel::test::TestDevice device;
    zel::mat4 world;
    // A translation that is not zero makes it visible whether the matrix survives the target.
    world.set_translation(zel::vec3(5, 6, 7));
    device.set_world_mat(world);
    {
        zel::render_target target(device, nullptr, 10, 20);
        EXPECT_EQ(device.take_calls(), (Calls { "save_render_target", "set_render_target none" }));
    }
    EXPECT_EQ(device.take_calls(), Calls { "restore_render_target" });
    // Without a texture the earlier translation of 5 is not brought back, unlike in the test with
    // a texture.
    EXPECT_EQ(device.get_world_mat().m[12], 0.0f) << "the identity comes back";
}

TEST(RenderTarget, DrawingAtTheOffsetLandsInTheTopLeftCorner)
{
    zel::test::TestDevice device;
    zel::mat4 world;
    world.set_translation(zel::vec3(5, 6, 7));
    device.set_world_mat(world);
    auto texture = std::make_shared<SizedTexture>(256, 128);
    {
        zel::render_target target(device, texture, 10, 20);
        EXPECT_EQ(device.take_calls(), (Calls { "save_render_target", "set_render_target texture" }));
        // The offset point maps onto the texture's top edge, y growing downwards.
        zel::vec4 corner = transform(device.get_world_mat(), 10, 20);
        EXPECT_FLOAT_EQ(corner.x, 0.0f);
        // The camera's y axis points up, so the top edge lies at the texture height of 128. Ten
        // units further down in the drawing, y 30 gives 128 - (30 - 20) = 118.
        EXPECT_FLOAT_EQ(corner.y, 128.0f);
        zel::vec4 below = transform(device.get_world_mat(), 10, 30);
        EXPECT_FLOAT_EQ(below.y, 118.0f);
        ASSERT_NE(zel::Camera::get_camera(L"RTarg"), nullptr);
        // The projection must come from the camera registered under this name, which exists only
        // as long as the target does.
        EXPECT_EQ(device.get_projection_mat().m[0], zel::Camera::get_camera(L"RTarg")->get_project().m[0]);
    }
    EXPECT_EQ(device.take_calls(), Calls { "restore_render_target" });
    EXPECT_EQ(zel::Camera::get_camera(L"RTarg"), nullptr);
    // With a texture, the world matrix from before is restored, including its translation of 5.
    EXPECT_EQ(device.get_world_mat().m[12], 5.0f);
}

}
