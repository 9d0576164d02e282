/*
 * Checks how the picture and animation render objects behave towards their media, the facet they
 * draw through and the render manager, by loading generated files from a test module. The fixtures
 * fill the module's entries in their constructors, then let SetUp build the manager on them. A
 * test calls show or play to tie a fake source and placement to a media object and have the
 * manager create the render object, then changes the fakes, sends a notification and reads back
 * what was reported. The manager holds state across objects, such as the layers and the count of
 * media bytes, so a test destroys its render objects before its fakes go out of scope. Animations
 * add a small decoder put in front of the loaded plug-ins, and playback counters stepped by update
 * or by the render loop.
 */
#include "src/rm/tests/render_manager_fixture.h"
#include "content/writers/mng_files.h"
#include "src/rm/animation.h"
#include "src/rm/image.h"
#include "src/zel/il/bitmap_image_decoder.h"
#include "src/zel/il/image_decoder_factory.h"
#include "src/zel/plugins.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/zel/facet.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/tests/image_files.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/hostile_files.h"
#include "src/zel/layer.h"
#include "src/zel/texture.h"
#include "src/tests/test_folder.h"

#include <png.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <jpeglib.h>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestSource;

/// An RGBA PNG of one colour per half: the left half in left, the right in right (0xAARRGGBB).
std::string halves_png(int width, int height, std::uint32_t left, std::uint32_t right)
{
    // Four bytes a pixel, row after row with no padding, which is what the zero row stride passed
    // to libpng below stands for.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The middle column belongs to the right half: at a width of 20, columns 0 to 9 take
            // left and 10 to 19 take right. An odd width gives the right half the extra column.
            const std::uint32_t c = x < width / 2 ? left : right;
            // The packed colour has alpha in its top byte while the PNG wants red first and alpha
            // last, so 0xFFFF0000 goes out as FF 00 00 FF, opaque red.
            pixels.insert(pixels.end(), { static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                            static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24) });
        }
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only works out how many bytes the file takes and leaves that in
    // size; the second call then writes into a string of that length.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string file(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so the string is cut to that and
    // carries no trailing zeros.
    file.resize(size);
    return file;
}

std::string as_text(const zel::test::bytes& data)
{
    // Built from a range rather than from a pointer, so zero bytes inside the picture do not end
    // the string.
    return std::string(data.begin(), data.end());
}

/// The module holds pictures of several sizes: a 40 x 30 PNG, a 24 x 16 JPEG,
/// a 20 x 10 PNG left opaque red and right transparent, opaque 20 x 20 red and
/// green squares, and a file no decoder takes.
class ImageObject : public RenderManager {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the entries are complete by the
    // time the base's SetUp runs.
    ImageObject()
    {
        m_extra_entries.push_back({ "big.png", as_text(zel::test::make_png(40, 30, {})) });
        m_extra_entries.push_back({ "small.png", as_text(zel::test::make_png(64, 64, {})) });
        m_extra_entries.push_back({ "middle.png", as_text(zel::test::make_png(200, 200, {})) });
        const zel::test::bytes samples = zel::test::jpeg_samples(24, 16, 3);
        m_extra_entries.push_back({ "photo.jpg", as_text(zel::test::make_jpeg(24, 16, samples, {})) });
        // The right half is given an alpha of 0, so this one file has both a place that takes a
        // hit and a place that lets it through.
        m_extra_entries.push_back({ "halves.png", halves_png(20, 10, 0xFFFF0000, 0x00000000) });
        m_extra_entries.push_back({ "red.png", halves_png(20, 20, 0xFFFF0000, 0xFFFF0000) });
        m_extra_entries.push_back({ "green.png", halves_png(20, 20, 0xFF00FF00, 0xFF00FF00) });
        // Carries a .png name over plain text, so the decoders are offered its content and refuse
        // it, which is a different failure from a missing entry.
        m_extra_entries.push_back({ "junk.png", "this is no picture at all" });
        // A JPEG of a few hundred bytes whose header claims the largest picture the decoder takes.
        m_extra_entries.push_back(
            { "huge.jpg", as_text(kav::hostile::jpeg_claiming(zel::test::make_jpeg(16, 16, samples16(), {}), 8192, 8192)) });
        m_extra_entries.push_back(
            { "screen.jpg", as_text(zel::test::make_jpeg(640, 480, zel::test::jpeg_samples(640, 480, 3), {})) });
    }
    static zel::test::bytes samples16() { return zel::test::jpeg_samples(16, 16, 3); }

    /// A media object of type 0x1301 showing the source, with its render object made by the manager.
    struct Shown {
        // The media points at the source and the placement, so they are declared before it:
        // members are destroyed in reverse order, and the media goes while both still exist.
        TestSource source;
        TestPlacement placement;
        RecordingMediaObject media { rm::media_image };
        // A borrowed pointer to the media's render object, not valid after destroy_render_object.
        // It stays null when the cast fails.
        rm::rmImage* image = nullptr;
    };
    // Creates the render object and loads it. A width or height of 0 means that the media gives
    // none. The result lives on the heap because the media keeps the addresses of its neighbours
    // in the struct, which must not move. The caller has to hand the media to
    // destroy_render_object before letting the result go.
    std::unique_ptr<Shown> show(const std::wstring& name, long width = 0, long height = 0)
    {
        auto shown = std::make_unique<Shown>();
        shown->source.text = name;
        shown->placement.width = width;
        shown->placement.height = height;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        EXPECT_EQ(manager->create_render_object(&shown->media), S_OK);
        shown->image = dynamic_cast<rm::rmImage*>(shown->media.render_object);
        EXPECT_NE(shown->image, nullptr);
        if (shown->image) {
            // Loading an image is expected to answer true even when there is nothing to show:
            // tests pass an empty name, a missing entry and an undecodable file through here.
            // Whether a picture came out has to be read from the native size or the texture.
            EXPECT_TRUE(shown->image->get_loadable()->load());
        }
        return shown;
    }
    void SetUp() override
    {
        // The base goes first, as the resource manager is looked up in the context afterwards.
        // With the module base set, a bare name such as big.png finds the same entry as the full
        // kav-module address.
        RenderManager::SetUp();
        if (m_context.resource_manager)
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    }
};

using size_pair = std::pair<long, long>;

}

// Each dimension is settled by itself: a given one stands and a 0 is filled from the picture. For
// the 40 x 30 PNG with a width of 200 and no height, the report is 200 x 30. Without a picture
// there is nothing to fill from, so 7 x 0 stays 7 x 0.
TEST_F(ImageObject, TheMediaSizeIsTakenFromThePictureWhereTheMediaGivesNone)
{
    const struct {
        const char* name;
        std::wstring source;
        long width, height;
        size_pair reported;
    } cases[] = {
        { "PNG at its own size", L"big.png", 0, 0, { 40, 30 } },
        { "JPEG at its own size", L"photo.jpg", 0, 0, { 24, 16 } },
        { "a width given", L"big.png", 200, 0, { 200, 30 } },
        { "both given", L"big.png", 10, 5, { 10, 5 } },
        { "no source", L"", 0, 0, { 0, 0 } },
        { "no such resource", L"none.png", 7, 0, { 7, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(c.source, c.width, c.height);
        ASSERT_TRUE(shown->image);
        // The whole list is compared, so a second report during the load would fail here even with
        // the same size.
        EXPECT_EQ(shown->placement.reported, (std::vector<size_pair> { c.reported }));
        zel::Facet* facet = shown->image->get_visual()->get_facet();
        ASSERT_NE(facet, nullptr);
        // The facet takes the media's size when the media tells it of it.
        shown->image->on_size_change();
        EXPECT_EQ(facet->get_size(), c.reported);
        // One notification carrying false is expected in each case, for a missing or empty source
        // just as for a good one.
        EXPECT_EQ(shown->source.loaded_calls, (std::vector<bool> { false }));
        // The native size is the picture's own and takes no notice of what the media gave, so the
        // case of 10 x 5 still expects 40 x 30 here.
        const size_pair native = c.source.empty() || c.source == L"none.png" ? size_pair { 0, 0 }
            : c.source == L"photo.jpg"                                      ? size_pair { 24, 16 }
                                                                            : size_pair { 40, 30 };
        EXPECT_EQ(bool(facet->get_texture()), native.first != 0);
        EXPECT_EQ(shown->image->get_native_size(), native);
        // A value that no case expects, so that the cases with a native size of 0 show that the 0
        // was really written.
        short out = -5;
        EXPECT_EQ(shown->image->get_value("MEDIAWIDTH", &out, nullptr), native.first);
        EXPECT_EQ(out, static_cast<short>(native.first));
        // The out pointer may be null; the value then comes back through the return value alone.
        EXPECT_EQ(shown->image->get_value("MEDIAHEIGHT", nullptr, nullptr), native.second);
        // Names are matched with their case: the lower-case spelling answers 0 here, and the
        // lower-case pointer name below answers null.
        EXPECT_EQ(shown->image->get_value("mediawidth", &out, nullptr), 0);
        EXPECT_EQ(shown->image->get_pointer("LPDIRECT3DTEXTURE8") != nullptr, native.first != 0);
        EXPECT_EQ(shown->image->get_pointer("lpdirect3dtexture8"), nullptr);
        EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }
}

// Follows two objects through a change of source from a 40 x 30 to a 24 x 16 picture. The one with
// no given size reports the new size, while the one given 50 x 40 keeps it, so the object has to
// remember whether its size was given or taken.
TEST_F(ImageObject, AGivenSizeSurvivesAReloadWhileATakenOneGivesWay)
{
    auto taken = show(L"big.png");
    EXPECT_EQ(taken->placement.reported.back(), size_pair(40, 30));
    taken->source.text = L"photo.jpg";
    ASSERT_TRUE(taken->image->load());
    EXPECT_EQ(taken->placement.reported.back(), size_pair(24, 16));

    auto given = show(L"big.png", 50, 40);
    EXPECT_EQ(given->placement.reported.back(), size_pair(50, 40));
    given->source.text = L"photo.jpg";
    ASSERT_TRUE(given->image->load());
    EXPECT_EQ(given->placement.reported.back(), size_pair(50, 40));

    // A size the media sets later counts as given; the object's own report does not.
    taken->placement.width = 0;
    // Only the height is set, so the width is filled from the picture now loaded, which is
    // photo.jpg at 24 x 16. That makes 24 x 8.
    taken->placement.height = 8;
    int echoes = 0;
    // Stands for a media that answers a size report by announcing a size change. The object is
    // entered again from inside its own report, and must neither report again nor take the echo
    // for a size set by the media.
    taken->placement.echo = [&] {
        ++echoes;
        taken->image->on_size_change();
    };
    taken->image->on_size_change();
    // Exactly one echo: the outer call reports once and the nested call ends without a report. A
    // missing guard would show as a higher count or as endless recursion.
    EXPECT_EQ(echoes, 1);
    EXPECT_EQ(taken->placement.reported.back(), size_pair(24, 8));
    EXPECT_EQ(taken->image->get_facet()->get_size(), size_pair(24, 8));
    // Removed before the next load, so that a report from there does not run the callback again.
    taken->placement.echo = nullptr;
    taken->source.text = L"big.png";
    ASSERT_TRUE(taken->image->load());
    // Both dimensions now hold, even the 24 first filled from the photo: with the 40 x 30 picture
    // loaded, the size stays 24 x 8 and does not become 40 x 8.
    EXPECT_EQ(taken->placement.reported.back(), size_pair(24, 8));
    for (auto* media : { &taken->media, &given->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}

// A hit answers -1 and a miss 0. The picture is 20 wide, so x = 2 lies in the opaque half, columns
// 0 to 9, and x = 17 in the transparent one.
TEST_F(ImageObject, HitTestsFollowThePicturesAlpha)
{
    auto shown = show(L"halves.png");
    rm::rmIVisual* visual = shown->image->get_visual();
    EXPECT_EQ(visual->hit_test(2, 5), -1) << "opaque";
    EXPECT_EQ(visual->hit_test(17, 5), 0) << "transparent";
    // Constructed directly and not loaded, so it has no facet and no alpha to ask; it then counts
    // as hit.
    rm::rmImage empty(&shown->media);
    EXPECT_EQ(empty.hit_test(2, 5), -1) << "no facet";
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}

// The notifications carry no values: the object reads the placement anew when told of a change. A
// test therefore sets the field first and calls the matching notification second.
TEST_F(ImageObject, PlacementNotificationsMoveTheFacet)
{
    auto shown = show(L"big.png");
    rm::rmIVisual* visual = shown->image->get_visual();
    zel::Facet* facet = visual->get_facet();
    shown->placement.x = 12;
    shown->placement.y = 7;
    visual->on_topleft_change();
    EXPECT_EQ(facet->get_left(), 12);
    EXPECT_EQ(facet->get_top(), 7);
    shown->placement.layer_depth = 30;
    visual->on_depth_change();
    EXPECT_EQ(facet->get_depth(), 30);
    // An ASSERT, because the last loop of this test follows this layer's pointer without a check.
    ASSERT_TRUE(manager->get_layer(30, false));
    shown->placement.shown = false;
    visual->on_visible_change();
    EXPECT_FALSE(facet->get_visible());
    shown->placement.alpha = 0.5;
    visual->on_alpha_change();
    // Half of 255 is 127.5, and the fraction is dropped, not rounded up to 128.
    EXPECT_EQ(facet->get_color().a, 127);

    visual->crop(0, 0, 5, 0);
    // The one report counted here is the one from loading.
    EXPECT_EQ(shown->placement.reported.size(), 1u) << "a crop without height does nothing";
    // The first two arguments are the corner and the last two the size of the part kept, so the
    // object reports 10 x 8 as its new size.
    visual->crop(2, 3, 10, 8);
    EXPECT_EQ(shown->placement.reported.back(), size_pair(10, 8));
    EXPECT_TRUE(facet->is_cropped());
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    // The layer outlives the facet and its list holds weak references. Entries may remain after
    // the render object is destroyed, but none of them may still lead to a living facet.
    for (const auto& left : manager->get_layer(30, false)->get_list())
        EXPECT_TRUE(left.expired()) << "the facet left its layer";
}

// The event has to carry the name of the stream, which need not be the text the media gave. So the
// test opens the same entry itself first and asks its stream for the name.
TEST_F(ImageObject, AnUndecodableFileIsReportedWithItsStreamsName)
{
    res::resIResource* resource = nullptr;
    ASSERT_EQ(m_context.resource_manager->get_resource(L"kav-module://cat:entry/junk.png", &resource, 0), S_OK);
    // Copied into a string of its own, since the resource is released on the next line.
    const std::wstring stream_name = resource->get_shared_stream()->name();
    resource->release();
    // Drops what the scene recorded so far, because the list of calls is compared as a whole
    // further down.
    m_scene.clear();
    auto shown = show(L"kav-module://cat:entry/junk.png", 0, 0);
    using call = RecordingSceneManager::call;
    EXPECT_EQ(m_scene.calls(), (std::vector<call> { { "report_event", { L"no_image_decoder", stream_name } } }));
    EXPECT_FALSE(shown->image->get_facet()->get_texture());
    EXPECT_EQ(shown->placement.reported, (std::vector<size_pair> { { 0, 0 } }));
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}

// Opening a pipe for reading waits until someone opens it for writing, and a device such as
// /dev/zero has no end to read to. Both have to be turned down before the open, and the trace line
// is the proof that they were.
TEST_F(ImageObject, ASourceThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const std::string pipe = (kav::testing::test_folder() / "picture.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the open wait on the pipe, a writer lets it go after a while, so that the test ends.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // Set by the watchdog under the lock and read by the test only after join, so it needs no lock
    // there.
    bool released = false;
    // Between this start and the join below, the checks are EXPECT and not ASSERT: an ASSERT
    // returns from the test at once, and destroying a thread that is still joinable ends the whole
    // process.
    std::thread watchdog([&] {
        std::unique_lock held(lock);
        // The predicate covers an early finish as well: if done is already set, the wait returns
        // at once. It answers false only when the 20 seconds have passed without it.
        if (changed.wait_for(held, std::chrono::seconds(20), [&] { return done; }))
            return;
        released = true;
        // Opening for writing frees a reader that is waiting in open, and the close then gives it
        // the end of the file. With O_NONBLOCK the call fails when no reader is there, so the
        // watchdog cannot get stuck itself.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    });
    const struct {
        const char* name;
        std::wstring source;
    } cases[] = {
        { "a named pipe", L"file://" + kav::from_utf8(pipe) },
        { "a device", L"file:///dev/zero" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the line traced for the pipe cannot satisfy the
        // check for the device.
        kav::testing::TraceCapture capture;
        auto shown = show(c.source, 0, 0);
        EXPECT_FALSE(shown->image->get_facet()->get_texture());
        EXPECT_EQ(shown->image->get_native_size(), (size_pair { 0, 0 }));
        EXPECT_NE(capture.text().find("is not a regular file; not opened"), std::string::npos) << capture.text();
        EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }
    {
        // The flag changes under the lock the watchdog waits with; otherwise the change could fall
        // between its test of the flag and its sleep, and the notification would be lost.
        std::lock_guard held(lock);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(released) << "the load waited on the pipe";
    // The page goes on: a picture of the module still shows.
    auto shown = show(L"big.png");
    EXPECT_EQ(shown->image->get_native_size(), (size_pair { 40, 30 }));
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}

// What a page of pictures holds once they are drawn is no more than the
// budget counts for them, so that a page that fits the budget fits its memory.
TEST_F(ImageObject, APageOfPicturesHoldsNoMoreThanTheBudgetCountsForIt)
{
    // Memory of the whole process now in RAM: the second number of statm counts resident pages,
    // which the page size turns into bytes. Anything else the process allocates between two
    // readings is counted too.
    const auto resident = [] {
        std::ifstream in("/proc/self/statm");
        std::uint64_t pages = 0, resident_pages = 0;
        in >> pages >> resident_pages;
        return resident_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    };
    const struct {
        const char* name;
        const wchar_t* source;
    } cases[] = {
        { "pictures of 64 x 64", L"small.png" },
        { "pictures of 200 x 200", L"middle.png" },
    };
    // Enough pictures that the fixed costs and the rounding to whole pages weigh little against
    // the pictures themselves.
    constexpr int count = 100;
    // A sanitizer's build holds more than a byte resident for each byte of a
    // block. ThreadSanitizer shadows each byte with four, all of them written
    // as the block is made: a byte held costs five there. AddressSanitizer
    // keeps freed blocks back (the decoders' buffers among them) and a redzone
    // and shadow beside each block: measured some 1.4 times, given twice.
#if defined(__SANITIZE_THREAD__)
    constexpr std::uint64_t resident_per_byte = 5;
#elif defined(__SANITIZE_ADDRESS__)
    constexpr std::uint64_t resident_per_byte = 2;
#else
    constexpr std::uint64_t resident_per_byte = 1;
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Shown>> page;
        // One first, so that what every picture shares is made before the count.
        page.push_back(show(c.source));
        // The first picture is drawn before either baseline is read, so what drawing sets up once
        // is not charged to the hundred that follow.
        run_frames(3);
        // The budget's count is read beside the resident size, so both differences below cover the
        // same hundred pictures and leave out the first.
        const std::uint64_t held = manager->media_held().bytes;
        const std::uint64_t before = resident();
        for (int i = 0; i < count; ++i)
            page.push_back(show(c.source));
        // What is measured is the page after drawing, so the frames have to run before the second
        // reading.
        run_frames(10);
        const std::uint64_t after = resident();
        // The values are unsigned: if the process shrank meanwhile, a plain subtraction would wrap
        // to a huge number and fail the check, so it counts as no growth.
        const std::uint64_t grown = after > before ? after - before : 0;
        const std::uint64_t counted = manager->media_held().bytes - held;
        // This bounds one side only. The budget may count more than is really held, but not less.
        // The figures per picture are for the message alone.
        EXPECT_LE(grown, resident_per_byte * counted) << grown / count << " bytes a picture held, " << counted / count
                                                       << " counted";
        for (const auto& shown : page)
            EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }
}

// Red covers 0,0 to 20,20 at depth 10 and green covers 10,10 to 30,30 at depth 5, so together they
// span 30 x 30 and share the square from 10 to 20. The smaller depth is in front.
TEST_F(ImageObject, ASnapshotShowsTheFrontFacetWhereTwoOverlap)
{
    // As the player does at start-up; the device takes its rectangle from it.
    manager->set_world_mat(zel::mat4());
    auto red = show(L"kav-module://cat:entry/red.png");
    red->placement.layer_depth = 10; // deeper
    red->image->on_depth_change();
    auto green = show(L"kav-module://cat:entry/green.png");
    green->placement.x = green->placement.y = 10;
    green->image->on_topleft_change();
    green->placement.layer_depth = 5;
    green->image->on_depth_change();
    // Has no source and so no picture of its own; the texture and the native size checked below
    // can come only from the snapshot.
    auto target = show(L"");
    // The list ends with a null. Green stands first although it is in front, so a snapshot that
    // merely painted in the order of the list would show red in the overlap.
    plix::plixIMediaObject* listed[] = { &green->media, &red->media, nullptr };
    // With zeros for the rectangle, the area is taken from the listed objects: both together reach
    // to 30,30, which becomes the target's size.
    target->image->snapshot(listed, 0, 0, 0, 0);
    EXPECT_EQ(target->placement.reported.back(), size_pair(30, 30));
    EXPECT_EQ(target->image->get_native_size(), size_pair(30, 30));
    std::shared_ptr<zel::Texture> texture = target->image->get_facet()->get_texture();
    ASSERT_TRUE(texture);
    std::shared_ptr<zel::BitmapImage> pixels = texture->read_image(0, 0, 30, 30);
    ASSERT_TRUE(pixels);
    // The mask drops the top byte of the pixel, so only red, green and blue are compared.
    const auto at = [&](int x, int y) {
        return reinterpret_cast<const std::uint32_t*>(pixels->pixmap(y))[x] & 0xFFFFFF;
    };
    EXPECT_EQ(at(5, 5), 0xFF0000u) << "red alone";
    EXPECT_EQ(at(25, 25), 0x00FF00u) << "green alone";
    EXPECT_EQ(at(15, 15), 0x00FF00u) << "the front one where they overlap";

    // Nothing visible listed: an empty area changes nothing.
    red->placement.shown = false;
    // The flag was changed without a call to on_visible_change, so the snapshot has to heed the
    // placement itself and not what the facet was last told.
    plix::plixIMediaObject* hidden[] = { &red->media, nullptr };
    const std::size_t reports = target->placement.reported.size();
    target->image->snapshot(hidden, 0, 0, 0, 0);
    EXPECT_EQ(target->placement.reported.size(), reports);
    for (auto* media : { &red->media, &green->media, &target->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}


namespace {

using plix_test::TestPlayback;

/// An animation format for these tests, whose decoder knows its timing and
/// seeks: "ZANI", the frame count (16 bits), the frame delay in microseconds
/// (32 bits), the width and the height (a byte each). Frame n is grey n.
class AnimationDecoder : public zel::BitmapImageDecoder {
public:
    // Reads the fixed header of 12 bytes: the mark at 0, the frame count at 4, the delay at 6, the
    // width at 10 and the height at 11, with the low byte first in both longer numbers. The stream
    // has to stand at the start of the file. A short read or another mark throws, so no decoder
    // with an unset timing is handed on.
    zel::decoder_param init(std::shared_ptr<kav::Stream> stream, const zel::decoder_param*) override
    {
        std::uint8_t header[12];
        if (stream->read(header, 12) != 12 || std::memcmp(header, "ZANI", 4) != 0)
            throw std::logic_error("not a test animation");
        const long frames = header[4] | header[5] << 8;
        // The top byte is widened before the shift, as a value of 128 or more moved up by 24 would
        // not fit an int. The bytes 40 0D 03 00 give 0x00030D40, which is 200,000 microseconds.
        const long delay = header[6] | header[7] << 8 | header[8] << 16 | static_cast<long>(header[9]) << 24;
        m_param = { zel::bimage_a8r8g8b8, header[10], header[11], frames, delay };
        return m_param;
    }
    std::shared_ptr<zel::Image> decode_frame() override { return get_image(); }
    // Stops at the end and does not wrap: on frame 9 of 10 it answers false and stays there.
    // Starting over is left to the caller, through seek_frame or seek_time.
    bool seek_next_frame(void*, long, long) override
    {
        if (m_index + 1 >= m_param.frames)
            return false;
        ++m_index;
        return true;
    }
    bool seek_frame(int frame, void*, long, long) override
    {
        // Wraps around, so frame 12 of 10 is frame 2. A count of 0 is caught first, since the
        // remainder would divide by it.
        m_index = m_param.frames ? frame % m_param.frames : 0;
        return true;
    }
    bool seek_time(std::uint64_t time, void* pixels, long pitch, long type) override
    {
        // Whole delays that have passed give the frame, and seek_frame wraps it: at 200,000
        // microseconds a frame, 2,500,000 is frame 12, which becomes 2. A delay of 0 would divide
        // by zero, so such a file stays on frame 0.
        return seek_frame(m_param.delay ? static_cast<int>(time / static_cast<std::uint64_t>(m_param.delay)) : 0,
            pixels, pitch, type);
    }
    long get_current_frame() override { return m_index; }

private:
    long m_index = 0;
};

// Lets the engine find the test format as it finds a plug-in's: is_support looks at the mark
// without using up the stream, then get_decoder builds a decoder that reads the same stream from
// its start.
class AnimationFactory : public zel::ImageDecoderFactory {
public:
    std::shared_ptr<zel::ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const zel::decoder_param* request) override
    {
        std::shared_ptr<zel::ImageDecoder> decoder(new AnimationDecoder);
        // The shared pointer already owns the decoder here, so it is freed when init throws on a
        // bad header.
        decoder->init(std::move(stream), request);
        return decoder;
    }
    bool is_support(std::shared_ptr<kav::Stream> stream) override
    {
        std::uint8_t head[4];
        const std::uint64_t got = stream->read(head, 4);
        // Goes back by what was really read, not by four: a file of two bytes moves back two.
        // Without this, the next reader of the stream, be it another factory or init, would start
        // past the mark.
        if (got > 0)
            stream->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
        return got == 4 && std::memcmp(head, "ZANI", 4) == 0;
    }
};

// One factory for the whole program. The plug-in list holds its address, which must stay good for
// as long as the entry is listed, and TearDown finds the entry by that address.
AnimationFactory g_animations;

// Writes the layout that AnimationDecoder::init reads, so the two have to change together.
std::string zani(std::uint16_t frames, std::uint32_t delay)
{
    std::string file = "ZANI";
    file += static_cast<char>(frames & 0xFF);
    file += static_cast<char>(frames >> 8);
    // Low byte first: a delay of 1000, which is 0x3E8, goes out as E8 03 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((delay >> shift) & 0xFF);
    // Width 8 and height 6, the size the animation tests expect in the reports.
    file += '\x08';
    file += '\x06';
    return file;
}

std::string mng(std::size_t frames)
{
    std::vector<mng_test::picture> pictures;
    for (std::size_t i = 0; i < frames; ++i)
        pictures.push_back(mng_test::make_picture(8, 6, 3, static_cast<unsigned>(i + 1)));
    const mng_test::bytes file = mng_test::mng_file(pictures, {});
    return std::string(file.begin(), file.end());
}

std::string file_text(const std::filesystem::path& file)
{
    // A file that cannot be opened yields an empty string and no error, so a failed conversion
    // shows up later, as an animation that does not load or a wrong size of the raw frames.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Runs ImageMagick's convert in the test's folder; false when it failed.
bool convert(const std::string& arguments)
{
    // The && keeps convert from running in whatever folder the process is in when the change of
    // folder fails.
    const std::string command = "cd '" + kav::testing::test_folder().string() + "' && convert " + arguments;
    return std::system(command.c_str()) == 0;
}

/// Animations of the test format (its decoder is put before the plug-ins),
/// an MNG made by the test and one written by ImageMagick (three 8 x 6
/// frames of 50 ms, frames.rgb holding ImageMagick's own reading of them),
/// decoded by the mngcodec plug-in.
class AnimationObject : public ImageObject {
protected:
    // A failing EXPECT here marks the test as failed but does not stop it. The generated files
    // have known timings: ten.zani runs 10 frames of 200 ms, long.zani 3000 of 1 ms, slow.zani 500
    // of 40 ms, and still.zani has no delay at all.
    AnimationObject()
    {
        m_extra_entries.push_back({ "ten.zani", zani(10, 200'000) });
        m_extra_entries.push_back({ "still.zani", zani(4, 0) });
        m_extra_entries.push_back({ "long.zani", zani(3000, 1000) });
        m_extra_entries.push_back({ "slow.zani", zani(500, 40'000) });
        m_extra_entries.push_back({ "five.mng", mng(5) });
        // ImageMagick counts the delay in hundredths of a second, so 5 is 50 ms a frame.
        EXPECT_TRUE(convert("-delay 5 -size 8x6 gradient:red-blue gradient:yellow-navy pattern:checkerboard "
                            "-depth 8 three.mng"));
        // Coalescing turns frames that may hold only a changed part into whole pictures. The raw
        // output then has 8 x 6 x 3 = 144 bytes a frame, one frame after the other, and can be cut
        // by offset.
        EXPECT_TRUE(convert("three.mng -coalesce -depth 8 rgb:frames.rgb"));
        const std::filesystem::path folder = kav::testing::test_folder();
        m_extra_entries.push_back({ "three.mng", file_text(folder / "three.mng") });
        m_three_frames = file_text(folder / "frames.rgb");
    }
    std::string m_three_frames;
    void SetUp() override
    {
        // The list is rebuilt for each test before the base's SetUp, so the decoders are in place
        // by the time the render manager exists.
        zel::unload_imagedecoder_plugins();
        zel::load_imagedecoder_plugins(nullptr);
        zel::imagedecoder_plugins().insert(zel::imagedecoder_plugins().begin(),
            zel::imagedecoder_plugin { {}, &g_animations, "test animations" });
        ImageObject::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the base goes down while the decoders are still loaded, and the
        // plug-ins are unloaded last.
        ImageObject::TearDown();
        auto& plugins = zel::imagedecoder_plugins();
        // Takes out just the test's own entry, whose factory is an object of this program and
        // belongs to no loaded library.
        plugins.erase(std::remove_if(plugins.begin(), plugins.end(),
                          [](const zel::imagedecoder_plugin& p) { return p.factory == &g_animations; }),
            plugins.end());
        zel::unload_imagedecoder_plugins();
    }

    // The counterpart of Shown for animations, under the same rule: what the media points at is
    // declared before it and so outlives it.
    struct Playing {
        TestSource source;
        TestPlacement placement;
        TestPlayback playback;
        RecordingMediaObject media { rm::media_animation };
        rm::rmAnimation* animation = nullptr;
    };
    // Unlike show, this does not load: the answer of load is part of what the animation tests
    // check, and some of them expect it to be false.
    std::unique_ptr<Playing> play(const std::wstring& name, bool playing = false)
    {
        auto shown = std::make_unique<Playing>();
        shown->source.text = name;
        shown->playback.is_playing = playing;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.playback_object = &shown->playback;
        EXPECT_EQ(manager->create_render_object(&shown->media), S_OK);
        shown->animation = dynamic_cast<rm::rmAnimation*>(shown->media.render_object);
        EXPECT_NE(shown->animation, nullptr);
        return shown;
    }
};

}

// The rate is whole frames a second over the full length: 10 frames in 2 s give 5, and 3000 in 3 s
// give 1000. An animation without any duration has nothing to divide by and reports 1.
TEST_F(AnimationObject, FrameCountAndRateAreReported)
{
    const struct {
        const char* name;
        const wchar_t* source;
        long frames;
        long rate;
    } cases[] = {
        { "10 frames over 2 s", L"ten.zani", 10, 5 },
        { "no duration", L"still.zani", 4, 1 },
        { "3,000 frames over 3 s", L"long.zani", 3000, 1000 },
        { "an MNG of a tick (10 ms) a frame", L"five.mng", 5, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = play(c.source);
        ASSERT_TRUE(shown->animation);
        ASSERT_TRUE(shown->animation->load());
        EXPECT_EQ(shown->playback.frame_counts, (std::vector<long> { c.frames }));
        EXPECT_EQ(shown->playback.frame_rates, (std::vector<long> { c.rate }));
        EXPECT_EQ(shown->placement.reported, (std::vector<size_pair> { { 8, 6 } }));
        EXPECT_EQ(shown->animation->get_native_size(), size_pair(8, 6));
        EXPECT_EQ(shown->animation->get_playable(), static_cast<rm::rmIPlayable*>(shown->animation));
        EXPECT_FALSE(shown->animation->copy_to_clipboard());
        EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }

    // Failures answer false, report nothing and leave no facet.
    for (const wchar_t* source : { L"", L"none.zani", L"junk.png" }) {
        // An animation answers false where a still image answers true for the same bad sources,
        // and it makes no facet. A seek on it then gives -1 and does not ask the media.
        auto shown = play(source);
        EXPECT_FALSE(shown->animation->load());
        EXPECT_TRUE(shown->playback.frame_counts.empty());
        EXPECT_EQ(shown->animation->get_facet(), nullptr);
        EXPECT_EQ(shown->animation->on_seek_frame(), -1);
        EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }
}

TEST_F(AnimationObject, TheFrameStepTellsOfNewFramesAndOfEachArrivalAtTheLast)
{
    auto shown = play(L"ten.zani");
    ASSERT_TRUE(shown->animation->load());
    rm::rmIRenderObject* object = shown->animation;
    // Loaded but not playing, so a step must not tell the media of any frame.
    object->update(0);
    EXPECT_TRUE(shown->playback.frames_set.empty()) << "not playing";
    shown->playback.is_playing = true;

    const struct {
        long seek_to;
        int changed;
        // Row by row, on 10 frames: going to 9 is a new frame and the last one; 9 again is no
        // news; 3 is new but not last; 9 once more is a fresh arrival and is told again. The last
        // frame is thus reported on arrival, not for as long as it stands.
        int last_reached;
    } steps[] = { { 9, 1, 1 }, { 9, 0, 0 }, { 3, 1, 0 }, { 9, 1, 1 } };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seek_to);
        shown->playback.requested = step.seek_to;
        EXPECT_EQ(shown->animation->on_seek_frame(), 77) << "the media's answer";
        // The counters only add up over the test, so each step is judged by the difference across
        // its one update.
        const int changed = shown->playback.changed;
        const int last = shown->playback.last_reached;
        object->update(1000);
        EXPECT_EQ(shown->playback.changed - changed, step.changed);
        EXPECT_EQ(shown->playback.last_reached - last, step.last_reached);
        EXPECT_EQ(shown->playback.frames_set.back(), step.seek_to);
    }

    // A fixed 100 ms a frame, whatever the animation's own timing.
    shown->playback.requested_microseconds = 250;
    shown->animation->on_seek_time();
    EXPECT_EQ(shown->playback.frames_set.back(), 2);
    object->update(2000);
    EXPECT_EQ(shown->playback.frames_set.back(), 2) << "the frames stand on frame 2";
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}

namespace {

/// Whether the animation's facet texture holds the packed red, green, blue
/// rows; why not, when it does not.
::testing::AssertionResult texture_shows(rm::rmAnimation& animation, long width, long height,
    const std::string& rgb)
{
    // Checked first because the loop below indexes the expected bytes without a bound: 8 x 6 needs
    // exactly 144. The animation must have been loaded, as its facet is used unchecked.
    if (rgb.size() != static_cast<std::size_t>(width * height * 3))
        return ::testing::AssertionFailure() << "expected " << rgb.size() << " bytes";
    std::shared_ptr<zel::Texture> texture = animation.get_facet()->get_texture();
    if (!texture)
        return ::testing::AssertionFailure() << "no texture";
    std::shared_ptr<zel::BitmapImage> pixels = texture->read_image(0, 0, width, height);
    if (!pixels)
        return ::testing::AssertionFailure() << "the texture cannot be read";
    // Blue, green, red (and a fourth byte) a pixel.
    const long bytes = zel::bimage_bits_per_pixel(static_cast<long>(pixels->type())) / 8;
    if (bytes < 3)
        return ::testing::AssertionFailure() << "texture pixels of " << bytes << " bytes";
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            // The row is asked for by number, so padding between the texture's rows does no harm.
            // The expected bytes are packed: pixel 2,1 of a picture 8 wide starts at (8 + 2) * 3 =
            // 30.
            const std::uint8_t* texel = pixels->pixmap(y) + x * bytes;
            // Both sides are brought to 0xRRGGBB before comparing, as the byte orders are
            // opposite. A fourth byte of the texture is ignored.
            const std::uint32_t got = std::uint32_t(texel[2]) << 16 | std::uint32_t(texel[1]) << 8 | texel[0];
            const auto* want = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (y * width + x) * 3;
            const std::uint32_t wanted = std::uint32_t(want[0]) << 16 | std::uint32_t(want[1]) << 8 | want[2];
            if (got != wanted)
                return ::testing::AssertionFailure() << std::hex << "pixel " << std::dec << x << "," << y << ": "
                                                     << std::hex << got << " instead of " << wanted;
        }
    return ::testing::AssertionSuccess();
}

}

// Pictures of every format the engine decodes show through the animation, a
// PNG and a JPEG as their single frame, an MNG frame by frame at its own rate.
TEST_F(AnimationObject, PicturesOfEveryFormatShowTheirFrames)
{
    // Made with the same arguments as the fixture's big.png, and the JPEG below like photo.jpg, so
    // the expected pixels belong to the files the animation loads. They are decoded by the test
    // helpers, apart from the render object under test.
    const zel::test::bytes png = zel::test::make_png(40, 30, {});
    const zel::test::bytes png_rgb = zel::test::simple_png_decode(png, PNG_FORMAT_RGB);
    const zel::test::bytes jpeg = zel::test::make_jpeg(24, 16, zel::test::jpeg_samples(24, 16, 3), {});
    int width = 0;
    int height = 0;
    const zel::test::bytes jpeg_rgb = zel::test::direct_jpeg_decode(jpeg, JCS_RGB, width, height);
    const struct {
        const char* name;
        const wchar_t* source;
        long width, height;
        std::string first;
    } stills[] = {
        { "PNG", L"big.png", 40, 30, as_text(png_rgb) },
        { "JPEG", L"photo.jpg", 24, 16, as_text(jpeg_rgb) },
    };
    for (const auto& c : stills) {
        SCOPED_TRACE(c.name);
        auto shown = play(c.source, true);
        ASSERT_TRUE(shown->animation->load());
        EXPECT_EQ(shown->playback.frame_counts, (std::vector<long> { 1 }));
        EXPECT_TRUE(texture_shows(*shown->animation, c.width, c.height, c.first));
        EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
    }

    auto shown = play(L"three.mng", true);
    // Three frames of 50 ms are over in 150 ms, so without looping the animation could stand at
    // its end before the rounds below have seen each frame.
    shown->playback.looping = true;
    ASSERT_TRUE(shown->animation->load());
    EXPECT_EQ(shown->playback.frame_counts, (std::vector<long> { 3 }));
    EXPECT_EQ(shown->playback.frame_rates, (std::vector<long> { 20 })) << "three frames of 50 ms";
    const std::size_t frame_bytes = 8 * 6 * 3;
    // An ASSERT, since substr below cuts at offsets up to 288 and would throw on a shorter string.
    ASSERT_EQ(m_three_frames.size(), 3 * frame_bytes);
    EXPECT_TRUE(texture_shows(*shown->animation, 8, 6, m_three_frames.substr(0, frame_bytes)));
    // The render loop steps the frames; each one reaches the texture.
    std::vector<bool> seen(3, false);
    // The loop may skip frames or meet one twice, so up to six rounds are allowed and they end
    // early once all three were seen.
    for (int round = 0; round < 6 && !(seen[0] && seen[1] && seen[2]); ++round) {
        // Read before the manager runs again, so a change in the very first frame is not missed.
        const int changed = shown->playback.changed;
        manager->pause(false, false);
        EXPECT_TRUE(pump_until([&] { return shown->playback.changed > changed; }));
        // Stops the manager so that the animation does not move on between reading its frame
        // number and reading its texture.
        pause();
        // The frames may have stepped after the object's last report in that frame.
        static_cast<rm::rmIRenderObject*>(shown->animation)->update(0);
        const long frame = shown->playback.frames_set.back();
        // Checked before the number is used as an index into seen and as an offset into the raw
        // frames.
        ASSERT_GE(frame, 0);
        ASSERT_LT(frame, 3);
        seen[static_cast<std::size_t>(frame)] = true;
        EXPECT_TRUE(texture_shows(*shown->animation, 8, 6,
            m_three_frames.substr(static_cast<std::size_t>(frame) * frame_bytes, frame_bytes)))
            << "frame " << frame;
    }
    // Frame 0 is not demanded here because its pixels were already compared right after loading.
    EXPECT_TRUE(seen[1] && seen[2]) << "the frames after the first were shown";
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}

// Pictures and animations count in the page's budget at their decoded frames and the device's copies of their
// texture, from their header, before any pixel is made: of pictures claiming 8192 x 8192 in a few hundred bytes
// one fits and the others show nothing, with a trace line, until the one shown goes; pages of many ordinary
// pictures load whole.
TEST_F(AnimationObject, PicturesPastThePageBudgetAreLeftUnloadedWithATraceLine)
{
    const struct {
        const char* name;
        std::uint16_t type;
        const wchar_t* source;
        std::size_t count;
        std::size_t loaded;
        long width, height, pixel_type, frames;
    } cases[] = {
        { "pictures claiming 8192 x 8192", rm::media_image, L"huge.jpg", 4, 1, 8192, 8192, zel::bimage_r8g8b8, 1 },
        { "animations claiming 8192 x 8192", rm::media_animation, L"huge.jpg", 3, 1, 8192, 8192, zel::bimage_r8g8b8,
            1 },
        { "screen-sized photos", rm::media_image, L"screen.jpg", 40, 40, 640, 480, zel::bimage_r8g8b8, 1 },
        { "small pictures", rm::media_image, L"photo.jpg", 300, 300, 24, 16, zel::bimage_r8g8b8, 1 },
        { "animations of five frames", rm::media_animation, L"five.mng", 60, 60, 0, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture capture;
        std::vector<std::unique_ptr<Playing>> page;
        // Whether the element's picture was decoded and shown.
        const auto load = [&](Playing& element) {
            // The cast takes animations as well as pictures, so one helper serves both kinds of
            // element.
            auto* image = dynamic_cast<rm::rmImage*>(element.media.render_object);
            if (!image)
                return false;
            if (c.type == rm::media_animation)
                return image->load();
            // A picture refused for the budget still answers true from load, so its native size
            // decides. For an animation the answer itself is enough.
            return image->load() && image->get_native_size() != size_pair { 0, 0 };
        };
        std::size_t loaded = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            page.push_back(std::make_unique<Playing>());
            Playing& element = *page.back();
            element.source.text = c.source;
            // Playing starts out as an animation, so the type is set before the manager creates
            // the render object from it.
            element.media.type = c.type;
            element.media.source_object = &element.source;
            element.media.placement_object = &element.placement;
            element.media.playback_object = &element.playback;
            ASSERT_EQ(manager->create_render_object(&element.media), S_OK);
            loaded += load(element) ? 1 : 0;
        }
        EXPECT_EQ(loaded, c.loaded);
        // Works in both directions: the trace line must appear when something was refused, and
        // must be absent when the whole page loaded.
        EXPECT_EQ(capture.text().find("past the page's budget") != std::string::npos, c.loaded < c.count)
            << capture.text();
        // The row for five.mng gives a width of 0, which leaves out the exact sum; the upper limit
        // below is still checked for it.
        if (c.width > 0) {
            // Only the loaded elements are counted, so a refused one must not leave any bytes
            // behind in the sum.
            EXPECT_EQ(manager->media_held().bytes,
                c.loaded * rm::rmRenderManager::picture_cost(c.width, c.height, c.pixel_type, c.frames));
        }
        EXPECT_LE(manager->media_held().bytes, rm::rmRenderManager::max_media_bytes);
        if (c.loaded < c.count) {
            EXPECT_NE(capture.text().find("a picture of 8192 x 8192 (1 frames) is past the page's budget"),
                std::string::npos)
                << capture.text();
            // Once the shown one goes, a refused one loads in its place.
            ASSERT_EQ(manager->destroy_render_object(&page.front()->media), S_OK);
            page.erase(page.begin());
            // The last element was refused before and is simply loaded again, which shows that a
            // refusal is not remembered and that the freed bytes can be used.
            EXPECT_TRUE(load(*page.back()));
        }
        for (const auto& element : page)
            EXPECT_EQ(manager->destroy_render_object(&element->media), S_OK);
        // With the page gone the count must be back at zero; a remainder would shrink the budget
        // for whatever is shown next.
        EXPECT_EQ(manager->media_held().bytes, 0u);
    }
}

// Twenty seconds of frames of 40 ms: a render loop that steps seldom (about
// once a second under ThreadSanitizer) still finds a new frame at each step.
TEST_F(AnimationObject, TheRenderLoopStepsAPlayingAnimation)
{
    auto shown = play(L"slow.zani", true);
    ASSERT_TRUE(shown->animation->load());
    manager->pause(false, false);
    // Asks for three changes, not for three frames in a row, so a slow loop that jumps over frames
    // passes. The file runs 500 x 40 ms = 20 s without looping, which is the time in which they
    // have to come.
    EXPECT_TRUE(pump_until([&] { return shown->playback.changed >= 3; }));
    // The manager is paused again before the object is destroyed.
    pause();
    EXPECT_EQ(manager->destroy_render_object(&shown->media), S_OK);
}
