#pragma once

// The geometry of the outline shapes: wide lines as triangle strips with
// mitred joins and butt ends, hairlines as line strips, and the points of
// ellipse outlines and arcs. Pure computations; the shapes put the vertices
// into vertex buffers of the device.

#include "src/zel/algebra.h"
#include "src/zel/render_device.h"

#include <cstdint>
#include <vector>

namespace zel {

/// Thrown by intersection for a direction of length zero.
class ErrVecNull { };
/// Thrown by intersection for parallel directions.
class ErrVecParallel { };

/// A vertex of the outline shapes: position (z is 0) and 32-bit ARGB colour.
struct PrimitiveVertex {
    float x, y, z;
    std::uint32_t diffuse;
};
static_assert(sizeof(PrimitiveVertex) == 16);

namespace outline {

/// The point where the line a + t·b meets the line c + s·d.
KAV_EXPORT vec2 intersection(vec2 a, vec2 b, vec2 c, vec2 d);

/// The distances of the two sides of a wide line from its points: the first
/// side (at +normal) gets the larger half of an odd width.
struct Sides {
    float first;
    float second;
};
KAV_EXPORT Sides sides_of(unsigned width);

/// Removes every point closer than 1 unit to the point after it; of a run of
/// close points the last survives.
KAV_EXPORT void optimize(std::vector<vec2>& points);

/// The vertices of a shape and how to draw them. No vertices when there is nothing to draw.
struct Strip {
    zelRenderPrimitiv kind = prim_line_strip;
    unsigned count = 0;
    std::vector<PrimitiveVertex> vertices;
};

/// A width of 1 gives a line strip through the points. Any other width gives a
/// triangle strip, two vertices per point: mitred where segments turn, the
/// offset points where they go straight on, butt ends where the path turns
/// straight back (two more vertices there). Equal consecutive points count
/// once. Fewer than two points give nothing.
/// With closed, the last point lies on the first and that corner is mitred too.
KAV_EXPORT Strip build(std::vector<vec2> points, unsigned width, std::uint32_t diffuse, bool closed);

/// Brings an angle range into the form the ellipses keep: start not above end,
/// at most one turn long, start within 0 to 2π.
KAV_EXPORT void order_angles(float& start, float& end);

/// The points of an ellipse from start to end (radians): one segment per 0.05
/// radian, at least three, so segments + 1 points. axis is of unit length and
/// carries radius_a; radius_b lies across it.
KAV_EXPORT std::vector<vec2> ellipse_points(vec2 center, vec2 axis, float radius_a, float radius_b, float start,
    float end, unsigned& segments);

/// 2π as the ellipses use it.
inline constexpr float full_turn = 6.2831855f;

}

}
