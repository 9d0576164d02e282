/*
 * Turns a local box with scale, rotation and position into world-space corners and direction
 * tables, and tests rays against it. rebuild reads the fields that set_from_box and the owner
 * fill, so it must run again after a change to them; ray_intersect needs only centre, half
 * extents, position and rotation.
 */
#include "yarro3d/core/oriented_box.h"

#include "yarro3d/cal3d/vector_ops.h"

namespace yarro3d {

void oriented_box::set_from_box(const _box3d& local)
{
    center = (local.min + local.max) / 2;
    half_extents = (local.max - local.min) * 0.5f;
}

void oriented_box::rebuild()
{
    const CalVector scaled_centre(scale.x * center.x, scale.y * center.y, scale.z * center.z);
    // The centre is scaled before it is rotated. With scale 2, centre x 3, no rotation and
    // position x 10 the offset is 16; half extent 1 then puts the corners at 14 and 18.
    const CalVector offset = rotate(scaled_centre, rotation) + position;
    for (int i = 0; i < 8; ++i) {
        const CalVector& sign = _box3d::normals[i];
        // Only the signs of the table entry count, which keeps corners[i] and normals[i] on the
        // same corner.
        const CalVector corner(sign.x < 0 ? -1.0f : 1.0f, sign.y < 0 ? -1.0f : 1.0f, sign.z < 0 ? -1.0f : 1.0f);
        const CalVector local(corner.x * scale.x * half_extents.x, corner.y * scale.y * half_extents.y,
            corner.z * scale.z * half_extents.z);
        corners[i] = rotate(local, rotation) + offset;
        normals[i] = rotate(_box3d::normals[i], rotation);
    }
    for (int i = 0; i < 6; ++i)
        face_normals[i] = rotate(_box3d::facenorm[i], rotation);
    for (int i = 0; i < 12; ++i) {
        edge_normals[i] = rotate(_box3d::edgenorm[i], rotation);
        edge_directions[i] = rotate(_box3d::edgedir[i], rotation);
        edge_thresholds[i] = rotate(_box3d::edgedirth[i], rotation);
    }
}

int oriented_box::ray_intersect(const CalVector& origin, const CalVector& direction, float& tnear, float& tfar) const
{
    CalVector local_origin(origin);
    CalVector local_direction(direction);
    // The ray goes to the box instead of the box to the ray. Rotation and translation keep
    // lengths, so tnear and tfar hold for the world ray as well.
    world_to_local_point(local_origin, position, rotation);
    world_to_local_direction(local_direction, rotation);
    _box3d local;
    local.init(center, half_extents);
    return local.ray_intersect(local_origin, local_direction, tnear, tfar);
}

void world_to_local_point(CalVector& point, const CalVector& position, const CalQuaternion& rotation)
{
    // The conjugate is the inverse only for a unit quaternion.
    CalQuaternion inverse(rotation);
    inverse.conjugate();
    point = rotate(point - position, inverse);
}

void world_to_local_direction(CalVector& direction, const CalQuaternion& rotation)
{
    CalQuaternion inverse(rotation);
    inverse.conjugate();
    direction = rotate(direction, inverse);
}

uint32_t pack_normal_to_color(float x, float y, float z, float factor)
{
    // Maps -1 to 1, 0 to 128 and 1 to 255.
    auto byte = [](float value) { return static_cast<uint32_t>(static_cast<int>(value * 127 + 128)) & 0xFF; };
    const uint32_t alpha = static_cast<uint32_t>(static_cast<int>(factor * 255)) & 0xFF;
    return alpha << 24 | byte(x) << 16 | byte(y) << 8 | byte(z);
}

} // namespace yarro3d

CPickException::CPickException() = default;
CPickException::~CPickException() = default;
