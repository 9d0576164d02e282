#pragma once

#include "src/zel/controls/quicktime_player.h"
#include "src/zel/mm_player.h"
#include "src/zel/updatable.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace zel {

/// The QuickTime player where QuickTime itself is missing: QuickTime and MP4
/// movies (and any other file the media stack reads) play through zel's media
/// player, the DirectShow stand-in over FFmpeg. This facet draws the picture of
/// the media player's facet in its own place; the sound goes to the audio
/// driver. No window is made.
///
/// There is no QuickTime VR here: a panorama plays as the movie FFmpeg reads in
/// it, and the panorama operations answer as for a plain movie (node -1, pan
/// and tilt 0.0, field of view 1.0, no hot spot, no mouse). Times are whole
/// seconds, as QuickTime's player gives them; the volume is QuickTime's (256
/// full), and rate and loop are kept; a looping movie starts again at its end.
///
/// Threads: made and driven on the render thread (or while the render loop is
/// paused), like zel's media player it holds.
class KAV_EXPORT MediaQuickTimePlayer final : public QuickTimePlayer, public Updatable {
public:
    MediaQuickTimePlayer();
    ~MediaQuickTimePlayer() override;

    /// Places the facet and starts the per-frame update; always true.
    bool create(long x, long y, long w, long h) override;
    /// Closes the movie and ends the update.
    void destroy() override;

    void play() override;
    void stop() override;
    void pause() override;
    /// Whole seconds; 0 without a movie or while its length is unknown.
    float duration() override;
    void position(float seconds) override;
    float position() override;
    /// QuickTime's scale: 256 is full volume; kept across movies.
    void volume(float volume) override;
    float volume() override;

    /// Reads the movie; false, with nothing open, when no stream plug-in takes
    /// it or it holds no picture and no sound. A facet of no size takes the
    /// movie's size.
    bool open_movie(std::shared_ptr<kav::Stream> stream) override;
    /// The file at the UTF-16 path, read whole (at most max_movie_file bytes).
    bool open_movie(const unsigned short* path) override;
    void close_movie() override;
    long set_node_id(long) override { return -1; }
    long get_node_id() override { return -1; }
    long hot_spot() override { return 0; }
    double pan_angle() override { return 0.0; }
    double pan_angle(double) override { return 0.0; }
    double tilt_angle() override { return 0.0; }
    double tilt_angle(double) override { return 0.0; }
    double field_of_view() override { return 1.0; }
    double field_of_view(double) override { return 1.0; }
    /// The movie's picture size; (0, 0) without a movie or a picture.
    std::pair<long, long> get_native_size() override;
    void release_mouse(bool) override { }
    void set_focus() override { }

    /// Draws the movie's picture at this facet's place, size, visibility and colour.
    void render(RenderDevice& device) override;
    /// The picture's alpha at the point; 0 without a movie.
    long test_alpha(long x, long y) const override;
    /// Puts the picture on the clipboard; false without a movie.
    bool copy_to_clipboard() const override;
    /// Starts a looping
    /// movie again at its end (or pauses one that does not loop).
    void update(std::uint64_t time) override;

    bool paused() const { return m_paused; }
    bool is_open() const { return m_player.is_open(); }
    /// The media player (tests and benchmarks read its state).
    const MMPlayer& media_player() const { return m_player; }

    /// The largest movie file open_movie(path) reads: a module's movie is
    /// held in memory while it plays.
    static constexpr std::uint64_t max_movie_file = std::uint64_t(1) << 30;

private:
    MMPlayer m_player;
    float m_volume = 256.0f;
    bool m_created = false;
    /// Frames in a row the position has stood at or past the length.
    int m_at_end = 0;
};

}
