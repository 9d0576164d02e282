#pragma once

// Core materials read from memory: colours, shininess and the maps' file names.

#include <cal3d/corematerial.h>
#include <cal3d/refptr.h>

namespace yarro3d {

/// Whether the bytes hold a whole Cal3D material file (versions 699 to 1100).
KAV_EXPORT bool is_whole_material_file(const void* buffer, int size);

/// A core material read from a material file held in memory; null when the
/// bytes are not a whole one.
KAV_EXPORT CalCoreMaterialPtr load_core_material(const void* buffer, int size);

} // namespace yarro3d
