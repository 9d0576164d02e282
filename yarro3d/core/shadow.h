#pragma once

// Shadows a 3D object casts onto a receiver plane. The projective kind
// flattens the caster's mesh from the light onto the plane every update and
// marks the flat copy in the stencil buffer; the scene darkens the marked
// pixels afterwards.

#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/plugin_holder.h"

#include <cstdint>
#include <vector>

namespace yarro3d {

class KAV_EXPORT shadow : public plugin_holder, public ishadow {
public:
    static constexpr int stencil_kind = 4;
    static constexpr int projective_kind = 8;
    /// A light nearer the receiver plane than this makes no shadow.
    static constexpr float light_in_plane = 0.01f;

    /// One vertex of the flattened mesh: position and colour (format 0x42).
    struct vertex {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        uint32_t colour = 0;
    };
    static_assert(sizeof(vertex) == 16);

    /// A shadow of caster on the plane n . x = d of the world, thrown by light
    /// (null: from (0, 0, 1000)); null without a caster or with the light in
    /// the plane. The caller owns it.
    static shadow* create(iobject3d* caster, int kind, const CalVector& normal, float distance, uint32_t colour,
                          ilight* light);

    ~shadow() override = default;

    void release() override;
    /// ibase and ishadow.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Marks the caster's flattened mesh in the stencil buffer.
    void render() override;
    /// The projective kind flattens the caster's vertices and box onto the plane.
    void update() override;
    void set_box(_box3d box) override;
    _box3d get_box() override;
    uint32_t get_colour() override { return m_colour; }
    int get_kind() override { return m_kind; }
    ilight* get_light() override { return m_light; }
    _plane_t get_plane() override { return m_plane; }
    CalVector get_light_position() override { return m_light_position; }

    ishadow* as_ishadow() { return this; }
    const std::vector<vertex>& vertices() const { return m_vertices; }
    const std::vector<uint16_t>& indices() const { return m_indices; }

private:
    shadow() = default;
    bool projective() const { return (m_kind & projective_kind) && !(m_kind & stencil_kind); }
    void build_indices();
    /// The caster's world matrix, or null.
    _matrix3d* caster_world();

    iobject3d* m_caster = nullptr;
    int m_kind = 0;
    ilight* m_light = nullptr;
    CalVector m_light_position { 0.0f, 0.0f, 1000.0f };
    _plane_t m_plane;
    uint32_t m_colour = 0;
    _box3d m_local_box;
    _box3d m_world_box;
    /// Volume quads of the stencil kind: none is ever built.
    int m_quad_count = 0;
    std::vector<vertex> m_vertices;
    std::vector<uint16_t> m_indices;
};

} // namespace yarro3d
