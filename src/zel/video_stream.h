#pragma once

#include "src/zel/media_format.h"
#include "src/zel/media_stream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zel {

class Texture;
class VideoSource;

/// An elementary video stream. The implementation decodes into the frame
/// texture and raises the new-frame flag; the connected sink copies the frame
/// out on the render thread through read. The implementation guards the
/// frame texture's hand-over.
class KAV_EXPORT VideoStream : public MediaSubStream {
public:
    explicit VideoStream(std::weak_ptr<MultiMediaStream> owner = {});
    /// Disconnects the sink.
    ~VideoStream() override;

    int get_type() const override;
    /// Links the stream and the sink both ways, unlinking the previous sink; null only unlinks.
    virtual void connect(VideoSource* sink);
    /// When a new frame waits, or force is set: hands out the frame's times and
    /// stretches the frame texture into (0, 0)-(width, height) of the target.
    /// False when nothing was read or copied.
    virtual bool read(std::shared_ptr<Texture> target, long width, long height, std::uint64_t& start,
        std::uint64_t& stop, bool force);

    const video_format* get_format() const { return &m_format; }
    VideoSource* sink() const { return m_sink; }

protected:
    friend class VideoSource;

    video_format m_format;
    VideoSource* m_sink = nullptr;
    std::shared_ptr<Texture> m_frame;
    std::shared_ptr<Texture> m_second_frame;
    std::uint64_t m_frame_start = 0;
    std::uint64_t m_frame_stop = 0;
    std::atomic<bool> m_new_frame { false };
    std::uint32_t m_impl_words[5] {};
    std::shared_ptr<void> m_impl_object;
};

}
