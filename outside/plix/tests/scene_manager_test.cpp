/*
 * Plays scene documents through the real render manager and checks what comes out: render objects,
 * placements, pixels, sounds and log lines. The fixture packs documents and generated media into
 * one module; a test then opens the module or loads a document inside a frame, so that the scene
 * manager is called on the render thread. Between those steps the render manager is paused, and
 * the test thread reads the scenes; clicks take effect once further frames run. An opened module's
 * page and a followed link's page are found in scene_b, a page given to load_document in scene_a.
 * The last tests need no renderer and read documents straight into element trees.
 */
#include "outside/plix/media_object.h"
#include "outside/plix/scene_manager.h"
#include "outside/plix/scorm_bridge.h"
#include "src/context.h"
#include "src/scorm_rte_api.h"
#include "platform/com/objbase.h"
#include "platform/d3d8/d3d8.h"
#include "src/zel/render_device.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "content/writers/mng_files.h"
#include "content/writers/ogg_files.h"
#include "src/rm/animation.h"
#include "src/rm/camera.h"
#include "src/rm/edit_control.h"
#include "src/zel/host_window.h"
#include "src/rm/lights.h"
#include "src/rm/motion.h"
#include "src/rm/object3d.h"
#include "src/rm/path3d.h"
#include "src/rm/plugin_object.h"
#include "src/rm/scene3d.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/scene.h"
#include "src/rm/event_queue.h"
#include "src/rm/image.h"
#include "src/rm/mm_player.h"
#include "src/rm/text.h"
#include "outside/plix/tests/scene_fixture.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio_driver.h"
#include "src/zel/facet.h"
#include "src/zel/mm_player.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/plugins.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_facet.h"

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace rm_test;
using plix_test::SceneFixture;
namespace fx = dshow::fixtures;

// Encodes a picture of one colour as a PNG in memory, through libpng's simplified write interface.
// The colour is packed as alpha, red, green, blue from the top byte down.
std::string solid_png(int width, int height, std::uint32_t argb)
{
    // The RGBA format wants the bytes in the order red, green, blue, alpha, so the packed colour
    // is taken apart by shifts and not copied as an integer: 0xFFFF0000 becomes FF 00 00 FF on a
    // machine of either byte order.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                        static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24) });
    // The interface needs its opaque pointer to be null at the start, which the empty braces see
    // to along with the flags.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer the call writes no picture and only puts the number of bytes needed into
    // size. The string is made that large for the second call, which does the writing.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string file(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the bytes it wrote. Cutting the string to that keeps stray zero
    // bytes from following the end of the PNG.
    file.resize(size);
    return file;
}

// Makes a short AVI with ten video frames and 0.4 s of sound. The writer takes a path and not a
// buffer, so the clip goes through a fresh folder on disk, is read back and then removed; the
// module entry needs only its bytes.
std::string clip()
{
    fx::VideoSpec video;
    video.frames = 10;
    fx::AudioSpec audio;
    audio.seconds = 0.4;
    const std::string path = (kav::testing::fresh_folder("plix_clip") / "plix_clip.avi").string();
    EXPECT_TRUE(fx::write_media(path, "avi", &video, &audio));
    const std::vector<std::uint8_t> bytes = fx::read_file(path);
    std::filesystem::remove(path);
    return std::string(bytes.begin(), bytes.end());
}

// Makes an MNG of that many 8 x 6 pictures, with a last argument that runs from 1 to the count and
// so differs for each. The width of 8 comes back in the first scene test, as the size the
// animation reports.
std::string mng(std::size_t frames)
{
    std::vector<mng_test::picture> pictures;
    for (std::size_t i = 0; i < frames; ++i)
        pictures.push_back(mng_test::make_picture(8, 6, 3, static_cast<unsigned>(i + 1)));
    const mng_test::bytes file = mng_test::mng_file(pictures, {});
    return std::string(file.begin(), file.end());
}

// Makes a sine tone as an Ogg file. The tests count on its being short: at 0.3 s a looping sound
// ends more than once within a wait, and a spoken line is soon over.
std::string tone(double seconds)
{
    const ogg_test::bytes file = ogg_test::sine_file(2, 44100, seconds);
    return std::string(file.begin(), file.end());
}

// Reads a file of the source tree byte for byte, by a path relative to its root. A file that can't
// be opened gives an empty string and no error here, so a wrong path shows up only in the test
// that uses the result.
std::string source_file(const std::string& path)
{
    std::ifstream in(std::string(KAV_SOURCE_DIR "/") + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Six elements but five render objects: the composition only groups the sound, so the tests count
// the image, text, audio, video and animation. Image, video and animation carry no size, which
// leaves it to the media themselves. The caption holds two links, the first to a page that the
// module has and the second to one that it lacks.
const char* const k_scene = R"(<?xml version="1.0" encoding="UTF-8"?>
<scene width="640" height="480" background="#203040">
  <image id="red" src="images/red.png" x="10" y="20" layer="1"/>
  <text id="caption" x="100" y="30" w="200" layer="2" font="DejaVu Sans" size="18" colour="#FFFFFF"
        plain="false"><![CDATA[<a href="page2.xml">next page</a> and <a href="missing.xml">a lost one</a>]]></text>
  <composition id="sounds">
    <audio id="tone" src="tone.ogg" play="true" loop="true" volume="40"/>
  </composition>
  <video id="clip" src="clip.avi" x="300" y="200" layer="1" play="true"/>
  <animation id="spin" src="five.mng" x="0" y="40" play="true" loop="true"/>
</scene>
)";

/// A 3D scene over the example's room files: lights, a camera whose document
/// values win over its file's, a placed object with a material, a motion and
/// shadows, and an object whose model is missing; a text after it.
const char* const k_room = R"(<scene background="#000000">
  <scene3d id="world">
    <lights id="lamps" src="room/room.lgx"/>
    <camera id="eye" src="room/eye.cam" fov="30" target="0 0 1.2" position="0 -6 1.5"/>
    <motion id="sway" src="room/idle.caf" duration="2000"/>
    <object3d id="table" src="room/room.cfg" position="1 2 0" scale="2" rotation="0 0 0.7071068 0.7071068"
              motion="sway" shadow="lamps">
      <material submesh="1" diffuse="#FF8040" ambient="#102030" power="4"/>
    </object3d>
    <object3d id="lost" src="room/none.cfg" position="0 0 0"/>
    <group id="pair" src="pair.scn" position="0 3 0"/>
    <path id="walk" src="walk.path"/>
  </scene3d>
  <text id="after" x="0" y="0" w="60">still here</text>
</scene>
)";

/// The example's character in a viewport the size of the test display, with a
/// short line said on a click and her idle motion.
const char* const k_anna = R"(<scene background="#000000">
  <scene3d id="world">
    <lights id="lamps" src="room/room.lgx"/>
    <camera id="eye" src="room/eye.cam" position="0 -5 0.9" target="0 0 0.9" fov="40"/>
    <character id="anna" src="room/anna.cfg" talk="talk">
      <motion id="idle" name="idle" src="room/idle.caf" duration="2000"/>
      <motion id="talk" src="room/talk.caf" duration="6120"/>
      <visemes id="face" src="room/visemes.xml"/>
      <idle motion="idle" interval="500" weight="2"/>
      <say audio="short" on="click"/>
    </character>
  </scene3d>
  <viewport id="view" camera="eye" x="0" y="0" w="64" h="64" layer="5"/>
  <audio id="short" src="tone.ogg"/>
</scene>
)";

// One text and nothing else, so a change to this page shows as exactly one render object.
const char* const k_page2 = R"(<scene><text id="second" x="5" y="5">the second page</text></scene>)";

/// The scene manager under test over a module holding a scene, a second
/// page, a red picture, a file no decoder takes, an Ogg Vorbis tone and a
/// short video.
class SceneManagerTest : public SceneFixture {
protected:
    // The entries are added in the constructor because SetUp, where the module is made ready, runs
    // after it. A file added later than this would not be in the module.
    SceneManagerTest()
    {
        m_extra_entries.push_back({ "scene.xml", k_scene });
        m_extra_entries.push_back({ "page2.xml", k_page2 });
        // The interface's page is read from the source tree instead of being written out here, so
        // the test of its title and hint runs against the page as it is kept there.
        m_extra_entries.push_back({ "ui.xml", source_file("content/ui-default/ui.xml") });
        // The link starts at the stage's corner, so a click a few pixels in from the corner of the
        // window's client area falls on it.
        m_extra_entries.push_back({ "clicks.xml",
            R"(<scene><text x="0" y="0" w="64" plain="false"><![CDATA[<a href="page2.xml">GO</a>]]></text></scene>)" });
        // Laid out for a stage of 64 x 64. The 20 x 10 picture covers 4 to 23 across and 4 to 13
        // down; the text's box covers 4 to 59 across and 24 to 59 down. The pixel test takes its
        // points from these numbers, so both must change together.
        m_extra_entries.push_back({ "pixels.xml", R"(<scene background="#203040">
            <image src="images/red.png" x="4" y="4" layer="1"/>
            <text x="4" y="24" w="56" h="36" font="DejaVu Sans" size="24" bold="true" colour="#FFFFFF">MW</text>
          </scene>)" });
        // The two ways a picture can fail: none.png has no entry in the module, while junk.png has
        // one that no decoder takes. The log must tell them apart.
        m_extra_entries.push_back({ "pictures.xml",
            R"(<scene><image id="gone" src="none.png"/><image id="junk" src="junk.png"/></scene>)" });
        m_extra_entries.push_back({ "images/red.png", solid_png(20, 10, 0xFFFF0000) });
        m_extra_entries.push_back({ "junk.png", std::string(300, 'j') });
        m_extra_entries.push_back({ "tone.ogg", tone(0.3) });
        m_extra_entries.push_back({ "clip.avi", clip() });
        m_extra_entries.push_back({ "five.mng", mng(5) });
        m_extra_entries.push_back({ "room3d.xml", k_room });
        // A Flash movie and a plug-in that can't run stand beside a picture and a looping sound
        // that can, so that a failure of the first two can be seen not to spread.
        m_extra_entries.push_back({ "kinds.xml", R"(<scene>
            <flash id="intro" src="intro.swf" x="0" y="0" w="32" h="32" play="true"/>
            <image id="red" src="images/red.png"><plugin id="spin" src="plug.so" text="turn"/></image>
            <audio id="tone" src="tone.ogg" play="true" loop="true"/>
          </scene>)" });
        // The first text names the field in its shows attribute and the second doesn't. A value
        // read back from the field must change the one and leave the other.
        m_extra_entries.push_back({ "field.xml",
            R"(<scene><edit id="name" x="0" y="0" w="60" value="Ada Lovelace" single="true" background="#F0F0A0"/>)"
            R"(<text id="echo" x="0" y="20" w="60" shows="name">nothing yet</text><text id="other" x="0" y="40" w="60">stays</text></scene>)" });
        // Begins with the signature of an uncompressed Flash file and has only zero bytes after
        // it, so there is a file to find but no movie in it.
        m_extra_entries.push_back({ "intro.swf", "FWS" + std::string(20, '\0') });
        m_extra_entries.push_back({ "plug.so", std::string(64, 'p') });
        m_extra_entries.push_back({ "anna.xml", k_anna });
        // Two members, so the group brings three objects into the 3D scene: itself and these two.
        m_extra_entries.push_back({ "pair.scn", "object3d = room/room.cfg\nobject3d = room/anna.cfg\n" });
        // The path's last point has x = 100, which is what the 3D test expects to read at
        // parameter 1.0.
        m_extra_entries.push_back({ "walk.path", "point = 0 0 0 -33.333333 0 0\npoint = 100 0 0 66.666667 0 0\n" });
        // The room's files are taken as the folder holds them and entered under room/, the prefix
        // that the documents use in their src attributes. A file added to that folder becomes part
        // of the module without a change here.
        for (const auto& file : std::filesystem::directory_iterator(KAV_EXAMPLE_ROOM)) {
            std::ifstream in(file.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            m_extra_entries.push_back({ "room/" + file.path().filename().string(), bytes.str() });
        }
    }
};

}

// Opens the module once and follows each medium from its element through the media object to the
// render object. The document's numbers must arrive unchanged, and the sizes that it leaves out
// must have been filled in by the media.
TEST_F(SceneManagerTest, AModuleSceneMakesLoadsAndPlacesItsRenderObjects)
{
    // When this returns, the frame that opened the module is over and the render manager is paused
    // again, so the objects below can be read from the test's thread.
    open_module();
    plix::Scene* shown = scene->scene_b();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(manager->entries().size(), 5u) << log_text();
    // The scene manager's own count must agree with the render manager's list. An object made but
    // never entered, or one left behind in the list, would part the two.
    EXPECT_EQ(scene->render_object_count(), 5u);
    EXPECT_EQ(scene->get_composition_b()->type, plix::type_composition);

    plix::MediaObject* red = medium(shown, "red");
    ASSERT_TRUE(red && red->render_object);
    zel::Facet* picture = red->render_object->get_visual()->get_facet();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->get_left(), 10);
    EXPECT_EQ(picture->get_top(), 20);
    // The size the PNG was made with, as the element gives no w or h.
    EXPECT_EQ(picture->get_size(), std::make_pair(20L, 10L));
    EXPECT_EQ(picture->get_depth(), 1);

    plix::MediaObject* caption = medium(shown, "caption");
    ASSERT_TRUE(caption && caption->render_object);
    // The cast is itself a check: an element that led to a render object of another class gives
    // null, and the test stops before using it. The casts for the sound and the animation further
    // down serve the same end.
    auto* text = dynamic_cast<rm::rmText*>(caption->render_object);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rich_facet()->get_name(), L"caption");
    EXPECT_NE(text->rich_facet()->document()->get_text().find(L"next page"), std::wstring::npos);
    // The width is the document's w. The element has no h, so the height can only come from the
    // text once it is laid out.
    EXPECT_EQ(caption->placement_of()->width(), 200);
    EXPECT_GT(caption->placement_of()->height(), 10) << "the text reported its height";
    EXPECT_EQ(text->rich_facet()->get_style()->font.face, L"DejaVu Sans");

    // The tone sits in a nested composition, the clip at the top; both play after set_state(0).
    plix::MediaObject* sound = medium(shown, "tone");
    ASSERT_TRUE(sound && sound->render_object);
    EXPECT_EQ(sound->parent()->type, plix::type_composition);
    auto* tone_player = dynamic_cast<rm::rmMMPlayer*>(sound->render_object);
    ASSERT_NE(tone_player, nullptr);
    EXPECT_TRUE(tone_player->get_player()->is_play());
    EXPECT_EQ(std::any_cast<int>(tone_player->get_value("volume")), 40);
    plix::MediaObject* video = medium(shown, "clip");
    ASSERT_TRUE(video && video->render_object);
    EXPECT_TRUE(dynamic_cast<rm::rmMMPlayer*>(video->render_object)->get_player()->is_play());
    EXPECT_EQ(video->placement_of()->width(), 320) << "the video reported its own size";

    plix::MediaObject* spin = medium(shown, "spin");
    ASSERT_TRUE(spin && spin->render_object);
    EXPECT_NE(dynamic_cast<rm::rmAnimation*>(spin->render_object), nullptr);
    // The document gives no size here either; 8 is the width with which the pictures of five.mng
    // were made.
    EXPECT_EQ(spin->placement_of()->width(), 8);
    EXPECT_EQ(spin->render_object->get_visual()->get_facet()->get_top(), 40);
    EXPECT_TRUE(spin->playback_of()->playing());
}

// Puts a recorder in the place of the SCORM run time and compares the calls it gets, as the module
// opens and closes, with what the bridge itself gives as the played module.
TEST_F(SceneManagerTest, TheSCORMRunTimeIsToldOfTheModuleOpenedAndOfNoneOnceItCloses)
{
    // Only SetModuleInfo keeps anything. The other methods are there because the interface demands
    // them, and give fixed answers such as false, an empty value or error 0.
    struct Told final : public SCORM::KAV_SCORM_RTE_API {
        const wchar_t* Initialize(const wchar_t*) override { return L"false"; }
        const wchar_t* Terminate(const wchar_t*) override { return L"false"; }
        const wchar_t* GetValue(const wchar_t*) override { return L""; }
        const wchar_t* SetValue(const wchar_t*, const wchar_t*) override { return L"false"; }
        const wchar_t* Commit(const wchar_t*) override { return L"false"; }
        const wchar_t* GetLastError() override { return L"0"; }
        const wchar_t* GetErrorString(std::int32_t) override { return L""; }
        const wchar_t* GetDiagnostic(std::int32_t) override { return L""; }
        void extra_a(std::int32_t) override { }
        bool extra_b(std::int32_t, std::int32_t) override { return false; }
        void extra_c() override { }
        void SetModuleInfo(const wchar_t* identifier, const wchar_t* title) override
        {
            // A null argument is written as an empty part, so a closing call with nulls and one
            // with empty strings both read as a lone bar.
            modules.push_back(std::wstring(identifier ? identifier : L"") + L"|" + (title ? title : L""));
        }
        std::vector<std::wstring> modules;
    };
    std::shared_ptr<Told> told(new Told);
    // The run time hangs on the process-wide context and not on the fixture's own, so it has to be
    // in place before the module opens. It is taken out again below, or later tests would go on
    // reporting to this recorder.
    kav::kavContext::instance().scorm = told;
    open_module();
    EXPECT_EQ(plix::scorm_bridge().played_module(), L"cat:entry");
    in_frame([&] { scene->module_opening(); });
    EXPECT_EQ(plix::scorm_bridge().played_module(), L"");
    kav::kavContext::instance().scorm.reset();
    // Exactly two calls: identifier and title on opening, an empty pair on closing. open_module
    // also begins with module_opening, when no module is being played yet, and that must not lead
    // to a call of its own.
    EXPECT_EQ(told->modules, (std::vector<std::wstring> { L"cat:entry|Module entry", L"|" })) << log_text();
}

// Opening over an open module has to drop the old page first; otherwise the count would grow to 10
// and then 15 instead of staying at 5. module_opening by itself then leaves neither a scene nor
// render objects.
TEST_F(SceneManagerTest, OpeningTheModuleAgainReplacesItsRenderObjects)
{
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        open_module();
        EXPECT_EQ(manager->entries().size(), 5u);
    }
    in_frame([&] { scene->module_opening(); });
    EXPECT_EQ(manager->entries().size(), 0u);
    EXPECT_EQ(scene->scene_b(), nullptr);
}

TEST_F(SceneManagerTest, ALoopingSoundStartsAgainAtItsEnd)
{
    open_module();
    plix::MediaObject* sound = medium(scene->scene_b(), "tone");
    ASSERT_TRUE(sound);
    auto* player = dynamic_cast<rm::rmMMPlayer*>(sound->render_object);
    ASSERT_NE(player, nullptr);
    // Each turn of the wait runs five frames, because the end of a sound is noticed in an update
    // and a paused render manager makes none. Waiting for two ends, not one, shows that the
    // restarted sound was itself followed to its end.
    kav::testing::wait_until([&] { return sound->playback_of()->ends() >= 2; }, 10s, [&] { frames(5); });
    EXPECT_GE(sound->playback_of()->ends(), 2) << "the 0.3 s tone ended twice";
    EXPECT_TRUE(sound->playback_of()->playing());
    EXPECT_TRUE(player->get_player()->is_play());
}

// Pushes two clicks, one beside the text and one on its link, so that the change of page can be
// put down to the link and not to clicks as such.
TEST_F(SceneManagerTest, AClickOnALinkLoadsThePageItNames)
{
    open_module();
    plix::MediaObject* caption = medium(scene->scene_b(), "caption");
    ASSERT_TRUE(caption);
    // A click beside the text reaches nothing; one on the link's first word follows it.
    rm::rmEvent miss {};
    // 0x201 is the value of WM_LBUTTONDOWN. The caption covers 100 to 299 across, so x = 600 lies
    // well to its right.
    miss.code = 0x201;
    miss.x = 600;
    miss.y = 5;
    m_context.event_queue->push(miss, false);
    // The event waits in the queue while the render manager is paused. It is the frames run next
    // that take it out and act on it.
    frames(2);
    ASSERT_NE(scene->scene_b(), nullptr);
    EXPECT_EQ(scene->scene_b()->reference, L"scene.xml");
    rm::rmEvent click = miss;
    // Three pixels right of and below the caption's corner at (100, 30). The second click copies
    // the first, so only its position differs.
    click.x = 103;
    click.y = 33;
    m_context.event_queue->push(click, false);
    frames(3);
    ASSERT_NE(scene->scene_b(), nullptr);
    EXPECT_EQ(scene->scene_b()->reference, L"page2.xml");
    // The five objects of the first page are gone and the single text of the second has been made.
    EXPECT_EQ(manager->entries().size(), 1u);
    EXPECT_NE(medium(scene->scene_b(), "second"), nullptr);
}

// A refused document must say why and leave the page on show alone. Faults in the text are put
// straight to the reader; the page that the module doesn't have must go through the manager, since
// only a load can find it absent.
TEST_F(SceneManagerTest, AFaultyDocumentIsRefusedWithALineAndThePreviousSceneStays)
{
    open_module();
    const struct {
        const char* name;
        std::string document;
        const char* reason;
    } cases[] = {
        { "broken XML", "<scene><image src=\"a.png\"></scene>", "not well-formed" },
        { "unknown element", "<scene><button/></scene>", "unknown element <button>" },
        { "bad number", "<scene><image src=\"a.png\" x=\"12px\"/></scene>", "bad value \"12px\" of \"x\"" },
        { "unknown attribute", "<scene><image src=\"a.png\" href=\"x\"/></scene>", "no attribute \"href\"" },
        { "another root", "<page/>", "root element is not <scene>" },
        { "a document type", "<!DOCTYPE scene [<!ENTITY a \"b\">]><scene/>", "document type" },
        { "a missing page", "", "not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty document marks the case of the absent page. A case added with text never
        // reaches the manager, as the loop goes on right after the reader's answer.
        if (!c.document.empty()) {
            std::string error;
            EXPECT_FALSE(plix::read_scene_document(c.document, error));
            // Only a part of the message is looked for, so the words around the reason, the line
            // among them, may vary.
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            continue;
        }
        log_text();
        in_frame([&] { scene->load_document(L"kav-module://cat:entry/none.xml"); });
        EXPECT_NE(log_text().find(c.reason), std::string::npos);
        // A failed load leaves no half-made scene in scene_a. After the loop, the module's page in
        // scene_b still has all its five objects.
        EXPECT_EQ(scene->scene_a(), nullptr);
    }
    EXPECT_EQ(scene->scene_b()->reference, L"scene.xml");
    EXPECT_EQ(manager->entries().size(), 5u);
}

// Both elements still get a render object, so a bad picture doesn't cost the page. The file that
// isn't there is logged as a resource event, the one that can't be decoded as an event of another
// name.
TEST_F(SceneManagerTest, MissingAndUndecodablePicturesAreReportedInTheLog)
{
    log_text();
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/pictures.xml"); });
    ASSERT_NE(scene->scene_a(), nullptr);
    EXPECT_EQ(manager->entries().size(), 2u);
    const std::string log = log_text();
    EXPECT_NE(log.find("plix: resource event no_found_resource kav-module://cat:entry/none.png"), std::string::npos)
        << log;
    EXPECT_NE(log.find("plix: event no_image_decoder"), std::string::npos) << log;
    EXPECT_NE(log.find("junk.png"), std::string::npos) << log;
    // The absent file must not be reported a second time as one that no decoder takes, which would
    // send the reader of the log after the wrong cause.
    EXPECT_EQ(log.find("no_image_decoder kav-module://cat:entry/none.png"), std::string::npos) << log;
    plix::MediaObject* gone = medium(scene->scene_a(), "gone");
    ASSERT_TRUE(gone && gone->render_object);
    // The object has its facet, but the facet has no texture to draw.
    EXPECT_FALSE(gone->render_object->get_visual()->get_facet()->get_texture());
}

// Follows the visibility of the interface's two texts while a module opens and closes beside them.
// Hiding is not removal: the same media objects are asked before, during and after, so the
// interface's scene must outlive the module's.
TEST_F(SceneManagerTest, TheInterfacesTitleAndHintShowOnlyWhileNoModuleIsOpen)
{
    // As the player does it: the interface module is the base of "ui:".
    m_context.resource_manager->set_ui_base(L"kav-module://cat:entry");
    in_frame([&] { scene->load_document(L"ui:ui.xml"); });
    ASSERT_NE(scene->scene_a(), nullptr);
    // The composition handed out for this page is the first media object in the scene's list.
    EXPECT_EQ(scene->get_composition_a(), scene->scene_a()->objects.front().get());
    plix::MediaObject* hint = medium(scene->scene_a(), "hint");
    plix::MediaObject* title = medium(scene->scene_a(), "title");
    ASSERT_TRUE(hint && hint->render_object && title && title->render_object);
    auto shown = [](plix::MediaObject* object) { return object->render_object->get_visual()->get_facet()->get_visible(); };
    EXPECT_TRUE(shown(hint));
    EXPECT_TRUE(shown(title));
    // A module's page takes the whole stage: the interface's texts would be drawn over it.
    open_module();
    EXPECT_FALSE(shown(hint));
    EXPECT_FALSE(shown(title));
    // Two texts of the interface and five objects of the module: hidden objects stay in the render
    // manager's list and still count.
    EXPECT_EQ(manager->entries().size(), 7u);
    rm::rmEvent close {};
    // The module is closed here by an event and not by a direct call to module_opening, so frames
    // have to run before scene_b is empty.
    close.code = 16377;
    m_context.event_queue->push(close, false);
    frames(2);
    EXPECT_EQ(scene->scene_b(), nullptr);
    EXPECT_TRUE(shown(hint));
    EXPECT_TRUE(shown(title));
    EXPECT_EQ(manager->entries().size(), 2u);
}

// Covers the whole way to the screen, by comparing the document's positions with the pixels of the
// back buffer. Some frames run after the load, so that the page has been drawn by the time the
// buffer is read.
TEST_F(SceneManagerTest, APictureAndATextShowAtTheirPlacesInAFrame)
{
    stage_from_top_left();
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/pixels.xml"); });
    ASSERT_NE(scene->scene_a(), nullptr);
    frames(3);
    std::vector<D3DCOLOR> pixels;
    // Read while a frame is under way: what the frame before left in the back buffer.
    in_frame([&] { pixels = back_buffer(*manager->get_device()); });
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(k_width * k_height));
    // The pixels lie row after row, k_width to a row, so (10, 8) on a display 64 wide is element
    // 522.
    auto at = [&](long x, long y) { return pixels[static_cast<std::size_t>(y * k_width + x)]; };
    // The picture ends at (23, 13). The first point lies well inside and the second near the far
    // corner, which shows that it was neither cut nor shrunk; the third, at x = 26, is just past
    // its right edge.
    EXPECT_EQ(at(10, 8), 0xFF0000u) << std::hex << at(10, 8);
    EXPECT_EQ(at(22, 12), 0xFF0000u);
    EXPECT_EQ(at(26, 8), 0x203040u) << "the stage's background beside the picture";
    int white = 0;
    // Walks the text's box and counts only full white. Letter edges blended with the background
    // have other values, so the test asks for a modest number of pixels and not for exact shapes,
    // which depend on how the font is drawn.
    for (long y = 24; y < 60; ++y) {
        for (long x = 4; x < 60; ++x)
            white += at(x, y) == 0xFFFFFFu;
    }
    EXPECT_GT(white, 20) << "the text's letters are drawn in white";
    // Row 63 is the stage's last and lies under the text's box, which ends with row 59.
    for (long x = 0; x < k_width; ++x)
        EXPECT_NE(at(x, 63), 0xFFFFFFu) << "nothing below the text";
}

// Sends window messages where the other click test pushes an event, so the step from client
// coordinates to positions on the stage is covered too.
TEST_F(SceneManagerTest, AClickOnTheDeviceWindowReachesTheLinkUnderIt)
{
    // A client area the size of the back buffer: window and stage positions agree.
    RECT frame { 0, 0, k_width, k_height };
    // Turns the wanted client size into the outer size that this window's styles call for.
    // SetWindowPos takes outer sizes: given k_width and k_height directly, it would leave a
    // smaller client area wherever the window has a border or a title bar.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
        static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)));
    SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/clicks.xml"); });
    ASSERT_NE(scene->scene_a(), nullptr);
    ASSERT_EQ(scene->scene_b(), nullptr);
    // SendMessageW returns once the window procedure has dealt with the message, so both halves of
    // the click are behind us when the frames run.
    SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    SendMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    frames(3);
    ASSERT_NE(scene->scene_b(), nullptr);
    // The page with the link was loaded by its full URL, and the page that the link names has a
    // full URL as well. In the click test over an opened module the reference is the bare
    // page2.xml.
    EXPECT_EQ(scene->scene_b()->reference, L"kav-module://cat:entry/page2.xml");
    EXPECT_NE(medium(scene->scene_b(), "second"), nullptr);
}

// Runs the example from its package and not from the source tree, so a file left out of the
// package, or a name in the scene that doesn't match it, fails here.
TEST_F(SceneManagerTest, TheExampleModuleAsPackedPlaysItsScene)
{
    ASSERT_EQ(import(KAV_EXAMPLE_PACKAGE), 0);
    // The same calls in the same order as in open_module, with the example as the base. The old
    // page goes first, and the base is set before module_opened, which finds the scene document
    // through it.
    in_frame([&] {
        scene->module_opening();
        m_context.resource_manager->set_module_base(L"kav-module://kavelin-examples:light-and-lenses");
        scene->module_opened();
        scene->set_state(0);
    });
    plix::Scene* shown = scene->scene_b();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(manager->entries().size(), 8u);
    const struct {
        const char* id;
        long x, y, width, height, depth;
    } placed[] = {
        { "lens", 32, 32, 64, 64, 1 },
        { "rainbow", 128, 32, 96, 64, 1 },
        { "demo", 288, 200, 320, 240, 1 },
    };
    for (const auto& p : placed) {
        SCOPED_TRACE(p.id);
        plix::MediaObject* object = medium(shown, p.id);
        ASSERT_TRUE(object && object->render_object);
        zel::Facet* facet = object->render_object->get_visual()->get_facet();
        ASSERT_NE(facet, nullptr);
        EXPECT_EQ(object->placement_of()->x(), p.x);
        EXPECT_EQ(object->placement_of()->y(), p.y);
        EXPECT_EQ(object->placement_of()->width(), p.width) << "the medium reported its size";
        EXPECT_EQ(object->placement_of()->height(), p.height);
        EXPECT_EQ(facet->get_depth(), p.depth);
        // A picture larger than this 64 x 64 test display is drawn through zel's fragment texture, which places it itself.
        if (p.width <= k_width) {
            // Of the three only the lens, exactly 64 wide, comes here. The rainbow with 96 and the
            // clip with 320 are checked by their placements alone.
            EXPECT_EQ(facet->get_left(), p.x);
            EXPECT_EQ(facet->get_top(), p.y);
        }
        // Only the clip stands at x = 288. It is let off, so the lens and the rainbow are the ones
        // that must have a texture by now.
        EXPECT_TRUE(facet->get_texture() || p.x == 288) << "the picture is shown";
    }
    plix::MediaObject* caption = medium(shown, "caption");
    ASSERT_TRUE(caption && caption->render_object);
    auto* text = dynamic_cast<rm::rmText*>(caption->render_object);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rich_facet()->get_left(), 32);
    EXPECT_EQ(text->rich_facet()->get_top(), 128);
    EXPECT_EQ(text->rich_facet()->get_depth(), 2);
    EXPECT_NE(text->rich_facet()->document()->get_text().find(L"A converging lens gathers light"), std::wstring::npos);
    EXPECT_GT(caption->placement_of()->width(), 100) << "the caption reported its size";
    EXPECT_TRUE(dynamic_cast<rm::rmMMPlayer*>(medium(shown, "demo")->render_object)->get_player()->is_play())
        << "the first page's clip plays at once";
    // The plain text shows '<' and '&' as they stand; the rich text is read from its HTML page, whose link leads on.
    const struct {
        const char* id;
        const wchar_t* shown;
    } texts[] = {
        { "rule", L"If u < f & the lens converges" },
        { "more", L"Next page: the focal point" },
        { "tour", L"A web page of the module" },
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.id);
        plix::MediaObject* object = medium(shown, t.id);
        ASSERT_TRUE(object && object->render_object);
        auto* rich = dynamic_cast<rm::rmText*>(object->render_object);
        ASSERT_NE(rich, nullptr);
        EXPECT_NE(rich->rich_facet()->document()->get_text().find(t.shown), std::wstring::npos)
            << kav::to_utf8(rich->rich_facet()->document()->get_text());
    }
}

/// Where in a text a link to the target lies, in stage pixels; (-1, -1) for nowhere.
std::pair<long, long> link_point(plix::MediaObject& text, const std::wstring& target)
{
    // Catches the target that link_at reports for one point, with null kept as an empty string.
    struct Sink final : rm::rmILinkSink {
        void link(const wchar_t* to) override { found = to ? to : L""; }
        std::wstring found;
    };
    // A text without a render object has no element. The loops are then skipped, and the answer is
    // the same as for a link that isn't there.
    rm::rmIElement* element = text.render_object ? text.render_object->get_element() : nullptr;
    // Tries points 4 apart across and 2 apart down, in the text's own coordinates, and stops at
    // the first that hits the target. The text's position is added to it: a hit at (8, 6) in a
    // text placed at (32, 200) is returned as (40, 206).
    for (long y = 0; element && y < text.placement_of()->height(); y += 2) {
        for (long x = 0; x < text.placement_of()->width(); x += 4) {
            // Each point gets a new sink, so a target found at an earlier point can't be taken for
            // one here.
            Sink sink;
            if (element->link_at(x, y, &sink) && sink.found == target)
                return { text.placement_of()->x() + x, text.placement_of()->y() + y };
        }
    }
    return { -1, -1 };
}

// Asks the text where its link lies instead of clicking at a fixed position, so the test still
// holds when the font or the wording moves the link. The click must then replace the page with the
// room and make its 3D objects.
TEST_F(SceneManagerTest, TheExamplesSecondLinkLeadsToItsRoom)
{
    ASSERT_EQ(import(KAV_EXAMPLE_PACKAGE), 0);
    in_frame([&] {
        scene->module_opening();
        m_context.resource_manager->set_module_base(L"kav-module://kavelin-examples:light-and-lenses");
        scene->module_opened();
        scene->set_state(0);
    });
    plix::MediaObject* more = medium(scene->scene_b(), "more");
    ASSERT_TRUE(more);
    const auto [x, y] = link_point(*more, L"room.xml");
    // A link that wasn't found gives x = -1. Without this stop the click would go to a point off
    // the stage, and the failure would look like one of loading the room.
    ASSERT_GE(x, 0) << "the page's second link";
    rm::rmEvent click {};
    click.code = 0x201;
    click.x = x;
    click.y = y;
    m_context.event_queue->push(click, false);
    frames(3);
    plix::Scene* room = scene->scene_b();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->reference, L"room.xml");
    for (const char* id : { "room", "lamps", "eye", "furniture", "idle", "talk", "title" }) {
        SCOPED_TRACE(id);
        plix::MediaObject* object = medium(room, id);
        ASSERT_TRUE(object && object->render_object);
    }
    EXPECT_EQ(dynamic_cast<rm::rmLights*>(medium(room, "lamps")->render_object)->lights().size(), 2u);
    // The furniture was told once that its model is loaded, and the talk motion's file was loaded
    // once. A 0 would mean that the file never arrived, a 2 that the work was done twice.
    EXPECT_EQ(medium(room, "furniture")->properties_3d_of()->refreshes(), 1);
    EXPECT_EQ(medium(room, "talk")->timeline_of()->loads(), 1);
}

// Looks at two things that must move together: the player, which makes the sound, and the media
// object's playback, which holds whether the page counts it as playing.
TEST_F(SceneManagerTest, LeavingTheApplicationPausesWhatPlaysAndComingBackResumesIt)
{
    open_module();
    plix::MediaObject* sound = medium(scene->scene_b(), "tone");
    ASSERT_TRUE(sound && sound->render_object);
    auto* player = dynamic_cast<rm::rmMMPlayer*>(sound->render_object);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->get_player()->is_play());
    in_frame([&] { scene->on_deactivate(); });
    EXPECT_FALSE(player->get_player()->is_play());
    EXPECT_FALSE(sound->playback_of()->playing());
    in_frame([&] { scene->on_activate(); });
    EXPECT_TRUE(player->get_player()->is_play());
    // Coming back again resumes nothing more. The page pauses the sound
    // through its playback: a player paused behind its render object's back
    // looks to the next update like a sound that ended, and this one loops.
    in_frame([&] {
        sound->playback_of()->stop();
        scene->on_activate();
    });
    // Gives the updates three chances to start the sound wrongly before the player is asked.
    frames(3);
    EXPECT_FALSE(player->get_player()->is_play());
}

// Loads one page that holds both sound 3D elements and one whose model can't be found, then checks
// what the engine holds against the document. The bad object must cost neither its neighbours nor
// the text after the scene.
TEST_F(SceneManagerTest, AThreeDSceneIsMadeInOrderAndItsObjectsTakeTheirPlaces)
{
    std::string trace;
    {
        // Captures the trace around the load alone. The text is copied out before the capture goes
        // out of scope, as the checks on it come later.
        kav::testing::TraceCapture capture;
        in_frame([&] {
            // Only the base is set and no module is opened. That is enough for the relative names
            // to be found, and the page lands in scene_a.
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
            scene->load_document(L"room3d.xml");
        });
        trace = capture.text();
    }
    plix::Scene* shown = scene->scene_a();
    ASSERT_NE(shown, nullptr);
    frames(2);
    EXPECT_NE(trace.find("Can`t load 3DObject : room/none.cfg"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Failed to create object shadow"), std::string::npos) << "the flagged lamp throws it";
    plix::MediaObject* after = medium(shown, "after");
    ASSERT_TRUE(after && after->render_object) << "the rest of the page shows";

    plix::MediaObject* world = medium(shown, "world");
    ASSERT_TRUE(world && world->render_object);
    yarro3d::iscene* engine_scene = dynamic_cast<rm::rmScene3D*>(world->render_object)->scene();
    ASSERT_NE(engine_scene, nullptr);
    // The table, the group and its two members; the lost object never joined.
    EXPECT_EQ(engine_scene->get_all_objects(nullptr), 4) << trace;
    plix::MediaObject* pair = medium(shown, "pair");
    ASSERT_TRUE(pair && pair->render_object);
    EXPECT_FLOAT_EQ(static_cast<float>(pair->render_object->get_object3d()->GetPos().y), 3.0f);
    plix::MediaObject* walk = medium(shown, "walk");
    ASSERT_TRUE(walk && walk->render_object && walk->render_object->get_path());
    EXPECT_NEAR(walk->render_object->get_path()->point(1.0).x, 100.0, 1e-3);

    plix::MediaObject* lamps = medium(shown, "lamps");
    ASSERT_TRUE(lamps && lamps->render_object);
    EXPECT_EQ(dynamic_cast<rm::rmLights*>(lamps->render_object)->lights().size(), 2u);

    plix::MediaObject* table = medium(shown, "table");
    ASSERT_TRUE(table && table->render_object);
    EXPECT_EQ(table->properties_3d()->scene(), world);
    EXPECT_EQ(table->properties_3d_of()->refreshes(), 1) << "told once that it is loaded";
    // The object whose model couldn't be loaded is never told that it is ready.
    EXPECT_EQ(medium(shown, "lost")->properties_3d_of()->refreshes(), 0);
    rm::rmI3DObject* placed = table->render_object->get_object3d();
    const rm::rmVector position = placed->GetPos();
    EXPECT_FLOAT_EQ(static_cast<float>(position.x), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(position.y), 2.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(placed->GetScale().z), 2.0f);
    // The document's four numbers are a quaternion in the order x, y, z, w. With 0.7071068 in both
    // z and w it is a quarter turn about the z axis.
    const rm::rmRotation turned = placed->GetRotation();
    EXPECT_NEAR(turned.z, 0.7071068, 1e-5);
    EXPECT_NEAR(turned.w, 0.7071068, 1e-5);
    // Colours come back with red and blue swapped and opaque.
    EXPECT_EQ(placed->get_material(1)->diffuse(), 0xFF4080FFu) << std::hex << placed->get_material(1)->diffuse();
    EXPECT_FLOAT_EQ(placed->get_material(1)->power(), 4.0f);
    // No material element names submesh 0, so its colour must still be the one from the file. The
    // mask leaves the alpha out of the comparison.
    EXPECT_EQ(placed->get_material(0)->diffuse() & 0xFFFFFF, 0x5A7896u) << "the floor keeps its file's colour";

    plix::MediaObject* sway = medium(shown, "sway");
    ASSERT_TRUE(sway && sway->render_object);
    EXPECT_GE(rm::motion_id_of(sway), 0);
    EXPECT_EQ(sway->timeline_of()->loads(), 1);

    plix::MediaObject* eye = medium(shown, "eye");
    ASSERT_TRUE(eye && eye->render_object);
    yarro3d::icamera* camera = dynamic_cast<rm::rmCamera*>(eye->render_object)->camera();
    ASSERT_NE(camera, nullptr);
    // 30 degrees are about 0.5236 radians. Writing pi as 3.1415 moves the product by less than
    // 0.00002, well inside the tolerance of 0.0001.
    EXPECT_NEAR(camera->get_fov(), 30.0 * 3.1415 / 180.0, 1e-4) << "the document's field of view wins";
    // The target's z and the position's y both differ from zero in the document, so they show that
    // its attributes reached the engine's camera and not just the media object.
    EXPECT_NEAR(camera->get_at().z, 1.2f, 1e-5);
    EXPECT_NEAR(camera->get_eye().y, -6.0f, 1e-5);
    EXPECT_EQ(eye->camera()->fov(), 30);

    // The scene is stepped every frame; its objects go with the page.
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/page2.xml"); });
    // Only the text of the second page is left, so the objects of the 3D scene went with their
    // page.
    EXPECT_EQ(scene->render_object_count(), 1u);
}

// Follows one click along its chain: the viewport takes it, the character seen at that point is
// picked, and her click line plays until its end is reported back to her.
TEST_F(SceneManagerTest, AClickThroughTheViewportPicksTheCharacterWhoSaysHerLineUntilItEnds)
{
    in_frame([&] {
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        scene->load_document(L"anna.xml");
    });
    plix::Scene* shown = scene->scene_a();
    ASSERT_NE(shown, nullptr);
    plix::MediaObject* anna = medium(shown, "anna");
    ASSERT_TRUE(anna && anna->render_object) << log_text();
    ASSERT_NE(anna->render_object->get_character(), nullptr);
    ASSERT_TRUE(medium(shown, "view")->render_object);
    // Her walk motion by name, her face and her idle motion, as the render object reads them.
    plix::plixICharacter* settings = anna->character();
    // The lookup goes by the name attribute. Both motions have an id but only the idle one has a
    // name, so asking for talk gives null, although that motion serves as her talk motion.
    EXPECT_EQ(settings->motions()->child(L"idle"), medium(shown, "idle"));
    EXPECT_EQ(settings->motions()->child(L"talk"), nullptr) << "a motion without a walk name";
    EXPECT_EQ(settings->visemes(), medium(shown, "face"));
    ASSERT_NE(settings->idle_motions()->item(0), nullptr);
    // Null at the first index past the end is how a caller that walks the list knows where to
    // stop.
    EXPECT_EQ(settings->idle_motions()->item(1), nullptr);
    plix::plixIIdleMotion* idle = settings->idle_motions()->item(0)->idle_motion();
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->motion(), medium(shown, "idle"));
    EXPECT_EQ(idle->interval(), 500u);
    EXPECT_EQ(idle->weight(), 2.0);
    frames(2);
    log_text();

    // A click beside her goes through the viewport to nothing; one on her picks her.
    rm::rmEvent click {};
    click.code = 0x201;
    // The viewport covers the whole 64 x 64 stage, so even (2, 2) lands on it. That corner shows
    // no object, which sets a click that picks nothing apart from one that never arrived at the
    // character.
    click.x = 2;
    click.y = 2;
    m_context.event_queue->push(click, false);
    frames(2);
    EXPECT_EQ(anna->int_property("picked"), 0);
    click.x = 32;
    // The camera stands at (0, -5, 0.9) and looks at (0, 0, 0.9), and the character is given no
    // position. A point close to the middle of the viewport therefore falls on her.
    click.y = 36;
    m_context.event_queue->push(click, false);
    frames(2);
    EXPECT_EQ(anna->int_property("picked"), 1);
    std::string log = log_text();
    // Being picked and speaking are separate steps, and the log has a line for each. If only the
    // second is absent, the click found her but started nothing.
    EXPECT_NE(log.find("plix: picked anna"), std::string::npos) << log;
    EXPECT_NE(log.find("plix: anna says short"), std::string::npos) << log;
    plix::MediaObject* line = medium(shown, "short");
    ASSERT_TRUE(line && line->render_object);
    // Playing, or on a slow machine already through its 0.3 s within those two frames.
    EXPECT_TRUE(line->playback_of()->playing() || line->playback_of()->ends() == 1);

    // The 0.3 s line ends (once its sound is read through): the character hears it, the talk motion stops.
    kav::testing::wait_until([&] { return line->speech_end_of()->ends() != 0; }, std::chrono::seconds(20),
        [&] { frames(5); });
    // One end each on the side of the line and of the character, so a report made twice would show
    // as 2. The line has also let go of its speaker, so it can't report to her again.
    EXPECT_EQ(line->speech_end_of()->ends(), 1);
    EXPECT_EQ(line->speech_end_of()->speaker(), nullptr);
    EXPECT_EQ(anna->character_of()->speech_ends(), 1);
    log = log_text();
    EXPECT_NE(log.find("plix: anna finished saying short"), std::string::npos) << log;
}

// Flash has no runtime here and the plug-in's library is trusted by no one:
// each says so in the log, and the page around them shows and plays on.
TEST_F(SceneManagerTest, FlashAndAnUntrustedPlugInAreReportedAndThePagePlaysOn)
{
    // The message about the plug-in goes to the trace and not to the log that log_text reads, so
    // the capture has to be in place before the page is loaded.
    kav::testing::TraceCapture capture;
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/kinds.xml"); });
    plix::Scene* shown = scene->scene_a();
    ASSERT_NE(shown, nullptr) << log_text();
    frames(3);
    const std::string log = log_text();
    EXPECT_NE(log.find("plix: event no_flash_decoder"), std::string::npos) << log;
    EXPECT_NE(capture.text().find("plug.so is not trusted"), std::string::npos) << capture.text();
    plix::MediaObject* flash = medium(shown, "intro");
    ASSERT_TRUE(flash && flash->render_object);
    // The Flash element has a render object but no facet, so there is nothing of it to draw.
    EXPECT_EQ(flash->render_object->get_visual()->get_facet(), nullptr);
    plix::MediaObject* plugin = medium(shown, "spin");
    ASSERT_TRUE(plugin && plugin->render_object);
    // The plug-in's object exists without a library behind it, and a call to it comes back with a
    // failure code.
    EXPECT_EQ(plugin->render_object->get_plugin()->call(0, 1, 2, nullptr), E_FAIL) << "no library was loaded";
    plix::MediaObject* host = medium(shown, "red");
    ASSERT_TRUE(host && host->render_object);
    // The picture that holds the plug-in keeps its own size: the failed child didn't take its host
    // along.
    EXPECT_EQ(host->render_object->get_visual()->get_facet()->get_size(), std::make_pair(20L, 10L));
    plix::MediaObject* sound = medium(shown, "tone");
    ASSERT_TRUE(sound && sound->render_object);
    EXPECT_TRUE(dynamic_cast<rm::rmMMPlayer*>(sound->render_object)->get_player()->is_play());
}

// An edit field made from its element shows its value; Enter in it (as the
// field's key listener reports it, on the window's thread) reads the value back
// into the log and, from the next frame, the media object's "value".
TEST_F(SceneManagerTest, AnEditFieldsValueIsReadBackOnEnter)
{
    // Done before the load, in which the edit field is made. It is undone at the end of the test,
    // once the scene manager is gone.
    ASSERT_TRUE(zel::host_window().subclass(main));
    in_frame([&] { scene->load_document(L"kav-module://cat:entry/field.xml"); });
    plix::Scene* shown = scene->scene_a();
    ASSERT_NE(shown, nullptr) << log_text();
    plix::MediaObject* field = medium(shown, "name");
    ASSERT_TRUE(field && field->render_object) << log_text();
    rm::rmIEdit* edit = field->render_object->get_edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(edit->text(), L"Ada Lovelace");
    // Its look, the background among it, is the field's text sub-object, whose text is empty.
    plix::plixIText* look = field->text();
    ASSERT_NE(look, nullptr);
    EXPECT_STREQ(look->text(), L"");
    std::uint8_t background[4] {};
    look->background(background);
    // The colour #F0F0A0 comes back as four bytes in the order red, green, blue, alpha, with the
    // alpha filled in as full.
    EXPECT_EQ(std::vector<int>(background, background + 4), (std::vector<int> { 0xF0, 0xF0, 0xA0, 0xFF }));
    EXPECT_EQ(field->text_property("value"), nullptr) << "nothing read back before Enter";
    // Reports a different key the same way first, to show that it is the key code that has the
    // value read back and not just any report.
    field->edit_of()->key_pressed('A');
    frames(1);
    EXPECT_EQ(field->text_property("value"), nullptr) << "another key reads nothing back";
    // 0x0D is the carriage return that Enter gives. The value becomes visible only through the
    // frame that runs after it, so frames(1) can't be left out.
    field->edit_of()->key_pressed(0x0D);
    frames(1);
    ASSERT_NE(field->text_property("value"), nullptr);
    EXPECT_STREQ(field->text_property("value"), L"Ada Lovelace");
    EXPECT_NE(log_text().find("plix: name value Ada Lovelace"), std::string::npos) << log_text();
    // The text that shows the field shows the value read back, and its render object reads it again; another stays.
    plix::MediaObject* echo = medium(shown, "echo");
    plix::MediaObject* other = medium(shown, "other");
    ASSERT_TRUE(echo && other);
    EXPECT_STREQ(echo->text()->text(), L"Ada Lovelace");
    EXPECT_STREQ(other->text()->text(), L"stays");
    in_frame([&] { scene->module_opening(); });
    // The scene manager must go before the window is released, so it is destroyed here and not
    // left to TearDown, whose reset then finds the pointer empty. Frames are paused at this point;
    // one that ran now would reach the destroyed manager through Forwarding's reference.
    scene.reset();
    zel::host_window().unsubclass();
}

// A bare context is enough for the two entry functions. Creating returns 0, or 1 when the context
// is null. The manager is then reached both through current_scene_manager and through the context,
// and destroying it must clear both, or the context would keep a dangling pointer.
TEST(SceneManagerEntry, CreatePublishesTheManagerInSlotZeroAndDestroyTakesItBack)
{
    kav::kavContext context {};
    EXPECT_EQ(plix::CreateSceneManager(nullptr), 1u);
    EXPECT_EQ(plix::CreateSceneManager(&context), 0u);
    ASSERT_NE(plix::current_scene_manager(), nullptr);
    EXPECT_EQ(context.scene_manager, plix::current_scene_manager());
    plix::DestroySceneManager();
    EXPECT_EQ(context.scene_manager, nullptr);
    EXPECT_EQ(plix::current_scene_manager(), nullptr);
}

// These documents are all well-formed XML; what is wrong is their meaning. An element stands where
// it may not, a number doesn't suit its attribute, or a name leads to nothing that fits.
TEST(SceneDocument, ThreeDElementsAreCheckedWhole)
{
    // In two of the cases the name does exist. The image called line is refused because a say
    // element needs an audio, and the motion called m because it belongs to another character than
    // the one that wants to talk with it.
    const struct {
        const char* name;
        const char* document;
        const char* reason;
    } cases[] = {
        { "a 3D element outside a 3D scene", "<scene><object3d/></scene>", "unknown element <object3d>" },
        { "a 2D element inside one", "<scene><scene3d><image/></scene3d></scene>", "unknown element <image>" },
        { "a motion inside an object", "<scene><scene3d><object3d><motion/></object3d></scene3d></scene>",
            "<motion> inside <object3d>" },
        { "two numbers for a point", "<scene><scene3d><object3d position=\"1 2\"/></scene3d></scene>",
            "bad value \"1 2\" of \"position\"" },
        { "a rotation of length 0", "<scene><scene3d><group rotation=\"0 0 0 0\"/></scene3d></scene>",
            "of \"rotation\"" },
        { "a size of 0", "<scene><scene3d><object3d scale=\"0\"/></scene3d></scene>", "of \"scale\"" },
        { "a far point", "<scene><scene3d><camera position=\"0 0 1e300\"/></scene3d></scene>", "of \"position\"" },
        { "a viewport's missing camera", "<scene><viewport camera=\"eye\"/></scene>", "names no fitting element \"eye\"" },
        { "a line that is no audio",
            "<scene><image id=\"line\"/><scene3d><character><say audio=\"line\"/></character></scene3d></scene>",
            "names no fitting element \"line\"" },
        { "a talk motion of another character",
            "<scene><scene3d><character><motion id=\"m\"/></character><character talk=\"m\"/></scene3d></scene>",
            "\"talk\"" },
        { "a say that names nothing", "<scene><scene3d><character><say/></character></scene3d></scene>",
            "<say> names no audio" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(plix::read_scene_document(c.document, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Reads the room from the source tree and shows how the reader sorts what stands inside a
// character: motions and visemes become children, while idle motions and spoken lines go into
// lists of their own.
TEST(SceneDocument, TheExampleModulesRoomReads)
{
    std::string error;
    const std::optional<plix::SceneDocument> document
        = plix::read_scene_document(source_file("content/light-and-lenses/room.xml"), error);
    ASSERT_TRUE(document) << error;
    // at throws when the page has no element, which the test framework reports as a failure. The
    // plain indexing further down always follows a check of the size.
    const plix::SceneElement& world = document->root.children.at(0);
    EXPECT_EQ(world.type, plix::type_scene3d);
    ASSERT_EQ(world.children.size(), 4u);
    EXPECT_EQ(world.children[0].type, plix::type_lights);
    EXPECT_EQ(world.children[1].type, plix::type_camera);
    EXPECT_EQ(world.children[2].type, plix::type_object3d);
    const plix::SceneElement& anna = world.children[3];
    EXPECT_EQ(anna.type, plix::type_character);
    ASSERT_TRUE(anna.position);
    EXPECT_DOUBLE_EQ(anna.position->x, 0.4);
    EXPECT_EQ(anna.talk, "talk");
    ASSERT_EQ(anna.children.size(), 3u);
    EXPECT_EQ(anna.children[0].name, "idle");
    EXPECT_EQ(anna.children[1].duration, 6120);
    EXPECT_EQ(anna.children[2].type, plix::type_visemes);
    ASSERT_EQ(anna.idle_motions.size(), 1u);
    ASSERT_EQ(anna.lines.size(), 2u);
    // The two lines start in different ways: the first has a delay of 1500, the second waits for a
    // click.
    EXPECT_EQ(anna.lines[0].delay, 1500);
    EXPECT_TRUE(anna.lines[1].on_click);
    // The viewport is a sibling of the 3D scene and not a child of it, so it has to name its
    // camera by id.
    const plix::SceneElement& view = document->root.children.at(1);
    EXPECT_EQ(view.type, plix::type_viewport);
    EXPECT_EQ(view.camera, "eye");
    EXPECT_EQ(view.width, 640);
}

// Elements are picked by their position in the document, so moving one in the page means changing
// the indices here as well as in the page.
TEST(SceneDocument, TheExampleModulesSceneReads)
{
    std::string error;
    const std::optional<plix::SceneDocument> document
        = plix::read_scene_document(source_file("content/light-and-lenses/scene.xml"), error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ(document->width, 640);
    EXPECT_EQ(document->background.blue, 0x40);
    ASSERT_EQ(document->root.children.size(), 8u);
    const plix::SceneElement& caption = document->root.children[3];
    EXPECT_EQ(caption.type, plix::type_text);
    EXPECT_EQ(caption.depth, 2);
    EXPECT_EQ(caption.size, 18);
    EXPECT_EQ(caption.text, L"A converging lens gathers light into an image.");
    EXPECT_EQ(document->root.children[2].type, plix::type_video);
    EXPECT_TRUE(document->root.children[2].play) << "the first page's video starts";
    EXPECT_EQ(document->root.children[6].source, L"pages.html");
    // The reader hands over the less-than sign and the ampersand as plain characters, whatever
    // form the XML needs for them.
    EXPECT_EQ(document->root.children[4].text, L"If u < f & the lens converges, the image is virtual.");
    EXPECT_TRUE(document->root.children[4].plain);
    EXPECT_FALSE(document->root.children[5].plain);
    EXPECT_EQ(document->root.children[5].source, L"lenses.html");
    EXPECT_EQ(document->root.children[7].type, plix::type_audio);
    EXPECT_EQ(document->root.children[7].source, L"audio/narration.ogg");
}

// Reads one element of each kind first and compares its values, then gives the reader near misses
// of the same elements, which it must refuse. One holds an attribute that only other kinds have,
// another a child in the wrong place.
TEST(SceneDocument, PagesFieldsMoviesAndPlugInsReadWithTheirOwnAttributes)
{
    std::string error;
    const std::optional<plix::SceneDocument> document = plix::read_scene_document(R"(<scene>
      <browser id="page" src="pages/index.html" x="10" y="20" w="300" h="200" layer="3"/>
      <edit id="name" x="5" y="6" w="120" value="Ada &amp; Bob" single="true" font="DejaVu Sans" size="14"
            colour="#102030" align="right"/>
      <flash id="intro" src="intro.swf" w="64" h="48" play="true"/>
      <movie id="film" src="film.mov" x="1" y="2" play="true" loop="1" volume="30" rate="1.5"/>
      <image id="host" src="lens.png"><plugin id="spin" src="plugins/spin.so" text="speed=2"/></image>
    </scene>)",
        error);
    ASSERT_TRUE(document) << error;
    const std::vector<plix::SceneElement>& e = document->root.children;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].type, plix::type_browser);
    EXPECT_EQ(e[0].source, L"pages/index.html");
    EXPECT_EQ(e[0].height, 200);
    EXPECT_EQ(e[0].depth, 3);
    EXPECT_EQ(e[1].type, plix::type_edit);
    // The entity in the attribute has been resolved, so the value holds a single ampersand.
    EXPECT_EQ(e[1].value, L"Ada & Bob");
    EXPECT_TRUE(e[1].one_line);
    EXPECT_EQ(e[1].size, 14);
    // The word right is stored as the number 2.
    EXPECT_EQ(e[1].align, 2);
    ASSERT_TRUE(e[1].colour);
    EXPECT_EQ(e[1].colour->blue, 0x30);
    EXPECT_EQ(e[2].type, plix::type_flash);
    EXPECT_TRUE(e[2].play);
    EXPECT_EQ(e[3].type, plix::type_movie);
    // A flag may be written as 1 as well as true. The word yes is refused, as the table below
    // shows.
    EXPECT_TRUE(e[3].loop);
    EXPECT_EQ(e[3].volume, 30);
    EXPECT_DOUBLE_EQ(e[3].rate, 1.5);
    EXPECT_EQ(e[4].type, plix::type_image);
    // The plug-in is a child of the picture that hosts it. Its text attribute lands in the same
    // member that holds the content of a text element.
    ASSERT_EQ(e[4].children.size(), 1u);
    EXPECT_EQ(e[4].children[0].type, plix::type_plugin);
    EXPECT_EQ(e[4].children[0].source, L"plugins/spin.so");
    EXPECT_EQ(e[4].children[0].text, L"speed=2");

    // The two long strings have one character more than max_field_text, the smallest length that
    // must be refused. The messages spell out 4096, so a change of the constant has to be followed
    // here.
    const struct {
        const char* name;
        // Held as a string and not as a pointer, because two of the documents are put together at
        // run time. A pointer into such a temporary would dangle before the loop reads it.
        std::string document;
        const char* reason;
    } refused[] = {
        { "a plug-in outside a picture", "<scene><plugin src=\"a.so\"/></scene>", "unknown element <plugin>" },
        { "a plug-in without its library", "<scene><image><plugin/></image></scene>", "<plugin> names no library" },
        { "another element in a picture", "<scene><image><text/></image></scene>", "<text> inside <image>" },
        { "a browser's playback", "<scene><browser play=\"true\"/></scene>", "<browser> has no attribute \"play\"" },
        { "an edit field's text", "<scene><edit>typed</edit></scene>", "text outside a <text> element" },
        { "a value too long", "<scene><edit value=\"" + std::string(plix::max_field_text + 1, 'v') + "\"/></scene>",
            "the value is longer than 4096 characters" },
        { "a plug-in text too long",
            "<scene><image><plugin src=\"a.so\" text=\"" + std::string(plix::max_field_text + 1, 't')
                + "\"/></image></scene>",
            "the text is longer than 4096 characters" },
        { "a negative rate", "<scene><movie rate=\"-1\"/></scene>", "bad value \"-1\" of \"rate\"" },
        { "a rate too fast", "<scene><movie rate=\"17\"/></scene>", "bad value \"17\" of \"rate\"" },
        { "a movie's font", "<scene><movie font=\"x\"/></scene>", "<movie> has no attribute \"font\"" },
        { "a one-line flag that is no flag", "<scene><edit single=\"yes\"/></scene>", "bad value \"yes\" of \"single\"" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The error text is shared by all the cases and may still hold the message of the one
        // before. No reason in the table occurs in another, so an old message can't pass for the
        // one expected.
        EXPECT_FALSE(plix::read_scene_document(c.document, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Every page of the example reads, shows the kind it is about and has a link back to the first page.
TEST(SceneDocument, TheExamplesPagesReadWithTheirKindsAndAWayBack)
{
    // Each row gives the kind of element that the page is about and the source that its first
    // element of that kind names. An empty source means that the element names none.
    const struct {
        const char* page;
        std::uint16_t kind;
        const char* source;
    } pages[] = {
        { "web.xml", plix::type_browser, "web/index.html" },
        { "quiz.xml", plix::type_browser, "quiz/index.html" },
        { "form.xml", plix::type_edit, "" },
        { "movie.xml", plix::type_movie, "video/lens-demo.mov" },
        { "animation.xml", plix::type_animation, "images/turns.mng" },
        { "plugin.xml", plix::type_image, "images/lens.png" },
        { "page2.xml", plix::type_image, "images/lens.png" },
        { "room.xml", plix::type_scene3d, "" },
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page);
        std::string error;
        const std::optional<plix::SceneDocument> document
            = plix::read_scene_document(source_file(std::string("content/light-and-lenses/") + page.page), error);
        ASSERT_TRUE(document) << error;
        const plix::SceneElement* shown = nullptr;
        bool back = false;
        for (const plix::SceneElement& element : document->root.children) {
            // Only the first element of the kind is kept, so a second picture further down a page
            // doesn't change what is compared.
            if (element.type == page.kind && !shown)
                shown = &element;
            // The text keeps its link markup as written, so the way back can be found as a plain
            // piece of the string.
            back = back || (element.type == plix::type_text && element.text.find(L"href=\"scene.xml\"") != std::wstring::npos);
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(kav::to_utf8(shown->source), page.source);
        EXPECT_TRUE(back) << "a link back to the first page";
        // The edit field has no source to compare, so the test asks instead that it starts with
        // some value.
        if (page.kind == plix::type_edit) {
            EXPECT_FALSE(shown->value.empty());
        }
        // The wrapping string makes this a comparison of characters and not of addresses. The page
        // needs a check of its own, since its picture is the same as that of page2.xml and only
        // the plug-in inside tells them apart.
        if (std::string(page.page) == "plugin.xml") {
            ASSERT_EQ(shown->children.size(), 1u);
            EXPECT_EQ(shown->children[0].type, plix::type_plugin);
            EXPECT_EQ(shown->children[0].source, L"plugins/lens-plugin.so");
        }
    }
}
