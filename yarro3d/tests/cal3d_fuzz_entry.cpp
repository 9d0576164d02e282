// Reads one input as each of Cal3D's binary files in turn: skeleton, mesh,
// material and animation, each checked before Cal3D reads it. Built as a
// libFuzzer target with clang, and called by the ordinary tests over saved
// malformed inputs.

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/material.h"
#include "yarro3d/cal3d/mesh.h"
#include "yarro3d/cal3d/skeleton.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Files of a character's parts are a few hundred kilobytes.
    if (size > (1u << 20))
        return 0;
    const int length = static_cast<int>(size);
    yarro3d::load_core_skeleton(data, length);
    yarro3d::load_core_mesh(data, length);
    yarro3d::load_core_material(data, length);
    if (CalCoreAnimationPtr animation = yarro3d::load_core_animation(data, length))
        yarro3d::free_tracks_if_last(animation.get());
    return 0;
}
