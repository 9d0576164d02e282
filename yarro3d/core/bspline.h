#pragma once

// Paths: smooth curves through control points, one cubic Bezier segment
// between each two consecutive points, walked by arc length.
//
// Path files are key/value texts: one line per control point, in order,
//     point = x y z ix iy iz            (a smooth point: its out-handle mirrors the in-handle)
//     point = x y z ix iy iz ox oy oz   (position, in-handle, out-handle)
// Blank lines and lines starting with '#' are skipped. Any other line makes the
// load fail. Example, a straight path of length 99 along x:
//     # from the origin to (100, 0, 0)
//     point = 0 0 0 -33.333333 0 0
//     point = 100 0 0 66.666667 0 0

#include "yarro3d/core/motion.h"
#include "yarro3d/core/plugin_holder.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace yarro3d {

/// A path as the host sees it.
class KAV_EXPORT ibspline : public ibase {
public:
    virtual int get_point_count() = 0;
    /// Removes the point from the list; the curve keeps the segments that use it.
    virtual void remove_point(int index) = 0;
    /// The point of the path at t (0 to 1 over the measured length).
    virtual void get_point(CalVector* out, float t) = 0;
    /// The unit direction of the path at t.
    virtual void get_tangent(CalVector* out, float t) = 0;

protected:
    ~ibspline() = default;
};

/// One control point.
struct KAV_EXPORT bspline_point {
    /// Times the path's cached length, the provisional length of the segment ending here.
    float length_factor = 0.0f;
    /// 1 when the out-handle mirrors the in-handle through the position.
    int32_t smooth = 0;
    CalVector position;
    CalVector in_handle;
    CalVector out_handle;

    /// A point at a with the in-handle b; an undefined c (or c = 2a - b) makes it smooth.
    bspline_point(const CalVector& a, const CalVector& b, const CalVector& c);
};

/// The curve between two consecutive points.
class KAV_EXPORT bspline_segment {
public:
    bspline_segment(const bspline_point* first, const bspline_point* second, float length)
        : first(first), second(second), length(length)
    {
    }
    virtual ~bspline_segment() = default;

    /// The Bezier point at the local parameter u.
    CalVector point_at(float u) const;
    /// The Bezier derivative at u, with u above 0.99 taken as 0.99.
    CalVector tangent_at(float u) const;

    const bspline_point* first;
    const bspline_point* second;
    float length;
};

class KAV_EXPORT bspline : public plugin_holder, public ibspline, public iloadable {
public:
    bspline() = default;
    ~bspline() override;

    void release() override;
    /// ibase, ibspline, iloadable.
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    /// The path's iloadable, handed to the host.
    virtual iloadable* as_iloadable() { return this; }

    int get_point_count() override;
    void remove_point(int index) override;
    void get_point(CalVector* out, float t) override;
    void get_tangent(CalVector* out, float t) override;
    /// Reads a path file through the current engine's resource library; false
    /// when it cannot be read or a line is not a point.
    bool load(const char* name) override;

    /// Appends a copy of the point and, from the second point on, a segment
    /// ending at it. The second argument is not used.
    void add_point(const bspline_point& point, int32_t unused = -1);
    /// The measured length, measured once (99 chords per segment) and cached.
    float get_length();
    /// The segment holding the distance t x length and the distance into it; -1 when none.
    int find_segment(float t, float* remainder) const;

    ibspline* as_ibspline() { return this; }

private:
    std::vector<std::unique_ptr<bspline_segment>> m_segments;
    float m_length = -1.0f;
    /// Every record ever added; m_points lists those not removed.
    std::vector<std::unique_ptr<bspline_point>> m_records;
    std::vector<bspline_point*> m_points;
};

} // namespace yarro3d
