/*
 * Plays a model's animations and turns them into a skeleton pose. updateAnimation advances times
 * and weights, queues ended items for doneAction and averages the root bone's movement;
 * updateSkeleton then blends what those times and weights describe, so it belongs after
 * updateAnimation in a step. Four lists feed the pose: actions, current animations, sequences and,
 * with the weight those leave over, cycles. The root's x and y movement is taken out of the pose
 * and reported as root motion, and face expressions are added on top of the blended bones.
 */
#include "yarro3d/cal3d/mixer.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coretrack.h>
#include <cal3d/skeleton.h>

#include <algorithm>
#include <cmath>

namespace yarro3d {

namespace {

// These values go out through the type argument of doneAction, so callers depend on the numbers.
constexpr int type_action_ended = 0;
constexpr int type_sequence_ended = 1;
constexpr int type_ended_on_last_frame = 3;

CalVector track_translation(CalCoreTrack* track, float time)
{
    CalVector translation;
    CalQuaternion rotation;
    track->getState(time, translation, rotation);
    return translation;
}

} // namespace

mixer::mixer(model& owner)
    : m_owner(owner)
{
}

CalCoreAnimation* mixer::animation(int id) const
{
    // Ids outside 0 to known_animations() - 1 give null, which the public methods turn into a
    // refusal.
    if (id < 0 || id >= m_owner.known_animations())
        return nullptr;
    return m_owner.core()->getCoreAnimation(id);
}

bool mixer::blendCycle(int id, float weight, float delay, bool flag)
{
    CalCoreAnimation* core = animation(id);
    if (!core)
        return false;
    weight = std::clamp(weight, 0.0f, 1.0f);
    auto running = std::find_if(m_cycles.begin(), m_cycles.end(), [id](const Cycle& c) { return c.id == id; });
    if (running == m_cycles.end()) {
        // A new cycle starts at weight 0, so a delay fades it in; without a delay the code below
        // sets the full weight at once.
        m_cycles.push_back(Cycle { id, core, 0, 0, weight, 0 });
        running = std::prev(m_cycles.end());
    } else if (flag) {
        running->time = 0;
    }
    running->target = weight;
    if (delay <= 0) {
        running->weight = weight;
        running->rate = 0;
    } else {
        // Weight change per second: going from 0.2 to 0.8 over 2 seconds gives 0.3.
        // updateAnimation applies it and stops at the target.
        running->rate = (weight - running->weight) / delay;
    }
    return true;
}

bool mixer::clearCycle(int id, float delay)
{
    auto running = std::find_if(m_cycles.begin(), m_cycles.end(), [id](const Cycle& c) { return c.id == id; });
    if (running == m_cycles.end())
        return false;
    if (delay <= 0) {
        m_cycles.erase(running);
        return true;
    }
    // The cycle stays in the list while it fades; updateAnimation erases it once both weight and
    // target are down to 0. A weight of 0.5 with a delay of 2 falls by 0.25 per second.
    running->target = 0;
    running->rate = -running->weight / delay;
    return true;
}

bool mixer::executeAction(int id, float delay_in, float delay_out, const std::vector<int>* bones, int repeats,
    bool auto_lock)
{
    CalCoreAnimation* core = animation(id);
    if (!core)
        return false;
    // Without a fade-in the action starts at full weight. repeats counts the plays after the
    // first, so 2 means three plays in all.
    Action action { id, core, 0, delay_in > 0 ? 0.0f : 1.0f, std::max(delay_in, 0.0f), std::max(delay_out, 0.0f),
        std::max(repeats, 0), auto_lock, false, false, false, 0, {} };
    // A null list leaves the mask empty, which blend reads as no restriction. With a skeleton, a
    // given list makes one flag per bone, so an empty list moves no bone at all. Ids outside the
    // skeleton are dropped.
    if (bones) {
        CalSkeleton* skeleton = m_owner.skeleton();
        action.bones.assign(skeleton ? skeleton->getVectorBone().size() : 0, false);
        for (int bone : *bones)
            if (bone >= 0 && bone < static_cast<int>(action.bones.size()))
                action.bones[static_cast<size_t>(bone)] = true;
    }
    m_actions.push_back(std::move(action));
    return true;
}

bool mixer::setAction(int id, unsigned delay, bool loop, bool restart)
{
    CalCoreAnimation* core = animation(id);
    if (!core)
        return false;
    // The delay is in milliseconds here, unlike the seconds of the other methods: 500 becomes a
    // fade of 0.5.
    const float fade = static_cast<float>(delay) * 0.001f;
    // Asking again for the animation that is already current changes only its loop flag; time and
    // weight run on.
    if (!m_current.empty() && !m_current.back().clearing && m_current.back().id == id && !restart) {
        m_current.back().loop = loop;
        return true;
    }
    if (!m_current.empty() && !m_current.back().clearing) {
        Action& previous = m_current.back();
        previous.clearing = true;
        // The newest entry sits at the back and the ones before it fade out. Without a fade the
        // huge rate takes the weight below 0 in the next step that has any length.
        previous.clear_rate = fade > 0 ? previous.weight / fade : 1e30f;
    }
    m_current.push_back(Action { id, core, 0, fade > 0 ? 0.0f : 1.0f, fade, 0, 0, false, false, false, loop, 0, {} });
    return true;
}

bool mixer::clearAction(int id, float delay)
{
    bool found = false;
    // One id can be running several times, and each play is cleared. Those already clearing keep
    // their first rate.
    for (Action& action : m_actions) {
        if (action.id != id || action.clearing)
            continue;
        action.clearing = true;
        action.clear_rate = delay > 0 ? action.weight / delay : 1e30f;
        found = true;
    }
    return found;
}

bool mixer::clearActionFadeOnLastFrame(int id, float delay)
{
    bool found = false;
    for (Action& action : m_actions) {
        if (action.id != id || action.clearing)
            continue;
        // Turns the present play into the last one instead of fading at once. With a duration of 2
        // and a delay of 0.5, advance_action lowers the weight from time 1.5 on, and the end is
        // reported as type_ended_on_last_frame.
        action.on_last_frame = true;
        action.repeats = 0;
        action.auto_lock = false;
        action.delay_out = std::max(delay, 0.0f);
        found = true;
    }
    return found;
}

// Hands out one event per call, oldest first. The id is a sequence id for type_sequence_ended and
// an animation id for the other types.
bool mixer::doneAction(int* type, int* id)
{
    if (m_done.empty())
        return false;
    if (type)
        *type = m_done.front().first;
    if (id)
        *id = m_done.front().second;
    m_done.pop_front();
    return true;
}

int mixer::createSequencer(int start, int loop, int end, sequence_callback callback, void* user)
{
    const int parts[3] = { start, loop, end };
    bool any = false;
    for (int part : parts) {
        // -1 marks a part that is left out; at least one part must be present. Checking the ids
        // here lets the update and blend code use animation() for a part without a null test.
        if (part == -1)
            continue;
        if (!animation(part))
            return -1;
        any = true;
    }
    if (!any)
        return -1;
    m_sequences.push_back(Sequence { { start, loop, end }, callback, user });
    // The id is the position in the list, so entries must not be removed or reordered.
    return static_cast<int>(m_sequences.size()) - 1;
}

int mixer::next_part(const Sequence& sequence, int after) const
{
    // The start part leads to the loop part; stopping skips to the end part.
    for (int part = after + 1; part < 3; ++part) {
        if (sequence.parts[part] == -1)
            continue;
        if (part == 1 && sequence.stopping)
            continue;
        return part;
    }
    return -1;
}

bool mixer::playSequencer(int id)
{
    if (id < 0 || id >= static_cast<int>(m_sequences.size()))
        return false;
    Sequence& sequence = m_sequences[static_cast<size_t>(id)];
    sequence.stopping = false;
    // A sequence that is still running is not restarted; the call just withdraws an earlier stop.
    if (sequence.part == -1) {
        sequence.part = next_part(sequence, -1);
        sequence.time = 0;
    }
    return true;
}

bool mixer::stopSequencer(int id)
{
    if (id < 0 || id >= static_cast<int>(m_sequences.size()))
        return false;
    // Only a request: the part being played runs to its end, then next_part passes over the loop
    // part.
    m_sequences[static_cast<size_t>(id)].stopping = true;
    return true;
}

bool mixer::sequencer_playing(int id) const
{
    return id >= 0 && id < static_cast<int>(m_sequences.size()) && m_sequences[static_cast<size_t>(id)].part != -1;
}

void mixer::set_face_expression(const _FACEExpression* expression, const CMpeg4FDP* units, float weight)
{
    if (!expression)
        return;
    weight = std::clamp(weight, 0.0f, 1.0f);
    for (Expression& e : m_expressions) {
        // Entries are matched by pointer, so a second call for the same expression replaces its
        // units and weight. The pointers are kept and followed in every updateSkeleton, so both
        // objects must outlive the entry.
        if (e.expression == expression) {
            e.units = units;
            e.weight = weight;
            return;
        }
    }
    m_expressions.push_back(Expression { expression, units, weight });
}

void mixer::remove_face_expressions()
{
    m_expressions.clear();
}

bool mixer::containSameBones(int a, int b, std::vector<int>* shared)
{
    CalCoreAnimation* first = animation(a);
    CalCoreAnimation* second = animation(b);
    if (!first || !second)
        return false;
    bool any = false;
    for (CalCoreTrack* track : first->getListCoreTrack()) {
        if (!second->getCoreTrack(track->getCoreBoneId()))
            continue;
        any = true;
        // Without a list to fill, the first shared bone settles the answer. With one, ids are
        // appended and earlier contents stay.
        if (!shared)
            return true;
        shared->push_back(track->getCoreBoneId());
    }
    return any;
}

void mixer::SetFramePosition(const CalVector& position, const CalQuaternion& rotation)
{
    m_owner.set_world_placement(position, rotation);
}

std::vector<int> mixer::cycles() const
{
    std::vector<int> ids;
    for (const Cycle& cycle : m_cycles)
        ids.push_back(cycle.id);
    return ids;
}

std::vector<int> mixer::actions() const
{
    std::vector<int> ids;
    for (const Action& action : m_actions)
        ids.push_back(action.id);
    return ids;
}

int mixer::current_animation() const
{
    // An animation that is fading out no longer counts as current.
    if (m_current.empty() || m_current.back().clearing)
        return -1;
    return m_current.back().id;
}

float mixer::cycle_time(int id) const
{
    for (const Cycle& cycle : m_cycles)
        if (cycle.id == id)
            return cycle.time;
    return -1;
}

void mixer::add_root_motion(CalCoreAnimation* core, float from, float to, float weight, bool wrapped)
{
    const int root = m_owner.root_bone();
    CalCoreTrack* track = root >= 0 ? core->getCoreTrack(root) : nullptr;
    if (!track || weight <= 0)
        return;
    const float duration = core->getDuration();
    CalVector delta;
    if (!wrapped) {
        delta = track_translation(track, to) - track_translation(track, from);
    } else {
        // After a wrap the way is taken in two pieces, to the end and on from the start: with a
        // duration of 2, from 1.8 to 0.1 gives the stretch 1.8 to 2 plus 0 to 0.1. A plain
        // difference would jump back by the whole clip's travel.
        delta = track_translation(track, duration) - track_translation(track, from);
        delta += track_translation(track, to) - track_translation(track, 0);
    }
    // Height stays in the pose, where updateSkeleton keeps the root's z, so it must not be counted
    // as motion too.
    delta.z = 0;
    m_root_sum += delta * weight;
    m_root_weight += weight;
}

// Moves one action or current animation on by a step; false means it has ended and the caller must
// erase it.
bool mixer::advance_action(Action& action, float seconds)
{
    const float duration = action.animation->getDuration();
    const float from = action.time;
    bool wrapped = false;
    // Keeps the time from before any wrap, so the fade-in below does not fall back when a new play
    // begins.
    float age = action.time + seconds;
    action.time += seconds;
    if (action.clearing) {
        action.weight -= action.clear_rate * seconds;
        if (action.weight <= 0)
            return false;
    }
    if (action.time >= duration) {
        if (duration > 0 && action.loop && !action.on_last_frame) {
            action.time = std::fmod(action.time, duration);
            wrapped = true;
        } else if (duration > 0 && action.repeats > 0 && !action.on_last_frame) {
            --action.repeats;
            action.time = std::fmod(action.time, duration);
            wrapped = true;
        } else if (action.auto_lock && !action.on_last_frame) {
            // A locked action is set back to its last frame in each step and holds that pose until
            // it is cleared.
            action.time = duration;
        } else {
            // The last stretch up to the end still counts as root motion, although the action goes
            // away.
            add_root_motion(action.animation, from, duration, action.weight, false);
            return false;
        }
    }
    // A clearing action already had its weight lowered above; computing it from the fades would
    // undo that.
    if (!action.clearing) {
        float weight = action.delay_in > 0 ? std::min(1.0f, age / action.delay_in) : 1.0f;
        // Once full weight is reached the fade-in is over. Otherwise a repeat, whose time starts
        // near 0 again, would fade in anew.
        if (action.delay_in > 0 && action.weight >= 1.0f)
            weight = 1.0f;
        const bool last_play = !action.loop && action.repeats == 0 && !action.auto_lock;
        // Only the last play fades out. With a duration of 2, a delay_out of 0.5 and time 1.75 the
        // weight is 0.25 / 0.5 = 0.5.
        if (last_play && action.delay_out > 0)
            weight = std::min(weight, (duration - action.time) / action.delay_out);
        action.weight = std::clamp(weight, 0.0f, 1.0f);
    }
    add_root_motion(action.animation, from, action.time, action.weight, wrapped);
    return true;
}

void mixer::updateAnimation(float seconds)
{
    // Cleared before the early return, so a skipped step reports no motion instead of repeating
    // the last one.
    m_root_sum = CalVector();
    m_root_weight = 0;
    m_root_motion = CalVector();
    m_seconds = seconds;
    if (m_owner.no_skel() || seconds < 0)
        return;

    for (auto cycle = m_cycles.begin(); cycle != m_cycles.end();) {
        const float duration = cycle->animation->getDuration();
        const float from = cycle->time;
        cycle->time += seconds;
        bool wrapped = false;
        // The duration test also keeps fmod from a divisor of 0, which would make the time NaN.
        if (duration > 0 && cycle->time >= duration) {
            cycle->time = std::fmod(cycle->time, duration);
            wrapped = true;
        }
        if (cycle->rate != 0) {
            cycle->weight += cycle->rate * seconds;
            // The comparison follows the direction of the fade, so a step that overshoots lands on
            // the target: 0.75 with rate 0.3 over 0.5 seconds gives 0.9 and is set to a target of
            // 0.8.
            if ((cycle->rate > 0 && cycle->weight >= cycle->target) || (cycle->rate < 0 && cycle->weight <= cycle->target)) {
                cycle->weight = cycle->target;
                cycle->rate = 0;
            }
        }
        // A cycle that is just fading in also has weight 0, but its target is above 0 and keeps it
        // alive.
        if (cycle->weight <= 0 && cycle->target <= 0) {
            cycle = m_cycles.erase(cycle);
            continue;
        }
        add_root_motion(cycle->animation, from, cycle->time, cycle->weight, wrapped);
        ++cycle;
    }

    for (auto action = m_actions.begin(); action != m_actions.end();) {
        if (advance_action(*action, seconds)) {
            ++action;
            continue;
        }
        // Actions that ended through clearAction are reported here as well.
        m_done.emplace_back(action->on_last_frame ? type_ended_on_last_frame : type_action_ended, action->id);
        action = m_actions.erase(action);
    }

    for (auto current = m_current.begin(); current != m_current.end();) {
        const bool fading_out = current->clearing;
        if (advance_action(*current, seconds)) {
            ++current;
            continue;
        }
        // An animation replaced through setAction leaves without an event; only one that ran out
        // by itself is reported.
        if (!fading_out)
            m_done.emplace_back(type_action_ended, current->id);
        current = m_current.erase(current);
    }

    // Ended sequences are gathered first and their callbacks run after the loop, since a callback
    // may change the list being walked.
    std::vector<int> ended;
    for (size_t id = 0; id < m_sequences.size(); ++id) {
        Sequence& sequence = m_sequences[id];
        if (sequence.part == -1)
            continue;
        sequence.time += seconds;
        // A part shorter than the step passes on at most once per part and step.
        for (int steps = 0; steps < 3 && sequence.part != -1; ++steps) {
            const float duration = animation(sequence.parts[sequence.part])->getDuration();
            if (sequence.time < duration)
                break;
            // The time left over goes to the next part: 1.2 in a part of length 1 starts the next
            // one at 0.2.
            sequence.time = duration > 0 ? sequence.time - duration : 0;
            // The loop part starts over until a stop is asked for. If its length is 0, the limit
            // of three passes is what ends this inner loop.
            if (sequence.part == 1 && !sequence.stopping)
                continue;
            sequence.part = next_part(sequence, sequence.part);
        }
        if (sequence.part == -1) {
            sequence.time = 0;
            ended.push_back(static_cast<int>(id));
        }
    }

    // A weighted average, not a sum: a lone animation at weight 0.3 still moves the model its full
    // way, and two at equal weight give the mean of their movements. Sequences add nothing to it.
    if (m_root_weight > 0)
        m_root_motion = m_root_sum / m_root_weight;

    // The callbacks may play or stop sequences again.
    for (int id : ended) {
        // Queued before the callback runs, so doneAction can already deliver the event from inside
        // it.
        m_done.emplace_back(type_sequence_ended, id);
        const Sequence& sequence = m_sequences[static_cast<size_t>(id)];
        if (sequence.callback)
            sequence.callback(id, -1, sequence.user);
    }
}

void mixer::blend(CalCoreAnimation* core, float time, float weight, const std::vector<bool>* bones)
{
    if (weight <= 0)
        return;
    std::vector<CalBone*>& vector = m_owner.skeleton()->getVectorBone();
    const int count = static_cast<int>(vector.size());
    for (CalCoreTrack* track : core->getListCoreTrack()) {
        const int id = track->getCoreBoneId();
        // A track may name a bone this skeleton does not have; it is passed over, as are bones the
        // mask excludes.
        if (id < 0 || id >= count)
            continue;
        if (bones && !bones->empty() && !(*bones)[static_cast<size_t>(id)])
            continue;
        CalVector translation;
        CalQuaternion rotation;
        track->getState(time, translation, rotation);
        vector[static_cast<size_t>(id)]->blendState(weight, translation, rotation);
    }
}

void mixer::apply_expressions()
{
    CalSkeleton* skeleton = m_owner.skeleton();
    CalCoreSkeleton* core = skeleton->getCoreSkeleton();
    const std::vector<std::string>& face_bones = m_owner.face_bones();
    for (const Expression& e : m_expressions) {
        // The expression's own units come first, then those of the model; with neither, offsets
        // are used unscaled.
        const CMpeg4FDP* units = e.units ? e.units : m_owner.face_units();
        for (const _FACEBoneOffset& offset : e.expression->offsets) {
            if (!face_bones.empty() && std::find(face_bones.begin(), face_bones.end(), offset.bone) == face_bones.end())
                continue;
            const int id = core->getCoreBoneId(offset.bone);
            if (id < 0)
                continue;
            CalBone* bone = skeleton->getBone(id);
            const float unit = units ? units->unit_for(offset.bone) : 1.0f;
            // Adds to the translation already there, so several expressions on one bone sum up. An
            // offset of -2 with unit 1.5 and weight 0.5 moves the bone by -1.5.
            bone->setTranslation(bone->getTranslation() + offset.offset * (unit * e.weight));
        }
    }
}

void mixer::updateSkeleton()
{
    CalSkeleton* skeleton = m_owner.skeleton();
    if (!skeleton)
        return;
    skeleton->clearState();
    if (!m_owner.no_skel()) {
        for (const Action& action : m_actions)
            blend(action.animation, action.time, action.weight, &action.bones);
        for (const Action& current : m_current)
            blend(current.animation, current.time, current.weight, nullptr);
        for (const Sequence& sequence : m_sequences)
            if (sequence.part != -1)
                blend(animation(sequence.parts[sequence.part]), sequence.time, 1.0f, nullptr);
        // Locking here gives everything blended so far precedence: the cycles below get only the
        // weight still free on each bone. A bone held at full weight by an action is not moved by
        // them.
        skeleton->lockState();
        for (const Cycle& cycle : m_cycles)
            blend(cycle.animation, cycle.time, cycle.weight, nullptr);
    }
    skeleton->lockState();
    // Untouched bones get their rest pose here, so what is read below is the pose.
    skeleton->calculateState();

    bool changed = false;
    const int root = m_owner.root_bone();
    if (root >= 0) {
        CalBone* bone = skeleton->getBone(root);
        const CalVector& rest = bone->getCoreBone()->getTranslation();
        const CalVector posed = bone->getTranslation();
        // The x and y travel was already reported as root motion; leaving it in the pose would
        // move the model twice. Only z keeps its animated value.
        if (posed.x != rest.x || posed.y != rest.y) {
            bone->setTranslation(CalVector(rest.x, rest.y, posed.z));
            changed = true;
        }
    }
    if (!m_expressions.empty()) {
        apply_expressions();
        changed = true;
    }
    // The translations set above are local to their bones, so the absolute placement of those
    // bones and their children has to be computed again.
    if (changed)
        skeleton->calculateState();
    // Comes last because it works on the finished pose, with the step length stored by the latest
    // updateAnimation.
    m_owner.apply_look_at(skeleton, m_seconds);
}

} // namespace yarro3d
