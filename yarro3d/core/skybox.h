#pragma once

// The sky box: a 3D object that surrounds the camera. It stands at the
// camera's eye every frame, draws first around the eye with the depth test
// off, and never blocks a mover.

#include "yarro3d/core/object3d.h"

namespace yarro3d {

class KAV_EXPORT skybox : public object3d {
public:
    /// Drawn first and moved: flags word 0x300.
    skybox();

    /// Centred on the scene camera's eye, depth test off; nothing without a scene camera.
    int draw() override;
    /// Places the sky box at the scene camera's eye; no gravity and no touch lists.
    void advance(float elapsed) override;
    /// Nothing ever collides with a sky box.
    int intersect(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                  CalVector& point) override;
};

} // namespace yarro3d
