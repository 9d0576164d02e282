#pragma once

#include "src/rtl/point.h"
#include "src/rtl/polygon.h"
#include "src/rtl/rect.h"

#include <utility>
#include <vector>

namespace kav {

/// A set of pixels, kept as bands of rows that share their spans, the way
/// window systems keep regions. A region is a value: copies are independent.
/// A default region has no shape at all ("no handle"), which differs from an
/// empty one.
class KAV_EXPORT Region {
public:
    // How combine joins two regions, and what it answers.
    enum combine_mode : long { rgn_and = 1, rgn_or = 2, rgn_xor = 3, rgn_diff = 4, rgn_copy = 5 };
    enum complexity : long { region_error = 0, null_region = 1, simple_region = 2, complex_region = 3 };

    Region() = default;
    /// The pixels of the rectangle, its corners taken in either order.
    Region(const Rect& rect);
    /// The pixels whose centres the polygon covers, filled by the non-zero winding rule.
    Region(const Polygon& polygon);

    explicit operator bool() const { return m_valid; }

    /// Moves the region; coordinates that would leave the int range leave it unchanged.
    void offset(long dx, long dy);
    void offset(const Point& by) { offset(by.x, by.y); }
    void offset(const Size& by) { offset(by.cx, by.cy); }

    /// Both have a shape, and the same pixels.
    bool operator==(const Region& other) const;
    bool contains_point(const Point& point) const;
    /// The region as rectangles, by rows from the top and within a row from the left.
    std::vector<Rect> get_rects() const;

    /// This region becomes itself joined with the other by the mode; answers
    /// the result's complexity, or region_error (leaving this region unchanged)
    /// when either has no shape or the mode is unknown.
    long combine(const Region& other, long mode);
    /// Becomes a copy of the other.
    void copy(const Region& other) { *this = other; }

private:
    struct band {
        int top;
        int bottom;
        std::vector<std::pair<int, int>> spans; // [left, right), sorted, apart

        bool operator==(const band& other) const = default;
    };
    using bands = std::vector<band>;

    static void append(bands& out, int top, int bottom, std::vector<std::pair<int, int>> spans);
    template <class Keep>
    static bands merge(const bands& a, const bands& b, Keep keep);
    static bands rasterize(const std::vector<Point>& points);

    bool m_valid = false;
    bands m_bands;
};

}
