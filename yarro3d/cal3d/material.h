#pragma once

// Core materials read from memory: colours, shininess and the maps' file names.

#include <cal3d/corematerial.h>
#include <cal3d/refptr.h>

#include "platform/d3d8/d3d8types.h"

namespace yarro3d {

/// The Direct3D material of a Cal3D material: its ambient, diffuse and specular
/// colours (bytes over 255), no emission, and its shininess as the power.
KAV_EXPORT D3DMATERIAL8 getMaterial(CalCoreMaterial& material);

/// Whether the bytes hold a whole Cal3D material file (versions 699 to 1100).
KAV_EXPORT bool is_whole_material_file(const void* buffer, int size);

/// A core material read from a material file held in memory; null when the
/// bytes are not a whole one.
KAV_EXPORT CalCoreMaterialPtr load_core_material(const void* buffer, int size);

} // namespace yarro3d
