#pragma once

// The engine's surfaces under integer ids: image surfaces that pictures are
// decoded into, render targets and depth-stencil surfaces. Around them: GDI
// device contexts on a surface, a converting pixel copier, colour keys, and
// writing a surface to a PNG, BMP or JPEG file.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/wingdi.h"

#include <cstdint>
#include <map>
#include <vector>

namespace yarro3d {

class engine_window;
class renderer;

struct surface_record {
    /// Null once released.
    IDirect3DSurface8* surface = nullptr;
    /// As the surface was created; the pool is marked managed once released.
    D3DSURFACE_DESC description {};
};

class KAV_EXPORT isurfacelibrary {
public:
    /// Null when the surface is null or cannot be locked.
    virtual HDC get_dc(IDirect3DSurface8* surface) = 0;
    virtual HDC get_dc_by_id(int id) = 0;
    /// Copies what GDI drew back into the surface, keeping its alpha.
    virtual void release_dc(IDirect3DSurface8* surface) = 0;
    virtual void release_dc_by_id(int id) = 0;
    /// -1 without a device, for widths of 0 or from 2048, or when creation fails.
    virtual int create_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) = 0;
    /// Flag bit 0 turns the rows upside down.
    virtual bool copy_surface(IDirect3DSurface8* source, IDirect3DSurface8* destination, const RECT* part, int x,
                              int y, int flags)
        = 0;
    virtual void release_surface(int id) = 0;
    /// A new buffer (free it with free()) holding the rows in reverse order.
    virtual void* flip_rows(int width, int height, const void* pixels, int bits_per_pixel) = 0;
    /// One more reference; null for an invalid id.
    virtual IDirect3DSurface8* get_surface(int id) = 0;
    virtual IDirect3DSurface8* release_surface_ref(int id) = 0;
    virtual surface_record* record(int id) = 0;
    virtual D3DFORMAT get_format(int id) = 0;
    virtual SIZE get_size(int id) = 0;
    /// Writes a PNG, BMP or JPEG file by the name's extension; nothing for
    /// other extensions or surfaces smaller than 4 x 4.
    virtual bool save_to_file(const char* name, IDirect3DSurface8* surface, int flip) = 0;
    /// 0 unless the surface is A8R8G8B8 or X8R8G8B8.
    virtual int set_color_key_alpha(IDirect3DSurface8* surface, D3DCOLOR key, int alpha, const RECT* rects,
                                    int count)
        = 0;
    virtual int create_render_target(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) = 0;
    virtual int create_depth_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) = 0;
    virtual ~isurfacelibrary() = default;
    virtual isurfacelibrary* as_isurfacelibrary() = 0;
};

class KAV_EXPORT surface_library : public isurfacelibrary {
public:
    surface_library();
    surface_library(const surface_library&) = delete;
    surface_library& operator=(const surface_library&) = delete;
    ~surface_library() override;

    /// The renderer whose device makes the surfaces, and the window whose
    /// Direct3D object checks their formats.
    void bind(renderer* r, engine_window* window);

    HDC get_dc(IDirect3DSurface8* surface) override;
    HDC get_dc_by_id(int id) override;
    void release_dc(IDirect3DSurface8* surface) override;
    void release_dc_by_id(int id) override;
    int create_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) override;
    bool copy_surface(IDirect3DSurface8* source, IDirect3DSurface8* destination, const RECT* part, int x, int y,
                      int flags) override;
    void release_surface(int id) override;
    void* flip_rows(int width, int height, const void* pixels, int bits_per_pixel) override;
    IDirect3DSurface8* get_surface(int id) override;
    IDirect3DSurface8* release_surface_ref(int id) override;
    surface_record* record(int id) override;
    D3DFORMAT get_format(int id) override;
    SIZE get_size(int id) override;
    bool save_to_file(const char* name, IDirect3DSurface8* surface, int flip) override;
    int set_color_key_alpha(IDirect3DSurface8* surface, D3DCOLOR key, int alpha, const RECT* rects,
                            int count) override;
    int create_render_target(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) override;
    int create_depth_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out) override;
    isurfacelibrary* as_isurfacelibrary() override;

    /// Copies bottom-up rows into the whole surface, converting the format.
    bool fill_from_pixels(const void* pixels, IDirect3DSurface8* surface, D3DFORMAT format, int row_length);
    /// The converting copier; flag bit 0 takes the source rows last to first.
    void convert_pixels(const void* source, void* destination, int width, int height, D3DFORMAT source_format,
                        D3DFORMAT destination_format, int source_row, int destination_row, int flags);
    /// Drops the default-pool surfaces before a device reset.
    void release_surfaces();
    /// Makes the dropped surfaces again, empty.
    void restore_surfaces();
    int bits_per_pixel(D3DFORMAT format) const;
    int surface_count() const { return static_cast<int>(m_records.size()); }

    /// Only the destination bits under the mask change while the switch is on.
    void set_mask(bool on, BYTE alpha, BYTE red, BYTE green, BYTE blue);

private:
    struct dc_state {
        HBITMAP bitmap;
        HDC dc;
        void* pixels;
        HGDIOBJ previous;
    };

    bool valid(int id) const;
    int add(IDirect3DSurface8* surface, IDirect3DSurface8** out);
    IDirect3DSurface8* make_render_target(int width, int height, D3DFORMAT format);
    IDirect3DSurface8* make_depth_surface(int width, int height, D3DFORMAT format);
    IDirect3DSurface8* make_image_surface(int width, int height, D3DFORMAT format);
    IDirect3DDevice8* device() const;

    std::vector<surface_record> m_records;
    std::map<IDirect3DSurface8*, dc_state> m_dcs;
    std::vector<int> m_restore_list;
    bool m_mask_on = false;
    BYTE m_mask[4] { 255, 255, 255, 255 };
    renderer* m_renderer = nullptr;
    engine_window* m_window = nullptr;
};

} // namespace yarro3d
