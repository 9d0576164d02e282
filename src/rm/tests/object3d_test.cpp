// The 3D object, camera and motion render objects on zel's Direct3D 8 device
// with the real 3D engine, over small Cal3D models stored in the module.
#include "src/rm/tests/scene_objects_fixture.h"

#include "src/rm/camera.h"
#include "src/rm/group3d.h"
#include "src/rm/image.h"
#include "src/rm/lights.h"
#include "src/rm/motion.h"
#include "src/rm/object3d.h"
#include "src/rm/path3d.h"
#include "src/rm/scene3d.h"
#include "src/rm/visemes.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/test_folder.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/group3d.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/shadow.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visemes.h"
#include "yarro3d/render/texture_library.h"
#include "content/writers/cal3d_files.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/tests/image_files.h"
#include "src/zel/texture.h"

#include <cmath>
#include <filesystem>

namespace rm_test {
namespace {

namespace fs = std::filesystem;
using plix_test::Test3DProperties;
using plix_test::TestMaterialRecord;
using plix_test::TestSource;
using plix_test::TestTimeline;

/// The render manager with small models in the module: a square on a skeleton
/// with a "hand" bone, a cube, a one-second motion, and camera files.
class Object3D : public SceneObjects {
protected:
    // Each model file is written to a scratch folder, and what the writer returns is handed to add
    // under a short name. Google Test constructs the fixture before calling SetUp, so the files
    // are all in place before the base class sets itself up and before a test loads one.
    Object3D()
    {
        const fs::path folder = kav::testing::fresh_folder("rm-object3d");
        using cal3d_files::Bone;
        // The hand has parent index 0, the root, and sits at (0, 1, 1) from it. Its own index is
        // 1, which is the number the track in wave.caf uses, so the order of the bones here
        // matters.
        add("body.csf",
            cal3d_files::skeleton_file(folder / "body.csf",
                { Bone { "root", -1, CalVector(0, 0, 0) }, Bone { "hand", 0, CalVector(0, 1, 1) } }));
        add("square.cmf",
            cal3d_files::mesh_file(folder / "square.cmf",
                { cal3d_files::Submesh { 0, 1, 4, { 0 }, CalVector(0, 0, 0) } }));
        add("plain.crf", cal3d_files::material_file(folder / "plain.crf", {}, CalCoreMaterial::Color { 255, 128, 64, 255 }));
        // The second key is a quaternion about z with half angle 0.4, a turn of 0.8 radians. Both
        // keys repeat the hand's own offset (0, 1, 1), so the bone turns without moving. The
        // motion test reads sin(0.4) back from this key.
        add("wave.caf",
            cal3d_files::animation_file(folder / "wave.caf", 1.0f,
                { cal3d_files::Track { 1,
                    { { 0, CalVector(0, 1, 1), CalQuaternion() },
                        { 1.0f, CalVector(0, 1, 1), CalQuaternion(0, 0, std::sin(0.4f), std::cos(0.4f)) } } } }));
        // The folder may go only after the last Cal3D file has been written and added. The entries
        // below are built in memory and need no folder.
        fs::remove_all(folder);
        const zel::test::bytes picture = zel::test::make_png(8, 4, {});
        add("picture.png", std::string(picture.begin(), picture.end()));
        // Only at_x is given for the target. The camera test relies on the missing at_y and at_z
        // to see which values stay as they were.
        add("eye.cam", "<camera fov=\"60\" eye_y=\"-2\" at_x=\"3\"/>");
        add("thing.cfg", "skeleton = body.csf\nmesh = square.cmf\nmaterial = plain.crf\n");
        // Same model as thing.cfg plus the touchable line. The contact test needs this one.
        add("touch.cfg", "skeleton = body.csf\nmesh = square.cmf\nmaterial = plain.crf\ntouchable = 1\n");
        // The first light has a shadow line and the second has none. The shadow test depends on
        // this order, because it expects the shadow to come from light 0.
        add("two.lgx", "type = point\nposz = 10\nshadow = 1\ntype = point\nposx = 5\nposz = 10\n");
        add("one.lgx", "type = point\nposz = 10\n");
        // Nothing but a comment line, so the set ends up with no lights.
        add("dark.lgx", "# no light here\n");
        add("pair.scn", "object3d = thing.cfg\nobject3d = touch.cfg\n");
        // The two points lie at x = 0 and x = 100 with matching offsets, so the curve is symmetric
        // and its middle is at x = 50.
        add("line.path", "# along x\npoint = 0 0 0 -33.333333 0 0\npoint = 100 0 0 66.666667 0 0\n");
        add("mouth.xml", "<expressions><expression name=\"base\"/><expression name=\"a\"/></expressions>");
    }

    void SetUp() override
    {
        // A failed ASSERT in the base SetUp only returns from that function. Without the check
        // below, this one would go on with a manager or context that may not exist.
        SceneObjects::SetUp();
        if (HasFatalFailure())
            return;
        // Plain names such as thing.cfg are resolved against this base, so it has to be set before
        // the first load of a test.
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        scene_media = &media_object(rm::media_scene3d);
        // The scene comes before all pieces, since each piece is given scene_media in its 3D
        // properties and the objects join the scene through it.
        scene = create<rm::rmScene3D>(*scene_media);
        // A fatal failure here keeps Google Test from running the test body, so the tests use
        // scene without checking it again.
        ASSERT_TRUE(scene && scene->scene());
    }

    /// A media object of the scene with its own source and 3D properties.
    struct Piece {
        // The media keeps plain pointers to this source and to the properties below, so a Piece
        // must stay at one address while its media is in use.
        TestSource source;
        Test3DProperties properties;
        RecordingMediaObject* media = nullptr;
    };

    // Gives a media of the wanted type its file name and its link to the scene. No render object
    // is made yet, so a test can still change the source, the button or the light set before it
    // calls create or object.
    Piece& piece(std::uint16_t type, const wchar_t* name)
    {
        // Held by unique_ptr so that the vector can grow without moving earlier pieces. Tests keep
        // references to several at once, and the media point into them.
        m_pieces.push_back(std::make_unique<Piece>());
        Piece& made = *m_pieces.back();
        made.source.text = name;
        made.properties.scene_object = scene_media;
        made.media = &media_object(type);
        made.media->source_object = &made.source;
        made.media->properties_3d_object = &made.properties;
        return made;
    }

    /// A loaded 3D object of the scene; null when it did not load.
    rm::rm3DObject* object(Piece& made)
    {
        // Null covers both a failed create and a load that returned false. A render object whose
        // load failed is not destroyed here, so tests that want to inspect one call create
        // themselves.
        auto* loaded = create<rm::rm3DObject>(*made.media);
        return loaded && loaded->get_loadable()->load() ? loaded : nullptr;
    }

    RecordingMediaObject* scene_media = nullptr;
    rm::rmScene3D* scene = nullptr;
    // Keeps the sources and properties alive for as long as the fixture, beyond the test body that
    // asked for them.
    std::vector<std::unique_ptr<Piece>> m_pieces;
};

/// The plug-ins attached to an engine object under the render manager's identifier.
std::size_t listeners(rm::rm3DObject* object)
{
    // An object without an engine side, or one whose engine side offers no plug-in support, leaves
    // the vector empty and counts as 0.
    void* support = nullptr;
    std::vector<yarro3d::ibaseplugin*> found;
    if (object->object() && object->object()->query_interface(&yarro3d::iid_ipluginsupport, &support))
        static_cast<yarro3d::ipluginsupport*>(support)->get_plugins(&rm::IID_rmObjectPlugin, found);
    return found.size();
}

TEST_F(Object3D, AnObjectLoadsIntoItsSceneWithOrWithoutASource)
{
    // Both rounds run in the same scene, so the second object joins while the first is still
    // there.
    for (const wchar_t* name : { L"", L"thing.cfg" }) {
        SCOPED_TRACE(kav::to_utf8(name));
        Piece& made = piece(rm::media_object3d, name);
        rm::rm3DObject* loaded = object(made);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->object() && loaded->visible() && loaded->collision());
        EXPECT_EQ(loaded->visible()->get_scene(), scene->scene());
        // An empty name still loads successfully, but the engine object then holds no model. *name
        // is the terminator for L"", so is_loaded must be false there and true for thing.cfg.
        EXPECT_EQ(loaded->visible()->is_loaded(), *name != 0);
        // User data slot 1 leads from the engine object back to its render object. The group and
        // contact tests build on the same link.
        EXPECT_EQ(rm::render_object_of(loaded->visible()->get_user_data(1)), loaded);
        EXPECT_EQ(listeners(loaded), 1u);
        EXPECT_EQ(loaded->get_object3d()->get_path_media(), nullptr);
    }
}

// State set before the load must be applied by it, and later changes must arrive through the
// matching notification. VisibleChanged and on_enabled_change carry no value, so the test sets the
// property first and calls them afterwards.
TEST_F(Object3D, TheMediasStateReachesTheEngineObject)
{
    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    plix_test::TestButton button;
    button.is_enabled = false;
    made.media->button_object = &button;
    made.properties.shown = false;
    rm::rm3DObject* loaded = object(made);
    ASSERT_NE(loaded, nullptr);
    yarro3d::ivisibleobject* visible = loaded->visible();
    void* out = nullptr;
    // The enabled state is read through a second interface of the same engine object, since the
    // visible interface is used here for visibility alone.
    ASSERT_TRUE(loaded->object()->query_interface(&yarro3d::iid_ibutton, &out));
    auto* engine_button = static_cast<yarro3d::ibutton*>(out);
    EXPECT_FALSE(visible->is_visible()) << "applied by the load";
    EXPECT_FALSE(engine_button->is_enabled());
    made.properties.shown = true;
    loaded->get_object3d()->VisibleChanged();
    EXPECT_TRUE(visible->is_visible());
    button.is_enabled = true;
    loaded->get_element()->on_enabled_change();
    EXPECT_TRUE(engine_button->is_enabled());
    loaded->get_object3d()->refresh();
    EXPECT_EQ(made.properties.refreshes, 1) << "a loaded model";
    loaded->get_object3d()->ScaleChanged({ 2, 3, 4 });
    EXPECT_EQ(loaded->get_object3d()->GetScale().y, 3.0);
    // With z and w both at the root of one half, the quaternion has unit length and stands for a
    // quarter turn about z.
    const double half = std::sqrt(0.5);
    loaded->get_object3d()->RotationChanged({ 0, 0, half, half });
    EXPECT_NEAR(loaded->get_object3d()->GetRotation().z, half, 1e-6);
}

// Two situations are kept apart: an object whose load failed, and one that was created but never
// loaded. The second must answer each call with a trace line and a harmless result.
TEST_F(Object3D, WhatCannotBeDoneSaysWhy)
{
    Piece& missing = piece(rm::media_object3d, L"none.cfg");
    auto* failed = create<rm::rm3DObject>(*missing.media);
    ASSERT_NE(failed, nullptr);
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(failed->get_loadable()->load());
        EXPECT_NE(capture.text().find("RM: Can`t load 3DObject : none.cfg\n"), std::string::npos) << capture.text();
    }
    EXPECT_NE(failed->object(), nullptr) << "the engine object stays until the render object goes";

    Piece& fresh = piece(rm::media_object3d, L"thing.cfg");
    auto* unloaded = create<rm::rm3DObject>(*fresh.media);
    ASSERT_NE(unloaded, nullptr);
    rm::rmI3DObject* slots = unloaded->get_object3d();
    // The null list and the count of -1 are markers. The count is checked after the loop, to show
    // that a refused getIntersectionsOut does not write to it.
    plix::plixIMediaObject** list = nullptr;
    int count = -1;
    struct Case {
        const char* line;
        std::function<void()> call;
    };
    // Each entry holds the start of the expected line, without the "RM: " that the loop adds.
    // Attaching to null is refused on this unloaded object, while the bone test shows that the
    // same call succeeds as a detach on an attached one.
    const Case cases[] = {
        { "3DObject pointer is NULL in GetPos(...)", [&] { EXPECT_EQ(slots->GetPos().x, 0.0); } },
        { "3DObject pointer is NULL in RotationChanged(...)", [&] { slots->RotationChanged({ 0, 0, 0, 1 }); } },
        { "3DObject pointer is NULL in MaterialChanged(...)", [&] { slots->MaterialChanged(0); } },
        { "3DObject pointer is NULL in doMotion(...)", [&] { slots->doMotion(nullptr); } },
        { "3DObject pointer is NULL in getIntersectionsOut(...)",
            [&] { EXPECT_FALSE(slots->getIntersectionsOut(&list, &count)); } },
        { "Error: No media to attach\n", [&] { EXPECT_FALSE(slots->attach(nullptr, L"")); } },
        { "3DObject pointer is NULL in AbsEnabledChanged(...)", [&] { unloaded->get_element()->on_enabled_change(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each case, so that a line traced by an earlier call cannot satisfy a
        // later one.
        kav::testing::TraceCapture capture;
        c.call();
        EXPECT_NE(capture.text().find(std::string("RM: ") + c.line), std::string::npos) << capture.text();
    }
    EXPECT_EQ(count, -1);
    EXPECT_EQ(slots->get_material(0), nullptr);
    // 100 is the answer while no mark has been reached. The marks test starts from the same value.
    EXPECT_EQ(slots->current_mark(), 100.0f);
}

// The shadow list is rebuilt from the light set at load and at each ShadowChanged. The steps below
// share one object and go from no entries, to entries without lights media, to real lights, to
// entries that yield nothing.
TEST_F(Object3D, ShadowsComeFromTheLightSet)
{
    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    plix_test::TestLightSet set;
    set.own.kind_value = 1;
    // The four bytes differ, so a swap shows: 0x80112233 comes back as 0x80332211, with 11 and 33
    // exchanged and the top byte 80 unchanged.
    set.own.colour_word = 0x80112233u;
    made.properties.light_set_object = &set;
    rm::rm3DObject* loaded = object(made);
    ASSERT_NE(loaded, nullptr);
    auto* engine = dynamic_cast<yarro3d::object3d*>(loaded->object());
    ASSERT_NE(engine, nullptr);
    // A list without lights throws one shadow of its own: kind 8, red and blue swapped.
    ASSERT_EQ(engine->get_shadow_list().size(), 1u) << "cast at load";
    EXPECT_EQ(engine->get_shadow_list()[0]->get_kind(), 8);
    EXPECT_EQ(engine->get_shadow_list()[0]->get_colour(), 0x80332211u);
    EXPECT_EQ(engine->get_shadow_list()[0]->get_light(), nullptr);

    // With lights, one shadow each; the old shadows go first.
    plix_test::TestShadowSource first;
    plix_test::TestShadowSource second;
    // Two entries must give exactly two shadows. A third would mean that the one cast at load had
    // been left in the list.
    set.entries = { &first, &second };
    loaded->get_object3d()->ShadowChanged();
    ASSERT_EQ(engine->get_shadow_list().size(), 2u);
    EXPECT_EQ(engine->get_shadow_list()[0]->get_kind(), 1);

    // A lights media throws from its engine lights that cast shadows, or from its only light.
    const auto lights_media = [&](const wchar_t* file) {
        // The checks inside are EXPECT because an ASSERT needs a function that returns void, and
        // this lambda returns a pair. The pointers are asserted after both calls instead.
        Piece& lights = piece(rm::media_lights, file);
        auto* made_lights = create<rm::rmLights>(*lights.media);
        EXPECT_TRUE(made_lights && made_lights->get_loadable()->load());
        return std::make_pair(lights.media, made_lights);
    };
    const auto [two_media, two] = lights_media(L"two.lgx");
    const auto [one_media, one] = lights_media(L"one.lgx");
    ASSERT_TRUE(two && one);
    ASSERT_EQ(two->lights().size(), 2u);
    ASSERT_FALSE(two->lights()[1]->get_shadow());
    first.lights_media = two_media;
    second.lights_media = one_media;
    loaded->get_object3d()->ShadowChanged();
    // Two media with three lights give two shadows. From two.lgx only light 0 casts, as light 1
    // has no shadow flag. The light of one.lgx has no shadow line either, but it is used because
    // it is the only one.
    ASSERT_EQ(engine->get_shadow_list().size(), 2u);
    EXPECT_EQ(engine->get_shadow_list()[0]->get_light(), two->lights()[0]);
    EXPECT_EQ(engine->get_shadow_list()[1]->get_light(), one->lights()[0]);

    // A lights media without lights says no shadow was made; one without render
    // object throws nothing and says nothing.
    Piece& dark = piece(rm::media_lights, L"dark.lgx");
    ASSERT_NE(create<rm::rmLights>(*dark.media), nullptr);
    // The load's result is not checked. What matters for the next step is that the media has a
    // render object with no lights in it.
    dark.media->render_object->get_loadable()->load();
    RecordingMediaObject& bare = media_object(rm::media_lights);
    // Both cases must leave the object without shadows, and they differ only in whether a trace
    // line is written.
    const struct {
        plix::plixIMediaObject* lights;
        bool logged;
    } cases[] = { { dark.media, true }, { &bare, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        second.lights_media = c.lights;
        set.entries = { &second };
        kav::testing::TraceCapture capture;
        loaded->get_object3d()->ShadowChanged();
        EXPECT_EQ(capture.text().find("RM: Error: Failed to create object shadow\n") != std::string::npos, c.logged)
            << capture.text();
        // The list's own shadow is no fallback here. It appears when the set has no entries at
        // all, not when its entries yield no light.
        EXPECT_TRUE(engine->get_shadow_list().empty());
    }
    set.entries = { &first };
    loaded->get_object3d()->ShadowChanged();
    // Taking the light set away does not empty the list: after this call there is still one
    // shadow, as there was with the single entry.
    made.properties.light_set_object = nullptr;
    loaded->get_object3d()->ShadowChanged();
    EXPECT_EQ(engine->get_shadow_list().size(), 1u);
}

// A group's load creates a new engine group each time, so the test counts the groups in the scene
// after each step. A load that fails still replaces the old group.
TEST_F(Object3D, AGroupLoadsItsMembersIntoTheSceneAndReplacesItsEngineGroup)
{
    Piece& made = piece(rm::media_group3d, L"pair.scn");
    auto* group = create<rm::rm3DGroup>(*made.media);
    ASSERT_NE(group, nullptr);
    // Before a load there is no engine group: three slots say so, the getters answer zeros.
    const struct {
        const char* line;
        std::function<void()> call;
    } unloaded[] = {
        { "3DGroup pointer is NULL in PosChanged(...)", [&] { group->get_object3d()->PosChanged({ 1, 2, 3 }); } },
        { "3DGroup pointer is NULL in GetScale(...)", [&] { EXPECT_EQ(group->get_object3d()->GetScale().x, 0.0); } },
        { "3DGroup pointer is NULL in GetRotation(...)",
            [&] { EXPECT_EQ(group->get_object3d()->GetRotation().w, 0.0); } },
    };
    for (const auto& c : unloaded) {
        SCOPED_TRACE(c.line);
        kav::testing::TraceCapture capture;
        c.call();
        EXPECT_NE(capture.text().find(std::string("RM: ") + c.line), std::string::npos) << capture.text();
    }

    ASSERT_TRUE(group->get_loadable()->load());
    ASSERT_NE(group->group(), nullptr);
    yarro3d::scene* engine_scene = scene->scene()->self();
    // Searches the scene anew at each call, because every load replaces the engine group and a
    // pointer kept from before would be out of date.
    const auto groups = [&] {
        std::vector<yarro3d::group3d*> found;
        for (yarro3d::visible_object_base* object : engine_scene->all_objects())
            if (auto* g = dynamic_cast<yarro3d::group3d*>(object))
                found.push_back(g);
        return found;
    };
    EXPECT_EQ(engine_scene->all_objects().size(), 3u) << "the group and its two members";
    ASSERT_EQ(groups().size(), 1u);
    // The cast to igroup3d makes both sides pointers to the same interface. The class may have
    // several bases, whose addresses can differ within one object.
    EXPECT_EQ(static_cast<yarro3d::igroup3d*>(groups()[0]), group->group());
    std::vector<yarro3d::ibase*> members(2);
    ASSERT_EQ(group->group()->get_members(&members), 2);
    for (yarro3d::ibase* member : members) {
        void* visible = nullptr;
        ASSERT_TRUE(member->query_interface(&yarro3d::iid_ivisibleobject, &visible));
        // The members were made by the engine from pair.scn and have no render objects of their
        // own. Their slot 1 names the group, so whatever looks up a member ends at the group.
        EXPECT_EQ(rm::render_object_of(static_cast<yarro3d::ivisibleobject*>(visible)->get_user_data(1)),
            static_cast<rm::rmIRenderObject*>(group));
    }
    // Moving the group moves its members.
    auto* first = dynamic_cast<yarro3d::object3d*>(members[0]);
    ASSERT_NE(first, nullptr);
    // The move is checked as a difference, so the result does not depend on where the member stood
    // at first.
    const CalVector before = first->get_world_position();
    group->get_object3d()->PosChanged({ 0, 0, 4 });
    EXPECT_EQ(group->get_object3d()->GetPos().z, 4.0);
    EXPECT_NEAR(first->get_world_position().z - before.z, 4.0f, 1e-4f);

    // A second load destroys the first engine group and its members before making the next.
    ASSERT_TRUE(group->get_loadable()->load());
    ASSERT_EQ(groups().size(), 1u);
    EXPECT_EQ(static_cast<yarro3d::igroup3d*>(groups()[0]), group->group());
    made.source.text = L"none.scn";
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(group->get_loadable()->load());
        EXPECT_NE(capture.text().find("RM: Can`t load 3DGroup: none.scn\n"), std::string::npos) << capture.text();
    }
    ASSERT_EQ(groups().size(), 1u) << "the new group, empty";
    EXPECT_TRUE(groups()[0]->members().empty());
    // With no name a group's load fails, unlike that of a 3D object, which succeeds and stays
    // empty.
    made.source.text.clear();
    EXPECT_FALSE(group->get_loadable()->load());
}

// Before the load the path answers zeros. Afterwards its parameter runs from 0 to 1 over the curve
// in line.path, which gives x = 50 halfway and x = 100 at the end.
TEST_F(Object3D, APathLoadsThroughItsMediasSource)
{
    Piece& made = piece(rm::media_path3d, L"line.path");
    auto* path = create<rm::rmPath3D>(*made.media);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->get_path(), static_cast<rm::rmIPath3D*>(path));
    EXPECT_EQ(path->get_path()->point(0.5).x, 0.0) << "no spline yet";
    ASSERT_TRUE(path->get_loadable()->load());
    ASSERT_NE(path->spline(), nullptr);
    EXPECT_NEAR(path->get_path()->point(0.5).x, 50.0, 0.5);
    EXPECT_NEAR(path->get_path()->point(1.0).x, 100.0, 1e-3);
    // One name does not exist and the other is a file of a different kind. Both must fail with the
    // same wording.
    const struct {
        const wchar_t* name;
        const char* line;
    } cases[] = { { L"none.path", "RM: Can`t load Path3D : none.path\n" }, { L"mouth.xml", "RM: Can`t load Path3D : mouth.xml\n" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        made.source.text = c.name;
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(path->get_loadable()->load());
        EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
    }
}

TEST_F(Object3D, VisemesLoadAndAFailedLoadLeavesNoPack)
{
    Piece& made = piece(rm::media_visemes, L"mouth.xml");
    auto* visemes = create<rm::rmVisemes>(*made.media);
    ASSERT_NE(visemes, nullptr);
    EXPECT_EQ(visemes->visemes(), nullptr);
    ASSERT_TRUE(visemes->get_loadable()->load());
    auto* pack = dynamic_cast<yarro3d::visemes*>(visemes->visemes());
    ASSERT_NE(pack, nullptr);
    // mouth.xml lists two expressions, "base" and "a", yet the pack counts one.
    EXPECT_EQ(pack->get_count(), 1);

    // The failed load must also drop the pack that was loaded before, so pack is not used from
    // here on.
    made.source.text = L"none.xml";
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(visemes->get_loadable()->load());
        EXPECT_NE(capture.text().find("RM: Can`t load visemes: none.xml\n"), std::string::npos) << capture.text();
    }
    EXPECT_EQ(visemes->visemes(), nullptr);
    // No name is a failure too, but a silent one: the trace must stay empty, unlike for a name
    // that cannot be found.
    made.source.text.clear();
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(visemes->get_loadable()->load());
        EXPECT_EQ(capture.text(), "");
    }
}

/// A 3D object whose progress the test sets, as a walking character's is.
class Walker final : public rm::rm3DObject {
public:
    using rm::rm3DObject::rm3DObject;
    // The marks are tested against this value when a notification arrives, so changing now has no
    // effect until one is sent.
    float progress() override { return now; }
    float now = 0.0f;
};

TEST_F(Object3D, MarksFireWhereTheProgressPassesThem)
{
    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    // Constructed directly instead of through create, and owned by the test body, which destroys
    // it on return.
    Walker walker(made.media);
    ASSERT_TRUE(walker.load());
    void* support = nullptr;
    ASSERT_TRUE(walker.object()->query_interface(&yarro3d::iid_ipluginsupport, &support));
    // The engine's notifications reach the marks through the object's plug-in.
    const auto notify = [&](float progress) {
        walker.now = progress;
        static_cast<yarro3d::ipluginsupport*>(support)->post_message(1, 0);
        return made.properties.marks_reached;
    };
    const float marks[] = { 10.0f, 50.0f };
    walker.set_marks(marks, 2);
    EXPECT_EQ(walker.current_mark(), 100.0f);
    // Reaching 60 passes 10 and 50, so the total becomes 2 and the mark at 50 is the latest.
    EXPECT_EQ(notify(60.0f), 2);
    EXPECT_EQ(walker.current_mark(), 50.0f);
    // Back over both: the mark that fired last is skipped.
    EXPECT_EQ(notify(5.0f), 3);
    EXPECT_EQ(walker.current_mark(), 10.0f);
    EXPECT_EQ(notify(5.0f), 3) << "no change, no mark";
    walker.reset_marks();
    // Only the mark at 50 fires and the one at 10 does not, so the total rises by one, from 3 to
    // 4. Landing exactly on a mark is enough.
    EXPECT_EQ(notify(50.0f), 4) << "from 100 down to 50 passes the mark at 50 again";
    EXPECT_EQ(walker.current_mark(), 50.0f);

    Piece& plain = piece(rm::media_object3d, L"thing.cfg");
    rm::rm3DObject* still = object(plain);
    ASSERT_NE(still, nullptr);
    // One mark lies exactly at the progress of a plain object. It must still not fire, because the
    // progress never moves.
    const float zero[] = { 0.0f, 10.0f };
    still->set_marks(zero, 2);
    still->engine_notification(0, 0);
    EXPECT_EQ(plain.properties.marks_reached, 0) << "a plain object's progress stays 0";
}

// Three touchable objects stand 0.25 apart along z with a in the middle. The engine reports both
// neighbours, while the render object's list holds only the one that leads back to a media.
TEST_F(Object3D, ContactsCountOnlyObjectsWithRenderObjects)
{
    Piece& first = piece(rm::media_object3d, L"touch.cfg");
    Piece& second = piece(rm::media_object3d, L"touch.cfg");
    rm::rm3DObject* a = object(first);
    rm::rm3DObject* b = object(second);
    ASSERT_TRUE(a && b);
    b->get_object3d()->PosChanged({ 0, 0, 0.25 });
    EXPECT_EQ(b->get_object3d()->GetPos().z, 0.25);
    // An engine object of the scene that no render object made, touching as well.
    auto* bare = dynamic_cast<yarro3d::object3d*>(get_iobjslib()->create_object3d());
    ASSERT_NE(bare, nullptr);
    ASSERT_TRUE(bare->load("touch.cfg"));
    bare->set_position({ 0, 0, -0.25f });
    scene->scene()->add_object(bare->as_ibase(), false);
    // The scene's update (as a composition that becomes current gives it) draws its objects.
    scene->scene()->update();
    // Contacts are read only after these steps of a's own visible object, which in turn need the
    // scene's update above.
    for (int step = 0; step < 2; ++step)
        a->visible()->advance(0.04f);
    plix::plixIMediaObject** list = nullptr;
    int count = 0;
    ASSERT_TRUE(a->get_object3d()->getIntersections(&list, &count));
    // The engine counts b and bare, which makes two. getIntersections leaves bare out, as nothing
    // in it leads to a render object, and that makes one.
    ASSERT_EQ(a->collision()->get_touching_objects()->size(), 2u);
    ASSERT_EQ(count, 1);
    // The list holds media objects, not render objects. The assertion on count above guards this
    // access.
    EXPECT_EQ(list[0], second.media);
    bare->release();
}

// First the colours go from the engine to the wrapper, then from the media's material record to
// the engine through MaterialChanged. The wrapper reads the engine's current values, so one
// wrapper serves both halves.
TEST_F(Object3D, MaterialsReadBackSwappedAndOpaque)
{
    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    rm::rm3DObject* loaded = object(made);
    ASSERT_NE(loaded, nullptr);
    rm::rmIMaterial3D* material = loaded->get_object3d()->get_material(0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(loaded->get_object3d()->get_material(0), material) << "made once";
    // Two calls of get_material leave a single index recorded, so the media was asked about
    // material 0 once.
    EXPECT_EQ(made.properties.material_indexes, std::vector<int> { 0 });
    yarro3d::iobject3d* engine = loaded->object();
    // Each colour has three different bytes, so a missed swap shows. For the diffuse colour,
    // 0x80112233 reads back as 0xFF332211: 11 and 33 change places and the top byte is forced to
    // FF. The 80 is available only through alpha().
    engine->set_submesh_diffuse(0, 0, 0x80112233);
    engine->set_submesh_ambient(0, 0, 0x00445566);
    engine->set_submesh_specular(0, 0, 0x10778899);
    engine->set_submesh_emissive(0, 0, 0x20AABBCC);
    EXPECT_EQ(material->diffuse(), 0xFF332211u);
    EXPECT_EQ(material->ambient(), 0xFF665544u);
    EXPECT_EQ(material->specular(), 0xFF998877u);
    EXPECT_EQ(material->emissive(), 0xFFCCBBAAu);
    EXPECT_EQ(material->alpha(), 0x80);
    EXPECT_FLOAT_EQ(material->power(), 8.0f);

    TestMaterialRecord record;
    // Channel 0 is red and channel 3 alpha. Red lands in the low byte, so the wrapper reads
    // 0xFF0000FF and an alpha of 51. The blue of the emissive colour lands in the third byte and
    // gives 0xFFFF0000.
    record.diffuse_rgba[0] = 255;
    record.diffuse_rgba[3] = 51;
    record.emissive_rgba[2] = 255;
    record.power_value = 12.5;
    made.properties.materials[0] = &record;
    // Index 1 has a valid record as well, so the call for it is ignored for want of a wrapper and
    // not for want of data.
    made.properties.materials[1] = &record;
    loaded->get_object3d()->MaterialChanged(1);
    EXPECT_EQ(material->diffuse(), 0xFF332211u) << "an index past the wrappers is ignored";
    loaded->get_object3d()->MaterialChanged(0);
    EXPECT_EQ(material->diffuse(), 0xFF0000FFu);
    EXPECT_EQ(material->alpha(), 51);
    EXPECT_EQ(material->emissive(), 0xFFFF0000u);
    EXPECT_FLOAT_EQ(material->power(), 12.5f);
}

TEST_F(Object3D, AnImagesTextureMapsOntoASubmesh)
{
    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    rm::rm3DObject* loaded = object(made);
    ASSERT_NE(loaded, nullptr);
    plix_test::TestPlacement placement;
    TestSource picture_name(L"kav-module://cat:entry/picture.png");
    RecordingMediaObject& picture = media_object(rm::media_image);
    picture.source_object = &picture_name;
    picture.placement_object = &placement;
    auto* image = create<rm::rmImage>(picture);
    ASSERT_TRUE(image && image->get_loadable()->load());
    // The picture's texture is made when its facet is first drawn.
    run_frames(2);
    const std::shared_ptr<zel::Texture> texture = image->get_facet()->get_texture();
    ASSERT_TRUE(texture && texture->native_handle());

    TestMaterialRecord record;
    RecordingMediaObject& not_an_image = media_object(rm::media_object3d);
    // Map 0 is a real image, and map 1 is a media of another type without a render object. In the
    // calls below the first argument picks the submesh and the second the map.
    record.maps = { { 0, &picture }, { 1, &not_an_image } };
    made.properties.materials[0] = &record;
    yarro3d::iobject3d* engine = loaded->object();
    // The two calls that must do nothing are compared with this id, and the one that must work has
    // to change it.
    const int before = engine->get_submesh_texture_id(0, 0);
    loaded->get_object3d()->MaterialMapChanged(1, 0);
    loaded->get_object3d()->MaterialMapChanged(0, 1);
    EXPECT_EQ(engine->get_submesh_texture_id(0, 0), before) << "past the submeshes, or no image";
    loaded->get_object3d()->MaterialMapChanged(0, 0);
    const int mapped = engine->get_submesh_texture_id(0, 0);
    ASSERT_NE(mapped, before);
    yarro3d::itexturelibrary* textures = get_itextlib();
    // The copy keeps the picture's 8 by 4 size.
    EXPECT_EQ(textures->get_image_size(mapped).cx, 8);
    EXPECT_EQ(textures->get_image_size(mapped).cy, 4);
    // The engine's copy holds the pixels of the picture's texture.
    IDirect3DTexture8* source = nullptr;
    // QueryInterface adds a reference on success, which the Release after reading gives back.
    ASSERT_TRUE(SUCCEEDED(static_cast<IUnknown*>(texture->native_handle())
                              ->QueryInterface(IID_IDirect3DTexture8, reinterpret_cast<void**>(&source))));
    auto* copy = static_cast<IDirect3DTexture8*>(textures->get_d3d_texture(mapped));
    ASSERT_NE(copy, nullptr);
    // Reads the top level as 8 by 4 pixels. Rows are stepped by Pitch in bytes, because a locked
    // row may be longer than its 32 bytes of pixels. The mask drops the top byte, so only colour
    // is compared. A failed lock gives an empty vector, which the size check on expected catches.
    const auto rows = [](IDirect3DTexture8* from) {
        std::vector<std::uint32_t> read;
        D3DLOCKED_RECT locked {};
        if (FAILED(from->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return read;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                read.push_back(reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(locked.pBits)
                                   + static_cast<std::ptrdiff_t>(y) * locked.Pitch)[x]
                    & 0xFFFFFF);
        from->UnlockRect(0);
        return read;
    };
    const std::vector<std::uint32_t> expected = rows(source);
    source->Release();
    ASSERT_EQ(expected.size(), 32u);
    // If all pixels were alike, the comparison below would pass even with rows or columns in the
    // wrong place.
    EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), 32) << "a picture of varied pixels";
    EXPECT_EQ(rows(copy), expected);

    // Mapped again, the first copy goes with the submesh's reference.
    loaded->get_object3d()->MaterialMapChanged(0, 0);
    // Each mapping makes a new copy under a new id. The submesh held the last reference to the old
    // one, so its id is no longer valid.
    EXPECT_NE(engine->get_submesh_texture_id(0, 0), mapped);
    EXPECT_FALSE(textures->is_valid(mapped));
}

TEST_F(Object3D, AnObjectFollowsTheBoneItIsAttachedTo)
{
    Piece& holder = piece(rm::media_object3d, L"thing.cfg");
    Piece& held = piece(rm::media_object3d, L"thing.cfg");
    rm::rm3DObject* parent = object(holder);
    rm::rm3DObject* child = object(held);
    ASSERT_TRUE(parent && child);
    auto* engine_child = dynamic_cast<yarro3d::object3d*>(child->object());
    ASSERT_NE(engine_child, nullptr);
    // The bone is looked up by its name in body.csf, the skeleton that thing.cfg names.
    ASSERT_TRUE(child->get_object3d()->attach(holder.media, L"hand"));
    EXPECT_NE(engine_child->bone(), nullptr);
    // Taken after the attach, so the hand's own offset is already included and the difference
    // shows just the parent's move of 2 along y.
    const float before = engine_child->get_world_position().y;
    parent->get_object3d()->PosChanged({ 0, 2, 0 });
    EXPECT_NEAR(engine_child->get_world_position().y - before, 2.0f, 1e-3f);
    // A null target detaches: it succeeds and clears both the parent and the bone.
    ASSERT_TRUE(child->get_object3d()->attach(nullptr, L""));
    EXPECT_EQ(engine_child->parent(), nullptr);
    EXPECT_EQ(engine_child->bone(), nullptr);

    // Without a bone the target becomes the collision parent.
    ASSERT_TRUE(child->get_object3d()->attach(holder.media, L""));
    EXPECT_EQ(engine_child->parent(), dynamic_cast<yarro3d::object3d*>(parent->object()));
    // A target without a render object is refused.
    RecordingMediaObject& bare = media_object(rm::media_object3d);
    EXPECT_FALSE(child->get_object3d()->attach(&bare, L"hand"));
}

// The timeline sets how long a motion lasts, both at its load and each time it is played. Its end
// is reported when the object handles an engine notification.
TEST_F(Object3D, MotionsPlayOnTheirObjectAndReportTheirEnd)
{
    Piece& failed = piece(rm::media_motion, L"none.caf");
    auto* broken = create<rm::rmMotion>(*failed.media);
    ASSERT_NE(broken, nullptr);
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(broken->get_loadable()->load());
        EXPECT_NE(capture.text().find("RM: Can`t load motion : none.caf\n"), std::string::npos) << capture.text();
    }
    // -1 means that no motion is held, and doMotion below is given this very media.
    EXPECT_EQ(broken->motion_id(), -1);

    Piece& wave = piece(rm::media_motion, L"wave.caf");
    TestTimeline timeline;
    // wave.caf lasts one second, but the timeline asks for 500 ms, and the loaded motion must have
    // the timeline's length.
    timeline.milliseconds = 500;
    wave.media->timeline_object = &timeline;
    auto* motion = create<rm::rmMotion>(*wave.media);
    ASSERT_NE(motion, nullptr);
    ASSERT_TRUE(motion->get_loadable()->load());
    ASSERT_NE(motion->motion_id(), -1);
    EXPECT_EQ(timeline.loads, 1);
    EXPECT_EQ(get_imotionlib()->get_motion(motion->motion_id())->get_duration_ms(), 500u);
    // Track 1 is the hand and key 1 the second key, so z is sin(0.4), about 0.389.
    const rm::rmRotation end = motion->get_motion()->key_rotation(1, 1);
    EXPECT_NEAR(end.z, std::sin(0.4), 1e-5);

    Piece& made = piece(rm::media_object3d, L"thing.cfg");
    rm::rm3DObject* loaded = object(made);
    ASSERT_NE(loaded, nullptr);
    auto* engine = dynamic_cast<yarro3d::object3d*>(loaded->object());
    // A motion that did not load plays nothing.
    loaded->get_object3d()->doMotion(failed.media);
    for (int frame = 0; frame < 3; ++frame)
        scene->scene()->advance(100);
    // Asks the engine for a finished action. False means that none is waiting, so the motion that
    // failed to load was never started.
    EXPECT_FALSE(engine->get_done_action(nullptr, nullptr));

    // Changed after the load, so the new length can reach the motion only through doMotion.
    timeline.milliseconds = 300;
    loaded->get_object3d()->doMotion(wave.media);
    EXPECT_EQ(get_imotionlib()->get_motion(motion->motion_id())->get_duration_ms(), 300u);
    // Six steps of 100 make 600, well past the motion's 300 ms, so it has ended before the
    // notification is sent.
    for (int frame = 0; frame < 6; ++frame)
        scene->scene()->advance(100);
    // Takes the finished action from the engine and tells the timeline, once. The check that
    // follows shows that none is left to be reported again.
    loaded->engine_notification(0, 0);
    EXPECT_EQ(timeline.finishes, 1);
    EXPECT_FALSE(engine->get_done_action(nullptr, nullptr)) << "drained";
}

TEST_F(Object3D, ACameraTakesItsFieldOfViewInDegrees)
{
    plix_test::TestCamera settings;
    settings.degrees = 45;
    settings.at[0] = 0;
    settings.at[1] = 7;
    settings.at[2] = 0;
    RecordingMediaObject& media = media_object(rm::media_camera);
    media.camera_object = &settings;
    auto* camera = create<rm::rmCamera>(media);
    ASSERT_TRUE(camera && camera->camera());
    camera->get_camera()->fov_changed();
    // The conversion uses 3.1415 for pi, which gives 0.785375. A fuller pi would give 0.785398,
    // and that difference of about 0.000023 is beyond the tolerance.
    EXPECT_NEAR(camera->camera()->get_fov(), 45 * 3.1415 / 180, 1e-5);
    D3DMATRIX projection {};
    camera->camera()->get_projection_matrix(&projection);
    // In a perspective matrix _22 divided by _11 is the aspect ratio. It must be 1.33, as 4/3
    // would miss by about 0.0033.
    EXPECT_NEAR(projection._22 / projection._11, 1.33f, 1e-4);
    camera->get_camera()->target_changed();
    EXPECT_NEAR(camera->camera()->get_at().y, 7.0f, 1e-4);
    camera->get_object3d()->PosChanged({ 1, 2, 3 });
    EXPECT_EQ(camera->get_object3d()->GetPos().z, 3.0);
    // No scale or rotation was given to the camera, and it answers with unit scale and the
    // identity rotation.
    EXPECT_EQ(camera->get_object3d()->GetScale().x, 1.0);
    EXPECT_EQ(camera->get_object3d()->GetRotation().w, 1.0);

    // A camera file's target and field of view go back to the media.
    TestSource file(L"eye.cam");
    media.source_object = &file;
    ASSERT_TRUE(camera->get_loadable()->load());
    EXPECT_EQ(camera->get_object3d()->GetPos().y, -2.0);
    EXPECT_EQ(settings.reported_fov, std::vector<long> { 60 });
    // The x of 3 comes from eye.cam, and the y of 7 is the target set earlier through
    // target_changed. A value the file does not name keeps what the camera had.
    EXPECT_EQ(settings.reported_targets, (std::vector<std::vector<double>> { { 3, 7, 0 } })) << "the file names only at_x";
    file.text = L"none.cam";
    {
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(camera->get_loadable()->load());
        EXPECT_NE(capture.text().find("RM: Can`t load Camera : none.cam\n"), std::string::npos) << capture.text();
    }
    file.text.clear();
    EXPECT_FALSE(camera->get_loadable()->load());

    // A viewport that shows the camera lets it go with the render object.
    yarro3d::iviewport* view = get_iobjslib()->create_viewport();
    // The viewport still shows the camera when its render object is destroyed, and must then hold
    // null and not a stale pointer. The variable camera is not to be used after that.
    get_ivplib()->add_viewport(view);
    view->set_camera(camera->camera());
    EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    EXPECT_EQ(view->get_camera(), nullptr);
    // Taken out of the library first, so that the library does not list a viewport that has been
    // destroyed.
    get_ivplib()->remove_viewport(view);
    get_iobjslib()->destroy_viewport(view);
}

}
}
