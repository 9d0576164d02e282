#pragma once

#include "src/zel/color.h"
#include "src/zel/outline.h"
#include "src/zel/primitive.h"

#include <memory>
#include <vector>

namespace zel {

class Texture;

/// The common part of the outline shapes: width, colour and points. A width
/// of 1 draws a hairline (a line strip); any other width a triangle strip with
/// mitred joins and butt ends. The vertex buffer is built at the first draw
/// after a change.
class KAV_EXPORT PolyLine : public Primitive {
public:
    /// Builds the vertices when they are out of date, then draws them (under the
    /// rotation while one is set). Nothing is drawn for fewer than two points.
    void render(RenderDevice& device) override;
    ~PolyLine() override;

    void set_color(const ColorT& colour);
    /// Takes the width as it is, 0 included.
    void set_width(unsigned width);

    unsigned width = 1;
    ColorT color { 255, 255, 255, 255 };
    std::vector<vec2> points;
    /// Set on texture stage 0 for the draw; stays empty.
    std::shared_ptr<Texture> texture;

protected:
    PolyLine();
    /// A width of 0 counts as 1.
    PolyLine(unsigned width, ColorT colour);
    PolyLine(const PolyLine&) = default;
    PolyLine& operator=(const PolyLine&) = default;

    /// Makes the vertex buffer for the current points.
    virtual void build_vxb(RenderDevice& device) = 0;
    /// Puts the vertices of the shape through path into a new vertex buffer of the device.
    void fill_vxb(RenderDevice& device, std::vector<vec2> path, bool closed);

    static vec2 intersection(vec2 a, vec2 b, vec2 c, vec2 d) { return outline::intersection(a, b, c, d); }
    /// Drops every point closer than 1 unit to the one after it.
    void optimize() { outline::optimize(points); }
};

/// An open polyline.
class KAV_EXPORT PolyLineStrip : public PolyLine {
public:
    PolyLineStrip() = default;
    PolyLineStrip(unsigned width, ColorT colour) : PolyLine(width, colour) { }
    PolyLineStrip(const PolyLineStrip&) = default;
    PolyLineStrip& operator=(const PolyLineStrip&) = default;
    ~PolyLineStrip() override;

    virtual void add_point(vec2& p);
    /// Takes x and y; z is dropped.
    virtual void add_point(vec3& p);

protected:
    void build_vxb(RenderDevice& device) override;
};

/// A closed polyline: through the points and back to the first.
class KAV_EXPORT PolyLineCircle : public PolyLine {
public:
    PolyLineCircle() = default;
    PolyLineCircle(unsigned width, ColorT colour) : PolyLine(width, colour) { }
    PolyLineCircle(const PolyLineCircle&) = default;
    PolyLineCircle& operator=(const PolyLineCircle&) = default;
    ~PolyLineCircle() override;

    virtual void add_point(vec2& p);
    virtual void add_point(vec3& p);

protected:
    void build_vxb(RenderDevice& device) override;
};

/// The outline of an ellipse, or an arc of it, at one segment per 0.05 radian.
/// radius_a lies along the axis and is the larger of the two radii given.
class KAV_EXPORT EllipsArc : public PolyLine {
public:
    /// Centre (0, 0), radii 10 and 5, the whole outline.
    EllipsArc();
    EllipsArc(vec2 c, float r1, float r2);
    EllipsArc(vec2 c, float r);
    /// An arc of a circle between the angles a1 and a2 (radians, in either order).
    EllipsArc(vec2 c, float r, float a1, float a2);
    EllipsArc(vec2 c, vec2 axis, float r1, float r2);
    EllipsArc(vec2 c, vec2 axis, float r1, float r2, float a1, float a2);
    EllipsArc(const EllipsArc&) = default;
    EllipsArc& operator=(const EllipsArc&) = default;
    ~EllipsArc() override;

    /// The number of segments of the last build.
    unsigned segments = 0;
    vec2 center { 0, 0 };
    vec2 axis { 1, 0 };
    float start_angle = 0.0f;
    float end_angle = outline::full_turn;
    float radius_a = 10.0f;
    float radius_b = 5.0f;

protected:
    void build_vxb(RenderDevice& device) override;

private:
    void set_radii(float r1, float r2);
    void set_angles(float a1, float a2);
};

}
