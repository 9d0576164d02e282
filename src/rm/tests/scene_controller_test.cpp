// The 3D scene controller and its edit handles on zel's Direct3D 8 device with
// the real 3D engine, over small Cal3D boxes, a camera and a light stored in
// the module.
#include "src/rm/tests/render_manager_fixture.h"

#include "outside/plix/plix_object_resolver.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "src/rm/camera.h"
#include "src/rm/edit_handle.h"
#include "src/rm/group3d.h"
#include "src/rm/lights.h"
#include "src/rm/object3d.h"
#include "src/rm/scene3d.h"
#include "src/rm/scene_controller.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/zel/layer.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/tests/cal3d_files.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace rm_test {
namespace {

namespace fs = std::filesystem;
using plix_test::Test3DProperties;
using plix_test::TestCamera;
using plix_test::TestSource;

/// A closed box of one submesh on the skeleton's root bone.
std::string box_mesh(const fs::path& path, CalVector min, CalVector max)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    submesh->reserve(8, 1, 12, 0);
    submesh->setCoreMaterialThreadId(0);
    for (int v = 0; v < 8; ++v) {
        CalCoreSubmesh::Vertex vertex;
        vertex.position = CalVector((v & 1) ? max.x : min.x, (v & 2) ? max.y : min.y, (v & 4) ? max.z : min.z);
        vertex.normal = vertex.position - (min + max) * 0.5f;
        vertex.normal.normalize();
        vertex.collapseId = -1;
        vertex.faceCollapseCount = 0;
        vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { 0, 1.0f });
        submesh->setVertex(v, vertex);
        submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { 0, 0 });
    }
    // Two triangles a side, both windings, so that the box shows and picks from anywhere.
    const int sides[6][4] = { { 0, 2, 6, 4 }, { 1, 5, 7, 3 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 }, { 0, 1, 3, 2 }, { 4, 6, 7, 5 } };
    submesh->reserve(8, 1, 24, 0);
    int f = 0;
    for (const auto& side : sides)
        for (const auto& [a, b, c] : { std::array { side[0], side[1], side[2] }, std::array { side[0], side[2], side[3] },
                 std::array { side[0], side[2], side[1] }, std::array { side[0], side[3], side[2] } }) {
            CalCoreSubmesh::Face face;
            face.vertexId[0] = a;
            face.vertexId[1] = b;
            face.vertexId[2] = c;
            submesh->setFace(f++, face);
        }
    mesh->addCoreSubmesh(submesh);
    CalSaver::saveCoreMesh(path.string(), mesh.get());
    return cal3d_files::bytes_of(path);
}

/// The scene manager's identifiers, as the test hands them out.
class TestResolver final : public plix::plixIObjectResolver {
public:
    plix::plixIMediaObject* media_by_id(int id) override
    {
        auto found = media.find(id);
        return found == media.end() ? nullptr : found->second;
    }
    std::map<int, plix::plixIMediaObject*> media;
};

/// The render manager's controller over a scene of the module: boxes, a group
/// of two boxes, a camera and a light.
class SceneController : public RenderManager {
protected:
    SceneController()
    {
        const fs::path folder = fs::temp_directory_path() / ("rm-controller-" + std::to_string(getpid()));
        fs::create_directories(folder);
        add("body.csf",
            cal3d_files::skeleton_file(folder / "body.csf", { cal3d_files::Bone { "root", -1, CalVector(0, 0, 0) } }));
        add("box.cmf", box_mesh(folder / "box.cmf", CalVector(-1, -1, -1), CalVector(1, 1, 1)));
        add("plain.crf", cal3d_files::material_file(folder / "plain.crf", {}, CalCoreMaterial::Color { 255, 128, 64, 255 }));
        fs::remove_all(folder);
        add("box.cfg", "skeleton = body.csf\nmesh = box.cmf\nmaterial = plain.crf\n");
        add("pair.scn", "object3d = box.cfg\nobject3d = box.cfg\n");
        add("eye.cam", "<camera fov=\"60\" eye_y=\"10\"/>");
        add("one.lgx", "type = point\nposz = 10\n");
    }

    void add(const char* name, std::string data) { m_extra_entries.push_back({ name, std::move(data) }); }

    void SetUp() override
    {
        RenderManager::SetUp();
        if (HasFatalFailure())
            return;
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        controller = manager->scene_controller();
        ASSERT_NE(controller, nullptr);
        scene_media = &media_object(rm::media_scene3d);
        ASSERT_EQ(manager->create_render_object(scene_media), S_OK);
        scene = dynamic_cast<rm::rmScene3D*>(scene_media->render_object);
        ASSERT_TRUE(scene && scene->scene());
        manager->set_controller_value(&resolver);
    }

    void TearDown() override
    {
        for (const auto& media : m_media) {
            if (media->render_object) {
                EXPECT_EQ(manager->destroy_render_object(media.get()), S_OK);
            }
        }
        RenderManager::TearDown();
    }

    RecordingMediaObject& media_object(std::uint16_t type)
    {
        m_media.push_back(std::make_unique<RecordingMediaObject>(type));
        return *m_media.back();
    }

    struct Piece {
        TestSource source;
        Test3DProperties properties;
        TestCamera camera;
        RecordingMediaObject* media = nullptr;
    };

    /// A loaded child of the scene, known to the resolver under id; null when it did not load.
    Piece* piece(std::uint16_t type, const wchar_t* name, int id)
    {
        m_pieces.push_back(std::make_unique<Piece>());
        Piece& made = *m_pieces.back();
        made.source.text = name;
        made.properties.scene_object = scene_media;
        made.media = &media_object(type);
        made.media->source_object = &made.source;
        made.media->properties_3d_object = &made.properties;
        made.media->camera_object = &made.camera;
        scene_media->add_child(made.media);
        resolver.media[id] = made.media;
        if (manager->create_render_object(made.media) != S_OK || !made.media->render_object)
            return nullptr;
        if (!made.media->render_object->get_loadable()->load())
            return nullptr;
        // As when the scene's composition becomes current: the scene takes its objects in.
        scene->scene()->update();
        return &made;
    }

    yarro3d::ivisibleobject* visible_of(Piece* made)
    {
        auto* object = dynamic_cast<rm::rm3DObject*>(made->media->render_object);
        return object ? object->visible() : nullptr;
    }

    rm::rmISceneControl& control() { return *manager->get_scene_control(); }

    /// Where the controller's camera shows a world point.
    std::pair<float, float> screen_of(const CalVector& point)
    {
        yarro3d::iviewport* viewport = get_ivplib()->get_current_viewport();
        float out[4] {};
        const _matrix3d unit;
        controller->camera_in_use()->project_point(out, point, &unit, static_cast<float>(viewport->get_width()),
            static_cast<float>(viewport->get_height()));
        return { out[0], out[1] };
    }

    /// The back buffer after the function drew into it on the render thread.
    std::vector<D3DCOLOR> drawn(const std::function<void(IDirect3DDevice8*)>& draw)
    {
        std::vector<D3DCOLOR> pixels;
        on_render_thread([&] {
            IDirect3DDevice8* d3d = get_irenderer()->get_device();
            d3d->BeginScene();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, marker, 1.0f, 0);
            draw(d3d);
            d3d->EndScene();
            IDirect3DSurface8* back = nullptr;
            d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
            pixels = d3d8_test::read_surface(back);
            back->Release();
        });
        return pixels;
    }

    std::vector<D3DCOLOR> rendered()
    {
        return drawn([this](IDirect3DDevice8*) { controller->render(); });
    }

    static D3DCOLOR at(const std::vector<D3DCOLOR>& pixels, long x, long y) { return pixels.at(y * k_width + x); }

    static constexpr D3DCOLOR marker = 0xFF102030;
    rm::rm3DSceneController* controller = nullptr;
    RecordingMediaObject* scene_media = nullptr;
    rm::rmScene3D* scene = nullptr;
    TestResolver resolver;
    std::vector<std::unique_ptr<Piece>> m_pieces;
    std::vector<std::unique_ptr<RecordingMediaObject>> m_media;
};

void expect_near(const CalVector& a, const CalVector& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

CalVector direction_of(yarro3d::icamera* camera)
{
    CalVector along = camera->get_at() - camera->get_eye();
    along.normalize();
    return along;
}

TEST_F(SceneController, ANewControllerIsInTheOwnCameraViewAndDrawsNothingWithoutAScene)
{
    EXPECT_EQ(controller->get_view(), 6);
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    EXPECT_FALSE(controller->view_shown());
    const std::vector<D3DCOLOR> before = rendered();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](D3DCOLOR c) { return c == marker; }));

    // With a scene, an axis view covers the viewport with its background and grid.
    ASSERT_TRUE(manager->set_current_scene3d(scene_media));
    EXPECT_EQ(controller->get_current_scene(), scene);
    ASSERT_NE(piece(rm::media_object3d, L"box.cfg", 1), nullptr);
    EXPECT_TRUE(controller->set_view(4));
    const std::vector<D3DCOLOR> after = rendered();
    EXPECT_EQ(std::count(after.begin(), after.end(), marker), 0);
    EXPECT_GT(std::count(after.begin(), after.end(), 0xFFAAAAAAu), 0);
}

TEST_F(SceneController, EachAxisViewLooksAlongItsAxisFittedToTheScene)
{
    ASSERT_NE(piece(rm::media_object3d, L"box.cfg", 1), nullptr);
    manager->set_current_scene3d(scene_media);
    struct Case {
        int view;
        CalVector along;
        CalVector up;
    };
    const Case cases[] = { { 0, { 0, 1, 0 }, { 0, 0, 1 } }, { 1, { 0, -1, 0 }, { 0, 0, 1 } },
        { 2, { 1, 0, 0 }, { 0, 0, 1 } }, { 3, { -1, 0, 0 }, { 0, 0, 1 } }, { 4, { 0, 0, -1 }, { 0, 1, 0 } },
        { 5, { 0, 0, 1 }, { 0, -1, 0 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ASSERT_TRUE(control().set_view(c.view));
        yarro3d::icamera* camera = controller->camera_in_use();
        ASSERT_EQ(camera, controller->own_camera());
        expect_near(direction_of(camera), c.along);
        expect_near(camera->get_up(), c.up);
        // The target on the box's near face, the eye 10 in front of it; the
        // square box fills the height of the square viewport.
        expect_near(camera->get_at(), c.along * -1.0f);
        expect_near(camera->get_eye(), c.along * -11.0f);
        EXPECT_EQ(camera->get_projection_mode(), 1);
        EXPECT_NEAR(camera->get_ortho_width(), 2.0f, 1e-4);
        EXPECT_NEAR(camera->get_ortho_height(), 2.0f, 1e-4);
    }
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const float step = rm::rm3DSceneController::grid_step(c.width);
        EXPECT_NEAR(step, c.step, c.step * 1e-4);
        EXPECT_EQ(rm::rm3DSceneController::fine_colour(c.width, step), c.fine);
        EXPECT_EQ(rm::rm3DSceneController::coarse_colour(c.width, step), c.coarse);
    }
    EXPECT_EQ(rm::rm3DSceneController::grid_step(0), 0.0f);
    EXPECT_EQ(rm::rm3DSceneController::grid_step(INFINITY), 0.0f);

    // Drawn: 10.5 units across 64 pixels, a coarse line on x = 0 at the
    // centre, fine lines every unit, the background between.
    manager->set_current_scene3d(scene_media);
    controller->set_view(4);
    yarro3d::icamera* camera = controller->own_camera();
    camera->set_eye(CalVector(0, 0, 50));
    camera->look_at(CalVector(0, 0, 0));
    camera->set_up(CalVector(0, 1, 0));
    camera->set_ortho_size(10.5f, 10.5f);
    const std::vector<D3DCOLOR> pixels = rendered();
    const long row = 23;
    std::vector<long> coarse;
    std::vector<long> fine;
    for (long x = 0; x < k_width; ++x) {
        if (at(pixels, x, row) == 0xFF464646)
            coarse.push_back(x);
        if (at(pixels, x, row) == 0xFF838383)
            fine.push_back(x);
    }
    ASSERT_FALSE(coarse.empty());
    EXPECT_LE(std::abs(coarse.front() - 32), 1);
    EXPECT_LE(std::abs(coarse.back() - 32), 1);
    ASSERT_GE(fine.size(), 8u);
    for (long x : fine) {
        const float units = (static_cast<float>(x) + 0.5f - 32) * 10.5f / 64;
        EXPECT_NEAR(units, std::round(units), 0.2f) << x;
    }
    EXPECT_EQ(at(pixels, 35, row), 0xFFAAAAAAu);
}

TEST_F(SceneController, APickOnEmptySpaceFindsNothingAndKeepsTheSelection)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 7);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    controller->own_camera()->set_ortho_size(8, 8);
    ASSERT_TRUE(control().select(7));
    // In the corner of the view there is nothing; the box fills the middle.
    EXPECT_EQ(controller->pick(1, 1), nullptr);
    EXPECT_EQ(controller->selection(), (std::set<yarro3d::ivisibleobject*> { visible_of(box) }));
    EXPECT_EQ(controller->active_object(), box->media);
    EXPECT_EQ(controller->pick(32, 32), box->media);
}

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
    ASSERT_NE(controller->target_of(eye), nullptr);
    // Looking along -y from beyond the eye at y = 10: the eye is in front of the box.
    const auto [x, y] = screen_of(CalVector(0, 10, 0));
    EXPECT_EQ(controller->pick(static_cast<int>(x), static_cast<int>(y)), camera->media);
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

TEST_F(SceneController, MarkersFollowTheScenesLightsAndCamerasAndWidenItsBounds)
{
    Piece* lights = piece(rm::media_lights, L"one.lgx", 1);
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_TRUE(lights && camera);
    manager->set_current_scene3d(scene_media);
    const _box3d bounds = controller->scene_bounds();
    EXPECT_EQ(controller->marker_count(), 3u) << "a light, a camera's eye and target";
    EXPECT_GE(bounds.max.z, 10.0f) << "the light";
    EXPECT_GE(bounds.max.y, 10.0f) << "the camera's eye";
    auto* light_object = dynamic_cast<rm::rmLights*>(lights->media->render_object);
    rm::rmEditHandle* light = controller->marker_of(light_object->lights().at(0));
    ASSERT_NE(light, nullptr);
    expect_near(light->edit()->get_position(), CalVector(0, 0, 10));
    EXPECT_EQ(light->edit()->owner(), lights->media);

    // A camera that goes takes its handles along; another scene forgets them all.
    EXPECT_EQ(manager->destroy_render_object(camera->media), S_OK);
    controller->scene_bounds();
    EXPECT_EQ(controller->marker_count(), 1u);
    controller->set_current_scene(nullptr);
    EXPECT_EQ(controller->marker_count(), 0u);
}

TEST_F(SceneController, SelectingAGroupSelectsItsMembers)
{
    Piece* group = piece(rm::media_group3d, L"pair.scn", 3);
    Piece* box = piece(rm::media_object3d, L"box.cfg", 4);
    ASSERT_TRUE(group && box);
    yarro3d::igroup3d* engine_group = dynamic_cast<rm::rm3DGroup*>(group->media->render_object)->group();
    ASSERT_EQ(engine_group->get_members(nullptr), 2);
    std::vector<yarro3d::ibase*> members(2);
    engine_group->get_members(&members);
    std::set<yarro3d::ivisibleobject*> expected;
    for (yarro3d::ibase* member : members) {
        void* out = nullptr;
        ASSERT_TRUE(member->query_interface(&yarro3d::iid_ivisibleobject, &out));
        expected.insert(static_cast<yarro3d::ivisibleobject*>(out));
    }

    // Selecting makes the object's scene current.
    EXPECT_EQ(controller->get_current_scene(), nullptr);
    EXPECT_TRUE(control().select(3));
    EXPECT_EQ(controller->get_current_scene(), scene);
    EXPECT_EQ(controller->selection(), expected);
    EXPECT_TRUE(control().select(4));
    EXPECT_EQ(controller->selection().size(), 3u);
    EXPECT_TRUE(control().deselect(3));
    EXPECT_EQ(controller->selection(), (std::set<yarro3d::ivisibleobject*> { visible_of(box) }));
    EXPECT_EQ(controller->active_object(), box->media) << "another object stays active";
    EXPECT_TRUE(control().deselect(4));
    EXPECT_TRUE(controller->selection().empty());
    EXPECT_EQ(controller->active_object(), nullptr);
    EXPECT_FALSE(control().select(99)) << "an identifier the resolver does not know";
    manager->set_controller_value(nullptr);
    EXPECT_FALSE(control().select(4)) << "no resolver";
}

TEST_F(SceneController, TheSelectionIsDrawnWhiteAndOtherObjectsInThePalette)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    const auto count = [](const std::vector<D3DCOLOR>& pixels, D3DCOLOR colour) {
        return std::count(pixels.begin(), pixels.end(), colour);
    };
    const std::vector<D3DCOLOR> plain = rendered();
    EXPECT_EQ(controller->colour_of(visible_of(box)), 0xFFB01A1Au) << "the first colour of the palette";
    EXPECT_GT(count(plain, 0xFFB01A1A), 0);
    EXPECT_EQ(count(plain, 0xFFFFFFFF), 0);
    ASSERT_TRUE(control().select(1));
    const std::vector<D3DCOLOR> selected = rendered();
    EXPECT_GT(count(selected, 0xFFFFFFFF), 0);
    EXPECT_EQ(count(selected, 0xFFB01A1A), 0);
}

TEST_F(SceneController, ShowingTheViewTwicePutsItIntoItsLayerOnce)
{
    const auto entries = [this] {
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
    controller->hide_view();
    controller->hide_view();
    EXPECT_EQ(entries(), 0);
}

TEST_F(SceneController, CameraHandlesWriteTheirPlacesInTheCLocale)
{
    Piece* camera = piece(rm::media_camera, L"eye.cam", 2);
    ASSERT_NE(camera, nullptr);
    auto* engine_camera = dynamic_cast<rm::rmCamera*>(camera->media->render_object)->camera();
    rm::rmCameraEyeHandle eye(camera->media, engine_camera);
    rm::rmCameraTargetHandle target(camera->media, engine_camera);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : { "C", "de_DE.UTF-8" }) {
        SCOPED_TRACE(locale);
        if (!std::setlocale(LC_ALL, locale)) {
            std::setlocale(LC_ALL, previous.c_str());
            GTEST_SKIP() << "the locale " << locale << " is not installed (scripts/setup.sh makes it)";
        }
        char comma[32];
        std::snprintf(comma, sizeof comma, "%f", 1.5);
        if (std::string(locale) != "C") {
            EXPECT_STREQ(comma, "1,500000") << "the locale writes decimal commas";
        }
        eye.set_position(CalVector(1, 2, 3));
        target.set_position(CalVector(-0.5f, 0, 1e6f));
        std::setlocale(LC_ALL, previous.c_str());
        EXPECT_EQ(camera->media->texts["position"], L"1.000000; 2.000000; 3.000000");
        EXPECT_EQ(camera->media->texts["dest"], L"-0.500000; 0.000000; 1000000.000000");
    }
    expect_near(eye.get_position(), CalVector(0, 10, 0));
    EXPECT_EQ(eye.edit(), &eye);
    // Without a camera there is nothing to place or write.
    rm::rmCameraEyeHandle empty(camera->media, nullptr);
    camera->media->texts.clear();
    empty.set_position(CalVector(4, 5, 6));
    EXPECT_TRUE(camera->media->texts.empty());
    expect_near(empty.get_position(), CalVector(0, 0, 0));
}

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
        float expected;
    };
    // Rays along -x at 1 unit a pixel: the eye's cube is 6 units each side, the target's 3.
    const Case cases[] = { { "eye, through the centre", &eye, { 20, 10, 0 }, 14 },
        { "eye, 5 off", &eye, { 20, 10, 5 }, 14 }, { "eye, 7 off", &eye, { 20, 10, 7 }, -1 },
        { "target, 2 off", &target, { 20, 0, 2 }, 17 }, { "target, 4 off", &target, { 20, 0, 4 }, -1 },
        { "light, through it", &light, { 20, 0, 10 }, -1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float distance = 1;
        const int hit = c.handle->hit_test(c.origin, CalVector(-1, 0, 0), &distance);
        EXPECT_EQ(hit, c.expected < 0 ? -1 : 1);
        if (c.expected >= 0) {
            EXPECT_NEAR(distance, c.expected, 1e-4);
        }
    }
}

TEST_F(SceneController, TheLightMarkerKeepsItsScreenSizeAsTheCameraMovesAway)
{
    Piece* lights = piece(rm::media_lights, L"one.lgx", 1);
    ASSERT_NE(lights, nullptr);
    rm::rmLightHandle light(lights->media, dynamic_cast<rm::rmLights*>(lights->media->render_object)->lights().at(0));
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    yarro3d::iloadable* made = objects->create_camera();
    void* out = nullptr;
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_icamera, &out));
    auto* viewing = static_cast<yarro3d::icamera*>(out);
    yarro3d::iviewport* viewport = get_ivplib()->get_current_viewport();
    viewing->set_viewport(viewport);
    viewing->set_perspective(1.0f, 1.0f, 1.0f, 1000.0f);
    viewing->set_up(CalVector(0, 0, 1));
    const auto width_at = [&](float distance) {
        viewing->set_eye(CalVector(0, -distance, 10));
        viewing->look_at(CalVector(0, 0, 10));
        const std::vector<D3DCOLOR> pixels = drawn([&](IDirect3DDevice8*) {
            yarro3d::irenderer* renderer = get_irenderer();
            ASSERT_TRUE(renderer->begin_view(scene->scene(), viewport, viewing));
            light.draw(viewing);
            renderer->end_view();
        });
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
    EXPECT_GT(near_width, 4);
    EXPECT_LE(std::abs(near_width - far_width), 1) << near_width << " and " << far_width;
    // Orthographic: 10 pixels each side.
    EXPECT_NEAR(light.marker_size(controller->own_camera()),
        10 * controller->own_camera()->get_ortho_width() / static_cast<float>(viewport->get_width()), 1e-4);
    ASSERT_TRUE(made->query_interface(&yarro3d::iid_ibase, &out));
    objects->destroy_object(static_cast<yarro3d::ibase*>(out));
}

TEST_F(SceneController, AnObjectMovesToAScreenPointInTheViewsPlane)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 5);
    ASSERT_NE(box, nullptr);
    manager->set_current_scene3d(scene_media);
    for (int view : { 1, 4, 2 }) {
        SCOPED_TRACE(view);
        controller->set_view(view);
        int x = 0;
        int y = 0;
        ASSERT_TRUE(control().get_object_screen_position(5, &x, &y));
        EXPECT_NEAR(x, 32, 1);
        EXPECT_NEAR(y, 32, 1);
        ASSERT_TRUE(control().move_object_to(5, 48, 16));
        // The scene manager moves the object as the property says.
        double px = 0;
        double py = 0;
        double pz = 0;
        ASSERT_EQ(std::swscanf(box->media->texts["position"].c_str(), L"%lf; %lf; %lf", &px, &py, &pz), 3);
        box->media->render_object->get_object3d()->PosChanged({ px, py, pz });
        ASSERT_TRUE(control().get_object_screen_position(5, &x, &y));
        EXPECT_NEAR(x, 48, 1);
        EXPECT_NEAR(y, 16, 1);
        box->media->render_object->get_object3d()->PosChanged({ 0, 0, 0 });
    }
    EXPECT_FALSE(control().get_object_screen_position(42, nullptr, nullptr));
}

TEST_F(SceneController, ARenderManagerDrivesTheController)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(manager->get_scene_control(), &controller->control());
    RecordingMediaObject& image = media_object(rm::media_image);
    EXPECT_FALSE(manager->set_current_scene3d(&image));

    // Mode 1 finds the scene of composition B, shows it and fits the camera.
    RecordingMediaObject composition(rm::media_composition, { &image, scene_media });
    m_scene.composition_b = &composition;
    run_frames(1);
    ASSERT_TRUE(manager->set_3d_mode(1));
    EXPECT_EQ(controller->get_current_scene(), scene);
    EXPECT_TRUE(controller->view_shown());
    // The frames draw the view through its facet.
    controller->set_view(1);
    run_frames(2);
    EXPECT_GT(controller->colour_of(visible_of(box)), 0u);
    EXPECT_EQ(manager->pick(32, 32), 0) << "no picking in mode 1";

    // Mode 2 with a scene only stores the mode; picks then reach the controller.
    controller->hide_view();
    const int asked = composition.calls("children_array");
    ASSERT_TRUE(manager->set_3d_mode(2));
    EXPECT_EQ(manager->mode_3d(), 2);
    EXPECT_EQ(composition.calls("children_array"), asked);
    EXPECT_FALSE(controller->view_shown());
    controller->set_view(1);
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
    m_scene.composition_b = nullptr;
}

TEST_F(SceneController, APickLogsTheObjectsNameIntact)
{
    Piece* box = piece(rm::media_object3d, L"box.cfg", 1);
    ASSERT_NE(box, nullptr);
    box->media->texts["_name"] = L"Куб \u00e9";
    manager->set_current_scene3d(scene_media);
    controller->set_view(1);
    kav::testing::TraceCapture capture;
    EXPECT_EQ(controller->pick(32, 32), box->media);
    EXPECT_NE(capture.text().find("RM: Picked name is Куб \u00e9\n"), std::string::npos) << capture.text();
}

TEST_F(SceneController, TheViewportRectangleIsTheCurrentViewports)
{
    RECT rect { 1, 2, 3, 4 };
    ASSERT_TRUE(control().get_viewport_rect(&rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, k_width);
    EXPECT_EQ(rect.bottom, k_height);
}

}
}
