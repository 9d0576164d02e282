/*
 * Turns paths into coloured strip vertices and computes the points of ellipses. For a wide path,
 * build collects pairs of points, one on each side of the line, by offsetting along segment
 * normals and intersecting neighbouring edges at corners, then writes the pairs out as a triangle
 * strip. Angle ranges pass through order_angles first, because ellipse_points expects an end not
 * below the start.
 */
#include "src/zel/outline.h"

#include <cmath>
#include <utility>

namespace zel::outline {

namespace {

// Turns d by a quarter and scales it to length 1: (10, 0) gives (0, 1). A zero d has no normal;
// build drops equal neighbours for that reason.
vec2 normal_of(vec2 d)
{
    vec2 n(-d.y, d.x);
    n.normalize();
    return n;
}

vec2 along(vec2 p, vec2 n, float distance)
{
    return vec2(p.x + n.x * distance, p.y + n.y * distance);
}

vec2 minus(vec2 a, vec2 b)
{
    return vec2(a.x - b.x, a.y - b.y);
}

bool parallel(vec2 b, vec2 d)
{
    return b.x * d.y == b.y * d.x;
}

bool same_direction(vec2 b, vec2 d)
{
    return b.x * d.x + b.y * d.y > 0;
}

struct Pair {
    vec2 first;
    vec2 second;
};

}

vec2 intersection(vec2 a, vec2 b, vec2 c, vec2 d)
{
    if ((b.x == 0 && b.y == 0) || (d.x == 0 && d.y == 0))
        throw ErrVecNull();
    if (parallel(b, d))
        throw ErrVecParallel();
    float t;
    // The general formula divides by d.x and d.y, so a zero in either is handled apart. b.x cannot
    // be zero here, or the lines would be parallel. With a = (0, 2), b = (10, 0), c = (8, 0), d =
    // (0, 10), t is 0.8 and the result (8, 2).
    if (d.x == 0)
        t = (c.x - a.x) / b.x;
    else if (d.y == 0)
        t = (c.y - a.y) / b.y;
    else
        t = (-a.x / d.x + a.y / d.y + c.x / d.x - c.y / d.y) / (b.x / d.x - b.y / d.y);
    return vec2(t * b.x + a.x, t * b.y + a.y);
}

Sides sides_of(unsigned width)
{
    // A width of 5 gives 3 and 2, a width of 4 gives 2 and 2.
    const unsigned half = width / 2;
    return { static_cast<float>(width % 2 ? half + 1 : half), static_cast<float>(half) };
}

void optimize(std::vector<vec2>& points)
{
    std::size_t i = 1;
    while (i < points.size()) {
        // After an erase i stays, since the next pair has moved into its place: x values 0, 0.5,
        // 1.2 shrink to 1.2 alone.
        if (minus(points[i], points[i - 1]).sq_norm() < 1.0f)
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(i - 1));
        else
            ++i;
    }
}

Strip build(std::vector<vec2> points, unsigned width, std::uint32_t diffuse, bool closed)
{
    Strip strip;
    if (width == 1) {
        if (points.size() < 2)
            return strip;
        strip.kind = prim_line_strip;
        strip.count = static_cast<unsigned>(points.size() - 1);
        for (const vec2& p : points)
            strip.vertices.push_back({ p.x, p.y, 0.0f, diffuse });
        return strip;
    }

    // Equal consecutive points have no direction between them.
    std::vector<vec2> path;
    for (const vec2& p : points)
        if (path.empty() || p.x != path.back().x || p.y != path.back().y)
            path.push_back(p);
    const std::size_t m = path.size();
    if (m < 2)
        return strip;

    const Sides sides = sides_of(width);
    std::vector<Pair> pairs;
    pairs.reserve(m + 2);
    const vec2 n0 = normal_of(minus(path[1], path[0]));
    pairs.push_back({ along(path[0], n0, sides.first), along(path[0], n0, -sides.second) });
    for (std::size_t i = 1; i + 1 < m; ++i) {
        const vec2 dp = minus(path[i], path[i - 1]);
        const vec2 dn = minus(path[i + 1], path[i]);
        const vec2 n = normal_of(dn);
        // Parallel edges have no single meeting point and would make intersection throw.
        if (parallel(dp, dn)) {
            if (!same_direction(dp, dn)) {
                // Turning straight back: end the incoming segment here and start the outgoing one.
                const vec2 np = normal_of(dp);
                pairs.push_back({ along(path[i], np, sides.first), along(path[i], np, -sides.second) });
            }
            pairs.push_back({ along(path[i], n, sides.first), along(path[i], n, -sides.second) });
            continue;
        }
        // The last pair lies on the edges of the incoming segment, so those edges can be continued
        // from it along dp. For (0, 0), (10, 0), (10, 10) at width 4 the corner pair is (8, 2) and
        // (12, -2).
        const Pair& last = pairs.back();
        pairs.push_back({ intersection(last.first, dp, along(path[i], n, sides.first), dn),
            intersection(last.second, dp, along(path[i], n, -sides.second), dn) });
    }

    const vec2 dn = minus(path[m - 1], path[m - 2]);
    const vec2 n = normal_of(dn);
    Pair end { along(path[m - 1], n, sides.first), along(path[m - 1], n, -sides.second) };
    if (closed) {
        const vec2 d0 = minus(path[1], path[0]);
        // The closing corner joins the last segment to the first. The first pair is replaced as
        // well, so that both ends of the strip meet in the same two points.
        if (!parallel(dn, d0)) {
            const Pair& last = pairs.back();
            end = { intersection(last.first, dn, pairs.front().first, d0),
                intersection(last.second, dn, pairs.front().second, d0) };
            pairs.front() = end;
        } else if (same_direction(dn, d0)) {
            end = pairs.front();
        }
    }
    pairs.push_back(end);

    strip.kind = prim_triangle_strip;
    for (const Pair& pair : pairs) {
        strip.vertices.push_back({ pair.first.x, pair.first.y, 0.0f, diffuse });
        strip.vertices.push_back({ pair.second.x, pair.second.y, 0.0f, diffuse });
    }
    // Each vertex after the first two adds a triangle; at least two pairs exist here, so the
    // subtraction cannot wrap.
    strip.count = static_cast<unsigned>(strip.vertices.size() - 2);
    return strip;
}

void order_angles(float& start, float& end)
{
    if (end < start)
        std::swap(start, end);
    // A range of exactly one turn is kept, as a whole ellipse needs it. The loops below move both
    // ends together, which preserves the span.
    while (end - start > full_turn)
        end -= full_turn;
    while (start < 0) {
        start += full_turn;
        end += full_turn;
    }
    while (start > full_turn) {
        start -= full_turn;
        end -= full_turn;
    }
}

std::vector<vec2> ellipse_points(vec2 center, vec2 axis, float radius_a, float radius_b, float start, float end,
    unsigned& segments)
{
    const float span = end - start;
    unsigned n = 3;
    // A full turn gives 125.66, so n becomes 126 and 127 points are returned.
    while (span / 0.05f > static_cast<float>(n))
        ++n;
    segments = n;
    const float c = std::cos(span / static_cast<float>(n));
    const float s = std::sin(span / static_cast<float>(n));
    float x = radius_a * std::cos(start);
    float y = radius_a * std::sin(start);
    // Points run on a circle of radius_a, and the ratio squeezes y to radius_b; a zero radius_a
    // must not divide.
    const float ratio = radius_a != 0 ? radius_b / radius_a : 0.0f;
    std::vector<vec2> points;
    points.reserve(n + 1);
    auto point = [&] {
        return vec2(center.x + x * axis.x - y * axis.y * ratio, center.y + y * axis.x * ratio + x * axis.y);
    };
    points.push_back(point());
    for (unsigned i = 0; i < n; ++i) {
        // Rotates the previous point by one step, so sine and cosine of the step are computed
        // once. Both results need the old x and y, hence the temporaries.
        const float rx = x * c - y * s;
        const float ry = y * c + x * s;
        x = rx;
        y = ry;
        points.push_back(point());
    }
    return points;
}

}
