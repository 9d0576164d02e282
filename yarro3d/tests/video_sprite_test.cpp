// Video sprites: files read through the resource library into a DirectShow
// graph, shown in the adopted video window or copied into the texture,
// played, stopped, seeked by frame, and the window's messages.

#include "engine_fixture.h"

#include "platform/dshow/tests/media_fixtures.h"
#include "platform/win32/windows.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/video_sprite.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/texture_library.h"
#include "src/tests/test_folder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

using namespace yarro3d;
using namespace yarro3d_test;
using namespace std::chrono_literals;
namespace fx = dshow::fixtures;

namespace {

// Drives video sprites through a real DirectShow graph and checks what comes out: frame numbers
// read from window or texture pixels, the library's counters, and messages reaching the parent
// window. Three clips are encoded once for the suite and copied as needed into the MemoryLibrary
// of each test, which the engine uses as its resource library. Playback runs at its own pace, so
// results that depend on it are awaited with pump_until instead of checked at once. Sprites must
// go before the parent window, the engine and COM, which they depend on. The last test reads the
// stream class directly, without a graph.
constexpr int k_video_width = 64;
constexpr int k_video_height = 48;
constexpr int k_frames = 10;

/// Files served from memory; nothing of them is on disk.
class MemoryLibrary final : public ireslibrary {
public:
    // A memory file that reports to its library each time it is read, so a test can tell that the
    // graph really took its bytes from there.
    class counted_file final : public memory_file {
    public:
        explicit counted_file(MemoryLibrary* owner)
            : m_owner(owner)
        {
        }
        int read(void* buffer, int count) override
        {
            m_owner->note_read();
            return memory_file::read(buffer, count);
        }

    private:
        // Not owned. The library must outlive its files; the fixture ensures this by releasing the
        // sprites in TearDown, before its members are destroyed.
        MemoryLibrary* m_owner;
    };

    // Every request raises the opened count, even one that finds nothing, so opened and closed
    // agree only in a test without misses. A null name is looked up as the empty string. Each hit
    // gets its own copy of the bytes.
    ifile* open(const char* name) override
    {
        ++opened;
        const auto found = files.find(name ? name : "");
        if (found == files.end())
            return nullptr;
        auto* file = new counted_file(this);
        void* copy = std::malloc(found->second.size());
        std::memcpy(copy, found->second.data(), found->second.size());
        file->attach_buffer(copy, static_cast<int>(found->second.size()));
        return file;
    }
    ifile* open_for_writing(const char*, int) override { return nullptr; }
    ifile* open_in_memory(const char* name) override { return open(name); }
    // Null is ignored and not counted, so closed counts real files handed back.
    void close(ifile* file) override
    {
        if (!file)
            return;
        ++closed;
        file->release();
    }

    void note_read() { ++reads; }

    std::map<std::string, std::vector<uint8_t>> files;
    // Atomic because DirectShow may read the file on its streaming threads while the test thread
    // looks at the counts.
    std::atomic<int> opened { 0 }, closed { 0 }, reads { 0 };
};

struct received {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// Global because a window procedure has no object to store into. SetUp empties it, and tests empty
// it again before a step whose messages they want to see alone.
std::vector<received> g_received;

// Records just the two messages the sprite's window is expected to pass up, and still gives every
// message its default handling.
LRESULT parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN || message == WM_SETFOCUS)
        g_received.push_back({ message, wparam, lparam });
    return DefWindowProcA(window, message, wparam, lparam);
}

/// A file of that name in a scratch folder of the test process, made afresh
/// with the first.
std::string temp_path(const std::string& name)
{
    static const std::filesystem::path folder = kav::testing::fresh_folder("video_sprite_files");
    return (folder / name).string();
}

// Encodes the clip to disk and returns its bytes. A null spec leaves that stream out, as the
// sound-only WAV does with its video.
std::vector<uint8_t> clip(const std::string& name, const char* container, const fx::VideoSpec* video, const fx::AudioSpec* audio)
{
    const std::string path = temp_path(name);
    EXPECT_TRUE(fx::write_media(path, container, video, audio)) << name;
    return fx::read_file(path);
}

using fx::pump_until;

/// The green level of a window's pixel.
int green_at(HWND window, int x, int y)
{
    // The shift binds before the mask: 0x123456 becomes 0x1234, then 0x34. Green sits in the
    // middle byte whether red or blue comes first, so the order of the outer channels does not
    // matter.
    return fx::window_pixel(window, x, y) >> 8 & 0xFF;
}

class VideoSpriteTest : public EngineTest {
protected:
    static void SetUpTestSuite()
    {
        fx::VideoSpec video;
        video.width = k_video_width;
        video.height = k_video_height;
        video.frames = k_frames;
        fx::AudioSpec sound;
        sound.seconds = 0.4;
        fx::AudioSpec pcm;
        pcm.codec = "pcm_s16le";
        pcm.seconds = 0.3;
        // Starts from the AVI's specs, so the MPEG clip has the same size, frame count and sound
        // length and differs in its codecs alone.
        fx::VideoSpec mpeg = video;
        mpeg.codec = "mpeg1video";
        fx::AudioSpec mp2 = sound;
        mp2.codec = "mp2";
        s_avi = new std::vector<uint8_t>(clip("video_sprite.avi", "avi", &video, &sound));
        s_wav = new std::vector<uint8_t>(clip("video_sprite.wav", "wav", nullptr, &pcm));
        s_mpg = new std::vector<uint8_t>(clip("video_sprite.mpg", "mpeg", &mpeg, &mp2));
    }
    static void TearDownTestSuite()
    {
        delete s_avi;
        delete s_wav;
        delete s_mpg;
    }

    void SetUp() override
    {
        EngineTest::SetUp();
        // S_OK is demanded exactly: a thread on which COM is already initialised gets S_FALSE and
        // fails here. Each test therefore depends on the CoUninitialize of the one before.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        engine = root()->create_engine(make_device(), 1);
        ASSERT_NE(engine, nullptr);
        library.files["clip.avi"] = *s_avi;
        library.files["sound.wav"] = *s_wav;
        engine->set_reslibrary(&library);
        WNDCLASSA wc {};
        wc.lpfnWndProc = parent_proc;
        wc.lpszClassName = "Yarro3DVideoParent";
        // The result is not checked because from the second test on the class is already
        // registered in this process, and CreateWindowExA finds that first registration.
        RegisterClassA(&wc);
        // A popup without a frame has its client area at its own origin, so pixel and click
        // coordinates need no correction for borders.
        parent = CreateWindowExA(
            0, "Yarro3DVideoParent", "", WS_POPUP | WS_VISIBLE, 100, 50, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Showing the parent can itself bring a WM_SETFOCUS, which must not count as one forwarded
        // by a sprite.
        g_received.clear();
    }

    void TearDown() override
    {
        // Released first, because the sprites' windows are children of the parent and destroying
        // it would take those windows from under living sprites. COM is closed after the engine's
        // objects are gone.
        for (video_sprite* s : sprites)
            s->release();
        sprites.clear();
        if (parent)
            DestroyWindow(parent);
        yarro3d::root::instance().destroy_all();
        CoUninitialize();
        EngineTest::TearDown();
    }

    /// A sprite with its window at (10, 20) in the parent.
    video_sprite* windowed_sprite()
    {
        // The list holds the reference that TearDown gives up. A test that releases its sprite
        // itself must clear the list, or the sprite would be released twice.
        sprites.push_back(new video_sprite(parent));
        // As edges this is 80 by 60, deliberately unequal to the clip's 64 by 48, so a window that
        // fits the clip after load must have been resized.
        const RECT place { 10, 20, 90, 80 };
        EXPECT_TRUE(sprites.back()->create_window(parent, &place, WS_CHILD | WS_VISIBLE));
        return sprites.back();
    }

    /// The frame number the sprite's window shows, read from the parent's pixels.
    int frame_in_window(video_sprite* s)
    {
        // Paints parent and children before returning, so the pixels read next are not left over
        // from an earlier frame.
        RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        RECT place {};
        s->get_rect_in_parent(&place);
        // Samples the middle column at two heights: with a 64 by 48 frame that is column 32, rows
        // 18 and 30 from the window's corner. The two green levels together give the frame number.
        const int x = place.left + k_video_width / 2;
        return fx::frame_number(
            green_at(parent, x, place.top + 3 * k_video_height / 8), green_at(parent, x, place.top + 5 * k_video_height / 8));
    }

    /// The frame number the sprite's texture holds.
    int frame_in_texture(video_sprite* s)
    {
        // Returns -2 when there is no texture or it cannot be locked. That equals none of the
        // frames 0 to 9, so a polling test goes on waiting instead of stopping at the failure.
        texture_library* textures = current_texture_library();
        auto* texture = static_cast<IDirect3DTexture8*>(textures->get_d3d_texture(s->get_texture()));
        if (!texture)
            return -2;
        D3DLOCKED_RECT locked {};
        if (texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
            return -2;
        const auto green = [&](int y) {
            // Rows lie Pitch bytes apart, which may be more than four times the width.
            const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
            // Four bytes to a pixel with green second: column 32 is read at byte 32 * 4 + 1 = 129.
            return static_cast<int>(row[(k_video_width / 2) * 4 + 1]);
        };
        const int frame = fx::frame_number(green(3 * k_video_height / 8), green(5 * k_video_height / 8));
        texture->UnlockRect(0);
        return frame;
    }

    static inline std::vector<uint8_t>* s_avi = nullptr;
    static inline std::vector<uint8_t>* s_wav = nullptr;
    static inline std::vector<uint8_t>* s_mpg = nullptr;
    yarro3d::engine* engine = nullptr;
    MemoryLibrary library;
    HWND parent = nullptr;
    std::vector<video_sprite*> sprites;
};

// Follows the state through 1 paused, 2 playing and 0 stopped. Note that stop() goes back to 1; it
// is snapshot mode that brings 0.
TEST_F(VideoSpriteTest, PlaysInItsWindowFromTheResourceLibraryAndTellsTheEndOnce)
{
    video_sprite* s = windowed_sprite();
    RECT before {};
    s->get_rect_in_parent(&before);
    // Made before any file is loaded, this move must change nothing. The same call is repeated
    // after loading, where it must take effect.
    s->move(40, 40);
    RECT after {};
    s->get_rect_in_parent(&after);
    EXPECT_EQ(after.left, before.left) << "no placement before a file gave a video window";

    ASSERT_TRUE(s->load("clip.avi"));
    EXPECT_EQ(s->state(), 1) << "loaded paused";
    EXPECT_TRUE(s->is_loaded());
    EXPECT_FALSE(s->audio_only());
    int32_t width = 0, height = 0;
    ASSERT_TRUE(s->get_video_size(&width, &height));
    EXPECT_EQ(width, k_video_width);
    EXPECT_EQ(height, k_video_height);
    RECT client {};
    GetClientRect(s->window(), &client);
    EXPECT_EQ(client.right, k_video_width) << "the window takes the video's size";
    EXPECT_EQ(client.bottom, k_video_height);
    HWND video_window = GetWindow(s->window(), GW_CHILD);
    ASSERT_NE(video_window, nullptr);
    ASSERT_TRUE(pump_until([&] { return frame_in_window(s) == 0; })) << "the first frame waits for play";
    EXPECT_EQ(library.opened, 1);
    // No exact count, since the number of reads is up to the graph.
    EXPECT_GT(library.reads, 0);
    EXPECT_FALSE(s->clear_flag());

    ASSERT_TRUE(s->play());
    EXPECT_EQ(s->state(), 2);
    ASSERT_TRUE(pump_until([&] { return frame_in_window(s) == k_frames - 1; }));
    // Asking for the flag also resets it, as the next line shows, so the poll that succeeds uses
    // up the one notification.
    ASSERT_TRUE(pump_until([&] { return s->clear_flag(); })) << "EC_COMPLETE through the window";
    EXPECT_FALSE(s->clear_flag()) << "once";
    ASSERT_TRUE(s->stop());
    EXPECT_EQ(s->state(), 1);

    // Placement now moves the window and fits the video window to it.
    s->move(30, 40);
    s->get_rect_in_parent(&after);
    EXPECT_EQ(after.left, 30);
    EXPECT_EQ(after.top, 40);
    // The size is checked on the child made by the renderer, so resizing the outer window alone
    // would not pass.
    s->resize(32, 24);
    RECT video_place {};
    GetClientRect(video_window, &video_place);
    EXPECT_EQ(video_place.right, 32);
    EXPECT_EQ(video_place.bottom, 24);

    // Snapshot mode stops the graph.
    ASSERT_TRUE(s->set_snapshot(true));
    EXPECT_EQ(s->state(), 0);

    // Released here and not in TearDown, so that the library's counters can be compared once the
    // sprite has let go of its file.
    s->release();
    sprites.clear();
    EXPECT_EQ(library.closed, library.opened) << "the file went back to the library";
}

TEST_F(VideoSpriteTest, TheWindowForwardsClicksInTheParentsCoordinatesAndKeepsTheFocusThere)
{
    video_sprite* s = windowed_sprite();
    ASSERT_TRUE(s->load("clip.avi"));
    HWND video_window = GetWindow(s->window(), GW_CHILD);
    ASSERT_NE(video_window, nullptr);

    SendMessageW(video_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    ASSERT_TRUE(pump_until([&] {
        for (const received& r : g_received)
            if (r.message == WM_LBUTTONDOWN)
                return true;
        return false;
    }));
    const received click = g_received.back();
    EXPECT_EQ(click.wparam, static_cast<WPARAM>(MK_LBUTTON));
    // The click at (5, 6) in the video is moved by the sprite window's place at (10, 20) and
    // arrives as (15, 26).
    EXPECT_EQ(LOWORD(click.lparam), 10 + 5);
    EXPECT_EQ(HIWORD(click.lparam), 20 + 6);

    // The cursor message sets the cursor, and every click in the video applies it again.
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(hand, arrow);
    EXPECT_EQ(SendMessageW(s->window(), WM_VIDEO_CURSOR, 0, reinterpret_cast<LPARAM>(hand)), 0);
    EXPECT_EQ(GetCursor(), hand);
    // Puts the arrow back, so that finding the hand afterwards proves the click applied it again.
    SetCursor(arrow);
    g_received.clear();
    SendMessageW(video_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    ASSERT_TRUE(pump_until([&] { return !g_received.empty(); }));
    EXPECT_EQ(GetCursor(), hand);

    g_received.clear();
    // SendMessageW returns after the window has handled the message, so the forwarded focus is
    // checked without pumping.
    SendMessageW(s->window(), WM_SETFOCUS, 0, 0);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].message, static_cast<UINT>(WM_SETFOCUS));

    // The window's own paint does not call itself again.
    EXPECT_TRUE(RedrawWindow(s->window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    // Returning at all is the check: a paint handler that re-entered itself would use up the
    // stack.
    SendMessageW(s->window(), WM_PAINT, 0, 0);
}

TEST_F(VideoSpriteTest, TextureModeCopiesTheFrameAtEachNewPositionAndSeeksByFrame)
{
    video_sprite* s = windowed_sprite();
    ASSERT_TRUE(s->load("clip.avi"));
    s->set_windowed(false);
    EXPECT_FALSE(s->windowed());
    // Leaving windowed mode hides the window but not the sprite; the two visibilities are
    // separate.
    EXPECT_FALSE(IsWindowVisible(s->window()));
    EXPECT_TRUE(s->is_visible());
    ASSERT_NE(s->get_texture(), -1);
    int32_t x = 0, y = 0, w = 0, h = 0;
    s->get_item_position(0, &x, &y);
    s->get_item_size(0, &w, &h);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, k_video_width);
    EXPECT_EQ(h, k_video_height);

    ASSERT_TRUE(pump_until([&] {
        // A step of 40 ms is one frame at 25 per second. The texture is looked at after each
        // advance because the frame may not be ready at the first.
        s->advance(40);
        return frame_in_texture(s) == 0;
    })) << "the paused first frame";
    // Despite its name the value counts frames here: 10 to 12 are accepted, where milliseconds
    // would give about 400.
    const int64_t length = s->length_ms();
    EXPECT_GE(length, k_frames) << "in frames, the sound's end included";
    EXPECT_LE(length, k_frames + 2);

    s->seek(6);
    ASSERT_TRUE(pump_until([&] {
        s->advance(40);
        return frame_in_texture(s) == 6;
    }));
    EXPECT_EQ(s->position(), 6);

    s->seek(1000);
    ASSERT_TRUE(pump_until([&] { return s->position() == length; })) << "past the end: at the end";

    s->rewind();
    ASSERT_TRUE(pump_until([&] {
        s->advance(40);
        // Both are awaited, because the position can reach 0 while the texture still holds the
        // earlier frame.
        return s->position() == 0 && frame_in_texture(s) == 0;
    }));

    // Texture mode shows the sprite only; set_visible leaves the window alone.
    s->set_visible(0);
    EXPECT_FALSE(s->is_visible());
    EXPECT_FALSE(IsWindowVisible(s->window()));
    // Going back to windowed mode shows the window even though the sprite was hidden, and leaves
    // the sprite's own flag unset.
    s->set_windowed(true);
    EXPECT_TRUE(IsWindowVisible(s->window()));
    EXPECT_FALSE(s->is_visible());
}

TEST_F(VideoSpriteTest, AudioOnlyKeepsTheModeAndASecondLoadReplacesEverything)
{
    video_sprite* s = windowed_sprite();
    ASSERT_TRUE(s->load("sound.wav"));
    EXPECT_TRUE(s->audio_only());
    // Null outputs are accepted here; with no video the answer is just false.
    EXPECT_FALSE(s->get_video_size(nullptr, nullptr));
    EXPECT_EQ(GetWindow(s->window(), GW_CHILD), nullptr);
    const int32_t texture = s->get_texture();
    s->set_windowed(false);
    EXPECT_FALSE(s->windowed()) << "the mode is stored";
    EXPECT_EQ(s->get_texture(), texture) << "but nothing else happens";
    EXPECT_TRUE(IsWindowVisible(s->window()));
    ASSERT_TRUE(s->play());
    ASSERT_TRUE(pump_until([&] { return s->clear_flag(); }));

    IGraphBuilder* graph = s->graph();
    // The mode outlives a load, so it is set back before the clip, whose first frame is then read
    // from the window.
    s->set_windowed(true);
    ASSERT_TRUE(s->load("clip.avi"));
    EXPECT_EQ(s->graph(), graph) << "the graph stays";
    EXPECT_FALSE(s->audio_only());
    EXPECT_EQ(library.closed, 1) << "the sound went back";
    ASSERT_TRUE(pump_until([&] { return frame_in_window(s) == 0; }));

    s->clear();
    EXPECT_EQ(s->state(), 0);
    EXPECT_EQ(library.closed, 2);
    EXPECT_EQ(GetWindow(s->window(), GW_CHILD), nullptr) << "the old video window went with its renderer";
    ASSERT_TRUE(s->load("sound.wav"));
    EXPECT_TRUE(s->audio_only()) << "no renderer of the last file answers for this one";
}

TEST_F(VideoSpriteTest, TheExtensionPicksTheSourceTypeAndFailuresLeaveTheSpriteUnloaded)
{
    library.files["CLIP.MPG"] = *s_mpg;
    library.files["clip.mpeg"] = *s_mpg;
    library.files["noise.avi"] = std::vector<uint8_t>(8192, 0x33);
    library.files["mislabelled.wav"] = *s_avi;
    // The same MPEG bytes load as CLIP.MPG but not as clip.mpeg, so the name's ending decides, and
    // capitals are accepted. AVI bytes named .wav fail because the type follows the name, not the
    // content. The noise has a known ending but nothing to play.
    const struct {
        const char* name;
        bool loads;
    } cases[] = {
        { "CLIP.MPG", true },
        { "clip.mpeg", false },
        { "missing.avi", false },
        { "noise.avi", false },
        { "mislabelled.wav", false },
        { "clip", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sprite for each case, so that an earlier load cannot influence the result.
        video_sprite* s = windowed_sprite();
        EXPECT_EQ(s->load(c.name), c.loads);
        EXPECT_EQ(s->is_loaded(), c.loads);
        EXPECT_EQ(s->state(), c.loads ? 1 : 0);
    }
}

TEST_F(VideoSpriteTest, TheObjectsLibraryMakesItAndItAnswersItsInterfaces)
{
    iobjectslibrary* objects = get_iobjslib();
    ASSERT_NE(objects, nullptr);
    iloadable* made = objects->create_video(parent);
    ASSERT_NE(made, nullptr);
    iwindow* window = nullptr;
    ASSERT_TRUE(made->query_interface(&iid_iwindow, reinterpret_cast<void**>(&window)));
    const RECT place { 0, 0, 64, 48 };
    ASSERT_TRUE(window->create_window(parent, &place, WS_CHILD | WS_VISIBLE));
    ASSERT_TRUE(made->load("clip.avi"));
    iplayable* playable = nullptr;
    ivideo* video = nullptr;
    ASSERT_TRUE(made->query_interface(&iid_iplayable, reinterpret_cast<void**>(&playable)));
    ASSERT_TRUE(made->query_interface(&iid_ivideo, reinterpret_cast<void**>(&video)));
    EXPECT_EQ(playable->frame_rate(), 25);
    EXPECT_EQ(playable->current_frame(), 0);
    int32_t width = 0, height = 0;
    EXPECT_TRUE(video->get_video_size(&width, &height));
    EXPECT_EQ(width, k_video_width);
    for (const _Y3DGUID* iid : { &iid_ibase, &iid_isprite, &iid_ibutton, &iid_ivisibleobject, &iid_ipluginsupport }) {
        void* out = nullptr;
        EXPECT_TRUE(made->query_interface(iid, &out));
    }

    // Video sprites share one effect that takes the texture's colour with alpha disabled.
    video_sprite other(parent);
    effect_library* effects = current_effect_library();
    const int shared = static_cast<video_sprite*>(playable)->effect_index();
    ASSERT_NE(shared, -1);
    EXPECT_EQ(other.effect_index(), shared);
    const effect* used = effects->get_item(shared);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->color_word[0], 0x44u);
    EXPECT_EQ(used->alpha_word[0], 0x20u);
    EXPECT_NE(static_cast<int>(used->stage_enabled[0]), 0);
    // Given back through the library that made it; it was not added to sprites, so TearDown does
    // not release it as well.
    objects->destroy_object(made);
}

} // namespace

namespace {

TEST_F(VideoSpriteTest, TheStreamReadsOnlyWithinTheFile)
{
    library.files["ten.bin"] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    stream_reader_stream missing(&library, "none.bin");
    EXPECT_FALSE(missing.open());
    BYTE buffer[16] {};
    // A value no read here can return, so a Read that leaves the count untouched is noticed.
    DWORD got = 99;
    EXPECT_EQ(missing.SetPointer(0), S_FALSE) << "no file";
    EXPECT_EQ(missing.Read(buffer, 4, FALSE, &got), S_FALSE);
    EXPECT_EQ(got, 0u);

    stream_reader_stream stream(&library, "ten.bin");
    ASSERT_TRUE(stream.open());
    ASSERT_TRUE(stream.open()) << "opened once";
    // One request for the missing file and one for ten.bin; the second open() of the same stream
    // did not ask the library again.
    EXPECT_EQ(library.opened, 2);
    // Asking for 6 bytes at 8 yields bytes 8 and 9 and S_FALSE. A refused position leaves the old
    // one, so the last two rows read byte 0. The position 1 << 32 has zero low bits and would pass
    // for 0 if cut to 32 bits. The last column is what Size reports as left: 3 after reading 3 at
    // 4, yet still 2 after the short read at 8. There -1 means unchecked.
    const struct {
        const char* what;
        LONGLONG position;
        DWORD count;
        HRESULT pointer;
        HRESULT read;
        DWORD read_count;
        BYTE first;
        LONGLONG available;
    } cases[] = {
        { "whole", 0, 10, S_OK, S_OK, 10, 0, 0 },
        { "middle", 4, 3, S_OK, S_OK, 3, 4, 3 },
        { "past the end", 8, 6, S_OK, S_FALSE, 2, 8, 2 },
        { "at the end", 10, 1, S_OK, S_FALSE, 0, 0xEE, 0 },
        { "beyond the file", LONGLONG(1) << 32, 1, S_FALSE, S_OK, 1, 0, -1 },
        { "negative", -1, 1, S_FALSE, S_OK, 1, 0, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row from 0, the position that a refused SetPointer must keep.
        ASSERT_EQ(stream.SetPointer(0), S_OK);
        ASSERT_EQ(stream.SetPointer(c.position), c.pointer);
        std::memset(buffer, 0xEE, sizeof buffer);
        got = 99;
        EXPECT_EQ(stream.Read(buffer, c.count, FALSE, &got), c.read);
        EXPECT_EQ(got, c.read_count);
        EXPECT_EQ(buffer[0], c.first);
        LONGLONG available = 0;
        EXPECT_EQ(stream.Size(&available), 10);
        if (c.available >= 0) {
            EXPECT_EQ(available, c.available);
        }
    }
}

} // namespace
