#pragma once

#include "src/zel/algebra.h"
#include "src/zel/render_device.h"

#include <list>
#include <memory>

namespace zel {

class BitmapImage;
class Texture;
class VertexBuffer;

/// A piece of an Object3D: vertices, how to draw them and the texture of stage 0 (may be empty).
class KAV_EXPORT Mesh {
public:
    Mesh() = default;
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
    virtual ~Mesh();

    std::shared_ptr<VertexBuffer> vertices;
    zelRenderPrimitiv kind {};
    unsigned count = 0;
    std::shared_ptr<Texture> texture;
};

/// A minimal 3D object: meshes drawn in list order under a world transform
/// made of a placement (scale and translation) and a rotation. Copies share
/// the meshes.
class KAV_EXPORT Object3D {
public:
    Object3D() = default;
    Object3D(const Object3D&) = default;
    Object3D& operator=(const Object3D&) = default;
    virtual ~Object3D();

    /// Draws the meshes under the device's world matrix times the transformation;
    /// the device's world matrix is restored afterwards, also when a draw throws.
    virtual void render(RenderDevice& device);

    /// placement · rotation.
    mat4 get_transformation() const;
    void set_translation(const vec3& t);
    /// Writes the diagonal of the placement only.
    void set_scale(const vec3& s);
    /// Rotates by angles.x about the x axis first, then by angles.y about y,
    /// then by angles.z about z (radians): the rotation block is Rz·Ry·Rx.
    void set_rotation(const vec3& angles);
    /// Leaves the mesh as the only one.
    void set_mesh(std::shared_ptr<Mesh> mesh);
    void add_mesh(std::shared_ptr<Mesh> mesh);
    /// The i-th mesh; empty past the end.
    std::shared_ptr<Mesh> get_mesh(unsigned i) const;

    std::list<std::shared_ptr<Mesh>> meshes;
    mat4 placement;
    mat4 rotation;
};

/// An object that shows the image on a flat textured quad with the corners a
/// (top left), b (top right) and c (bottom left), z negated; the fourth corner
/// takes x from b and y and z from c. Empty for an empty image or when the
/// texture or the vertices cannot be made.
KAV_EXPORT std::shared_ptr<Object3D> create_plain(const vec3& a, const vec3& b, const vec3& c,
    std::shared_ptr<BitmapImage> image);

}
