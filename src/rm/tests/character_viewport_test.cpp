// The character and viewport render objects on zel's Direct3D 8 device with
// the real 3D engine: a square model on a two-bone skeleton, walk motions, a
// path and a short Ogg tone stored in the module; frames drawn through zel's
// layers and read back from the device.
#include "src/rm/tests/scene_objects_fixture.h"
#include "src/rm/tests/media_stack.h"

#include "platform/com/objbase.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "platform/paintlib/tests/picture_files.h"
#include "content/writers/ogg_files.h"
#include "src/rm/camera.h"
#include "src/rm/character.h"
#include "src/rm/image.h"
#include "src/rm/mm_player.h"
#include "src/rm/motion.h"
#include "src/rm/object3d.h"
#include "src/rm/path3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/scene3d.h"
#include "src/rm/viewport.h"
#include "src/rm/visemes.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/zel/audio_driver.h"
#include "src/zel/il/tests/image_files.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/sequencer.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"
#include "content/writers/cal3d_files.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace rm_test {
namespace {

namespace fs = std::filesystem;
using plix_test::Test3DProperties;
using plix_test::TestCamera;
using plix_test::TestCharacter;
using plix_test::TestIdleMotion;
using plix_test::TestMediaList;
using plix_test::TestNamedMedia;
using plix_test::TestPlacement;
using plix_test::TestPlayback;
using plix_test::TestSource;
using plix_test::TestSpeechEnd;
using plix_test::TestTimeline;
using plix_test::TestViewport;

// Builds the string from the iterator range, so its length comes from the container and the zero
// bytes that occur inside PNG data do not cut it short.
std::string as_text(const zel::test::bytes& data)
{
    return std::string(data.begin(), data.end());
}

// Compares the low three bytes and ignores the alpha byte at bits 24 to 31. The casts to int
// matter: on unsigned values 10 - 12 would wrap to a huge number instead of giving -2. A
// difference equal to the tolerance still counts as near.
bool near(D3DCOLOR a, D3DCOLOR b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The limits leave room for filtering and rounding while keeping the frame's dark blue background
// out, since 0x000040 has a red byte of 0.
bool reddish(D3DCOLOR c)
{
    return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60;
}

// The view covers x 12 to 51 and y 10 to 49. That leaves the 10 x 10 pixels at the top left corner
// free, where one test draws a picture and checks it beside the view.
constexpr long k_view_x = 12;
constexpr long k_view_y = 10;
constexpr long k_view_size = 40;

/// The render manager with a 3D scene, models, walk motions, a path, a tone
/// and pictures in the module; OpenAL plays on its null device.
class CharacterScene : public SceneObjects {
protected:
    // When an earlier test has left an engine alive, bare_camera stays null and the test that
    // needs it stops with a message. The rest of the constructor fills the module, and has to run
    // before any piece is loaded by name.
    CharacterScene()
    {
        // Made while no engine exists: a camera render object without an engine camera.
        if (!get_iobjslib())
            bare_camera = std::make_unique<rm::rmCamera>(nullptr);
        // The cal3d writers are given paths in this folder and their results go into the module.
        // The folder is removed further down, before any test body runs, so no test can come to
        // depend on the loose files.
        const fs::path folder = kav::testing::fresh_folder("rm-character");
        using cal3d_files::Bone;
        // The second bone hangs off the first at (0, 1, 1). The tracks of both animations below
        // carry the number 1 and start at that same offset, so playing them does not make the bone
        // jump.
        add("body.csf",
            cal3d_files::skeleton_file(folder / "body.csf",
                { Bone { "root", -1, CalVector(0, 0, 0) }, Bone { "hand", 0, CalVector(0, 1, 1) } }));
        add("square.cmf", cal3d_files::square_mesh(folder / "square.cmf", { cal3d_files::Square {} }));
        add("red.crf", cal3d_files::material_file(folder / "red.crf", { "red.png" }, CalCoreMaterial::Color { 255, 255, 255, 255 }));
        // One second a cycle, the lowest bone moving 10 units: a stride of 10.
        add("forward.caf",
            cal3d_files::animation_file(folder / "forward.caf", 1.0f,
                { cal3d_files::Track { 1,
                    { { 0, CalVector(0, 1, 1), CalQuaternion() }, { 1.0f, CalVector(10, 1, 1), CalQuaternion() } } } }));
        // The position stays put and the rotation runs to the quaternion (0, 0, sin 0.4, cos 0.4),
        // a turn of 0.8 radians about z. Without any travel this motion gives no stride, unlike
        // the forward one.
        add("idle.caf",
            cal3d_files::animation_file(folder / "idle.caf", 1.0f,
                { cal3d_files::Track { 1,
                    { { 0, CalVector(0, 1, 1), CalQuaternion() },
                        { 1.0f, CalVector(0, 1, 1), CalQuaternion(0, 0, std::sin(0.4f), std::cos(0.4f)) } } } }));
        fs::remove_all(folder);
        zel::test::png_options rgba;
        rgba.color_type = 6;
        // The pixel list must hold 8 x 8 = 64 entries. They are all opaque pure red, which is what
        // reddish looks for once the square is drawn unlit.
        const picture_files::Bytes red = picture_files::png_file(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, picture_files::Pixels(64, 0xFFFF0000));
        add("red.png", std::string(red.begin(), red.end()));
        add("patch.png", as_text(zel::test::make_png(10, 10, rgba, 7)));
        // Square and character pieces share this one description, which pulls in the skeleton,
        // mesh and material by their module names.
        add("model.cfg", "skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n");
        // The helper that loads this camera sets eye, target and perspective again on the engine
        // camera, so the expected pixel positions in the tests do not depend on how these
        // attributes are read.
        add("eye.cam", "<camera fov=\"90\" at_x=\"10\"/>");
        add("mouth.xml", "<expressions><expression name=\"base\"/><expression name=\"a\"/></expressions>");
        // The route leads from x = 0 to x = 30. The path test relies on that end point for the
        // character's final position.
        add("walk.path", "point = 0 0 0 -10 0 0\npoint = 30 0 0 20 0 0\n");
        // The tone is kept to a quarter of a second because the speech test waits for it to play
        // out in real time.
        const ogg_test::bytes tone = ogg_test::sine_file(1, 44100, 0.25);
        add("tone.ogg", std::string(tone.begin(), tone.end()));
    }

    // A fatal assertion inside a helper returns from that helper alone, so HasFatalFailure is
    // asked after each stage. Without it the set-up would go on with a missing device or media
    // stack.
    void SetUp() override
    {
        start_media_stack();
        if (HasFatalFailure())
            return;
        SceneObjects::SetUp();
        if (HasFatalFailure())
            return;
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        stage_from_top_left();
        // The scene comes last, since it needs the running manager, and before any piece, since
        // each piece stores scene_media in its 3D properties. The tests use scene->scene() without
        // checking it because of the assertion here.
        scene_media = &media_object(rm::media_scene3d);
        scene = create<rm::rmScene3D>(*scene_media);
        ASSERT_TRUE(scene && scene->scene());
    }

    // The base class is torn down first, while the audio driver and stream plugins are still
    // there, and COM is closed last. The pieces are members of the fixture, so the pointers media
    // objects hold into them stay valid until its destructor.
    void TearDown() override
    {
        SceneObjects::TearDown();
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
        CoUninitialize();
    }

    /// A media object of the scene with its own source, 3D properties, timeline and character settings.
    struct Piece {
        TestSource source;
        Test3DProperties properties;
        TestTimeline timeline;
        TestCharacter character;
        // Points to the object that media_object handed out; the piece does not own it.
        RecordingMediaObject* media = nullptr;
    };

    // The media object keeps raw pointers to the source, properties, timeline and character inside
    // the piece. Each piece is therefore allocated on its own: growing m_pieces moves the
    // unique_ptrs, not the pieces. Nothing is loaded yet, so a test can still change the settings
    // before it creates the render object.
    Piece& piece(std::uint16_t type, const wchar_t* name, std::vector<plix::plixIMediaObject*> children = {})
    {
        m_pieces.push_back(std::make_unique<Piece>());
        Piece& made = *m_pieces.back();
        made.source.text = name;
        made.properties.scene_object = scene_media;
        made.timeline.milliseconds = 1000;
        made.media = &media_object(type, std::move(children));
        made.media->source_object = &made.source;
        made.media->properties_3d_object = &made.properties;
        made.media->timeline_object = &made.timeline;
        made.media->character_object = &made.character;
        return made;
    }

    /// A loaded render object of the piece; null when it did not load.
    template <class Kind>
    Kind* loaded(Piece& made)
    {
        // A null answer covers both a render object that could not be made and one whose load
        // failed; the check order keeps load from being called on null.
        auto* object = create<Kind>(*made.media);
        return object && object->get_loadable()->load() ? object : nullptr;
    }

    /// A loaded motion media of the file.
    RecordingMediaObject* motion(const wchar_t* file)
    {
        // The result of load is dropped on purpose: for a name that the module lacks, such as
        // missing.caf, the caller gets media whose render object exists but is not loaded, and
        // several tests need just that.
        Piece& made = piece(rm::media_motion, file);
        create<rm::rmMotion>(*made.media)->get_loadable()->load();
        return made.media;
    }

    /// A character of the scene whose media names the walk motions.
    rm::rmCharacter* walker(Piece& made, TestNamedMedia& names)
    {
        // The names must be in place before the load, because the character asks for its walk
        // motions while loading. Just the address is stored, so what the character asked can be
        // read back from the caller's object afterwards.
        made.character.names = &names;
        rm::rmCharacter* c = loaded<rm::rmCharacter>(made);
        if (c)
            scene->scene()->update();
        return c;
    }

    /// A loaded camera looking from the origin along +x with z up, its media in the scene.
    Piece& camera(float aspect = 1.0f)
    {
        // With a 90 degree view (1.5708 radians) the visible width at distance d is 2d. At five
        // units that is 10 units over 40 pixels, or 4 pixels a unit, and the pixel counts in the
        // tests build on this.
        Piece& made = piece(rm::media_camera, L"eye.cam");
        made.media->camera_object = &camera_settings;
        auto* object = loaded<rm::rmCamera>(made);
        // An EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value. The piece is returned even when the camera failed to load.
        EXPECT_TRUE(object && object->camera());
        if (object && object->camera()) {
            yarro3d::icamera* engine = object->camera();
            engine->set_up({ 0, 0, 1 });
            engine->set_eye({ 0, 0, 0 });
            engine->look_at({ 10, 0, 0 });
            engine->set_perspective(1.5708f, aspect, 1.0f, 100.0f);
        }
        return made;
    }

    /// The unlit red square in the scene, five units in front of the camera.
    rm::rm3DObject* square(Piece*& made)
    {
        // The caller's pointer is set before loading, so it names the piece even when null is
        // returned.
        made = &piece(rm::media_object3d, L"model.cfg");
        rm::rm3DObject* object = loaded<rm::rm3DObject>(*made);
        if (object) {
            // With lighting off the texture's red reaches the screen unchanged; a lit square could
            // fall below the limits in reddish.
            object->object()->set_lighting(false);
            scene->scene()->update();
        }
        return object;
    }

    /// A viewport media at (k_view_x, k_view_y), k_view_size square, on layer depth 0.
    struct Shown {
        // The viewport media points at placement and settings, so a Shown must outlive its render
        // object or that object must be destroyed first.
        TestPlacement placement;
        TestViewport settings;
        RecordingMediaObject* media = nullptr;
        rm::rmViewport* viewport = nullptr;
    };

    // The camera may be null, which gives a viewport without a camera, and a width and height of 0
    // ask for the size of the whole device.
    std::unique_ptr<Shown> viewport(plix::plixIMediaObject* camera_media, long width = k_view_size,
        long height = k_view_size)
    {
        // Allocated on the heap so that the addresses handed to the media stay the same when the
        // result is returned to the test.
        auto shown = std::make_unique<Shown>();
        shown->placement.x = k_view_x;
        shown->placement.y = k_view_y;
        shown->placement.width = width;
        shown->placement.height = height;
        shown->settings.camera_object = camera_media;
        shown->media = &media_object(rm::media_viewport);
        shown->media->placement_object = &shown->placement;
        shown->media->viewport_object = &shown->settings;
        // Created after the placement and settings are filled in, because size and camera are
        // taken up without a separate load: the tests read both from the engine viewport straight
        // away.
        shown->viewport = create<rm::rmViewport>(*shown->media);
        return shown;
    }

    /// One frame of zel's layers on the render thread, read back before it is shown.
    std::vector<D3DCOLOR> frame()
    {
        // The work writes into this local by reference, so the function depends on
        // on_render_thread coming back once the work is done.
        std::vector<D3DCOLOR> pixels;
        on_render_thread([&] {
            zel::RenderDevice& device = *manager->get_device();
            // The scene manager's update runs inside the frame's scene.
            device.begin_frame(false, 0, 0, 0, 64);
            manager->Render(0, device);
            pixels = back_buffer();
        });
        return pixels;
    }

    std::vector<D3DCOLOR> back_buffer()
    {
        return d3d8_test::read_back_buffer(static_cast<IDirect3DDevice8*>(manager->get_device()->get_device()));
    }

    // Pixels lie row after row, k_width to a row, so (32, 30) is found at 30 * k_width + 32. The
    // checked access throws for a point past the end instead of reading stray memory.
    static D3DCOLOR at(const std::vector<D3DCOLOR>& pixels, long x, long y) { return pixels.at(static_cast<std::size_t>(y * k_width + x)); }

    // The upper bounds are exclusive: column 51 is inside and column 52 is outside.
    static bool inside_view(long x, long y)
    {
        return x >= k_view_x && x < k_view_x + k_view_size && y >= k_view_y && y < k_view_y + k_view_size;
    }

    // Stays null when an engine already existed as the fixture was built. The fixture owns it, and
    // a media object that borrows it must let go again.
    std::unique_ptr<rm::rmCamera> bare_camera;
    TestCamera camera_settings;
    RecordingMediaObject* scene_media = nullptr;
    rm::rmScene3D* scene = nullptr;
    std::vector<std::unique_ptr<Piece>> m_pieces;
};

// Four names are answered, but just two with a loaded motion. The motion that failed to load and
// the picture, which is no motion at all, must leave their slots at -1 like the names that have no
// answer.
TEST_F(CharacterScene, ACharacterRegistersExactlyTheWalkMotionsItsMediaNames)
{
    RecordingMediaObject* idle = motion(L"idle.caf");
    RecordingMediaObject* forward = motion(L"forward.caf");
    RecordingMediaObject* unloaded = motion(L"missing.caf");
    RecordingMediaObject& picture = media_object(rm::media_image);
    TestNamedMedia names;
    names.by_name = { { L"idle", idle }, { L"forward", forward }, { L"backward", unloaded }, { L"step_left", &picture } };
    Piece& made = piece(rm::media_character, L"model.cfg");
    rm::rmCharacter* c = walker(made, names);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->character(), nullptr);
    EXPECT_EQ(c->get_character(), c);
    EXPECT_EQ(c->visible()->get_scene(), scene->scene());

    std::vector<std::wstring> all;
    for (const char* name : rm::rmCharacter::walk_motion_names)
        all.push_back(std::wstring(name, name + std::strlen(name)));
    // The whole list is compared, so the character has to ask for each name once and in the order
    // of walk_motion_names.
    EXPECT_EQ(names.asked, all);
    yarro3d::sequencer* walk = yarro3d::character::from(c->character())->get_sequencer();
    ASSERT_NE(walk, nullptr);
    for (int slot = 0; slot < rm::rmCharacter::walk_motion_count; ++slot) {
        SCOPED_TRACE(slot);
        // The slot numbers are written out here, 1 for forward and 12 for idle, so a change to the
        // order of the walk slots shows up as a failure.
        const int expected = slot == 1 ? rm::motion_id_of(forward) : slot == 12 ? rm::motion_id_of(idle) : -1;
        EXPECT_EQ(walk->slot_motion(slot), expected);
    }
    EXPECT_GE(walk->sequence_id(0), 0) << "the sequences are built";
    EXPECT_EQ(made.character.reads, 1);
}

// Both playbacks write to one journal, which makes the order between the two media visible:
// "first:stop" has to come before "second:rewind".
TEST_F(CharacterScene, SayingASecondMediumStopsTheFirstBeforeItStarts)
{
    TestNamedMedia names;
    Piece& made = piece(rm::media_character, L"model.cfg");
    rm::rmCharacter* c = walker(made, names);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> journal;
    TestPlayback first_playback;
    TestPlayback second_playback;
    first_playback.journal = second_playback.journal = &journal;
    first_playback.label = "first";
    second_playback.label = "second";
    RecordingMediaObject& first = media_object(rm::media_sound);
    RecordingMediaObject& second = media_object(rm::media_sound);
    // This one gets neither a playback object nor can_speak, so say must refuse it.
    RecordingMediaObject& mute = media_object(rm::media_sound);
    first.playback_object = &first_playback;
    second.playback_object = &second_playback;
    first.can_speak = second.can_speak = true;

    EXPECT_TRUE(c->say(&first, 0));
    EXPECT_TRUE(c->say(&second, 0));
    EXPECT_EQ(journal, (std::vector<std::string> { "first:rewind", "first:play", "first:stop", "second:rewind",
                           "second:play" }));
    EXPECT_EQ(c->current_speech(), &second);

    // What cannot be spoken still ends the current speech.
    for (plix::plixIMediaObject* refused : { static_cast<plix::plixIMediaObject*>(&mute), static_cast<plix::plixIMediaObject*>(nullptr) }) {
        // The journal is emptied at the start of each round. Refusing the mute sound ends the
        // second speech; the null round then starts with nobody speaking, so the journal checked
        // after the loop must be empty. The stop caused by a refusal is checked in the lines that
        // follow it.
        journal.clear();
        EXPECT_FALSE(c->say(refused, 0));
        EXPECT_EQ(c->current_speech(), nullptr);
    }
    EXPECT_EQ(journal, (std::vector<std::string> {}));
    EXPECT_TRUE(c->say(&first, 0));
    EXPECT_FALSE(c->say(&mute, 0));
    EXPECT_EQ(journal, (std::vector<std::string> { "first:rewind", "first:play", "first:stop" }));
}

// With no playback object on the media, say has to start the stream player itself, and the
// character has to notice the end of the stream while the scene steps it.
TEST_F(CharacterScene, ASpeechWithoutPlaybackEndsOnceWhenItsOggPlayerReachesTheEnd)
{
    TestNamedMedia names;
    Piece& made = piece(rm::media_character, L"model.cfg");
    rm::rmCharacter* c = walker(made, names);
    ASSERT_NE(c, nullptr);
    TestSource source(L"tone.ogg");
    TestSpeechEnd heard;
    RecordingMediaObject& sound = media_object(rm::media_sound);
    sound.source_object = &source;
    sound.speech_end_object = &heard;
    sound.can_speak = true;
    auto* audio = create<rm::rmMMPlayer>(sound);
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->get_loadable()->load());
    std::shared_ptr<zel::MMPlayer> player = audio->get_player();
    // The shared pointer keeps the player alive for the checks below, whatever the speech does to
    // its render object.
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->is_play()) << "without a playback object nothing starts it";

    ASSERT_TRUE(c->say(&sound, 0));
    EXPECT_TRUE(player->is_play());
    // The scene steps the character, whose engine object tells its render object each frame.
    kav::testing::wait_until([&] { return heard.ends != 0; }, 10s, [&] {
        EXPECT_GE(player->position(-1), 0);
        scene->scene()->advance(10);
        std::this_thread::sleep_for(10ms);
    });
    EXPECT_EQ(heard.ends, 1);
    EXPECT_EQ(made.character.speech_ends, 1);
    EXPECT_EQ(c->current_speech(), nullptr);
    // Further steps after the end show that it is reported once and not again on each frame in
    // which the player stands still.
    for (int i = 0; i < 5; ++i)
        scene->scene()->advance(10);
    EXPECT_EQ(heard.ends, 1);
    EXPECT_EQ(made.character.speech_ends, 1);
    EXPECT_EQ(sound.calls("speech_end"), 1);
}

// A camera or 3D object with no engine object behind it is refused with a trace line. A picture or
// null is no such target and is accepted quietly.
TEST_F(CharacterScene, LookingAtACameraWithoutAnEngineCameraSaysSoAndAnswersFalse)
{
    ASSERT_TRUE(bare_camera) << "an engine outlived an earlier test";
    ASSERT_EQ(bare_camera->camera(), nullptr);
    TestNamedMedia names;
    Piece& made = piece(rm::media_character, L"model.cfg");
    rm::rmCharacter* c = walker(made, names);
    ASSERT_NE(c, nullptr);
    Piece& real = camera();
    RecordingMediaObject& bare = media_object(rm::media_camera);
    // The render object is put in by hand, because the one made in the fixture's constructor is
    // the one that has no engine camera.
    bare.render_object = bare_camera.get();
    RecordingMediaObject& bodiless = media_object(rm::media_object3d);
    RecordingMediaObject& picture = media_object(rm::media_image);

    const struct {
        const char* name;
        plix::plixIMediaObject* target;
        bool answer;
        const char* logged;
    } cases[] = {
        { "a camera without an engine camera", &bare, false, "Error: No media to look on\n" },
        { "a 3D object without render object", &bodiless, false, "Error: No media to look on\n" },
        { "a camera", real.media, true, nullptr },
        { "a picture", &picture, true, nullptr },
        { "nothing", nullptr, true, nullptr },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new capture for each case keeps the message of an earlier case from satisfying, or
        // spoiling, the check of a later one.
        kav::testing::TraceCapture capture;
        EXPECT_EQ(c->look_at(k.target, 0, 1.0), k.answer);
        if (k.logged)
            EXPECT_NE(capture.text().find(std::string("RM: ") + k.logged), std::string::npos) << capture.text();
        else
            EXPECT_EQ(capture.text().find("No media to look on"), std::string::npos) << capture.text();
    }
    // The fixture's unique_ptr owns this camera, so the media gives it up before teardown deals
    // with the media's render objects.
    bare.render_object = nullptr;
}

TEST_F(CharacterScene, WalkingAlongAPathFiresMarks)
{
    RecordingMediaObject* forward = motion(L"forward.caf");
    TestNamedMedia names;
    names.by_name = { { L"forward", forward } };
    Piece& made = piece(rm::media_character, L"model.cfg");
    rm::rmCharacter* c = walker(made, names);
    ASSERT_NE(c, nullptr);
    Piece& route = piece(rm::media_path3d, L"walk.path");
    ASSERT_NE(loaded<rm::rmPath3D>(route), nullptr);
    // Marks are percentages of the way, not units: the path is 30 units long, yet 50 is passed and
    // the end counts as 100. The mark at 10 is thus met around x = 3 and the one at 50 around x =
    // 15.
    const float marks[] = { 10.0f, 50.0f };
    c->set_marks(marks, 2);
    c->set_path_media(route.media, 0);
    EXPECT_EQ(c->get_path_media(), route.media);

    // Each mark as it is passed, then the walk's end starts them again.
    std::vector<float> reached;
    int last = 0;
    // The loop ends after three reports, the two marks and the end of the path, or after 400 steps
    // so that a stuck walk fails instead of hanging. A step must be short beside the gap between
    // marks, here 12 units, because two marks passed in one step would leave just the later one in
    // the list.
    for (int frame = 0; frame < 400 && made.properties.marks_reached < 3; ++frame) {
        scene->scene()->advance(50);
        if (made.properties.marks_reached != last) {
            last = made.properties.marks_reached;
            reached.push_back(c->current_mark());
        }
    }
    EXPECT_EQ(reached, (std::vector<float> { 10.0f, 50.0f, 100.0f }));
    EXPECT_NEAR(c->collision()->get_position().x, 30.0f, 0.5f);

    // Clearing the path has to reach the engine too: the sequencer must forget it, not just the
    // render object.
    c->set_path_media(nullptr, 0);
    EXPECT_EQ(c->get_path_media(), nullptr);
    EXPECT_EQ(yarro3d::character::from(c->character())->get_sequencer()->current_path(), nullptr);
}

// Of the four idle entries one is usable. The others lack a description, a render object or a
// loaded motion, and each must be skipped without disturbing the rest.
TEST_F(CharacterScene, IdleMotionsFacesAndTurnsComeFromAndGoToTheMedia)
{
    RecordingMediaObject* wave = motion(L"idle.caf");
    RecordingMediaObject* unloaded = motion(L"missing.caf");
    TestIdleMotion usable;
    usable.motion_object = wave;
    usable.interval_ms = 2000;
    // A fractional weight shows the conversion: the engine holds whole numbers and 3.7 is expected
    // to arrive as 3, cut off rather than rounded.
    usable.weight_value = 3.7;
    TestIdleMotion without_render_object;
    RecordingMediaObject& bare_motion = media_object(rm::media_motion);
    without_render_object.motion_object = &bare_motion;
    TestIdleMotion not_loaded;
    not_loaded.motion_object = unloaded;
    RecordingMediaObject& first = media_object(0);
    RecordingMediaObject& undescribed = media_object(0);
    RecordingMediaObject& second = media_object(0);
    RecordingMediaObject& third = media_object(0);
    first.idle_motion_object = &usable;
    second.idle_motion_object = &without_render_object;
    third.idle_motion_object = &not_loaded;
    TestMediaList idle;
    idle.entries = { &first, &undescribed, &second, &third };

    Piece& faces = piece(rm::media_visemes, L"mouth.xml");
    auto* pack = loaded<rm::rmVisemes>(faces);
    ASSERT_TRUE(pack && pack->visemes());
    RecordingMediaObject* forward = motion(L"forward.caf");
    TestNamedMedia names;
    names.by_name = { { L"forward", forward } };
    Piece& made = piece(rm::media_character, L"model.cfg");
    // The visemes are loaded before the character, because the character passes them to its engine
    // object during its own load.
    made.character.visemes_object = faces.media;
    made.character.idle = &idle;
    // Before it loads a character has no engine character to ask.
    const rm::rmVector ahead { 0, 10, 0 };
    // Created without the loading helper so that the calls before load can be tried: the moves
    // answer false and progress is 0. The same object is loaded afterwards, and the same move then
    // succeeds.
    auto* unloaded_character = create<rm::rmCharacter>(*made.media);
    ASSERT_NE(unloaded_character, nullptr);
    EXPECT_FALSE(unloaded_character->move_to_point(&ahead));
    EXPECT_FALSE(unloaded_character->move_to(&ahead, nullptr, nullptr));
    EXPECT_EQ(unloaded_character->progress(), 0.0f);

    made.character.names = &names;
    ASSERT_TRUE(unloaded_character->get_loadable()->load());
    rm::rmCharacter* c = unloaded_character;
    scene->scene()->update();
    auto* engine = yarro3d::character::from(c->character());
    EXPECT_NE(engine->face_expressions(), nullptr) << "the visemes are shown at load";

    c->idle_changed();
    ASSERT_EQ(engine->idle_motions().size(), 1u);
    EXPECT_EQ(engine->idle_motions()[0].motion, rm::motion_id_of(wave));
    EXPECT_EQ(engine->idle_motions()[0].min_interval, 2000u);
    EXPECT_EQ(engine->idle_motions()[0].weight, 3);
    // A second call with the same media must leave one entry; appending would give two.
    c->idle_changed();
    EXPECT_EQ(engine->idle_motions().size(), 1u) << "the list is replaced";

    // A turn on the spot ends with the walk controller's code 0x1000000.
    EXPECT_TRUE(c->move_to_point(&ahead));
    // Limited to 200 steps so that a turn which never ends fails at the count below. The mark
    // count must stay 0, since a turn on the spot is reported as a turn and not as a mark.
    for (int frame = 0; frame < 200 && made.character.turns == 0; ++frame)
        scene->scene()->advance(50);
    EXPECT_EQ(made.character.turns, 1);
    EXPECT_EQ(made.properties.marks_reached, 0);
}

// Draws the scene twice, once through the viewport render object and once with direct engine
// calls, and compares the two images pixel by pixel.
TEST_F(CharacterScene, AViewportDrawsItsCamerasSceneIntoItsRectangleAsTheEngineDoes)
{
    Piece* object = nullptr;
    ASSERT_NE(square(object), nullptr);
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    yarro3d::iviewport* engine_view = shown->viewport->engine_viewport();
    ASSERT_NE(engine_view, nullptr);
    EXPECT_EQ(engine_view->get_width(), k_view_size);
    EXPECT_EQ(engine_view->get_camera(), dynamic_cast<rm::rmCamera*>(eye.media->render_object)->camera());

    const std::vector<D3DCOLOR> through_viewport = frame();

    // The engine draws the same scene with the same camera into the same rectangle.
    std::vector<D3DCOLOR> by_engine;
    on_render_thread([&] {
        auto* d3d = static_cast<IDirect3DDevice8*>(manager->get_device()->get_device());
        yarro3d::irenderer* r = get_irenderer();
        yarro3d::icamera* cam = engine_view->get_camera();
        // Clear without rectangles covers the device's current viewport, so this counts on the
        // full size being set again after the frame above. The alpha of 0xFF does not matter, as
        // near leaves alpha out.
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000040, 1.0f, 0);
        // The draw list and the clip planes must be ready before the objects are drawn, and the
        // stencil shadows come after the objects because they are tested against the depth those
        // leave behind. The view is closed even when it could not be opened.
        if (r->begin_view(scene->scene(), engine_view, cam)) {
            scene->scene()->build_draw_list();
            scene->scene()->fit_clip_planes();
            scene->scene()->draw_objects();
            scene->scene()->draw_stencil_shadows();
        }
        r->end_view();
        by_engine = back_buffer();
    });

    // Fatal, because the loop below indexes both images by the same coordinates.
    ASSERT_EQ(through_viewport.size(), static_cast<std::size_t>(k_width * k_height));
    ASSERT_EQ(by_engine.size(), through_viewport.size());
    int red_inside = 0;
    int differing = 0;
    for (long y = 0; y < k_height; ++y)
        for (long x = 0; x < k_width; ++x) {
            const D3DCOLOR shown_pixel = at(through_viewport, x, y);
            if (reddish(shown_pixel)) {
                EXPECT_TRUE(inside_view(x, y)) << x << "," << y;
                ++red_inside;
            }
            differing += near(shown_pixel, at(by_engine, x, y), 8) ? 0 : 1;
        }
    // The square covers the middle fifth of the view: 16 x 16 pixels.
    EXPECT_GT(red_inside, 200);
    EXPECT_LE(differing, 8) << "edge pixels may round differently";
    EXPECT_TRUE(reddish(at(through_viewport, k_view_x + k_view_size / 2, k_view_y + k_view_size / 2)));
}

// Compares a frame with the viewport against one without it. Outside the view's rectangle the
// pixels must match exactly, so device state leaking into the picture drawn afterwards would show.
TEST_F(CharacterScene, ZelsDrawingAfterAViewportIsUnchanged)
{
    Piece* object = nullptr;
    ASSERT_NE(square(object), nullptr);
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    // A picture of varied alpha clear of the viewport, on a nearer layer: drawn after it.
    TestSource patch_source(L"patch.png");
    TestPlacement patch_placement;
    patch_placement.layer_depth = -1;
    RecordingMediaObject& patch = media_object(rm::media_image);
    patch.source_object = &patch_source;
    patch.placement_object = &patch_placement;
    auto* image = create<rm::rmImage>(patch);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->get_loadable()->load());
    run_frames(2);

    const std::vector<D3DCOLOR> with_view = frame();
    // Changing the placement is not enough by itself; the visual has to be told before the next
    // frame.
    shown->placement.shown = false;
    shown->viewport->get_visual()->on_visible_change();
    const std::vector<D3DCOLOR> without_view = frame();
    ASSERT_EQ(with_view.size(), without_view.size());
    for (long y = 0; y < k_height; ++y)
        for (long x = 0; x < k_width; ++x)
            if (!inside_view(x, y)) {
                // Fatal, so that one wrong state ends the test at the first pixel instead of
                // reporting thousands.
                ASSERT_EQ(at(with_view, x, y), at(without_view, x, y)) << x << "," << y;
            }
    // The comparison above would also hold if the picture appeared in neither frame, so more than
    // half of its 100 pixels must differ from the background.
    int drawn = 0;
    for (long y = 0; y < 10; ++y)
        for (long x = 0; x < 10; ++x)
            drawn += at(with_view, x, y) != 0x000040u ? 1 : 0;
    EXPECT_GT(drawn, 50) << "the picture is drawn in its place";

    // The device's transforms and the four render states come back as they were.
    on_render_thread([&] {
        auto* d3d = static_cast<IDirect3DDevice8*>(manager->get_device()->get_device());
        zel::RenderDevice& device = *manager->get_device();
        device.begin_frame(false, 0, 0, 0, 64);
        const D3DRENDERSTATETYPE states[] = { D3DRS_CULLMODE, D3DRS_ZENABLE, D3DRS_LIGHTING, D3DRS_ALPHABLENDENABLE };
        const D3DTRANSFORMSTATETYPE transforms[] = { D3DTS_VIEW, D3DTS_WORLD, D3DTS_PROJECTION };
        DWORD before[4] {};
        D3DMATRIX matrices[3] {};
        for (int i = 0; i < 4; ++i)
            d3d->GetRenderState(states[i], &before[i]);
        for (int i = 0; i < 3; ++i)
            d3d->GetTransform(transforms[i], &matrices[i]);
        D3DVIEWPORT8 whole {};
        d3d->GetViewport(&whole);
        // The viewport is drawn directly, outside the layers, so the values read before and after
        // enclose its work alone.
        shown->viewport->render_view(device);
        for (int i = 0; i < 4; ++i) {
            DWORD after = 0;
            d3d->GetRenderState(states[i], &after);
            EXPECT_EQ(after, before[i]) << states[i];
        }
        for (int i = 0; i < 3; ++i) {
            D3DMATRIX after {};
            d3d->GetTransform(transforms[i], &after);
            // Compared byte by byte, which demands the saved matrix itself and not one computed
            // anew with slightly different rounding.
            EXPECT_EQ(std::memcmp(&after, &matrices[i], sizeof after), 0) << i;
        }
        D3DVIEWPORT8 after {};
        d3d->GetViewport(&after);
        EXPECT_EQ(std::memcmp(&after, &whole, sizeof after), 0);
        DWORD value = 0;
        // Stage 0 is checked against fixed values, not against what was set before the draw: point
        // filtering and the first argument selected must be in force when the viewport is done.
        d3d->GetTextureStageState(0, D3DTSS_MAGFILTER, &value);
        EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));
        d3d->GetTextureStageState(0, D3DTSS_COLOROP, &value);
        EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_SELECTARG1));
    });
}

// The rows form one running story: the counts of hints and hides are totals since the start, so a
// row cannot be moved or removed without adjusting those after it.
TEST_F(CharacterScene, HintsWaitForTheDelayAndAreNotSentTwice)
{
    Piece* object = nullptr;
    rm::rm3DObject* thing = square(object);
    ASSERT_NE(thing, nullptr);
    thing->visible()->set_help("Square");
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    std::uint32_t now = 0;
    // The clock reads the local variable by reference, so each step sets the time without waiting.
    // The variable has to outlive the picks.
    shown->viewport->set_clock([&now] { return now; });
    // Points are relative to the viewport. The square covers about 12 to 27 in both directions, so
    // (20, 20) hits it and (2, 2) misses.
    const int on_square[2] = { k_view_size / 2, k_view_size / 2 };
    const int beside[2] = { 2, 2 };

    const struct {
        const char* name;
        std::uint32_t time;
        const int* point;
        std::size_t hints;
        int hides;
    } steps[] = {
        { "the first hit after more than the delay shows the hint", 5000, on_square, 1, 0 },
        { "the same object and text again: not sent again", 5100, on_square, 1, 0 },
        { "nothing with a help text: hidden, the delay starts", 5200, beside, 1, 1 },
        { "within the delay: nothing", 6200, on_square, 1, 1 },
        { "past the delay: shown again", 6201, on_square, 2, 1 },
        { "over nothing just before the clock wraps", 0xFFFFFF00u, beside, 2, 2 },
        { "768 ms later, across the wrap: nothing", 0x00000200u, on_square, 2, 2 },
        { "1,280 ms later: shown", 0x00000400u, on_square, 3, 2 },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        now = step.time;
        rm::rmVector point { -1, -1, -1 };
        int flags = -1;
        plix::plixIMediaObject* hit = shown->viewport->pick(step.point, &point, &flags, nullptr);
        // Compares the addresses of the two arrays, which is enough because the table points at
        // them. The pick itself must succeed even on steps whose hint is held back.
        if (step.point == on_square) {
            EXPECT_EQ(hit, object->media);
            EXPECT_NEAR(point.x, 5.0, 1e-3);
            EXPECT_EQ(flags, static_cast<int>(thing->visible()->get_flags()));
        } else {
            EXPECT_EQ(hit, nullptr);
        }
        EXPECT_EQ(shown->settings.hints.size(), step.hints);
        EXPECT_EQ(shown->settings.hides, step.hides);
    }
    // Fatal, because calling back on an empty vector is undefined.
    ASSERT_FALSE(shown->settings.hints.empty());
    const plix_test::ShownHint& hint = shown->settings.hints.back();
    EXPECT_EQ(hint.object, object->media);
    EXPECT_EQ(hint.text, L"Square");
    // The pick point on the screen: the viewport's corner plus the point.
    EXPECT_NEAR(hint.x, k_view_x + on_square[0], 1);
    EXPECT_NEAR(hint.y, k_view_y + on_square[1], 1);
}

// The outputs start with recognisable values, which must all survive a call that finds no camera;
// a caller can then keep its own defaults.
TEST_F(CharacterScene, WithoutACameraAViewportPicksAndProjectsNothing)
{
    Piece* object = nullptr;
    ASSERT_NE(square(object), nullptr);
    std::unique_ptr<Shown> shown = viewport(nullptr);
    ASSERT_NE(shown->viewport, nullptr);
    EXPECT_EQ(shown->viewport->engine_viewport()->get_camera(), nullptr);
    const int point[2] = { k_view_size / 2, k_view_size / 2 };
    rm::rmVector pick_point { 7, 8, 9 };
    int flags = 42;
    double coordinates[2] = { 0.25, 0.75 };
    EXPECT_EQ(shown->viewport->pick(point, &pick_point, &flags, coordinates), nullptr);
    EXPECT_EQ(pick_point.x, 7);
    EXPECT_EQ(pick_point.y, 8);
    EXPECT_EQ(pick_point.z, 9);
    EXPECT_EQ(flags, 42);
    EXPECT_EQ(coordinates[0], 0.25);
    EXPECT_EQ(coordinates[1], 0.75);
    int screen[2] = { -5, -6 };
    std::int32_t box[4] = { 1, 2, 3, 4 };
    const rm::rmVector position { 5, 0, 0 };
    EXPECT_FALSE(shown->viewport->to_screen(&position, screen));
    // Without a camera even a loaded object is refused, and neither the point nor the box is
    // written.
    EXPECT_FALSE(shown->viewport->projection(object->media, screen, box));
    EXPECT_EQ(screen[0], -5);
    EXPECT_EQ(box[3], 4);
    EXPECT_TRUE(shown->settings.hints.empty());
}

// Checks the box and the point of a projected object against known distances, then what is
// answered for media that have no 3D body.
TEST_F(CharacterScene, AViewportProjectsObjectsAndPointsThroughItsCamera)
{
    Piece* object = nullptr;
    ASSERT_NE(square(object), nullptr);
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    RecordingMediaObject& bodiless = media_object(rm::media_object3d);
    RecordingMediaObject& picture = media_object(rm::media_image);

    // Five units behind the object's origin, ten before its square.
    dynamic_cast<rm::rmCamera*>(eye.media->render_object)->camera()->set_eye({ -5, 0, 0 });
    int screen[2] = { -1, -1 };
    std::int32_t box[4] = { -1, -1, -1, -1 };
    EXPECT_TRUE(shown->viewport->projection(object->media, screen, box));
    // The bounds reach from the origin (the root bone) to the square: the
    // far side spans a fifth of the view, the near side two fifths.
    EXPECT_NEAR(box[2] - box[0], k_view_size * 2 / 5, 1);
    EXPECT_NEAR(box[3] - box[1], k_view_size * 2 / 5, 1);
    EXPECT_NEAR((box[0] + box[2]) / 2.0, k_view_size / 2, 1);

    // Media that are not 3D objects answer true and leave the point alone, whereas a 3D object
    // without a render object answers false. The caller cannot take true to mean that the point
    // was written.
    for (plix::plixIMediaObject* other : { static_cast<plix::plixIMediaObject*>(&picture), static_cast<plix::plixIMediaObject*>(nullptr) }) {
        int untouched[2] = { -3, -3 };
        EXPECT_TRUE(shown->viewport->projection(other, untouched, box));
        EXPECT_EQ(untouched[0], -3);
    }
    EXPECT_FALSE(shown->viewport->projection(&bodiless, screen, box));

    const rm::rmVector origin { 0, 0, 0 };
    int point[2] = { -1, -1 };
    EXPECT_TRUE(shown->viewport->to_screen(&origin, point));
    // The point returned for the object is where its own origin lands, so it must equal the
    // projection of (0, 0, 0) made directly.
    EXPECT_EQ(point[0], screen[0]);
    EXPECT_EQ(point[1], screen[1]);
}

// Each case gives the size as the placement holds it and the sizes the viewport should report
// back; the list shows both the value and that it was reported once.
TEST_F(CharacterScene, AViewportTakesItsSizeFromThePlacementOrFitsAndReportsIt)
{
    Piece& eye = camera();
    const struct {
        const char* name;
        long width, height;
        std::vector<std::pair<long, long>> reported;
    } cases[] = {
        { "a size", 30, 20, { { 30, 20 } } },
        { "no size: the whole device", 0, 0, { { k_width, k_height } } },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Shown> shown = viewport(eye.media, k.width, k.height);
        ASSERT_NE(shown->viewport, nullptr);
        EXPECT_EQ(shown->placement.reported, k.reported);
        // The same size again changes nothing.
        shown->viewport->get_visual()->on_size_change();
        EXPECT_EQ(shown->placement.reported, k.reported);
        // Destroyed before the round ends, because its media points into the Shown that goes away
        // with the round.
        EXPECT_EQ(manager->destroy_render_object(shown->media), S_OK);
    }
}

// Looks for the engine viewport in the engine's own list before and after its render object is
// destroyed, which shows a leak that the render manager itself would not notice.
TEST_F(CharacterScene, AViewportGivesItsEngineViewportBackWhenItGoes)
{
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    yarro3d::iviewport* engine_view = shown->viewport->engine_viewport();
    ASSERT_NE(engine_view, nullptr);
    yarro3d::iviewportlibrary* viewports = get_ivplib();
    ASSERT_NE(viewports, nullptr);
    // Asks for the count with null first, sizes the list to match, then has it filled. After the
    // destruction engine_view is just compared as an address and must not be dereferenced.
    const auto listed = [&] {
        std::vector<yarro3d::iviewport*> list(static_cast<std::size_t>(viewports->get_viewports(nullptr)));
        viewports->get_viewports(&list);
        return std::count(list.begin(), list.end(), engine_view);
    };
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(manager->destroy_render_object(shown->media), S_OK);
    EXPECT_EQ(listed(), 0) << "the engine viewport outlived its render object";
}

// Hidden objects may be named directly or through a group. Pictures and null entries are skipped
// wherever they stand, and the engine list keeps the order in which the objects were met.
TEST_F(CharacterScene, TheViewportsObjectListsFollowTheMediaThroughGroups)
{
    Piece* first = nullptr;
    ASSERT_NE(square(first), nullptr);
    Piece* second = nullptr;
    ASSERT_NE(square(second), nullptr);
    RecordingMediaObject& picture = media_object(rm::media_image);
    RecordingMediaObject& group = media_object(rm::media_group3d, { second->media, &picture });
    Piece& eye = camera();
    std::unique_ptr<Shown> shown = viewport(eye.media);
    ASSERT_NE(shown->viewport, nullptr);
    shown->settings.hidden = std::vector<plix::plixIMediaObject*> { first->media, &group, &picture, nullptr };
    shown->viewport->objects_changed();
    auto visible_of = [](Piece* made) { return dynamic_cast<rm::rm3DObject*>(made->media->render_object)->visible(); };
    const std::vector<yarro3d::ivisibleobject*> expected { visible_of(first), visible_of(second) };
    EXPECT_EQ(shown->viewport->engine_viewport()->get_hidden_objects(), expected);
    EXPECT_TRUE(shown->viewport->engine_viewport()->get_shown_objects().empty());
    // A group hands out its children for the caller to give back, so walking it once must be
    // matched by one release.
    EXPECT_EQ(group.calls("release_children"), 1);

    // Switching from hidden to shown objects must empty the earlier engine list as well as fill
    // the other, or the first square would remain hidden.
    shown->settings.hidden.reset();
    shown->settings.shown = std::vector<plix::plixIMediaObject*> { second->media, nullptr };
    shown->viewport->objects_changed();
    EXPECT_TRUE(shown->viewport->engine_viewport()->get_hidden_objects().empty());
    EXPECT_EQ(shown->viewport->engine_viewport()->get_shown_objects(), std::vector<yarro3d::ivisibleobject*> { visible_of(second) });
}

}
}
