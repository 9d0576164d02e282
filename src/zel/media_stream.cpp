/*
 * Supplies the defaults that concrete streams override: lengths come from stored members, while
 * positions and seeks answer 0 until a derived class implements them.
 */
#include "src/zel/media_stream.h"

#include "src/zel/multimedia_stream.h"

namespace zel {

MediaStream::~MediaStream() = default;

bool MediaStream::is_play() const
{
    return m_mode != mode_disabled && !m_paused.load();
}

std::int64_t MediaStream::size() const
{
    return m_size;
}

std::int64_t MediaStream::tell() const
{
    return 0;
}

std::int64_t MediaStream::seek(std::int64_t, int)
{
    return 0;
}

std::int64_t MediaStream::size_frames() const
{
    return m_size_frames;
}

std::int64_t MediaStream::tell_frames() const
{
    return 0;
}

std::int64_t MediaStream::seek_frames(std::int64_t, int)
{
    return 0;
}

std::int64_t MediaStream::size_ms() const
{
    const std::int64_t length = size();
    return length <= 0 ? length : length / 10000;
}

MediaSubStream::MediaSubStream(std::weak_ptr<MultiMediaStream> owner)
    : m_owner(std::move(owner))
{
}

MediaSubStream::~MediaSubStream() = default;

int MediaSubStream::get_type() const
{
    return 0;
}

// The returned pointer owns nothing, so the container is held through m_owner_pin instead; that
// pin stays empty if the weak reference has already expired.
std::shared_ptr<MediaSubStream> MediaSubStream::make_shared_pointer()
{
    m_owner_pin = m_owner.lock();
    return std::shared_ptr<MediaSubStream>(this, &MediaSubStream::null_checked_deleter);
}

}
