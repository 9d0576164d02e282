// The example module's first image, drawn off screen by kavshow, lands where
// its scene puts it, blended over the scene's background.

#include "src/tests/test_folder.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Pixels lie row after row without padding, so in a 640 wide picture (10, 10) starts at byte (10 *
// 640 + 10) * 4 = 25640.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// A file that cannot be opened or decoded gives a picture of size 0, which the size assertions in
// the test catch before a pixel is indexed.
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

// Gives an empty string for a file that cannot be opened, so a missing file looks the same as an
// empty one.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}

TEST(Kavshow, DrawsTheFirstImageOfTheExampleModuleWhereItsSceneSays)
{
    const std::filesystem::path folder = kav::testing::fresh_folder("kavshow");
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
            // The lens covers 64 x 64 pixels from (32, 32); the upper bounds are exclusive, so 95
            // is the last column and row inside.
            const bool inside = x >= 32 && x < 96 && y >= 32 && y < 96;
            const std::uint8_t* source = inside ? lens.at(x - 32, y - 32) : nullptr;
            for (int c = 0; c < 3; ++c) {
                const double a = source ? source[3] / 255.0 : 0.0;
                // Source-over blending with straight alpha. A red of 200 at alpha 128 over the
                // background's 32 gives 200 * 0.502 + 32 * 0.498, about 116.3; outside the lens
                // the background is expected unchanged.
                const double expected = source ? source[c] * a + background[c] * (1 - a) : background[c];
                // The count rises only for a channel that is off by more than 2.5, since && skips
                // the increment otherwise. The first five misses are reported one by one, and the
                // rest show only in the final total.
                if (std::abs(shown.at(x, y)[c] - expected) > 2.5 && ++misses <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                  << int(shown.at(x, y)[c]) << ", not " << expected;
            }
        }
    EXPECT_EQ(misses, 0);
}

TEST(Kavshow, RefusesAnOversizedScene)
{
    // The example module with a scene padded past 4 MiB: deflated, the package stays small.
    const std::filesystem::path content = std::filesystem::path(EXAMPLE_LENS).parent_path().parent_path();
    const std::filesystem::path folder = kav::testing::fresh_folder("kavshow-oversized");
    std::filesystem::create_directories(folder / "db");
    std::ofstream(folder / "depot.ini") << "[common]\nroot=" << folder.string() << "\n";
    const std::string package = (folder / "padded.kav").string();
    zipFile zip = zipOpen64(package.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    // The names serve both as paths below the module's content folder and as entry names in the
    // package, so the rebuilt package keeps the folder layout.
    for (const char* name : { "imsmanifest.xml", "META-INF/manifest.xml", "images/lens.png", "scene.xml" }) {
        std::string data = read_file(content / name);
        ASSERT_FALSE(data.empty()) << name;
        // The padding goes in as an XML comment just before the last closing tag, so the scene
        // stays well formed and differs only in size: 5 << 20 is 5242880 spaces, above the 4194304
        // bytes of 4 MiB.
        if (std::string(name) == "scene.xml")
            data.insert(data.rfind("</"), "<!--" + std::string(5 << 20, ' ') + "-->");
        zip_fileinfo info {};
        ASSERT_EQ(zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9), ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the archive's central directory, without which the package cannot be read, so
    // it has to come before the command runs.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    const std::string log = (folder / "kavshow.log").string();
    const std::string command = "cd '" + folder.string() + "' && '" KAVDEPOT "' '" + package + "' >/dev/null && '" KAVSHOW
        "' kavelin-examples:light-and-lenses --png '" + (folder / "frame.png").string() + "' 2>'" + log + "'";
    // system returns a wait status and not the exit code, so it is checked for a normal exit first
    // and then unpacked.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The first program can fail with status 1 too. Only kavshow's stderr goes to the log, so
    // finding the message there shows that kavshow ran and refused the scene.
    EXPECT_NE(read_file(log).find("scene.xml is larger than"), std::string::npos) << read_file(log);
    EXPECT_FALSE(std::filesystem::exists(folder / "frame.png"));
}
