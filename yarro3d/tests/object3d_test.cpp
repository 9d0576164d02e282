// 3D objects on the Direct3D stand-in: models built from Cal3D files, drawn
// through the host's per-view sequence, with their materials, fading,
// wireframe and textures; the draw order and the camera ghost.

#include "object3d_fixture.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/objects_library.h"

#include <cmath>

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

constexpr int cx = ObjectTest::k_width / 2;
constexpr int cy = ObjectTest::k_height / 2;

TEST_F(ObjectTest, ModelBuildsFromItsFilesAndDrawsTextured)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->is_loaded());
    EXPECT_EQ(o->get_mesh_count(), 1);
    EXPECT_EQ(o->get_submesh_count(0), 1);
    EXPECT_EQ(o->get_submesh_count(1), 0);
    EXPECT_EQ(o->get_face_count(), 2);
    EXPECT_EQ(o->get_vertex_count(), 4);
    EXPECT_EQ(o->get_submesh_material_word(0, 0), 2);
    EXPECT_EQ(o->get_submesh_vertex_count(0, 0), 4);
    EXPECT_EQ(o->m_vertex_format, 0x112);
    EXPECT_EQ(o->m_vertex_stride, 32);
    EXPECT_EQ(o->get_submesh_stage_count(0, 0), 2);
    EXPECT_NE(o->get_submesh_texture_id(0, 0), -1);
    EXPECT_EQ(o->get_submesh_buffer_id(0, 0), o->model_vertex_record());
    EXPECT_EQ(o->collision_faces().size(), 2u);
    EXPECT_EQ(o->collision_faces()[0].link[0], o->get_submesh_texture_id(0, 0));
    EXPECT_EQ(o->collision_faces()[0].link[2], o->get_submesh_texture(0, 0));
    EXPECT_EQ(std::string(o->get_name()), path("object.cfg"));
    // The mesh box, and the bones' box which is too thin: the mesh box again.
    const _box3d box = *o->get_model_box_pointer();
    EXPECT_NEAR(box.min.x, 5, 1e-4);
    EXPECT_NEAR(box.max.y, 2, 1e-4);
    EXPECT_NEAR(box.min.z, -2, 1e-4);

    // Unlit: the texture as it is.
    o->set_lighting(false);
    s->add_object(o->as_ibase(), true);
    std::vector<D3DCOLOR> f = draw_frame();
    EXPECT_EQ(at(f, cx, cy), 0xFF0000u);
    EXPECT_EQ(at(f, 2, 2), 0u);
    EXPECT_EQ(get_statistic()->faces, 2);

    // Lit by the scene's ambient light only (black), then by a point light at the eye.
    o->set_lighting(true);
    f = draw_frame();
    EXPECT_EQ(at(f, cx, cy), 0u);
    auto* lamp = new light;
    lamp->m_description.Type = D3DLIGHT_POINT;
    lamp->m_description.Diffuse = { 1, 1, 1, 1 };
    lamp->m_description.Range = 100;
    lamp->m_description.Attenuation0 = 1;
    s->add_light(lamp);
    s->update();
    ASSERT_EQ(o->lights().size(), 1u);
    f = draw_frame();
    EXPECT_GT(at(f, cx, cy) >> 16 & 0xFF, 0xC0u);
    EXPECT_EQ(at(f, cx, cy) & 0xFFFF, 0u);
    lamp->release();
}

TEST_F(ObjectTest, TwoMapsCarryTwoCoordinateSetsAndThreeAreRefused)
{
    picture("white.png", 0xFFFFFFFF);
    material("two.crf", { "red.png", "white.png" });
    material("three.crf", { "red.png", "green.png", "blue.png" });
    square_mesh(m_folder / "two.cmf", { Square { .sets = 2 } });
    object3d* o = load("skeleton = body.csf\nmesh = two.cmf\nmaterial = two.crf\n");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_vertex_format, 0x212);
    EXPECT_EQ(o->m_vertex_stride, 40);
    EXPECT_EQ(o->get_submesh_stage_count(0, 0), 3);
    o->set_lighting(false);
    s->add_object(o->as_ibase(), true);
    // The second map modulates the first.
    const std::vector<D3DCOLOR> f = draw_frame();
    EXPECT_EQ(at(f, cx, cy), 0xFF0000u);
    EXPECT_EQ(at(f, 2, 2), 0u);

    EXPECT_EQ(load("skeleton = body.csf\nmesh = two.cmf\nmaterial = three.crf\n", "three.cfg"), nullptr);
}

TEST_F(ObjectTest, FadeKeepsTheSubmeshesRelativeAlphas)
{
    material("glass.crf", { "red.png" }, CalCoreMaterial::Color { 255, 255, 255, 153 });
    square_mesh(m_folder / "pair.cmf",
        { Square { .left = 2, .right = 0 }, Square { .left = 0, .right = -2, .thread = 1 } });
    object3d* o = load("skeleton = body.csf\nmesh = pair.cmf\nmaterial = red.crf\nmaterial = glass.crf\n");
    ASSERT_NE(o, nullptr);
    const auto alphas = [&] {
        return std::pair { o->get_submesh_diffuse(0, 0) >> 24, o->get_submesh_diffuse(0, 1) >> 24 };
    };
    EXPECT_EQ(alphas(), (std::pair { 255u, 153u }));
    o->set_fade(0.5f);
    EXPECT_EQ(alphas(), (std::pair { 127u, 76u }));
    EXPECT_TRUE(o->m_translucent);
    o->set_fade(1.0f);
    EXPECT_EQ(alphas(), (std::pair { 255u, 153u }));
    o->set_fade(0.0f);
    o->set_fade(0.25f);
    EXPECT_EQ(alphas(), (std::pair { 63u, 63u }));

    // Colours pack each channel truncated; a missing submesh answers 0.
    o->set_submesh_diffuse(0, 0, 0xFFFF8040);
    EXPECT_EQ(o->get_submesh_diffuse(0, 0), 0xFFFF8040u);
    o->set_submesh_emissive(0, 1, 0x00102030);
    EXPECT_EQ(o->get_submesh_emissive(0, 1), 0x00102030u);
    EXPECT_EQ(o->get_submesh_ambient(0, 2), 0u);
    EXPECT_EQ(o->get_submesh_specular(1, 0), 0u);
}

TEST_F(ObjectTest, FadedObjectBlendsOnceOverItsDepthPass)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    // The material's alpha reaches the pixels through lighting.
    auto* lamp = new light;
    lamp->m_description.Type = D3DLIGHT_POINT;
    lamp->m_description.Diffuse = { 1, 1, 1, 1 };
    lamp->m_description.Range = 100;
    lamp->m_description.Attenuation0 = 1;
    s->add_light(lamp);
    s->add_object(o->as_ibase(), true);
    s->update();
    const int lit = static_cast<int>(at(draw_frame(0xFF0000FF), cx, cy) >> 16 & 0xFF);
    ASSERT_GT(lit, 150);
    o->set_fade(0.5f);
    std::vector<D3DCOLOR> f = draw_frame(0xFF0000FF);
    // Half the red over half the blue: the depth pass adds no colour.
    const D3DCOLOR c = at(f, cx, cy);
    EXPECT_NEAR(static_cast<int>(c >> 16 & 0xFF), lit / 2, 4);
    EXPECT_NEAR(static_cast<int>(c & 0xFF), 128, 8);
    EXPECT_EQ(at(f, 2, 2), 0x0000FFu);
    lamp->release();
}

TEST_F(ObjectTest, WireframeUsesItsOwnMaterialsOrValueC)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    o->set_lighting(false);
    const int solid = count(draw_frame(), 0xFF0000);
    ASSERT_GT(solid, 200);

    o->set_draw_mode(2);
    std::vector<D3DCOLOR> f = draw_frame();
    const int edges = count(f, 0xFF0000);
    EXPECT_GT(edges, 20);
    EXPECT_LT(edges, solid / 2);
    EXPECT_EQ(at(f, cx - 4, cy + 4), 0u) << "inside a face";

    // Value c: every edge in that emissive colour, lit.
    o->set_lighting(true);
    o->set_value_c(0x0000FF00);
    f = draw_frame();
    EXPECT_EQ(count(f, 0xFF0000), 0);
    EXPECT_GT(count(f, 0x00FF00), 20);
    // The switches are given back: the solid draw shows the texture again.
    o->set_draw_mode(1);
    o->set_lighting(false);
    EXPECT_EQ(count(draw_frame(), 0xFF0000), solid);
}

TEST_F(ObjectTest, TextureChangesRemapCoordinatesOnlyBetweenDifferentParts)
{
    object3d* o = red_square();
    ASSERT_NE(o, nullptr);
    s->add_object(o->as_ibase(), true);
    o->set_lighting(false);
    // An atlas holding green on its left and blue on its right.
    const int green = textures->load_texture(CComString(path("green.png").c_str()));
    const int blue = textures->load_texture(CComString(path("blue.png").c_str()));
    std::vector<int> packed { green, blue };
    textures->pack_textures(packed, 16);
    ASSERT_EQ(packed, (std::vector<int> { -1, -1 }));
    ASSERT_EQ(textures->get_record(green)->texture, textures->get_record(blue)->texture);
    const texture_record* g = textures->get_record(green);
    const texture_record* b = textures->get_record(blue);
    ASSERT_NE(std::pair(g->x_offset, g->y_offset), std::pair(b->x_offset, b->y_offset));

    const auto show = [&](int texture) {
        o->set_submesh_texture(0, 0, texture);
        s->advance(0);
        return draw_frame();
    };
    const auto first_u = [&] {
        int size = 0;
        int first = -1;
        void* data = nullptr;
        EXPECT_EQ(o->get_submesh_vertices(0, 0, &size, &first, &data), 4);
        EXPECT_EQ(size, 32);
        EXPECT_EQ(first, 0);
        const float u = static_cast<float*>(data)[32 / 4 + 6];
        o->get_submesh_vertex_buffer(0, 0, 0);
        return u;
    };
    std::vector<D3DCOLOR> f = show(green);
    EXPECT_FLOAT_EQ(first_u(), 0.5f);
    for (int y : { cy - 8, cy + 8 })
        for (int x : { cx - 8, cx + 8 })
            EXPECT_EQ(at(f, x, y), 0x00FF00u);
    f = show(blue);
    EXPECT_FLOAT_EQ(first_u(), 0.5f);
    for (int y : { cy - 8, cy + 8 })
        for (int x : { cx - 8, cx + 8 })
            EXPECT_EQ(at(f, x, y), 0x0000FFu);

    // Back to a whole texture of its own: the coordinates are those of the file again.
    const int red_id = textures->load_texture(CComString(path("red.png").c_str()));
    f = show(red_id);
    EXPECT_EQ(at(f, cx - 8, cy), 0xFF0000u);
    EXPECT_FLOAT_EQ(first_u(), 1.0f);
    // Same parts: only the id changes.
    picture("yellow.png", 0xFFFFFF00);
    const int yellow = textures->load_texture(CComString(path("yellow.png").c_str()));
    f = show(yellow);
    EXPECT_EQ(o->get_submesh_texture_id(0, 0), yellow);
    EXPECT_FLOAT_EQ(first_u(), 1.0f);
    EXPECT_EQ(at(f, cx - 8, cy), 0xFFFF00u);
}

// Counts its destructions.
class counted_object3d : public object3d {
public:
    explicit counted_object3d(int* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~counted_object3d() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST_F(ObjectTest, TheObjectsLibraryKeepsLoadedObjectsForTheirOwners)
{
    objects_library* library = current_objects_library();
    ASSERT_NE(library, nullptr);
    // An object the host releases leaves the scene and both of the library's sets.
    object3d* released = red_square();
    ASSERT_NE(released, nullptr);
    s->add_object(released->as_ibase(), true);
    EXPECT_TRUE(library->holds_visible(released));
    EXPECT_EQ(released->get_container(), static_cast<isimple_container*>(library));
    forget(released);
    get_iobjslib()->destroy_object(released->as_ibase());
    EXPECT_EQ(s->get_all_objects(nullptr), 0);
    for (icontained_object* member = library->get_first(); member; member = library->get_next())
        EXPECT_NE(member, static_cast<icontained_object*>(released));

    // At teardown a scene's object is destroyed once; one the host holds is left to it.
    int destroyed = 0;
    auto* taken = new counted_object3d(&destroyed);
    taken->set_container(library);
    ASSERT_TRUE(taken->load(path("object.cfg").c_str()));
    s->add_object(taken->as_ibase(), true);
    int kept = 0;
    auto* held = new counted_object3d(&kept);
    held->set_container(library);
    ASSERT_TRUE(held->load(path("object.cfg").c_str()));
    draw_frame();
    cam->release();
    cam = nullptr;
    yarro3d::root::instance().destroy_all();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(held->get_container(), nullptr);
    // Without its engine the object still goes cleanly.
    held->release();
    EXPECT_EQ(kept, 1);
}

} // namespace
