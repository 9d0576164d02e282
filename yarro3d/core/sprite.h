#pragma once

// Sprites: two-dimensional overlays drawn in screen pixels over the 3D
// picture, one texture shown through a list of screen rectangles (items),
// loaded from a picture or from a ".cfg" or ".xml" sprite file.

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3dx8math.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/visible_object.h"

#include <cstdint>
#include <vector>

namespace yarro3d {

class ifile;
class markup_tokenizer;

/// One quad of a sprite, its vertices held ready for drawing.
struct KAV_EXPORT sprite_item {
    /// The vertex of format 0x244: screen position, colour, two texture sets.
    struct vertex {
        float x = 0, y = 0, z = 0, rhw = 1.0f;
        uint32_t colour = 0xFFFFFFFF;
        float u = 0, v = 0, s = 0, t = 0;
    };

    vertex vertices[6];
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t width = 0;
    int32_t height = 0;
    float u = 0, v = 0, du = 0, dv = 0;
    bool visible = true;

    /// The two triangles of the quad, offset by half a pixel so that texels
    /// fall on pixel centres; every colour becomes the first vertex's.
    void build_vertices();
};

/// The sprite operations every sprite class shares.
class KAV_EXPORT isprite : public ibase {
public:
    virtual int32_t get_texture() = 0;
    /// Later loads of the same file name make a new texture; answers the id.
    virtual int32_t unshare_texture() = 0;
    /// 0 transparent to 1 opaque; values outside are clamped.
    virtual void set_opacity(float opacity) = 0;
    virtual void fit_to_texture() = 0;
    virtual void set_mask_by_name(CComString name) = 0;
    virtual void set_mask(int32_t texture) = 0;
    /// Corners: 0 top-right, 1 top-left, 2 bottom-left, 3 bottom-right.
    virtual void set_item_corner(int index, int corner, float x, float y) = 0;
    virtual void get_item_corner(int index, int corner, float* x, float* y) = 0;
    // Where index may be -1 it addresses every item; other indexes outside the
    // list change nothing, and the getters then answer zeros.
    virtual void set_item_texture_rect(int index, const RECT* texels) = 0;
    virtual void mirror_horizontal(int index) = 0;
    virtual void mirror_vertical(int index) = 0;
    virtual void set_item_visible(int index, bool visible) = 0;
    virtual void set_item_size(int index, int32_t width, int32_t height) = 0;
    /// -1 moves the whole sprite so that its bounds start at (x, y).
    virtual void set_item_position(int index, int32_t x, int32_t y) = 0;
    virtual void set_item_uv(int index, float u, float v, float du, float dv) = 0;
    virtual void get_item_size(int index, int32_t* width, int32_t* height) = 0;
    virtual void get_item_position(int index, int32_t* x, int32_t* y) = 0;
    virtual void get_item_uv(int index, float* u, float* v, float* du, float* dv) = 0;
    /// The union of all items' rectangles; false without items.
    virtual bool get_bounds(float* x, float* y, float* width, float* height) = 0;
    virtual void get_rect(RECT* out) = 0;
    /// 1 when the point lies on an item over a texel that is not transparent, else -1.
    virtual int hit_test(const uint16_t* x, const uint16_t* y) = 0;
    virtual bool create_blank(int32_t width, int32_t height, int format, int word) = 0;
    virtual bool create_for_rect(HWND window, const RECT* rect) = 0;

protected:
    ~isprite() = default;
};

/// The plain sprite.
class KAV_EXPORT sprite : public visible_object_base, public isprite, public iloadable {
public:
    sprite();
    /// Clears (releasing both textures) and frees the items.
    ~sprite() override;

    void release() override;
    /// ibase, ibutton, isprite, iloadable, ivisibleobject, ipluginsupport.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    int draw() override;
    int render() override;
    int cull() override;

    /// A name holding ".cfg" or ".xml" reads a sprite file; any other is a
    /// picture shown whole by one item.
    bool load(const char* name) override;
    bool load_at(const CComString& name, int32_t x, int32_t y);
    /// Releases the main texture and answers the id of the named picture,
    /// taken as one plain image.
    virtual int32_t load_texture(const CComString& name);
    bool load_definition(const CComString& name);
    /// Reads the elements of a sprite definition in markup from the reader's
    /// position up to the closing sprite tag; names are resolved against name's
    /// folder. False when no item was read.
    bool read_markup_elements(markup_tokenizer& reader, const CComString& name);
    /// With a renderer: releases both textures and frees the items.
    void clear();
    iloadable* as_iloadable() { return this; }
    isprite* as_isprite() { return this; }
    void mark_mask_dirty() { m_mask_changed = true; }

    int32_t get_texture() override;
    int32_t unshare_texture() override;
    void set_opacity(float opacity) override;
    void fit_to_texture() override;
    void set_mask_by_name(CComString name) override;
    void set_mask(int32_t texture) override;
    void set_item_corner(int index, int corner, float x, float y) override;
    void get_item_corner(int index, int corner, float* x, float* y) override;
    void set_item_texture_rect(int index, const RECT* texels) override;
    void mirror_horizontal(int index) override;
    void mirror_vertical(int index) override;
    void set_item_visible(int index, bool visible) override;
    void set_item_size(int index, int32_t width, int32_t height) override;
    void set_item_position(int index, int32_t x, int32_t y) override;
    void set_item_uv(int index, float u, float v, float du, float dv) override;
    void get_item_size(int index, int32_t* width, int32_t* height) override;
    void get_item_position(int index, int32_t* x, int32_t* y) override;
    void get_item_uv(int index, float* u, float* v, float* du, float* dv) override;
    bool get_bounds(float* x, float* y, float* width, float* height) override;
    void get_rect(RECT* out) override;
    int hit_test(const uint16_t* x, const uint16_t* y) override;
    bool create_blank(int32_t width, int32_t height, int format, int word) override;
    bool create_for_rect(HWND window, const RECT* rect) override;

    const std::vector<sprite_item>& items() const { return m_items; }
    int32_t mask_texture() const { return m_mask_texture; }
    bool mask_owned() const { return m_mask_owned; }
    int effect_index() const { return m_effect; }
    float opacity() const { return m_opacity; }

protected:
    /// The item at index, or null outside the list.
    sprite_item* item_at(int index);
    template<typename Change>
    void change_items(int index, Change change);
    /// One item at (x, y) of the image size showing the whole image.
    void add_whole_item(int32_t x, int32_t y);
    bool read_key_values(ifile* file, const CComString& name);
    bool read_markup(ifile* file, const CComString& name);
    void bake_mask();

    RECT m_texture_rect {};
    int32_t m_main_texture = -1;
    int32_t m_mask_texture = -1;
    std::vector<sprite_item> m_items;
    int m_effect = -1;
    float m_opacity = 1.0f;
    bool m_mask_changed = false;
    bool m_mask_owned = false;
};

/// The sprite behind an isprite interface, or null.
KAV_EXPORT sprite* sprite_of(isprite* itf);

} // namespace yarro3d
