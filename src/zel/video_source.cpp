/*
 * Links a sink to a video stream and keeps a texture of the sink's size that the stream's frames
 * are copied into. Connecting takes over the stream's format and sizes the sink, which makes the
 * texture; asking for the texture later makes it if it is still absent and pulls in a waiting
 * frame. Resizing or replacing the texture forces a copy, so the new one does not wait for the
 * next frame.
 */
#include "src/zel/video_source.h"

#include "src/zel/facet.h"
#include "src/zel/frag_texture.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/texture.h"
#include "src/zel/video_stream.h"
#include "src/zel/zel_context.h"

namespace zel {

VideoSource::VideoSource(const std::wstring& name)
    : m_name(name)
{
}

VideoSource::~VideoSource()
{
    if (VideoStream* stream = std::exchange(m_stream, nullptr))
        stream->connect(nullptr);
    // The manager is looked up only when there is a texture to hand over; without a manager the
    // texture is simply released.
    if (std::shared_ptr<TextureManager> manager = m_texture ? zelContext::instance().texture_manager : nullptr)
        manager->keep_frame_texture(std::move(m_texture));
}

void VideoSource::connect(VideoStream* stream)
{
    // Each side clears its own link before it calls the other, so the pair
    // of calls ends after one round.
    if (VideoStream* old = std::exchange(m_stream, nullptr))
        old->connect(nullptr);
    // Unlinking clears the format but leaves the size and the texture, so get_texture goes on
    // returning the last picture.
    if (!stream) {
        m_format = nullptr;
        m_pixel_type = 0;
        return;
    }
    // A stream feeds one sink at a time, so another sink that holds it is unlinked on both sides
    // first.
    if (stream->m_sink && stream->m_sink != this)
        stream->connect(nullptr);
    m_stream = stream;
    stream->m_sink = this;
    m_format = stream->get_format();
    m_pixel_type = static_cast<long>(m_format->pixel_type);
    // Comes last because it needs the format for the size, the pixel type for the texture and the
    // stream for the first copy. If the size is unchanged it returns early and the existing
    // texture stays.
    set_rect(-1, -1);
}

std::shared_ptr<Texture> VideoSource::make_texture(long pixel_type) const
{
    std::shared_ptr<TextureManager> manager = zelContext::instance().texture_manager;
    if (!manager || m_width <= 0 || m_height <= 0 || pixel_type == 0)
        return nullptr;
    return manager->create(L"VideoSource", m_width, m_height, pixel_type, texture_2d, 0, 0, 1.0f, 1);
}

std::shared_ptr<Texture> VideoSource::get_texture()
{
    kav::lock_it guard(m_lock);
    if (!m_stream)
        return m_texture;
    if (!m_texture) {
        if (m_pixel_type == 0 && m_format)
            m_pixel_type = static_cast<long>(m_format->pixel_type);
        m_texture = make_texture(m_pixel_type);
        // Tried only when a 24-bit texture could not be made; m_pixel_type keeps the stream's own
        // type.
        if (!m_texture && m_pixel_type == bimage_r8g8b8)
            m_texture = make_texture(bimage_x8r8g8b8);
    }
    // While the facet draws the frames from its fragments (a stream larger
    // than the view), nothing shows this texture: it is not filled, scaled,
    // with every frame, and takes the waiting frame once that ends.
    if (m_texture && !drawn_from_fragments())
        m_stream->read(m_texture, m_width, m_height, m_frame_start, m_frame_stop, false);
    return m_texture;
}

std::shared_ptr<Texture> VideoSource::get_texture_for_frame()
{
    {
        kav::lock_it guard(m_lock);
        std::shared_ptr<TextureManager> manager = zelContext::instance().texture_manager;
        if (!m_texture && m_stream && manager) {
            if (m_pixel_type == 0 && m_format)
                m_pixel_type = static_cast<long>(m_format->pixel_type);
            // The inner scope releases the lock before get_texture takes it again. If nothing was
            // kept for this size and type, get_texture makes a texture itself.
            m_texture = manager->take_frame_texture(m_width, m_height, m_pixel_type);
        }
    }
    return get_texture();
}

bool VideoSource::drawn_from_fragments() const
{
    std::shared_ptr<FragTexture> fragments = m_facet ? m_facet->get_frag() : nullptr;
    return fragments && fragments->is_stream() && fragments->used();
}

void VideoSource::set_texture(std::shared_ptr<Texture> texture)
{
    m_texture = std::move(texture);
    if (m_texture && m_stream)
        m_stream->read(m_texture, m_width, m_height, m_frame_start, m_frame_stop, true);
}

void VideoSource::set_rect(long width, long height)
{
    // Without a format, -1 stays as it is, and make_texture then gives no texture.
    if (m_format) {
        if (width == -1)
            width = static_cast<long>(m_format->width);
        if (height == -1)
            height = static_cast<long>(m_format->height);
    }
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    // This replaces the old texture even when none can be made; get_texture tries again on a later
    // call while a stream is linked.
    m_texture = make_texture(m_pixel_type);
    if (m_stream && m_texture)
        m_stream->read(m_texture, m_width, m_height, m_frame_start, m_frame_stop, true);
}

}
