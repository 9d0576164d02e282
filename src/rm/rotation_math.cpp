#include "src/rm/rotation_math.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

namespace rm {

namespace {

CalQuaternion to_cal(const rmRotation& q)
{
    return CalQuaternion(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
        static_cast<float>(q.w));
}

CalVector to_cal(const rmVector& v)
{
    return CalVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

rmRotation from_cal(const CalQuaternion& q)
{
    return { q.x, q.y, q.z, q.w };
}

rmVector from_cal(const CalVector& v)
{
    return { v.x, v.y, v.z };
}

}

rmRotationMath::~rmRotationMath() = default;

void rmRotationMath::combine(const rmRotation* a, const rmRotation* b, rmRotation* out)
{
    if (!a || !b || !out)
        return;
    CalQuaternion result = to_cal(*a);
    result *= to_cal(*b);
    *out = from_cal(result);
}

void rmRotationMath::blend(const rmRotation* a, const rmRotation* b, double factor, rmRotation* out)
{
    if (!a || !b || !out)
        return;
    CalQuaternion result = to_cal(*a);
    result.blend(static_cast<float>(factor), to_cal(*b));
    *out = from_cal(result);
}

void rmRotationMath::rotate(const rmVector* v, const rmRotation* q, rmVector* out)
{
    if (!v || !q || !out)
        return;
    CalVector result = to_cal(*v);
    result *= to_cal(*q);
    *out = from_cal(result);
}

}
