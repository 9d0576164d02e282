#pragma once

// The engine's textures as small integer ids: a record per device texture
// with the picture's place inside it and a reference count, a name map so a
// name loaded twice shares one texture, the materials objects refer to by
// index, atlas packing, and the drop-and-recreate pair around a device reset.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/wingdi.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/guid.h"

#include <cstdint>
#include <map>
#include <vector>

class CalCoreMaterial;

namespace yarro3d {

class engine_window;
class renderer;
class surface_library;

/// A texture holding the characters 32 to 255 of one font, and where each lies.
struct glyph_texture {
    int texture = -1;
    CComString fonts;
    int size = 0;
    int italic = 0;
    int bold = 0;
    /// Per character: a leading 0, then left, top, right, bottom in texture coordinates.
    float cells[224][5] {};
    TEXTMETRICA metrics {};
};

struct texture_record {
    /// A plain or cube texture; null marks a free record.
    IDirect3DBaseTexture8* texture = nullptr;
    int image_width = 0;
    int image_height = 0;
    int texture_width = 0;
    int texture_height = 0;
    int x_offset = 0;
    int y_offset = 0;
    /// 0 plain texture, 1 cube map, 2 placeholder.
    int kind = 0;
    uint8_t alpha = 0;
    int references = 0;
    /// The top level as Direct3D describes it; what a reset recreates.
    D3DSURFACE_DESC description {};
};

inline constexpr int texture_kind_plain = 0;
inline constexpr int texture_kind_cube = 1;
inline constexpr int texture_kind_placeholder = 2;

class KAV_EXPORT itexturelibrary {
public:
    virtual void release() = 0;
    /// True only for iid_ikavtexturelibrary.
    virtual bool query_interface(const _Y3DGUID& iid, void** out) = 0;
    /// A new 32 x 32 placeholder.
    virtual int add_empty_texture() = 0;
    virtual int add_material_from_cal3d(CalCoreMaterial* material, int) = 0;
    virtual int add_material(D3DMATERIAL8 material, int) = 0;
    /// The count left; -1 for an invalid id.
    virtual int release_texture(int id) = 0;
    /// A device context on the texture's top level; 0 when there is none.
    virtual HDC get_dc(int id) = 0;
    virtual void release_dc(int id) = 0;
    /// Rebuilds a texture whose picture is a mip-chain strip with its levels.
    virtual void build_mipmaps(int id) = 0;
    virtual void set_mipmaps(int on) = 0;
    /// Packs the listed textures into square atlases of the size; each handled
    /// entry becomes -1.
    virtual void pack_textures(std::vector<int>& ids, int atlas_size) = 0;
    virtual HRESULT unlock_texture(int id) = 0;
    /// Writes the texture's picture to a PNG, BMP or JPEG file.
    virtual void save_texture(const CComString& name, int id, int flip) = 0;
    virtual bool save_d3d_texture(const CComString& name, IUnknown* texture, const RECT* part) = 0;
    virtual bool is_kind_2(int id) = 0;
    /// Copies what the window shows (from its top-left corner) into a plain texture.
    virtual bool copy_window(HWND window, int id, const RECT* part) = 0;
    virtual bool has_alpha(int id) = 0;
    /// 1 when the rectangle of the top level is locked.
    virtual int lock_texture(int id, RECT rect, DWORD flags, int* pitch, void** bits) = 0;
    virtual int same_texture(int a, int b) = 0;
    virtual bool is_valid(int id) = 0;
    virtual int set_color_key_alpha_d3d(IDirect3DTexture8* texture, D3DCOLOR key, int alpha, const RECT* rects,
                                        int count)
        = 0;
    /// 0 for an invalid id or a texture that is not plain.
    virtual int set_color_key_alpha(int id, D3DCOLOR key, int alpha, const RECT* rects, int count) = 0;
    virtual float texel_to_u(int id, int x) = 0;
    virtual float texel_to_v(int id, int y) = 0;
    virtual SIZE get_texture_size(int id) = 0;
    virtual SIZE get_image_size(int id) = 0;
    /// Takes over the caller's reference.
    virtual int add_d3d_texture(IDirect3DTexture8* texture) = 0;
    /// Sides rounded up to powers of two; the image keeps the requested size.
    virtual int create_texture(int* width, int* height, D3DFORMAT format, DWORD usage) = 0;
    /// -1 when the name maps to a texture dropped since.
    virtual int load_texture(const CComString& name) = 0;
    /// The first four bytes of a texel of the top level; 0 for cube maps.
    virtual DWORD sample_texel(int id, int* x, int* y) = 0;
    virtual D3DFORMAT get_format(int id) = 0;
    virtual D3DCOLORVALUE get_ambient(int material) = 0;
    virtual D3DCOLORVALUE get_diffuse(int material) = 0;
    virtual D3DCOLORVALUE get_specular(int material) = 0;
    virtual D3DCOLORVALUE get_emissive(int material) = 0;
    /// Null for an index outside the table.
    virtual D3DMATERIAL8* get_material(int index) = 0;
    /// "" for an id loaded under no name.
    virtual CComString get_name(int id) = 0;
    virtual D3DMATERIAL8 make_material(D3DCOLOR ambient, D3DCOLOR diffuse, D3DCOLOR specular, D3DCOLOR emissive,
                                       float power)
        = 0;
    virtual D3DMATERIAL8 material_from_cal3d(CalCoreMaterial* material) = 0;
    /// Null for an invalid id.
    virtual IDirect3DBaseTexture8* get_d3d_texture(int id) = 0;
    virtual ~itexturelibrary() = default;
    virtual itexturelibrary* as_itexturelibrary() = 0;
    virtual class ikavtexturelibrary* as_ikavtexturelibrary() = 0;
};

/// What the render manager sees of the library.
class KAV_EXPORT ikavtexturelibrary {
public:
    /// Destroys the whole library.
    virtual void release() = 0;
    virtual bool query_interface(const _Y3DGUID& iid, void** out) = 0;
    /// A copy of a texture of another device's engine (or a part of it) as a
    /// new id; -1 when the object is no texture.
    virtual int add_external_texture(IUnknown* texture, const RECT* part) = 0;

protected:
    ~ikavtexturelibrary() = default;
};

class KAV_EXPORT texture_library : public itexturelibrary, public ikavtexturelibrary {
public:
    texture_library();
    texture_library(const texture_library&) = delete;
    texture_library& operator=(const texture_library&) = delete;
    ~texture_library() override;

    /// The renderer whose device makes the textures, and the window whose
    /// device type and capabilities rule their sizes and pools.
    void bind(renderer* r, engine_window* window, surface_library* surfaces);

    void release() override;
    bool query_interface(const _Y3DGUID& iid, void** out) override;
    int add_empty_texture() override;
    int add_material_from_cal3d(CalCoreMaterial* material, int) override;
    int add_material(D3DMATERIAL8 material, int) override;
    int release_texture(int id) override;
    HDC get_dc(int id) override;
    void release_dc(int id) override;
    void build_mipmaps(int id) override;
    void set_mipmaps(int on) override;
    void pack_textures(std::vector<int>& ids, int atlas_size) override;
    HRESULT unlock_texture(int id) override;
    void save_texture(const CComString& name, int id, int flip) override;
    bool save_d3d_texture(const CComString& name, IUnknown* texture, const RECT* part) override;
    bool is_kind_2(int id) override;
    bool copy_window(HWND window, int id, const RECT* part) override;
    bool has_alpha(int id) override;
    int lock_texture(int id, RECT rect, DWORD flags, int* pitch, void** bits) override;
    int same_texture(int a, int b) override;
    bool is_valid(int id) override;
    int set_color_key_alpha_d3d(IDirect3DTexture8* texture, D3DCOLOR key, int alpha, const RECT* rects,
                                int count) override;
    int set_color_key_alpha(int id, D3DCOLOR key, int alpha, const RECT* rects, int count) override;
    float texel_to_u(int id, int x) override;
    float texel_to_v(int id, int y) override;
    SIZE get_texture_size(int id) override;
    SIZE get_image_size(int id) override;
    int add_d3d_texture(IDirect3DTexture8* texture) override;
    int create_texture(int* width, int* height, D3DFORMAT format, DWORD usage) override;
    int load_texture(const CComString& name) override;
    DWORD sample_texel(int id, int* x, int* y) override;
    D3DFORMAT get_format(int id) override;
    D3DCOLORVALUE get_ambient(int material) override;
    D3DCOLORVALUE get_diffuse(int material) override;
    D3DCOLORVALUE get_specular(int material) override;
    D3DCOLORVALUE get_emissive(int material) override;
    D3DMATERIAL8* get_material(int index) override;
    CComString get_name(int id) override;
    D3DMATERIAL8 make_material(D3DCOLOR ambient, D3DCOLOR diffuse, D3DCOLOR specular, D3DCOLOR emissive,
                               float power) override;
    D3DMATERIAL8 material_from_cal3d(CalCoreMaterial* material) override;
    IDirect3DBaseTexture8* get_d3d_texture(int id) override;
    itexturelibrary* as_itexturelibrary() override;
    ikavtexturelibrary* as_ikavtexturelibrary() override;
    int add_external_texture(IUnknown* texture, const RECT* part) override;

    /// The glyph texture of the font (made once, kept while the library lives);
    /// null when it cannot be made.
    glyph_texture* get_glyph_texture(const char* fonts, int size, int italic, int bold);
    void release_glyph_texture(glyph_texture* glyphs);
    /// Copies a part of one texture's top level (all of it without a part) to (x, y) of another's.
    bool copy_texture_part(IDirect3DTexture8* source, IDirect3DTexture8* destination, const RECT* part, int x, int y);
    /// Copies pixels of 16, 24 or 32 bits into the texture's top level; flag bit 0 turns the rows upside down.
    bool upload_pixels(const BITMAPINFOHEADER* header, const void* pixels, IDirect3DTexture8* texture, const RECT* part,
                       int x, int y, int flags);
    /// The first bytes (up to four) of one texel of the top level; 0 when the lock fails.
    DWORD read_texel(IDirect3DTexture8* texture, int* x, int* y);
    /// The texture for an image surface under the strip rules (levels from a mip-chain strip).
    texture_record texture_from_surface(IDirect3DSurface8* surface, bool mipmaps);

    /// Raises the count of a valid id; the new count, -1 for an invalid id.
    int add_ref(int id);
    /// The record of an id; null outside the table.
    texture_record* get_record(int id);
    /// Stores a filled record in the lowest free id; a record holding a
    /// texture gets one more reference.
    int add_record(const texture_record& record);
    /// Removes the name entry that maps to the id; the id.
    int forget_name(int id);
    /// Drops every default-pool texture before a device reset.
    void release_listed();
    /// Makes the dropped textures again, empty, with the counts they had.
    void recreate_listed();
    int mipmaps() const { return m_mipmaps; }
    int texture_count() const { return static_cast<int>(m_records.size()); }

    /// A texture of one level under the creation rules (pool by device type,
    /// sides cut to the device's largest and squared where it needs that); a
    /// record without texture when the device refuses.
    texture_record make_texture(int width, int height, int levels, DWORD usage, D3DFORMAT format);

private:
    struct name_less {
        bool operator()(const CComString& a, const CComString& b) const { return a.Compare(b) < 0; }
    };

    bool valid(int id) const;
    texture_record make_placeholder();
    /// The texture for a name without an entry: the picture of that file, or the placeholder.
    texture_record make_named_texture(const CComString& name);
    D3DPOOL pool_for(DWORD usage) const;
    void place(std::vector<int>& ids, int atlas_size, int& atlas, int x, int y, int w, int h);
    texture_record make_cube_map(const CComString& name);
    glyph_texture* make_glyph_texture(const char* fonts, int size, int italic, int bold);
    void destroy_all();

    std::vector<texture_record> m_records;
    std::map<CComString, int, name_less> m_names;
    std::vector<D3DMATERIAL8> m_materials;
    std::vector<int> m_reset_list;
    /// The counts the listed textures had when a reset dropped them.
    std::map<int, int> m_reset_counts;
    int m_reset_in_progress = 0;
    int m_mipmaps = 0;
    std::vector<glyph_texture*> m_glyphs;
    renderer* m_renderer = nullptr;
    engine_window* m_window = nullptr;
    surface_library* m_surfaces = nullptr;
};

} // namespace yarro3d
