/*
 * Draws lists of meshes under a world transform and builds a ready-made textured quad. Object3D
 * keeps scale and translation in one matrix and rotation in another, and multiplies them at each
 * render, so a setter takes effect at the next draw. A scoped guard makes the device's world
 * matrix temporary, and create_plain assembles a one-mesh object from an image.
 */
#include "src/zel/object3d.h"

#include "src/zel/il/bitmap_image.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/vertex_buffer.h"
#include "src/zel/zel_context.h"

#include <iterator>

namespace zel {

namespace {

/// Sets the device's world matrix for a scope and puts the former one back at its end.
class world_guard {
public:
    world_guard(RenderDevice& device, const mat4& transformation) : m_device(device), m_saved(device.get_world_mat())
    {
        // The saved matrix stands on the left, so the object's transformation applies first and
        // the surrounding world after it.
        m_device.set_world_mat(m_saved * transformation);
    }
    // A copy would put the saved matrix back a second time, at the end of its own scope.
    world_guard(const world_guard&) = delete;
    world_guard& operator=(const world_guard&) = delete;
    ~world_guard() { m_device.set_world_mat(m_saved); }

private:
    RenderDevice& m_device;
    mat4 m_saved;
};

}

Mesh::~Mesh() = default;

Object3D::~Object3D() = default;

void Object3D::render(RenderDevice& device)
{
    // Its transformation and meshes change in place: it is drawn again next frame.
    mark_stage_changed();
    world_guard guard(device, get_transformation());
    for (const auto& mesh : meshes) {
        if (!mesh || !mesh->vertices)
            continue;
        device.set_texture(0, mesh->texture);
        device.set_vertex(0, mesh->vertices);
        device.render_primitive(mesh->kind, 0, static_cast<long>(mesh->count));
    }
}

mat4 Object3D::get_transformation() const
{
    // The rotation acts on the vertices first; scale and translation follow, so the scale runs
    // along the axes outside the rotation.
    return placement * rotation;
}

void Object3D::set_translation(const vec3& t)
{
    placement.set_translation(t);
}

void Object3D::set_scale(const vec3& s)
{
    placement.set_scale(s);
}

// Replaces the former rotation instead of adding to it. Only the 3x3 block of the product is
// carried over, and placement is not touched, so scale and translation survive.
void Object3D::set_rotation(const vec3& angles)
{
    mat4 x, y, z;
    x.set_rot(angles.x, vec3(1, 0, 0));
    y.set_rot(angles.y, vec3(0, 1, 0));
    z.set_rot(angles.z, vec3(0, 0, 1));
    mat3 block;
    (z * y * x).get_rot(block);
    rotation.set_rot(block);
}

void Object3D::set_mesh(std::shared_ptr<Mesh> mesh)
{
    meshes.clear();
    meshes.push_back(std::move(mesh));
}

void Object3D::add_mesh(std::shared_ptr<Mesh> mesh)
{
    meshes.push_back(std::move(mesh));
}

std::shared_ptr<Mesh> Object3D::get_mesh(unsigned i) const
{
    if (i >= meshes.size())
        return nullptr;
    return *std::next(meshes.begin(), i);
}

std::shared_ptr<Object3D> create_plain(const vec3& a, const vec3& b, const vec3& c, std::shared_ptr<BitmapImage> image)
{
    // Empty images are refused before anything is created; the later test of the texture's size
    // also keeps the divisions below from dividing by zero.
    if (!image || image->width() == 0 || image->height() == 0)
        return nullptr;
    zelContext& context = zelContext::instance();
    if (!context.texture_manager || !context.device)
        return nullptr;
    std::shared_ptr<Texture> texture = context.texture_manager->create_from_image(L"", image, 1, 1.0f);
    if (!texture || texture->width() == 0 || texture->height() == 0)
        return nullptr;
    std::shared_ptr<VertexBuffer> buffer = context.device->create_vertexbuffer(vertex_position | vertex_texture, 4, 0);
    if (!buffer)
        return nullptr;
    // The texture may be larger than the image, so the coordinates stop at the image's edge: 300
    // pixels in a texture 512 wide give su = 300 / 512, about 0.586.
    const float su = static_cast<float>(image->width()) / static_cast<float>(texture->width());
    const float sv = static_cast<float>(image->height()) / static_cast<float>(texture->height());
    auto* v = static_cast<float*>(buffer->lock());
    if (!v)
        return nullptr;
    // Each row is one vertex, three position floats and then two texture floats, matching the
    // format requested for the buffer. The order a, b, c, fourth corner matters: the strip forms
    // its triangles from rows 0-1-2 and 1-2-3.
    const float corners[4][5] = {
        { a.x, a.y, -a.z, 0.0f, 0.0f },
        { b.x, b.y, -b.z, su, 0.0f },
        { c.x, c.y, -c.z, 0.0f, sv },
        { b.x, c.y, -c.z, su, sv },
    };
    for (const auto& corner : corners)
        for (float value : corner)
            *v++ = value;
    buffer->unlock();
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = std::move(buffer);
    mesh->kind = prim_triangle_strip;
    // Counts triangles, not vertices: four strip vertices make two.
    mesh->count = 2;
    mesh->texture = std::move(texture);
    auto object = std::make_shared<Object3D>();
    object->set_mesh(std::move(mesh));
    return object;
}

}
