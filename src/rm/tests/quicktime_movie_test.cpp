// QuickTime and MP4 movies through the QuickTime render object and the player
// zel makes without QuickTime: clips written by FFmpeg's encoders, whose
// frames carry their number in two grey bands, read back from the texture.
#include "src/rm/tests/render_manager_fixture.h"
#include "src/rm/tests/media_stack.h"
#include "platform/com/objbase.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "src/rm/quicktime.h"
#include "src/rm/render_manager_interface.h"
#include "src/zel/audio_driver.h"
#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/plugins.h"
#include "src/rtl/unicode.h"
#include "src/tests/test_folder.h"
#include "src/zel/directshow/win32_streamreader.h"

#include <dlfcn.h>
#include <zlib.h>

#include <any>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

/// Restarts of packaged entries: the depot plug-in inflates an entry of a
/// package it holds in memory where it lies, and goes back to the entry's
/// first byte with inflateReset. This program's own inflateReset, exported to
/// the plug-in (see CMakeLists.txt), counts the plug-in's calls.
std::atomic<int> g_depot_restarts { 0 };

}

extern "C" KAV_EXPORT int inflateReset(z_streamp stream)
{
    using reset = int (*)(z_streamp);
    static const auto zlib = reinterpret_cast<reset>(dlsym(RTLD_NEXT, "inflateReset"));
    Dl_info caller {};
    if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname
        && std::filesystem::path(caller.dli_fname).filename() == std::filesystem::path(KAV_DEPOT_PLUGIN).filename())
        g_depot_restarts.fetch_add(1);
    return zlib(stream);
}

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestPlayback;
using plix_test::TestSource;
namespace fx = dshow::fixtures;

std::string movie(const char* container, const char* name)
{
    fx::VideoSpec video;
    video.frames = 50;
    fx::AudioSpec audio;
    audio.seconds = 2.0;
    const std::string path = (kav::testing::fresh_folder("rm_movies") / name).string();
    EXPECT_TRUE(fx::write_media(path, container, &video, &audio)) << name;
    const std::vector<std::uint8_t> bytes = fx::read_file(path);
    std::filesystem::remove(path);
    return std::string(bytes.begin(), bytes.end());
}

/// The module holds a two-second 320 x 240 movie with sound as QuickTime and
/// as MP4, and a file no back end reads; the stream plug-ins are loaded and
/// OpenAL plays on its null device.
class QuickTimeMovie : public RenderManager {
protected:
    QuickTimeMovie()
    {
        m_extra_entries.push_back({ "clip.mov", movie("mov", "clip.mov") });
        m_extra_entries.push_back({ "clip.mp4", movie("mp4", "clip.mp4") });
        m_extra_entries.push_back({ "junk.mov", std::string(5000, 'j') });
    }
    void SetUp() override
    {
        start_media_stack();
        if (HasFatalFailure())
            return;
        RenderManager::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        stage_from_top_left();
    }
    void TearDown() override
    {
        if (manager)
            on_render_thread([&] { manager->destroy_render_object(&media); });
        RenderManager::TearDown();
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
        CoUninitialize();
    }

    /// Makes and loads the movie's render object on the render thread.
    bool load(const std::wstring& name)
    {
        source.text = name;
        placement.width = 64;
        placement.height = 48;
        media.source_object = &source;
        media.placement_object = &placement;
        media.playback_object = &playback;
        media.named_values["volume"] = std::any(40);
        media.named_values["rate"] = std::any(1.5);
        bool loaded = false;
        on_render_thread([&] {
            EXPECT_EQ(manager->create_render_object(&media), S_OK);
            object = dynamic_cast<rm::rmQuickTime*>(media.render_object);
            loaded = object && object->get_loadable()->load();
        });
        player = object ? dynamic_cast<zel::MediaQuickTimePlayer*>(object->player().get()) : nullptr;
        return loaded;
    }

    /// The frame number the screen shows, the movie drawn at (0, 0) in 64 x 48;
    /// -1 for none. Read on the render thread while a frame is under way: what
    /// the frame before left in the back buffer.
    int frame_now()
    {
        const std::vector<D3DCOLOR> pixels = back_buffer(*manager->get_device());
        if (pixels.size() != static_cast<std::size_t>(k_width * k_height))
            return -1;
        const auto grey = [&](long y) { return static_cast<int>(pixels[static_cast<std::size_t>(y * k_width + 32)] >> 8 & 0xFF); };
        return fx::frame_number(grey(18), grey(30));
    }

    /// Runs the render loop, noting the frame shown at each of its frames,
    /// until done answers true for the frames noted (at most 20 seconds).
    bool watch(const std::function<bool(const std::vector<int>&)>& done)
    {
        std::mutex lock;
        std::vector<int> frames;
        m_scene.on_update = [&] {
            const int frame = frame_now();
            const std::lock_guard<std::mutex> hold(lock);
            frames.push_back(frame);
        };
        manager->pause(false, false);
        const bool met = pump_until(
            [&] {
                const std::lock_guard<std::mutex> hold(lock);
                return done(frames);
            },
            20s);
        pause();
        m_scene.on_update = nullptr;
        return met;
    }

    TestSource source;
    TestPlacement placement;
    TestPlayback playback;
    RecordingMediaObject media { rm::media_quicktime };
    rm::rmQuickTime* object = nullptr;
    zel::MediaQuickTimePlayer* player = nullptr;
};

TEST_F(QuickTimeMovie, QuickTimeAndMp4MoviesPlayTheirFramesInTurnAndStopAtTheirEnd)
{
    for (const wchar_t* name : { L"clip.mov", L"clip.mp4" }) {
        SCOPED_TRACE(kav::to_utf8(name));
        ASSERT_TRUE(load(name)) << m_log.get_text(false);
        ASSERT_NE(player, nullptr) << "the media stack's player";
        EXPECT_EQ(object->get_native_size(), std::make_pair(320L, 240L));
        EXPECT_EQ(player->get_size(), std::make_pair(64L, 48L)) << "shown in the media's size";
        EXPECT_EQ(player->duration(), 2.0f);
        EXPECT_EQ(player->volume(), 102.0f) << "40 of 100 on QuickTime's scale of 256";
        EXPECT_EQ(player->media_player().volum(), 40);
        EXPECT_EQ(player->rate(), 1.5f);
        EXPECT_FALSE(player->loop());
        EXPECT_EQ(object->node(), -1);
        EXPECT_EQ(object->set_node(5), -1);
        EXPECT_EQ(object->field_of_view(), 1.0);

        playback.is_playing = true;
        on_render_thread([&] { object->get_playable()->on_play_state_change(); });
        // Two different frames in turn, then the end.
        int first = -1;
        EXPECT_TRUE(watch([&](const std::vector<int>& frames) {
            for (int frame : frames) {
                if (first < 0 && frame >= 0)
                    first = frame;
                if (first >= 0 && frame >= first + 10)
                    return true;
            }
            return false;
        })) << "first frame shown " << first;

        // Paused and taken back to 1 s: frame 25 shows, whatever time the
        // machine takes to draw it; played on, the frames from 25 on.
        on_render_thread([&] {
            player->pause();
            player->position(1.0f);
        });
        EXPECT_TRUE(watch([](const std::vector<int>& frames) { return frames.size() >= 3; }));
        int after_seek = -1;
        on_render_thread([&] { after_seek = frame_now(); });
        EXPECT_GE(after_seek, 24);
        EXPECT_LE(after_seek, 25);
        on_render_thread([&] { player->play(); });

        // Without loop the movie stops at its end, its last frames shown.
        int last = -1;
        EXPECT_TRUE(watch([&](const std::vector<int>& frames) {
            last = frames.empty() ? -1 : frames.back();
            return player->paused();
        }));
        EXPECT_GE(last, 45) << "the last frames are shown";

        on_render_thread([&] { manager->destroy_render_object(&media); });
        playback.is_playing = false;
    }
}

TEST_F(QuickTimeMovie, ALoopingMovieStartsAgainAtItsEnd)
{
    playback.looping = true;
    ASSERT_TRUE(load(L"clip.mp4"));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->loop());
    playback.is_playing = true;
    on_render_thread([&] {
        player->position(1.5f);
        object->get_playable()->on_play_state_change();
    });
    int highest = -1;
    int wrapped = -1;
    EXPECT_TRUE(watch([&](const std::vector<int>& frames) {
        for (int frame : frames) {
            if (frame >= 40)
                highest = frame;
            else if (highest >= 40 && frame >= 0 && frame < 20)
                wrapped = frame;
        }
        return wrapped >= 0;
    })) << "the first frames came again after frame " << highest;
    EXPECT_FALSE(player->paused());
}

TEST_F(QuickTimeMovie, APackagedMovieIsInflatedOnceFromItsStartWhileItPlaysToItsEnd)
{
    g_depot_restarts = 0;
    ASSERT_TRUE(load(L"clip.mov")) << m_log.get_text(false);
    ASSERT_NE(player, nullptr);
    playback.is_playing = true;
    on_render_thread([&] { object->get_playable()->on_play_state_change(); });
    int last = -1;
    EXPECT_TRUE(watch([&](const std::vector<int>& frames) {
        last = frames.empty() ? -1 : frames.back();
        return player->paused();
    }));
    EXPECT_GE(last, 45) << "the movie played to its end";
    EXPECT_EQ(g_depot_restarts.load(), 0);
}

TEST_F(QuickTimeMovie, ThePackagedEntryReadInTurnThroughTheSourceFilterIsInflatedOnce)
{
    const std::string& bytes = m_extra_entries.front().data;
    res::resIResource* found = nullptr;
    ASSERT_EQ(m_context.resource_manager->get_resource(L"clip.mov", &found, 0), S_OK);
    const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    com::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(DirectShow::StreamReader::CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    ASSERT_EQ(filter.query<DirectShow::IStreamSource>(DirectShow::IID_IStreamSource)->open(resource->get_shared_stream(), 0), S_OK);
    com::ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Output", pin.put()), S_OK);
    com::ComPtr<IAsyncReader> reader = pin.query<IAsyncReader>(IID_IAsyncReader);
    ASSERT_TRUE(reader);

    // Each read asks for the position where the one before ended.
    g_depot_restarts = 0;
    std::string read(bytes.size(), '\0');
    constexpr LONG block = 4096;
    for (std::size_t at = 0; at < read.size(); at += block) {
        const LONG count = static_cast<LONG>(std::min<std::size_t>(block, read.size() - at));
        ASSERT_EQ(reader->SyncRead(static_cast<LONGLONG>(at), count, reinterpret_cast<BYTE*>(read.data() + at)), S_OK);
    }
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(g_depot_restarts.load(), 0);
    // A read before the position goes back through the entry's start.
    BYTE again[16] {};
    ASSERT_EQ(reader->SyncRead(100, 16, again), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), 16), bytes.substr(100, 16));
    EXPECT_EQ(g_depot_restarts.load(), 1);
}

TEST_F(QuickTimeMovie, AFileNoBackEndReadsReportsNoQuickTimeDecoder)
{
    EXPECT_FALSE(load(L"junk.mov"));
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->is_open());
    EXPECT_EQ(object->get_native_size(), std::make_pair(0L, 0L));
    std::vector<std::wstring> reported;
    for (const auto& call : m_scene.calls())
        if (call.operation == "report_event")
            reported.insert(reported.end(), call.arguments.begin(), call.arguments.end());
    EXPECT_EQ(reported, std::vector<std::wstring> { L"no_quicktime_decoder" });
}

}
