/*
 * Wraps a Cal3D core animation as a motion object and keeps such objects in a reference-counted
 * table. Reads and writes of keyframes go through one bounds-checked lookup, so a motion without
 * an animation answers neutral values and ignores edits. The library opens a resource, turns its
 * bytes into an animation and hands out the table index. That index names the motion until its
 * count is back at 0, after which a later load can take the place.
 */
#include "yarro3d/core/motion.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

#include <cal3d/corekeyframe.h>
#include <cal3d/coretrack.h>
#include <cmath>

namespace yarro3d {

namespace {

// Null stands for a missing animation, track or keyframe and lets the callers fall back to a
// default. The count is an exclusive bound: with 3 keyframes, 2 is the last accepted index and 3
// gives null.
CalCoreKeyframe* keyframe_of(CalCoreAnimation* animation, int track, int keyframe)
{
    if (!animation || keyframe < 0)
        return nullptr;
    CalCoreTrack* core_track = animation->getCoreTrack(track);
    if (!core_track || keyframe >= core_track->getCoreKeyframeCount())
        return nullptr;
    return core_track->getCoreKeyframe(keyframe);
}

} // namespace

motion::motion(CalCoreAnimationPtr animation)
    : m_animation(std::move(animation))
{
}

motion::~motion()
{
    // Members are destroyed after this body has run, so the animation pointer is still held here.
    free_tracks_if_last(m_animation.get());
}

void motion::release()
{
    delete this;
}

bool motion::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    // Several bases derive from ibase; answering it through imotion gives one fixed pointer for
    // the object's identity.
    if (*iid == iid_ibase || *iid == iid_imotion)
        return answer_interface(static_cast<imotion*>(this), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_idatacontainer)
        return answer_interface(static_cast<idatacontainer*>(this), out);
    return false;
}

void motion::set_duration(float seconds)
{
    if (m_animation)
        set_animation_duration(*m_animation, seconds);
}

unsigned int motion::get_duration_ms()
{
    if (!m_animation)
        return 0;
    // Seconds become whole milliseconds with the fraction cut off: 1.5 gives 1500. A negative
    // length answers 0, as converting it to unsigned would be undefined.
    const float ms = m_animation->getDuration() * 1000.0f;
    return ms > 0 ? static_cast<unsigned int>(ms) : 0;
}

CalVector motion::get_key_translation(int track, int keyframe)
{
    CalCoreKeyframe* key = keyframe_of(m_animation.get(), track, keyframe);
    return key ? key->getTranslation() : CalVector(0, 0, 0);
}

CalVector motion::get_key_scale(int, int)
{
    return CalVector(1, 1, 1);
}

CalQuaternion motion::get_key_rotation(int track, int keyframe)
{
    CalCoreKeyframe* key = keyframe_of(m_animation.get(), track, keyframe);
    return key ? key->getRotation() : CalQuaternion(0, 0, 0, 1);
}

void motion::set_key_translation(int track, int keyframe, const CalVector& translation)
{
    if (CalCoreKeyframe* key = keyframe_of(m_animation.get(), track, keyframe))
        key->setTranslation(translation);
}

void motion::set_key_scale(int, int, const CalVector&) { }

void motion::set_key_rotation(int track, int keyframe, const CalQuaternion& rotation)
{
    if (CalCoreKeyframe* key = keyframe_of(m_animation.get(), track, keyframe))
        key->setRotation(rotation);
}

imotion* motion::self()
{
    return this;
}

bool motion::set_data(int key, uintptr_t value)
{
    // False means the key was there already and the new value was dropped.
    return m_data.emplace(key, value).second;
}

uintptr_t motion::get_data(int key)
{
    auto found = m_data.find(key);
    return found == m_data.end() ? 0 : found->second;
}

bool motion::load(const char*)
{
    return true;
}

motion_library::~motion_library()
{
    for (Entry& entry : m_entries)
        delete entry.item;
    m_entries.clear();
}

// Motions never get a name, so only the empty name can match.
int motion_library::find_motion(const char* name)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].item && m_entries[i].item->name().Compare(name ? name : "") == 0)
            return static_cast<int>(i);
    return -1;
}

int motion_library::load_motion(const char* name)
{
    const char* wanted = name ? name : "";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].item && m_entries[i].item->name().Compare(wanted) == 0) {
            // A match shares the motion, so this load needs a release_motion of its own.
            ++m_entries[i].count;
            return static_cast<int>(i);
        }
    }
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open(wanted) : nullptr;
    if (!file)
        return -1;
    // Unreadable or bad data still makes a motion, one without an animation.
    CalCoreAnimationPtr animation;
    void* data = nullptr;
    int size = 0;
    // The buffer goes back through the file that made it, so this has to happen before the file is
    // closed.
    if (file->read_all(&data, &size) && data) {
        animation = load_core_animation(data, size);
        file->free_buffer(data);
    }
    library->close(file);

    auto* created = new motion(animation);
    // The first free place is filled before the table grows, so an index given up by its last user
    // can later name another motion.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].item) {
            m_entries[i] = Entry { created, 1 };
            return static_cast<int>(i);
        }
    }
    m_entries.push_back(Entry { created, 1 });
    return static_cast<int>(m_entries.size()) - 1;
}

int motion_library::release_motion(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return 0;
    Entry& entry = m_entries[index];
    if (!entry.item)
        return 0;
    if (entry.count > 0)
        --entry.count;
    // The place is emptied, not erased, because erasing would shift the indices that callers hold.
    // From a count of 2, one call answers 1 and keeps the motion; the next answers 0 and deletes
    // it.
    if (entry.count == 0) {
        delete entry.item;
        entry.item = nullptr;
    }
    return entry.count;
}

imotion* motion_library::get_motion(int index)
{
    return get_item(index);
}

motion* motion_library::get_item(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return nullptr;
    return m_entries[index].item;
}

} // namespace yarro3d
