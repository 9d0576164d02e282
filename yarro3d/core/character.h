#pragma once

// Characters: 3D objects that stand with idle motions chosen at random, look
// at points and objects, walk along paths or to points through their walk
// sequencer, turn on the spot, and blink and hold facial expressions.

#include "yarro3d/core/controller.h"
#include "yarro3d/core/object3d.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace yarro3d {

class bspline;
class icollisionobject;
class itext;
class ivisemes;
class sequencer;
class visemes;

/// One motion a standing character may play now and then.
struct KAV_EXPORT idle_motion {
    uint8_t active = 0;
    /// Milliseconds of the clock when it last started; 0 when added.
    uint32_t last_start = 0;
    int32_t weight = 0;
    uint32_t min_interval = 0;
    int32_t motion = -1;
};

class KAV_EXPORT icharacter : public ibase {
public:
    /// Whether the motion can start without fighting a running one on shared bones.
    virtual bool can_play_motion(int motion) = 0;
    virtual void add_idle_motion(int motion, uint32_t min_interval, int weight) = 0;
    virtual void clear_idle_motions() = 0;
    virtual void look_at_point(CalVector point, int option, float factor) = 0;
    /// Follows the target with head and eyes; null ends the looking.
    virtual void look_at_object(icollisionobject* target, int option, float factor) = 0;
    /// Puts the motion in a walk slot (0 to 14), creating the sequencer first.
    virtual void set_walk_motion(int slot, int motion) = 0;
    virtual void build_walk_sequences() = 0;
    /// Walks the path from its current parameter; null stops.
    virtual void follow_path(bspline* path, int unused) = 0;
    /// Walks to the target, then faces the look point or target (either may be null).
    virtual void move_to(CalVector target, CalVector* look_point, icollisionobject* look_target) = 0;
    virtual void reserved_operation(uintptr_t a, uintptr_t b) = 0;
    virtual void add_walk_listener(uintptr_t user, imessage_handler* listener) = 0;
    virtual void set_path_position(float t) = 0;
    virtual float get_path_percent() = 0;
    virtual void turn_to_point(CalVector point) = 0;
    virtual void turn_to_object(icollisionobject* target) = 0;
    virtual void set_face_expressions(ivisemes* faces) = 0;
    virtual int get_expression_index() = 0;
    virtual void set_expression_index(int index) = 0;
    /// Shows a speech cloud read from the file above the head; false when one
    /// is shown already, the character is in no scene or the file does not load.
    virtual bool show_speech_cloud(const char* file, itext* text, itext* nickname) = 0;

protected:
    ~icharacter() = default;
};

class KAV_EXPORT character : public object3d, public icharacter, public imessage_handler {
public:
    /// The expression that blinks.
    static constexpr int blink_expression = 5;

    character();
    /// Releases the controllers, then the 3D object.
    ~character() override;

    void release() override;
    /// ibase, ibutton, iobject3d, iloadable, icharacter, ipluginsupport,
    /// ivisibleobject, imessage_handler, icollisionobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    bool can_play_motion(int motion) override;
    void add_idle_motion(int motion, uint32_t min_interval, int weight) override;
    void clear_idle_motions() override;
    void look_at_point(CalVector point, int option, float factor) override;
    void look_at_object(icollisionobject* target, int option, float factor) override;
    void set_walk_motion(int slot, int motion) override;
    void build_walk_sequences() override;
    void follow_path(bspline* path, int unused) override;
    void move_to(CalVector target, CalVector* look_point, icollisionobject* look_target) override;
    void reserved_operation(uintptr_t, uintptr_t) override {}
    void add_walk_listener(uintptr_t user, imessage_handler* listener) override;
    void set_path_position(float t) override;
    float get_path_percent() override;
    void turn_to_point(CalVector point) override;
    void turn_to_object(icollisionobject* target) override;
    void set_face_expressions(ivisemes* faces) override;
    int get_expression_index() override { return m_expression_index; }
    void set_expression_index(int index) override;
    bool show_speech_cloud(const char* file, itext* text, itext* nickname) override;

    /// Walks and turns that end resume the idle motions; always true.
    bool handle_message(int first, int code, int second) override;

    // Motion operations that first stop the idle motions.
    bool set_action_by_name(const char* name, float delay) override;
    bool set_action(int motion, float delay) override;
    bool blend_cycle_by_name(const char* name, uint32_t duration, int unused, int flag) override;
    bool blend_cycle(int motion, uint32_t duration, int unused, int flag) override;
    bool execute_action(int motion, float delay_in, float delay_out) override;
    bool execute_action_by_name(const char* name, float delay_in, float delay_out) override;
    /// The 3D object's advance, then perhaps an idle motion.
    void advance(float elapsed) override;

    /// Releases the sequencer, the face controller and the speech-cloud controller with its cloud.
    virtual void release_controllers();

    static character* from(icharacter* c) { return static_cast<character*>(c); }
    icharacter* as_icharacter() { return this; }
    const visemes* face_expressions() const;
    sequencer* get_sequencer() const { return m_sequencer; }
    face_controller* get_face_controller() const { return m_face; }
    speech_cloud_controller* get_cloud_controller() const { return m_cloud; }
    const std::vector<idle_motion>& idle_motions() const { return m_idle; }

private:
    void choose_idle_motion();
    void stop_idle_motions();
    void suspend_idle_motions();
    void resume_idle_motions();

    ivisemes* m_visemes = nullptr;
    sequencer* m_sequencer = nullptr;
    face_controller* m_face = nullptr;
    speech_cloud_controller* m_cloud = nullptr;
    std::vector<idle_motion> m_idle;
    std::vector<idle_motion> m_suspended;
    int32_t m_expression_index = -1;
};

} // namespace yarro3d
