#include "src/zel/video_stream.h"

#include "src/rtl/rect.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"

#include <utility>

namespace zel {

VideoStream::VideoStream(std::weak_ptr<MultiMediaStream> owner)
    : MediaSubStream(std::move(owner))
{
}

VideoStream::~VideoStream()
{
    if (VideoSource* sink = std::exchange(m_sink, nullptr))
        sink->connect(nullptr);
}

int VideoStream::get_type() const
{
    return static_cast<int>(m_format.kind);
}

void VideoStream::connect(VideoSource* sink)
{
    // The old sink finds this stream already unlinked and does not call back.
    if (VideoSource* old = std::exchange(m_sink, nullptr))
        old->connect(nullptr);
    if (sink)
        sink->connect(this);
}

bool VideoStream::read(std::shared_ptr<Texture> target, long width, long height, std::uint64_t& start,
    std::uint64_t& stop, bool force)
{
    if (!m_new_frame.load() && !force)
        return false;
    start = m_frame_start;
    stop = m_frame_stop;
    m_new_frame.store(false);
    if (!m_frame || !target)
        return false;
    // The target that is the frame texture holds the frame already.
    if (target == m_frame)
        return true;
    const kav::Rect destination(0, 0, static_cast<int>(width), static_cast<int>(height));
    return target->copy_from(m_frame, nullptr, &destination);
}

}
