#pragma once

// The renderer's geometry on the device: vertex and index records addressed
// by index, and the vertex the overlay drawings build.

#include "platform/d3d8/d3d8.h"

#include <cal3d/vector.h>
#include <cstdint>

namespace yarro3d {

class effect;

struct vertex_record {
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    IDirect3DVertexBuffer8* buffer = nullptr;
    UINT count = 0;
    DWORD format = 0;
    DWORD stride = 0;
};

struct KAV_EXPORT index_record {
    /// 16-bit indices.
    IDirect3DIndexBuffer8* buffer = nullptr;
    /// What the creator stores; 3D objects keep their face count here.
    uint32_t count = 0;
    /// Written when the record enters the table.
    int32_t own_index = -1;
    UINT base_vertex = 0;
    UINT start_index = 0;
    /// Texture-library ids of stages 0 to 2; -1 none.
    int32_t textures[3] { -1, -1, -1 };
    /// An entry of the effect library; null none.
    effect* record_effect = nullptr;
    /// The texture library's material; -1 none.
    int32_t material = -1;

    /// The stored effect equal to the definition (stored when missing) becomes
    /// the record's effect.
    effect* set_effect(const effect& definition);
};

/// Position, normal, colour and one texture-coordinate pair (format 0x152).
struct line_vertex {
    CalVector position;
    CalVector normal;
    D3DCOLOR colour;
    float u;
    float v;
};
static_assert(sizeof(line_vertex) == 36);

/// The picture and mask rectangles of draw_masked_quad, with the texture
/// coordinates spanning each.
struct masked_quad {
    LONG picture[4];
    LONG mask[4];
    float picture_u, picture_v, picture_du, picture_dv;
    float mask_u, mask_v, mask_du, mask_dv;
    int picture_texture;
    int mask_texture;
    D3DCOLOR colour;
};

} // namespace yarro3d
