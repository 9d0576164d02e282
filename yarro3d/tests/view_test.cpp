// What a view draws, read back from the device: billboards facing the camera,
// lens flares shown while their light is in sight, a quad lit by a light
// file's lights, the darkening quad of stencil shadows; and the billboard
// definition files.

#include "platform/d3d8/tests/device_fixture.h"
#include "yarro3d/core/billboard.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"
#include "yarro3d/tests/engine_fixture.h"
#include "yarro3d/tests/scene_objects.h"

#include <cmath>

using namespace yarro3d;
using yarro3d_test::EngineTest;
using yarro3d_test::thing;
namespace fs = std::filesystem;

namespace {

// Draws small scenes on a 64 by 48 target and compares pixels read back from the device with
// colours worked out by hand, beside tests of how billboard, light and flare definition files are
// parsed. The fixture joins device, engine, scene, viewport and camera, with the camera at the
// origin looking along +x. Tests that draw do so between begin() and end() and read their pixels
// before end(). Textures are counted by reference, so a test that swaps one must balance the
// counts itself.
constexpr int k_width = 64;
constexpr int k_height = 48;

// A billboard whose texture the test gives.
class test_billboard : public billboard {
public:
    // Replaces the id without touching reference counts. The caller first releases a texture the
    // object already has, and adds a reference for the new one, which the object gives up in the
    // end.
    void use_texture(int id) { m_texture_id = id; }
};

class test_flare : public lens_flare {
public:
    void use_texture(int id) { m_texture_id = id; }
};

class ViewTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device(k_width, k_height);
        // The key 1 given here is the one the scene is fetched by below.
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        r = root()->get_current_engine()->get_renderer();
        textures = current_texture_library();
        s = get_iscenelib()->get_scene_by_key(1);
        cam = static_cast<camera*>(get_iobjslib()->create_camera());
        view = get_iobjslib()->create_viewport();
        view->set_rect(D3DVIEWPORT8 { 0, 0, k_width, k_height, 0, 1 });
        get_ivplib()->add_viewport(view);
        get_ivplib()->set_current_viewport(view);
        view->set_camera(cam);
        cam->set_up({ 0, 0, 1 });
        cam->set_eye({ 0, 0, 0 });
        cam->look_at({ 10, 0, 0 });
        // About 90 degrees, so at distance 10 the view reaches 10 units from its axis in the
        // direction the angle measures. Objects beyond 100 are past the far plane.
        cam->set_perspective(1.5708f, static_cast<float>(k_width) / k_height, 1.0f, 100.0f);
        s->set_camera(cam->as_icamera());
    }

    void TearDown() override
    {
        // The test's own reference to the camera is given up while the engine still exists.
        cam->release();
        EngineTest::TearDown();
    }

    void begin()
    {
        // Stencil and depth are cleared along with the colour, so nothing from an earlier pass of
        // a loop affects the next.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        ASSERT_TRUE(r->begin_view(s, view, cam->as_icamera()));
    }

    // Closes in the reverse order of begin(): the view first, then the device's scene.
    void end()
    {
        r->end_view();
        device->EndScene();
    }

    std::vector<D3DCOLOR> frame()
    {
        std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
        // Makes the size certain, so indexing stays in range; pixels missing from a short
        // read-back appear as black.
        pixels.resize(k_width * k_height);
        return pixels;
    }

    // Reads the whole target back on each call, so a test that scans many pixels takes frame()
    // once instead. Expected colours are written without alpha, such as 0xFF0000 for the opaque
    // red texture.
    D3DCOLOR pixel(int x, int y) { return frame()[y * k_width + x]; }

    int solid_texture(D3DCOLOR colour)
    {
        int width = 8;
        int height = 8;
        // The size is passed by pointer, and the filling loop uses whatever values come back. Rows
        // are stepped by the pitch returned from the lock, not by width.
        const int id = textures->create_texture(&width, &height, D3DFMT_A8R8G8B8, 0);
        int pitch = 0;
        void* bits = nullptr;
        EXPECT_EQ(textures->lock_texture(id, RECT { 0, 0, width, height }, 0, &pitch, &bits), 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(bits) + y * pitch)[x] = colour;
        textures->unlock_texture(id);
        return id;
    }

    IDirect3DDevice8* device = nullptr;
    renderer* r = nullptr;
    texture_library* textures = nullptr;
    iscene* s = nullptr;
    camera* cam = nullptr;
    iviewport* view = nullptr;
};

TEST(BillboardTest, ItemsAndTheirQuads)
{
    billboard b;
    EXPECT_EQ(b.get_flags(), object_flag::billboard);
    EXPECT_EQ(b.m_lighting, 2);
    // With no place for the result, the query simply answers whether the interface is offered.
    EXPECT_TRUE(b.query_interface(&iid_icollisionobject, nullptr));
    EXPECT_FALSE(b.query_interface(&iid_ivisibleobject, nullptr));
    b.load("sun.png");
    ASSERT_EQ(b.item_count(), 1);
    // Index -1 reaches every item. Sizes are cut to whole numbers, so 10.9 by 3.2 becomes 10 by 3.
    b.set_item_size(-1, 10.9f, 3.2f);
    b.set_item_texture_rect(0, 0, 0, 1, 1);
    // There is no item 5, so this must change nothing; the width checked below is still 10.
    b.set_item_size(5, 1, 1);
    const flare_sprite_item& item = b.items()[0];
    EXPECT_EQ(item.width, 10.0f);
    EXPECT_EQ(item.height, 3.0f);
    EXPECT_EQ(item.scale.x, 1.0f);
    // Corners lie half the size from the centre: 10 / 2 = 5 and 3 / 2 = 1.5. Six vertices form the
    // quad's two triangles.
    EXPECT_EQ(item.world_vertices[0].x, -5.0f);
    EXPECT_EQ(item.world_vertices[0].y, 1.5f);
    EXPECT_EQ(item.world_vertices[0].z, 0.0f);
    EXPECT_EQ(item.world_vertices[2].u, 1.0f);
    EXPECT_EQ(item.world_vertices[5].v, 1.0f);
    EXPECT_EQ(item.world_vertices[1].colour, 0xFFFFFFFFu);
    // Turned to face +x: the quad lies in the y-z plane.
    flare_sprite_item turned = item;
    turned.normal = CalVector(1, 0, 0);
    turned.build_world_vertices();
    for (const auto& v : turned.world_vertices)
        EXPECT_NEAR(v.x, 0.0f, 1e-5);
}

TEST_F(ViewTest, BillboardDefinitionFiles)
{
    const fs::path folder = m_folder / "flares";
    fs::create_directories(folder);
    // The x = 5 before the first item must not reach it. The kind "other" adds no item. Of three
    // sprites announced two are expected; the third comes after the broken line and has no keys of
    // its own.
    yarro3d_test::write_file(folder / "ring.cfg",
                             "# items\nx = 5\nnew = sprite\nx = 1\ny = 2\nz = 3\nw = 20\nh = 10.5\ntu = 10.9\n"
                             "tv = 1\ntw = 30\nth = 40\nTexture = none.png\nnew = other\n"
                             "new = sprite\nw = 2\ntexture = ring.png\nbroken line\nnew = sprite\n");
    billboard b;
    b.load((folder / "ring.cfg").c_str());
    ASSERT_EQ(b.item_count(), 2);
    const flare_sprite_item& first = b.items()[0];
    EXPECT_EQ(first.offset.x, 1.0f);
    EXPECT_EQ(first.offset.z, 3.0f);
    EXPECT_EQ(first.width, 20.0f);
    EXPECT_EQ(first.height, 10.0f);
    // Read as 10.9 and cut to 10, like the height of 10.5. Texture positions stay in the file's
    // units, so th = 40 is still 40.
    EXPECT_EQ(first.u, 10.0f);
    EXPECT_EQ(first.dv, 40.0f);
    EXPECT_FALSE(first.faces_camera);
    EXPECT_EQ(b.items()[1].width, 2.0f);
    EXPECT_NE(b.texture_id(), -1);
    // The later texture line wins over none.png, and a bare name is taken relative to the
    // definition file's folder. The id is valid although no such picture was written.
    EXPECT_STREQ(textures->get_name(b.texture_id()).GetString(), (folder / "ring.png").c_str());

    billboard picture;
    picture.load((folder / "RING.CFG").c_str());
    EXPECT_EQ(picture.item_count(), 1) << "a name with .CFG is a picture";
    billboard missing;
    missing.load((folder / "gone.cfg").c_str());
    EXPECT_EQ(missing.item_count(), 0);
}

TEST_F(ViewTest, BillboardItemsFaceTheCamera)
{
    const int red = solid_texture(0xFFFF0000);
    for (bool facing : { true, false }) {
        SCOPED_TRACE(facing);
        auto* b = new test_billboard;
        b->load("quad.png");
        // Trades the billboard's texture for the red one. The added reference is the one
        // b->release() gives up, so the texture is still there for the second pass.
        textures->release_texture(b->texture_id());
        textures->add_ref(red);
        b->use_texture(red);
        b->set_item_size(0, 4, 4);
        b->set_item_faces_camera(-1, facing);
        b->set_position({ 10, 0, 0 });
        begin();
        b->draw();
        // Seen edge on, a quad that keeps facing +z shows nothing.
        EXPECT_EQ(pixel(k_width / 2, k_height / 2), facing ? 0xFF0000u : 0u);
        // A point near the corner: the quad reaches 2 units from the axis at distance 10, far
        // short of it, so the background must remain.
        EXPECT_EQ(pixel(2, 2), 0u);
        D3DMATRIX world;
        device->GetTransform(D3DTS_WORLD, &world);
        // The position of 10 along x is already in the vertices. If it also entered the world
        // matrix, _41 would be 10 and the quad would be moved twice.
        EXPECT_EQ(world._41, 0.0f);
        EXPECT_EQ(world._43, 0.0f);
        end();
        b->release();
    }
}

TEST_F(ViewTest, ScalesCarryOverToLaterItemsOfTheirKind)
{
    const int red = solid_texture(0xFFFF0000);
    auto* b = new test_billboard;
    // Loading a file that does not exist leaves no items and no texture, so there is nothing to
    // release before the red one is put in.
    b->load((m_folder / "none.cfg").c_str());
    b->use_texture(red);
    textures->add_ref(red);
    // Two items facing the camera, left and right of the view's centre; only
    // the first is scaled, and the second is drawn with its scaling too.
    yarro3d_test::write_file(m_folder / "two.cfg", "new = sprite\ny = 3\nw = 2\nh = 2\nnew = sprite\ny = -3\nw = 2\nh = 2\n");
    // This file names no texture, so the red one stays in use for both items.
    b->load((m_folder / "two.cfg").c_str());
    ASSERT_EQ(b->item_count(), 2);
    b->set_item_faces_camera(-1, true);
    b->set_item_scale(0, 2, 2, 2);
    b->set_position({ 10, 0, 0 });
    begin();
    b->draw();
    int left = 0;
    int right = 0;
    // Taken once for the whole scan.
    const std::vector<D3DCOLOR> pixels = frame();
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            if (pixels[y * k_width + x] == 0xFF0000u)
                ++(x < k_width / 2 ? left : right);
    end();
    EXPECT_GT(left, 20);
    // Doubling both sides makes an item cover about four times the pixels, so an unscaled second
    // item would fall far outside the allowance, which is 12 pixels for a count of 100.
    EXPECT_NEAR(left, right, left / 10 + 2);
    b->release();
}

TEST_F(ViewTest, LensFlaresShowWhileTheirLightIsInSight)
{
    const int red = solid_texture(0xFFFF0000);
    auto* l = new light;
    l->m_description.Type = D3DLIGHT_POINT;
    auto* flare = new test_flare;
    flare->load("flare.png");
    textures->release_texture(flare->texture_id());
    textures->add_ref(red);
    flare->use_texture(red);
    flare->set_item_size(0, 4, 4);
    flare->set_item_faces_camera(-1, true);
    flare->set_max_size(2);
    flare->set_max_distance(1000);
    l->attach_flare(flare->as_lens_flare());
    EXPECT_EQ(flare->get_light(), l->as_ilight());
    EXPECT_FALSE(flare->query_interface(&iid_iobject3d, nullptr));

    thing* other = new thing;
    s->add_object(other->base(), true);
    s->add_light(l);
    // The flare the light brings stays out of the object lists.
    EXPECT_EQ(s->get_all_objects(nullptr), 1);
    ASSERT_EQ(s->self()->flares().size(), 1u);
    EXPECT_EQ(flare->get_scene(), s);

    struct Case {
        const char* name;
        CalVector at;
        bool shown;
    };
    // The order matters: the second case expects the scale that the first one set.
    const Case cases[] = { { "in sight", { 500, 0, 0 }, true }, { "behind the camera", { -500, 0, 0 }, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        l->set_position(c.at);
        // Light and flare are moved separately here, both to the same place.
        flare->set_position(c.at);
        // Decides whether the light is in sight and, if so, sets the flare's scale. A light at 500
        // counts as in sight although the far plane is at 100.
        s->build_draw_list();
        const std::vector<visible_object_base*>& overlays = s->self()->overlays();
        EXPECT_EQ(overlays.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            // Last in the list, so the flare is drawn over the scene's other objects.
            EXPECT_EQ(s->self()->draw_list().back(), flare);
            // 500 from the camera with 2 / 1000: scale 1.
            EXPECT_NEAR(flare->items()[0].scale.x, 1.0f, 1e-4);
            // Set after the list is built, which writes the scale itself. At distance 500 a quad 4
            // wide covers less than a pixel; scaled by 25 it reaches 50 units from its centre, a
            // tenth of the way to the edge of the view, and surely covers the middle pixel.
            flare->set_item_scale(0, 25, 25, 25);
            begin();
            s->draw_objects();
            EXPECT_EQ(pixel(k_width / 2, k_height / 2), 0xFF0000u);
            end();
        } else {
            EXPECT_EQ(flare->items()[0].scale.x, 25.0f) << "a hidden light leaves the scale";
        }
    }
    // A flare destroyed while its scene lives leaves the scene and its light.
    flare->release();
    EXPECT_TRUE(s->self()->flares().empty());
    EXPECT_EQ(l->get_flare(), nullptr);
    // Building once more shows that nothing in the scene still refers to the destroyed flare.
    s->build_draw_list();
}

TEST_F(ViewTest, LightFileFlaresGoWithTheEngine)
{
    const fs::path folder = m_folder / "lights";
    fs::create_directories(folder);
    // Three lights: the first with a relative texture name, the second with a full path that must
    // be kept as it is, the third with no texture, which is expected to get no flare. The sizes
    // are cut to whole numbers, 3.7 to 3.
    yarro3d_test::write_file(folder / "sun.lgx",
                             "type = point\nposx = 50\nflare = sun\nflare_t = sun.png\nflare_max_size = 3.7\n"
                             "flare_max_dist = 10\ntype = point\nflare = single\nflare_t = c:\\moon.png\n"
                             "type = point\nflare = single\n");
    std::vector<int> ids;
    ASSERT_TRUE(get_ilightslib()->load_lights((folder / "sun.lgx").c_str(), ids));
    ASSERT_EQ(ids.size(), 3u);
    ilight* sun = get_ilightslib()->get_light(ids[0]);
    lens_flare* flare = lens_flare_of(sun->get_flare());
    ASSERT_NE(flare, nullptr);
    EXPECT_EQ(flare->get_max_size(), 3u);
    EXPECT_EQ(flare->get_max_distance(), 10u);
    EXPECT_EQ(flare->items()[0].width, 100.0f);
    // The light's posx becomes the offset of the flare's item.
    EXPECT_EQ(flare->items()[0].offset.x, 50.0f);
    EXPECT_TRUE(flare->items()[0].faces_camera);
    EXPECT_STREQ(textures->get_name(flare->texture_id()).GetString(), (folder / "sun.png").c_str());
    lens_flare* moon = lens_flare_of(get_ilightslib()->get_light(ids[1])->get_flare());
    ASSERT_NE(moon, nullptr);
    EXPECT_STREQ(textures->get_name(moon->texture_id()).GetString(), "c:\\moon.png");
    EXPECT_EQ(get_ilightslib()->get_light(ids[2])->get_flare(), nullptr);
    // One flare on a scene, the others with their lights only: the engine's
    // teardown destroys each once.
    s->add_light(sun);
    EXPECT_EQ(s->self()->flares().size(), 1u);
}

TEST_F(ViewTest, FlareFiles)
{
    const fs::path folder = m_folder / "flares";
    fs::create_directories(folder);
    // For the first flare the posx = 4 inside its block counts, not the 9 before it. The second
    // sets no position and takes over the first one's.
    yarro3d_test::write_file(folder / "set.flr", "posx = 9\nflare = a\nflare_t = one.png\nposx = 4\nposy = 2\n"
                                                 "flare_max_dist = 30.5\nflare = b\nflare_max_size = 7\n");
    std::vector<ilensflare*> flares;
    ASSERT_TRUE(load_flare_file(CComString((folder / "set.flr").c_str()), flares));
    ASSERT_EQ(flares.size(), 2u);
    lens_flare* a = lens_flare_of(flares[0]);
    lens_flare* b = lens_flare_of(flares[1]);
    // The cast chooses which get_position is called. Through icollisionobject it gives the file's
    // position, while through ilensflare, checked below, it gives 0 for the same flare.
    EXPECT_EQ(static_cast<icollisionobject*>(a)->get_position().x, 4.0f);
    EXPECT_EQ(a->get_max_distance(), 30u);
    EXPECT_EQ(static_cast<icollisionobject*>(b)->get_position().y, 2.0f) << "the position carries over";
    EXPECT_EQ(b->get_max_size(), 7u);
    EXPECT_EQ(a->item_count(), 1);
    EXPECT_TRUE(a->items()[0].faces_camera);
    EXPECT_EQ(flares[0]->get_position().x, 0.0f);
    std::vector<ilensflare*> none;
    EXPECT_FALSE(load_flare_file(CComString((folder / "none.flr").c_str()), none));
    // The loaded flares belong to the caller, who must release each.
    for (ilensflare* f : flares)
        f->release();
}

TEST_F(ViewTest, LitQuadUnderOneAndTwoLights)
{
    const fs::path file = m_folder / "two.lgx";
    // The two lights are equally strong, and 0.001 along y is too little to alter the brightness,
    // so the second should simply double the result.
    yarro3d_test::write_file(file, "type = point\ndifr = 0.25\ndifg = 0.25\ndifb = 0.25\n"
                                   "type = point\ndifr = 0.25\ndifg = 0.25\ndifb = 0.25\nposy = 0.001\n");
    std::vector<int> ids;
    ASSERT_TRUE(get_ilightslib()->load_lights(file.c_str(), ids));
    ASSERT_EQ(ids.size(), 2u);
    // A white quad across the view at x = 10, facing the camera.
    const flare_sprite_item::vertex quad[6] = {
        { 10, 20, 20, -1, 0, 0, 0xFFFFFFFF, 0, 0 },  { 10, -20, 20, -1, 0, 0, 0xFFFFFFFF, 0, 0 },
        { 10, -20, -20, -1, 0, 0, 0xFFFFFFFF, 0, 0 }, { 10, 20, 20, -1, 0, 0, 0xFFFFFFFF, 0, 0 },
        { 10, -20, -20, -1, 0, 0, 0xFFFFFFFF, 0, 0 }, { 10, 20, -20, -1, 0, 0, 0xFFFFFFFF, 0, 0 },
    };
    D3DMATERIAL8 white {};
    white.Diffuse = { 1, 1, 1, 1 };
    int brightness[2] = {};
    for (size_t count : { 1u, 2u }) {
        begin();
        const D3DMATRIX identity = { { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } } };
        r->set_transform(D3DTS_WORLD, &identity);
        // With no ambient light and the diffuse colour taken from the white material, the pixel's
        // value comes from the lights alone.
        r->set_ambient(0);
        device->SetMaterial(&white);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        r->set_lights_by_id(std::vector<int>(ids.begin(), ids.begin() + static_cast<long>(count)));
        r->set_lighting(1);
        r->set_texture(-1, 0);
        // Each vertex of the quad holds nine four-byte values, 36 bytes in all: position, normal,
        // colour and texture position.
        r->set_vertex_format(0x152, 36);
        r->draw_primitive_up(D3DPT_TRIANGLELIST, quad, 2, -1);
        brightness[count - 1] = static_cast<int>(pixel(k_width / 2, k_height / 2) & 0xFF);
        end();
    }
    // Lit at the corners (10, +-20, +-20): the light at the eye meets the
    // normal at cos = 10 / 30, the same at every corner.
    const double one = 0.25 * 255 * 10 / 30;
    // One light gives 0.25 * 255 / 3 = 21.25 and two give 42.5. Lighting is computed at the
    // vertices and blended between them, so the centre has the corners' value and not the 63.75 of
    // a light met head on.
    EXPECT_NEAR(brightness[0], one, 2);
    EXPECT_NEAR(brightness[1], 2 * one, 3);
}

TEST_F(ViewTest, StencilShadowsDarkenTheMarkedPixels)
{
    // A caster with an empty shadow list: the default colour; the stencil is
    // marked by hand where a shadow would have drawn.
    struct caster : thing {
        // Puts the object on the scene's list of shadow casters whenever the draw list is built,
        // as the shadow pass needs at least one to have work.
        int cull() override
        {
            m_scene->self()->add_shadow_caster(this);
            return 1;
        }
    };
    auto* c = new caster;
    s->add_object(c->base(), true);
    begin();
    s->build_draw_list();
    // Makes the picture white after the list is built, so any darkening shows; the stencil is
    // still 0 from begin().
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    s->draw_stencil_shadows();
    EXPECT_EQ(pixel(k_width / 2, k_height / 2), 0xFFFFFFu) << "a cleared stencil darkens nothing";
    const D3DRECT marked { 0, 0, k_width / 2, k_height };
    device->Clear(1, &marked, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    // The scene clears the stencil first: mark it again after that clear.
    struct marking : thing {
        IDirect3DDevice8* device = nullptr;
        // The scene calls this after its own stencil clear, so the marks made on the left half
        // survive until the darkening quad is drawn.
        void update_shadows() override
        {
            const D3DRECT left { 0, 0, k_width / 2, k_height };
            device->Clear(1, &left, D3DCLEAR_STENCIL, 0, 1.0f, 1);
        }
        int cull() override
        {
            m_scene->self()->add_shadow_caster(this);
            return 1;
        }
    };
    auto* m = new marking;
    m->device = device;
    s->add_object(m->base(), true);
    // The new object joins the shadow casters through its cull(), so the list must be built again
    // before drawing.
    s->build_draw_list();
    s->draw_stencil_shadows();
    const D3DCOLOR dark = pixel(4, k_height / 2);
    EXPECT_LT(dark & 0xFF, 0xFFu);
    // Blending the colour 5 over white with weight 5 of 255 gives 255 - 5 + 0 = 250, the last term
    // being cut to 0 in whole numbers. The right half, where the stencil stays 0, keeps pure
    // white.
    EXPECT_NEAR(static_cast<int>(dark & 0xFF), 0xFF - 0xFF * 5 / 255 + 0x05 * 5 / 255, 2);
    EXPECT_EQ(pixel(k_width - 4, k_height / 2), 0xFFFFFFu);
    end();
}

} // namespace
