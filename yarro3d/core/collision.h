#pragma once

// The swept tests of a moving box against the collision shapes of a still
// object: another axis-aligned box, or an oriented box.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/oriented_box.h"

namespace yarro3d {

/// The moving box (corners filled) travelling along direction against the
/// still box (corners filled): 1 with the first contact's parameter (below
/// *parameter on entry), normal and point, else -1.
KAV_EXPORT int collide_box_box(const _box3d& moving, const _box3d& still, const CalVector& direction, float* parameter,
                               CalVector& normal, CalVector& point);
/// The same against an oriented box (rebuilt).
KAV_EXPORT int collide_box_oriented(const _box3d& moving, const oriented_box& still, const CalVector& direction,
                                    float* parameter, CalVector& normal, CalVector& point);

} // namespace yarro3d
