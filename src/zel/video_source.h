#pragma once

#include "src/rtl/lockable.h"
#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zel {

class Facet;
class Texture;
class VideoStream;
struct video_format;

/// A video sink: owns the texture that a video stream's frames are copied
/// into and that a facet shows. Render devices make them (create_video_source).
///
/// get_texture takes the sink's lock (the render thread and the render
/// object's thread both ask); set_rect and set_texture are used from the
/// render object's thread only.
class KAV_EXPORT VideoSource : public kav::self_allocate {
public:
    /// No stream, no texture, no size and no frame yet; a frame rate of 0.
    explicit VideoSource(const std::wstring& name);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;
    /// Unlinks the stream and leaves the texture to the texture manager for
    /// the next sink of its size (TextureManager::keep_frame_texture).
    ~VideoSource() override;

    /// Unlinks the current stream and links the new one both ways, taking its
    /// format and pixel type and sizing the sink to the frames; null only unlinks.
    virtual void connect(VideoStream* stream);
    /// The texture, made on first need (a 24-bit sink falls back to a 32-bit
    /// texture), with a waiting frame copied in (not while the facet draws the
    /// frames from its fragments). Empty while no texture can be made.
    std::shared_ptr<Texture> get_texture();
    /// As get_texture, for a stream that loads a frame into the texture at
    /// once: a texture still to be made may be the one a sink of the same size
    /// and pixel type left (TextureManager::take_frame_texture).
    std::shared_ptr<Texture> get_texture_for_frame();
    /// Keeps the texture and, with a stream, copies the current frame into it at once.
    void set_texture(std::shared_ptr<Texture> texture);
    /// Sizes the sink, -1 taking the frame width or height; a new size gets a
    /// new texture holding the current frame.
    void set_rect(long width, long height);
    std::pair<long, long> get_rect() const { return { m_width, m_height }; }
    void set_facet(std::shared_ptr<Facet> facet) { m_facet = std::move(facet); }
    std::shared_ptr<Facet> facet() const { return m_facet; }
    long pixel_type() const { return m_pixel_type; }
    VideoStream* stream() const { return m_stream; }

    const std::wstring& name() const { return m_name; }
    long fps() const { return m_fps; }

protected:
    /// Whether the facet shows the stream's frames through its fragments.
    bool drawn_from_fragments() const;
    /// A plain texture of the sink's size in that pixel type; empty when it cannot be made.
    std::shared_ptr<Texture> make_texture(long pixel_type) const;

    /// Guards the texture.
    kav::lockable<kav::mutex> m_lock;
    std::shared_ptr<Facet> m_facet;
    std::wstring m_name;
    VideoStream* m_stream = nullptr;
    std::uint64_t m_frame_start = 0;
    std::uint64_t m_frame_stop = 0;
    long m_width = -1;
    long m_height = -1;
    long m_pixel_type = 0;
    long m_fps = 0;
    std::shared_ptr<Texture> m_texture;
    bool m_reserved = false;
    const video_format* m_format = nullptr;
};

}
