#pragma once

// Billboards: textured quads placed around an object's position, each turned
// towards the camera or fixed in space, drawn with alpha blending; and lens
// flares, billboards tied to a light that show while the light is in sight.

#include "yarro3d/core/light.h"
#include "yarro3d/core/visible_object.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <vector>

namespace yarro3d {

class ifile;

/// One quad of a billboard.
struct KAV_EXPORT flare_sprite_item {
    /// The vertex of format 0x152.
    struct vertex {
        float x, y, z;
        float nx, ny, nz;
        uint32_t colour;
        float u, v;
    };

    /// The texture rectangle.
    float u = 0, v = 0, du = 0, dv = 0;
    bool visible = true;
    /// Two triangles around the item's centre, rebuilt by build_world_vertices.
    vertex world_vertices[6] {};
    CalVector offset;
    float width = 0;
    float height = 0;
    CalVector normal { 0, 0, 1 };
    CalVector scale { 0, 0, 1 };
    bool faces_camera = false;
    bool second_flag = false;

    /// The quad turned from facing +z to facing its normal, with its texture rectangle.
    void build_world_vertices();
};

class KAV_EXPORT billboard : public visible_object {
public:
    billboard();
    ~billboard() override;

    void release() override;
    /// ibase, icollisionobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// The items at the object's position, alpha-blended with the billboard's texture.
    int draw() override;
    int render() override;
    int cull() override;
    /// Releases the renderer records and the texture.
    void detach() override;
    void release_resources();

    /// A picture name makes one item showing the whole picture; a name holding
    /// ".cfg" reads a definition file of items.
    void load(const char* name);

    // Item setters: index is the item's place, or -1 for every item; other
    // indexes out of range change nothing.
    void set_item_texture_rect(int index, int u, int v, int du, int dv);
    void set_item_position(int index, float x, float y, float z);
    void set_item_scale(int index, float x, float y, float z);
    void set_item_size(int index, float width, float height);
    void set_item_faces_camera(int index, bool faces);

    const std::vector<flare_sprite_item>& items() const { return m_items; }
    int item_count() const { return m_item_count; }
    int texture_id() const { return m_texture_id; }

protected:
    template<typename Change>
    void change_items(int index, Change change);

    int m_item_count = 0;
    std::vector<flare_sprite_item> m_items;
    int m_texture_id = -1;
    /// The matrices of one draw: items facing the camera share one, the others the other.
    _matrix3d m_facing;
    _matrix3d m_fixed;
};

/// The flare's table: its get_position answers the flare's own position,
/// apart from the placement that icollisionobject::get_position answers.
class KAV_EXPORT lens_flare_table : public ilensflare {
public:
    CalVector get_position() final { return flare_position(); }
    virtual CalVector flare_position() = 0;

protected:
    ~lens_flare_table() = default;
};

class KAV_EXPORT lens_flare : public billboard, public lens_flare_table {
public:
    lens_flare();
    /// The light that carries it forgets it.
    ~lens_flare() override;

    void release() override;
    /// ibase, ibutton, ilensflare, ivisibleobject, icollisionobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Puts the flare on its scene's overlays while its light is in sight,
    /// its first quad scaled with the camera's distance. Always true.
    int cull() override;

    void set_data(int32_t data) override;
    void set_max_size(uint32_t size) override;
    void set_max_distance(uint32_t distance) override;
    void set_light(ilight* l) override;
    int32_t get_data() override;
    uint32_t get_max_size() override;
    uint32_t get_max_distance() override;
    ilight* get_light() override;
    CalVector flare_position() override;

    ilensflare* as_lens_flare() { return this; }

private:
    int32_t m_data = 0;
    uint32_t m_max_size = 0;
    uint32_t m_max_distance = 0;
    ilight* m_light = nullptr;
    CalVector m_flare_position;
};

/// The lens flare behind an interface, or null.
KAV_EXPORT lens_flare* lens_flare_of(ilensflare* itf);

/// Reads a flare file through the current engine's resource library.
KAV_EXPORT bool load_flare_file(const CComString& name, std::vector<ilensflare*>& out);
KAV_EXPORT bool read_flares(ifile* file, std::vector<ilensflare*>& out, const CComString& name);

} // namespace yarro3d
