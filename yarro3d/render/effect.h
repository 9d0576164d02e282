#pragma once

// How the textures and vertex colours of one drawn thing are combined: up to
// three texture stages described by colour and alpha words, and, read from a
// material file, render and stage states with optional passes. The engine's
// effect library keeps one stored copy of every distinct effect.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/comstring.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yarro3d {

class ifile;
class renderer;

struct render_state_entry {
    uint32_t state;
    uint32_t value;
    bool operator==(const render_state_entry&) const = default;
};

struct stage_state_entry {
    uint32_t stage;
    uint32_t state;
    uint32_t value;
    bool operator==(const stage_state_entry&) const = default;
};

/// The render and stage states of one pass of a material file.
struct KAV_EXPORT effect_pass {
    std::vector<render_state_entry> render_states;
    std::vector<stage_state_entry> stage_states;
    bool operator==(const effect_pass&) const = default;
};

class KAV_EXPORT effect {
public:
    effect();
    effect(const effect&) = delete;
    effect& operator=(const effect&) = delete;
    /// Deletes the state block through the current engine's renderer.
    virtual ~effect();

    /// Fills a stage from the map kind of its texture (-1 for no map); the
    /// material decides translucency for kind -1.
    void set_stage_operation(int stage, int kind, int material);
    /// Reads a material file through the current engine's resource library;
    /// false when it cannot be opened (the effect is then unchanged).
    bool load(const CComString& name);
    /// Reads a material file; a malformed construct ends the reading and keeps
    /// what was read. Always true.
    bool read_material(ifile* file);
    /// Copies what equals compares; passes are shared, specular switch and
    /// state block are not copied.
    void assign(const effect& other);
    bool equals(const effect& other) const;
    int pass_count() const { return static_cast<int>(m_passes.size()); }

    void apply_states(IDirect3DDevice8* device) const;
    void apply_pass_states(int pass, IDirect3DDevice8* device) const;
    /// Sets the base states, first recording (once) and capturing a state block
    /// of the renderer's that holds the values they replace.
    void apply_recorded(IDirect3DDevice8* device, renderer* r);

    uint32_t color_word[3] {};
    uint32_t alpha_word[3] {};
    uint8_t stage_enabled[3] {};
    uint8_t has_passes = 0;
    uint32_t stage_count = 0;
    uint32_t specular = 0;
    uint32_t loaded = 0;
    std::vector<render_state_entry> render_states;
    std::vector<stage_state_entry> stage_states;
    /// Null entries stand for a pass dropped by a nested "pass" element.
    std::vector<std::shared_ptr<effect_pass>> m_passes;
    int32_t state_block = -1;
};

class KAV_EXPORT effect_library {
public:
    effect_library() = default;
    effect_library(const effect_library&) = delete;
    effect_library& operator=(const effect_library&) = delete;
    virtual ~effect_library();

    /// The index of the stored effect equal to the given one, stored anew when
    /// there is none.
    int find_or_add(const effect& definition);
    /// Null for -1; the index must come from find_or_add.
    effect* get_item(int index);
    int count() const { return static_cast<int>(m_effects.size()); }
    void clear();
    /// The renderer whose state blocks the stored effects record.
    void bind(renderer* r) { m_renderer = r; }

private:
    std::vector<effect*> m_effects;
    renderer* m_renderer = nullptr;
};

// The keyword tables of material files; -1 (or the listed default) for words
// not in a table.
KAV_EXPORT bool parse_render_state(const char* key, const char* value, render_state_entry& entry);
KAV_EXPORT bool parse_stage_state(const char* stage, const char* key, const char* value, stage_state_entry& entry);
KAV_EXPORT uint32_t parse_bool(const char* value);
KAV_EXPORT uint32_t parse_blend_factor(const char* value);
KAV_EXPORT int32_t parse_stage_operation(const char* value);
KAV_EXPORT int32_t parse_stage_argument(const char* value);

} // namespace yarro3d
