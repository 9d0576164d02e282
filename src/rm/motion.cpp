#include "src/rm/motion.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/guid.h"

#include <memory>
#include <string>

namespace rm {

namespace {

/// The engine motion's user data key that holds its media.
constexpr int media_key = 1;

}

rmMotion::rmMotion(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmMotion::~rmMotion()
{
    release_motion();
}

void rmMotion::release_motion()
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    if (library && m_motion != -1)
        library->release_motion(m_motion);
    m_motion = -1;
}

bool rmMotion::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rmMotion::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    yarro3d::imotionlibrary* library = get_imotionlib();
    // A second load lets the first motion go.
    release_motion();
    const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
    m_motion = library ? library->load_motion(narrow.get()) : -1;
    if (m_motion == -1) {
        rm_log("Can`t load motion : %s\n", kav::to_utf8(name).c_str());
        return false;
    }
    if (yarro3d::imotion* motion = library->get_motion(m_motion)) {
        void* container = nullptr;
        if (motion->query_interface(&yarro3d::iid_idatacontainer, &container) && container)
            static_cast<yarro3d::idatacontainer*>(container)->set_data(media_key, reinterpret_cast<std::uintptr_t>(media));
        if (plix::plixITimeline* timeline = media->timeline())
            timeline->loaded();
    }
    update_duration();
    return true;
}

bool set_motion_duration(plix::plixIMediaObject* media, int id)
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    yarro3d::imotion* motion = library && id != -1 ? library->get_motion(id) : nullptr;
    if (!motion)
        return false;
    plix::plixITimeline* timeline = media ? media->timeline() : nullptr;
    if (timeline)
        motion->set_duration(static_cast<float>(timeline->duration()) / 1000.0f);
    return true;
}

void rmMotion::update_duration()
{
    if (!set_motion_duration(media, m_motion))
        rm_log("Error: Motion is not loaded");
}

rmVector rmMotion::key_translation(int track, int key)
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    yarro3d::imotion* motion = library ? library->get_motion(m_motion) : nullptr;
    if (!motion)
        return {};
    const CalVector value = motion->get_key_translation(track, key);
    return { value.x, value.y, value.z };
}

void rmMotion::set_key_translation(int track, int key, const rmVector& value)
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    if (yarro3d::imotion* motion = library ? library->get_motion(m_motion) : nullptr)
        motion->set_key_translation(track, key,
            CalVector(static_cast<float>(value.x), static_cast<float>(value.y), static_cast<float>(value.z)));
}

rmRotation rmMotion::key_rotation(int track, int key)
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    yarro3d::imotion* motion = library ? library->get_motion(m_motion) : nullptr;
    if (!motion)
        return {};
    const CalQuaternion value = motion->get_key_rotation(track, key);
    return { value.x, value.y, value.z, value.w };
}

void rmMotion::set_key_rotation(int track, int key, const rmRotation& value)
{
    yarro3d::imotionlibrary* library = get_imotionlib();
    if (yarro3d::imotion* motion = library ? library->get_motion(m_motion) : nullptr)
        motion->set_key_rotation(track, key,
            CalQuaternion(static_cast<float>(value.x), static_cast<float>(value.y), static_cast<float>(value.z),
                static_cast<float>(value.w)));
}

int motion_id_of(plix::plixIMediaObject* media)
{
    auto* motion = media ? dynamic_cast<rmMotion*>(media->render_object) : nullptr;
    return motion ? motion->motion_id() : -1;
}

}
