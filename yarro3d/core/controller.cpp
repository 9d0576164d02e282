/*
 * Ties controllers to visible objects and computes, on update, a blink over a character's
 * expression or the screen position of a speech cloud. attach stores the object and files the
 * controller with the object's scene; set_param supplies the viseme pack or the cloud, without
 * which update does nothing. The blink is a cycle of four phases driven by the elapsed time, and
 * its random pauses come from a time_source shared by the whole process.
 */
#include "yarro3d/core/controller.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/speech_cloud.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/visemes.h"
#include "yarro3d/core/visible_object.h"

#include <chrono>
#include <cstdlib>

namespace yarro3d {

namespace {

time_source process_source;
// Not owned: a replacement must be taken out with set_current(nullptr) before it is destroyed.
time_source* source_in_use = &process_source;

} // namespace

uint32_t time_source::now_ms()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so readings wrap after about 49.7 days.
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
    // The scene and the controlled object were handed this pointer, so both are told to drop it
    // before the memory goes.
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
    // Removal runs under the old m_active and filing under the new one, so a scene that chooses
    // its list by is_active looks where the controller was filed.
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
    // Cleared last, because get_controlled_object asks m_object for the interface.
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
        // With m_factor at 0.9 the pause runs from about 500 ms (r = 0) to 1500 ms (r = 1); r =
        // 0.5 gives about 1000 ms.
        return static_cast<uint32_t>((1.0f + 2.0f * r) * (1.0f - m_factor) * 5000.0f);
    }
    return phase >= 1 && phase <= 3 ? 50u : 0u;
}

void face_controller::set_param(uint32_t code, void* value)
{
    switch (code) {
    case set_visemes:
        // The void pointer must have been made from an ivisemes pointer, as the cast back is
        // unchecked. Null keeps the earlier pack.
        if (value)
            m_pack = static_cast<visemes*>(static_cast<ivisemes*>(value))->get_pack();
        break;
    case set_blink_index:
        m_blink_index = static_cast<int>(reinterpret_cast<intptr_t>(value));
        break;
    case start:
        // Ignored without an object, so attach has to come before start.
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
    // At most one phase passes per update and the excess is dropped: 200 ms arriving in a 50 ms
    // phase 1 lead to the beginning of phase 2, not beyond.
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
    // The mixer is emptied first, then gets the chosen expression at full weight and the blink on
    // top; otherwise the faces of earlier frames would remain.
    mix->remove_face_expressions();
    if (const visemes* faces = owner->face_expressions())
        mix->set_face_expression(faces->get_expression(owner->get_expression_index()), nullptr, 1.0f);
    // A pack without an entry at the blink index does not blink.
    const _FACEExpression* blink = m_pack->entry(m_blink_index);
    if (!blink || m_phase == 0)
        return;
    const float share = m_phase_duration ? static_cast<float>(m_time_in_phase) / m_phase_duration : 1.0f;
    // The blink rises in phase 1, holds in phase 2 and falls in phase 3: 25 of 50 ms give a weight
    // of 0.5 on the way up and down.
    const float weight = m_phase == 1 ? share : m_phase == 2 ? 1.0f : 1.0f - share;
    mix->set_face_expression(blink, nullptr, weight);
}

// --- the speech-cloud controller -------------------------------------------------------

void speech_cloud_controller::set_param(uint32_t code, void* value)
{
    if (code == set_cloud)
        m_cloud = static_cast<speech_cloud*>(value);
}

void speech_cloud_controller::update(uint32_t, int)
{
    if (!m_cloud || !m_object)
        return;
    void* found = nullptr;
    icollisionobject* body = m_object->query_interface(&iid_icollisionobject, &found)
        ? static_cast<icollisionobject*>(found)
        : nullptr;
    iscene* scene = m_object->get_scene();
    icamera* cam = scene ? scene->get_camera() : nullptr;
    if (!body || !cam || !m_object->is_visible() || !body->in_camera_view(0)) {
        // m_last and the sizes are kept while the cloud is hidden, so a cloud that reappears at
        // the same point with the same text size is not placed again.
        m_cloud->set_visible(0);
        return;
    }
    m_cloud->set_keep_inside(true);
    m_cloud->set_visible(1);

    const _box3d bounds = body->get_bounds();
    CalVector anchor;
    iobject3d* object = m_object->query_interface(&iid_iobject3d, &found) ? static_cast<iobject3d*>(found) : nullptr;
    if (!object || !object->get_bone_position("Head", &anchor))
        anchor = CalVector((bounds.min.x + bounds.max.x) * 0.5f, (bounds.min.y + bounds.max.y) * 0.5f, bounds.max.z);
    if (const _matrix3d* world = body->get_world_matrix())
        transform(anchor, *world);
    // Only x and y of the transformed point count; the height is the top of the bounds even when
    // the head bone was found.
    anchor.z = bounds.max.z;

    itext* text = m_cloud->text();
    const int32_t width = text ? text->get_text_width() : 0;
    const int32_t height = text ? text->get_text_height() : 0;
    float projected[4] = {};
    cam->project_point_world(projected, anchor, false);
    // Layout is skipped while the point and the text size stand still. The sizes start at -1, so a
    // first update without text, at width 0, still places the cloud.
    if (projected[0] == m_last[0] && projected[1] == m_last[1] && width == m_last_width && height == m_last_height)
        return;
    m_cloud->layout();
    m_cloud->place_at(static_cast<int32_t>(projected[0]), static_cast<int32_t>(projected[1]));
    std::copy(std::begin(projected), std::end(projected), m_last);
    m_last_width = width;
    m_last_height = height;
}

float speech_cloud_controller::compare_distance(speech_cloud_controller* a, speech_cloud_controller* b)
{
    // A controller without an object, collision body or camera counts as distance 0. With a at 3
    // and b at 5 the result is -2, so negative means a is nearer.
    auto distance = [](speech_cloud_controller* c) {
        void* found = nullptr;
        ivisibleobject* object = c ? c->get_object() : nullptr;
        if (!object || !object->query_interface(&iid_icollisionobject, &found))
            return 0.0f;
        iscene* scene = object->get_scene();
        icamera* cam = scene ? scene->get_camera() : nullptr;
        if (!cam)
            return 0.0f;
        return (static_cast<icollisionobject*>(found)->get_position() - cam->get_eye()).length();
    };
    return distance(a) - distance(b);
}

} // namespace yarro3d
