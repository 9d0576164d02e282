#include "src/rtl/polygon.h"

#include <algorithm>

namespace kav {

namespace {

using wide = __int128;

// The sign of the cross product (b - a) x (p - a): which side of the line a-b p lies on.
int side(const Point& a, const Point& b, const Point& p)
{
    wide cross = (wide(b.x) - a.x) * (wide(p.y) - a.y) - (wide(b.y) - a.y) * (wide(p.x) - a.x);
    return (cross > 0) - (cross < 0);
}

bool on_segment(const Point& a, const Point& b, const Point& p)
{
    return side(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x)
        && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether the edge a-b crosses the ray from p to the right. Each edge counts the
// lower end in and the upper end out, so a ray through a vertex counts once.
bool crosses_ray(const Point& a, const Point& b, const Point& p)
{
    if ((a.y > p.y) == (b.y > p.y))
        return false;
    // p lies left of the crossing when it is on the left of the edge walked upwards (in y).
    return b.y > a.y ? side(a, b, p) > 0 : side(b, a, p) > 0;
}

}

Polygon::Polygon(int count, const Point* points)
{
    if (count > 0 && points)
        m_points.assign(points, points + count);
}

Rect Polygon::get_bounds() const
{
    if (m_points.empty())
        return Rect(0, 0, 0, 0);
    auto [min_x, max_x] = std::minmax_element(m_points.begin(), m_points.end(),
                                              [](const Point& a, const Point& b) { return a.x < b.x; });
    auto [min_y, max_y] = std::minmax_element(m_points.begin(), m_points.end(),
                                              [](const Point& a, const Point& b) { return a.y < b.y; });
    return Rect(static_cast<int>(min_x->x), static_cast<int>(min_y->y), static_cast<int>(max_x->x),
                static_cast<int>(max_y->y));
}

bool Polygon::contains_point(const Point& point) const
{
    const std::size_t n = m_points.size();
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = m_points[i];
        const Point& b = m_points[(i + 1) % n];
        if (on_segment(a, b, point))
            return true;
        if (crosses_ray(a, b, point))
            inside = !inside;
    }
    return inside;
}

}
