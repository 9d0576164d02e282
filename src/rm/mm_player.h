#pragma once

#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"

#include <memory>

namespace zel {
class MMPlayer;
}

namespace rm {

/// The render object of a video or a sound: the media's source is read into
/// memory and played by zel's media player, whose facets show the video at the
/// media's placement. It reports the length, frame count and rate, keeps the
/// media's time and frame in step each frame, and tells the media once when
/// the end is reached.
///
/// Used on the render thread only; the player's feeders run on zel's threads.
class KAV_EXPORT rmMMPlayer final : public rmRenderObject,
                                    public rmIRenderObjectEntry,
                                    public rmILoadable,
                                    public rmIVisual,
                                    public rmIPlayable,
                                    public rmIElement {
public:
    explicit rmMMPlayer(plix::plixIMediaObject* media);
    /// Closes the player's stream and facets.
    ~rmMMPlayer() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIPlayable* get_playable() override { return this; }
    /// Only while the player shows video.
    rmIVisual* get_visual() override;
    rmIElement* get_element() override;
    void update(std::uint64_t microseconds) override;
    /// "volume": an int, clamped to 0..100 by the player.
    void set_value(const std::string& name, const std::any& value) override;
    std::any get_value(const std::string& name) override;

    /// Opens the media's source in the player; false, with the player closed,
    /// when there is no source, resource or data, or no stream plug-in takes it.
    bool load() override;
    /// A copy of the source's resource, through the Save As dialog.
    bool save(const wchar_t* name) override;

    void on_topleft_change() override;
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    std::pair<long, long> get_native_size() override;
    void crop(long x, long y, long width, long height) override;
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long x, long y) override;
    bool copy_to_clipboard() override;
    zel::Facet* get_facet() override;

    /// Plays or pauses as the media says; the player's playing state.
    void on_play_state_change() override;
    long on_seek_frame() override;
    long on_seek_time() override;
    void on_loop_change() override { }
    void playable_reserved4(std::intptr_t, std::intptr_t) override { }
    long playable_reserved5() override { return 0; }

    long focus() override { return 0; }
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

    /// Plays the sound only; set before the first load.
    void disable_video(bool disabled) { m_video_off = disabled; }
    /// The player, made by the first load; null before it.
    std::shared_ptr<zel::MMPlayer> get_player() const { return m_player; }

private:
    /// The frames in a row the position has been at or past the end, counted down from 2.
    static constexpr int end_frames = 2;

    std::shared_ptr<zel::MMPlayer> m_player;
    bool m_was_playing = false;
    bool m_video_off = false;
    bool m_audio_off = false;
    bool m_size_given = false;
    bool m_reporting_size = false;
    int m_end_count = end_frames;
};

}
