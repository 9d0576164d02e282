/*
 * Plays an animation by locking an image surface, letting the decoder write the next frame
 * straight into it and raising a new-frame flag for whoever draws. open picks the surface format
 * from the colour depth and creates the surface; in texture mode it makes none, decode_next_frame
 * does nothing and seek_frame only moves the decoder. close releases whatever is still held and
 * runs at the start of open and on destruction, so one player can open several files in turn.
 */
#include "yarro3d/render/flic_player.h"

#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"

#include <new>

namespace yarro3d {

flic_player::~flic_player()
{
    close();
}

int flic_player::open(ifile* file, surface_library* surfaces, renderer* r, int stream, int texture_mode)
{
    close();
    m_error = 0;
    m_decoder.reset(new (std::nothrow) flic_decoder);
    if (!m_decoder || !m_decoder->open(file, stream || texture_mode, 1)) {
        m_error = 1;
        m_decoder.reset();
        return 1;
    }
    m_texture_mode = texture_mode;
    m_surfaces = surfaces;
    m_frame_count = m_decoder->frame_count();
    m_first_frame = 1;
    m_height = m_decoder->height();
    m_width = m_decoder->width();
    m_delay = m_decoder->delay();
    m_depth = m_decoder->depth();
    const uint8_t* header = m_decoder->header();
    m_color_key_flag = 0;
    m_color_key = 0;
    D3DFORMAT wanted = D3DFMT_A8R8G8B8;
    if (m_depth == 15 || m_depth == 16) {
        wanted = D3DFMT_R5G6B5;
        // At depth 16 a nonzero header byte 108 switches colour keying on, with red, green and
        // blue in bytes 109 to 111; the format asked for then has an alpha channel.
        if (m_depth == 16 && header[108] != 0) {
            wanted = D3DFMT_A8R8G8B8;
            m_color_key_flag = 1;
            m_color_key = D3DCOLOR_ARGB(0xFF, header[109], header[110], header[111]);
        }
    } else if (m_depth == 24) {
        wanted = D3DFMT_R8G8B8;
    }
    m_format = r ? r->choose_texture_format(wanted) : wanted;
    if (!texture_mode) {
        m_surface_id = surfaces && m_format != D3DFMT_UNKNOWN
            ? surfaces->create_surface(m_width, m_height, m_format, &m_surface)
            : -1;
        if (m_surface_id == -1) {
            close();
            m_error = 1;
            return 1;
        }
    }
    return 0;
}

D3DCOLOR flic_player::shown_color_key() const
{
    if (m_depth != 15 && m_depth != 16)
        return m_color_key;
    // The mask keeps 5 bits of red and blue and 6 of green: a key of 0xFF123456 becomes
    // 0xFF103450.
    return (m_color_key & 0xFFF8FCF8u);
}

int flic_player::destination_bits() const
{
    switch (m_format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_R5G6B5:
        return 16;
    default:
        return 0;
    }
}

void flic_player::decode_next_frame()
{
    if (m_texture_mode || !m_decoder || !m_surface)
        return;
    D3DLOCKED_RECT locked {};
    if (FAILED(m_surface->LockRect(&locked, nullptr, 0)))
        return;
    if (m_frame_count >= current_frame()) {
        m_decoder->decode_next_frame(locked.pBits, locked.Pitch, destination_bits());
        // A frame not yet shown (decoded before the first draw, or while the
        // sprite was hidden) had changes of its own: the whole frame is due.
        if (m_new_frame)
            m_decoder->mark_all_changed();
        m_new_frame = 1;
    }
    m_surface->UnlockRect();
}

void flic_player::seek_frame(int frame)
{
    if (!m_decoder)
        return;
    // With 10 frames, 0 and 11 both become 0, which makes the decoder rewind, while 1 to 10 pass
    // unchanged.
    if (frame < m_first_frame || frame > m_frame_count)
        frame = 0;
    if (m_texture_mode || !m_surface) {
        m_decoder->seek_frame(frame, nullptr, 0, 0);
        return;
    }
    D3DLOCKED_RECT locked {};
    if (FAILED(m_surface->LockRect(&locked, nullptr, 0)))
        return;
    m_decoder->seek_frame(frame, locked.pBits, locked.Pitch, destination_bits());
    // A seek may cross many frames: the whole frame is due at the next draw.
    m_decoder->mark_all_changed();
    m_new_frame = 1;
    m_surface->UnlockRect();
}

int flic_player::current_frame() const
{
    if (!m_decoder)
        return 1;
    const int index = m_decoder->current_index();
    return (index < 0 ? 0 : index) + 1;
}

int flic_player::take_surface()
{
    // Clearing the id is what hands the surface over: close releases only an id other than -1, and
    // decode_next_frame returns early once m_surface is null.
    const int id = m_surface_id;
    m_surface_id = -1;
    m_surface = nullptr;
    return id;
}

void flic_player::close()
{
    for (IDirect3DTexture8* texture : m_textures)
        if (texture)
            texture->Release();
    m_textures.clear();
    if (m_surface_id != -1 && m_surfaces)
        m_surfaces->release_surface_ref(m_surface_id);
    m_surface_id = -1;
    m_surface = nullptr;
    m_decoder.reset();
    m_new_frame = 0;
}

} // namespace yarro3d
