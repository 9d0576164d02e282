#pragma once

// Core skeletons read from memory. The bone ids a skeleton file holds are
// checked before Cal3D follows them: parent and child ids name bones of the
// file, and the bones form a tree.

#include <cal3d/coreskeleton.h>
#include <cal3d/refptr.h>

namespace yarro3d {

/// Whether the bytes hold a whole Cal3D skeleton file (versions 699 to 1100)
/// whose parent and child ids name its own bones and make a forest of trees.
KAV_EXPORT bool is_sound_skeleton_file(const void* buffer, int size);

/// A core skeleton read from a skeleton file held in memory; null when the
/// bytes are not a whole, sound one.
KAV_EXPORT CalCoreSkeletonPtr load_core_skeleton(const void* buffer, int size);

} // namespace yarro3d
