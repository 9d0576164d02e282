#pragma once

// Plays a FLIC animation into an image surface of the surface library, the
// surface's format chosen by the animation's depth.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/render/flic_decoder.h"

#include <memory>
#include <vector>

namespace yarro3d {

class ifile;
class renderer;
class surface_library;

class KAV_EXPORT flic_player {
public:
    flic_player() = default;
    flic_player(const flic_player&) = delete;
    flic_player& operator=(const flic_player&) = delete;
    ~flic_player();

    /// 0 on success; 1 on failure, with the error flag set and no surface.
    /// In texture mode no decoding surface is made (and the animation is
    /// streamed, so the file must stay open until close).
    int open(ifile* file, surface_library* surfaces, renderer* r, int stream, int texture_mode);
    /// Decodes the next frame into the decoding surface.
    void decode_next_frame();
    /// Shows that frame (1-based); out of range rewinds.
    void seek_frame(int frame);
    /// The decoder's current index (negative counts as 0) + 1; 1 without decoder.
    int current_frame() const;
    /// Releases the decoding surface (or the texture list) and the decoder.
    void close();
    /// Hands the decoding surface's id over to the caller, who then releases
    /// it; -1 when there is none.
    int take_surface();

    flic_decoder* decoder() { return m_decoder.get(); }
    IDirect3DSurface8* surface() const { return m_surface; }
    int surface_id() const { return m_surface_id; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int error() const { return m_error; }
    int delay() const { return m_delay; }
    int depth() const { return m_depth; }
    bool has_color_key() const { return m_color_key_flag != 0; }
    D3DCOLOR color_key() const { return m_color_key; }
    /// The key as the decoding surface shows it: 16-bit pixels reach the
    /// surface with the low bits of each channel clear.
    D3DCOLOR shown_color_key() const;
    bool new_frame() const { return m_new_frame != 0; }
    void set_new_frame(bool on) { m_new_frame = on ? 1 : 0; }
    int frame_count() const { return m_frame_count; }
    D3DFORMAT format() const { return m_format; }
    /// Textures a texture-mode user made; released by close.
    std::vector<IDirect3DTexture8*>& textures() { return m_textures; }

private:
    int destination_bits() const;

    std::unique_ptr<flic_decoder> m_decoder;
    IDirect3DSurface8* m_surface = nullptr;
    int m_surface_id = -1;
    surface_library* m_surfaces = nullptr;
    int m_height = 0;
    int m_width = 0;
    int m_error = 0;
    int m_delay = 0;
    int m_depth = 0;
    int m_color_key_flag = 0;
    D3DCOLOR m_color_key = 0;
    int m_new_frame = 0;
    int m_first_frame = 1;
    int m_frame_count = 0;
    std::vector<IDirect3DTexture8*> m_textures;
    int m_texture_mode = 0;
    D3DFORMAT m_format = D3DFMT_UNKNOWN;
};

} // namespace yarro3d
