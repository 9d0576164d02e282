#pragma once

// GLSL 1.20 programs that do what Direct3D 8's fixed-function pipeline does for
// one combination of states: transform (Direct3D depth and pixel centres),
// per-vertex lighting, texture coordinate generation and transforms, the
// texture stage cascade, specular add and alpha test. Programs are looked up by
// a key that holds exactly the states that change the code.

#include "platform/d3d8/d3d8types.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace d3d8 {

enum class LightKind : std::uint8_t { none, point, spot, directional };
enum class ColorSource : std::uint8_t { material, diffuse, specular };
enum class StageTexture : std::uint8_t { none, plain, cube };

struct StageKey {
    std::uint8_t color_op;
    std::uint8_t color_arg[3]; // arg0, arg1, arg2
    std::uint8_t alpha_op;
    std::uint8_t alpha_arg[3];
    std::uint8_t result_temp;
    StageTexture texture;
    std::uint8_t texgen;          // D3DTSS_TCI_* >> 16
    std::uint8_t texcoord_set;    // the vertex's coordinate set
    std::uint8_t transform_count; // D3DTTFF_COUNTn, 0 without transform
    std::uint8_t projected;
};

/// Attribute locations of the vertex fields.
enum Attribute : unsigned {
    attribute_position = 0,
    attribute_normal = 1,
    attribute_psize = 2,
    attribute_diffuse = 3,
    attribute_specular = 4,
    attribute_texcoord0 = 5,
};

struct ProgramKey {
    // Vertex input.
    std::uint8_t rhw;
    std::uint8_t has_normal;
    std::uint8_t has_psize;
    std::uint8_t has_diffuse;
    std::uint8_t has_specular;
    std::uint8_t texcoord_sets;
    std::uint8_t texcoord_size[8];
    // Lighting.
    std::uint8_t lighting;
    std::uint8_t local_viewer;
    std::uint8_t normalize_normals;
    ColorSource diffuse_source;
    ColorSource specular_source;
    ColorSource ambient_source;
    ColorSource emissive_source;
    LightKind light[8];
    // Points.
    std::uint8_t point_scale;
    std::uint8_t point_sprite;
    // Texture stages.
    std::uint8_t stage_count;
    StageKey stage[8];
    // Output.
    std::uint8_t specular_enable;
    std::uint8_t alpha_func; // D3DCMPFUNC, 0 when alpha testing is off

    bool operator==(const ProgramKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

// Keys are compared and hashed as bytes: they must hold no padding, and are
// made with value initialisation (ProgramKey key {}).
static_assert(std::has_unique_object_representations_v<ProgramKey>);

struct ProgramKeyHash {
    std::size_t operator()(const ProgramKey& key) const;
};

std::string vertex_shader_source(const ProgramKey& key);
std::string fragment_shader_source(const ProgramKey& key);

/// The name of the attribute at a location, for binding before linking.
const char* attribute_name(unsigned location);

}
