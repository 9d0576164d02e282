/*
 * Keeps sets of pixels as bands of rows, each band with sorted half-open spans, and does set
 * arithmetic on them. Rectangles and polygons become bands at construction; combining, moving and
 * testing then work on the bands alone. Merging sweeps the sorted edges of both inputs, rows
 * outside and columns inside, and sends the pieces through append and add_span, which drop empty
 * ones and join touching ones. So equal sets have equal bands, which equality and the complexity
 * answer rely on.
 */
#include "src/rtl/region.h"

#include <algorithm>
#include <climits>

namespace kav {

namespace {

using spans = std::vector<std::pair<int, int>>;
using wide = __int128;

// Adds [left, right) after the spans, joining it to the last one when they touch.
void add_span(spans& out, int left, int right)
{
    if (left >= right)
        return;
    if (!out.empty() && out.back().second >= left) {
        out.back().second = std::max(out.back().second, right);
        return;
    }
    out.emplace_back(left, right);
}

// Cuts the line at the ends of all spans; between neighbouring cuts neither input changes, so keep
// is asked once per piece. For a = [0, 5) and b = [3, 8) the cuts are 0, 3, 5, 8: "and" keeps [3,
// 5), "or" keeps three pieces that add_span joins to [0, 8). Both lists must be sorted, as the
// indexes only move forward.
template <class Keep>
spans merge_spans(const spans& a, const spans& b, Keep keep)
{
    std::vector<int> xs;
    xs.reserve(2 * (a.size() + b.size()));
    for (const spans* list : { &a, &b }) {
        for (const auto& [left, right] : *list) {
            xs.push_back(left);
            xs.push_back(right);
        }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    spans out;
    std::size_t ia = 0, ib = 0;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
        const int x = xs[k];
        while (ia < a.size() && a[ia].second <= x)
            ++ia;
        while (ib < b.size() && b[ib].second <= x)
            ++ib;
        const bool in_a = ia < a.size() && a[ia].first <= x;
        const bool in_b = ib < b.size() && b[ib].first <= x;
        if (keep(in_a, in_b))
            add_span(out, x, xs[k + 1]);
    }
    return out;
}

int clamp_to_int(long value)
{
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// ceil(n / d) for d > 0.
wide ceil_div(wide n, wide d)
{
    wide q = n / d;
    // Division cuts towards zero, which is already the ceiling for negative n: -7 / 2 gives -3,
    // but 7 / 2 gives 3 and needs one more.
    if (n % d != 0 && n > 0)
        ++q;
    return q;
}

struct edge {
    int x0, y0, x1, y1;
    int direction; // +1 downwards, -1 upwards
};

// The spans of row y: pixels whose centre (x + 0.5, y + 0.5) has a non-zero winding number.
spans row_spans(long y, const std::vector<const edge*>& active)
{
    std::vector<std::pair<long, int>> crossings; // (first pixel right of the crossing, direction)
    crossings.reserve(active.size());
    for (const edge* e : active) {
        // For the edge (0, 0) to (4, 2) and y = 0, num is 0 + 1 * 4 - 2 = 2 and den is 4, which
        // rounds up to pixel 1: the edge passes x = 1, right of the centre of pixel 0.
        const wide dy = e->y1 - e->y0;
        const wide dx = e->x1 - e->x0;
        // x - 0.5 at the row's centre line, as a fraction over 2 dy.
        wide num = 2 * wide(e->x0) * dy + (2 * wide(y) + 1 - 2 * wide(e->y0)) * dx - dy;
        wide den = 2 * dy;
        if (den < 0) {
            num = -num;
            den = -den;
        }
        crossings.emplace_back(static_cast<long>(ceil_div(num, den)), e->direction);
    }
    std::sort(crossings.begin(), crossings.end());
    spans out;
    int winding = 0;
    long start = 0;
    // Several crossings may share an x: a span opened and closed there is empty and dropped, and
    // one closed and reopened there is joined again by add_span.
    for (const auto& [x, direction] : crossings) {
        const int before = winding;
        winding += direction;
        if (before == 0 && winding != 0)
            start = x;
        else if (before != 0 && winding == 0)
            add_span(out, static_cast<int>(start), static_cast<int>(x));
    }
    return out;
}

}

// Rows must come from top to bottom. An equal row directly below lengthens the last band, so [0,
// 1) and [1, 2) with the same spans become [0, 2); a gap between them keeps two bands.
void Region::append(bands& out, int top, int bottom, std::vector<std::pair<int, int>> row)
{
    if (row.empty() || top >= bottom)
        return;
    if (!out.empty() && out.back().bottom == top && out.back().spans == row) {
        out.back().bottom = bottom;
        return;
    }
    out.push_back(band { top, bottom, std::move(row) });
}

template <class Keep>
Region::bands Region::merge(const bands& a, const bands& b, Keep keep)
{
    std::vector<int> ys;
    ys.reserve(2 * (a.size() + b.size()));
    for (const bands* list : { &a, &b }) {
        for (const band& each : *list) {
            ys.push_back(each.top);
            ys.push_back(each.bottom);
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    // Used for rows where one input has no band, so that keep still sees the other.
    static const spans none;
    bands out;
    std::size_t ia = 0, ib = 0;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const int y = ys[k];
        while (ia < a.size() && a[ia].bottom <= y)
            ++ia;
        while (ib < b.size() && b[ib].bottom <= y)
            ++ib;
        const spans& in_a = ia < a.size() && a[ia].top <= y ? a[ia].spans : none;
        const spans& in_b = ib < b.size() && b[ib].top <= y ? b[ib].spans : none;
        append(out, y, ys[k + 1], merge_spans(in_a, in_b, keep));
    }
    return out;
}

Region::bands Region::rasterize(const std::vector<Point>& points)
{
    const std::size_t n = points.size();
    std::vector<edge> edges;
    std::vector<int> ys;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = points[i];
        const Point& b = points[(i + 1) % n];
        edge e { clamp_to_int(a.x), clamp_to_int(a.y), clamp_to_int(b.x), clamp_to_int(b.y), 0 };
        // A horizontal edge crosses no row's centre line, and its zero dy would be a divisor in
        // row_spans.
        if (e.y0 == e.y1)
            continue;
        e.direction = e.y1 > e.y0 ? 1 : -1;
        edges.push_back(e);
        ys.push_back(e.y0);
        ys.push_back(e.y1);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    bands out;
    std::vector<const edge*> active;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const int top = ys[k];
        const int bottom = ys[k + 1];
        // Between two vertex rows the same edges cross every row.
        active.clear();
        bool all_vertical = true;
        for (const edge& e : edges) {
            // The lower end is excluded, so where one edge continues another downwards, the row
            // starting at their shared vertex counts just one of them.
            if (std::min(e.y0, e.y1) <= top && top < std::max(e.y0, e.y1)) {
                active.push_back(&e);
                all_vertical = all_vertical && e.x0 == e.x1;
            }
        }
        // Vertical edges cross each row at the same x, so one row serves the whole block. A block
        // without active edges comes here too, and append drops its empty row.
        if (all_vertical) {
            append(out, top, bottom, row_spans(top, active));
            continue;
        }
        for (long y = top; y < bottom; ++y)
            append(out, static_cast<int>(y), static_cast<int>(y + 1), row_spans(y, active));
    }
    return out;
}

Region::Region(const Rect& rect)
    : m_valid(true)
{
    Rect sorted = rect;
    sorted.normalize();
    if (!sorted.empty())
        m_bands.push_back(band { sorted.top, sorted.bottom, { { sorted.left, sorted.right } } });
}

Region::Region(const Polygon& polygon)
    : m_valid(true)
    , m_bands(rasterize(polygon.get_points()))
{
}

void Region::offset(long dx, long dy)
{
    if (!m_valid || m_bands.empty())
        return;
    // The bands are sorted, so the first and last give the vertical extent, but the horizontal one
    // needs a scan. The whole move is checked before the first write, so a refused one changes
    // nothing.
    long min_x = LONG_MAX, max_x = LONG_MIN;
    for (const band& each : m_bands) {
        min_x = std::min<long>(min_x, each.spans.front().first);
        max_x = std::max<long>(max_x, each.spans.back().second);
    }
    auto fits = [](long value) { return value >= INT_MIN && value <= INT_MAX; };
    if (!fits(min_x + dx) || !fits(max_x + dx) || !fits(m_bands.front().top + dy) || !fits(m_bands.back().bottom + dy))
        return;
    for (band& each : m_bands) {
        each.top += static_cast<int>(dy);
        each.bottom += static_cast<int>(dy);
        for (auto& [left, right] : each.spans) {
            left += static_cast<int>(dx);
            right += static_cast<int>(dx);
        }
    }
}

bool Region::operator==(const Region& other) const
{
    // Two default regions compare unequal, as neither has a shape.
    return m_valid && other.m_valid && m_bands == other.m_bands;
}

bool Region::contains_point(const Point& point) const
{
    // Finds the first band that ends below the point, which may still lie in a gap above it: with
    // bands [0, 10) and [20, 30), y = 10 finds the second, and its top rules the point out.
    auto row = std::upper_bound(m_bands.begin(), m_bands.end(), point.y,
                                [](long y, const band& each) { return y < each.bottom; });
    if (row == m_bands.end() || point.y < row->top)
        return false;
    return std::any_of(row->spans.begin(), row->spans.end(),
                       [&](const auto& span) { return span.first <= point.x && point.x < span.second; });
}

std::vector<Rect> Region::get_rects() const
{
    std::vector<Rect> rects;
    for (const band& each : m_bands) {
        for (const auto& [left, right] : each.spans)
            rects.emplace_back(left, each.top, right, each.bottom);
    }
    return rects;
}

long Region::combine(const Region& other, long mode)
{
    if (!m_valid || !other.m_valid)
        return region_error;
    // merge builds a new list before the assignment, so other may be this region itself; xor then
    // leaves no bands and answers null_region.
    switch (mode) {
    case rgn_and:
        m_bands = merge(m_bands, other.m_bands, [](bool a, bool b) { return a && b; });
        break;
    case rgn_or:
        m_bands = merge(m_bands, other.m_bands, [](bool a, bool b) { return a || b; });
        break;
    case rgn_xor:
        m_bands = merge(m_bands, other.m_bands, [](bool a, bool b) { return a != b; });
        break;
    case rgn_diff:
        m_bands = merge(m_bands, other.m_bands, [](bool a, bool b) { return a && !b; });
        break;
    case rgn_copy:
        break;
    default:
        return region_error;
    }
    if (m_bands.empty())
        return null_region;
    return m_bands.size() == 1 && m_bands.front().spans.size() == 1 ? simple_region : complex_region;
}

}
