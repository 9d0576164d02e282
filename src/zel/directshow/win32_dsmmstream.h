#pragma once

// zel's built-in multimedia stream: any audio and video the DirectShow
// filters split and decode. The media bytes enter the graph through the
// StreamReader source; decoded video and audio pass sample grabbers whose
// callbacks feed zel's sub-streams, and end in null renderers.

#include "platform/dshow/dshow.h"
#include "platform/com/com_ptr.h"
#include "src/zel/multimedia_stream.h"

#include <memory>

namespace kav {
class Stream;
}

namespace DirectShow {

/// Runs on the thread that opened it, which has COM initialised; the
/// grabbers' callbacks run on the graph's streaming threads.
class KAV_EXPORT DSMultiMediaStream final : public zel::MultiMediaStream {
public:
    DSMultiMediaStream();
    /// Stops a playing graph, then releases the graph before the tracks.
    ~DSMultiMediaStream() override;

    /// Builds the graph and the tracks; every failure is an exception.
    bool initialize(std::shared_ptr<zel::MultiMediaStream> self, std::shared_ptr<kav::Stream> source) override;
    bool play() override;
    void pause() override;
    /// Stops the graph, waiting at most 5 s for it.
    virtual void stop();

    std::int64_t tell() const override;
    /// Origin 0 absolute, 1 relative, 2 back from the end; a no-op for the
    /// current position. A playing or paused graph is stopped for the jump and
    /// goes back to its state; the audio queued before the jump is dropped.
    /// Answers the position landed on (seek_frames its frame), not where a
    /// graph playing again has got to by the time the answer is read.
    std::int64_t seek(std::int64_t position, int origin) override;
    std::int64_t tell_frames() const override;
    std::int64_t seek_frames(std::int64_t frame, int origin) override;

    /// Average length of one frame in 100 ns units; -1 without a frame count.
    double frame_duration() const { return m_frame_duration; }

private:
    void release_all();
    /// Pauses a stopped graph until the frame at the position reached the
    /// grabbers, then stops it again.
    void cue();

    com::ComPtr<IBaseFilter> m_video_grabber;
    com::ComPtr<ISampleGrabber> m_video_control;
    com::ComPtr<IBaseFilter> m_audio_grabber;
    com::ComPtr<ISampleGrabber> m_audio_control;
    com::ComPtr<IFilterGraph2> m_graph;
    com::ComPtr<IMediaControl> m_control;
    com::ComPtr<IMediaEventEx> m_events;
    com::ComPtr<IMediaSeeking> m_seeking;
    com::ComPtr<IBaseFilter> m_source_filter;
    double m_frame_duration = -1.0;
};

/// The factory of the stream list's built-in entry: a stream over the source,
/// empty when DirectShow cannot play it. std::bad_alloc passes through.
KAV_EXPORT std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source);

}
