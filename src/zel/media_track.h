#pragma once

#include "src/zel/media_format.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace zel {

class AudioSource;
class AudioStream;
class Facet;
class Texture;
class VideoSource;
class VideoStream;

/// A track joins one decoded elementary stream to its output. Without a
/// stream, voice or sink its operations do nothing and answer false, null,
/// an empty pointer or (0, 0).
class KAV_EXPORT MediaTrack {
public:
    virtual ~MediaTrack();
    virtual bool is_play() const = 0;
    virtual void enable(bool enabled) = 0;
    virtual void update(std::uint64_t time) = 0;
};

/// An audio stream and the voice that plays it. Copies share both.
class KAV_EXPORT Audio : public MediaTrack {
public:
    Audio(std::shared_ptr<AudioStream> stream, std::shared_ptr<AudioSource> voice);
    ~Audio() override;

    bool is_play() const override;
    void enable(bool) override { }
    void update(std::uint64_t) override { }

    void play();
    void pause();
    /// Drops what the voice has queued, then what the stream has decoded.
    void clear_data();
    /// Passes the volume (0..100) to the voice and returns it; the track keeps nothing.
    short volume(short value);
    /// Always 0: the track does not keep the volume.
    short volume() const { return 0; }
    /// Muting has no effect on a track.
    void mute(bool) { }
    bool is_mute() const { return false; }
    const audio_format* get_format() const;
    const std::shared_ptr<AudioStream>& stream() const { return m_stream; }
    /// Whether the voice plays and sound of the track is still to be heard.
    bool playing_out() const;

private:
    std::shared_ptr<AudioSource> m_voice;
    std::shared_ptr<AudioStream> m_stream;
};

/// A video stream and the sink whose texture shows its frames. Copies share both.
class KAV_EXPORT Video : public MediaTrack {
public:
    Video(std::shared_ptr<VideoStream> stream, std::shared_ptr<VideoSource> sink);
    ~Video() override;

    bool is_play() const override;
    void enable(bool) override { }
    /// Asks the sink for its texture, which pulls in a waiting frame.
    void update(std::uint64_t time) override;

    const video_format* get_format() const;
    /// The stream's frame size; (0, 0) without a stream.
    std::pair<long, long> get_original_size() const;
    void set_rect(long width, long height);
    std::pair<long, long> get_rect() const;
    void set_texture(std::shared_ptr<Texture> texture);
    std::shared_ptr<Texture> get_texture();
    /// The facet that shows the sink.
    void set_fc(std::shared_ptr<Facet> facet);

private:
    std::shared_ptr<VideoStream> m_stream;
    std::shared_ptr<VideoSource> m_sink;
};

}
