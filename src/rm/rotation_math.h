#pragma once

namespace rm {

/// A rotation as a quaternion.
struct rmRotation {
    double x;
    double y;
    double z;
    double w;
};

struct rmVector {
    double x;
    double y;
    double z;
};

/// Quaternion arithmetic for the scene manager, in Cal3D's conventions: the
/// values are taken to Cal3D's floats, computed there and brought back.
/// Stateless; the render manager owns the one it hands out.
class KAV_EXPORT rmRotationMath {
public:
    rmRotationMath() = default;
    rmRotationMath(const rmRotationMath&) = delete;
    rmRotationMath& operator=(const rmRotationMath&) = delete;

    /// out = a * b.
    virtual void combine(const rmRotation* a, const rmRotation* b, rmRotation* out);
    /// a turned toward b by the factor: 0 gives a, 1 gives b.
    virtual void blend(const rmRotation* a, const rmRotation* b, double factor, rmRotation* out);
    /// v rotated by q.
    virtual void rotate(const rmVector* v, const rmRotation* q, rmVector* out);
    virtual ~rmRotationMath();
};

}
