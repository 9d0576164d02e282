// Cameras: view and projection against independently computed matrices,
// frustum tests, depth, screen projection and pick rays, look_at's pitch
// limit and camera files; scenes seen through a camera.

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/tests/engine_fixture.h"
#include "yarro3d/tests/scene_objects.h"

#include <cmath>
#include <cstring>

using namespace yarro3d;
using yarro3d_test::EngineTest;
using yarro3d_test::thing;

namespace {

// Compares axis by axis, so the tolerance bounds each component and not the length of the
// difference. A failure is reported at these lines, not at the caller's, so the surrounding trace
// tells which case it was.
void expect_near(const CalVector& a, const CalVector& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Callers give the smaller corner first and the larger second; fill_verts must follow the
// construction, as it works on the corners set there.
_box3d box(CalVector a, CalVector b)
{
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

// The right-handed product: up (0, 0, 1) crossed with (1, 0, 0) gives (0, 1, 0). The order of the
// arguments decides the sign of each axis built from it.
CalVector cross(const CalVector& a, const CalVector& b)
{
    return CalVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Gives each test an engine on a 400 by 300 device, a camera made by the objects library and a
// viewport that shows through it. The fixture owns the camera and the viewport as raw pointers; a
// test that destroys either one itself must set the pointer to null.
class CameraTest : public EngineTest {
protected:
    // Needs a current engine, so it can be called once SetUp has created one.
    static renderer* get_renderer_of_current() { return root::instance().get_current_engine()->get_renderer(); }

    void SetUp() override
    {
        EngineTest::SetUp();
        // A failure here leaves SetUp at once and the test body is skipped, but TearDown still
        // runs; both pointers are null then, and deleting null does nothing.
        ASSERT_NE(root()->create_engine(make_device(400, 300), 1), nullptr);
        m_camera = static_cast<camera*>(get_iobjslib()->create_camera());
        m_viewport = new viewport;
        // The 4:3 size is what aspect() answers from, and what makes (200, 150) the middle of the
        // screen in the tests below.
        D3DVIEWPORT8 rect { 0, 0, 400, 300, 0, 1 };
        m_viewport->set_rect(rect);
        m_viewport->set_camera(m_camera);
    }

    // The camera goes first: its destruction clears the viewport's pointer to it, so the viewport
    // must still exist. The engine under both goes last.
    void TearDown() override
    {
        delete m_camera;
        delete m_viewport;
        EngineTest::TearDown();
    }

    // Eye (10, 0, 5) looking at the origin, +z up, 90 degrees across a 4:3 view.
    void place()
    {
        m_camera->set_up({ 0, 0, 1 });
        m_camera->set_eye({ 10, 0, 5 });
        m_camera->look_at({ 0, 0, 0 });
        m_camera->set_perspective(1.5708f, 400.0f / 300.0f, 1.0f, 100.0f);
    }

    camera* m_camera = nullptr;
    viewport* m_viewport = nullptr;
};

TEST_F(CameraTest, ANewCamera)
{
    camera fresh;
    // In radians, about 54 degrees.
    EXPECT_NEAR(fresh.get_fov(), 0.942f, 1e-6);
    EXPECT_EQ(fresh.get_projection_mode(), 0);
    EXPECT_EQ(fresh.get_viewport(), nullptr);
    EXPECT_EQ(fresh.get_flags() & object_flag::linked, 0u);
    // With no place for the result the call just answers whether the interface is supported.
    for (const _Y3DGUID* iid : { &iid_ibase, &iid_icamera, &iid_iloadable, &iid_icollisionobject, &iid_ivisibleobject })
        EXPECT_TRUE(fresh.query_interface(iid, nullptr));
    EXPECT_FALSE(fresh.query_interface(&iid_icontrolledobject, nullptr));
    // A camera made by the library has the library as its container, unlike the one built on the
    // stack above.
    EXPECT_EQ(m_camera->get_container(), static_cast<isimple_container*>(current_objects_library()));
}

TEST_F(CameraTest, ViewAndProjectionMatrices)
{
    place();
    const CalVector eye(10, 0, 5);
    // The target is the origin, so the eye itself is the direction from target to eye. The view
    // looks down its negative z: here z is about (0.894, 0, 0.447), x is (0, 1, 0) and y about
    // (-0.447, 0, 0.894).
    const CalVector z = normalized(eye);
    const CalVector x = normalized(cross(CalVector(0, 0, 1), z));
    const CalVector y = cross(z, x);
    D3DMATRIX view;
    m_camera->get_view_matrix(&view);
    // Vectors are rows multiplied from the left, so the axes stand in the columns and the
    // translation in the last row. The constant fourth column is left out of the comparison.
    const float expected_view[4][3] = { { x.x, y.x, z.x }, { x.y, y.y, z.y }, { x.z, y.z, z.z },
                                        { -dot(x, eye), -dot(y, eye), -dot(z, eye) } };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(view.m[r][c], expected_view[r][c], 1e-4) << r << c;

    // The stored fov is horizontal: the matrix takes fov / aspect as its
    // vertical angle, with the argument's aspect, not the viewport's.
    m_camera->set_perspective(1.0f, 2.0f, 1.0f, 100.0f);
    // Stays at the viewport's 4:3 although the projection was just given an aspect of 2.
    EXPECT_NEAR(m_camera->aspect(), 400.0f / 300.0f, 1e-5);
    D3DMATRIX p;
    m_camera->get_projection_matrix(&p);
    // A fov of 1 over an aspect of 2 gives a vertical angle of 0.5, of which the tangent takes
    // half. The scale is about 3.92 down and half of that, 1.96, across.
    const float y_scale = 1.0f / std::tan(0.25f);
    EXPECT_NEAR(p._22, y_scale, 1e-4);
    EXPECT_NEAR(p._11, y_scale / 2.0f, 1e-4);
    // Depth runs from 0 at the near plane to 1 at the far one. The offset in _43 is this value
    // times the near distance, which is 1, so both expectations are the same -1.0101.
    EXPECT_NEAR(p._33, 100.0f / (1.0f - 100.0f), 1e-4);
    EXPECT_NEAR(p._43, 100.0f / (1.0f - 100.0f), 1e-4);
    // Makes w the distance ahead of the eye, as points in view have a negative z.
    EXPECT_EQ(p._34, -1.0f);
    // The right vector is not normalized: the product is (0, 10, 0), as long as the target is far
    // away on the ground. Code that needs a unit vector must normalize it.
    expect_near(m_camera->get_right_vector(), cross(CalVector(-10, 0, -5), CalVector(0, 0, 1)));
}

TEST_F(CameraTest, FrustumDepthAndScreen)
{
    m_camera->set_up({ 0, 0, 1 });
    m_camera->set_eye({ 0, 0, 0 });
    m_camera->look_at({ 10, 0, 0 });
    m_camera->set_perspective(1.5708f, 400.0f / 300.0f, 1.0f, 100.0f);
    struct Case {
        const char* name;
        CalVector point;
        bool inside;
        float depth;
    };
    // Depth is linear in the distance along the view, (distance - near) / (far - near): 50 ahead
    // gives 49 / 99. Outside the two planes it is -1. The sides do not count: the last point is
    // out of the frustum, whose half width 10 ahead is about 8.9, yet it has the depth 9 / 99.
    const Case cases[] = {
        { "ahead", { 50, 0, 0 }, true, 49.0f / 99.0f },
        { "on the near plane", { 1.0f, 0, 0 }, false, 0.0f },
        { "just before the far plane", { 99.99f, 0, 0 }, true, 98.99f / 99.0f },
        { "on the far plane", { 100, 0, 0 }, true, 1.0f },
        { "beyond", { 101, 0, 0 }, false, -1.0f },
        { "behind", { -5, 0, 0 }, false, -1.0f },
        { "far to the side", { 10, 50, 0 }, false, 9.0f / 99.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.point.x != 100.0f) { // on the far plane either answer is rounding
            EXPECT_EQ(m_camera->contains_point(c.point), c.inside);
        }
        EXPECT_NEAR(m_camera->get_depth(c.point), c.depth, 1e-4);
    }
    // A box larger than the frustum holds none of its corners inside but is seen.
    EXPECT_TRUE(m_camera->contains_box(box({ 2, -500, -500 }, { 90, 500, 500 })));
    // As large as the box before, but wholly behind the eye, so its size alone does not let it
    // pass.
    EXPECT_FALSE(m_camera->contains_box(box({ -20, -500, -500 }, { -2, 500, 500 })));

    float out[4];
    m_camera->transform_to_screen(out, { 50, 0, 0 }, nullptr, 400, 300);
    EXPECT_NEAR(out[0], 200, 1e-3);
    EXPECT_NEAR(out[1], 150, 1e-3);
    // Left of the view (+y) is the left of the screen; up is up.
    m_camera->transform_to_screen(out, { 50, 10, 10 }, nullptr, 400, 300);
    EXPECT_LT(out[0], 200);
    EXPECT_LT(out[1], 150);
    RECT rect {};
    // The box stands around the view's axis, so its rectangle must reach to both sides of the
    // middle. Screen y grows downwards, which puts top below bottom in value.
    m_camera->project_box(box({ 49, -1, -1 }, { 51, 1, 1 }), &rect, nullptr);
    EXPECT_LT(rect.left, 200);
    EXPECT_GT(rect.right, 200);
    EXPECT_LT(rect.top, 150);
    EXPECT_GT(rect.bottom, 150);
}

// A round trip: the ray of a pixel is followed and its points are projected back, which must give
// the pixel again, in perspective (mode 0) and then in ortho (mode 1).
TEST_F(CameraTest, PickRaysGoThroughTheirPixel)
{
    place();
    const int pixels[][2] = { { 200, 150 }, { 10, 20 }, { 390, 280 } };
    for (int mode = 0; mode < 2; ++mode) {
        // 40 by 30 keeps the 4:3 shape of the screen. The eye and target set by place() stay.
        if (mode == 1)
            m_camera->set_ortho(40.0f, 30.0f, 1.0f, 100.0f);
        for (const auto& pixel : pixels) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(pixel[0]));
            CalVector origin;
            CalVector direction;
            m_camera->get_pick_ray(&origin, &direction, pixel[0], pixel[1]);
            // Two distances are tried because a wrong origin and a wrong direction could meet the
            // right line at one of them, but not at both.
            for (float t : { 5.0f, 20.0f }) {
                float out[4];
                m_camera->transform_to_screen(out, origin + direction * t, nullptr, 400, 300);
                EXPECT_NEAR(out[0], pixel[0], 0.05);
                EXPECT_NEAR(out[1], pixel[1], 0.05);
            }
        }
    }
}

TEST_F(CameraTest, LookAtFacesItsTargetWithinThePitchLimit)
{
    // 80 degrees above the horizon, a steep target that the limit of a new camera still lets
    // through exactly.
    const float elevation = 80.0f * 3.14159265f / 180.0f;
    const CalVector target(10 * std::cos(elevation), 0, 10 * std::sin(elevation));
    m_camera->set_up({ 0, 0, 1 });
    m_camera->look_at(target);
    expect_near(m_camera->forward(), normalized(target));
    m_camera->set_pitch_limit_degrees(30);
    m_camera->look_at(target);
    // The 80 degrees are cut to 30, so z is sin 30 = 0.5. The heading is kept, hence no y.
    EXPECT_NEAR(m_camera->forward().z, std::sin(30 * degree_factor), 1e-4);
    EXPECT_NEAR(m_camera->forward().y, 0, 1e-4);
    // A level target is within the limit and is faced exactly: (-3, 4, 0) has length 5. The next
    // one lies straight back along -x, the heading of half a turn.
    m_camera->look_at({ -3, 4, 0 });
    expect_near(m_camera->forward(), { -0.6f, 0.8f, 0 });
    m_camera->look_at({ -3, 0, 0 });
    expect_near(m_camera->forward(), { -1, 0, 0 });
}

TEST_F(CameraTest, CameraFiles)
{
    struct Case {
        const char* name;
        const char* text;
        int mode;
        float fov;
        float width;
        CalVector eye;
    };
    // Tag and attribute names are read in either case, missing eye coordinates are 0, and a second
    // element after the camera does not stop the load. The fov is given in degrees but kept in
    // radians: 60 becomes about 1.047. Ortho without a size is 800 wide; a perspective camera
    // keeps 0.
    const Case cases[] = {
        { "ortho without size", "<camera type=\"ortho\" eye_x=\"5\"/>", 1, 0.942f, 800, { 5, 0, 0 } },
        // Without "fov" the camera keeps its own field of view.
        { "no fov", "<CAMERA EYE_Z=\"7\" at_x=\"1\"></CAMERA>", 0, 0.942f, 0, { 0, 0, 7 } },
        { "fov in degrees", "<camera fov=\"60\" eye_y=\"-2\" at_x=\"3\"/><link_params rtn_w=\"1\" name=\"head\"/>", 0,
          60 * degree_factor, 0, { 0, -2, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const yarro3d_test::fs::path path = m_folder / "view.cam";
        yarro3d_test::write_file(path, c.text);
        auto* loaded = static_cast<camera*>(get_iobjslib()->create_camera());
        ASSERT_TRUE(loaded->load(path.c_str()));
        EXPECT_EQ(loaded->get_projection_mode(), c.mode);
        EXPECT_NEAR(loaded->get_fov(), c.fov, 1e-5);
        EXPECT_EQ(loaded->get_ortho_width(), c.width);
        // None of the files names the clip planes, so these are the defaults after a load.
        EXPECT_NEAR(loaded->get_near(), 1.1f, 1e-6);
        EXPECT_EQ(loaded->get_far(), 10000.0f);
        expect_near(loaded->get_eye(), c.eye);
        expect_near(loaded->get_up(), { 0, 0, 1 });
        loaded->release();
    }
    auto* missing = static_cast<camera*>(get_iobjslib()->create_camera());
    EXPECT_FALSE(missing->load((m_folder / "none.cam").c_str()));
    missing->release();
}

TEST_F(CameraTest, ScenesDrawAndPickThroughTheirCamera)
{
    iscene* s = get_iscenelib()->get_scene_by_key(1);
    std::vector<std::string> log;
    auto make = [&](const char* name, CalVector at) {
        auto* t = new thing(&log, name);
        t->set_local_bounds(box({ -1, -1, -1 }, { 1, 1, 1 }));
        t->set_position(at);
        s->add_object(t->base(), true);
        return t;
    };
    thing* first = make("first", { 20, 0, 0 });
    thing* second = make("second", { 40, 0, 0 });
    thing* culled = make("culled", { 30, 0, 0 });
    // Zero is the value that keeps the object out of the draw list; it stays in the scene.
    culled->culled = 0;
    second->priority = 5;
    m_camera->set_up({ 0, 0, 1 });
    m_camera->set_eye({ 0, 0, 0 });
    m_camera->look_at({ 10, 0, 0 });
    m_camera->set_perspective(1.5708f, 400.0f / 300.0f, 1.0f, 100.0f);
    s->set_camera(m_camera->as_icamera());
    EXPECT_EQ(s->get_camera(), m_camera->as_icamera());
    EXPECT_EQ(m_camera->get_scene(), s);

    // The higher priority is drawn first; the culled one is left out.
    s->update();
    s->build_draw_list();
    // Already holds two entries, so the scene must replace them: appending would leave nulls in
    // front and fail the checks below.
    std::vector<ivisibleobject*> drawn(2);
    ASSERT_EQ(s->get_objects(&drawn), 2);
    EXPECT_EQ(drawn[0], second->visible());
    EXPECT_EQ(drawn[1], first->visible());
    // Near and far come from the drawn objects with the margin; 19 - 100 < 0 gives 1.1.
    s->fit_clip_planes();
    EXPECT_NEAR(m_camera->get_near(), 1.1f, 1e-5);
    // The farthest drawn box ends at 40 + 1 = 41, and the margin of 100 makes it 141.
    EXPECT_NEAR(m_camera->get_far(), 141.0f, 1e-3);
    // The scene keeps the pointer, not a copy: clearing the vector takes effect at the next build
    // without another call. An empty filter draws nothing, while a null one turns filtering off.
    // The vector must live until the filter is reset.
    std::vector<ivisibleobject*> filter { first->visible() };
    s->set_object_filter(&filter);
    s->build_draw_list();
    EXPECT_EQ(s->get_objects(nullptr), 1);
    filter.clear();
    s->build_draw_list();
    EXPECT_EQ(s->get_objects(nullptr), 0);
    s->set_object_filter(nullptr);
    EXPECT_TRUE(first->in_camera_view(0));
    culled->set_position({ -30, 0, 0 });
    EXPECT_FALSE(culled->in_camera_view(0));

    // Objects behind the camera only: the defaults.
    first->set_position({ -300, 0, 0 });
    second->set_position({ -200, 0, 0 });
    s->build_draw_list();
    s->fit_clip_planes();
    EXPECT_NEAR(m_camera->get_near(), 1.1f, 1e-5);
    EXPECT_NEAR(m_camera->get_far(), 65535.0f, 1e-1);

    // A point in sight, one behind, one behind an object.
    EXPECT_EQ(s->is_point_visible({ 50, 0, 0 }), 1);
    // The visibility query picks through the scene and must not leave a pick open behind it.
    EXPECT_FALSE(s->self()->pick_active());
    EXPECT_EQ(s->is_point_visible({ -50, 0, 0 }), 0);
    // The object now reports a hit at 10, nearer than the point 50 away, so the point counts as
    // hidden.
    second->hit_distance = 10.0f;
    EXPECT_EQ(s->is_point_visible({ 50, 0, 0 }), 0);
    EXPECT_FALSE(s->self()->pick_active());

    CalVector point;
    _triangle3d record;
    // The reported hit decides, not the position: the object stands at x = -200, behind the
    // camera.
    EXPECT_EQ(s->pick_screen(200, 150, &point, &record, 2), second->visible());
}

TEST_F(CameraTest, DestroyedCameraLeavesSceneViewportAndView)
{
    iscene* s = get_iscenelib()->get_scene_by_key(1);
    get_ivplib()->add_viewport(m_viewport);
    s->set_camera(m_camera->as_icamera());
    m_camera->release();
    // The release destroyed the camera; without this TearDown would delete it a second time.
    m_camera = nullptr;
    EXPECT_EQ(s->get_camera(), nullptr);
    EXPECT_EQ(m_viewport->get_camera(), nullptr);
    // TearDown deletes the viewport, so the library must let go of it first.
    get_ivplib()->remove_viewport(m_viewport);
}

TEST_F(CameraTest, ViewsShowAndHideObjectsUntilTheyEnd)
{
    renderer* r = get_renderer_of_current();
    iscene* s = get_iscenelib()->get_scene_by_key(1);
    thing* a = new thing;
    thing* b = new thing;
    thing* c = new thing;
    for (thing* t : { a, b, c })
        s->add_object(t->base(), true);
    c->set_visible(0);
    // Without a camera the view does not begin, yet the scene is already recorded as the current
    // one.
    EXPECT_FALSE(r->begin_view(s, m_viewport, nullptr));
    EXPECT_EQ(r->current_scene_info(), s);
    EXPECT_EQ(r->current_camera_info(), nullptr);

    // Only a is shown; everything gets its own visibility back, c stays hidden.
    std::vector<ivisibleobject*> shown { a->visible() };
    m_viewport->set_shown_objects(&shown);
    // A made-up count, to see that beginning a view starts the statistics from zero.
    get_statistic()->faces = 12;
    ASSERT_TRUE(r->begin_view(s, m_viewport, m_camera->as_icamera()));
    EXPECT_EQ(get_statistic()->faces, 0);
    EXPECT_EQ(s->get_camera(), m_camera->as_icamera());
    EXPECT_TRUE(a->is_visible());
    EXPECT_FALSE(b->is_visible());
    r->end_view();
    EXPECT_TRUE(a->is_visible());
    EXPECT_TRUE(b->is_visible());
    EXPECT_FALSE(c->is_visible());

    m_viewport->set_shown_objects(nullptr);
    // The opposite list: those named are hidden and the others stay as they were. A null entry is
    // passed over.
    std::vector<ivisibleobject*> hidden { b->visible(), nullptr };
    m_viewport->set_hidden_objects(&hidden);
    ASSERT_TRUE(r->begin_view(s, m_viewport, m_camera->as_icamera()));
    EXPECT_TRUE(a->is_visible());
    EXPECT_FALSE(b->is_visible());
    r->end_view();
    EXPECT_TRUE(b->is_visible());

    // The camera's transforms are on the device.
    D3DMATRIX device_view;
    D3DMATRIX camera_view;
    r->get_device()->GetTransform(D3DTS_VIEW, &device_view);
    m_camera->get_view_matrix(&camera_view);
    // Compared byte for byte, without tolerance: the device must hold the very matrix the camera
    // answers. It is still set after the view has ended.
    EXPECT_EQ(std::memcmp(&device_view, &camera_view, sizeof(D3DMATRIX)), 0);
}

TEST_F(CameraTest, DeviceLightsFromListsAndIds)
{
    renderer* r = get_renderer_of_current();
    IDirect3DDevice8* device = r->get_device();
    // Starts from FALSE, so a failed query counts as a light that is off.
    auto enabled = [device](DWORD i) {
        BOOL on = FALSE;
        device->GetLightEnable(i, &on);
        return on != FALSE;
    };
    std::vector<ilight*> lights;
    // One light more than the eight slots checked. The ranges run from 10 to 18, so a slot's range
    // tells which light it holds.
    for (int i = 0; i < 9; ++i) {
        auto* l = new light;
        l->m_description.Type = D3DLIGHT_POINT;
        l->m_description.Range = 10.0f + static_cast<float>(i);
        l->m_description.Attenuation0 = 1.0f;
        lights.push_back(l);
    }
    r->set_lights(lights);
    for (DWORD i = 0; i < 8; ++i)
        EXPECT_TRUE(enabled(i)) << i;
    D3DLIGHT8 eighth {};
    device->GetLight(7, &eighth);
    // Slot 7 holds the eighth light, 10 + 7 = 17: the order of the list is kept and the ninth
    // light is left out.
    EXPECT_EQ(eighth.Range, 17.0f);
    r->set_lights({});
    for (DWORD i = 0; i < 8; ++i)
        EXPECT_FALSE(enabled(i)) << i;

    ilightslibrary* library = get_ilightslib();
    const int id = library->add_light(lights[3]);
    // 77 stands for no light and the id is repeated. Just slot 0 may come on, so the unknown id
    // takes no slot and the repeated one no second slot. Range 13 shows it is lights[3].
    r->set_lights_by_id({ id, 77, id });
    EXPECT_TRUE(enabled(0));
    device->GetLight(0, &eighth);
    EXPECT_EQ(eighth.Range, 13.0f);
    for (DWORD i = 1; i < 8; ++i)
        EXPECT_FALSE(enabled(i)) << i;
    // lights[3] was handed to the library and is not released here.
    for (ilight* l : lights)
        if (l != lights[3])
            l->release();
}

TEST_F(CameraTest, MovingTurningAndRecords)
{
    iscene* s = get_iscenelib()->get_scene_by_key(1);
    s->set_camera(m_camera->as_icamera());
    m_camera->set_up({ 0, 0, 1 });
    m_camera->set_eye({ 0, 0, 0 });
    m_camera->look_at({ 10, 0, 0 });
    // A quarter turn about the up vector, without moving.
    EXPECT_FALSE(m_camera->step(32, 1.5708f));
    expect_near(m_camera->get_eye(), { 0, 0, 0 });
    // Either direction of the turn is accepted; the moves below therefore go by the facing read
    // back, not by a fixed axis.
    EXPECT_NEAR(std::fabs(m_camera->forward().y), 1.0f, 1e-3);
    EXPECT_NEAR(m_camera->forward().x, 0.0f, 1e-3);
    const CalVector facing = m_camera->forward();
    m_camera->step(3, 5.0f);
    expect_near(m_camera->forward(), facing);
    expect_near(m_camera->get_eye(), { 0, 0, 0 });
    // Forward by 5 along where it looks; the target moves with it.
    m_camera->step(1, 5.0f);
    expect_near(m_camera->get_eye(), facing * 5.0f);
    // The target was 10 ahead and the turn kept that distance, so after the move by 5 it lies at
    // 15.
    expect_near(m_camera->get_at(), facing * 15.0f);

    // Takes the eye, the target and the up vector. It also sets the fov to 0.785, about 45
    // degrees, and leaves no flag but moved.
    m_camera->set_from_record({ 1, 2, 3 }, { 4, 2, 3 }, { 0, 0, 1 });
    EXPECT_NEAR(m_camera->get_fov(), 0.785f, 1e-6);
    EXPECT_EQ(m_camera->get_flags(), object_flag::moved);
    expect_near(m_camera->get_eye(), { 1, 2, 3 });
    expect_near(m_camera->forward(), { 1, 0, 0 });
}

TEST_F(CameraTest, FollowingAndSeeingObjects)
{
    iscene* s = get_iscenelib()->get_scene_by_key(1);
    auto make = [&](CalVector at) {
        auto* t = new thing;
        t->set_local_bounds(box({ -1, -1, -1 }, { 1, 1, 1 }));
        t->set_position(at);
        s->add_object(t->base(), true);
        return t;
    };
    thing* followed = make({ 0, 0, 0 });
    followed->hit_distance = 0.5f;
    s->update();
    s->set_camera(m_camera->as_icamera());
    m_camera->set_up({ 0, 0, 1 });
    m_camera->set_eye({ 10, 0, 5 });
    m_camera->look_at({ 0, 0, 5 });
    m_camera->link_to_object(followed->collision());
    EXPECT_NE(m_camera->get_flags() & object_flag::linked, 0u);

    // Nothing between: the camera stays.
    m_camera->follow_link();
    expect_near(m_camera->get_eye(), { 10, 0, 5 });
    // Following must not leave the object it follows out of later picks.
    EXPECT_EQ(followed->get_flags() & object_flag::unpickable, 0u);

    // A ghost is faded and looked through; a wall pulls the camera in.
    thing* wall = make({ 5, 0, 5 });
    wall->hit_distance = 5.0f;
    wall->hit_point = { 5, 0, 5 };
    // With 4 here the object counts as a ghost, with 0 as a wall; the hit it reports is the same
    // in both rounds.
    wall->value_a = 4;
    m_camera->follow_link();
    expect_near(m_camera->get_eye(), { 10, 0, 5 });
    EXPECT_NEAR(wall->m_fade, 0.3f, 1e-6);
    EXPECT_EQ(wall->get_flags() & object_flag::unpickable, 0u);
    wall->value_a = 0;
    m_camera->follow_link();
    // The wall is hit at x = 5 and the camera stops one unit nearer to its target, at 4, so that
    // it does not stand in the wall.
    expect_near(m_camera->get_eye(), { 4, 0, 5 });

    m_camera->link_to_object(nullptr);
    EXPECT_EQ(m_camera->get_flags() & object_flag::linked, 0u);

    // In sight unless something reports a nearer hit on the way.
    m_camera->set_eye({ 20, 0, 0 });
    m_camera->look_at({ 0, 0, 0 });
    m_camera->set_perspective(1.5708f, 1.33f, 1.0f, 100.0f);
    // A negative distance means no hit. With neither object reporting one, nothing blocks the
    // sight; the wall's 5 further down is nearer than the 20 to the object and does.
    wall->hit_distance = -1;
    followed->hit_distance = -1;
    EXPECT_TRUE(m_camera->can_see_object(followed->collision()));
    wall->hit_distance = 5.0f;
    EXPECT_FALSE(m_camera->can_see_object(followed->collision()));
    EXPECT_FALSE(m_camera->can_see_object(nullptr));
}

} // namespace
