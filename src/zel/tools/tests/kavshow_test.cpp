// The example module's first image, drawn off screen by kavshow, lands where
// its scene puts it, blended over the scene's background.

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

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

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

}

TEST(Kavshow, DrawsTheFirstImageOfTheExampleModuleWhereItsSceneSays)
{
    const std::filesystem::path folder = std::filesystem::path(std::getenv("TMPDIR")) / "kavshow";
    std::filesystem::create_directories(folder / "db");
    std::ofstream(folder / "depot.ini") << "[common]\nroot=" << folder.string() << "\n";
    const std::string frame = (folder / "frame.png").string();
    const std::string command = "cd '" + folder.string() + "' && '" KAVDEPOT "' '" EXAMPLE_PACKAGE "' >/dev/null && '"
        KAVSHOW "' kavelin-examples:light-and-lenses --png '" + frame + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const Picture shown = read_png(frame);
    const Picture lens = read_png(EXAMPLE_LENS);
    ASSERT_EQ(shown.width, 640u);
    ASSERT_EQ(shown.height, 480u);
    ASSERT_EQ(lens.width, 64u);
    const std::uint8_t background[3] = { 0x20, 0x30, 0x40 };
    int misses = 0;
    for (unsigned y = 0; y < 480; ++y)
        for (unsigned x = 0; x < 640; ++x) {
            const bool inside = x >= 32 && x < 96 && y >= 32 && y < 96;
            const std::uint8_t* source = inside ? lens.at(x - 32, y - 32) : nullptr;
            for (int c = 0; c < 3; ++c) {
                const double a = source ? source[3] / 255.0 : 0.0;
                const double expected = source ? source[c] * a + background[c] * (1 - a) : background[c];
                if (std::abs(shown.at(x, y)[c] - expected) > 2.5 && ++misses <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                  << int(shown.at(x, y)[c]) << ", not " << expected;
            }
        }
    EXPECT_EQ(misses, 0);
}
