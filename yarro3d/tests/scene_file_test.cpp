// Scene files, groups, sky boxes and projective shadows on the off-screen device.

#include "object3d_fixture.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/group3d.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/shadow.h"
#include "yarro3d/core/skybox.h"
#include "yarro3d/core/sprite.h"

#include <bit>
#include <cmath>

using namespace yarro3d;

namespace yarro3d_test {
namespace {

// Adds two ready-made squares to the base fixture. left and right are y, top and bottom are z: the
// near square at x = 5 covers y from -1 to 1, the far one at x = 8 covers y from 0 to 3, so a ray
// can be aimed to pass the first and hit the second.
class SceneFileTest : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        square_mesh(m_folder / "near.cmf", { Square { .x = 5, .left = 1, .right = -1, .top = 1, .bottom = -1 } });
        square_mesh(m_folder / "far.cmf", { Square { .x = 8, .left = 3, .right = 0, .top = 1, .bottom = -1 } });
        write_file(m_folder / "near.cfg", "skeleton = body.csf\nmesh = near.cmf\nmaterial = red.crf\n");
        write_file(m_folder / "far.cfg", "skeleton = body.csf\nmesh = far.cmf\nmaterial = red.crf\n");
    }

    // Objects the library holds are destroyed along with it, so only the others are released here.
    // The check for a library comes first because without one there is nothing to ask. This has to
    // run before the base tear-down, while the library can still answer.
    void TearDown() override
    {
        for (ibase* o : m_created)
            if (!get_iobjslib() || !current_objects_library()->holds_visible(dynamic_cast<visible_object_base*>(holder_of(o))))
                o->release();
        ObjectTest::TearDown();
    }

    /// A definition of the red square with its files in folder (relative to the test folder).
    void kit(const std::string& folder, const std::string& name)
    {
        fs::create_directories(m_folder / folder);
        // These files must already be in the test folder. Overwriting lets the same folder be set
        // up twice.
        for (const char* file : { "body.csf", "square.cmf", "red.crf", "red.png" })
            fs::copy_file(m_folder / file, m_folder / folder / file, fs::copy_options::overwrite_existing);
        // The definition names its files without a folder; the copies beside it let them be found
        // there.
        write_file(m_folder / folder / name, "skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n");
    }

    // Writes the text over set.scn and loads it. Loading appends to the list, so its old size
    // marks where the new objects begin, and just those are noted for TearDown. With a null list
    // nothing is noted.
    bool load_scene(const std::string& text, std::vector<ibase*>* out)
    {
        write_file(m_folder / "set.scn", text);
        const size_t before = out ? out->size() : 0;
        const bool read = scene::load(s, CComString(path("set.scn").c_str()), out);
        if (out)
            m_created.insert(m_created.end(), out->begin() + static_cast<long>(before), out->end());
        return read;
    }

    std::vector<ibase*> m_created;
};

// Goes from the interface to the object behind it and then to the wanted class; the answer is null
// when the object is of another class.
template <typename T> T* as(ibase* o)
{
    return dynamic_cast<T*>(holder_of(o));
}

TEST_F(SceneFileTest, EntriesCreateLoadedNamedObjectsInFileOrder)
{
    kit("props/lamp", "lamp.cfg");
    kit("sky", "sky.cfg");
    write_file(m_folder / "three.flr", "flare = 1\nflare = 2\nflare = 3\n");
    std::vector<ibase*> list;
    // Eight lines give five objects: the light, flares and unknown lines add nothing to the list.
    // The entry with the missing file still gets an object, and the load as a whole still
    // succeeds.
    ASSERT_TRUE(load_scene("object3d = props\\lamp\\lamp.cfg\n"
                           "light = anything\n"
                           "object3d = near.cfg\n"
                           "SkyBox = sky\\sky.cfg\n"
                           "flares = three.flr\n"
                           "unknown = x\n"
                           "sprite = red.png\n"
                           "object3d = missing\\none.cfg\n",
        &list));
    ASSERT_EQ(list.size(), 5u);
    struct Expected {
        const char* name;
        bool sky;
        bool loaded;
    };
    // The name is the folder part of the path: props\lamp\lamp.cfg gives props\lamp, and near.cfg,
    // which has no folder, gives an empty name. The fourth row merely keeps the indices in step,
    // since the sprite is checked apart.
    const Expected expected[] = { { "props\\lamp", false, true }, { "", false, true }, { "sky", true, true },
                                  { "", false, false }, { "missing", false, false } };
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            auto* picture = as<sprite>(list[i]);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->m_scene, s);
            EXPECT_STREQ(picture->get_name().GetString(), "");
            continue;
        }
        auto* o = as<object3d>(list[i]);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->get_name().GetString(), expected[i].name);
        EXPECT_EQ(dynamic_cast<skybox*>(o) != nullptr, expected[i].sky);
        EXPECT_EQ(o->m_loaded != 0, expected[i].loaded);
        EXPECT_EQ(o->m_scene, s);
        // The stage settings and the lighting depend on whether the entry is a sky box, not on
        // whether its files were found: the last object is not loaded and must still have the
        // plain object's values.
        EXPECT_EQ(o->m_stage_colour[0], expected[i].sky ? 0x44 : 0x16);
        EXPECT_EQ(o->m_stage_alpha[0], expected[i].sky ? 0x20 : 0x41);
        EXPECT_EQ(o->m_lighting, expected[i].sky ? 2 : 1);
        // Registered with the objects library, not taken by the scene.
        EXPECT_EQ(o->get_container(), static_cast<isimple_container*>(current_objects_library()));
    }
    EXPECT_TRUE(s->self()->all_objects().empty());
    // The flares were offered to the scene once each and never joined its objects.
    EXPECT_EQ(s->self()->flares().size(), 3u);

    EXPECT_FALSE(load_scene("", nullptr) && scene::load(s, CComString(path("none.scn").c_str()), nullptr));
    // A file that cannot be opened fails the load and leaves the caller's list at its five
    // entries.
    EXPECT_FALSE(scene::load(s, CComString(path("none.scn").c_str()), &list));
    EXPECT_EQ(list.size(), 5u);
}

TEST_F(SceneFileTest, GroupMembersMoveAndPickTogether)
{
    write_file(m_folder / "two.scn", "object3d = near.cfg\nsprite = red.png\nobject3d = far.cfg\n");
    auto* g = dynamic_cast<group3d*>(get_iobjslib()->create_group3d());
    ASSERT_NE(g, nullptr);
    // Without a scene a group loads nothing.
    EXPECT_FALSE(g->load(path("two.scn").c_str()));
    s->add_object(g->as_ibase(), true);
    EXPECT_FALSE(g->load(path("none.scn").c_str()));
    // The group is moved before it loads, so members that took over its position would show up at
    // x = 1 instead of 0.
    g->set_position({ 1, 0, 0 });
    ASSERT_TRUE(g->load(path("two.scn").c_str()));
    // The sprite between the two objects does not become a member, so the far square is at index
    // 1.
    ASSERT_EQ(g->members().size(), 2u);
    auto* first = dynamic_cast<object3d*>(g->members()[0]);
    auto* second = dynamic_cast<object3d*>(g->members()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parent(), g);
    // Members keep their world placement and joined the scene's objects, not its drawn list.
    EXPECT_NEAR(first->get_world_position().x, 0.0f, 1e-4f);
    // The three objects are the group and its two members; the single drawn one is the group
    // itself, through which the members are drawn.
    EXPECT_EQ(s->self()->all_objects().size(), 3u);
    EXPECT_EQ(s->self()->drawn_objects().size(), 1u);

    // get_members: the count for an empty list, 0 for a short one, the members otherwise.
    std::vector<ibase*> members;
    EXPECT_EQ(g->get_members(&members), 2);
    EXPECT_EQ(g->get_members(nullptr), 2);
    // A list of one is too short for two members, so nothing is written to it, while a list of
    // three keeps its last entry null.
    members.assign(1, nullptr);
    EXPECT_EQ(g->get_members(&members), 0);
    EXPECT_EQ(members[0], nullptr);
    members.assign(3, nullptr);
    EXPECT_EQ(g->get_members(&members), 2);
    EXPECT_EQ(members[0], first->as_ibase());
    EXPECT_EQ(members[1], second->as_ibase());
    EXPECT_EQ(members[2], nullptr);

    // The pick answers the nearer member whichever order they joined in.
    CalVector hit;
    _triangle3d face;
    // Both squares contain y = 0, so the ray crosses x = 5 first and x = 8 after it; the nearer
    // hit must win.
    EXPECT_EQ(g->pick({ 0, 0, 0 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.x, 5.0f, 1e-3f);
    // Along this direction y is a quarter of x: at x = 5 it is 1.25, past the near square's edge
    // at 1, and at x = 8 it is 2, inside the far square.
    const CalVector towards = normalized(CalVector(8, 2, 0));
    EXPECT_EQ(g->pick({ 0, 0, 0 }, towards, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.x, 8.0f, 1e-3f);
    const CalVector before = hit;
    // A miss answers -1 and must leave the point of the previous hit untouched.
    EXPECT_EQ(g->pick({ 0, 0, 0 }, { 0, 0, 1 }, &hit, &face, 2), -1);
    EXPECT_NEAR((hit - before).length(), 0.0f, 1e-6f);

    // Moving the group moves both members by the same amount.
    const CalVector a = first->get_world_position();
    const CalVector b = second->get_world_position();
    // The group goes from z = 0 to z = 3 with x unchanged, so both members must shift by exactly
    // (0, 0, 3).
    g->set_position({ 1, 0, 3 });
    EXPECT_NEAR((first->get_world_position() - a - CalVector(0, 0, 3)).length(), 0.0f, 1e-4f);
    EXPECT_NEAR((second->get_world_position() - b - CalVector(0, 0, 3)).length(), 0.0f, 1e-4f);
    EXPECT_EQ(g->pick({ 0, 0, 3 }, { 1, 0, 0 }, &hit, &face, 2), 1);
    EXPECT_NEAR(hit.z, 3.0f, 1e-3f);

    // A member that leaves the group is no member any more.
    first->reparent(nullptr);
    ASSERT_EQ(g->members().size(), 1u);
    EXPECT_EQ(g->members()[0], second);
    auto* empty = dynamic_cast<group3d*>(get_iobjslib()->create_group3d());
    // A group without members has nothing to hit and answers a miss like any other.
    EXPECT_EQ(empty->pick({ 0, 0, 0 }, { 1, 0, 0 }, &hit, &face, 2), -1);
    empty->release();
    void* found = nullptr;
    EXPECT_TRUE(g->query_interface(&iid_igroup3d, &found));
    EXPECT_FALSE(g->query_interface(&iid_ibutton, &found));
}

TEST_F(SceneFileTest, ASpriteLineInAGroupsFileLeavesItsSpriteToTheObjectsLibrary)
{
    // The sprite line stands first here, so its being passed over must not stop the entry behind
    // it from joining the group.
    write_file(m_folder / "one.scn", "sprite = red.png\nobject3d = near.cfg\n");
    auto* g = dynamic_cast<group3d*>(get_iobjslib()->create_group3d());
    ASSERT_NE(g, nullptr);
    s->add_object(g->as_ibase(), true);
    ASSERT_TRUE(g->load(path("one.scn").c_str()));
    ASSERT_EQ(g->members().size(), 1u);
    objects_library* library = current_objects_library();
    std::vector<sprite*> pictures;
    // get_next takes no position, so the library itself keeps the place of the walk; nothing
    // inside the loop may start another one.
    for (icontained_object* o = library->get_first(); o; o = library->get_next())
        if (auto* picture = dynamic_cast<sprite*>(o))
            pictures.push_back(picture);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(library->holds_visible(pictures[0])) << "nobody frees the sprite";
}

TEST_F(SceneFileTest, SkyBoxFollowsTheEyeAndDrawsUnderEverything)
{
    // A blue wall close around the eye, and a red square far behind it.
    material("blue.crf", { "blue.png" });
    // At x = 3 this wall is nearer than the red square at x = 8, so an ordinary object here would
    // cover the square.
    square_mesh(m_folder / "wall.cmf", { Square { .x = 3, .left = 6, .right = -6, .top = 6, .bottom = -6 } });
    write_file(m_folder / "sky.cfg", "skeleton = body.csf\nmesh = wall.cmf\nmaterial = blue.crf\n");
    write_file(m_folder / "back.cfg", "skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n");
    std::vector<ibase*> list;
    ASSERT_TRUE(load_scene("skybox = sky.cfg\n", &list));
    auto* sky = as<skybox>(list.at(0));
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->m_flags, 0x300u);
    object3d* red = load("skeleton = body.csf\nmesh = far.cmf\nmaterial = red.crf\n");
    ASSERT_NE(red, nullptr);
    // Without lighting the square keeps its pure colour, and its pixels can be counted by an exact
    // value.
    red->set_lighting(false);
    s->add_object(red->as_ibase(), true);
    // The sky box joins after the red square, so its place at the front of the draw list cannot
    // come from the order of adding.
    s->add_object(sky->as_ibase(), true);
    s->advance(10);
    std::vector<D3DCOLOR> f = draw_frame();
    EXPECT_EQ(s->self()->draw_list().front(), static_cast<visible_object_base*>(sky));
    // The edge of the frame shows the blue wall, yet red pixels remain although the red square is
    // farther away: what the sky box draws must not hide later objects.
    EXPECT_EQ(at(f, 2, 24), 0x0000FFu);
    EXPECT_GT(count(f, 0xFF0000), 0);
    const int red_pixels = count(f, 0xFF0000);

    // The eye moves: the sky box stands at the new eye and still fills the view.
    cam->set_eye({ 0, 0, 40 });
    cam->look_at({ 10, 0, 40 });
    // advance is what brings the sky box to the eye, so it has to run after the camera moves and
    // before the frame is drawn.
    s->advance(10);
    EXPECT_NEAR((sky->get_position() - CalVector(0, 0, 40)).length(), 0.0f, 1e-4f);
    f = draw_frame();
    EXPECT_EQ(at(f, 2, 24), 0x0000FFu);
    // The red square stayed near z = 0 and is out of view from z = 40, unlike the sky box.
    EXPECT_EQ(count(f, 0xFF0000), 0);
    EXPECT_LT(0, red_pixels);

    // Nothing collides with a sky box.
    float t = 1.0f;
    CalVector normal;
    CalVector point;
    // The box starts around the eye and sweeps 10 units along x, straight through the wall 3 units
    // ahead, and still gets the answer for no hit.
    EXPECT_EQ(sky->intersect(_box3d({ -1, -1, 39 }, { 1, 1, 41 }), { 10, 0, 0 }, &t, normal, point), -1);
}

// Puts a large green wall at x = 20 to receive shadows. It is unlit, so any darker green in the
// frame comes from a shadow.
class ShadowTest : public SceneFileTest {
protected:
    void SetUp() override
    {
        SceneFileTest::SetUp();
        material("green.crf", { "green.png" });
        square_mesh(m_folder / "wall.cmf", { Square { .x = 20, .left = 15, .right = -15, .top = 15, .bottom = -15 } });
        wall = load("skeleton = body.csf\nmesh = wall.cmf\nmaterial = green.crf\n", "wall.cfg");
        ASSERT_NE(wall, nullptr);
        wall->set_lighting(false);
        s->add_object(wall->as_ibase(), true);
    }

    // The position is set before the light joins the library. The returned id is what
    // create_shadow takes, passed there as a float.
    int add_light(CalVector position)
    {
        auto* l = new light;
        l->set_position(position);
        return current_lights_library()->add_light(l->as_ilight());
    }

    object3d* wall = nullptr;
};

TEST_F(ShadowTest, ProjectiveShadowDarkensTheReceiverWhereverTheCasterStands)
{
    struct Case {
        const char* what;
        float caster_x;
        float position_x;
    };
    const int light = add_light({ 0, 5, 0 });
    // Both cases put the caster at x = 10 in the world, once through the mesh and once half
    // through the position. The expected picture is therefore the same, and a shadow that ignored
    // the position would fail the second case.
    for (const Case& c : { Case { "at the origin", 10, 0 }, Case { "moved along the plane's normal", 5, 5 } }) {
        SCOPED_TRACE(c.what);
        square_mesh(m_folder / "caster.cmf",
            { Square { .x = c.caster_x, .left = 1, .right = -1, .top = 1, .bottom = -1 } });
        object3d* caster = load("skeleton = body.csf\nmesh = caster.cmf\nmaterial = red.crf\n", "caster.cfg");
        ASSERT_NE(caster, nullptr);
        caster->set_lighting(false);
        caster->set_position({ c.position_x, 0, 0 });
        s->add_object(caster->as_ibase(), true);
        // The wall x = 20 as n . x = d with n = (-1, 0, 0), colour half black.
        ASSERT_TRUE(caster->create_shadow(8, { -1, 0, 0 }, -20.0f, std::bit_cast<float>(0x80000000u),
            static_cast<float>(light)));
        // The colour was passed as the bits of a float, so bit_cast keeps 0x80000000 unchanged
        // where a conversion would not; the light id is converted as a plain number.
        ASSERT_EQ(caster->get_shadow_list().size(), 1u);
        const std::vector<D3DCOLOR> f = draw_frame();
        EXPECT_EQ(at(f, 32, 24), 0xFF0000u);
        // The light stands at y = 5 and the wall is twice as far from it along x as the caster, so
        // y on the wall is 2y - 5: the caster's -1 to 1 lands on -7 to -3. The shadow thus falls
        // to one side, and the pixel on the other side stays full green.
        EXPECT_EQ(at(f, 26, 24), 0x00FF00u);
        EXPECT_EQ(at(f, 50, 24), 0x00FF00u);
        const D3DCOLOR dark = at(f, 38, 24);
        EXPECT_EQ(dark & 0xFF00FF, 0u);
        // Half black over a green of 0xFF leaves about 0x7F; the wide limits allow for rounding in
        // the blending.
        EXPECT_GT(dark >> 8 & 0xFF, 0x60u);
        EXPECT_LT(dark >> 8 & 0xFF, 0xA0u);
        // The shadow's box lies on the wall.
        const _box3d box = caster->get_shadow_list().front()->get_box();
        EXPECT_NEAR(box.min.x, 20.0f, 1e-3f);
        EXPECT_NEAR(box.max.x, 20.0f, 1e-3f);
        // Caster and shadow both go, so the next case's frame holds one of each.
        s->remove_object(caster->as_ibase());
        caster->release_shadows();
    }
}

TEST_F(ShadowTest, NoShadowFromALightInThePlaneOrForNoCaster)
{
    object3d* caster = load("skeleton = body.csf\nmesh = near.cmf\nmaterial = red.crf\n", "caster.cfg");
    ASSERT_NE(caster, nullptr);
    // The plane is x = 20 and the light is 0.005 away from it, which is close enough to count as
    // lying in the plane; the call fails and adds no shadow.
    const int in_plane = add_light({ 20.005f, 3, 0 });
    EXPECT_FALSE(caster->create_shadow(8, { -1, 0, 0 }, -20.0f, 0.0f, static_cast<float>(in_plane)));
    EXPECT_TRUE(caster->get_shadow_list().empty());
    EXPECT_EQ(shadow::create(nullptr, 8, { 0, 0, 1 }, 0, 0, nullptr), nullptr);
    // Without a light: from (0, 0, 1000) onto the default plane z = 0.
    ASSERT_TRUE(caster->create_shadow(8, { 0, 0, 1 }, 0.0f, 0.0f, -1.0f));
    ishadow* made = caster->get_shadow_list().front();
    // The geometry is checked after an update, so the vertices belong to the caster as it stands
    // now.
    made->update();
    auto* flat = dynamic_cast<shadow*>(made);
    ASSERT_NE(flat, nullptr);
    // One square gives four projected corners and two triangles, hence six indices.
    ASSERT_EQ(flat->vertices().size(), 4u);
    EXPECT_EQ(flat->indices().size(), 6u);
    for (const shadow::vertex& v : flat->vertices()) {
        EXPECT_NEAR(v.z, 0.0f, 1e-3f);
        // (5, y, +-1) seen from (0, 0, 1000): x = 5000 / (1000 -+ 1).
        EXPECT_NEAR(v.x, 5.0f, 0.006f);
        // The corner at z = 1 lands at 5000 / 999 = 5.005 and the one at z = -1 at 5000 / 1001 =
        // 4.995. Both are about 0.005 off, so this lower limit rules out a projection straight
        // down, which would give exactly 5.
        EXPECT_GT(std::fabs(v.x - 5.0f), 0.004f);
        // The corners have x = 5 and y = 1 or -1, and projection scales both alike, so y stays a
        // fifth of x.
        EXPECT_NEAR(std::fabs(v.y), std::fabs(v.x) / 5.0f, 1e-4f);
        EXPECT_EQ(v.colour, 0xFFFFFFFFu);
    }
    // An empty caster gives a shadow with nothing to draw.
    object3d* empty = dynamic_cast<object3d*>(get_iobjslib()->create_object3d());
    shadow* none = shadow::create(empty, 8, { 0, 0, 1 }, 0, 0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->vertices().empty());
    // Updating must also work when the caster has no geometry.
    none->update();
    none->release();
    empty->release();
}

} // namespace
} // namespace yarro3d_test
