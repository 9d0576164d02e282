#pragma once

// The walk sequencer: the locomotion controller of a character. It plays the
// character's walk motions as mixer sequences (start, loop, end), moves and
// turns the character every frame through its collision interface, follows
// paths (its own planned ones too), turns on the spot and tells listeners when
// a walk or a turn is over.

#include "yarro3d/core/controller.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <map>
#include <memory>

namespace yarro3d {

class bspline;
class character;
class motion;

class KAV_EXPORT sequencer : public controller {
public:
    /// The walk slots.
    enum slot : int {
        start_forward, forward, end_forward, start_backward, backward, end_backward, step_left, step_right,
        lrotation, end_lrotation, rrotation, end_rrotation, idle, rstepsound, lstepsound, slot_count
    };
    /// Codes of set_param.
    enum code : uint32_t {
        walk_forward = 1, walk_backward = 2, step_left_key = 4, step_right_key = 8, stop_forward = 16,
        stop_backward = 32, stop_step_left = 64, stop_step_right = 128, turn_right = 4096, turn_left = 8192,
        stop_turn_right = 0x4000, stop_turn_left = 0x8000, set_path = 0x10000, build = 0x20000,
        set_position = 0x40000, stop_all = 0x80000, plan_path = 0x100000, set_timeout = 0x200000,
        turn_to = 0x800000, final_look = 0x1000000
    };
    /// States.
    enum : int { standing = 0, starting = 1, walking = 256, stopping = 16 };
    /// Codes told to listeners.
    static constexpr int walk_done = 1;
    static constexpr int turn_done = 0x1000000;

    sequencer();
    ~sequencer() override;

    bool query_interface(const _Y3DGUID* iid, void** out) override;
    void update(uint32_t elapsed, int unused) override;
    void set_param(uint32_t code, void* value) override;
    /// 1: the path parameter, 2: the previous one (float bits).
    bool get_param(uint32_t code, int* out) override;

    /// The slot's motion; the forward motion's stride flag sets the stride.
    void set_motion(int slot, int index);
    /// Registers the listener once.
    void add_listener(imessage_handler* listener, uintptr_t user);

    /// The motion in the walk slot; -1 when none is set (or the slot is outside 0 to 14).
    int slot_motion(int slot) const { return slot >= 0 && slot < slot_count ? m_slots[slot] : -1; }
    int state() const { return m_state; }
    uint32_t mode() const { return m_mode; }
    uint32_t flags() const { return m_flags; }
    float stride() const { return m_stride; }
    float cycle_time() const { return m_cycle_time; }
    float path_parameter() const { return m_t; }
    bspline* current_path() const { return m_path; }
    /// The mixer sequence of the forward walk (0), backward walk, step left,
    /// step right, left and right rotation (5); -1 before building.
    int sequence_id(int which) const { return which >= 0 && which < seq_count ? m_sequences[which] : -1; }

private:
    static void sequence_event(int sequence, int event, void* user);
    character* owner();
    void notify(int code);
    void play(int which, uint32_t bit);
    void stop(int which, uint32_t bit);
    void build_sequences();
    void plan(const CalVector& target);
    void update_walk(uint32_t elapsed, float step);
    void update_turn(uint32_t elapsed);

    enum { seq_forward, seq_backward, seq_step_left, seq_step_right, seq_left, seq_right, seq_count };

    uint32_t m_flags = 0;
    int m_slots[slot_count];
    motion* m_motions[slot_count] = {};
    float m_stride = 124.179f;
    float m_previous_t = 0.0f;
    bspline* m_path = nullptr;
    std::unique_ptr<bspline> m_planned;
    float m_t = 0.0f;
    CalVector m_turn_point;
    uint8_t m_final_look = 0;
    CalVector m_final_look_point;
    uint32_t m_mode = 0;
    uint8_t m_near_end = 1;
    int m_sequences[seq_count] = { -1, -1, -1, -1, -1, -1 };
    uint8_t m_built = 0;
    uint8_t m_timeout_set = 0;
    int m_timeout = 0;
    int m_blocked = 0;
    int m_state = standing;
    uint32_t m_phase_time = 0;
    float m_cycle_time = 1000.0f;
    std::map<imessage_handler*, uintptr_t> m_listeners;
};

} // namespace yarro3d
