/*
 * Plays a small scene by hand and checks what its characters do: idle motions, faces, walks, turns
 * and speech clouds. Two times run side by side: scene time moves by the milliseconds given to
 * advance, while clock holds the wall time and the random draws, both set by the test. The fixture
 * writes tiny motion files with round numbers, so that positions can be worked out on paper. A
 * walk or turn reports its end to the listener, whose codes the tests wait for. Controllers refer
 * to visemes and text objects made by a test, so they are released before those objects are
 * destroyed.
 */
#include "object3d_fixture.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/controller.h"
#include "yarro3d/core/sequencer.h"
#include "yarro3d/core/speech_cloud.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/core/visemes.h"

#include <cmath>

using namespace yarro3d_test;
using yarro3d::character;
using yarro3d::sequencer;

namespace {

/// A driven clock and a generator that answers its draws in turn (0 once they run out).
class test_source : public yarro3d::time_source {
public:
    uint32_t now_ms() override { return now; }
    int random() override { return next < draws.size() ? draws[next++] : 0; }
    void draw(std::initializer_list<float> shares)
    {
        // Turns a share of the range into the integer that random returns, cutting off the
        // fraction: 0.45 becomes 14745. New draws go behind those not yet taken, so a draw left
        // over by one frame is read first by the next.
        for (float share : shares)
            draws.push_back(static_cast<int>(share * 32767.0f));
    }

    uint32_t now = 0;
    std::vector<int> draws;
    size_t next = 0;
};

class listener : public yarro3d::imessage_handler {
public:
    // Checks the two outer arguments on the spot, so the tests compare codes alone. The 7 is the
    // number that walker passes to add_walk_listener.
    bool handle_message(int first, int code, int second) override
    {
        EXPECT_EQ(first, 7);
        EXPECT_EQ(second, 0);
        codes.push_back(code);
        return true;
    }
    // Codes pile up until a test clears them. Clear them before waiting for a second event, or
    // run_until_heard returns at once.
    std::vector<int> codes;
};

// One NaN or infinite component is enough to fail the vector.
bool finite(const CalVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

class CharacterTest : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        // The global source points at a member of this fixture, so TearDown has to take it away
        // again before the fixture dies.
        yarro3d::time_source::set_current(&clock);
        // A quaternion holds the sine and cosine of half the angle, so this is a turn of 0.8
        // radians about z.
        const CalQuaternion turned(0, 0, std::sin(0.4f), std::cos(0.4f));
        // Motions of the hand bone only: they move no root.
        cal3d_files::animation_file(m_folder / "wave.caf", 1.0f,
            { cal3d_files::Track { 1, { { 0, CalVector(0, 1, 1), CalQuaternion() }, { 1.0f, CalVector(0, 1, 1), turned } } } });
        // One second per cycle, its lowest bone moving 10 units: a stride of 10.
        cal3d_files::animation_file(m_folder / "forward.caf", 1.0f,
            { cal3d_files::Track { 1, { { 0, CalVector(0, 1, 1), CalQuaternion() }, { 1.0f, CalVector(10, 1, 1), CalQuaternion() } } } });
        // A step lasts a fifth of a second, so a key held for 1000 ms outlasts it five times.
        cal3d_files::animation_file(m_folder / "step.caf", 0.2f,
            { cal3d_files::Track { 1, { { 0, CalVector(0, 1, 1), CalQuaternion() }, { 0.2f, CalVector(0, 1, 1), turned } } } });
        // The track belongs to bone 0 and the wave's to bone 1. The two motions share no bone and
        // can play together.
        cal3d_files::animation_file(m_folder / "root.caf", 1.0f,
            { cal3d_files::Track { 0, { { 0, CalVector(0, 0, 0), CalQuaternion() }, { 1.0f, CalVector(0, 0, 0), turned } } } });
        // The file exists but holds no animation. It stands for a motion that has an index and
        // nothing to play.
        write_file(m_folder / "empty.caf", "not an animation");
        write_file(m_folder / "character.cfg", "skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n");
    }

    void TearDown() override
    {
        // Characters go first, while the clock and the base fixture's objects are still in place.
        for (character* c : m_characters)
            c->release();
        yarro3d::time_source::set_current(nullptr);
        ObjectTest::TearDown();
    }

    // Gives null when creation or loading fails, so callers assert on the result before using it.
    character* make_character()
    {
        auto* c = dynamic_cast<character*>(get_iobjslib()->create_character());
        if (!c)
            return nullptr;
        // Recorded before loading, so that a character whose load fails is still released in
        // TearDown.
        m_characters.push_back(c);
        if (!c->load(path("character.cfg").c_str()))
            return nullptr;
        s->add_object(c->as_ibase(), true);
        return c;
    }

    // Reaches past the sequencer to the mixer itself, so a test can check that a sequence is
    // really playing and not just flagged.
    static yarro3d::mixer* mixer_of(character* c) { return c->get_cal_model()->getMixer(); }

    int motion(const std::string& file) { return get_imotionlib()->load_motion(path(file).c_str()); }

    /// A character with a forward walk (stride 10, one second a cycle), its
    /// sequences built, standing at the origin facing +x.
    character* walker(const std::string& forward = "forward.caf")
    {
        character* c = make_character();
        if (!c)
            return nullptr;
        // The motions are set before the sequences are built. The path of the forward motion is a
        // parameter so that a test can pass one that has no animation.
        c->set_walk_motion(sequencer::forward, motion(forward));
        c->set_walk_motion(sequencer::step_left, motion("step.caf"));
        c->build_walk_sequences();
        c->add_walk_listener(7, &heard);
        return c;
    }

    /// Advances the scene in steps of ms until the listener hears a code, at most frames times.
    bool run_until_heard(int ms, int frames)
    {
        // The codes are checked before each frame. A code that is already there ends the loop
        // without moving the scene, and running out of frames gives false instead of hanging the
        // test.
        for (int i = 0; i < frames && heard.codes.empty(); ++i)
            s->advance(static_cast<float>(ms));
        return !heard.codes.empty();
    }

    test_source clock;
    listener heard;
    std::vector<character*> m_characters;
};

TEST_F(CharacterTest, IdleMotionsStartInsideTheRandomWindowAndAfterTheirInterval)
{
    character* c = make_character();
    ASSERT_NE(c, nullptr);
    const int wave = motion("wave.caf");
    const int root = motion("root.caf");
    // The interval is 1000 ms and the weight 1.
    c->add_idle_motion(wave, 1000, 1);
    // Advancing the scene does not move this clock. It stays at 5000 until the test sets it again,
    // which is why last_start can be compared exactly.
    clock.now = 5000;

    // Draws outside [0.437, 0.511] start nothing.
    clock.draw({ 0.3f, 0.6f });
    s->advance(10);
    s->advance(10);
    EXPECT_EQ(c->idle_motions()[0].active, 0);
    // The first draw falls inside the window and lets a motion start; the second picks which one
    // by weight.
    clock.draw({ 0.45f, 0.0f });
    s->advance(10);
    ASSERT_EQ(c->idle_motions()[0].active, 1);
    EXPECT_EQ(c->idle_motions()[0].last_start, 5000u);
    // The running wave shares the hand with itself, not with the root's motion.
    EXPECT_FALSE(c->can_play_motion(wave));
    EXPECT_TRUE(c->can_play_motion(root));

    // Any other action stops the idle motions; the wave waits for its interval.
    c->set_action(root, 0);
    EXPECT_EQ(c->idle_motions()[0].active, 0);
    // Three seconds of scene time outlast the one-second root motion. The draws have run out, so
    // random gives 0, which lies outside the window and starts no idle motion meanwhile.
    for (int i = 0; i < 30; ++i)
        s->advance(100);
    // The wave last started at 5000. At 5999 just 999 of its 1000 ms have passed and it must wait;
    // at 6000 the interval is exactly full and it may start, so the bound is inclusive.
    clock.now = 5999;
    clock.draw({ 0.45f, 0.0f });
    s->advance(10);
    EXPECT_EQ(c->idle_motions()[0].active, 0);
    clock.now = 6000;
    clock.draw({ 0.45f, 0.0f });
    s->advance(10);
    EXPECT_EQ(c->idle_motions()[0].active, 1);
    EXPECT_EQ(c->idle_motions()[0].last_start, 6000u);

    // The motion index is valid in the library, but a character that has loaded nothing can play
    // nothing.
    character plain;
    EXPECT_FALSE(plain.can_play_motion(wave));
}

TEST_F(CharacterTest, WeightsOfZeroChooseTheFirstEligibleMotion)
{
    character* c = make_character();
    ASSERT_NE(c, nullptr);
    const int wave = motion("wave.caf");
    // At clock 50 an interval of 100000 ms has not passed, so the root motion is out of the
    // choice. The two waves with interval 0 are in it.
    c->add_idle_motion(motion("root.caf"), 100000, 0);
    c->add_idle_motion(wave, 0, 0);
    c->add_idle_motion(wave, 0, 0);
    clock.now = 50;
    // The draw of 0.5 is inside the window. With equal weights above zero, 0.9 would point at the
    // last wave; with a total weight of 0 the choice falls on the first eligible entry, index 1.
    clock.draw({ 0.5f, 0.9f });
    s->advance(10);
    EXPECT_EQ(c->idle_motions()[0].active, 0);
    EXPECT_EQ(c->idle_motions()[1].active, 1);
    EXPECT_EQ(c->idle_motions()[2].active, 0);
    c->clear_idle_motions();
    EXPECT_TRUE(c->idle_motions().empty());
}

TEST_F(CharacterTest, ExpressionIndexNeedsVisemesAndAnIndexBelowTheirCount)
{
    character* c = make_character();
    ASSERT_NE(c, nullptr);
    // Without visemes there is no count to check an index against, so setting one has no effect
    // and -1 remains.
    EXPECT_EQ(c->get_expression_index(), -1);
    c->set_expression_index(2);
    EXPECT_EQ(c->get_expression_index(), -1);
    // Seven entries give the expression indexes 0 to 5, since expression i is entry i + 1.
    write_file(m_folder / "six.xml",
        "<expressions><expression/><expression/><expression/><expression/><expression/><expression/>"
        "<expression/></expressions>");
    auto* faces = dynamic_cast<yarro3d::visemes*>(get_iobjslib()->create_visemes());
    ASSERT_TRUE(faces->load(path("six.xml").c_str()));
    c->set_face_expressions(faces->as_ivisemes());
    // Just the upper end is checked: 5 is stored, while 6 and 100 turn into -1. Negative values
    // are kept as given, so -5 stays -5.
    const struct {
        int index;
        int stored;
    } cases[] = { { -5, -5 }, { 0, 0 }, { 5, 5 }, { 6, -1 }, { 100, -1 } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        c->set_expression_index(k.index);
        EXPECT_EQ(c->get_expression_index(), k.stored);
    }
    // A character that follows no path reports 0 percent.
    EXPECT_EQ(c->get_path_percent(), 0.0f);
    // The face controller works with the visemes, so it has to go before they are destroyed.
    c->release_controllers();
    get_iobjslib()->destroy_object(faces->as_ivisemes());
}

TEST_F(CharacterTest, FacesHoldTheirExpressionAndBlink)
{
    // Entry 1 (expression 0) moves the hand up; entry 5 (the blink) moves it sideways.
    const std::string entry = "<expression/>";
    // The offsets are added to the hand's place at (0, 1, 1): held raises z from 1 to 3, and the
    // blink below takes y from 1 to 4.
    const std::string held = "<expression name=\"held\"><bone name=\"hand\" x=\"0\" y=\"0\" z=\"2\"/></expression>";
    const std::string blink = "<expression name=\"blink\"><bone name=\"hand\" x=\"0\" y=\"3\" z=\"0\"/></expression>";
    // Order matters here, as the face finds its expressions by position: held must be entry 1 and
    // the blink entry 5.
    write_file(m_folder / "pack.xml", "<expressions>" + entry + held + entry + entry + entry + blink + "</expressions>");
    // Five entries, numbered 0 to 4, leave no entry 5. The phases still run, but no blink moves
    // the hand.
    write_file(m_folder / "four.xml", "<expressions>" + entry + held + entry + entry + entry + "</expressions>");

    struct Case {
        const char* pack;
        bool blinks;
    } cases[] = { { "pack.xml", true }, { "four.xml", false } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pack);
        character* c = make_character();
        ASSERT_NE(c, nullptr);
        auto* faces = dynamic_cast<yarro3d::visemes*>(get_iobjslib()->create_visemes());
        ASSERT_TRUE(faces->load(path(k.pack).c_str()));
        // The draws and the position in them are reset together, or next would point past the new
        // list. Each draw is then 0, which gives the first phase its 500 ms.
        clock.draws.clear();
        clock.next = 0;
        c->set_face_expressions(faces->as_ivisemes());
        c->set_expression_index(0);
        yarro3d::face_controller* face = c->get_face_controller();
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->phase_duration(), 500u);

        // The frame of 0 ms adds nothing to the phase, so the times in this test are the sums of
        // the other advance calls.
        auto hand = [&] {
            s->advance(0);
            CalVector at;
            EXPECT_TRUE(c->get_bone_position("hand", &at));
            return at;
        };
        // 400 ms is short of the 500 ms phase: the expression shows in z and the blink has not
        // touched y.
        s->advance(400);
        CalVector at = hand();
        EXPECT_EQ(face->phase(), 0);
        EXPECT_NEAR(at.z, 3.0f, 1e-3f);
        EXPECT_NEAR(at.y, 1.0f, 1e-3f);
        // Past 500 ms the eyes close over 50 ms, stay shut for 50 ms and open again.
        s->advance(101);
        // The clock of phases reads 501 ms after the frame before, which ends phase 0, and this
        // one outlasts the 50 ms of closing. Phase 2 is the shut eye, where the blink has its full
        // offset.
        s->advance(51);
        at = hand();
        EXPECT_EQ(face->phase(), 2);
        EXPECT_NEAR(at.z, 3.0f, 1e-3f);
        EXPECT_NEAR(at.y, k.blinks ? 4.0f : 1.0f, 1e-3f);

        // Stopped, it touches nothing more.
        face->set_param(yarro3d::face_controller::stop, nullptr);
        const int phase = face->phase();
        // 200 ms is longer than the eyes stay shut, so a controller that was still running would
        // have left this phase.
        s->advance(200);
        EXPECT_EQ(face->phase(), phase);
        c->release_controllers();
        EXPECT_EQ(c->get_face_controller(), nullptr);
        get_iobjslib()->destroy_object(faces->as_ivisemes());
    }
}

TEST_F(CharacterTest, ScenesFileControllersByBindingAndActivity)
{
    character* c = make_character();
    ASSERT_NE(c, nullptr);
    auto* sc = dynamic_cast<yarro3d::scene*>(s);
    ASSERT_NE(sc, nullptr);
    yarro3d::icontroller* bound = get_iobjslib()->create_controller();
    yarro3d::icontroller* other = get_iobjslib()->create_controller();
    ASSERT_TRUE(bound && other);
    bound->attach(nullptr);
    EXPECT_EQ(bound->get_object(), nullptr);
    bound->attach(c->as_ibase());
    other->attach(c->as_ibase());
    // Attaching to an object of the scene has already filed both controllers, bound first. Adding
    // bound again moves it to the end instead of listing it twice.
    sc->add_controller(bound);
    EXPECT_EQ(sc->object_controllers(), (std::vector<yarro3d::icontroller*> { other, bound }));
    // A new activity files the controller again, at the end.
    other->set_active(0);
    EXPECT_EQ(sc->object_controllers(), (std::vector<yarro3d::icontroller*> { bound, other }));
    // Setting the same activity once more must not list the controller a second time.
    other->set_active(0);
    EXPECT_EQ(sc->object_controllers(), (std::vector<yarro3d::icontroller*> { bound, other }));
    // Detaching takes the controller out of the object list and does not move it to the free one,
    // so the scene no longer holds it at all.
    bound->attach(nullptr);
    EXPECT_EQ(sc->object_controllers(), (std::vector<yarro3d::icontroller*> { other }));
    EXPECT_TRUE(sc->free_controllers().empty());
    EXPECT_FALSE(bound->get_param(1, nullptr));
    // A plain controller answers for its own interface and refuses the character's.
    void* found = nullptr;
    EXPECT_TRUE(bound->query_interface(&yarro3d::iid_icontroller, &found));
    EXPECT_FALSE(bound->query_interface(&yarro3d::iid_icharacter, &found));
    // One is destroyed detached and the other while still attached. Destroying the attached one
    // must also take it off the scene's list, which would otherwise keep a dead pointer.
    get_iobjslib()->destroy_object(bound);
    get_iobjslib()->destroy_object(other);
    EXPECT_TRUE(sc->object_controllers().empty());
}

TEST_F(CharacterTest, WalksStartAQuarterStepStopWithALastStrideAndTellListeners)
{
    character* c = walker();
    ASSERT_NE(c, nullptr);
    sequencer* q = c->get_sequencer();
    ASSERT_NE(q, nullptr);
    // The stride comes from the motion file: the bone moves from x = 0 to x = 10 in one cycle. At
    // one second a cycle the walk covers 10 units a second.
    EXPECT_FLOAT_EQ(q->stride(), 10.0f);
    ASSERT_NE(q->sequence_id(0), -1);
    q->set_param(sequencer::walk_forward, nullptr);
    EXPECT_EQ(q->state(), sequencer::starting);
    EXPECT_EQ(q->flags() & 0x100u, 0x100u);
    // A step is 1 unit per 100 ms; starting moves t/300 of a quarter of it.
    s->advance(100);
    s->advance(100);
    s->advance(100);
    // The three frames count 1/3, 2/3 and 3/3 of a step, 2 steps together, and a quarter of that
    // is 0.5 units.
    EXPECT_NEAR(c->get_position().x, (1.0f + 2.0f + 3.0f) / 3.0f * 0.25f, 1e-3f);
    // This frame goes past the 300 ms of starting. The position is read after it, so that the next
    // difference is one full step of 100 ms, 1 unit.
    s->advance(100);
    EXPECT_EQ(q->state(), sequencer::walking);
    const float walking_from = c->get_position().x;
    s->advance(100);
    EXPECT_NEAR(c->get_position().x - walking_from, 1.0f, 1e-3f);

    q->set_param(sequencer::stop_forward, nullptr);
    EXPECT_EQ(q->state(), sequencer::stopping);
    const float stop_from = c->get_position().x;
    // At full pace 150 ms would be 1.5 units. Halfway through the 300 ms of stopping, half of that
    // is moved, 0.75.
    s->advance(150);
    EXPECT_NEAR(c->get_position().x - stop_from, 0.75f, 1e-3f);
    EXPECT_TRUE(heard.codes.empty());
    // The total of 301 ms passes the end of stopping. The last frame adds a whole stride of 10
    // units whatever its own length, and the listener hears the code now and not when the stop was
    // asked for.
    s->advance(151);
    EXPECT_NEAR(c->get_position().x - stop_from, 0.75f + 10.0f, 1e-3f);
    EXPECT_EQ(q->state(), sequencer::standing);
    EXPECT_EQ(heard.codes, std::vector<int> { 1 });
    EXPECT_FALSE(q->get_param(3, nullptr));
}

TEST_F(CharacterTest, MovesToPointsAlongPlannedPaths)
{
    character* c = walker();
    ASSERT_NE(c, nullptr);
    sequencer* q = c->get_sequencer();
    // The path is planned within the call, so it can be checked before any frame has run.
    c->move_to(CalVector(40, 0, 0), nullptr, nullptr);
    EXPECT_EQ(q->state(), sequencer::starting);
    ASSERT_NE(q->current_path(), nullptr);
    // 500 ms in all, past the 300 ms of starting.
    s->advance(100);
    s->advance(400);
    EXPECT_EQ(q->state(), sequencer::walking);
    // A new target while walking replaces the path and keeps the walk.
    c->move_to(CalVector(30, 20, 0), nullptr, nullptr);
    EXPECT_EQ(q->state(), sequencer::walking);
    // The new path is followed from its own beginning, so the parameter starts at 0 again.
    EXPECT_EQ(q->path_parameter(), 0.0f);
    // The straight line to (30, 20) is about 36 units, near 4 seconds of walking. The limit of 20
    // seconds leaves room for the curve, the start and the stop.
    ASSERT_TRUE(run_until_heard(50, 400));
    EXPECT_EQ(heard.codes, std::vector<int> { 1 });
    // A frame of 50 ms covers 0.5 units. The tolerance of 0.01 therefore shows that the walk ends
    // on the target itself, not within a frame of it.
    EXPECT_NEAR(c->get_position().x, 30.0f, 1e-2f);
    EXPECT_NEAR(c->get_position().y, 20.0f, 1e-2f);
    EXPECT_NEAR(c->get_path_percent(), 100.0f, 1e-3f);

    // A target within a fifth of a stride stops at once.
    heard.codes.clear();
    // The target is 1 unit away and the limit is 10 / 5 = 2 units, so one short frame is enough to
    // reach the stopping state.
    c->move_to(CalVector(31, 20, 0), nullptr, nullptr);
    s->advance(20);
    EXPECT_EQ(q->state(), sequencer::stopping);
    ASSERT_TRUE(run_until_heard(50, 40));
}

TEST_F(CharacterTest, TurnsOnTheSpotAndHeldStepKeysReplay)
{
    character* c = walker();
    ASSERT_NE(c, nullptr);
    sequencer* q = c->get_sequencer();
    // Standing at the origin and facing +x, the character has a quarter turn to make towards +y.
    c->turn_to_point(CalVector(0, 10, 0));
    EXPECT_EQ(q->mode(), static_cast<uint32_t>(sequencer::turn_to));
    ASSERT_TRUE(run_until_heard(50, 40));
    // A finished turn reports a code of its own, different from the 1 that ends a walk.
    EXPECT_EQ(heard.codes, std::vector<int> { 0x1000000 });
    // The character's front is its local +x axis, so rotating that axis gives the direction it
    // faces.
    const CalVector facing = yarro3d::rotate(CalVector(1, 0, 0), c->get_rotation());
    EXPECT_NEAR(facing.y, 1.0f, 1e-3f);
    EXPECT_NEAR(c->get_position().length(), 0.0f, 1e-4f);

    // A step key held past the step's end plays it again; releasing it lets it end.
    q->set_param(sequencer::step_left_key, nullptr);
    // Compared as a whole: the step is the one flag set, and no walk flag remains from the turn.
    ASSERT_EQ(q->flags(), 0x400u);
    for (int i = 0; i < 10; ++i)
        s->advance(100);
    EXPECT_EQ(q->flags(), 0x400u);
    EXPECT_TRUE(mixer_of(c)->sequencer_playing(q->sequence_id(2)));
    // Releasing the key does not cut the step short. The 1000 ms that follow are ample for the 200
    // ms step to run out and clear its flag.
    q->set_param(sequencer::stop_step_left, nullptr);
    for (int i = 0; i < 10; ++i)
        s->advance(100);
    EXPECT_EQ(q->flags(), 0u);
    EXPECT_FALSE(mixer_of(c)->sequencer_playing(q->sequence_id(2)));
}

TEST_F(CharacterTest, DegenerateWalksLeaveThePositionFinite)
{
    // Each case brings a zero into the walk: a path without length, a frame without time or a
    // motion without stride. None of them may reach the position as NaN or infinity.
    struct Case {
        const char* name;
        const char* forward;
        bool walking_first;
        int first_frame;
    } cases[] = {
        { "target on the position, standing", "forward.caf", false, 50 },
        { "target on the position, walking", "forward.caf", true, 50 },
        { "advance of 0 ms on the path point", "forward.caf", false, 0 },
        { "walk motion without animation", "empty.caf", false, 50 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Even the file without an animation gets an index, so the failure shows up later, in the
        // walk, and not here.
        ASSERT_GE(motion(k.forward), 0);
        character* c = walker(k.forward);
        ASSERT_NE(c, nullptr);
        sequencer* q = c->get_sequencer();
        c->set_position(CalVector(2, 3, 0));
        if (k.walking_first) {
            q->set_param(sequencer::walk_forward, nullptr);
            // 500 ms takes the character past starting, so the target is set in the walking state.
            for (int i = 0; i < 5; ++i)
                s->advance(100);
        }
        c->move_to(c->get_position(), nullptr, nullptr);
        s->advance(static_cast<float>(k.first_frame));
        for (int i = 0; i < 20; ++i)
            s->advance(50);
        EXPECT_TRUE(finite(c->get_position()));
        // The forward motion lasts one second. The motion without animation has no length of its
        // own and still has to give 1000, not 0.
        EXPECT_EQ(q->cycle_time(), 1000.0f);
        // The character leaves the scene so that later cases advance without it. It stays in
        // m_characters and is released in TearDown.
        c->release_controllers();
        s->remove_object(c->as_ibase());
    }
}

class SpeechCloudTest : public CharacterTest {
protected:
    void SetUp() override
    {
        CharacterTest::SetUp();
        picture("white.png", 0xFFFFFFFF);
        std::string body = "<sprite><texture src=\"white.png\"/>";
        // Items 0 to 8 form the cloud's body in three rows of three. Item 9, added after them, is
        // the pointer, and its size of 6 by 5 tells it apart.
        for (int i = 0; i < 9; ++i)
            body += "<item w=\"8\" h=\"8\" tw=\"8\" th=\"8\"/>";
        body += "<item w=\"6\" h=\"5\" tw=\"8\" th=\"8\"/></sprite>";
        std::string tab = "<sprite><texture src=\"white.png\"/>";
        for (int i = 0; i < 3; ++i)
            tab += "<item w=\"8\" h=\"8\" tw=\"8\" th=\"8\"/>";
        tab += "</sprite>";
        write_file(m_folder / "cloud.xml", "<cloud>\n<background>" + body + "</background>\n<nickname>" + tab
                + "</nickname>\n</cloud>\n");
        // A sprite with no texture and no items, in a file that is otherwise readable.
        write_file(m_folder / "broken.xml", "<cloud><background><sprite></sprite></background></cloud>");
        box_mesh(m_folder / "box.cmf", CalVector(-1, -1, -1), CalVector(1, 1, 1));
        // Replaces the configuration written by CharacterTest::SetUp, so characters here are boxes
        // reaching 1 unit from their centre.
        write_file(m_folder / "character.cfg", "skeleton = body.csf\nmesh = box.cmf\nmaterial = red.crf\n");
        text = get_iobjslib()->create_text3d("Arial", 8, 0);
        text->set_text("Hi");
        nickname = get_iobjslib()->create_text3d("Arial", 8, 0);
    }

    void TearDown() override
    {
        // The cloud controllers use the two text objects, so they are released first. The
        // characters themselves are released afterwards by the base TearDown.
        for (character* c : m_characters)
            c->release_controllers();
        get_iobjslib()->destroy_object(text);
        get_iobjslib()->destroy_object(nickname);
        CharacterTest::TearDown();
    }

    // Finds the box in a frame: returns the number of red pixels, with their mean x and their
    // highest row. The limits of 0x40 accept darker reds but neither the white cloud nor the blue
    // background. Without red pixels the centre is -1 and the top is k_height.
    static int reds(const std::vector<D3DCOLOR>& f, int* centre_x, int* top)
    {
        int n = 0;
        long sum = 0;
        *top = k_height;
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                const D3DCOLOR c = at(f, x, y);
                if (((c >> 16) & 0xFF) > 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40) {
                    ++n;
                    sum += x;
                    *top = std::min(*top, y);
                }
            }
        *centre_x = n ? static_cast<int>(sum / n) : -1;
        return n;
    }

    yarro3d::itext* text = nullptr;
    yarro3d::itext* nickname = nullptr;
};

TEST_F(SpeechCloudTest, CloudsAreLaidOutAroundTheTextAndKeptOnTheScreen)
{
    character* c = make_character();
    ASSERT_NE(c, nullptr);
    c->set_position(CalVector(10, 0, 0));
    // A cloud that cannot be loaded must leave no half-made controller behind, as the check for
    // null below shows.
    EXPECT_FALSE(c->show_speech_cloud(path("missing.xml").c_str(), text, nickname));
    EXPECT_FALSE(c->show_speech_cloud(path("broken.xml").c_str(), text, nickname));
    EXPECT_EQ(c->get_cloud_controller(), nullptr);
    ASSERT_TRUE(c->show_speech_cloud(path("cloud.xml").c_str(), text, nickname));
    yarro3d::speech_cloud_controller* controller = c->get_cloud_controller();
    // A character has one cloud at a time: a second request is refused and the first controller
    // stays.
    EXPECT_FALSE(c->show_speech_cloud(path("cloud.xml").c_str(), text, nickname));
    EXPECT_EQ(c->get_cloud_controller(), controller);
    auto* sc = dynamic_cast<yarro3d::scene*>(s);
    EXPECT_EQ(sc->clouds(), std::vector<yarro3d::speech_cloud_controller*> { controller });

    yarro3d::speech_cloud* cloud = controller->cloud();
    ASSERT_NE(cloud, nullptr);
    s->advance(10);
    EXPECT_TRUE(cloud->is_visible());
    // The body is the text's size plus a margin of 20 across and 10 down. The assertion below
    // makes sure that the text has a width at all.
    const int w = text->get_text_width() + 20;
    const int h = text->get_text_height() + 10;
    ASSERT_GT(w, 20);
    yarro3d::sprite* frame = cloud->frame();
    // Corners keep their 8 by 8, edges stretch one way and the centre both ways. If the text
    // measured 12 by 8, w would be 32 and h 18, and the centre 16 by 2. The pointer never
    // stretches.
    const struct {
        int item;
        int width;
        int height;
    } sizes[] = { { 0, 8, 8 }, { 1, w - 16, 8 }, { 4, w - 16, h - 16 }, { 7, w - 16, 8 }, { 9, 6, 5 } };
    for (const auto& k : sizes) {
        SCOPED_TRACE(k.item);
        int32_t iw = 0, ih = 0;
        frame->get_item_size(k.item, &iw, &ih);
        EXPECT_EQ(iw, k.width);
        EXPECT_EQ(ih, k.height);
    }

    // Near the right edge the body moves left to end on the edge; the pointer stays on the anchor.
    cloud->place_at(62, 40);
    float fx = 0, fy = 0, fw = 0, fh = 0;
    ASSERT_TRUE(frame->get_bounds(&fx, &fy, &fw, &fh));
    EXPECT_FLOAT_EQ(fx + fw, static_cast<float>(k_width));
    // Both corners lie on the anchor, so the pointer narrows to a tip there even though the body
    // has moved.
    for (int corner : { 2, 3 }) {
        float px = 0, py = 0;
        frame->get_item_corner(9, corner, &px, &py);
        EXPECT_FLOAT_EQ(px, 62.0f);
        EXPECT_FLOAT_EQ(py, 40.0f);
    }

    // Out of the camera's view the cloud hides; back in view it shows again.
    c->set_position(CalVector(-10, 0, 0));
    s->advance(10);
    EXPECT_FALSE(cloud->is_visible());
    c->set_position(CalVector(10, 0, 0));
    s->advance(10);
    EXPECT_TRUE(cloud->is_visible());

    c->release_controllers();
    EXPECT_TRUE(sc->clouds().empty());
}

TEST_F(SpeechCloudTest, CharacterWalksAPathOnScreenWithItsCloudOverItsHead)
{
    character* c = walker();
    ASSERT_NE(c, nullptr);
    c->set_position(CalVector(12, -5, 0));
    // Without lighting the box keeps the plain red of its material, which reds looks for.
    c->set_lighting(false);
    yarro3d::bspline route;
    route.add_point(yarro3d::bspline_point(CalVector(12, -5, 0), CalVector(12, -6, 0), yarro3d::undef_vector()));
    route.add_point(yarro3d::bspline_point(CalVector(12, 5, 0), CalVector(12, 4, 0), yarro3d::undef_vector()));
    // The straight line is 10 units. A much shorter route would end before enough frames are seen.
    ASSERT_GT(route.get_length(), 9.0f);
    ASSERT_TRUE(c->show_speech_cloud(path("cloud.xml").c_str(), text, nickname));
    c->follow_path(&route, 0);

    // y falls to the right on screen: walking towards +y moves it left.
    std::vector<int> centres;
    int cloud_above = 0;
    int frames = 0;
    for (; frames < 200 && heard.codes.empty(); ++frames) {
        s->advance(50);
        // Dark blue is neither red nor white, so the background adds to neither count.
        const std::vector<D3DCOLOR> f = draw_frame(0xFF000080);
        int centre = -1, top = 0;
        // Frames without the box are left out, so that a centre of -1 never enters the comparison.
        if (reds(f, &centre, &top) == 0)
            continue;
        centres.push_back(centre);
        int white_above = 0;
        // Only rows above the box's highest red pixel are searched, so white beside or below it
        // does not count as a cloud over the head.
        for (int y = 0; y < top; ++y)
            for (int x = 0; x < k_width; ++x)
                white_above += at(f, x, y) == 0xFFFFFF ? 1 : 0;
        cloud_above += white_above > 0 ? 1 : 0;
    }
    ASSERT_EQ(heard.codes, std::vector<int> { 1 });
    ASSERT_GE(centres.size(), 5u);
    EXPECT_GT(centres.front(), k_width / 2 + 8);
    EXPECT_LT(centres.back(), k_width / 2 - 8);
    // The centre is a mean cut to whole pixels, so it may wobble by 1 without the box having
    // turned back.
    for (size_t i = 1; i < centres.size(); ++i)
        EXPECT_LE(centres[i], centres[i - 1] + 1) << i;
    EXPECT_EQ(cloud_above, static_cast<int>(centres.size()));
    EXPECT_NEAR(c->get_position().y, 5.0f, 1e-2f);
}

TEST_F(SpeechCloudTest, BlockedWalksGiveUpAndTurnsFaceTheirTargets)
{
    character* c = walker();
    ASSERT_NE(c, nullptr);
    c->set_position(CalVector(12, -6, 0));
    yarro3d::object3d* wall = load("skeleton = body.csf\nmesh = box.cmf\nmaterial = red.crf\n", "wall.cfg");
    ASSERT_NE(wall, nullptr);
    // The wall stands halfway on the straight line. Both boxes reach 1 unit from their centres, so
    // they would touch with the walker at y = -2.
    wall->set_position(CalVector(12, 0, 0));
    s->add_object(wall->as_ibase(), true);
    c->move_to(CalVector(12, 6, 0), nullptr, nullptr);
    ASSERT_TRUE(run_until_heard(50, 200));
    // Giving up reports the same code as arriving. The listener cannot tell them apart, so the
    // position has to be checked as well.
    EXPECT_EQ(heard.codes, std::vector<int> { 1 });
    EXPECT_LT(c->get_position().y, -1.5f);
    EXPECT_GT(c->get_position().y, -4.5f);

    // Facing another object turns at once; looking at nothing ends the looking.
    heard.codes.clear();
    c->turn_to_object(wall);
    // The wall has the same x and a greater y, so facing it means facing +y. No frame has run
    // since the call.
    CalVector facing = yarro3d::rotate(CalVector(1, 0, 0), c->get_rotation());
    EXPECT_NEAR(facing.y, 1.0f, 1e-3f);
    c->look_at_object(wall, 2, 1.0f);
    c->look_at_point(CalVector(0, 0, 5), 2, 1.0f);
    c->look_at_object(nullptr, 2, 1.0f);
    s->advance(50);
    EXPECT_TRUE(finite(c->get_position()));
}

TEST_F(SpeechCloudTest, CloudsCompareByTheirCharactersDistanceFromTheEye)
{
    character* near_one = make_character();
    character* far_one = make_character();
    ASSERT_TRUE(near_one && far_one);
    near_one->set_position(CalVector(10, 0, 0));
    far_one->set_position(CalVector(0, 30, 0));
    ASSERT_TRUE(near_one->show_speech_cloud(path("cloud.xml").c_str(), text, nickname));
    ASSERT_TRUE(far_one->show_speech_cloud(path("cloud.xml").c_str(), nullptr, nullptr));
    // The eye is at the origin, so the distances are 10 and 30 and the result is 10 - 30. A
    // negative result means that the first character is nearer.
    EXPECT_NEAR(yarro3d::speech_cloud_controller::compare_distance(near_one->get_cloud_controller(),
                    far_one->get_cloud_controller()),
        -20.0f, 1e-3f);
    // Clouds made without text objects own theirs and show no body while the text is empty.
    yarro3d::speech_cloud* cloud = far_one->get_cloud_controller()->cloud();
    ASSERT_NE(cloud->text(), nullptr);
    EXPECT_STREQ(cloud->text()->get_text(), "");
    // Drawing is the check here: a cloud with empty text has to get through a frame, and the
    // pixels are not looked at.
    draw_frame();
}
