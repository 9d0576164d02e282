#pragma once

#include "src/rtl/lockable.h"
#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

class Facet;
class Texture;
class VideoStream;
struct video_format;

/// A video sink: owns the texture that a video stream's frames are copied
/// into and that a facet shows. Render devices make them (create_video_source).
class KAV_EXPORT VideoSource : public kav::self_allocate {
public:
    /// No stream, no texture, no size and no frame yet; a frame rate of 0.
    explicit VideoSource(const std::wstring& name);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;
    ~VideoSource() override;

    const std::wstring& name() const { return m_name; }
    long fps() const { return m_fps; }

protected:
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
