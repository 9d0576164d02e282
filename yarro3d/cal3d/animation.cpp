#include "yarro3d/cal3d/animation.h"

#include <cal3d/corekeyframe.h>
#include <cal3d/coretrack.h>
#include <cal3d/loader.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <streambuf>

namespace yarro3d {

namespace {

/// A read-only stream buffer over a block of memory.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const void* data, int size)
    {
        char* begin = const_cast<char*>(static_cast<const char*>(data));
        setg(begin, begin, begin + (size > 0 ? size : 0));
    }
};

/// Reads little-endian words out of a buffer, failing rather than passing its end.
class Reader {
public:
    Reader(const void* data, int size)
        : m_data(static_cast<const unsigned char*>(data))
        , m_left(size > 0 ? static_cast<size_t>(size) : 0)
    {
    }

    bool word(int32_t& value)
    {
        if (m_left < 4)
            return false;
        value = int32_t(uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16
            | uint32_t(m_data[3]) << 24);
        m_data += 4;
        m_left -= 4;
        return true;
    }

    bool skip(size_t bytes)
    {
        if (m_left < bytes)
            return false;
        m_data += bytes;
        m_left -= bytes;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_left;
};

// The animation file as Cal3D writes it: magic "CAF", version, duration, track
// count; per track its bone id and keyframe count; per keyframe its time,
// translation and rotation (eight floats).
constexpr int earliest_version = 699;
constexpr int latest_version = 1100;
constexpr size_t keyframe_bytes = 8 * 4;

} // namespace

bool is_whole_animation_file(const void* buffer, int size)
{
    if (!buffer || size < 16 || std::memcmp(buffer, "CAF", 4) != 0)
        return false;
    Reader reader(buffer, size);
    int32_t version;
    int32_t tracks;
    reader.skip(4);
    if (!reader.word(version) || version < earliest_version || version > latest_version || !reader.skip(4)
        || !reader.word(tracks) || tracks < 0)
        return false;
    for (int32_t t = 0; t < tracks; ++t) {
        int32_t bone;
        int32_t keyframes;
        if (!reader.word(bone) || !reader.word(keyframes) || keyframes < 0)
            return false;
        if (!reader.skip(static_cast<size_t>(keyframes) * keyframe_bytes))
            return false;
    }
    return true;
}

CalCoreAnimationPtr load_core_animation(const void* buffer, int size)
{
    if (!is_whole_animation_file(buffer, size))
        return CalCoreAnimationPtr();
    MemoryBuffer memory(buffer, size);
    std::istream stream(&memory);
    return CalLoader::loadCoreAnimation(stream, nullptr);
}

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
