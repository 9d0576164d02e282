#pragma once

// A sprite whose texture plays a FLIC animation, and the playback interface
// it shares with the video sprite.

#include "yarro3d/core/sprite.h"
#include "yarro3d/render/flic_player.h"

#include <cstdint>

namespace yarro3d {

/// Playback of an animated sprite. Positions and lengths are 64-bit so that
/// video durations stay whole.
class KAV_EXPORT iplayable : public ibase {
public:
    /// False unless loaded.
    virtual bool play() = 0;
    /// Keeps the current frame; false unless loaded.
    virtual bool stop() = 0;
    virtual void rewind() = 0;
    virtual bool restart() = 0;
    virtual void set_loop(bool loop) = 0;
    /// Shows the frame (0-based) at once; an index out of range rewinds.
    virtual bool show_frame(int32_t index) = 0;
    virtual void seek(int32_t position) = 0;
    /// 1-based.
    virtual int32_t current_frame() = 0;
    virtual int64_t position() = 0;
    virtual int32_t frame_rate() = 0;
    virtual int32_t frame_count() = 0;
    virtual int64_t length_ms() = 0;

protected:
    ~iplayable() = default;
};

class KAV_EXPORT playable_sprite : public sprite, public iplayable {
public:
    playable_sprite() = default;
    /// Closes the animation, then destroys the sprite.
    ~playable_sprite() override;

    void release() override;
    /// ibase, isprite, ibutton, iloadable, iplayable, ivisibleobject, ipluginsupport.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Opens the named animation; its first frame shows on the next draw. A
    /// file that cannot be opened gives a placeholder texture.
    int32_t load_texture(const CComString& name) override;
    /// Decodes at most one frame, once more than a frame delay has passed;
    /// time beyond one frame is dropped.
    void advance(float elapsed) override;
    int draw() override;
    /// Copies the frame's changed rectangles into the texture; false when
    /// not loaded or nothing changed.
    bool upload_frame();

    bool play() override;
    bool stop() override;
    void rewind() override;
    bool restart() override;
    void set_loop(bool loop) override;
    bool show_frame(int32_t index) override;
    void seek(int32_t position) override;
    int32_t current_frame() override;
    int64_t position() override;
    int32_t frame_rate() override;
    int32_t frame_count() override;
    int64_t length_ms() override;

    iplayable* as_iplayable() { return this; }
    flic_player& player() { return m_player; }
    bool playing() const { return m_playing; }
    uint32_t elapsed() const { return m_elapsed; }

private:
    void apply_color_key(const RECT* rects, int count);

    flic_player m_player;
    bool m_loop = false;
    bool m_playing = false;
    uint32_t m_elapsed = 0;
};

} // namespace yarro3d
