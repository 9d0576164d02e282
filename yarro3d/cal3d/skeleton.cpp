#include "yarro3d/cal3d/skeleton.h"

#include "yarro3d/cal3d/file_reader.h"
#include "yarro3d/cal3d/xml_forms.h"

#include <cal3d/loader.h>

#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace yarro3d {

namespace {

// Per bone, as Cal3D writes it: name (length with its NUL, then the bytes),
// translation and rotation, bone-space translation and rotation (14 floats),
// parent id, child count and the child ids.
constexpr size_t bone_transform_bytes = 14 * 4;

/// Follows links from every bone; a chain longer than the bone count is a cycle.
bool acyclic(const std::vector<int32_t>& up)
{
    const size_t count = up.size();
    for (size_t start = 0; start < count; ++start) {
        int32_t at = static_cast<int32_t>(start);
        for (size_t steps = 0; at >= 0; ++steps) {
            if (steps > count)
                return false;
            at = up[at];
        }
    }
    return true;
}

} // namespace

bool is_sound_skeleton_file(const void* buffer, int size)
{
    if (!buffer || size < 12 || std::memcmp(buffer, "CSF", 4) != 0)
        return false;
    file_reader reader(buffer, size);
    int32_t version;
    int32_t bones;
    reader.skip(4);
    if (!reader.word(version) || !file_reader::known_version(version) || !reader.word(bones) || bones < 0)
        return false;
    // Each bone takes at least its fixed part: a count beyond the bytes is a lie.
    if (static_cast<size_t>(bones) > reader.left() / (4 + bone_transform_bytes + 8))
        return false;
    std::vector<int32_t> parents(bones, -1);
    std::vector<int32_t> child_of(bones, -1);
    for (int32_t b = 0; b < bones; ++b) {
        int32_t name_length;
        if (!reader.word(name_length) || name_length < 0 || !reader.skip(name_length)
            || !reader.skip(bone_transform_bytes))
            return false;
        int32_t parent;
        int32_t children;
        if (!reader.word(parent) || parent < -1 || parent >= bones || parent == b || !reader.word(children)
            || children < 0)
            return false;
        parents[b] = parent;
        for (int32_t c = 0; c < children; ++c) {
            int32_t child;
            if (!reader.word(child) || child < 0 || child >= bones || child == b || child_of[child] != -1)
                return false;
            child_of[child] = b;
        }
    }
    return acyclic(parents) && acyclic(child_of);
}

CalCoreSkeletonPtr load_core_skeleton(const void* buffer, int size)
{
    // The XML form is read as the binary form it describes, through the same checks.
    if (is_xml_form(buffer, size)) {
        const std::string binary = binary_from_xml(buffer, size, cal3d_form::skeleton);
        return binary.empty() ? CalCoreSkeletonPtr() : load_core_skeleton(binary.data(), static_cast<int>(binary.size()));
    }
    if (!is_sound_skeleton_file(buffer, size))
        return CalCoreSkeletonPtr();
    memory_stream_buffer memory(buffer, size);
    std::istream stream(&memory);
    return CalLoader::loadCoreSkeleton(stream);
}

} // namespace yarro3d
