#pragma once

#include "yarro3d/core/box3d.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cstdint>

namespace yarro3d {

/// The oriented bounding box of a visible object. The object fills the centre,
/// half extents, rotation, position and scale; rebuild fills the rest.
struct KAV_EXPORT oriented_box {
    CalVector center;
    CalVector half_extents;
    CalQuaternion rotation;
    CalVector position;
    CalVector scale { 1, 1, 1 };
    /// World corners, in the order of _box3d::normals.
    CalVector corners[8];
    CalVector normals[8];
    CalVector face_normals[6];
    CalVector edge_normals[12];
    CalVector edge_directions[12];
    CalVector edge_thresholds[12];

    void set_from_box(const _box3d& local);
    void rebuild();
    /// The entry face of the ray on the unscaled local box, or -1; tnear and
    /// tfar are the ray parameters of entry and exit.
    int ray_intersect(const CalVector& origin, const CalVector& direction, float& tnear, float& tfar) const;
};

/// point = (point - position) rotated by the conjugate of rotation.
KAV_EXPORT void world_to_local_point(CalVector& point, const CalVector& position, const CalQuaternion& rotation);
KAV_EXPORT void world_to_local_direction(CalVector& direction, const CalQuaternion& rotation);
/// A unit normal in the colour bytes (x red, y green, z blue) and factor in alpha.
KAV_EXPORT uint32_t pack_normal_to_color(float x, float y, float z, float factor);

} // namespace yarro3d

/// Thrown to end a pick at its first hit; caught by the scene's pick loops.
class KAV_EXPORT CPickException {
public:
    CPickException();
    ~CPickException();
};
