#include "src/rm/character.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/camera.h"
#include "src/rm/mm_player.h"
#include "src/rm/motion.h"
#include "src/rm/path3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "src/rm/visemes.h"
#include "src/zel/mm_player.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/visible_object.h"

#include <algorithm>
#include <cmath>

namespace rm {

namespace {

/// The walk controller's codes.
constexpr int walk_ended = 1;
constexpr int turn_ended = 0x1000000;

CalVector to_cal(const rmVector& v)
{
    return CalVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

/// The collision interface of a 3D object's or character's render object; null without one.
yarro3d::icollisionobject* object_collision(plix::plixIMediaObject* media)
{
    auto* object = media ? dynamic_cast<rm3DObject*>(media->render_object) : nullptr;
    return object ? object->collision() : nullptr;
}

/// The camera's collision interface; null when the render object has no camera or it answers none.
yarro3d::icollisionobject* camera_collision(yarro3d::icamera* camera)
{
    void* out = nullptr;
    if (!camera || !camera->query_interface(&yarro3d::iid_icollisionobject, &out))
        return nullptr;
    return static_cast<yarro3d::icollisionobject*>(out);
}

/// The collision interface of the media's render object: a 3D object's,
/// character's or camera's; null otherwise.
yarro3d::icollisionobject* collision_of(plix::plixIMediaObject* media)
{
    if (yarro3d::icollisionobject* collision = object_collision(media))
        return collision;
    auto* camera = media ? dynamic_cast<rmCamera*>(media->render_object) : nullptr;
    return camera ? camera_collision(camera->camera()) : nullptr;
}

/// The audio render object of a sound media; null for none.
rmMMPlayer* audio_of(plix::plixIMediaObject* media)
{
    return media ? dynamic_cast<rmMMPlayer*>(media->render_object) : nullptr;
}

}

const char* const rmCharacter::walk_motion_names[walk_motion_count] = { "start_forward", "forward", "end_forward",
    "start_backward", "backward", "end_backward", "step_left", "step_right", "lrotation", "end_lrotation", "rrotation",
    "end_rrotation", "idle", "rstepsound", "lstepsound" };

rmCharacter::rmCharacter(plix::plixIMediaObject* media) : rm3DObject(media) { }

rmCharacter::~rmCharacter() = default;

yarro3d::iloadable* rmCharacter::create_engine_object(yarro3d::iobjectslibrary* objects)
{
    return objects->create_character();
}

void rmCharacter::engine_object_made(yarro3d::iloadable* created)
{
    void* out = nullptr;
    if (created->query_interface(&yarro3d::iid_icharacter, &out))
        m_character = static_cast<yarro3d::icharacter*>(out);
}

void rmCharacter::loaded_into_scene()
{
    set_up_walk_motions();
}

void rmCharacter::set_up_walk_motions()
{
    plix::plixICharacter* properties = media ? media->character() : nullptr;
    plix::plixINamedMedia* names = properties ? properties->motions() : nullptr;
    if (names && m_character) {
        for (int index = 0; index < walk_motion_count; ++index) {
            const std::string narrow = walk_motion_names[index];
            const std::wstring name(narrow.begin(), narrow.end());
            plix::plixIMediaObject* motion = names->child(name.c_str());
            if (!motion || motion->type != media_motion)
                continue;
            const int id = motion_id_of(motion);
            if (id < 0 || !set_motion_duration(motion, id))
                continue;
            m_character->set_walk_motion(index, id);
        }
        m_character->add_walk_listener(static_cast<std::uintptr_t>(user_data_of(this)), &m_walk_callback);
        m_character->build_walk_sequences();
    }
    if (properties)
        properties->reserved0();
    visemes_changed();
}

bool rmCharacter::WalkCallback::handle_message(int, int code, int)
{
    m_owner.walk_notification(code);
    return true;
}

void rmCharacter::walk_notification(int code)
{
    if (code == walk_ended) {
        reset_marks();
        if (plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr)
            properties->mark_reached();
    } else if (code == turn_ended) {
        if (plix::plixICharacter* properties = media ? media->character() : nullptr)
            properties->turned();
    }
}

void rmCharacter::set_path_media(plix::plixIMediaObject* path, std::intptr_t)
{
    if (m_character) {
        auto* route = path ? dynamic_cast<rmPath3D*>(path->render_object) : nullptr;
        yarro3d::ibspline* spline = route ? route->spline() : nullptr;
        if (path) {
            m_character->follow_path(spline ? static_cast<yarro3d::bspline*>(spline) : nullptr, 0);
            take_progress();
        } else {
            m_character->follow_path(nullptr, 0);
        }
    }
    m_path_media = path;
}

void rmCharacter::set_speed(float speed)
{
    if (m_character)
        m_character->set_path_position(speed);
    take_progress();
}

float rmCharacter::progress()
{
    return m_character ? m_character->get_path_percent() : 0.0f;
}

bool rmCharacter::element_reserved7()
{
    plix::plixIButton* button = media ? media->button() : nullptr;
    return button && button->reserved2();
}

bool rmCharacter::element_reserved8()
{
    plix::plixIButton* button = media ? media->button() : nullptr;
    return button && button->reserved2();
}

bool rmCharacter::say(plix::plixIMediaObject* sound, std::intptr_t)
{
    if (m_speech) {
        if (plix::plixIPlayback* playback = m_speech->playback())
            playback->stop();
        else if (rmMMPlayer* audio = audio_of(m_speech); audio && audio->get_player())
            audio->get_player()->pause();
        m_speech = nullptr;
    }
    if (!sound || !sound->speakable())
        return false;
    if (plix::plixIPlayback* playback = sound->playback()) {
        playback->rewind();
        playback->play();
    } else if (rmMMPlayer* audio = audio_of(sound); audio && audio->get_player()) {
        audio->get_player()->seek(0, -1);
        audio->get_player()->play();
    }
    m_speech = sound;
    return true;
}

bool rmCharacter::move_to(const rmVector* target, const rmVector* direction, plix::plixIMediaObject* face)
{
    if (!m_character || !target)
        return false;
    CalVector look = direction ? to_cal(*direction) : CalVector();
    m_character->move_to(to_cal(*target), direction ? &look : nullptr, face ? collision_of(face) : nullptr);
    return true;
}

bool rmCharacter::move_to_point(const rmVector* point)
{
    if (!m_character || !point)
        return false;
    m_character->turn_to_point(to_cal(*point));
    return true;
}

bool rmCharacter::look_at_object(plix::plixIMediaObject* target)
{
    if (!target)
        return true;
    if (!target->render_object || !m_character)
        return false;
    m_character->turn_to_object(collision_of(target));
    return true;
}

bool rmCharacter::look_at_point(const rmVector* point, int mode, double value)
{
    if (m_character && point)
        m_character->look_at_point(to_cal(*point), mode, static_cast<float>(value));
    return true;
}

bool rmCharacter::look_at(plix::plixIMediaObject* target, int mode, double value)
{
    if (!object() || !visible() || !visible()->is_loaded())
        return false;
    const float factor = static_cast<float>(value);
    if (!target) {
        if (m_character)
            m_character->look_at_object(nullptr, mode, factor);
        return true;
    }
    if (target->type == media_object3d || target->type == media_character) {
        yarro3d::icollisionobject* collision = object_collision(target);
        if (!collision) {
            rm_log("Error: No media to look on\n");
            return false;
        }
        if (m_character)
            m_character->look_at_object(collision, mode, factor);
    } else if (target->type == media_camera) {
        auto* camera = dynamic_cast<rmCamera*>(target->render_object);
        if (!camera || !camera->camera()) {
            rm_log("Error: No media to look on\n");
            return false;
        }
        if (yarro3d::icollisionobject* collision = camera_collision(camera->camera()); collision && m_character)
            m_character->look_at_object(collision, mode, factor);
    }
    return true;
}

void rmCharacter::visemes_changed()
{
    plix::plixICharacter* properties = m_character && media ? media->character() : nullptr;
    plix::plixIMediaObject* faces = properties ? properties->visemes() : nullptr;
    auto* pack = faces ? dynamic_cast<rmVisemes*>(faces->render_object) : nullptr;
    if (pack && pack->visemes())
        m_character->set_face_expressions(pack->visemes());
}

void rmCharacter::idle_changed()
{
    if (!m_character)
        return;
    m_character->clear_idle_motions();
    plix::plixICharacter* properties = media ? media->character() : nullptr;
    plix::plixIMediaList* list = properties ? properties->idle_motions() : nullptr;
    if (!list)
        return;
    for (int i = 0; plix::plixIMediaObject* entry = list->item(i); ++i) {
        plix::plixIIdleMotion* idle = entry->idle_motion();
        plix::plixIMediaObject* motion = idle ? idle->motion() : nullptr;
        const int id = motion && motion->render_object ? motion_id_of(motion) : -1;
        if (id < 0)
            continue;
        const double weight = idle->weight();
        // The integer part of the weight, kept within the engine's 32 bits.
        const double whole = std::isfinite(weight) ? std::trunc(std::clamp(weight, -2147483648.0, 2147483647.0)) : 0.0;
        m_character->add_idle_motion(id, idle->interval(), static_cast<int>(whole));
    }
}

void rmCharacter::engine_notification(std::intptr_t first, std::intptr_t second)
{
    if (rmMMPlayer* audio = m_speech ? audio_of(m_speech) : nullptr) {
        const std::shared_ptr<zel::MMPlayer> player = audio->get_player();
        const std::int64_t position = player ? player->position(-1) : -1;
        // A player without a clock answers -1, which counts as the end.
        if (position < 0 || static_cast<std::uint64_t>(position) >= player->duration(-1)) {
            plix::plixIMediaObject* spoken = m_speech;
            m_speech = nullptr;
            if (plix::plixISpeechEnd* end = spoken->speech_end())
                end->ended();
            if (plix::plixICharacter* properties = media ? media->character() : nullptr)
                properties->speech_ended();
        }
    }
    rm3DObject::engine_notification(first, second);
}

}
