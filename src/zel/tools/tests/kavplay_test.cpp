// The example module's clip, played off screen by kavplay through zel's
// media player and the DirectShow stream, shows its frames where the scene
// puts it.

#include "src/tests/test_folder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An RGBA image, four bytes per pixel, with no padding between rows; width and height stay 0 until
// a file has been read whole.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Returns an empty picture on failure, so callers check the size before they use at, which has no
// bounds check.
Picture read_png(const std::string& file)
{
    Picture picture;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        picture.rgba.clear();
        return picture;
    }
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

bool near(const std::uint8_t* pixel, int r, int g, int b, int tolerance = 30)
{
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

}

TEST(Kavplay, PlaysTheExampleClipWhereItsSceneSays)
{
    const std::filesystem::path folder = kav::testing::fresh_folder("kavplay");
    std::filesystem::create_directories(folder / "db");
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the shell command runs.
    std::ofstream(folder / "depot.ini") << "[common]\nroot=" << folder.string() << "\n";
    const std::string prefix = (folder / "clip").string();
    const std::string command = "cd '" + folder.string() + "' && '" KAVDEPOT "' '" EXAMPLE_PACKAGE "' >/dev/null && '"
        KAVPLAY "' kavelin-examples:light-and-lenses --png '" + prefix + "' --frames 2 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const Picture shown = read_png(prefix + "-1.png");
    ASSERT_EQ(shown.width, 640u);
    ASSERT_EQ(shown.height, 480u);
    // The clip's picture (320 x 240 at 288, 200): red and green on top, two
    // grey bands that count the frames, blue below; the background around it.
    EXPECT_TRUE(near(shown.at(10, 10), 0x20, 0x30, 0x40, 2));
    EXPECT_TRUE(near(shown.at(288 + 80, 200 + 30), 255, 0, 0));
    EXPECT_TRUE(near(shown.at(288 + 240, 200 + 30), 0, 255, 0));
    EXPECT_TRUE(near(shown.at(288 + 160, 200 + 210), 0, 0, 255));
    // Eight pixels left of the picture's edge, where a picture shifted left would show.
    EXPECT_TRUE(near(shown.at(280, 300), 0x20, 0x30, 0x40, 2));
    // Each band holds a digit as a grey level of 16 plus 32 times the digit, and the lower band
    // counts eights. With 80 in the upper band and 48 in the lower one the digits are 2 and 1, so
    // the frame is 1 * 8 + 2 = 10. Rounding absorbs a level error of less than 16.
    const int low = shown.at(448, 290)[1], high = shown.at(448, 350)[1];
    const int frame = static_cast<int>(std::lround((high - 16) / 32.0)) * 8 + static_cast<int>(std::lround((low - 16) / 32.0));
    EXPECT_GE(frame, 0);
    EXPECT_LT(frame, 60) << "one of the clip's frames";
}
