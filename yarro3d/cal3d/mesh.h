#pragma once

// Core meshes read from memory. The vertex ids a mesh file holds are checked
// before Cal3D follows them: face, spring and collapse ids name vertices of
// their own submesh.

#include <cal3d/coremesh.h>
#include <cal3d/refptr.h>

namespace yarro3d {

/// Whether the bytes hold a whole Cal3D mesh file (versions 699 to 1100) whose
/// vertex ids stay inside their submeshes.
KAV_EXPORT bool is_sound_mesh_file(const void* buffer, int size);

/// A core mesh read from a mesh file held in memory; null when the bytes are
/// not a whole, sound one.
KAV_EXPORT CalCoreMeshPtr load_core_mesh(const void* buffer, int size);

} // namespace yarro3d
