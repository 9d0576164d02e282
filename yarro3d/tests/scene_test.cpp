// Scenes and the scene library: keys and slots, taking objects in, the drawn
// list, advancing, picking, lights and what a scene does without a camera.

#include "yarro3d/core/light.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/tests/engine_fixture.h"
#include "yarro3d/tests/scene_objects.h"

#include <cfloat>

using namespace yarro3d;
using yarro3d_test::EngineTest;
using yarro3d_test::test_controller;
using yarro3d_test::thing;

namespace {

_box3d box(CalVector a, CalVector b)
{
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

// Answers no 3D-object or group interface.
class flat_object : public visible_object {
public:
    int draw() override { return 1; }
    int render() override { return 1; }
    int cull() override { return 1; }
};

// Gives the tests an engine, its scene library and one scene in slot 0. The shared log collects
// the calls of the objects and controllers a test makes.
class SceneTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_engine = root()->create_engine(make_device(64, 48), 1);
        ASSERT_NE(m_engine, nullptr);
        m_library = get_iscenelib();
        ASSERT_NE(m_library, nullptr);
        m_scene = m_library->get_scene(m_library->create_scene());
        ASSERT_NE(m_scene, nullptr);
    }

    // Placed at position with a collision box of half size 1.
    thing* make_thing(std::string name, CalVector position = {}, bool drawn = true)
    {
        auto* t = new thing(&m_log, std::move(name));
        t->set_local_bounds(box({ -1, -1, -1 }, { 1, 1, 1 }));
        t->set_position(position);
        // With drawn false the object joins the scene's objects but not its drawn list, at least
        // until the scene's first update.
        m_scene->add_object(t->base(), drawn);
        return t;
    }

    engine* m_engine = nullptr;
    iscenelibrary* m_library = nullptr;
    iscene* m_scene = nullptr;
    std::vector<std::string> m_log;
};

TEST_F(EngineTest, SceneLibraryKeysAndSlots)
{
    ASSERT_NE(root()->create_engine(make_device(), 1), nullptr);
    iscenelibrary* library = get_iscenelib();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->get_scene_count(), 0);
    ASSERT_NE(library->get_scene2d(), nullptr);
    EXPECT_EQ(yarro3d::scene2d_of(library->get_scene2d()->get_scene())->get_engine(),
              root()->get_current_engine());
    EXPECT_EQ(library->get_current_scene(), nullptr);

    // A key is the host's address: wider than 32 bits here.
    const uintptr_t key = reinterpret_cast<uintptr_t>(&library) | (uintptr_t { 1 } << 40);
    iscene* first = library->get_scene_by_key(key);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(library->get_scene_by_key(key), first);
    // This look-up also creates a scene for the shortened key, in slot 1, which is why the count
    // below is 2.
    EXPECT_NE(library->get_scene_by_key(key & 0xFFFFFFFF), first);
    EXPECT_EQ(library->get_scene_count(), 2);
    EXPECT_EQ(first->self()->get_engine(), root()->get_current_engine());

    library->set_current_scene(0);
    EXPECT_EQ(library->get_current_scene(), first);
    // Removing empties slot 0 but keeps the slot itself, so the count stays at 2. The scene is not
    // destroyed yet, and the current scene may still refer to it.
    library->remove_scene(first);
    EXPECT_EQ(library->get_current_scene(), first) << "the current scene stays current";
    EXPECT_EQ(library->get_scene(0), nullptr);
    EXPECT_EQ(library->get_scene_count(), 2);

    // The old key makes a new scene in a new slot.
    iscene* second = library->get_scene_by_key(key);
    ASSERT_NE(second, nullptr);
    // The removed scene still exists, so a new one cannot share its address; the look-up must have
    // made another, in slot 2.
    EXPECT_NE(second, first);
    EXPECT_EQ(library->get_scene_count(), 3);
    EXPECT_EQ(library->get_scene(2), second);
    // Slot 0 is empty now, so choosing it leaves no current scene. Slot 7 does not exist and must
    // be tolerated as well.
    library->set_current_scene(0);
    EXPECT_EQ(library->get_current_scene(), nullptr);
    library->set_current_scene(7);
    EXPECT_EQ(library->get_scene(7), nullptr);
    // Removing null, or a scene that was already removed, must do no harm.
    library->remove_scene(nullptr);
    library->remove_scene(first);
    // The removed scene is destroyed with the library, once (the engine's teardown).
}

TEST_F(EngineTest, DestroyingASceneEmptiesItsSlot)
{
    ASSERT_NE(root()->create_engine(make_device(), 1), nullptr);
    iscenelibrary* library = get_iscenelib();
    iscene* kept = library->get_scene_by_key(5);
    library->set_current_scene(0);
    // Unlike remove_scene, destroying the scene also clears the current scene, since that pointer
    // would otherwise dangle. Its key is free again and gives a new scene.
    delete kept;
    EXPECT_EQ(library->get_scene(0), nullptr);
    EXPECT_EQ(library->get_current_scene(), nullptr);
    EXPECT_NE(library->get_scene_by_key(5), nullptr);

    iscene* removed = library->get_scene_by_key(6);
    // Here the scene is first removed and then destroyed by hand, so the library must forget it in
    // time and not destroy it again at the end.
    library->remove_scene(removed);
    delete removed;
}

TEST_F(SceneTest, TakesOnly3DObjects)
{
    // It lives on the stack, so the scene must refuse it and keep no pointer to it.
    flat_object flat;
    m_scene->add_object(flat.as_ibase(), true);
    m_scene->add_object(nullptr, true);
    EXPECT_EQ(m_scene->get_all_objects(nullptr), 0);
    EXPECT_EQ(flat.get_scene(), nullptr);

    thing* t = make_thing("a");
    EXPECT_EQ(t->get_scene(), m_scene);
    EXPECT_TRUE(current_objects_library()->holds_visible(t));
    // Any interface of the object will do; twice is listed twice.
    m_scene->add_object(t->collision(), false);
    EXPECT_EQ(m_scene->self()->all_objects().size(), 2u);
    EXPECT_EQ(m_scene->self()->drawn_objects().size(), 1u);
    // The name was given as a small letter, so finding it by the capital shows that case does not
    // matter.
    EXPECT_EQ(m_scene->find_object("A"), t->visible());
    EXPECT_EQ(m_scene->find_object("b"), nullptr);

    // One removal takes out one of the two entries, along with the drawn one.
    m_scene->remove_object(t->visible());
    EXPECT_EQ(m_scene->self()->all_objects().size(), 1u);
    EXPECT_TRUE(m_scene->self()->drawn_objects().empty());
}

TEST_F(SceneTest, ObjectsAndSceneLetEachOtherGo)
{
    int destroyed = 0;
    thing* t = make_thing("a");
    thing* u = make_thing("b");
    u->m_destroyed = &destroyed;
    // Releasing an object destroys it, and it must take itself out of both lists of its scene.
    t->release();
    EXPECT_EQ(m_scene->get_all_objects(nullptr), 1);
    EXPECT_TRUE(m_scene->self()->drawn_objects() == std::vector<visible_object_base*> { u });

    // Clearing lets the objects go without destroying them, so the same object can be added again.
    m_scene->clear_objects();
    EXPECT_EQ(u->get_scene(), nullptr);
    m_scene->add_object(u->base(), true);
    // The scene goes first this time: the object must lose its scene reference, and the library's
    // slot must become empty.
    delete m_scene;
    EXPECT_EQ(u->get_scene(), nullptr);
    EXPECT_EQ(m_library->get_scene(0), nullptr);
    // The objects library still destroys it with the engine, once.
    root()->destroy_engine(m_engine);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(SceneTest, UpdatePutsEnclosingZonesFirst)
{
    thing* plain = make_thing("plain");
    thing* inner = make_thing("inner");
    thing* outer = make_thing("outer");
    // Neither zone is first in order of joining: plain, inner and outer were added in that order,
    // and the update must turn it round so that the larger zone precedes the one inside it.
    inner->set_flags(object_flag::zone);
    outer->set_flags(object_flag::zone);
    outer->set_local_bounds(box({ -10, -10, -10 }, { 10, 10, 10 }));
    outer->set_position({ 0, 0, 0 });
    m_scene->update();
    const std::vector<visible_object_base*> expected { outer, inner, plain };
    EXPECT_EQ(m_scene->self()->drawn_objects(), expected);
    // This small box lies within both zones, the inner reaching to 1 and the outer to 10; the
    // answer is the enclosing one, which stands first in the list.
    EXPECT_EQ(m_scene->self()->find_zone(box({ 0.5f, 0.5f, 0.5f }, { 0.6f, 0.6f, 0.6f })), outer);
    EXPECT_EQ(m_scene->self()->find_zone(box({ 50, 50, 50 }, { 51, 51, 51 })), nullptr);

    // After the first update every new object is drawn and given the lights.
    thing* late = make_thing("late", {}, false);
    EXPECT_EQ(m_scene->self()->drawn_objects().back(), late);
}

TEST_F(SceneTest, AdvanceRunsControllersAroundTheObjects)
{
    thing* t = make_thing("a");
    test_controller free_one(&m_log, "free");
    // A controller with an object goes to the object controllers, one without to the free ones.
    // That decides whether it runs after or before the objects.
    test_controller bound(&m_log, "bound", t->visible());
    m_scene->add_controller(&bound);
    m_scene->add_controller(&free_one);
    // Adding the same controller again must not list it twice, or it would be updated twice in one
    // advance.
    m_scene->add_controller(&free_one);
    EXPECT_EQ(m_scene->self()->free_controllers().size(), 1u);
    EXPECT_EQ(m_scene->self()->object_controllers().size(), 1u);
    m_scene->advance(16);
    const std::vector<std::string> expected { "free update 16", "a advance 16", "bound update 16" };
    EXPECT_EQ(m_log, expected);

    m_scene->remove_controller(&bound);
    EXPECT_TRUE(m_scene->self()->object_controllers().empty());
    // An object lets its controller go when it leaves.
    t->set_controller(&bound);
    // The object goes before the controller on the stack does. Its leaving calls attach once, and
    // binding through set_controller made no such call.
    t->release();
    EXPECT_EQ(bound.attaches, 1);
}

TEST_F(SceneTest, AnObjectDestroyedDuringAdvanceIsNotAdvanced)
{
    struct destroyer : thing {
        using thing::thing;
        thing* victim = nullptr;
        void advance(float elapsed) override
        {
            // The base runs first so that this object's own line reaches the log before the victim
            // is destroyed.
            thing::advance(elapsed);
            if (victim)
                victim->release();
            // The victim is gone after its release; clearing the pointer keeps a later advance
            // from releasing it again.
            victim = nullptr;
        }
    };
    auto* first = new destroyer(&m_log, "first");
    m_scene->add_object(first->base(), true);
    thing* second = make_thing("second");
    first->victim = second;
    // The first object was added first and is advanced first, so the second one disappears in the
    // middle of the scene's walk. The scene must notice and neither call it nor count it.
    m_scene->advance(5);
    EXPECT_EQ(m_log, std::vector<std::string> { "first advance 5" });
    EXPECT_EQ(m_scene->get_all_objects(nullptr), 1);
}

TEST_F(SceneTest, WithoutCameraNothingIsDrawnOrSeen)
{
    thing* t = make_thing("a");
    // The object would report a hit if asked, so a null answer from the screen pick is due to the
    // missing camera.
    t->hit_distance = 1.0f;
    m_scene->update();
    m_scene->build_draw_list();
    EXPECT_EQ(m_scene->get_objects(nullptr), 0);
    m_scene->fit_clip_planes();
    // Drawing must reach no object: the empty log shows that neither draw nor render was called.
    m_scene->draw_objects();
    EXPECT_TRUE(m_log.empty());
    CalVector point;
    _triangle3d record;
    EXPECT_EQ(m_scene->pick_screen(10, 10, &point, &record, 2), nullptr);
    EXPECT_EQ(m_scene->is_point_visible({ 1, 2, 3 }), 0);
    EXPECT_EQ(m_scene->get_camera(), nullptr);
    m_scene->set_camera(t->base());
    EXPECT_EQ(m_scene->get_camera(), nullptr) << "an object without camera interface is no camera";
    EXPECT_EQ(m_scene->as_scene2d(), nullptr);
}

TEST_F(SceneTest, ObjectListsAnswerCountsAndRefuseShortLists)
{
    make_thing("a");
    make_thing("b");
    std::vector<ivisibleobject*> two(2), one(1);
    EXPECT_EQ(m_scene->get_all_objects(nullptr), 2);
    // A list that is too short gets -1 and stays untouched. Groups differ here: their get_members
    // answers 0 in that case.
    EXPECT_EQ(m_scene->get_all_objects(&one), -1);
    EXPECT_EQ(one[0], nullptr);
    EXPECT_EQ(m_scene->get_all_objects(&two), 2);
    EXPECT_EQ(two[1], m_scene->find_object("b"));
}

TEST_F(SceneTest, RayPickTakesTheNearestHit)
{
    thing* far_one = make_thing("far", { 10, 0, 0 });
    thing* near_one = make_thing("near", { 5, 0, 0 });
    thing* missed = make_thing("missed");
    far_one->hit_distance = 9.0f;
    near_one->hit_distance = 4.0f;
    near_one->hit_point = { 4, 0, 0 };
    near_one->hit_normal = { -1, 0, 0 };
    // The far object joins before the near one, so the pick has to replace a hit it already holds.
    m_scene->update();

    CalVector point;
    _triangle3d record;
    const uint32_t serial = m_scene->self()->pick_serial();
    EXPECT_EQ(m_scene->intersect({ 0, 0, 0 }, { 1, 0, 0 }, &point, &record, 2), near_one->collision());
    EXPECT_EQ(point.x, 4.0f);
    EXPECT_EQ(record.normal.x, -1.0f);
    EXPECT_EQ(m_scene->get_pick_distance(), 4.0f);
    EXPECT_EQ(m_scene->get_pick_object(), near_one->collision());
    // One pick raises the serial by one and is closed when the call returns.
    EXPECT_EQ(m_scene->self()->pick_serial(), serial + 1);
    EXPECT_FALSE(m_scene->self()->pick_active());
    // The object that reports no hit is asked as well, exactly once.
    EXPECT_EQ(missed->picks, 1);

    near_one->hit_distance = -1;
    far_one->hit_distance = -1;
    EXPECT_EQ(m_scene->intersect({ 0, 0, 0 }, { 1, 0, 0 }, &point, &record, 2), nullptr);
    // A pick without a hit resets the distance, so the 4 of the previous pick does not linger.
    EXPECT_EQ(m_scene->get_pick_distance(), FLT_MAX);
}

TEST_F(SceneTest, ReportedHitsKeepTheNearestAndEndFirstHitPicks)
{
    thing* t = make_thing("a", { 10, 0, 0 });
    scene* s = m_scene->self();
    s->begin_pick_nearest(5.0f);
    // The pick begins with a limit of 5, so a hit at 6 is refused and no object is recorded.
    EXPECT_EQ(s->report_pick_hit(t, 6.0f, {}, {}, 0), 0);
    EXPECT_EQ(s->get_pick_object(), nullptr);
    // Space 1: the object's own space, turned into the world's.
    EXPECT_EQ(s->report_pick_hit(t, 3.0f, { 0, 0, 1 }, { 1, 0, 0 }, 1), 1);
    // The object stands at x = 10 and the point is 1 along its own x, which makes 11 in the world.
    // The normal is a direction, so the position is not added to it.
    EXPECT_EQ(s->get_pick_point().x, 11.0f);
    EXPECT_EQ(s->get_pick_normal().z, 1.0f);
    s->begin_pick_first(5.0f);
    // The exception ends a first-hit pick at once, but the hit is stored before it is thrown: the
    // distance reads 1 afterwards.
    EXPECT_THROW(s->report_pick_hit(t, 1.0f, {}, {}, 0), CPickException);
    EXPECT_EQ(s->get_pick_distance(), 1.0f);
}

TEST_F(SceneTest, CandidatesAreTheDrawnObjectsTheBoxMeets)
{
    thing* a = make_thing("a", { 0, 0, 0 });
    thing* b = make_thing("b", { 5, 0, 0 });
    make_thing("hidden", { 0, 0, 0 }, false);
    // The box spans both drawn objects. The first is passed as the one that moves and must not
    // meet itself; with null nobody is left out, so two candidates remain. The hidden object
    // overlaps the box but is not drawn.
    m_scene->collect_candidates(box({ -3, -3, -3 }, { 10, 3, 3 }), a->collision());
    EXPECT_TRUE(m_scene->self()->candidates() == std::vector<visible_object_base*> { b });
    m_scene->collect_candidates(box({ -3, -3, -3 }, { 10, 3, 3 }), nullptr);
    EXPECT_EQ(m_scene->self()->candidates().size(), 2u);
    // The objects box starts with the first object and grows by the visible ones.
    b->set_visible(0);
    const _box3d all = m_scene->get_objects_box();
    // The visible first object ends at x = 1; had the second one counted, the box would reach 6.
    EXPECT_EQ(all.max.x, 1.0f);
}

TEST_F(SceneTest, LightsGiveIdsAndAmbientLightsTheAmbientColour)
{
    thing* t = make_thing("a");
    auto* point = new light;
    point->m_description.Type = D3DLIGHT_POINT;
    auto* ambient = new light;
    // The cast is needed because the ambient type is the engine's own value and not one of the
    // device's light types.
    ambient->m_description.Type = static_cast<D3DLIGHTTYPE>(ambient_light_type);
    ambient->set_ambient(0xFF204060);
    m_scene->add_light(point);
    m_scene->add_light(ambient);
    // Only the point light gets an id. The ambient light sets the scene's ambient colour instead,
    // which must also reach the device.
    EXPECT_EQ(m_scene->self()->lights(), std::vector<int> { 0 });
    EXPECT_EQ(m_scene->self()->ambient_light(), 0xFF204060u);
    DWORD device_ambient = 0;
    m_engine->get_renderer()->get_device()->GetRenderState(D3DRS_AMBIENT, &device_ambient);
    EXPECT_EQ(device_ambient, 0xFF204060u);

    // The ids go to the objects; a light taken by an object is marked.
    t->zone_light = true;
    m_scene->update();
    EXPECT_EQ(t->lights, std::vector<int> { 0 });
    EXPECT_EQ(point->m_flags, 9u | 4u);
    std::vector<int> ids;
    m_scene->self()->collect_light_ids(ids, 4);
    EXPECT_EQ(ids, std::vector<int> { 0 });
    // The list is emptied so that the second source has to supply the id by itself.
    ids.clear();
    get_ilightslib()->collect_lights(ids, 8, m_scene);
    EXPECT_EQ(ids, std::vector<int> { 0 });

    m_scene->remove_light_index(0);
    // Indices outside the list are ignored, so the object hears of one dropped light.
    m_scene->remove_light_index(-1);
    m_scene->remove_light_index(3);
    EXPECT_EQ(t->dropped, std::vector<int> { 0 });

    // A light recorded with the scene tells it when it goes.
    point->set_scene(m_scene);
    EXPECT_EQ(point->m_scene_id, 0);
    // Deleting the light makes it tell its scene, so the object hears of id 0 a second time. The
    // light may not be used after this.
    get_ilightslib()->delete_light(0);
    EXPECT_EQ(t->dropped, (std::vector<int> { 0, 0 }));
    // The ambient light got no id and is still the test's to delete.
    delete ambient;
}

} // namespace
