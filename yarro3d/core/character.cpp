/*
 * Adds behaviour to object3d: random idle motions, looking at things, walking, facial expressions
 * and a speech cloud. Idle motions give way to requested ones, as each override that starts a
 * motion stops the active idles before passing the call on. Walking goes through a sequencer that
 * set_walk_motion creates, so it must be called before the other walking methods have an effect.
 * Starting a walk or turn sets the idle list aside, and the sequencer's end message, received in
 * handle_message, brings it back. The sequencer, face and cloud controllers are made on demand and
 * dropped together in release_controllers.
 */
#include "yarro3d/core/character.h"

#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/sequencer.h"
#include "yarro3d/core/speech_cloud.h"
#include "yarro3d/core/visemes.h"

#include <algorithm>
#include <cstring>

namespace yarro3d {

character::character()
{
    m_flags |= object_flag::moved;
}

character::~character()
{
    // Runs while the model and the scene can still be reached, since letting go of the face and
    // the cloud uses both.
    release_controllers();
    m_idle.clear();
    m_suspended.clear();
}

void character::release()
{
    // No count is consulted: the first release destroys the character, and every interface pointer
    // obtained from it becomes invalid.
    delete this;
}

bool character::query_interface(const _Y3DGUID* iid, void** out)
{
    // A null or unknown identifier returns false and leaves out untouched. Each match casts to its
    // own base first, because with several bases the interface addresses can differ.
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_iobject3d)
        return answer_interface(static_cast<iobject3d*>(this), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_icharacter)
        return answer_interface(as_icharacter(), out);
    if (*iid == iid_ipluginsupport)
        return answer_interface(static_cast<ipluginsupport*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(static_cast<ivisibleobject*>(this), out);
    if (*iid == iid_imessage_handler)
        return answer_interface(static_cast<imessage_handler*>(this), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return false;
}

const visemes* character::face_expressions() const
{
    // The cast is unchecked, so set_face_expressions must be given an object that really is a
    // visemes.
    return m_visemes ? static_cast<const visemes*>(m_visemes) : nullptr;
}

// --- idle motions ----------------------------------------------------------------------

bool character::can_play_motion(int motion)
{
    const int id = motion_to_animation(motion);
    mixer* mix = m_model ? m_model->getMixer() : nullptr;
    if (!mix)
        return false;
    // One bone shared with a running cycle, a running action or the current animation is enough to
    // refuse, so an idle motion never competes for bones already in use.
    for (int other : mix->cycles())
        if (mix->containSameBones(other, id, nullptr))
            return false;
    for (int other : mix->actions())
        if (mix->containSameBones(other, id, nullptr))
            return false;
    // -1 means that there is no current animation, so nothing is left to compare.
    const int current = mix->current_animation();
    return !(current != -1 && mix->containSameBones(current, id, nullptr));
}

void character::add_idle_motion(int motion, uint32_t min_interval, int weight)
{
    // Duplicates are accepted: adding a motion twice makes two records, each with its own weight
    // and interval.
    idle_motion record;
    record.weight = weight;
    record.min_interval = min_interval;
    record.motion = motion;
    m_idle.push_back(record);
}

void character::clear_idle_motions()
{
    if (m_idle.empty())
        return;
    // Must come before the clear, since the records are what tells which motions are active and
    // need ending.
    stop_idle_motions();
    m_idle.clear();
}

void character::stop_idle_motions()
{
    for (idle_motion& record : m_idle) {
        if (!record.active)
            continue;
        clear_action_on_last_frame(record.motion, 0.5f);
        record.active = 0;
    }
}

void character::suspend_idle_motions()
{
    // Also protects the saved list: when a turn follows a walk before the end message, m_idle is
    // already empty, and copying it would wipe out what the first suspend saved.
    if (m_idle.empty())
        return;
    m_suspended = m_idle;
    as_icharacter()->clear_idle_motions();
}

void character::resume_idle_motions()
{
    if (m_suspended.empty())
        return;
    // Motions added while the list was suspended are dropped in favour of the saved ones. The
    // records are rebuilt from motion, interval and weight alone, so an active flag copied by the
    // suspend does not come back.
    clear_idle_motions();
    for (const idle_motion& record : m_suspended)
        add_idle_motion(record.motion, record.min_interval, record.weight);
    m_suspended.clear();
}

void character::choose_idle_motion()
{
    if (m_idle.empty())
        return;
    time_source& source = time_source::current();
    // Lets only a narrow band of draws through, so idles start at irregular moments: a draw of
    // 16000 gives 0.488 and goes on, 10000 gives 0.305 and returns. For even draws from 0 to 32767
    // about 7 calls in 100 pass.
    const float r = static_cast<float>(source.random()) / 32767.0f;
    if (r < 0.437f || r > 0.511f)
        return;
    const uint32_t now = source.now_ms();
    // Both loops below use this test with the same now, so the weights they add up belong to the
    // same records.
    auto eligible = [now](const idle_motion& record) {
        return !record.active && now - record.last_start >= record.min_interval;
    };
    int64_t total = 0;
    for (const idle_motion& record : m_idle)
        if (eligible(record))
            total += record.weight;
    // Weighted choice: with eligible weights 1 and 3 the total is 4, and a draw of 16000 gives a
    // threshold of about 1.95. The first running sum, 1, is below it, the second, 4, is not, so
    // the second motion is chosen.
    const float threshold = static_cast<float>(source.random()) / 32767.0f * static_cast<float>(total);
    int64_t sum = 0;
    for (size_t i = 0; i < m_idle.size(); ++i) {
        if (!eligible(m_idle[i]))
            continue;
        sum += m_idle[i].weight;
        if (static_cast<float>(sum) < threshold)
            continue;
        const int motion = m_idle[i].motion;
        if (can_play_motion(motion)) {
            // Through the interface: the character's execute_action stops the
            // active idle motions first.
            static_cast<iobject3d*>(this)->execute_action(motion, 0.0f, 0.0f);
            // Set after the call, because execute_action clears the flag of every active record.
            // Marked earlier, the new motion would be stopped by its own start.
            m_idle[i].active = 1;
            m_idle[i].last_start = now;
        }
        // Ends the search even when the chosen motion could not play; no other is tried in its
        // place, and its last_start stays as it was.
        return;
    }
}

void character::advance(float elapsed)
{
    object3d::advance(elapsed);
    choose_idle_motion();
}

bool character::set_action_by_name(const char* name, float delay)
{
    // Happens even if the base call then fails. The idle records stay in the list, so
    // choose_idle_motion may start one again later.
    stop_idle_motions();
    return object3d::set_action_by_name(name, delay);
}

bool character::set_action(int motion, float delay)
{
    stop_idle_motions();
    return object3d::set_action(motion, delay);
}

bool character::blend_cycle_by_name(const char* name, uint32_t duration, int unused, int flag)
{
    stop_idle_motions();
    return object3d::blend_cycle_by_name(name, duration, unused, flag);
}

bool character::blend_cycle(int motion, uint32_t duration, int unused, int flag)
{
    stop_idle_motions();
    return object3d::blend_cycle(motion, duration, unused, flag);
}

bool character::execute_action(int motion, float delay_in, float delay_out)
{
    stop_idle_motions();
    // The qualified name reaches the base version; a plain call would recurse. Idle motions start
    // through here too, which is why choosing one ends the one before it.
    return object3d::execute_action(motion, delay_in, delay_out);
}

bool character::execute_action_by_name(const char* name, float delay_in, float delay_out)
{
    stop_idle_motions();
    return object3d::execute_action_by_name(name, delay_in, delay_out);
}

// --- looking ---------------------------------------------------------------------------

void character::look_at_point(CalVector point, int option, float factor)
{
    if (!m_model)
        return;
    _LOOKATPARAMS params;
    params.option = option;
    params.point = point;
    params.factor = factor;
    // The same matrix goes into the parameters and the model, so lookAt finds them in agreement.
    params.world = get_world_matrix();
    m_model->world_matrix = params.world;
    m_model->lookAt(params);
}

void character::look_at_object(icollisionobject* target, int option, float factor)
{
    if (!m_model)
        return;
    if (!target) {
        // No target: the head and eyes stop following anything.
        _LOOKATPARAMS params;
        params.world = get_world_matrix();
        m_model->world_matrix = params.world;
        m_model->lookAt(params);
        return;
    }
    void* found = nullptr;
    iobject3d* other = target->query_interface(&iid_iobject3d, &found) ? static_cast<iobject3d*>(found) : nullptr;
    model* other_model = other ? other->get_cal_model() : nullptr;
    // A target without an animated model is treated as a point. Its position is read once, here,
    // so later movement needs another call.
    if (!other_model) {
        as_icharacter()->look_at_point(target->get_position(), option, factor);
        return;
    }
    _LOOKATPARAMS params;
    params.option = option;
    params.target = other_model;
    params.point = CalVector(0, 0, 0);
    params.factor = factor;
    params.world = get_world_matrix();
    params.target_world = target->get_world_matrix();
    m_model->world_matrix = params.world;
    // The other model's matrix is refreshed as well, so lookAt does not meet an older placement of
    // the target.
    other_model->world_matrix = params.target_world;
    m_model->lookAt(params);
}

// --- walking ---------------------------------------------------------------------------

void character::set_walk_motion(int slot, int motion)
{
    if (!m_sequencer) {
        m_sequencer = new sequencer;
        m_sequencer->attach(as_ibase());
        // Registers the character itself, which is how the end of a walk or turn reaches
        // handle_message and restores the idle motions.
        m_sequencer->add_listener(this, 0);
    }
    m_sequencer->set_motion(slot, motion);
}

void character::build_walk_sequences()
{
    if (m_sequencer)
        m_sequencer->set_param(sequencer::build, nullptr);
}

void character::follow_path(bspline* path, int)
{
    if (!m_sequencer)
        return;
    m_sequencer->set_param(sequencer::set_path, path);
    // A null path is still handed over, replacing the earlier one, but walking starts only when
    // there is a path.
    if (path)
        m_sequencer->set_param(sequencer::walk_forward, nullptr);
}

void character::move_to(CalVector target, CalVector* look_point, icollisionobject* look_target)
{
    if (!m_sequencer)
        return;
    // The address of a parameter is passed here, and those of locals below, so the sequencer has
    // to take the values during the call and must not keep the pointers.
    m_sequencer->set_param(sequencer::plan_path, &target);
    int timeout = 1500;
    m_sequencer->set_param(sequencer::set_timeout, &timeout);
    m_sequencer->set_param(sequencer::walk_forward, nullptr);
    // look_point wins when both are given; look_target is then ignored.
    if (look_point) {
        m_sequencer->set_param(sequencer::final_look, look_point);
    } else if (look_target) {
        void* found = nullptr;
        // A camera is looked at through its eye point, any other object through its position.
        CalVector point = look_target->query_interface(&iid_icamera, &found)
            ? static_cast<icamera*>(found)->get_eye()
            : look_target->get_position();
        m_sequencer->set_param(sequencer::final_look, &point);
    }
    as_icharacter()->set_path_position(0.0f);
    suspend_idle_motions();
    stop_idle_motions();
}

void character::add_walk_listener(uintptr_t user, imessage_handler* listener)
{
    // A listener offered before the first set_walk_motion is dropped, not remembered.
    if (m_sequencer && listener)
        m_sequencer->add_listener(listener, user);
}

void character::set_path_position(float t)
{
    if (m_sequencer)
        m_sequencer->set_param(sequencer::set_position, &t);
}

float character::get_path_percent()
{
    int bits = 0;
    // Without a sequencer or a value the result is 0, the same as at the start of a path, so 0
    // does not prove that a walk exists.
    if (!m_sequencer || !m_sequencer->get_param(1, &bits))
        return 0.0f;
    float t = 0.0f;
    static_assert(sizeof(t) == sizeof(bits));
    // get_param delivers the float's bits in an int. Copying the bytes recovers the value, where a
    // conversion would turn the bit pattern into a huge number; a position of 0.25 then returns
    // 25.
    std::memcpy(&t, &bits, sizeof(t));
    return t * 100.0f;
}

void character::turn_to_point(CalVector point)
{
    if (!m_sequencer)
        return;
    m_sequencer->set_param(sequencer::turn_to, &point);
    suspend_idle_motions();
    stop_idle_motions();
}

void character::turn_to_object(icollisionobject* target)
{
    if (!m_sequencer || !target)
        return;
    const CalVector d = normalized(target->get_position() - get_position());
    const CalQuaternion own = get_rotation();
    // The current facing direction in world space, which the next step rotates onto the direction
    // to the target. For f = (0,0,1) and d = (1,0,0) that is a quarter turn about the y axis.
    // Height is not removed from d, so a higher target tilts the character too.
    const CalVector f = rotate(_TRANSFORM3D::trFACE, own);
    CalQuaternion turned = own;
    turned *= quaternion_from_vectors(f, d);
    set_rotation(turned);
    suspend_idle_motions();
    stop_idle_motions();
}

bool character::handle_message(int, int code, int)
{
    // Does nothing if no idle list was set aside, so an extra end message is harmless to the
    // current list.
    if (code == sequencer::walk_done || code == sequencer::turn_done)
        resume_idle_motions();
    return true;
}

// --- faces -----------------------------------------------------------------------------

void character::set_face_expressions(ivisemes* faces)
{
    m_visemes = faces;
    if (!faces || m_face)
        return;
    m_face = new face_controller;
    m_face->set_active(1);
    m_face->attach(as_ibase());
    m_face->set_param(face_controller::set_visemes, faces);
    // The index travels in the pointer value itself, so the receiver must convert it back and not
    // dereference it. Visemes and blink index are both set before start.
    m_face->set_param(face_controller::set_blink_index, reinterpret_cast<void*>(intptr_t { blink_expression }));
    m_face->set_param(face_controller::start, nullptr);
}

void character::set_expression_index(int index)
{
    const visemes* faces = face_expressions();
    // With 5 expressions, index 4 is kept and 5 becomes -1. Without expressions the result is -1
    // too, so set_face_expressions has to come first.
    m_expression_index = faces && index < faces->get_count() ? index : -1;
}

bool character::show_speech_cloud(const char* file, itext* text, itext* nickname)
{
    scene* where = m_scene ? m_scene->self() : nullptr;
    // One cloud at a time, and only for a character that is in a scene.
    if (m_cloud || !where || !file)
        return false;
    auto* made = new speech_cloud_controller;
    auto* cloud = new speech_cloud;
    // On failure both new objects are released and m_cloud stays null, so a later call can try
    // again.
    if (!cloud->load(CComString(file), text, nickname)) {
        cloud->release();
        made->release();
        return false;
    }
    m_cloud = made;
    // The controller has its cloud and its owner before the scene gets to see it.
    m_cloud->set_param(speech_cloud_controller::set_cloud, cloud);
    m_cloud->attach(as_ibase());
    where->add_cloud(m_cloud);
    return true;
}

void character::release_controllers()
{
    if (m_sequencer)
        m_sequencer->release();
    if (m_face) {
        m_face->release();
        // The expressions it laid on the mixer belong to the visemes, which
        // may go once nothing shows them.
        if (m_model && m_model->getMixer())
            m_model->getMixer()->remove_face_expressions();
    }
    if (m_cloud) {
        // Taken out of the scene before the release, so that the scene is not left with a pointer
        // to a dead controller.
        if (scene* where = m_scene ? m_scene->self() : nullptr)
            where->remove_cloud(m_cloud);
        // Fetched while the controller still exists. show_speech_cloud created the cloud
        // separately, so it is released separately, after the controller that shows it.
        speech_cloud* cloud = m_cloud->cloud();
        m_cloud->release();
        if (cloud)
            cloud->release();
    }
    // Cleared so that a second call finds nothing to release and the controllers can be created
    // afresh.
    m_sequencer = nullptr;
    m_face = nullptr;
    m_cloud = nullptr;
}

} // namespace yarro3d
