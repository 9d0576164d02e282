#include "yarro3d/core/controller.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/visemes.h"
#include "yarro3d/core/visible_object.h"

#include <chrono>
#include <cstdlib>

namespace yarro3d {

namespace {

time_source process_source;
time_source* source_in_use = &process_source;

} // namespace

uint32_t time_source::now_ms()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int time_source::random()
{
    return std::rand() & 0x7FFF;
}

time_source& time_source::current()
{
    return *source_in_use;
}

void time_source::set_current(time_source* source)
{
    source_in_use = source ? source : &process_source;
}

// --- the plain controller --------------------------------------------------------------

controller::~controller()
{
    attach(nullptr);
}

void controller::release()
{
    delete this;
}

bool controller::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(base_interface(), out);
    if (*iid == iid_icontroller)
        return answer_interface(as_icontroller(), out);
    if (*iid == iid_ipluginsupport)
        return answer_interface(static_cast<ipluginsupport*>(this), out);
    return false;
}

void controller::set_active(int active)
{
    if (active == m_active)
        return;
    iscene* scene = m_object ? m_object->get_scene() : nullptr;
    if (!scene) {
        m_active = active;
        return;
    }
    scene->remove_controller(this);
    m_active = active;
    scene->add_controller(this);
}

void controller::update(uint32_t, int) {}

void controller::set_param(uint32_t, void*) {}

void controller::attach(ibase* object)
{
    if (object) {
        void* found = nullptr;
        m_object = object->query_interface(&iid_ivisibleobject, &found) ? static_cast<ivisibleobject*>(found)
                                                                         : nullptr;
        if (!m_object)
            return;
        if (iscene* scene = m_object->get_scene())
            scene->add_controller(this);
        if (icontrolledobject* controlled = get_controlled_object())
            controlled->set_controller(this);
        return;
    }
    if (!m_object)
        return;
    if (iscene* scene = m_object->get_scene())
        scene->remove_controller(this);
    if (icontrolledobject* controlled = get_controlled_object())
        controlled->set_controller(nullptr);
    m_object = nullptr;
}

int controller::reserved(uintptr_t, uintptr_t)
{
    return 0;
}

bool controller::get_param(uint32_t, int*)
{
    return false;
}

icontrolledobject* controller::get_controlled_object()
{
    void* found = nullptr;
    if (m_object && m_object->query_interface(&iid_icontrolledobject, &found))
        return static_cast<icontrolledobject*>(found);
    return nullptr;
}

// --- the face controller ---------------------------------------------------------------

uint32_t face_controller::duration_of(int phase)
{
    if (phase == 0) {
        const float r = static_cast<float>(time_source::current().random()) / 32767.0f;
        return static_cast<uint32_t>((1.0f + 2.0f * r) * (1.0f - m_factor) * 5000.0f);
    }
    return phase >= 1 && phase <= 3 ? 50u : 0u;
}

void face_controller::set_param(uint32_t code, void* value)
{
    switch (code) {
    case set_visemes:
        if (value)
            m_pack = static_cast<visemes*>(static_cast<ivisemes*>(value))->get_pack();
        break;
    case set_blink_index:
        m_blink_index = static_cast<int>(reinterpret_cast<intptr_t>(value));
        break;
    case start:
        if (m_object) {
            m_stopped = 0;
            m_time_in_phase = 0;
            m_start_time = time_source::current().now_ms();
            m_phase = 0;
            m_phase_duration = duration_of(0);
        }
        break;
    case stop:
        m_stopped = 1;
        break;
    default:
        break;
    }
}

void face_controller::update(uint32_t elapsed, int)
{
    if (m_stopped || !m_pack || !m_object)
        return;
    m_time_in_phase += elapsed;
    if (m_phase_duration < m_time_in_phase) {
        m_time_in_phase = 0;
        m_phase = (m_phase + 1) % 4;
        m_phase_duration = duration_of(m_phase);
    }
    void* found = nullptr;
    if (!m_object->query_interface(&iid_icharacter, &found))
        return;
    character* owner = character::from(static_cast<icharacter*>(found));
    model* m = owner->get_cal_model();
    mixer* mix = m ? m->getMixer() : nullptr;
    if (!mix)
        return;
    mix->remove_face_expressions();
    if (const visemes* faces = owner->face_expressions())
        mix->set_face_expression(faces->get_expression(owner->get_expression_index()), nullptr, 1.0f);
    // A pack without an entry at the blink index does not blink.
    const _FACEExpression* blink = m_pack->entry(m_blink_index);
    if (!blink || m_phase == 0)
        return;
    const float share = m_phase_duration ? static_cast<float>(m_time_in_phase) / m_phase_duration : 1.0f;
    const float weight = m_phase == 1 ? share : m_phase == 2 ? 1.0f : 1.0f - share;
    mix->set_face_expression(blink, nullptr, weight);
}

} // namespace yarro3d
