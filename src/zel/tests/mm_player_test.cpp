/*
 * Drives MMPlayer through in-memory media whose text names the tracks to make, so a test picks its
 * audio and video streams without media files. The fixture copies the media plug-in into a fresh
 * folder, scans it and puts a test audio driver into the shared context, where the player finds
 * both. Tests then open a stream, change the player and read the result back from its facets, from
 * the driver's voices or from the text left in the stream. Registry, context, environment variable
 * and current folder belong to the whole process, so the setup must be undone after each test.
 */
#include "src/rtl/stream_mem.h"
#include "src/tests/test_folder.h"
#include "src/zel/facet.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/media_track.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "src/zel/tests/d3d8_fixture.h"
#include "src/zel/tests/media_parts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace zel::test {
namespace {

/// The real device and render manager, a test audio driver in the context
/// and the media plug-in found by the real scan of the current folder.
class PlayerTest : public D3D8DeviceTest {
protected:
    void SetUp() override
    {
        D3D8DeviceTest::SetUp();
        m_old_folder = fs::current_path();
        // The running test's name is part of the path, so tests do not share a plug-in copy.
        m_folder = kav::testing::fresh_folder(std::string("player/") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder / "Plugins");
        fs::copy_file(ZEL_TEST_PLUGIN_MEDIA, m_folder / "Plugins" / "media.plg");
        fs::current_path(m_folder);
        ::setenv("KAV_PLUGIN_FOLDER", (m_folder / "Plugins").c_str(), 1);
        // Empties the process-wide registry first, so that the count below covers just this scan.
        unload_stream_plugins();
        load_stream_plugins(nullptr);
        // A failure here ends SetUp before the driver is set; gtest then skips the test body but
        // still runs TearDown.
        ASSERT_EQ(stream_plugins().size(), 2u) << "the media plug-in and the built-in DirectShow stream";
        zelContext::instance().audio_driver = driver;
    }

    // The plug-ins are unloaded only after the device teardown, so that nothing released there
    // needs code from a library that is already gone.
    void TearDown() override
    {
        zelContext::instance().audio_driver.reset();
        D3D8DeviceTest::TearDown();
        unload_stream_plugins();
        ::unsetenv("KAV_PLUGIN_FOLDER");
        fs::current_path(m_old_folder);
    }

    // The bytes are stored without a terminator. The plug-in takes text beginning with "MEDIA";
    // the words after it give the tracks in order, so "MEDIA v32:16x16 a" is a 32-bit picture of
    // 16 by 16 followed by one audio track.
    static std::shared_ptr<kav::intenal::StreamMem> media(const std::string& text)
    {
        auto stream = std::make_shared<kav::intenal::StreamMem>(L"media", 0);
        stream->write(text.data(), text.size());
        return stream;
    }

    // Rewinds before reading, which moves the position of a stream the player may share, and cuts
    // the text to the bytes really read.
    static std::string text_of(kav::Stream& stream)
    {
        std::string text(stream.size(), '\0');
        stream.rseek(0, kav::seek_begin);
        text.resize(stream.read(text.data(), text.size()));
        return text;
    }

    // The driver holds weak references, so this gives null once a voice's track is gone, while an
    // index never handed out throws. Indices run on across openings: after a stream with two audio
    // tracks, the next stream's voice is number 2.
    std::shared_ptr<TestVoice> voice(std::size_t index) const { return driver->voices.at(index).lock(); }

    std::shared_ptr<TestAudioDriver> driver = std::shared_ptr<TestAudioDriver>(new TestAudioDriver);
    fs::path m_old_folder;
    fs::path m_folder;
};

// Getters on a closed player must not fail: positions answer -1, durations and sizes 0, pointers
// null. The volume exists without a stream and starts at 75. An open that fails leaves the player
// closed.
TEST_F(PlayerTest, ClosedPlayerAnswersWithEmptyValues)
{
    MMPlayer player;
    EXPECT_EQ(player.volum(), 75);
    EXPECT_FALSE(player.is_open());
    EXPECT_EQ(player.position(0), -1);
    EXPECT_EQ(player.position_frames(0), -1);
    EXPECT_EQ(player.duration(0), 0u);
    EXPECT_EQ(player.frames(), 0);
    EXPECT_FALSE(player.play());
    EXPECT_FALSE(player.is_play());
    EXPECT_FALSE(player.is_video_present());
    EXPECT_EQ(player.get_facet(0), nullptr);
    EXPECT_EQ(player.get_audio(0), nullptr);
    EXPECT_EQ(player.get_video_format(0), nullptr);
    EXPECT_EQ(player.get_size(-1), std::make_pair(0L, 0L));

    EXPECT_FALSE(player.open(nullptr, 0, 0));
    EXPECT_FALSE(player.open(media("NOT MEDIA a"), 0, 0)) << "no plug-in takes it";
    EXPECT_FALSE(player.is_open());
}

TEST_F(PlayerTest, AudioOnlyMediaHasNoFacets)
{
    MMPlayer player;
    ASSERT_TRUE(player.open(media("MEDIA a"), 320, 240));
    EXPECT_TRUE(player.is_open());
    EXPECT_FALSE(player.is_video_present());
    EXPECT_TRUE(player.is_audio_present());
    EXPECT_EQ(player.get_facet(0), nullptr);
    ASSERT_NE(player.get_audio_format(0), nullptr);
    EXPECT_EQ(player.get_audio_format(0)->channels, 2u);
    EXPECT_EQ(player.duration(0), 2000u);
    // Disabling makes the audio count as absent although the track is still there, and it is
    // enabled again before playing.
    player.disable_audio(true);
    EXPECT_FALSE(player.is_audio_present());
    player.disable_audio(false);

    ASSERT_EQ(driver->voices.size(), 1u);
    EXPECT_TRUE(player.play());
    EXPECT_TRUE(player.is_play());
    EXPECT_EQ(voice(0)->state(), AudioSource::state_playing);
    player.pause();
    EXPECT_FALSE(player.is_play());
}

TEST_F(PlayerTest, VolumeIsClampedAndSurvivesReopening)
{
    MMPlayer player;
    ASSERT_TRUE(player.open(media("MEDIA a a"), 0, 0));
    EXPECT_EQ(voice(0)->volumes, std::vector<short> { 75 });
    // The setter clamps to 0..100 but returns the previous volume: 150 returns 75 and stores 100,
    // then -5 returns 100 and stores 0.
    EXPECT_EQ(player.volum(150), 75);
    EXPECT_EQ(player.volum(), 100);
    EXPECT_EQ(player.volum(-5), 100);
    EXPECT_EQ(player.volum(), 0);
    EXPECT_EQ(voice(0)->volumes, (std::vector<short> { 75, 100, 0 }));
    EXPECT_TRUE(voice(1)->volumes.empty()) << "only the first track";

    // The volume belongs to the player, not to the stream, so the next stream's first track
    // receives 40 when it opens.
    player.volum(40);
    ASSERT_TRUE(player.open(media("MEDIA a"), 0, 0));
    EXPECT_EQ(voice(2)->volumes, std::vector<short> { 40 });
    EXPECT_EQ(player.volum(), 40);
}

TEST_F(PlayerTest, OpeningAgainReleasesTheFirstStream)
{
    MMPlayer player;
    ASSERT_TRUE(player.open(media("MEDIA v32:16x16 a"), 0, 0));
    // Held weakly, so that the test does not itself keep the facet alive past the second open.
    std::weak_ptr<Facet> old_facet = player.get_facet(0);
    ASSERT_FALSE(old_facet.expired());
    ASSERT_TRUE(player.open(media("MEDIA v32:8x8 v32:4x4"), 0, 0));
    EXPECT_TRUE(old_facet.expired());
    EXPECT_EQ(voice(0), nullptr) << "the old track's voice went with its stream";
    EXPECT_NE(player.get_facet(1), nullptr);
    player.close();
    EXPECT_FALSE(player.is_open());
    EXPECT_EQ(player.get_facet(0), nullptr);
}

TEST_F(PlayerTest, FacetsAreAddressedByIndex)
{
    MMPlayer player;
    ASSERT_TRUE(player.open(media("MEDIA v32:64x48 v24:32x16"), 0, 0));
    ASSERT_NE(player.get_facet(1), nullptr);
    EXPECT_EQ(player.get_facet(2), nullptr);
    EXPECT_EQ(player.get_size(0), std::make_pair(64L, 48L));
    EXPECT_EQ(player.get_size(1), std::make_pair(32L, 16L)) << "the 24-bit sink fell back";
    EXPECT_EQ(player.get_facet(1)->get_topleft(), std::make_pair(0L, 0L));
    EXPECT_EQ(player.get_native_size(1), std::make_pair(32L, 16L));
    // For the getters a negative index means the first facet, and an index past the end gives
    // zeros.
    EXPECT_EQ(player.get_native_size(-3), std::make_pair(64L, 48L));
    EXPECT_EQ(player.get_native_size(2), std::make_pair(0L, 0L));
    EXPECT_EQ(player.get_video_format(1)->pixel_type, static_cast<std::uint32_t>(bimage_r8g8b8));

    // For the setters -1 means all facets, unlike in get_size(-1), which reads the first one.
    player.set_size(10, 20, -1);
    EXPECT_EQ(player.get_size(0), std::make_pair(10L, 20L));
    EXPECT_EQ(player.get_size(1), std::make_pair(10L, 20L));
    // Facet 5 does not exist, so this changes nothing: the sizes checked below are still 10 by 20
    // for the first facet.
    player.set_size(1, 1, 5);
    player.set_size(30, 40, 1);
    EXPECT_EQ(player.get_size(-1), std::make_pair(10L, 20L));
    EXPECT_EQ(player.get_size(1), std::make_pair(30L, 40L));
    EXPECT_EQ(player.get_size(2), std::make_pair(0L, 0L));

    player.set_topleft(3, 4, 1);
    EXPECT_EQ(player.get_facet(0)->get_left(), 0);
    EXPECT_EQ(player.get_facet(1)->get_left(), 3);
    EXPECT_EQ(player.get_facet(1)->get_top(), 4);
    player.set_topleft(5, 6, -1);
    EXPECT_EQ(player.get_facet(0)->get_top(), 6);

    EXPECT_EQ(player.get_facet(0)->get_depth(), -1) << "on no layer until asked";
    player.set_depth(2, -1);
    EXPECT_EQ(player.get_facet(0)->get_depth(), 2);
    EXPECT_EQ(player.get_facet(1)->get_depth(), 2);
    player.set_depth(3, 1);
    EXPECT_EQ(player.get_facet(0)->get_depth(), 2);
    EXPECT_EQ(player.get_facet(1)->get_depth(), 3);

    // Disabling video changes what is reported as present, but the facet keeps its texture.
    player.disable_video(true);
    EXPECT_FALSE(player.is_video_present());
    EXPECT_NE(player.get_facet(0)->get_texture(), nullptr);
}

TEST_F(PlayerTest, SeekCountsMillisecondsInStreamTime)
{
    MMPlayer player;
    auto source = media("MEDIA a");
    ASSERT_TRUE(player.open(source, 0, 0));
    // Stream time counts units of 100 nanoseconds, 10000 to the millisecond, so 1500 becomes
    // 15000000.
    player.seek(1500, 0);
    EXPECT_NE(text_of(*source).find("seek 15000000;"), std::string::npos) << text_of(*source);
}

TEST_F(PlayerTest, LateTexturesReachTheirFacets)
{
    MMPlayer player;
    // The track marked late has its facet at once but no texture yet; the second track shows that
    // the others do not wait for it.
    ASSERT_TRUE(player.open(media("MEDIA late v32:8x8"), 0, 0));
    std::shared_ptr<Facet> late = player.get_facet(0);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->get_texture(), nullptr);
    EXPECT_NE(player.get_facet(1)->get_texture(), nullptr);
    // Set before the texture arrives, to show that the 16 by 16 picture does not overwrite it.
    late->set_size(50, 40);

    // One frame of the render manager: the stream learns its format, then the player looks again.
    manager->Update(0);
    ASSERT_NE(late->get_texture(), nullptr);
    EXPECT_EQ(late->get_texture()->real_width(), 16);
    EXPECT_EQ(late->get_size(), std::make_pair(50L, 40L)) << "the size set by its owner stays";
    EXPECT_EQ(player.get_native_size(0), std::make_pair(16L, 16L));

    // A closed player is no longer updated, and neither is its stream.
    std::weak_ptr<Facet> weak = late;
    // Gives up the test's own reference, so that the expiry below depends on the player alone.
    late.reset();
    player.close();
    EXPECT_TRUE(weak.expired());
    // Had closing left the player or its stream registered with the manager, this frame would
    // reach them after their release.
    manager->Update(0);
}

}
}
