// The 3D scene controller and its edit handles on zel's Direct3D 8 device with
// the real 3D engine, over small Cal3D boxes, a camera and a light stored in
// the module.
#include "src/rm/tests/scene_objects_fixture.h"

#include "src/interfaces/plix_object_resolver.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "src/rm/camera.h"
#include "src/rm/edit_handle.h"
#include "src/rm/group3d.h"
#include "src/rm/lights.h"
#include "src/rm/object3d.h"
#include "src/rm/scene3d.h"
#include "src/rm/scene_controller.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/test_folder.h"
#include "src/rtl/unicode.h"
#include "src/zel/layer.h"
#include "src/zel/render_device.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"
#include "content/writers/cal3d_files.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <clocale>
#include <sstream>
#include <cmath>
#include <filesystem>

namespace rm_test {
namespace {

namespace fs = std::filesystem;
using plix_test::Test3DProperties;
using plix_test::TestCamera;
using plix_test::TestSource;

/// The scene manager's identifiers, as the test hands them out.
class TestResolver final : public plix::plixIObjectResolver {
public:
    // An identifier that is not in the map gives null, and the lookup uses find so that asking
    // does not add an entry. SelectingAGroupSelectsItsMembers counts on this when it selects 99.
    plix::plixIMediaObject* media_by_id(int id) override
    {
        auto found = media.find(id);
        return found == media.end() ? nullptr : found->second;
    }
    // Plain pointers, not owned here. piece() enters each object under its identifier, and
    // entering the same identifier again replaces the earlier pointer.
    std::map<int, plix::plixIMediaObject*> media;
};

/// The render manager's controller over a scene of the module: boxes, a group
/// of two boxes, a camera and a light.
class SceneController : public SceneObjects {
protected:
    // The three Cal3D files pass through a scratch folder on their way into the module. The folder
    // goes once they are added, so nothing after that point may expect them on disk.
    SceneController()
    {
        const fs::path folder = kav::testing::fresh_folder("rm-controller");
        add("body.csf",
            cal3d_files::skeleton_file(folder / "body.csf", { cal3d_files::Bone { "root", -1, CalVector(0, 0, 0) } }));
        // The box reaches from -1 to 1 on each axis, centred on the origin. The fitted camera
        // places, the 2 by 2 orthographic size and the centre pixel used by the picks all follow
        // from these numbers.
        add("box.cmf", cal3d_files::box_mesh(folder / "box.cmf", CalVector(-1, -1, -1), CalVector(1, 1, 1),
                                                 cal3d_files::BoxFaces::both));
        add("plain.crf", cal3d_files::material_file(folder / "plain.crf", {}, CalCoreMaterial::Color { 255, 128, 64, 255 }));
        fs::remove_all(folder);
        // The configuration names the skeleton, mesh and material by their entry names above, so
        // these have to agree. The group lists the same configuration twice, which gives it two
        // members at the same place.
        add("box.cfg", "skeleton = body.csf\nmesh = box.cmf\nmaterial = plain.crf\n");
        add("pair.scn", "object3d = box.cfg\nobject3d = box.cfg\n");
        // The eye stands at y = 10 and the light below at z = 10. Marker, hit test and bounds
        // checks use these distances, so a change here has to be carried into them.
        add("eye.cam", "<camera fov=\"60\" eye_y=\"10\"/>");
        add("one.lgx", "type = point\nposz = 10\n");
    }

    // Ends with a current module, a loaded-from-nothing scene object and a resolver, but with no
    // current scene in the controller. Tests make the scene current themselves, by
    // set_current_scene3d or by selecting an object.
    void SetUp() override
    {
        SceneObjects::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure is asked for
        // here before anything uses the manager.
        if (HasFatalFailure())
            return;
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        controller = manager->scene_controller();
        ASSERT_NE(controller, nullptr);
        scene_media = &media_object(rm::media_scene3d);
        // The scene's render object has to exist before the first piece(), which hands scene_media
        // to each child and then updates the engine scene.
        ASSERT_EQ(manager->create_render_object(scene_media), S_OK);
        scene = dynamic_cast<rm::rmScene3D*>(scene_media->render_object);
        ASSERT_TRUE(scene && scene->scene());
        // The resolver is a member of the fixture, so the pointer given to the manager stays good
        // for the whole test body.
        manager->set_controller_value(&resolver);
    }

    // Keeps together what one media object points to. The media object holds the addresses of
    // source, properties and camera, so a Piece must stay where it is for as long as that object
    // is used.
    struct Piece {
        TestSource source;
        Test3DProperties properties;
        TestCamera camera;
        RecordingMediaObject* media = nullptr;
    };

    /// A loaded child of the scene, known to the resolver under id; null when it did not load.
    Piece* piece(std::uint16_t type, const wchar_t* name, int id)
    {
        // Each Piece has its own allocation, because a vector of plain Piece values would move
        // them as it grows and leave the media objects with old addresses.
        m_pieces.push_back(std::make_unique<Piece>());
        Piece& made = *m_pieces.back();
        made.source.text = name;
        made.properties.scene_object = scene_media;
        made.media = &media_object(type);
        made.media->source_object = &made.source;
        made.media->properties_3d_object = &made.properties;
        made.media->camera_object = &made.camera;
        // The child is linked into the scene, with its source and properties set, before its
        // render object is created and loaded. The identifier is entered even when one of those
        // steps then fails.
        scene_media->add_child(made.media);
        resolver.media[id] = made.media;
        // Both the result and the pointer are checked, since the next step goes through the render
        // object.
        if (manager->create_render_object(made.media) != S_OK || !made.media->render_object)
            return nullptr;
        if (!made.media->render_object->get_loadable()->load())
            return nullptr;
        // As when the scene's composition becomes current: the scene takes its objects in.
        scene->scene()->update();
        return &made;
    }

    // Gives null for a piece whose render object is not an rm3DObject, such as a camera, lights or
    // a group.
    yarro3d::ivisibleobject* visible_of(Piece* made)
    {
        auto* object = dynamic_cast<rm::rm3DObject*>(made->media->render_object);
        return object ? object->visible() : nullptr;
    }

    rm::rmISceneControl& control() { return *manager->get_scene_control(); }

    /// Where the controller's camera shows a world point.
    std::pair<float, float> screen_of(const CalVector& point)
    {
        // The size comes from the current viewport and not from k_width, so the helper also works
        // after SceneTools has switched to 256 by 256.
        yarro3d::iviewport* viewport = get_ivplib()->get_current_viewport();
        float out[4] {};
        // The point is already in world coordinates, so the object matrix handed to the projection
        // is the unit matrix. Of the four values returned only x and y are used.
        const _matrix3d unit;
        controller->camera_in_use()->project_point(out, point, &unit, static_cast<float>(viewport->get_width()),
            static_cast<float>(viewport->get_height()));
        return { out[0], out[1] };
    }

    /// The back buffer after the function drew into it on the render thread.
    std::vector<D3DCOLOR> drawn(const std::function<void(IDirect3DDevice8*)>& draw)
    {
        // The target is first cleared to marker, so a pixel that nothing drew on can be told from
        // a drawn one. The callback runs between BeginScene and EndScene and must not open a scene
        // of its own.
        std::vector<D3DCOLOR> pixels;
        on_render_thread([&] {
            IDirect3DDevice8* d3d = get_irenderer()->get_device();
            d3d->BeginScene();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, marker, 1.0f, 0);
            draw(d3d);
            d3d->EndScene();
            IDirect3DSurface8* back = nullptr;
            // GetBackBuffer adds a reference to the surface, which the Release below gives back.
            // The pixels are copied out before that.
            d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
            pixels = d3d8_test::read_surface(back);
            back->Release();
        });
        return pixels;
    }

    // One frame with only the controller's view in it: no layers, no overlays and no canvas unless
    // a test adds them.
    std::vector<D3DCOLOR> rendered()
    {
        return drawn([this](IDirect3DDevice8*) { controller->render(); });
    }

    // Pixels are stored row by row, so the width has to be that of the image. With the default of
    // k_width on a 256 pixel image the wrong pixel is read. An index past the end throws, but an x
    // past the width lands in the next row.
    static D3DCOLOR at(const std::vector<D3DCOLOR>& pixels, long x, long y, long width = k_width)
    {
        return pixels.at(static_cast<std::size_t>(y * width + x));
    }

    /// Switches the display mode on the render thread, as the manager's message does.
    bool switch_mode(long width, long height)
    {
        // The stage is set up again for the new height right after the change, in the same call on
        // the render thread. The answer is that of change_mode.
        bool switched = false;
        on_render_thread([&] {
            switched = manager->change_mode(windowed_mode(main, width, height));
            stage_from_top_left(height);
        });
        return switched;
    }

    // The clear colour of drawn(). Tests take a pixel of this colour as one that was left undrawn.
    static constexpr D3DCOLOR marker = 0xFF102030;
    // Fetched from the manager in SetUp() and not owned by the fixture.
    rm::rm3DSceneController* controller = nullptr;
    RecordingMediaObject* scene_media = nullptr;
    rm::rmScene3D* scene = nullptr;
    TestResolver resolver;
    // Owns the pieces until the fixture goes, which keeps the addresses given to the media objects
    // valid.
    std::vector<std::unique_ptr<Piece>> m_pieces;
};

// Compares each component on its own, so a failure names the axis that is off.
void expect_near(const CalVector& a, const CalVector& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The result has length 1, so it compares with an axis whatever the distance to the target is. Eye
// and target must not be the same point.
CalVector direction_of(yarro3d::icamera* camera)
{
    CalVector along = camera->get_at() - camera->get_eye();
    along.normalize();
    return along;
}

// Goes from no scene to an axis view with one box. The first image must be untouched clear colour,
// the second must have none of it left.
TEST_F(SceneController, ANewControllerIsInTheOwnCameraViewAndDrawsNothingWithoutAScene)
{
    EXPECT_EQ(controller->get_view(), 6);
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    EXPECT_FALSE(controller->view_shown());
    const std::vector<D3DCOLOR> before = rendered();
    // all_of is true for an empty range, so without this check a failed read of the back buffer
    // would pass as an undrawn view.
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](D3DCOLOR c) { return c == marker; }));

    // With a scene, an axis view covers the viewport with its background and grid.
    ASSERT_TRUE(manager->set_current_scene3d(scene_media));
    EXPECT_EQ(controller->get_current_scene(), scene);
    ASSERT_NE(piece(rm::media_object3d, L"box.cfg", 1), nullptr);
    EXPECT_TRUE(controller->set_view(4));
    const std::vector<D3DCOLOR> after = rendered();
    EXPECT_EQ(std::count(after.begin(), after.end(), marker), 0);
    // 0xFFAAAAAA is the background of the axis view, which must still show between the grid lines.
    EXPECT_GT(std::count(after.begin(), after.end(), 0xFFAAAAAAu), 0);
}

// Runs through views 0 to 5 with one box loaded and checks the controller's own camera after each
// set_view.
TEST_F(SceneController, EachAxisViewLooksAlongItsAxisFittedToTheScene)
{
    ASSERT_NE(piece(rm::media_object3d, L"box.cfg", 1), nullptr);
    manager->set_current_scene3d(scene_media);
    struct Case {
        int view;
        CalVector along;
        CalVector up;
    };
    // The views come in opposite pairs: 0 and 1 along y, 2 and 3 along x, 4 and 5 along z. The
    // first four have z as up. That cannot serve when looking along z, so view 4 takes +y and view
    // 5 takes -y.
    const Case cases[] = { { 0, { 0, 1, 0 }, { 0, 0, 1 } }, { 1, { 0, -1, 0 }, { 0, 0, 1 } },
        { 2, { 1, 0, 0 }, { 0, 0, 1 } }, { 3, { -1, 0, 0 }, { 0, 0, 1 } }, { 4, { 0, 0, -1 }, { 0, 1, 0 } },
        { 5, { 0, 0, 1 }, { 0, -1, 0 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ASSERT_TRUE(control().set_view(c.view));
        yarro3d::icamera* camera = controller->camera_in_use();
        ASSERT_EQ(camera, controller->own_camera());
        // Worked for view 1: the direction is (0, -1, 0), so the target is (0, 1, 0) on the box's
        // near face and the eye is (0, 11, 0), 10 units further out.
        expect_near(direction_of(camera), c.along);
        expect_near(camera->get_up(), c.up);
        // The target on the box's near face, the eye 10 in front of it; the
        // square box fills the height of the square viewport.
        expect_near(camera->get_at(), c.along * -1.0f);
        expect_near(camera->get_eye(), c.along * -11.0f);
        // Mode 1 is the orthographic projection, in which the width and height below count. Both
        // are 2, the side of the box.
        EXPECT_EQ(camera->get_projection_mode(), 1);
        EXPECT_NEAR(camera->get_ortho_width(), 2.0f, 1e-4);
        EXPECT_NEAR(camera->get_ortho_height(), 2.0f, 1e-4);
    }
}

// Checks the step and colour functions by themselves first, then the same numbers in a drawn
// image.
TEST_F(SceneController, TheGridStepAndColoursFollowTheOrthographicWidth)
{
    struct Case {
        float width;
        float step;
        std::uint32_t fine;
        std::uint32_t coarse;
    };
    // Fine: 0x80 + 0x20 x (lines / 100); coarse: 0x40 + 0x40 x (coarse lines / 10).
    const Case cases[] = { { 37, 1, 0xFF8B8B8B, 0xFF535353 }, { 10.5f, 1, 0xFF838383, 0xFF464646 },
        { 0.5f, 0.01f, 0xFF909090, 0xFF606060 }, { 100, 1, 0xFFA0A0A0, 0xFF808080 } };
    // For width 37 the step is 1, so 37 fine lines give 0x80 + 32 x 0.37 = 139, or 0x8B. Only 3
    // whole coarse lines fit, which gives 0x40 + 64 x 0.3 = 83, or 0x53. Width 100 still has step
    // 1: its 100 lines are the upper end and give 0xA0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const float step = rm::rm3DSceneController::grid_step(c.width);
        EXPECT_NEAR(step, c.step, c.step * 1e-4);
        EXPECT_EQ(rm::rm3DSceneController::fine_colour(c.width, step), c.fine);
        EXPECT_EQ(rm::rm3DSceneController::coarse_colour(c.width, step), c.coarse);
    }
    // A width of zero or infinity has no power of ten to fit, and the answer is a step of 0 rather
    // than a number that grows out of range.
    EXPECT_EQ(rm::rm3DSceneController::grid_step(0), 0.0f);
    EXPECT_EQ(rm::rm3DSceneController::grid_step(INFINITY), 0.0f);

    // Drawn: 10.5 units across 64 pixels, a coarse line on x = 0 at the
    // centre, fine lines every unit, the background between.
    manager->set_current_scene3d(scene_media);
    // set_view fits the camera to the scene, so the camera is placed by hand only after it. The
    // other order would lose these settings.
    controller->set_view(4);
    yarro3d::icamera* camera = controller->own_camera();
    camera->set_eye(CalVector(0, 0, 50));
    camera->look_at(CalVector(0, 0, 0));
    camera->set_up(CalVector(0, 1, 0));
    camera->set_ortho_size(10.5f, 10.5f);
    const std::vector<D3DCOLOR> pixels = rendered();
    // Row 23 lies 8.5 pixels above the centre, which is 8.5 x 10.5 / 64 = 1.39 units. That is
    // between the horizontal lines at 1 and 2, so the row meets only vertical lines.
    const long row = 23;
    std::vector<long> coarse;
    std::vector<long> fine;
    for (long x = 0; x < k_width; ++x) {
        if (at(pixels, x, row) == 0xFF464646)
            coarse.push_back(x);
        if (at(pixels, x, row) == 0xFF838383)
            fine.push_back(x);
    }
    // Coarse lines are 10 units or about 61 pixels apart, so only the one at x = 0 fits into the
    // image. Checking the first and last match bounds all of them, while one pixel either way
    // allows for rasterizing.
    ASSERT_FALSE(coarse.empty());
    EXPECT_LE(std::abs(coarse.front() - 32), 1);
    EXPECT_LE(std::abs(coarse.back() - 32), 1);
    // Lines from -5 to 5 are visible, 10 of them fine once the coarse one at 0 is taken out.
    // Asking for 8 leaves room for lines close to the border.
    ASSERT_GE(fine.size(), 8u);
    for (long x : fine) {
        const float units = (static_cast<float>(x) + 0.5f - 32) * 10.5f / 64;
        EXPECT_NEAR(units, std::round(units), 0.2f) << x;
    }
    // Pixel 35 has its centre at 0.57 units, about midway between the lines at 0 and 1, so it must
    // show plain background.
    EXPECT_EQ(at(pixels, 35, row), 0xFFAAAAAAu);
}

// Selects the box, picks in an empty corner and checks that neither the selection nor the active
// object changed.
TEST_F(SceneController, APickOnEmptySpaceFindsNothingAndKeepsTheSelection)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 7);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    // A fitted view would have the box right up to the corners. At 8 units across 64 pixels the
    // box covers 16 pixels, from 24 to 40, and leaves pixel (1, 1) empty.
    controller->own_camera()->set_ortho_size(8, 8);
    ASSERT_TRUE(control().select(7));
    // In the corner of the view there is nothing; the box fills the middle.
    EXPECT_EQ(controller->pick(1, 1), nullptr);
    EXPECT_EQ(controller->selection(), (std::set<yarro3d::ivisibleobject*> { visible_of(box) }));
    EXPECT_EQ(controller->active_object(), box->media);
    EXPECT_EQ(controller->pick(32, 32), box->media);
}

// Looks at the same two objects from opposite sides, so that depth alone decides which one is
// picked.
TEST_F(SceneController, ACameraEyeNearerThanAnObjectIsPickedAsItsCamera)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_TRUE(box && camera);
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    auto* engine_camera = dynamic_cast<rm::rmCamera*>(camera->media->render_object)->camera();
    rm::rmEditHandle* eye = controller->marker_of(engine_camera);
    ASSERT_NE(eye, nullptr);
    // The eye's handle leads to the handle of the same camera's target, so both ends exist as a
    // pair.
    ASSERT_NE(controller->target_of(eye), nullptr);
    // Looking along -y from beyond the eye at y = 10: the eye is in front of the box.
    const auto [x, y] = screen_of(CalVector(0, 10, 0));
    EXPECT_EQ(controller->pick(static_cast<int>(x), static_cast<int>(y)), camera->media);
    // The pick returns the camera's media object, but it also remembers which of its two handles
    // was hit.
    EXPECT_EQ(controller->active_marker(), eye->edit());
    // Selecting the camera makes its eye the handle the tools move.
    resolver.media[2] = camera->media;
    EXPECT_TRUE(control().select(2));
    EXPECT_EQ(controller->active_object(), camera->media);

    // Seen from the other side the box is nearer.
    controller->set_view(0);
    const auto [bx, by] = screen_of(CalVector(0, 0, 0));
    EXPECT_EQ(controller->pick(static_cast<int>(bx), static_cast<int>(by)), box->media);
}

// Follows the handles from creation through the loss of one object to the loss of the scene.
TEST_F(SceneController, MarkersFollowTheScenesLightsAndCamerasAndWidenItsBounds)
{
    Piece* lights = piece(rm::media_lights, L"one.lgx", 1);
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_TRUE(lights && camera);
    manager->set_current_scene3d(scene_media);
    // Asking for the bounds also brings the handles up to date, so marker_count() is read after
    // this call.
    const _box3d bounds = controller->scene_bounds();
    EXPECT_EQ(controller->marker_count(), 3u) << "a light, a camera's eye and target";
    EXPECT_GE(bounds.max.z, 10.0f) << "the light";
    EXPECT_GE(bounds.max.y, 10.0f) << "the camera's eye";
    auto* light_object = dynamic_cast<rm::rmLights*>(lights->media->render_object);
    // Handles are found by the engine's light or camera, not by the media object. The media object
    // is reached from the handle through owner().
    rm::rmEditHandle* light = controller->marker_of(light_object->lights().at(0));
    ASSERT_NE(light, nullptr);
    expect_near(light->edit()->get_position(), CalVector(0, 0, 10));
    EXPECT_EQ(light->edit()->owner(), lights->media);

    // A camera that goes takes its handles along; another scene forgets them all.
    EXPECT_EQ(manager->destroy_render_object(camera->media), S_OK);
    // Called for its effect on the handles; the bounds themselves are not needed here.
    controller->scene_bounds();
    EXPECT_EQ(controller->marker_count(), 1u);
    controller->set_current_scene(nullptr);
    EXPECT_EQ(controller->marker_count(), 0u);
}

// Builds the expected set from the engine group itself, then adds and removes the group and a
// single box by their identifiers.
TEST_F(SceneController, SelectingAGroupSelectsItsMembers)
{
    Piece* group = piece(rm::media_group3d, L"pair.scn", 3);
    Piece* box = piece(rm::media_object3d, L"box.cfg", 4);
    ASSERT_TRUE(group && box);
    yarro3d::igroup3d* engine_group = dynamic_cast<rm::rm3DGroup*>(group->media->render_object)->group();
    // With a null list get_members only counts. The vector is therefore sized first and filled by
    // the second call.
    ASSERT_EQ(engine_group->get_members(nullptr), 2);
    std::vector<yarro3d::ibase*> members(2);
    engine_group->get_members(&members);
    std::set<yarro3d::ivisibleobject*> expected;
    for (yarro3d::ibase* member : members) {
        void* out = nullptr;
        // The group hands out members as ibase, while the selection holds ivisibleobject pointers.
        // The cast from void is right only for the interface that was asked for, so the two must
        // be kept together.
        ASSERT_TRUE(member->query_interface(&yarro3d::iid_ivisibleobject, &out));
        expected.insert(static_cast<yarro3d::ivisibleobject*>(out));
    }

    // Selecting makes the object's scene current.
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    EXPECT_TRUE(control().select(3));
    EXPECT_EQ(controller->get_current_scene(), scene);
    EXPECT_EQ(controller->selection(), expected);
    EXPECT_TRUE(control().select(4));
    // Selecting adds to what is selected: two members of the group and the box make 3.
    EXPECT_EQ(controller->selection().size(), 3u);
    // Deselecting the group takes out both members at once. The box was selected last and is the
    // active object, so it stays active.
    EXPECT_TRUE(control().deselect(3));
    EXPECT_EQ(controller->selection(), (std::set<yarro3d::ivisibleobject*> { visible_of(box) }));
    EXPECT_EQ(controller->active_object(), box->media) << "another object stays active";
    EXPECT_TRUE(control().deselect(4));
    EXPECT_TRUE(controller->selection().empty());
    EXPECT_EQ(controller->active_object(), nullptr);
    EXPECT_FALSE(control().select(99)) << "an identifier the resolver does not know";
    // Taking the resolver away makes even a known identifier fail, because select() has no other
    // way to find the object.
    manager->set_controller_value(nullptr);
    EXPECT_FALSE(control().select(4)) << "no resolver";
}

// Compares two frames of the same view, before and after the box is selected.
TEST_F(SceneController, TheSelectionIsDrawnWhiteAndOtherObjectsInThePalette)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    const auto count = [](const std::vector<D3DCOLOR>& pixels, D3DCOLOR colour) {
        return std::count(pixels.begin(), pixels.end(), colour);
    };
    // The frame is drawn before colour_of() is asked. ARenderManagerDrivesTheController likewise
    // takes a colour other than 0 as the sign that the object has been drawn.
    const std::vector<D3DCOLOR> plain = rendered();
    EXPECT_EQ(controller->colour_of(visible_of(box)), 0xFFB01A1Au) << "the first colour of the palette";
    EXPECT_GT(count(plain, 0xFFB01A1A), 0);
    EXPECT_EQ(count(plain, 0xFFFFFFFF), 0);
    ASSERT_TRUE(control().select(1));
    const std::vector<D3DCOLOR> selected = rendered();
    EXPECT_GT(count(selected, 0xFFFFFFFF), 0);
    // The selection replaces the object's own colour completely, so no pixel in the palette colour
    // may be left over.
    EXPECT_EQ(count(selected, 0xFFB01A1A), 0);
}

// Counts the view's entries in its layer, because view_shown() alone would not reveal a second
// entry.
TEST_F(SceneController, ShowingTheViewTwicePutsItIntoItsLayerOnce)
{
    const auto entries = [this] {
        // The number is written as unsigned hexadecimal and cast, which gives the second lowest 32
        // bit integer. The canvas test finds its layer one below this. A layer that does not exist
        // yet counts as no entries.
        std::shared_ptr<zel::Layer> layer = manager->get_layer(static_cast<std::int32_t>(0x80000001u), false);
        if (!layer)
            return 0L;
        long count = 0;
        for (const auto& facet : layer->get_list())
            count += facet.lock() == controller->view_facet();
        return count;
    };
    controller->show_view();
    controller->show_view();
    EXPECT_TRUE(controller->view_shown());
    EXPECT_EQ(entries(), 1);
    // One hide undoes both shows, as there is no count of them. The second hide finds nothing to
    // do.
    controller->hide_view();
    controller->hide_view();
    EXPECT_EQ(entries(), 0);
}

// Writes the same places under two locales and expects the same text from both, since the property
// format uses a decimal point.
TEST_F(SceneController, CameraHandlesWriteTheirPlacesInTheCLocale)
{
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_NE(camera, nullptr);
    auto* engine_camera = dynamic_cast<rm::rmCamera*>(camera->media->render_object)->camera();
    // The handles are made directly on the engine's camera, without the controller, so only their
    // own writing is tested.
    rm::rmCameraEyeHandle eye(camera->media, engine_camera);
    rm::rmCameraTargetHandle target(camera->media, engine_camera);
    // setlocale returns a pointer to storage that a later call may overwrite, hence the copy into
    // a string.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : { "C", "de_DE.UTF-8" }) {
        SCOPED_TRACE(locale);
        // A null result means the locale is not available. The locale belongs to the whole
        // process, so the previous one is restored before the skip leaves the test.
        if (!std::setlocale(LC_ALL, locale)) {
            std::setlocale(LC_ALL, previous.c_str());
            GTEST_SKIP() << "the locale " << locale << " is not installed (scripts/setup.sh makes it)";
        }
        char comma[32];
        // Checks that the chosen locale really prints 1.5 with a comma. Without this the test
        // could pass under a locale that changes nothing.
        std::snprintf(comma, sizeof comma, "%f", 1.5);
        if (std::string(locale) != "C") {
            EXPECT_STREQ(comma, "1,500000") << "the locale writes decimal commas";
        }
        eye.set_position(CalVector(1, 2, 3));
        target.set_position(CalVector(-0.5f, 0, 1e6f));
        // Restored before the texts are compared, so the checks below run in the original locale.
        std::setlocale(LC_ALL, previous.c_str());
        EXPECT_EQ(camera->media->texts["position"], L"1.000000; 2.000000; 3.000000");
        // The numbers have six decimals and no exponent, so 1e6 is written out in full.
        EXPECT_EQ(camera->media->texts["dest"], L"-0.500000; 0.000000; 1000000.000000");
    }
    // Placing a handle only writes the property. The engine's camera still has the eye from
    // eye.cam, because nothing in this test applies the new text.
    expect_near(eye.get_position(), CalVector(0, 10, 0));
    EXPECT_EQ(eye.edit(), &eye);
    // Without a camera there is nothing to place or write.
    rm::rmCameraEyeHandle empty(camera->media, nullptr);
    camera->media->texts.clear();
    empty.set_position(CalVector(4, 5, 6));
    EXPECT_TRUE(camera->media->texts.empty());
    // A handle without a camera answers with the origin instead of failing.
    expect_near(empty.get_position(), CalVector(0, 0, 0));
}

// Calls hit_test directly with rays whose distances are easy to work out by hand.
TEST_F(SceneController, HandleHitsAreCubesAroundEyeAndTargetAndNeverALight)
{
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    Piece* lights = piece(rm::media_lights, L"one.lgx", 1);
    ASSERT_TRUE(camera && lights);
    auto* engine_camera = dynamic_cast<rm::rmCamera*>(camera->media->render_object)->camera();
    rm::rmCameraEyeHandle eye(camera->media, engine_camera);
    rm::rmCameraTargetHandle target(camera->media, engine_camera);
    rm::rmLightHandle light(lights->media, dynamic_cast<rm::rmLights*>(lights->media->render_object)->lights().at(0));
    struct Case {
        const char* name;
        rm::rmIEditHandle* handle;
        CalVector origin;
        // Holds the distance to the hit, or a negative number where the ray has to miss.
        float expected;
    };
    // Rays along -x at 1 unit a pixel: the eye's cube is 6 units each side, the target's 3.
    const Case cases[] = { { "eye, through the centre", &eye, { 20, 10, 0 }, 14 },
        { "eye, 5 off", &eye, { 20, 10, 5 }, 14 }, { "eye, 7 off", &eye, { 20, 10, 7 }, -1 },
        { "target, 2 off", &target, { 20, 0, 2 }, 17 }, { "target, 4 off", &target, { 20, 0, 4 }, -1 },
        { "light, through it", &light, { 20, 0, 10 }, -1 } };
    // The ray starts at x = 20. The eye's cube has its near face at x = 6, which gives 14, and the
    // target's at x = 3, which gives 17. An offset of 5 is still within 6, while 7 is not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float distance = 1;
        const int hit = c.handle->hit_test(c.origin, CalVector(-1, 0, 0), &distance);
        // A hit answers 1 and a miss answers -1. The distance is only looked at after a hit.
        EXPECT_EQ(hit, c.expected < 0 ? -1 : 1);
        if (c.expected >= 0) {
            EXPECT_NEAR(distance, c.expected, 1e-4);
        }
    }
}

// Draws the marker from 10 and from 40 units away and compares the widths in pixels.
TEST_F(SceneController, TheLightMarkerKeepsItsScreenSizeAsTheCameraMovesAway)
{
    Piece* lights = piece(rm::media_lights, L"one.lgx", 1);
    ASSERT_NE(lights, nullptr);
    rm::rmLightHandle light(lights->media, dynamic_cast<rm::rmLights*>(lights->media->render_object)->lights().at(0));
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    // The library returns the camera as iloadable. The other interfaces of the same object are
    // asked for by query_interface, once for use here and once for destroying it at the end.
    yarro3d::iloadable* made = objects->create_camera();
    void* out = nullptr;
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_icamera, &out));
    auto* viewing = static_cast<yarro3d::icamera*>(out);
    yarro3d::iviewport* viewport = get_ivplib()->get_current_viewport();
    viewing->set_viewport(viewport);
    viewing->set_perspective(1.0f, 1.0f, 1.0f, 1000.0f);
    // The camera looks along +y, so z can be up. Up must not lie along the viewing direction.
    viewing->set_up(CalVector(0, 0, 1));
    // The eye moves back along -y while both eye and target stay at z = 10, the height of the
    // light. The marker therefore stays in the middle of the image.
    const auto width_at = [&](float distance) {
        viewing->set_eye(CalVector(0, -distance, 10));
        viewing->look_at(CalVector(0, 0, 10));
        const std::vector<D3DCOLOR> pixels = drawn([&](IDirect3DDevice8*) {
            yarro3d::irenderer* renderer = get_irenderer();
            // The marker needs an open view of the renderer, and begin_view and end_view belong
            // together. The ASSERT leaves only this callback, not the test.
            ASSERT_TRUE(renderer->begin_view(scene->scene(), viewport, viewing));
            light.draw(viewing);
            renderer->end_view();
        });
        // The limits start out crossed. If no pixel matches, the result is -1 - k_width, a
        // negative number that the check for more than 4 catches.
        long left = k_width;
        long right = -1;
        for (long y = 0; y < k_height; ++y)
            for (long x = 0; x < k_width; ++x)
                if (at(pixels, x, y) == 0xFFFFE500) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left;
    };
    const long near_width = width_at(10);
    const long far_width = width_at(40);
    // A marker of fixed world size would shrink to a quarter at four times the distance. Here at
    // most one pixel of difference is allowed.
    EXPECT_GT(near_width, 4);
    EXPECT_LE(std::abs(near_width - far_width), 1) << near_width << " and " << far_width;
    // Orthographic: 10 pixels each side.
    EXPECT_NEAR(light.marker_size(controller->own_camera()),
        10 * controller->own_camera()->get_ortho_width() / static_cast<float>(viewport->get_width()), 1e-4);
    // destroy_object takes an ibase pointer, so out is filled again with that interface first.
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_ibase, &out));
    objects->destroy_object(static_cast<yarro3d::ibase*>(out));
}

// Reads the screen position, moves the object, applies the written property and reads the position
// again.
TEST_F(SceneController, AnObjectMovesToAScreenPointInTheViewsPlane)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 5);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    // These views look along y, z and x, so each of the three coordinate planes is used once as
    // the plane of movement.
    for (int view : { 1, 4, 2 }) {
        SCOPED_TRACE(view);
        controller->set_view(view);
        int x = 0;
        int y = 0;
        ASSERT_TRUE(control().get_object_screen_position(5, &x, &y));
        EXPECT_NEAR(x, 32, 1);
        EXPECT_NEAR(y, 32, 1);
        // From the centre at (32, 32) this is 16 pixels to the right and 16 up, so a swapped axis
        // or a wrong sign shows.
        ASSERT_TRUE(control().move_object_to(5, 48, 16));
        // The scene manager moves the object as the property says.
        double px = 0;
        double py = 0;
        double pz = 0;
        // move_object_to only writes the text of the property. The test reads the three numbers
        // back and applies them itself, since no scene manager runs here.
        ASSERT_EQ(std::swscanf(box->media->texts["position"].c_str(), L"%lf; %lf; %lf", &px, &py, &pz), 3);
        box->media->render_object->get_object3d()->PosChanged({ px, py, pz });
        ASSERT_TRUE(control().get_object_screen_position(5, &x, &y));
        EXPECT_NEAR(x, 48, 1);
        EXPECT_NEAR(y, 16, 1);
        // Back to the origin, because the next view expects the object in the centre again.
        box->media->render_object->get_object3d()->PosChanged({ 0, 0, 0 });
    }
    // The output pointers are null, which is allowed here as the identifier is unknown and there
    // is no position to report.
    EXPECT_FALSE(control().get_object_screen_position(42, nullptr, nullptr));
}

// Takes the manager through modes 1, 2 and 0 and then destroys the current scene, checking the
// controller after each step.
TEST_F(SceneController, ARenderManagerDrivesTheController)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(manager->get_scene_control(), &controller->control());
    RecordingMediaObject& image = media_object(rm::media_image);
    // An image has no 3D scene, so the manager refuses it.
    EXPECT_FALSE(manager->set_current_scene3d(&image));

    // Mode 1 finds the scene of composition B, shows it and fits the camera.
    RecordingMediaObject composition(rm::media_composition, { &image, scene_media });
    m_scene.composition_b = &composition;
    // Lets the manager see composition B before the mode asks for its scene.
    run_frames(1);
    ASSERT_TRUE(manager->set_3d_mode(1));
    EXPECT_EQ(controller->get_current_scene(), scene);
    EXPECT_TRUE(controller->view_shown());
    // The frames draw the view through its facet.
    controller->set_view(1);
    run_frames(2);
    // The test never calls render() itself, so a colour for the box shows that the frames drew the
    // view.
    EXPECT_GT(controller->colour_of(visible_of(box)), 0u);
    EXPECT_EQ(manager->pick(32, 32), 0) << "no picking in mode 1";

    // Mode 2 with a scene only stores the mode; picks then reach the controller.
    controller->hide_view();
    // Counts how often the composition was asked for its children. The same count afterwards shows
    // that mode 2 did not search for a scene.
    const int asked = composition.calls("children_array");
    ASSERT_TRUE(manager->set_3d_mode(2));
    EXPECT_EQ(manager->mode_3d(), 2);
    EXPECT_EQ(composition.calls("children_array"), asked);
    EXPECT_FALSE(controller->view_shown());
    controller->set_view(1);
    // The manager returns the media object's address as an integer, and 0 when nothing is picked.
    EXPECT_EQ(manager->pick(32, 32), reinterpret_cast<std::intptr_t>(box->media));

    // Mode 0 leaves the scene and hides the view.
    controller->show_view();
    ASSERT_TRUE(manager->set_3d_mode(0));
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    EXPECT_FALSE(controller->view_shown());

    // Destroying the current scene clears it before it goes.
    ASSERT_TRUE(manager->set_current_scene3d(scene_media));
    EXPECT_EQ(manager->destroy_render_object(scene_media), S_OK);
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    // The composition is a local object, so the fixture's scene must not keep its address beyond
    // this test.
    m_scene.composition_b = nullptr;
}

// The name mixes Cyrillic letters with an accented Latin one. Neither of the usual Cyrillic and
// Western single byte code pages has both, so a conversion through one of them would damage the
// name.
TEST_F(SceneController, APickLogsTheObjectsNameIntact)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    box->media->texts["_name"] = L"Куб \u00e9";
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    // Capturing starts just before the pick, after the scene and view are set up.
    kav::testing::TraceCapture capture;
    EXPECT_EQ(controller->pick(32, 32), box->media);
    EXPECT_NE(capture.text().find("RM: Picked name is Куб \u00e9\n"), std::string::npos) << capture.text();
}

TEST_F(SceneController, TheViewportRectangleIsTheCurrentViewports)
{
    // Filled with other values first, so a field that is not written fails its check.
    RECT rect { 1, 2, 3, 4 };
    ASSERT_TRUE(control().get_viewport_rect(&rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, k_width);
    EXPECT_EQ(rect.bottom, k_height);
}


/// The box of id 1 in the scene, selected (the tools' active object), seen in
/// view 1 on a view of 256 by 256 pixels, 16 units across.
class SceneTools : public SceneController {
protected:
    static constexpr long size = 256;
    // World units for one pixel: 16 / 256 = 0.0625. The expected distances in the tool tests are
    // multiples of it.
    static constexpr double pixel = 16.0 / size;

    // Room for the player's default mode of 1024 by 768.
    SceneTools()
    {
        // Set in the constructor because the window is sized before the body of a test runs. The
        // canvas test switches to 1024 by 768 inside this window.
        m_window_width = 1100;
        m_window_height = 900;
    }

    void SetUp() override
    {
        SceneController::SetUp();
        if (HasFatalFailure())
            return;
        // The mode is switched before the view is set, and the orthographic size is set after
        // set_view, which would otherwise replace it by a fitted one.
        ASSERT_TRUE(switch_mode(size, size));
        box = piece(rm::media_object3d, L"box.cfg", 1);
        ASSERT_NE(box, nullptr);
        manager->set_current_scene3d(scene_media);
        controller->set_view(1);
        controller->own_camera()->set_ortho_size(16, 16);
        ASSERT_TRUE(control().select(1));
    }

    // The tools only write texts. Tests use this object to apply a written value, or to give the
    // box a start value before a drag.
    rm::rmI3DObject* placed() { return box->media->render_object->get_object3d(); }

    // The control takes the distances by pointer. These are copies, so nothing it may write to
    // them reaches the caller.
    bool drag(int dx, int dy) { return control().drag(&dx, &dy); }

    // Reads a text such as "1.0; 2.0; 3.0": a number, one separator, the next number, until the
    // text ends. A property that was never written gives an empty list, so callers check the size
    // before they index.
    std::vector<double> written(const char* property)
    {
        std::vector<double> values;
        std::wstringstream in(box->media->texts[property]);
        for (double value = 0; in >> value;) {
            values.push_back(value);
            wchar_t separator = 0;
            in >> separator;
        }
        return values;
    }

    Piece* box = nullptr;
};

// Uses tool 2 for scaling, tool 3 for rotating and then an unknown tool, with the selection
// removed in between.
TEST_F(SceneTools, ScaleAndRotateWriteFromTheirStartValues)
{
    // Scale: the included axes of xy grow by -dy / 100.
    ASSERT_TRUE(control().begin_drag(2));
    EXPECT_TRUE(drag(0, -100));
    EXPECT_EQ(box->media->texts["scale"], L"2.000000; 2.000000; 1.000000");
    // Axis 3 is z. The new scale is 1 - 50 / 100 = 0.5, and x and y return to 1 because each drag
    // starts from the scale found by begin_drag, not from the last one written.
    control().set_axis(3);
    EXPECT_TRUE(drag(0, 50));
    EXPECT_EQ(box->media->texts["scale"], L"1.000000; 1.000000; 0.500000") << "from the start scale";

    // Rotate without movement writes the start rotation.
    const double s = std::sin(0.3);
    const double c = std::cos(0.3);
    placed()->RotationChanged({ 0, 0, s, c });
    // begin_drag reads the start rotation, so it has to come after RotationChanged.
    ASSERT_TRUE(control().begin_drag(3));
    EXPECT_TRUE(drag(0, 0));
    const std::vector<double> start = written("rotation");
    ASSERT_EQ(start.size(), 4u);
    EXPECT_NEAR(start[2], s, 1e-5);
    EXPECT_NEAR(start[3], c, 1e-5);
    // About z by 0.5 radians twice: the rotations accumulate.
    EXPECT_TRUE(drag(0, -50));
    EXPECT_TRUE(drag(0, -50));
    const std::vector<double> turned = written("rotation");
    ASSERT_EQ(turned.size(), 4u);
    EXPECT_NEAR(turned[0], 0, 1e-5);
    EXPECT_NEAR(turned[1], 0, 1e-5);
    // atan2 of z and w gives the half angle. Two drags of 0.5 radians turn by 1 in all, so the
    // half angle moves by 0.5 from its start of 0.3. The sign is left open.
    EXPECT_NEAR(std::fabs(std::atan2(turned[2], turned[3]) - 0.3), 0.5, 1e-4) << "two half turns of 0.25 about z";

    // Without an active object nothing is written.
    control().clear_selection();
    box->media->texts.clear();
    // The scale tool needs an active object, and begin_drag says so at once. The unknown tool
    // below is accepted and only its drag does nothing.
    EXPECT_FALSE(control().begin_drag(2));
    EXPECT_FALSE(drag(0, -100));
    EXPECT_TRUE(box->media->texts.empty());
    EXPECT_TRUE(control().begin_drag(9)) << "an unknown tool";
    EXPECT_FALSE(drag(1, 1));
}

// Checks both the written numbers and where the object appears once they are applied.
TEST_F(SceneTools, AMoveAlongAnAxisFollowsThePointerByItsPixels)
{
    control().set_axis(1);
    ASSERT_TRUE(control().begin_drag(1));
    // Only x is free, so the 7 pixels down are dropped and the 10 across give 10 x 0.0625 = 0.625
    // units.
    EXPECT_TRUE(drag(10, 7));
    const std::vector<double> moved = written("position");
    ASSERT_EQ(moved.size(), 3u);
    // The sign is left open here, as view 1 looks along -y and has world x running to the left.
    // The screen position below settles the direction: 128 + 10 = 138.
    EXPECT_NEAR(std::fabs(moved[0]), 10 * pixel, 1e-4) << "along x only";
    EXPECT_NEAR(moved[1], 0, 1e-6);
    EXPECT_NEAR(moved[2], 0, 1e-6);
    // Where the scene manager puts it, the object shows 10 pixels further right.
    placed()->PosChanged({ moved[0], moved[1], moved[2] });
    int x = 0;
    int y = 0;
    ASSERT_TRUE(control().get_object_screen_position(1, &x, &y));
    EXPECT_NEAR(x, 138, 1);
    EXPECT_NEAR(y, 128, 1);

    // The xz plane follows both directions; the moves add to the start position.
    placed()->PosChanged({ 0, 0, 0 });
    control().set_axis(6);
    ASSERT_TRUE(control().begin_drag(1));
    EXPECT_TRUE(drag(-5, 8));
    const std::vector<double> planar = written("position");
    ASSERT_EQ(planar.size(), 3u);
    EXPECT_NEAR(std::fabs(planar[0]), 5 * pixel, 1e-4);
    // 8 pixels down are -8 x 0.0625 = -0.5 units in z.
    EXPECT_NEAR(planar[2], -8 * pixel, 1e-4) << "screen y grows downwards";
}

// With a camera as the active object, the move tool works on the handle that the pick hit and
// writes to the camera's media object.
TEST_F(SceneTools, AMoveOfAPickedCameraEyeWritesTheCamerasPosition)
{
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_NE(camera, nullptr);
    // At 32 units over 256 pixels one pixel is 0.125 units, so the drag of 16 pixels below is 2
    // units.
    controller->own_camera()->set_ortho_size(32, 32);
    const auto [x, y] = screen_of(CalVector(0, 10, 0));
    // The pick comes before the selection because it decides that the eye, and not the target, is
    // the handle in use.
    ASSERT_EQ(controller->pick(static_cast<int>(x), static_cast<int>(y)), camera->media);
    ASSERT_TRUE(control().select(2));
    box->media->texts.clear();
    control().set_axis(1);
    ASSERT_TRUE(control().begin_drag(1));
    EXPECT_TRUE(drag(-16, 0));
    // The eye's handle moves, not the box.
    EXPECT_EQ(camera->media->texts["position"], L"2.000000; 10.000000; 0.000000");
    EXPECT_TRUE(box->media->texts.empty());
}

// Tool 4 zooms by changing the orthographic size and tool 5 pans. Neither is checked through a
// property, only through the camera and the screen position.
TEST_F(SceneTools, ZoomAndPanMoveTheView)
{
    yarro3d::icamera* camera = controller->own_camera();
    struct Case {
        const char* name;
        float width;
        float height;
        int dx;
        int dy;
        float new_width;
        float new_height;
    };
    // Both growing cases move the pointer by 30 in sum. At 400 by 300 that is a tenth more, 440 by
    // 330. At 30 by 15 it is a fifth, 36 by 18, where 30 whole units would triple the height. The
    // ratio of the sides is kept, and a step that would go below zero leaves the size alone.
    const Case cases[] = { { "grows", 400, 300, 10, 20, 440, 330 }, { "would turn negative", 400, 300, -250, -250, 400, 300 },
        { "small sizes zoom slower", 30, 15, 20, 10, 36, 18 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->set_ortho_size(c.width, c.height);
        ASSERT_TRUE(control().begin_drag(4));
        EXPECT_TRUE(drag(c.dx, c.dy));
        EXPECT_NEAR(camera->get_ortho_width(), c.new_width, 1e-3);
        EXPECT_NEAR(camera->get_ortho_height(), c.new_height, 1e-3);
    }

    // Pan: the scene follows the pointer.
    camera->set_ortho_size(16, 16);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(control().get_object_screen_position(1, &x, &y));
    ASSERT_TRUE(control().begin_drag(5));
    EXPECT_TRUE(drag(8, -4));
    int panned_x = 0;
    int panned_y = 0;
    ASSERT_TRUE(control().get_object_screen_position(1, &panned_x, &panned_y));
    EXPECT_NEAR(panned_x, x + 8, 1);
    EXPECT_NEAR(panned_y, y - 4, 1);
}

// Uses a perspective camera given to the scene, since the axis views are orthographic and would
// zoom by size instead.
TEST_F(SceneTools, APerspectiveZoomStopsShortOfTheTarget)
{
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    yarro3d::iloadable* made = objects->create_camera();
    void* out = nullptr;
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_icamera, &out));
    // Kept in its own variable because out is reused below for the ibase pointer.
    auto* own = static_cast<yarro3d::icamera*>(out);
    own->set_up(CalVector(0, 0, 1));
    own->set_eye(CalVector(0, -10, 0));
    own->look_at(CalVector(0, 0, 0));
    own->set_perspective(1.0f, 1.0f, 1.0f, 100.0f);
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_ibase, &out));
    scene->scene()->set_camera(static_cast<yarro3d::ibase*>(out));
    // View 6 looks through the scene's camera, so the zoom moves that camera itself.
    controller->set_view(6);
    ASSERT_EQ(controller->camera_in_use(), own);
    ASSERT_TRUE(control().begin_drag(4));
    // 300 pixels bring the eye 3 units nearer, from 10 to 7 units before the target.
    EXPECT_TRUE(drag(0, -300));
    expect_near(own->get_eye(), CalVector(0, -7, 0));
    // At the same rate this would be 50 units, far past the target. The eye stops 1.1 units short
    // of it, so the viewing direction never turns over.
    EXPECT_TRUE(drag(0, -5000));
    expect_near(own->get_eye(), CalVector(0, -1.1f, 0));
    // The scene lets go of the camera before it is destroyed, and out still holds its ibase
    // pointer from above.
    scene->scene()->set_camera(nullptr);
    objects->destroy_object(static_cast<yarro3d::ibase*>(out));
}

// Places points by fractions of the gizmo's length and asks which part lies under each one.
TEST_F(SceneTools, TheGizmoIsHitByItsAxesAndPlanes)
{
    // Drawing sizes the gizmo: 75 pixels of the view.
    rendered();
    const float gizmo = controller->gizmo_size();
    // 75 x 0.0625 = 4.6875 units.
    EXPECT_NEAR(gizmo, 75 * pixel, 1e-4);
    const auto hit = [&](const CalVector& point) {
        const auto [x, y] = screen_of(point);
        int px = static_cast<int>(x);
        int py = static_cast<int>(y);
        return control().hit_test_gizmo(&px, &py);
    };
    // In view 1 the x axis runs across the screen and z up it; y points away.
    struct Case {
        const char* name;
        CalVector point;
        int part;
    };
    // 0.6 of the length is 45 pixels from the centre, well on the axis, and 1.3 is about 97
    // pixels, past the end at 75. Part 6 is the same number that set_axis takes for the xz plane.
    const Case cases[] = { { "x axis", { 0.6f * gizmo, 0, 0 }, 1 }, { "z axis", { 0, 0, 0.6f * gizmo }, 3 },
        { "xz plane", { 0.9f * gizmo, 0, 0.9f * gizmo }, 6 }, { "beyond the end", { 1.3f * gizmo, 0, 0 }, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hit(c.point), c.part);
        // Each hit test also stores its result as the hot axis, which the drawing then highlights.
        EXPECT_EQ(controller->hot_axis(), c.part);
    }
    // The last case left the hot axis at 0. It is set to 3 again so that the miss below can be
    // seen to reset it.
    EXPECT_EQ(hit(CalVector(0, 0, 0.6f * gizmo)), 3);
    int far_x = 1;
    int far_y = 1;
    EXPECT_EQ(control().hit_test_gizmo(&far_x, &far_y), 0) << "far from the gizmo";
    EXPECT_EQ(controller->hot_axis(), 0);
    control().clear_selection();
    EXPECT_EQ(hit(CalVector(0.6f * gizmo, 0, 0)), 0) << "no active object";
}

// Tells the parts by colour: 0xFFEAEA00 is the highlight, 0xFFC80000 is x and 0xFF0000AA is z. A
// highlighted part must have no pixel left in its own colour.
TEST_F(SceneTools, TheGizmoIsDrawnInItsColoursOverTheScene)
{
    const auto count = [](const std::vector<D3DCOLOR>& pixels, D3DCOLOR colour) {
        return std::count(pixels.begin(), pixels.end(), colour);
    };
    // The tool axis xy: x highlighted, y (pointing away) a dot, z in its colour.
    const std::vector<D3DCOLOR> xy = rendered();
    EXPECT_GT(count(xy, 0xFFEAEA00), 0);
    EXPECT_EQ(count(xy, 0xFFC80000), 0);
    EXPECT_GT(count(xy, 0xFF0000AA), 0);
    // The hot axis wins over the tool axis.
    control().set_axis(3);
    const auto [zx, zy] = screen_of(CalVector(0.6f * controller->gizmo_size(), 0, 0));
    int px = static_cast<int>(zx);
    int py = static_cast<int>(zy);
    ASSERT_EQ(control().hit_test_gizmo(&px, &py), 1);
    const std::vector<D3DCOLOR> hot = rendered();
    EXPECT_GT(count(hot, 0xFFEAEA00), 0);
    EXPECT_EQ(count(hot, 0xFFC80000), 0);
    EXPECT_GT(count(hot, 0xFF0000AA), 0);
    // Nothing hot: z highlighted, x in its colour; drawn over the box, the depth test back on after.
    int far_x = 1;
    int far_y = 1;
    // A hit test in the empty corner clears the hot axis, and the tool axis decides again.
    control().hit_test_gizmo(&far_x, &far_y);
    DWORD z_enable = 0;
    const std::vector<D3DCOLOR> tool = drawn([&](IDirect3DDevice8* d3d) {
        controller->render();
        // Read inside the same callback, straight after render(), before anything else can change
        // the state.
        d3d->GetRenderState(D3DRS_ZENABLE, &z_enable);
    });
    EXPECT_GT(count(tool, 0xFFC80000), 0);
    EXPECT_EQ(count(tool, 0xFF0000AA), 0);
    EXPECT_GT(count(tool, 0xFFEAEA00), 0);
    EXPECT_EQ(z_enable, static_cast<DWORD>(TRUE));
    // The letter stands beyond the axis's end: some of x's colour more than 8 pixels past it.
    const auto [ox, oy] = screen_of(CalVector(0, 0, 0));
    const auto [ex, ey] = screen_of(CalVector(controller->gizmo_size(), 0, 0));
    // The axis runs from (ox, oy) to (ex, ey) on screen, about 75 pixels. The loop below projects
    // each pixel on this direction, which gives its distance along the axis, and counts those
    // beyond length + 8.
    const float length = std::hypot(ex - ox, ey - oy);
    ASSERT_GT(length, 70.0f);
    long beyond = 0;
    for (long y = 0; y < size; ++y)
        for (long x = 0; x < size; ++x)
            if (at(tool, x, y, size) == 0xFFC80000
                && ((static_cast<float>(x) - ox) * (ex - ox) + (static_cast<float>(y) - oy) * (ey - oy)) / length > length + 8)
                ++beyond;
    EXPECT_GT(beyond, 0);
}

// Draws a dashed selection rectangle and two highlight rectangles, samples single pixels and then
// turns them off one after the other.
TEST_F(SceneTools, OverlaysAreDrawnOverTheViewAndLeaveTheStatesAsTheyWere)
{
    EXPECT_TRUE(control().set_selection_rect(1, 4, 4, 44, 24));
    EXPECT_TRUE(controller->view_shown()) << "an overlay shows the view";
    const RECT highlights[] = { { 20, 40, 30, 50 }, { 40, 40, 50, 50 } };
    EXPECT_TRUE(control().set_highlight_rects(1, highlights, 2));
    DWORD cull_after = 0;
    DWORD z_after = 0;
    const std::vector<D3DCOLOR> pixels = drawn([&](IDirect3DDevice8* d3d) {
        controller->render();
        yarro3d::irenderer* renderer = get_irenderer();
        // The states are set to known values right before the overlays are drawn, through the
        // renderer and not the device, and read back from the device afterwards.
        renderer->set_render_state(D3DRS_CULLMODE, D3DCULL_CW);
        renderer->set_render_state(D3DRS_ZENABLE, TRUE);
        controller->draw_overlays();
        d3d->GetRenderState(D3DRS_CULLMODE, &cull_after);
        d3d->GetRenderState(D3DRS_ZENABLE, &z_after);
    });
    EXPECT_EQ(cull_after, static_cast<DWORD>(D3DCULL_CW));
    EXPECT_EQ(z_after, static_cast<DWORD>(TRUE));
    // A line on a pixel edge lights the pixels on one side or the other.
    const auto near = [&](long x, long y, bool across, D3DCOLOR colour) {
        return at(pixels, x, y, size) == colour || at(pixels, across ? x : x - 1, across ? y - 1 : y, size) == colour;
    };
    // The top edge: white dashes from 4 to 9 and 14 to 19, black between.
    EXPECT_TRUE(near(6, 4, true, 0xFFFFFFFF));
    EXPECT_TRUE(near(16, 4, true, 0xFFFFFFFF));
    EXPECT_TRUE(near(11, 4, true, 0xFF000000));
    // Counted upwards from the bottom at 24, white runs to 19, black to 14 and white to 9. So 12
    // is white and 17 is black.
    EXPECT_TRUE(near(4, 12, false, 0xFFFFFFFF)) << "the left edge, from its bottom up";
    EXPECT_TRUE(near(4, 17, false, 0xFF000000));
    // Highlights filled white with a black outline.
    EXPECT_EQ(at(pixels, 25, 45, size), 0xFFFFFFFFu);
    EXPECT_EQ(at(pixels, 45, 45, size), 0xFFFFFFFFu);
    EXPECT_TRUE(near(25, 40, true, 0xFF000000));

    // A new list replaces the old; both off draws nothing of them.
    EXPECT_TRUE(control().set_highlight_rects(1, highlights, 1));
    // With a count of 1 the second rectangle is no longer in the list, and its centre shows the
    // view again.
    EXPECT_NE(at(rendered(), 45, 45, size), 0xFFFFFFFFu);
    control().set_selection_rect(0, 4, 4, 44, 24);
    // A null list goes with a count of 0 when the highlights are turned off.
    control().set_highlight_rects(0, nullptr, 0);
    const std::vector<D3DCOLOR> plain = rendered();
    EXPECT_NE(at(plain, 25, 45, size), 0xFFFFFFFFu);
    EXPECT_NE(at(plain, 11, 4, size), 0xFF000000u);
}

// The canvas callback of the test below. The user value carries the scene control's address,
// through which it gets the device context.
int paint_text(std::uintptr_t user)
{
    auto* control = reinterpret_cast<rm::rmISceneControl*>(user);
    HDC dc = control->begin_canvas_paint();
    // Without a context nothing is painted, and -1 reaches the test as the result in place of 7.
    if (!dc)
        return -1;
    // Without antialiasing the text has only pure red pixels, so the test can search for the exact
    // colour. The negative height asks for a character height of 40 pixels.
    HFONT font = CreateFontA(-40, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, "Arial");
    HGDIOBJ old_font = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 0, 0));
    // Keeps the surroundings of the letters unpainted, which the test needs to see the view
    // through the canvas.
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 100, 40, L"Kav", 3);
    // GDI does not delete a font that is still selected, so the old one goes back into the context
    // first.
    SelectObject(dc, old_font);
    DeleteObject(font);
    control->end_canvas_paint();
    // An arbitrary value the test recognises when paint_canvas passes it on.
    return 7;
}

// Paints the same text in two display modes, finds its bounds in the back buffer and compares
// them, then clears the canvas.
TEST_F(SceneTools, TheCanvasShowsWhatACallbackPaintsAtTheSamePlaceOnEveryViewSize)
{
    EXPECT_EQ(control().paint_canvas(nullptr), 0) << "no callback: only clears";
    EXPECT_TRUE(control().set_canvas_callback(paint_text, reinterpret_cast<std::uintptr_t>(&control())));
    controller->show_view();
    EXPECT_TRUE(control().show_canvas(true));
    EXPECT_TRUE(control().show_canvas(true));
    // The lowest 32 bit integer, one below the layer of the view. Showing the canvas twice must
    // still leave one entry in it.
    std::shared_ptr<zel::Layer> layer = manager->get_layer(static_cast<std::int32_t>(0x80000000u), false);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->get_list().size(), 1u);

    struct Box {
        // The limits start crossed, so the first red pixel sets all four, and a right of -1 means
        // no text was found.
        long left = 100000;
        long top = 100000;
        long right = -1;
        long bottom = -1;
    };
    std::vector<Box> boxes;
    for (auto [width, height] : { std::pair { 1024L, 768L }, std::pair { 800L, 600L } }) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(switch_mode(width, height));
        int painted = 0;
        std::vector<D3DCOLOR> pixels;
        // Painting, drawing and reading happen in one call on the render thread, so no other frame
        // comes between them.
        on_render_thread([&] {
            painted = control().paint_canvas(nullptr);
            std::shared_ptr<zel::RenderDevice> device = manager->get_device();
            device->begin_frame(false, 0, 0, 0, 0);
            // Draws the layers through the manager and not through the controller, as the canvas
            // reaches the screen by its own layer.
            manager->Render(0, *device);
            IDirect3DDevice8* d3d = get_irenderer()->get_device();
            IDirect3DSurface8* back = nullptr;
            d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
            pixels = d3d8_test::read_surface(back);
            back->Release();
        });
        EXPECT_EQ(painted, 7) << "the callback's result";
        // Also shows that the switch took effect, since the count has to match the new size.
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width * height));
        Box box;
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x)
                if (pixels[static_cast<std::size_t>(y * width + x)] == 0xFFFF0000) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x);
                    box.bottom = std::max(box.bottom, y);
                }
        ASSERT_GE(box.right, 0) << "the text is shown";
        // The text starts at (100, 40). The glyphs may begin a little after that because of the
        // font's own spacing, so up to 20 pixels are allowed.
        EXPECT_GE(box.left, 100);
        EXPECT_LT(box.left, 120);
        EXPECT_GE(box.top, 40);
        EXPECT_LT(box.top, 60);
        // Where nothing was painted the view shows through: its grey, not the canvas's black.
        const D3DCOLOR corner = pixels[static_cast<std::size_t>((height - 3) * width + width - 3)];
        EXPECT_TRUE(d3d8_test::near_color(corner, 0xFFAAAAAA, 2) || (corner & 0xFFFFFF) > 0x404040)
            << std::hex << corner;
        boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 2u);
    // The bounds are in pixels of the screen, so equal numbers mean that the canvas is not scaled
    // with the view.
    EXPECT_EQ(boxes[0].left, boxes[1].left);
    EXPECT_EQ(boxes[0].top, boxes[1].top);
    EXPECT_EQ(boxes[0].bottom, boxes[1].bottom);

    // Cleared, the canvas shows nothing.
    std::vector<D3DCOLOR> cleared;
    // Without a callback paint_canvas only clears and returns 0. The empty begin and end that
    // follow must not bring the old text back.
    control().set_canvas_callback(nullptr, 0);
    on_render_thread([&] {
        EXPECT_EQ(control().paint_canvas(nullptr), 0);
        control().begin_canvas_paint();
        control().end_canvas_paint();
        std::shared_ptr<zel::RenderDevice> device = manager->get_device();
        device->begin_frame(false, 0, 0, 0, 0);
        manager->Render(0, *device);
        IDirect3DDevice8* d3d = get_irenderer()->get_device();
        IDirect3DSurface8* back = nullptr;
        d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        cleared = d3d8_test::read_surface(back);
        back->Release();
    });
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0xFFFF0000u), 0);
    // One call takes the canvas out of its layer, although it was shown twice.
    EXPECT_TRUE(control().show_canvas(false));
    EXPECT_EQ(layer->get_list().size(), 0u);
}


}
}
