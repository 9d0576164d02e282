/*
 * Loads Cal3D animations from memory and adjusts them once loaded. A buffer in XML form is first
 * turned into the binary form, and every binary buffer has its counts checked against its size
 * before the Cal3D loader sees it. The other functions work on the tracks of a loaded animation,
 * to free them, compare bones, measure the stride or change the duration.
 */
#include "yarro3d/cal3d/animation.h"

#include "yarro3d/cal3d/file_reader.h"
#include "yarro3d/cal3d/xml_forms.h"

#include <cal3d/corekeyframe.h>
#include <cal3d/coretrack.h>
#include <cal3d/loader.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <list>
#include <streambuf>

namespace yarro3d {

namespace {

// The animation file as Cal3D writes it: magic "CAF", version, duration, track
// count; per track its bone id and keyframe count; per keyframe its time,
// translation and rotation (eight floats).
constexpr size_t keyframe_bytes = 8 * 4;

} // namespace

// Walks the counts without reading keyframe data. One track with two keyframes needs 16 + 8 + 2 *
// 32 = 88 bytes; bytes after the last track are not looked at.
bool is_whole_animation_file(const void* buffer, int size)
{
    // Four bytes are compared, so the null after "CAF" is part of the magic.
    if (!buffer || size < 16 || std::memcmp(buffer, "CAF", 4) != 0)
        return false;
    file_reader reader(buffer, size);
    int32_t version;
    int32_t tracks;
    reader.skip(4);
    if (!reader.word(version) || !file_reader::known_version(version) || !reader.skip(4)
        || !reader.word(tracks) || tracks < 0)
        return false;
    for (int32_t t = 0; t < tracks; ++t) {
        int32_t bone;
        int32_t keyframes;
        if (!reader.word(bone) || !reader.word(keyframes) || keyframes < 0)
            return false;
        // The cast makes the product a size_t, as 67108864 keyframes of 32 bytes would already
        // overflow an int.
        if (!reader.skip(static_cast<size_t>(keyframes) * keyframe_bytes))
            return false;
    }
    return true;
}

CalCoreAnimationPtr load_core_animation(const void* buffer, int size)
{
    // The XML form is read as the binary form it describes, through the same checks.
    if (is_xml_form(buffer, size)) {
        const std::string binary = binary_from_xml(buffer, size, cal3d_form::animation);
        return binary.empty() ? CalCoreAnimationPtr() : load_core_animation(binary.data(), static_cast<int>(binary.size()));
    }
    if (!is_whole_animation_file(buffer, size))
        return CalCoreAnimationPtr();
    // The stream does not own its buffer, so the buffer is declared first and outlives it.
    memory_stream_buffer memory(buffer, size);
    std::istream stream(&memory);
    return CalLoader::loadCoreAnimation(stream, nullptr);
}

// A count of 1 is the caller's own reference. The list holds plain pointers, so it is cleared
// after the deletes to leave none dangling.
void free_tracks_if_last(CalCoreAnimation* animation)
{
    if (!animation || animation->getRefCount() != 1)
        return;
    std::list<CalCoreTrack*>& tracks = animation->getListCoreTrack();
    for (CalCoreTrack* track : tracks) {
        track->destroy();
        delete track;
    }
    tracks.clear();
}

bool containSameBones(CalCoreAnimation* a, CalCoreAnimation* b)
{
    if (!a || !b)
        return false;
    for (CalCoreTrack* track : a->getListCoreTrack())
        if (b->getCoreTrack(track->getCoreBoneId()))
            return true;
    return false;
}

// Tracks may come in any order, so the root is searched by lowest bone id. A root going from
// (0,0,0) to (3,0,4) gives flag 8 and a stride of 5.
int animation_flags(CalCoreAnimation* animation, float* stride)
{
    if (!animation)
        return 0;
    CalCoreTrack* root = nullptr;
    for (CalCoreTrack* track : animation->getListCoreTrack())
        if (!root || track->getCoreBoneId() < root->getCoreBoneId())
            root = track;
    if (!root || root->getCoreKeyframeCount() < 2)
        return 0;
    const CalVector first = root->getCoreKeyframe(0)->getTranslation();
    const CalVector last = root->getCoreKeyframe(root->getCoreKeyframeCount() - 1)->getTranslation();
    const float distance = (last - first).length();
    // Written as a negation so that a distance that is not a number is rejected too.
    if (!(distance >= 1.0f))
        return 0;
    if (stride)
        *stride = distance;
    return 8;
}

float* getFlagData(CalCoreAnimation* animation, int flag, float* out)
{
    float stride = 0;
    if (!out || flag != 8 || !(animation_flags(animation, &stride) & 8))
        return nullptr;
    *out = stride;
    return out;
}

// Going from 2 to 3 seconds gives the factor 1.5, so a keyframe at 1 second moves to 1.5. An old
// duration of 0 has no ratio: the keyframes stay and only the duration is set.
void set_animation_duration(CalCoreAnimation& animation, float seconds)
{
    const float old = animation.getDuration();
    if (old > 0 && seconds >= 0) {
        const float factor = seconds / old;
        for (CalCoreTrack* track : animation.getListCoreTrack()) {
            for (int k = 0; k < track->getCoreKeyframeCount(); ++k) {
                CalCoreKeyframe* keyframe = track->getCoreKeyframe(k);
                keyframe->setTime(keyframe->getTime() * factor);
            }
        }
    }
    animation.setDuration(seconds);
}

} // namespace yarro3d
