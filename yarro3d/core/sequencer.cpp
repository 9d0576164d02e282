/*
 * Moves a character by keys, along a path or round to face a point, and plays the matching
 * animation sequences. Motions go into slots first, then the build code turns them into mixer
 * sequences; from there set_param changes the state and update carries it out as time passes.
 * m_flags holds the bits of the sequences playing, m_mode the kind of movement update performs,
 * and m_state the phase of a walk, so a walk can still slow down after its flag is gone. Listeners
 * are told when a walk or a turn to a point is over.
 */
#include "yarro3d/core/sequencer.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yarro3d {

namespace {

// Length of the speeding-up and slowing-down phases of a walk.
constexpr uint32_t phase_ms = 300;
constexpr float path_turn_rate = 0.00471f;
constexpr float point_turn_rate = 0.00314f;
constexpr float key_turn_rate = 0.00157f;

bool is_zero(const CalVector& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

} // namespace

sequencer::sequencer()
{
    std::fill(std::begin(m_slots), std::end(m_slots), -1);
}

sequencer::~sequencer()
{
    // Unbound here, while this class's members still live.
    attach(nullptr);
    m_planned.reset();
    m_listeners.clear();
}

bool sequencer::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(base_interface(), out);
    if (*iid == iid_icontroller)
        return answer_interface(as_icontroller(), out);
    return false;
}

// Null when nothing is attached or the attached object is not a character; update_walk,
// update_turn and plan use the result unchecked because their callers have tested it.
character* sequencer::owner()
{
    void* found = nullptr;
    if (m_object && m_object->query_interface(&iid_icharacter, &found))
        return character::from(static_cast<icharacter*>(found));
    return nullptr;
}

void sequencer::set_motion(int slot, int index)
{
    if (slot < 0 || slot >= slot_count)
        return;
    m_slots[slot] = index;
    imotionlibrary* library = get_imotionlib();
    imotion* found = library ? library->get_motion(index) : nullptr;
    m_motions[slot] = found ? static_cast<motion*>(found) : nullptr;
    // The forward motion may carry its own stride, the distance covered in one cycle; without that
    // data the earlier m_stride stays.
    if (slot == forward && m_motions[slot] && m_motions[slot]->animation()) {
        float stride = 0.0f;
        if (getFlagData(m_motions[slot]->animation(), 8, &stride))
            m_stride = stride;
    }
}

void sequencer::add_listener(imessage_handler* listener, uintptr_t user)
{
    if (listener)
        m_listeners.emplace(listener, user);
}

void sequencer::notify(int code)
{
    // A copy: a listener may add listeners.
    const auto listeners = m_listeners;
    for (const auto& [listener, user] : listeners)
        listener->handle_message(static_cast<int>(user), code, 0);
}

bool sequencer::get_param(uint32_t code, int* out)
{
    if (!out || (code != 1 && code != 2))
        return false;
    const float value = code == 1 ? m_t : m_previous_t;
    // Copies the bits of the float without converting them: 0.5 arrives as 0x3F000000, and the
    // caller must read it back as a float.
    std::memcpy(out, &value, sizeof(value));
    return true;
}

void sequencer::play(int which, uint32_t bit)
{
    const int id = m_sequences[which];
    // The backward sequence counts only when a forward one exists. On this early return the flag
    // stays clear, though set_param still sets the mode, so the character can move without an
    // animation.
    if (id == -1 || (which == seq_backward && m_sequences[seq_forward] == -1))
        return;
    character* c = owner();
    model* m = c ? c->get_cal_model() : nullptr;
    if (m && m->getMixer())
        m->getMixer()->playSequencer(id);
    m_flags |= bit;
}

void sequencer::stop(int which, uint32_t bit)
{
    const int id = m_sequences[which];
    if (id == -1 || (which == seq_backward && m_sequences[seq_forward] == -1))
        return;
    // The bit is cleared even when no mixer can be reached, so the flags do not stay behind a lost
    // model.
    m_flags &= ~bit;
    character* c = owner();
    model* m = c ? c->get_cal_model() : nullptr;
    if (m && m->getMixer())
        m->getMixer()->stopSequencer(id);
}

// Repeats movements built as a single animation. A step or turn is played again only while its bit
// is the sole flag; once stop has cleared the bit, or another movement has joined, it is left to
// end.
void sequencer::sequence_event(int sequence, int event, void* user)
{
    auto* self = static_cast<sequencer*>(user);
    if (event != -1 || !self)
        return;
    const int* ids = self->m_sequences;
    if (sequence == ids[seq_step_left] || sequence == ids[seq_step_right]) {
        const bool left = sequence == ids[seq_step_left];
        const uint32_t bit = left ? 0x400u : 0x800u;
        if (self->m_flags == bit)
            self->play(left ? seq_step_left : seq_step_right, bit);
        else
            self->m_flags &= ~bit;
        return;
    }
    if (sequence == ids[seq_left] && self->m_slots[end_lrotation] == -1 && self->m_flags == 0x2000)
        self->play(seq_left, 0x2000);
    else if (sequence == ids[seq_right] && self->m_slots[end_rrotation] == -1 && self->m_flags == 0x1000)
        self->play(seq_right, 0x1000);
}

void sequencer::build_sequences()
{
    character* c = owner();
    model* m = c ? c->get_cal_model() : nullptr;
    mixer* mix = m ? m->getMixer() : nullptr;
    // Leaves m_built at 0 when there is no character or mixer yet, so a later build can succeed.
    // After a successful one, changed slots no longer alter the sequences.
    if (m_built || !c || !mix)
        return;
    m_built = 1;
    auto id = [&](int s) { return m_slots[s] == -1 ? -1 : c->motion_to_animation(m_slots[s]); };
    auto any = [&](int a, int b, int d) { return m_slots[a] != -1 || m_slots[b] != -1 || m_slots[d] != -1; };
    if (any(start_forward, forward, end_forward))
        m_sequences[seq_forward] = mix->createSequencer(id(start_forward), id(forward), id(end_forward),
                                                        sequence_event, this);
    if (any(start_backward, backward, end_backward))
        m_sequences[seq_backward] = mix->createSequencer(id(start_backward), id(backward), id(end_backward),
                                                         sequence_event, this);
    if (m_slots[step_left] != -1)
        m_sequences[seq_step_left] = mix->createSequencer(id(step_left), -1, -1, sequence_event, this);
    if (m_slots[step_right] != -1)
        m_sequences[seq_step_right] = mix->createSequencer(id(step_right), -1, -1, sequence_event, this);
    // With an end motion the rotation takes the second place and the end motion the third. Without
    // one it takes the first place alone, and sequence_event has to replay it to keep the turn
    // going.
    if (m_slots[lrotation] != -1)
        m_sequences[seq_left] = m_slots[end_lrotation] != -1
            ? mix->createSequencer(-1, id(lrotation), id(end_lrotation), sequence_event, this)
            : mix->createSequencer(id(lrotation), -1, -1, sequence_event, this);
    if (m_slots[rrotation] != -1)
        m_sequences[seq_right] = m_slots[end_rrotation] != -1
            ? mix->createSequencer(-1, id(rrotation), id(end_rrotation), sequence_event, this)
            : mix->createSequencer(id(rrotation), -1, -1, sequence_event, this);
}

void sequencer::plan(const CalVector& target)
{
    character* c = owner();
    // Destroys the previous plan, which m_path may still point to, so both branches below must
    // give m_path the new one.
    m_planned = std::make_unique<bspline>();
    const CalVector p = c->get_position();
    CalVector d = target - p;
    // A character already walking leaves along its current facing, which bends the path instead of
    // jerking the body round. The reach is the distance to the target, at most 100: 30 for a
    // target 30 away, 100 for one 500 away.
    if (m_flags & 0x100)
        d = rotate(_TRANSFORM3D::trFACE, c->get_rotation()) * std::min(d.length(), 100.0f);
    else
        d = normalized(d); // a target on the position gives no direction
    m_planned->add_point(bspline_point(p, p, p + d), -1);
    m_planned->add_point(bspline_point(target, target, target), -1);
    if (m_flags & 0x100) {
        // Set directly, because set_path would first run stop_all on the walk in progress.
        m_path = m_planned.get();
        m_state = walking;
    } else {
        set_param(set_path, m_planned.get());
        set_param(walk_forward, nullptr);
    }
    // Position 0 also tells update_walk to turn the character towards the path before it moves.
    m_t = m_previous_t = 0.0f;
}

void sequencer::set_param(uint32_t code, void* value)
{
    character* c = owner();
    if (!c || !c->is_loaded())
        return;
    // Runs for every code, known or not, before the switch.
    static_cast<iobject3d*>(c)->clear_cycle(m_slots[idle], 0);
    switch (code) {
    case walk_forward:
        if (!(m_flags & 0x100))
            play(seq_forward, 0x100);
        if (m_flags & 0x200)
            stop(seq_backward, 0x200);
        // Only a standing or slowing character speeds up from the start; repeating the key or
        // reversing in full walk keeps the current phase.
        if (m_state == standing || m_state == stopping) {
            m_state = starting;
            m_phase_time = 0;
        }
        m_mode = 0x100;
        break;
    case walk_backward:
        if (!(m_flags & 0x200))
            play(seq_backward, 0x200);
        if (m_flags & 0x100)
            stop(seq_forward, 0x100);
        if (m_state == standing || m_state == stopping) {
            m_state = starting;
            m_phase_time = 0;
        }
        m_mode = 0x200;
        break;
    case step_left_key:
    case step_right_key:
        // Side steps are ignored while either walking flag is set.
        if (m_flags & 0x300)
            break;
        if (code == step_left_key)
            play(seq_step_left, 0x400);
        else
            play(seq_step_right, 0x800);
        m_mode = code == step_left_key ? 0x400 : 0x800;
        break;
    case stop_forward:
        if (m_flags & 0x100)
            stop(seq_forward, 0x100);
        // m_mode keeps its value, so update goes on calling update_walk and the slowing phase can
        // run.
        m_state = stopping;
        m_phase_time = 0;
        break;
    case stop_backward:
        if (m_flags & 0x200)
            stop(seq_backward, 0x200);
        m_state = stopping;
        m_phase_time = 0;
        break;
    case stop_step_left:
        stop(seq_step_left, 0x400);
        break;
    case stop_step_right:
        stop(seq_step_right, 0x800);
        break;
    case turn_right:
    case turn_left: {
        const uint32_t bit = code == turn_right ? 0x1000u : 0x2000u;
        if (m_flags == bit || (m_flags & 0x300))
            break;
        play(code == turn_right ? seq_right : seq_left, bit);
        m_mode = bit;
        break;
    }
    case stop_turn_right:
        stop(seq_right, 0x1000);
        break;
    case stop_turn_left:
        stop(seq_left, 0x2000);
        break;
    case set_path:
        set_param(stop_all, nullptr);
        if (value) {
            // The path is neither copied nor owned, so it must outlive the walk. Both branches
            // clear m_final_look, so a final_look has to be sent after set_path. A null value
            // leaves m_path alone; update_walk drops it when the walk ends.
            m_path = static_cast<bspline*>(value);
            m_final_look = 0;
        } else {
            m_near_end = 0;
            m_final_look = 0;
        }
        break;
    case build:
        build_sequences();
        break;
    case set_position:
        if (value)
            m_t = m_previous_t = *static_cast<float*>(value);
        break;
    case stop_all:
        for (uint32_t each : { 16u, 32u, 64u, 128u, 0x4000u, 0x8000u })
            set_param(each, nullptr);
        break;
    case plan_path:
        if (value)
            plan(*static_cast<CalVector*>(value));
        break;
    case set_timeout:
        if (value) {
            // Milliseconds of blocked walking to put up with; until this code is sent, a blocked
            // walk is never given up.
            m_timeout = *static_cast<int*>(value);
            m_timeout_set = 1;
            m_blocked = 0;
        }
        break;
    case turn_to: {
        if (!value)
            break;
        const CalVector point = *static_cast<CalVector*>(value);
        // set_path clears m_final_look, but update_turn needs it to choose between walk_done and
        // turn_done.
        const uint8_t keep = m_final_look;
        set_param(set_path, nullptr);
        m_final_look = keep;
        m_turn_point = point;
        m_state = standing;
        m_mode = turn_to;
        break;
    }
    case final_look:
        if (value) {
            m_final_look = 1;
            m_final_look_point = *static_cast<CalVector*>(value);
        }
        break;
    default:
        break;
    }
}

void sequencer::update(uint32_t elapsed, int)
{
    character* c = owner();
    if (!c)
        return;
    if (m_motions[forward]) {
        // A motion without animation lasts 0 ms: the cycle time stays.
        const uint32_t duration = m_motions[forward]->get_duration_ms();
        if (duration != 0)
            m_cycle_time = static_cast<float>(duration);
    }
    // Distance for this update: with scale 1, a cycle of 1000 ms, 20 ms elapsed and a stride of
    // 100 it is 2.
    const float step = c->get_scale().x / m_cycle_time * static_cast<float>(elapsed) * m_stride;
    m_phase_time += elapsed;
    if (m_mode == 0x100 || m_mode == 0x200)
        update_walk(elapsed, step);
    else if (m_mode == turn_to)
        update_turn(elapsed);
    else if (m_flags & 0x2000)
        c->step(16, static_cast<float>(elapsed) * key_turn_rate);
    else if (m_flags & 0x1000)
        c->step(32, static_cast<float>(elapsed) * key_turn_rate);
}

void sequencer::update_walk(uint32_t elapsed, float step)
{
    character* c = owner();
    bool end = false;
    float d = 0.0f;
    switch (m_state) {
    case starting:
        // Rises to a quarter of the walking step: at 150 ms the move is an eighth of it. Time
        // beyond 300 ms carries over into the walking phase.
        d = static_cast<float>(m_phase_time) / phase_ms * step * 0.25f;
        if (m_phase_time > phase_ms) {
            m_state = walking;
            m_phase_time -= phase_ms;
        }
        break;
    case walking:
        d = step;
        break;
    case stopping:
        if (m_phase_time > phase_ms) {
            end = true;
            // After the automatic stop near a path's end, at most a fifth of a stride remains, so
            // a whole stride takes m_t past 1 and the clamp below lands exactly on the end.
            d = m_stride;
        } else {
            // Falls from the full step towards 0: at 75 ms three quarters of it are left.
            d = static_cast<float>(phase_ms - m_phase_time) / phase_ms * step;
        }
        break;
    default:
        break;
    }
    // A long frame cannot carry the character further than one stride.
    d = std::min(d, m_stride);

    if (!m_path) {
        if (d != 0.0f)
            c->step(m_mode == 0x100 ? 1 : 2, d);
    } else {
        const float length = m_path->get_length();
        if (length == 0.0f) {
            // A path of length 0 has nowhere to go: it has ended.
            end = true;
        } else if ((m_state == starting || m_state == walking) && length * (1.0f - m_t) <= 0.2f * m_stride) {
            set_param(stop_forward, nullptr);
            m_near_end = 1;
        } else {
            const CalQuaternion rotation = c->get_rotation();
            const CalVector f = rotate(_TRANSFORM3D::trFACE, rotation);
            CalVector g;
            m_path->get_tangent(&g, m_t);
            // Without a facing or a path direction no turn can be worked out, so the walk is
            // stopped.
            if (is_zero(f) || is_zero(g)) {
                set_param(set_path, nullptr);
                return;
            }
            CalVector axis = get_normal(f, g);
            float angle = get_angle(f, g);
            // Facing straight away from the path: any upright axis turns round.
            if (is_zero(axis) && dot(f, g) < -0.99f) {
                axis = CalVector(0, 0, 1);
                angle = 3.141629f;
            }
            // At the start of a path the character turns on the spot until it is within about 5
            // degrees of it. With 20 ms elapsed it turns at most 0.0942 radians; m_t stays 0
            // meanwhile, so the next update comes back here.
            if (m_t == 0.0f && std::fabs(angle) > 0.087f) {
                const float limit = static_cast<float>(elapsed) * path_turn_rate;
                angle = std::clamp(angle, -limit, limit);
                // Under the engine's rotation convention a positive angle about
                // f x g turns f away from g: the turn towards the path is negative.
                CalQuaternion turned = rotation;
                turned *= quaternion_from_axis_angle(axis, -angle);
                c->set_rotation(turned);
            } else {
                m_previous_t = m_t;
                // m_t runs from 0 to 1 over the whole path, so a move of 2 on a length of 1000
                // adds 0.002.
                m_t += d / length;
                if (m_t > 1.0f) {
                    m_t = 1.0f;
                    end = true;
                }
                CalVector p;
                m_path->get_point(&p, m_t);
                // Measured from where the character really is, so ground lost to a collision is
                // made up in the next move.
                const CalVector v = p - c->get_position();
                const float h = v.length();
                // A move of length 0 goes nowhere and cannot be blocked.
                if (h > 0.0f) {
                    c->collide_move(normalized(v), h);
                    // Blocked means that more than half of the move is still left: 6 out of 10
                    // counts, 5 does not. With a timeout of 500 and updates of 20 ms, the 26th
                    // blocked update in a row gives up, and a single freer move starts the count
                    // again.
                    if ((p - c->get_position()).length() / h > 0.5f) {
                        m_blocked += static_cast<int>(elapsed);
                        if (m_timeout_set && m_blocked > m_timeout) {
                            set_param(set_path, nullptr);
                            notify(walk_done);
                            return;
                        }
                    } else {
                        m_blocked = 0;
                    }
                }
                CalVector along;
                m_path->get_tangent(&along, m_t);
                // Sets the rotation afresh from the tangent instead of adding to the old one, so
                // no turning error builds up.
                if (!is_zero(along))
                    c->set_rotation(quaternion_from_vectors(CalVector(1, 0, 0), along));
            }
        }
    }

    if (!end)
        return;
    m_phase_time = phase_ms;
    m_state = standing;
    m_path = nullptr;
    if (m_near_end)
        m_t = 1.0f;
    // Cleared before listeners are told, so a new movement they start is not overwritten here.
    m_mode = 0;
    stop(seq_forward, 0x100);
    // The walk is not reported yet: update_turn sends walk_done once the character faces the final
    // point.
    if (m_final_look) {
        CalVector point = m_final_look_point;
        set_param(turn_to, &point);
    } else {
        notify(walk_done);
    }
}

void sequencer::update_turn(uint32_t elapsed)
{
    character* c = owner();
    const CalQuaternion rotation = c->get_rotation();
    const CalVector u = rotate(_TRANSFORM3D::trUP, rotation);
    const CalVector f = rotate(_TRANSFORM3D::trFACE, rotation);
    const CalVector position = c->get_position();
    // Drops the point onto the plane through the character at right angles to its up direction, so
    // it turns without tilting. With up (0, 0, 1) and the character at the origin, (10, 0, 5)
    // becomes (10, 0, 0).
    const CalVector projected = m_turn_point - u * dot(m_turn_point - position, u);
    const CalVector d = projected - position;
    const int done_code = m_final_look ? walk_done : turn_done;
    // A point this close, or straight above or below, gives no direction to face, so the turn ends
    // at once.
    if (d.length() < 0.1f) {
        m_mode = 0;
        m_final_look = 0;
        notify(done_code);
        return;
    }
    float angle = get_angle(f, d);
    const CalVector axis = get_normal(f, d);
    const float limit = static_cast<float>(elapsed) * point_turn_rate;
    // The rest fits into this update and is turned in full. With 20 ms the limit is 0.0628
    // radians, so a turn of 0.2 takes four updates.
    const bool done = std::fabs(angle) <= limit;
    if (done) {
        m_mode = 0;
        if (m_flags & 0x1000)
            stop(seq_right, 0x1000);
        else
            stop(seq_left, 0x2000);
        m_final_look = 0;
        notify(done_code);
    } else {
        angle = std::clamp(angle, -limit, limit);
    }
    // A turn axis pointing against up means a right turn, otherwise a left one. The sequence
    // starts only while turning remains and its flag is clear, so it is not restarted on each
    // update.
    if (dot(axis, u) < 0.0f) {
        c->step(32, angle);
        if (!done && !(m_flags & 0x1000))
            play(seq_right, 0x1000);
    } else {
        c->step(16, angle);
        if (!done && !(m_flags & 0x2000))
            play(seq_left, 0x2000);
    }
}

} // namespace yarro3d
