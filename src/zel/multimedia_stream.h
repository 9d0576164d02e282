#pragma once

#include "src/zel/media_stream.h"
#include "src/zel/media_track.h"
#include "src/zel/updatable.h"

#include <list>
#include <memory>

namespace kav {
class Stream;
}

namespace zel {

/// Timed audio and video read from one byte stream: the container of the
/// stream's audio and video tracks, advanced once per frame on the render
/// thread. Stream plug-ins make them from their CreateMMStream export.
class KAV_EXPORT MultiMediaStream : public Updatable,
                                    public MediaStream,
                                    public std::enable_shared_from_this<MultiMediaStream> {
public:
    MultiMediaStream();
    /// Releases the tracks and the source.
    ~MultiMediaStream() override;

    /// Pulls the newest decoded frame into each video track's sink texture.
    void update(std::uint64_t time) override;
    /// Reads the source and fills the track lists with tracks over sub-streams owned weakly by self.
    virtual bool initialize(std::shared_ptr<MultiMediaStream> self, std::shared_ptr<kav::Stream> source) = 0;
    /// False while disabled; otherwise clears the paused flag.
    virtual bool play();
    virtual void pause();
    /// Resizes the video tracks; -1 takes the track's native width or height,
    /// and the value so found stays for the following tracks.
    virtual void set_rect(long width, long height);
    virtual void disable_video(bool disabled);
    virtual void disable_audio(bool disabled);

    bool is_loop() const { return m_loop; }
    bool is_video_disable() const { return m_video_disabled; }
    bool is_audio_disable() const { return m_audio_disabled; }
    bool is_audio_present() const { return !m_audios.empty(); }
    bool is_video_present() const { return !m_videos.empty(); }
    std::list<Video>& get_video() { return m_videos; }
    std::list<Audio>& get_audio() { return m_audios; }

    /// Asks the stream plug-ins, in the order found, for a stream over the
    /// source and returns the first one given; empty when none takes the data.
    /// A plug-in that throws is traced and the next one asked.
    static std::shared_ptr<MultiMediaStream> create(std::shared_ptr<kav::Stream> source);

protected:
    std::list<Video> m_videos;
    std::list<Audio> m_audios;
    std::shared_ptr<kav::Stream> m_source;
    bool m_video_disabled = false;
    bool m_audio_disabled = false;
    bool m_loop = false;
};

}
