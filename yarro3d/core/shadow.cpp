/*
 * Projects the mesh of a caster from a light onto a plane and draws the flat result between two
 * stencil state changes. create tests the light against the plane and copies the caster's faces
 * once; update then recomputes the flat vertices and the boxes, and render draws what the last
 * update left. The vertices stay in the caster's own space, so render hands the caster's world
 * matrix to the renderer. Caster and light are held as plain pointers that are not released here,
 * so both must outlive the shadow's use of them.
 */
#include "yarro3d/core/shadow.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"

#include "platform/d3d8/d3dx8math.h"

#include <cmath>
#include <cstring>

namespace yarro3d {

namespace {

/// The caster's vertex and face counts beyond which a shadow builds nothing:
/// 16-bit indices address no more vertices.
constexpr int max_vertices = 65536;

icollisionobject* collision_of(iobject3d* o)
{
    void* found = nullptr;
    return o && o->query_interface(&iid_icollisionobject, &found) ? static_cast<icollisionobject*>(found) : nullptr;
}

// Treats the point as a row vector, with the translation in the fourth matrix row. There is no
// division by w, so the result holds for affine matrices and not for projections.
CalVector transform_point(const D3DXMATRIX& m, const CalVector& p)
{
    return CalVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
        p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

} // namespace

shadow* shadow::create(iobject3d* caster, int kind, const CalVector& normal, float distance, uint32_t colour,
                       ilight* light)
{
    if (!caster)
        return nullptr;
    // Rays from a light in the plane run along it or start on it, so they give no usable
    // projection. With the normal (0, 0, 1) and distance 0, a light at height 0.005 is refused and
    // one at 0.5 is accepted. A null light skips the test.
    if (light) {
        const CalVector l = light->get_position();
        if (std::fabs(normal * l - distance) < light_in_plane)
            return nullptr;
    }
    auto* created = new shadow;
    created->m_colour = colour;
    created->m_kind = kind;
    created->m_plane.from_normal(normal, distance);
    created->m_caster = caster;
    created->m_light = light;
    // build_indices reads m_caster, so the fields are filled in first. Other kinds keep empty
    // lists, which leave render nothing to draw.
    if (created->projective())
        created->build_indices();
    return created;
}

// There is no reference count: the first call destroys the object and the pointer is dead
// afterwards.
void shadow::release()
{
    delete this;
}

bool shadow::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    // The cast goes through ishadow to pick the ibase inside that interface.
    if (*iid == iid_ibase)
        return answer_interface(static_cast<ibase*>(static_cast<ishadow*>(this)), out);
    if (*iid == iid_ishadow)
        return answer_interface(static_cast<ishadow*>(this), out);
    return false;
}

// Sizes the flat vertex list and gathers the faces of the submeshes into one index list. Counts
// outside the limits leave both lists empty, and update and render then do nothing with the mesh.
void shadow::build_indices()
{
    const int vertex_count = m_caster->get_vertex_count();
    const int face_count = m_caster->get_face_count();
    if (vertex_count <= 0 || face_count <= 0 || vertex_count > max_vertices || face_count > max_vertices)
        return;
    m_vertices.assign(static_cast<size_t>(vertex_count), vertex {});
    m_indices.clear();
    m_indices.reserve(static_cast<size_t>(face_count) * 3);
    const size_t capacity = static_cast<size_t>(face_count) * 3;
    for (int m = 0; m < m_caster->get_mesh_count(); ++m)
        for (int s = 0; s < m_caster->get_submesh_count(m); ++s) {
            int base = 0;
            int start = 0;
            void* data = nullptr;
            const int count = m_caster->get_submesh_faces(m, s, &base, &start, &data);
            if (data && count > 0 && start >= 0) {
                const auto* numbers = static_cast<const uint16_t*>(data) + start;
                for (int i = 0; i < count && m_indices.size() < capacity; ++i) {
                    // Adding base turns the submesh's number into one for the whole vertex list: 3
                    // with base 100 becomes 103.
                    const int number = numbers[i] + base;
                    // A number past the vertex list would draw past the flattened copy.
                    m_indices.push_back(static_cast<uint16_t>(number < vertex_count ? number : 0));
                }
            }
            m_caster->get_submesh_index_record(m, s, 0);
        }
}

_matrix3d* shadow::caster_world()
{
    icollisionobject* collision = collision_of(m_caster);
    return collision ? collision->get_world_matrix() : nullptr;
}

void shadow::update()
{
    if (!projective() || m_vertices.empty())
        return;
    _matrix3d* world_matrix = caster_world();
    if (!world_matrix)
        return;
    const D3DXMATRIX w = *world_matrix;
    // The light's position is read anew on each update, so the shadow follows a moving light.
    CalVector light = m_light ? m_light->get_position() : m_light_position;
    // The receiver plane in the caster's space. Planes map through the
    // matrix itself (points map through its inverse): the world plane as the
    // column (n, -d) becomes W (n, -d).
    _plane_t plane = m_plane;
    D3DXMATRIX inverse;
    float determinant = 0.0f;
    // For a caster shifted by (0, 0, 5) above the plane z = 0, a light at (0, 0, 1000) becomes (0,
    // 0, 995), local stays (0, 0, 1) and local_e is 5, so the plane gets d = -5.
    if (D3DXMatrixInverse(&inverse, &determinant, &w) && determinant != 0.0f) {
        light = transform_point(inverse, light);
        const CalVector n = m_plane.normal;
        const float e = -m_plane.d;
        CalVector local(n.x * w._11 + n.y * w._12 + n.z * w._13 + e * w._14,
            n.x * w._21 + n.y * w._22 + n.z * w._23 + e * w._24, n.x * w._31 + n.y * w._32 + n.z * w._33 + e * w._34);
        const float local_e = n.x * w._41 + n.y * w._42 + n.z * w._43 + e * w._44;
        const float length = local.length();
        // A scaling matrix changes the normal's length; dividing normal and distance by it keeps
        // the same plane with a unit normal.
        if (length > 0.0f) {
            plane.normal = local / length;
            plane.d = -local_e / length;
        }
    }
    // Runs on across the submeshes, because the index list numbers the vertices of the whole
    // caster and not those of one submesh.
    size_t record = 0;
    for (int m = 0; m < m_caster->get_mesh_count(); ++m)
        for (int s = 0; s < m_caster->get_submesh_count(m); ++s) {
            int stride = 0;
            int first = 0;
            void* data = nullptr;
            const int count = m_caster->get_submesh_vertices(m, s, &stride, &first, &data);
            // A pointer with all bits set counts as no data, like null. The stride must leave room
            // for the position, which is read from the start of each vertex.
            const bool readable = data && data != reinterpret_cast<void*>(static_cast<intptr_t>(-1))
                && stride >= static_cast<int>(sizeof(CalVector)) && first >= 0;
            for (int i = 0; readable && i < count && record < m_vertices.size(); ++i, ++record) {
                float position[3];
                std::memcpy(position, static_cast<const unsigned char*>(data)
                        + static_cast<size_t>(first + i) * static_cast<size_t>(stride), sizeof position);
                const CalVector v(position[0], position[1], position[2]);
                CalVector direction = v - light;
                direction.normalize();
                CalVector hit;
                float t = 0.0f;
                vertex& out = m_vertices[record];
                // The ray runs from the light through the vertex, and its hit on the plane is the
                // shadow point. Without a hit the vertex keeps its earlier position, at first the
                // origin.
                if (plane.ray_intersect(light, direction, hit, t) == 1) {
                    out.x = hit.x;
                    out.y = hit.y;
                    out.z = hit.z;
                }
                out.colour = 0xFFFFFFFF;
            }
            if (data)
                m_caster->get_submesh_vertex_buffer(m, s, 0);
        }
    icollisionobject* collision = collision_of(m_caster);
    _box3d* model_box = collision ? collision->get_model_box_pointer() : nullptr;
    if (!model_box)
        return;
    // The loop below overwrites corners, so it works on a copy of the caster's box.
    _box3d box = *model_box;
    box.fill_verts();
    for (CalVector& corner : box.verts) {
        CalVector direction = corner - light;
        direction.normalize();
        CalVector hit;
        float t = 0.0f;
        if (plane.ray_intersect(light, direction, hit, t) == 1)
            corner = hit;
    }
    _box3d local;
    local.init(box.verts, 8);
    set_box(local);
}

// Takes a box in the caster's space and stores a world version beside it, which is the one get_box
// returns. Without a world matrix the box serves as both.
void shadow::set_box(_box3d box)
{
    m_local_box = box;
    _matrix3d* world = caster_world();
    if (!world) {
        m_world_box = box;
        return;
    }
    _box3d placed = box;
    placed = placed.transform(static_cast<D3DXMATRIX>(*world));
    placed.align();
    m_world_box = placed;
}

_box3d shadow::get_box()
{
    return m_world_box;
}

// The early return comes before the first stencil_shadow_states call, so that a call with 1 is
// followed by the one with 2.
void shadow::render()
{
    auto* owner = dynamic_cast<visible_object_base*>(m_caster);
    renderer* r = owner ? owner->get_renderer() : nullptr;
    _matrix3d* world = caster_world();
    if (!r || !world)
        return;
    const D3DMATRIX caster_matrix = *world;
    r->stencil_shadow_states(1, &caster_matrix);
    r->set_vertex_format(0x42, sizeof(vertex));
    if (m_kind & stencil_kind) {
        if (m_quad_count > 0 && !m_vertices.empty()) {
            const auto volume = [&] {
                r->draw_indexed_primitive_up(D3DPT_TRIANGLELIST, m_vertices.data(), 0,
                    static_cast<UINT>(4 * m_quad_count), m_indices.data(), static_cast<UINT>(2 * m_quad_count));
            };
            volume();
            r->get_device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            r->get_device()->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
            volume();
        }
    } else if ((m_kind & projective_kind) && !m_vertices.empty() && m_indices.size() >= 3) {
        r->draw_indexed_primitive_up(D3DPT_TRIANGLELIST, m_vertices.data(), 0, static_cast<UINT>(m_vertices.size()),
            m_indices.data(), static_cast<UINT>(m_indices.size() / 3));
    }
    r->stencil_shadow_states(2, &caster_matrix);
}

} // namespace yarro3d
