/*
 * Proves that an image-decoder plug-in put into the plug-in folder is loaded, receives the streams
 * it claims and is gone after unloading. The fixture builds the folder and moves the process into
 * it; the test then loads the list, decodes from memory streams and unloads. The plug-in list, the
 * current folder and the environment variable belong to the whole process, so the fixture resets
 * them around each test.
 */
#include "src/tests/test_folder.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/il/tests/image_files.h"
#include "src/zel/plugins.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

/// Runs in a fresh current folder whose "Plugins" holds the test decoder
/// plug-in and is the plug-in folder (KAV_PLUGIN_FOLDER).
class DecoderPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before the switch below, since TearDown returns to it.
        m_old_folder = fs::current_path();
        m_folder = kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder / "Plugins");
        fs::copy_file(ZEL_TEST_DECODER_PLUGIN, m_folder / "Plugins" / "test_decoder.plg");
        fs::current_path(m_folder);
        ::setenv("KAV_PLUGIN_FOLDER", (m_folder / "Plugins").c_str(), 1);
        // Starts from an empty list, so that the count of one in the test is the scan's own doing.
        zel::unload_imagedecoder_plugins();
    }

    void TearDown() override
    {
        zel::unload_imagedecoder_plugins();
        ::unsetenv("KAV_PLUGIN_FOLDER");
        fs::current_path(m_old_folder);
    }

    fs::path m_old_folder;
    fs::path m_folder;
};

TEST_F(DecoderPlugin, IsFoundByTheScanAndDecodesItsFormat)
{
    zel::load_imagedecoder_plugins(nullptr);
    ASSERT_EQ(zel::imagedecoder_plugins().size(), 1u);

    {
        zel::test::bytes file = { 'Z', 'T', 'S', 'T', 3, 2, 10, 20, 30, 40, 50, 60 };
        auto decoder = zel::ImageDecoder::create(zel::test::stream_of(file), nullptr);
        ASSERT_NE(decoder, nullptr);
        auto image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->type(), zel::bimage_a8);
        EXPECT_EQ(image->width(), 3);
        // Row 1, column 2 of a picture 3 wide is sample 1 * 3 + 2 = 5, the last one, 60.
        EXPECT_EQ(image->pixmap(1)[2], 60);

        // The plug-in claims PNG too, but the engine's own decoder comes first.
        auto png = zel::ImageDecoder::create(zel::test::stream_of(zel::test::make_png(5, 5, { PNG_COLOR_TYPE_RGB, 8 })),
            nullptr);
        // The plug-in's factory returns null for PNG data, so a decoder here shows that it was not
        // the one asked.
        ASSERT_NE(png, nullptr);
        auto picture = std::dynamic_pointer_cast<zel::BitmapImage>(png->decode_frame());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->type(), zel::bimage_r8g8b8);

        // A factory that claims a stream and cannot decode it ends the search.
        zel::test::bytes broken = { 'Z', 'T', 'S', 'T', 3 };
        // Five bytes are enough for the four-byte claim but not for the six-byte header.
        EXPECT_EQ(zel::ImageDecoder::create(zel::test::stream_of(broken), nullptr), nullptr);
    }

    // The decoders above went with their block; a plug-in decoder's destructor is plug-in code and
    // has to run while that is still loaded.
    zel::unload_imagedecoder_plugins();
    zel::test::bytes file = { 'Z', 'T', 'S', 'T', 1, 1, 10 };
    EXPECT_EQ(zel::ImageDecoder::create(zel::test::stream_of(file), nullptr), nullptr) << "unloaded with the list";
}

}
