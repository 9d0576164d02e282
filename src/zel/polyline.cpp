/*
 * Draws outline shapes from a vertex buffer that is rebuilt lazily. Setters and add_point only
 * mark the shape dirty and report a stage change; the next render calls the derived build_vxb,
 * which prepares a path and hands it to fill_vxb for conversion and upload. Writing a public field
 * directly marks nothing, so such a change shows only after some later rebuild.
 */
#include "src/zel/polyline.h"

#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/vertex_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {

PolyLine::PolyLine()
{
    // Primitive starts out not dirty, so without this the first render would build nothing.
    dirty = true;
    mark_stage_changed();
}

PolyLine::PolyLine(unsigned width, ColorT colour) : width(width == 0 ? 1 : width), color(colour)
{
    dirty = true;
    mark_stage_changed();
}

PolyLine::~PolyLine() = default;

void PolyLine::set_color(const ColorT& colour)
{
    color = colour;
    dirty = true;
    mark_stage_changed();
}

void PolyLine::set_width(unsigned w)
{
    width = w;
    dirty = true;
    mark_stage_changed();
}

void PolyLine::render(RenderDevice& device)
{
    if (dirty) {
        build_vxb(device);
        // Cleared even when no buffer came out, so a failed build is not repeated on every frame
        // but waits for the next change.
        dirty = false;
    }
    if (!vertices)
        return;
    // The rotation applies to this draw alone; the saved world matrix is put back for whatever is
    // drawn next.
    mat4 saved;
    if (rotating) {
        saved = device.get_world_mat();
        device.set_world_mat(saved * matrix);
    }
    device.set_texture(0, texture);
    device.set_vertex(0, vertices);
    device.render_primitive(kind, 0, static_cast<long>(count));
    if (rotating)
        device.set_world_mat(saved);
}

void PolyLine::fill_vxb(RenderDevice& device, std::vector<vec2> path, bool closed)
{
    // The old buffer goes whatever happens: a shape that cannot be built draws nothing.
    vertices.reset();
    count = 0;
    const outline::Strip strip = outline::build(std::move(path), width, color.argb(), closed);
    if (strip.vertices.empty())
        return;
    std::shared_ptr<VertexBuffer> buffer = device.create_vertexbuffer(vertex_position | vertex_color,
        static_cast<unsigned long>(strip.vertices.size()), 0);
    if (!buffer)
        return;
    void* memory = buffer->lock();
    if (!memory)
        return;
    // Copies the vertices byte for byte, so PrimitiveVertex must match the position and colour
    // format requested above. Six vertices take 96 bytes.
    std::memcpy(memory, strip.vertices.data(), strip.vertices.size() * sizeof(PrimitiveVertex));
    buffer->unlock();
    // Stored only once filled, so that the buffer, kind and count belong together.
    vertices = std::move(buffer);
    kind = strip.kind;
    count = strip.count;
}

PolyLineStrip::~PolyLineStrip() = default;

void PolyLineStrip::add_point(vec2& p)
{
    points.push_back(p);
    dirty = true;
    mark_stage_changed();
}

void PolyLineStrip::add_point(vec3& p)
{
    vec2 q(p.x, p.y);
    add_point(q);
}

void PolyLineStrip::build_vxb(RenderDevice& device)
{
    // Thins the stored points themselves, not a copy: points dropped here are gone for later
    // builds too.
    optimize();
    fill_vxb(device, points, false);
}

PolyLineCircle::~PolyLineCircle() = default;

void PolyLineCircle::add_point(vec2& p)
{
    points.push_back(p);
    dirty = true;
    mark_stage_changed();
}

void PolyLineCircle::add_point(vec3& p)
{
    vec2 q(p.x, p.y);
    add_point(q);
}

void PolyLineCircle::build_vxb(RenderDevice& device)
{
    // Works on a copy, since closing the stored list would append the first point again at each
    // rebuild.
    std::vector<vec2> path = points;
    if (!path.empty())
        path.push_back(path.front());
    fill_vxb(device, std::move(path), true);
}

EllipsArc::EllipsArc()
{
}

EllipsArc::EllipsArc(vec2 c, float r1, float r2) : center(c)
{
    set_radii(r1, r2);
}

EllipsArc::EllipsArc(vec2 c, float r) : center(c), radius_a(r), radius_b(r)
{
}

EllipsArc::EllipsArc(vec2 c, float r, float a1, float a2) : center(c), radius_a(r), radius_b(r)
{
    set_angles(a1, a2);
}

EllipsArc::EllipsArc(vec2 c, vec2 axis, float r1, float r2) : center(c), axis(axis)
{
    set_radii(r1, r2);
}

EllipsArc::EllipsArc(vec2 c, vec2 axis, float r1, float r2, float a1, float a2) : center(c), axis(axis)
{
    set_radii(r1, r2);
    set_angles(a1, a2);
}

EllipsArc::~EllipsArc() = default;

void EllipsArc::set_radii(float r1, float r2)
{
    // The order of the arguments does not matter: 3 and 8 give radius_a 8. To lay the long side
    // elsewhere, turn the axis.
    radius_a = std::max(r1, r2);
    radius_b = std::min(r1, r2);
}

void EllipsArc::set_angles(float a1, float a2)
{
    start_angle = a1;
    end_angle = a2;
    outline::order_angles(start_angle, end_angle);
}

void EllipsArc::build_vxb(RenderDevice& device)
{
    axis.normalize();
    // Replaces the stored points, so those put there by hand do not survive a build.
    points = outline::ellipse_points(center, axis, radius_a, radius_b, start_angle, end_angle, segments);
    // The tolerance absorbs float rounding from shifting the angles; a full turn gets a mitred
    // seam instead of two butt ends.
    const bool full = std::fabs(end_angle - start_angle - outline::full_turn) < 1e-5f;
    fill_vxb(device, points, full);
}

}
