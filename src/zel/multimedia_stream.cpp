/*
 * Implements the parts shared by the container streams that plug-ins supply, and picks the plug-in
 * for a given source. Playing and pausing only switch the paused flag.
 */
#include "src/zel/multimedia_stream.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/plugins.h"

#include <exception>

namespace zel {

MultiMediaStream::MultiMediaStream() = default;

// The tracks go before the source; by default m_source, declared after the lists, would be
// released first.
MultiMediaStream::~MultiMediaStream()
{
    m_videos.clear();
    m_audios.clear();
    m_source.reset();
}

void MultiMediaStream::update(std::uint64_t)
{
    for (Video& video : m_videos)
        video.get_texture();
}

bool MultiMediaStream::play()
{
    if (is_disable())
        return false;
    m_paused.store(false);
    return true;
}

void MultiMediaStream::pause()
{
    m_paused.store(true);
}

void MultiMediaStream::set_rect(long width, long height)
{
    for (Video& video : m_videos) {
        const auto [native_width, native_height] = video.get_original_size();
        // Given (-1, 360) and a first track of 640x480, width becomes 640 here, so the following
        // tracks are also set to 640x360.
        if (width == -1)
            width = native_width;
        if (height == -1)
            height = native_height;
        if (video.get_rect() != std::pair(width, height))
            video.set_rect(width, height);
    }
}

void MultiMediaStream::disable_video(bool)
{
}

void MultiMediaStream::disable_audio(bool)
{
}

std::shared_ptr<MultiMediaStream> MultiMediaStream::create(std::shared_ptr<kav::Stream> source)
{
    for (const stream_plugin& plugin : stream_plugins()) {
        if (!plugin.factory)
            continue;
        std::shared_ptr<MultiMediaStream> stream;
        // The source is passed as a copy of the pointer, so the next plug-in still has it if this
        // one declines or throws.
        kav::contained([&] { stream = plugin.factory(source); });
        if (stream)
            return stream;
    }
    return nullptr;
}

}
