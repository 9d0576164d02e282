#pragma once

// The animation mixer of a model: looping cycles, one-shot actions, the single
// current animation, sequences of a start, a looping and an end part, and face
// expressions laid over the result. Animations are addressed by their id in
// the model's core model; id -1 (a motion the library lacks) is ignored by
// every entry point.
//
// What the entry points' arguments mean:
// - blendCycle (id, weight, delay, flag): the cycle's weight moves to weight
//   over delay seconds; flag restarts a running cycle at its first frame.
// - executeAction (id, delay_in, delay_out, bones, repeats, auto_lock): the
//   action fades in over delay_in and out over the last delay_out seconds;
//   bones (when not null) limits it to those bone ids; it plays repeats times
//   more before it ends; with auto_lock it holds its last frame until cleared.
// - setAction (id, delay, loop, restart): the current animation becomes id,
//   cross-faded over delay milliseconds; without loop it ends after one play;
//   restart starts it again when it is the current one already.
// - clearAction (id, delay): the action fades out over delay seconds from now.
//   clearActionFadeOnLastFrame (id, delay): the action stops repeating and
//   holding and ends on its last frame, fading over its last delay seconds.
// - doneAction (type, id): the oldest unreported end: type 0 an action (or a
//   current animation without loop) ended, type 3 an action cleared on its
//   last frame ended (id: the animation id); type 1 a sequence ended (id: the
//   sequence's id).
// Actions, the current animation and sequences are laid over the cycles;
// every part of them replaces the cycles on the bones it moves.
//
// Root motion: the movement of the skeleton's root bone across the ground
// plane (x and y) is taken out of the skeleton; the movement that cycles,
// actions and the current animation give it since the previous update is
// reported as root_motion. Sequence parts are walked by their controller,
// so their root movement is taken out but not reported.

#include <cal3d/mixer.h>
#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

#include <deque>
#include <list>
#include <vector>

class CalCoreAnimation;

namespace yarro3d {

class model;
struct _FACEExpression;
struct CMpeg4FDP;

/// Called with event -1 when a sequence has played its last part.
using sequence_callback = void (*)(int sequence, int event, void* user);

class KAV_EXPORT mixer : public CalAbstractMixer {
public:
    explicit mixer(model& owner);
    mixer(const mixer&) = delete;
    mixer& operator=(const mixer&) = delete;

    void updateAnimation(float seconds) override;
    void updateSkeleton() override;

    bool blendCycle(int id, float weight, float delay, bool flag = false);
    bool clearCycle(int id, float delay);
    bool executeAction(int id, float delay_in, float delay_out, const std::vector<int>* bones = nullptr,
        int repeats = 0, bool auto_lock = false);
    bool setAction(int id, unsigned delay, bool loop, bool restart);
    bool clearAction(int id, float delay);
    bool clearActionFadeOnLastFrame(int id, float delay);
    /// False when no end is left to report.
    bool doneAction(int* type, int* id);

    /// A sequence of animation ids (-1: no such part); -1 when it has no part
    /// or names an animation the model lacks.
    int createSequencer(int start, int loop, int end, sequence_callback callback, void* user);
    /// Plays the sequence from its first part; a playing one keeps playing
    /// and no longer stops.
    bool playSequencer(int id);
    /// Lets the sequence run into its end part: after the part it plays now
    /// (its loop part included) comes the end part, then it ends.
    bool stopSequencer(int id);
    bool sequencer_playing(int id) const;

    /// Lays the expression over the skeleton at weight (clamped to 0..1);
    /// units (null: the model's) scale its offsets. Setting an expression
    /// again changes its weight. A null expression is ignored.
    void set_face_expression(const _FACEExpression* expression, const CMpeg4FDP* units, float weight);
    void remove_face_expressions();

    /// Whether animations a and b (ids) move a bone in common; shared (when
    /// not null) receives those bone ids.
    bool containSameBones(int a, int b, std::vector<int>* shared);

    /// Where the model is placed in the world: kept for the owner, which
    /// reports it as its world translation and rotation.
    void SetFramePosition(const CalVector& position, const CalQuaternion& rotation);

    /// Ids of the running cycles, actions and the current animation (-1: none).
    std::vector<int> cycles() const;
    std::vector<int> actions() const;
    int current_animation() const;
    float cycle_time(int id) const;

    /// The root's movement of the last update (model space), and whether any.
    const CalVector& root_motion() const { return m_root_motion; }

private:
    struct Cycle {
        int id;
        CalCoreAnimation* animation;
        float time;
        float weight;
        float target;
        float rate;
    };
    struct Action {
        int id;
        CalCoreAnimation* animation;
        float time;
        float weight;
        float delay_in;
        float delay_out;
        int repeats;
        bool auto_lock;
        bool on_last_frame;
        bool clearing;
        bool loop;
        float clear_rate;
        std::vector<bool> bones;
    };
    struct Sequence {
        int parts[3];
        sequence_callback callback;
        void* user;
        int part = -1;
        float time = 0;
        bool stopping = false;
    };
    struct Expression {
        const _FACEExpression* expression;
        const CMpeg4FDP* units;
        float weight;
    };

    CalCoreAnimation* animation(int id) const;
    bool advance_action(Action& action, float seconds);
    void add_root_motion(CalCoreAnimation* animation, float from, float to, float weight, bool wrapped);
    void blend(CalCoreAnimation* animation, float time, float weight, const std::vector<bool>* bones);
    int next_part(const Sequence& sequence, int after) const;
    void apply_expressions();

    model& m_owner;
    std::list<Cycle> m_cycles;
    std::list<Action> m_actions;
    /// The current animation last; fading earlier ones before it.
    std::list<Action> m_current;
    std::vector<Sequence> m_sequences;
    std::vector<Expression> m_expressions;
    std::deque<std::pair<int, int>> m_done;
    CalVector m_root_motion;
    float m_seconds = 0;
    CalVector m_root_sum;
    float m_root_weight = 0;
};

} // namespace yarro3d
