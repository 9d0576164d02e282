/*
 * Builds a two-bone skeleton, has Cal3D save it, and feeds the saved bytes to the engine's loader.
 * The intact bytes must load with the same bone ids and parents. Copies damaged in one place each
 * must then be refused both by the soundness check and by the loader itself. The damage is placed
 * by byte offset, so the bone names and the child link made while saving fix where each field
 * lies.
 */
#include "engine_fixture.h"

#include "yarro3d/cal3d/skeleton.h"

#include <cal3d/corebone.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/saver.h>

#include <cstring>

using namespace yarro3d_test;

namespace {

/// A root with one child, "spine", saved by Cal3D's own saver.
std::string saved_skeleton(const fs::path& path)
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    auto* root = new CalCoreBone("root");
    root->setCoreSkeleton(skeleton.get());
    root->setParentId(-1);
    root->setTranslation(CalVector(1, 2, 3));
    const int root_id = skeleton->addCoreBone(root);
    auto* spine = new CalCoreBone("spine");
    spine->setCoreSkeleton(skeleton.get());
    spine->setParentId(root_id);
    const int spine_id = skeleton->addCoreBone(spine);
    // The parent id alone does not fill the root's child list. This link puts a child count of 1
    // and a child id into the file, which the offsets below count on.
    root->addChildId(spine_id);
    skeleton->calculateState();
    EXPECT_TRUE(CalSaver::saveCoreSkeleton(path.string(), skeleton.get()));
    return read_whole(path);
}

// Takes the bytes by value, so each damaged case starts from an intact copy. memcpy is used
// because offsets such as 77 are not aligned for an int32_t.
std::string patched(std::string bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

TEST(SkeletonFileTest, SoundFilesLoadAndDamagedOnesAreRefused)
{
    const fs::path folder = fresh_folder("skeleton");
    const std::string bytes = saved_skeleton(folder / "man.csf");
    // 12 header bytes, 9 + 56 + 12 for the root and 10 + 56 + 8 for the spine make 163. If the
    // layout shifts, the test stops here instead of patching the wrong fields.
    ASSERT_EQ(bytes.size(), 163u);
    CalCoreSkeletonPtr loaded = yarro3d::load_core_skeleton(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getCoreBoneId("spine"), 1);
    EXPECT_EQ(loaded->getCoreBone(1)->getParentId(), 0);

    // Offsets in the saved file: header 12 bytes; the root's name takes 4 + 5,
    // its transform 56, then its parent id, child count and child id.
    const size_t root_parent = 12 + 9 + 56;
    // Skips the parent id and the child count: 77 + 8 = 85. The spine's parent id then lies at 85
    // + 4 + 10 + 56 = 155.
    const size_t root_child = root_parent + 8;
    const size_t spine_parent = root_child + 4 + 4 + 6 + 56;
    const size_t bone_count = 8;
    // Cal3D would read the name on past its buffer, up to the next zero byte.
    std::string unterminated = bytes;
    // Offset 20 holds the zero byte that ends "root": 12 for the header, 4 for the length, 4 for
    // the letters.
    unterminated[12 + 4 + 4] = 'x';
    const std::vector<std::pair<const char*, std::string>> damaged = {
        { "truncated", bytes.substr(0, bytes.size() - 1) },
        { "header only", bytes.substr(0, 12) },
        { "no magic", patched(bytes, 0, 0) },
        { "unknown version", patched(bytes, 4, 5000) },
        { "parent past the bones", patched(bytes, spine_parent, 2) },
        { "negative parent", patched(bytes, spine_parent, -2) },
        { "own parent", patched(bytes, spine_parent, 1) },
        { "child past the bones", patched(bytes, root_child, 7) },
        { "parents in a cycle", patched(bytes, root_parent, 1) },
        { "bone count past the bytes", patched(bytes, bone_count, 0x7FFFFFFF) },
        { "negative bone count", patched(bytes, bone_count, -1) },
        { "name past the bytes", patched(bytes, 12, 0x7FFFFFFF) },
        { "name without its NUL", unterminated },
        { "empty name", patched(bytes, 12, 0) },
    };
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(yarro3d::is_sound_skeleton_file(content.data(), static_cast<int>(content.size())));
        EXPECT_FALSE(yarro3d::load_core_skeleton(content.data(), static_cast<int>(content.size())));
    }
    EXPECT_FALSE(yarro3d::load_core_skeleton(nullptr, 100));
}

} // namespace
