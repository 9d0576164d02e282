#pragma once

#include "src/zel/media_format.h"
#include "src/zel/updatable.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kav {
class Stream;
}

namespace zel {

class Audio;
class Facet;
class MultiMediaStream;
class Video;

/// A listener of a media player's stream. The player sends it nothing.
class KAV_EXPORT stream_notify {
public:
    virtual ~stream_notify();
};

/// Plays one audio or video resource: opens it as a multimedia stream and
/// shows each video track on a facet of its own. Times are milliseconds.
/// A facet index is its place in the list; a negative index means every facet
/// for the setters and the first one for the getters.
///
/// update runs on the render thread, everything else on the render object's
/// thread; the player takes no lock. Copies share stream and facets;
/// destroying a player closes it. The facets are on no layer until the
/// caller puts them there.
class KAV_EXPORT MMPlayer : public Updatable {
public:
    MMPlayer() = default;
    MMPlayer(const MMPlayer&) = default;
    MMPlayer& operator=(const MMPlayer&) = default;
    ~MMPlayer() override;

    /// Opens the stream (closing what was open) and makes one facet per video
    /// track at 0, 0 in its texture's size; false, and closed, when the stream
    /// is empty or nothing takes the data. Width and height are not used.
    bool open(std::shared_ptr<kav::Stream> stream, long width, long height);
    /// Opens like the other form, without handing the facets to the tracks and
    /// without applying the volume; a scale other than 1 goes to the facets' stretch.
    bool open(std::shared_ptr<kav::Stream> stream, double scale);
    void close();
    bool is_open() const { return m_stream != nullptr; }

    /// Gives the facets still without a texture the ones their sinks have made by now.
    void update(std::uint64_t time) override;

    bool play();
    void pause();
    bool is_play() const;
    /// The length in milliseconds; 0 when closed, all bits set while the stream does not know it.
    std::uint64_t duration(long index) const;
    void seek(std::uint64_t ms, long index);
    /// -1 when closed.
    std::int64_t position(long index) const;
    std::int64_t frames() const;
    void seek_frames(std::uint64_t frame, long index);
    std::int64_t position_frames(long index) const;

    void set_size(long width, long height, long index);
    void set_topleft(long x, long y, long index);
    void set_depth(long depth, long index);
    /// (0, 0) without such a facet.
    std::pair<long, long> get_size(long index) const;
    /// The video track's frame size; (0, 0) without such a track.
    std::pair<long, long> get_native_size(long index) const;
    std::shared_ptr<Facet> get_facet(unsigned index) const;

    Audio* get_audio(unsigned index) const;
    Video* get_video(unsigned index) const;
    const audio_format* get_audio_format(unsigned index) const;
    const video_format* get_video_format(unsigned index) const;
    void disable_audio(bool disabled) { m_audio_disabled = disabled; }
    void disable_video(bool disabled) { m_video_disabled = disabled; }
    bool is_audio_disable() const { return m_audio_disabled; }
    bool is_video_disable() const { return m_video_disabled; }
    bool is_audio_present() const;
    bool is_video_present() const;

    /// Keeps the volume clamped to 0..100, passes it to the first audio track
    /// and returns the previous one. It stays across opens.
    short volum(short volume);
    short volum() const { return m_volume; }
    /// Muting has no effect.
    void mute(bool) { }
    bool is_mute() const { return false; }
    /// Accepted; nothing is kept and nothing is ever sent.
    void advise_notify(std::weak_ptr<stream_notify> listener);

private:
    bool open_stream(std::shared_ptr<kav::Stream> stream, bool give_facets, double scale);
    /// The facets an index stands for: all for a negative one, none past the end.
    std::vector<std::shared_ptr<Facet>> facets_at(long index) const;

    short m_volume = 75;
    std::shared_ptr<MultiMediaStream> m_stream;
    std::vector<std::shared_ptr<Facet>> m_facets;
    bool m_video_disabled = false;
    bool m_audio_disabled = false;
    long m_pending = 0;
};

}
