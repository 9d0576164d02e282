/*
 * Plays an animation on a sprite in two stages: advance decodes a frame into the player's surface
 * when its delay has passed, and draw copies the changed rectangles into the sprite's texture once
 * the player flags a new frame. load_texture prepares both the player and the texture, and play,
 * stop and advance do nothing until it has succeeded. show_frame goes through both stages at once,
 * without waiting for a draw.
 */
#include "yarro3d/core/playable_sprite.h"

#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"
#include "yarro3d/render/texture_library.h"

#include <vector>

namespace yarro3d {

playable_sprite::~playable_sprite()
{
    m_player.close();
}

void playable_sprite::release()
{
    delete this;
}

bool playable_sprite::query_interface(const _Y3DGUID* iid, void** out)
{
    // A null identifier is refused before it is read, and out is left as it was.
    if (!iid)
        return false;
    if (*iid == iid_iplayable)
        return answer_interface(as_iplayable(), out);
    return sprite::query_interface(iid, out);
}

int32_t playable_sprite::load_texture(const CComString& name)
{
    texture_library* textures = get_texture_library();
    if (!textures)
        return -1;
    if (m_main_texture != -1)
        textures->release_texture(m_main_texture);
    // The old state is dropped before anything is opened, so a failed load leaves the sprite
    // unloaded. The new id is only returned; m_main_texture stays -1 within this method.
    m_main_texture = -1;
    m_mask_changed = true;
    m_player.close();
    set_loaded(false);
    ireslibrary* library = get_resource_library();
    ifile* file = library ? library->open_in_memory(name.GetString()) : nullptr;
    int32_t id = -1;
    // The animation is read whole at open, so the file can be closed at once.
    if (file && m_player.open(file, get_surface_library(), get_renderer(), 0, 0) == 0 && m_player.width() > 0
        && m_player.height() > 0) {
        int width = m_player.width();
        int height = m_player.height();
        id = textures->create_texture(&width, &height, m_player.format(), 0);
        if (textures->is_valid(id)) {
            // The first frame, so that the next draw shows it.
            m_player.decode_next_frame();
            m_player.set_new_frame(true);
            set_loaded(true);
        } else {
            // An animation that opened but got no texture gives -1, while one that could not be
            // opened gives the placeholder below. Both leave the sprite unloaded.
            id = -1;
        }
    } else {
        m_player.close();
        id = textures->add_empty_texture();
    }
    if (file)
        library->close(file);
    return id;
}

void playable_sprite::apply_color_key(const RECT* rects, int count)
{
    surface_library* surfaces = get_surface_library();
    if (m_player.has_color_key() && surfaces && m_player.surface())
        surfaces->set_color_key_alpha(m_player.surface(), m_player.shown_color_key(), 0, rects, count);
}

void playable_sprite::advance(float elapsed)
{
    if (!is_loaded())
        return;
    // A negative elapsed time counts as 0, since converting it to an unsigned value would be
    // undefined.
    const uint32_t ms = elapsed > 0 ? static_cast<uint32_t>(elapsed) : 0;
    // A plug-in that handles the message replaces the sprite's own time step; post_message below
    // is sent in either case.
    if (!send_message(static_cast<int>(ms), 0)) {
        m_elapsed += ms;
        // At least 1, because the remainder is taken by it below.
        const uint32_t delay = static_cast<uint32_t>(m_player.delay() > 0 ? m_player.delay() : 1);
        bool decoded = false;
        // With a delay of 100, 90 ms collected and 130 more make 220: one frame is decoded and 20
        // ms remain. Exactly 100 is not yet enough. The time is also cut down while stopped, so
        // play does not start with a backlog.
        if (m_elapsed > delay) {
            if (m_playing) {
                if (flic_decoder* decoder = m_player.decoder())
                    decoder->set_loop(m_loop ? 1 : 0);
                m_player.decode_next_frame();
                // current_frame is 1-based, so equality with the count means that the last frame
                // is now decoded. Without looping, playback ends there and the picture stays.
                if (!m_loop && m_player.current_frame() == m_player.frame_count())
                    m_playing = false;
                decoded = true;
            }
            m_elapsed %= delay;
        }
        if (decoded)
            apply_color_key(nullptr, 0);
    }
    post_message(static_cast<int>(ms), 0);
}

bool playable_sprite::upload_frame()
{
    flic_decoder* decoder = m_player.decoder();
    texture_library* textures = get_texture_library();
    renderer* r = get_renderer();
    if (!is_loaded() || !decoder || decoder->changed_rects().empty() || !textures || !r || !m_player.surface())
        return false;
    auto* texture = static_cast<IDirect3DTexture8*>(textures->get_d3d_texture(m_main_texture));
    IDirect3DSurface8* level = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &level)) || !level)
        return false;
    const std::vector<RECT> rects = decoder->changed_rects();
    // The colour key must be written into the surface's alpha before the copy, which takes the
    // alpha along to the texture.
    apply_color_key(rects.data(), static_cast<int>(rects.size()));
    r->copy_rects(m_player.surface(), rects.data(), static_cast<UINT>(rects.size()), level, nullptr);
    // GetSurfaceLevel added a reference, which has to be given back on every path after it.
    level->Release();
    return true;
}

int playable_sprite::draw()
{
    if (m_player.new_frame()) {
        upload_frame();
        mark_mask_dirty();
        // Cleared even when upload_frame returned false, so a failed upload is not tried again on
        // the next draw.
        m_player.set_new_frame(false);
    }
    return sprite::draw();
}

bool playable_sprite::play()
{
    if (is_loaded())
        m_playing = true;
    return is_loaded();
}

bool playable_sprite::stop()
{
    if (is_loaded())
        m_playing = false;
    return is_loaded();
}

void playable_sprite::rewind()
{
    m_player.seek_frame(0);
}

bool playable_sprite::restart()
{
    rewind();
    return play();
}

void playable_sprite::set_loop(bool loop)
{
    // Remembered apart from the decoder, so the choice can be made before an animation is open;
    // advance hands it on before each decode.
    m_loop = loop;
    if (flic_decoder* decoder = m_player.decoder())
        decoder->set_loop(loop ? 1 : 0);
}

bool playable_sprite::show_frame(int32_t index)
{
    if (!is_loaded())
        return false;
    // The player counts frames from 1 and takes 0 as the rewind, so index 0 becomes 1, and index
    // -1 does the same as rewind.
    m_player.seek_frame(index + 1);
    // A seek may pass over many frames, so the whole picture is marked for upload and not just
    // what the last decoded frame changed.
    if (flic_decoder* decoder = m_player.decoder())
        decoder->mark_all_changed();
    const bool uploaded = upload_frame();
    mark_mask_dirty();
    m_player.set_new_frame(false);
    return uploaded;
}

void playable_sprite::seek(int32_t) {}

int32_t playable_sprite::current_frame()
{
    return m_player.current_frame();
}

int64_t playable_sprite::position()
{
    return -1;
}

int32_t playable_sprite::frame_rate()
{
    const int delay = m_player.delay();
    // Whole frames per second, rounded down: a delay of 70 gives 14, and a delay above 1000 gives
    // 0, which length_ms has to handle before it divides.
    return delay == 0 ? 1 : 1000 / delay;
}

int32_t playable_sprite::frame_count()
{
    return m_player.frame_count();
}

int64_t playable_sprite::length_ms()
{
    const uint32_t rate = static_cast<uint32_t>(frame_rate());
    const uint32_t count = static_cast<uint32_t>(frame_count());
    // Above one second per frame the rate is 0: the length is then count x delay.
    if (rate == 0)
        return static_cast<int64_t>(count) * m_player.delay();
    // Follows the rounded rate: 30 frames at a delay of 70 give 30000 / 14 = 2142, not 2100.
    return static_cast<int64_t>(count * 1000u / rate);
}

} // namespace yarro3d
