#pragma once

#include "src/rm/rotation_math.h"
#include "src/rm/visible_object.h"

namespace yarro3d {
class ibspline;
class iloadable;
}

namespace rm {

/// A path as the scene manager reads it.
class rmIPath3D {
public:
    /// The path's point at t (0 to 1 along its length); a zero vector
    /// without a path.
    virtual rmVector point(double t) = 0;                                          // 0

protected:
    ~rmIPath3D() = default;
};

/// The render object of a path media (type 0x120): a spline of the 3D engine
/// loaded from the path file the media names; characters walk along it.
/// Render thread only.
class KAV_EXPORT rmPath3D final : public rmVisibleObject, public rmIPath3D {
public:
    explicit rmPath3D(plix::plixIMediaObject* media);

    rmIPath3D* get_path() override { return this; }

    /// Makes the spline once, then loads the path file the media names.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;

    rmVector point(double t) override;

    /// The engine spline; null before a load.
    yarro3d::ibspline* spline() const { return m_spline; }

private:
    bool load_content();
    yarro3d::iloadable* m_created = nullptr;
    yarro3d::ibspline* m_spline = nullptr;
};

}
