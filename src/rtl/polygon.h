#pragma once

#include "src/rtl/point.h"
#include "src/rtl/rect.h"

#include <vector>

namespace kav {

/// A closed polygon: each point joins the next, and the last joins the first.
class KAV_EXPORT Polygon {
public:
    Polygon() = default;
    /// Copies count points.
    Polygon(int count, const Point* points);

    const std::vector<Point>& get_points() const { return m_points; }
    std::vector<Point> get_points() { return m_points; }
    bool empty() const { return m_points.empty(); }
    void clear() { m_points.clear(); }

    /// From the smallest to the greatest x and y of the points (the greatest
    /// lie on the right and bottom edges, outside); all 0 without points.
    Rect get_bounds() const;
    /// True for a point on an edge or a vertex, and for a point inside by the
    /// even-odd rule; false without points.
    bool contains_point(const Point& point) const;

private:
    std::vector<Point> m_points;
};

}
