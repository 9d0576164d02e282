#pragma once

#include "src/rtl/self_allocate.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/playable.h"
#include "src/zel/updatable.h"

#include <cstdint>
#include <memory>

namespace zel {

class BitmapImageDecoder;
class ImageDecoder;

/// A timed sequence of frames that a facet can show. Once bound to a decoder
/// it is updated on the render thread every frame and advances by its frame
/// delay while it plays; the other operations run on whichever thread drives
/// the image. The image takes no lock.
class KAV_EXPORT Image : public IPlayable, public Updatable, public kav::self_allocate {
public:
    Image() = default;
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    ~Image() override;

    void play() override;
    void pause() override;
    /// Pauses; the current frame stays.
    void stop() override;
    /// Always 0: an image has no play position of its own.
    std::int64_t position() override;
    std::uint64_t duration() override;
    long current_frame() override;
    long total_frames() override;

    /// Keeps the decoder, shows its frame 0 and registers for per-frame updates.
    /// The result has no meaning.
    virtual int bind(std::shared_ptr<ImageDecoder> decoder);
    /// Forgets size, type and frame counts and turns looping off.
    virtual void destroy();
    /// The frame at index, or the current frame for all ones; empty past the last frame.
    virtual std::shared_ptr<Image> frame(std::uint64_t index) = 0;
    /// Appends the frames of other, shared.
    virtual bool add_frame(std::shared_ptr<Image> other) = 0;
    /// Selects frame n modulo the frame count.
    virtual bool set_current_frame(unsigned long n) = 0;
    virtual bool seek_next_frame() = 0;

    long width() const { return m_width; }
    long height() const { return m_height; }
    bimage_type type() const { return m_type; }

protected:
    /// Advances the animation by the time passed since the last frame switch.
    void update(std::uint64_t time) override;
    /// Shows the current pixels on whatever displays the image; the base shows nothing.
    virtual void update_texture();
    /// Every seek of an image is absolute, whatever the origin.
    virtual std::int64_t get_abs_time(std::int64_t position, seek_whence origin);

    long m_width = 0;
    long m_height = 0;
    bimage_type m_type {};
    long m_total_frames = 0;
    long m_current_frame = 0;
    long m_duration = 0;
    long m_frame_delay = 0;
    std::uint64_t m_last_switch = 0;
    std::shared_ptr<ImageDecoder> m_decoder;

    // The decoder base fills in the timing of the image it decodes into.
    friend class BitmapImageDecoder;
};

}
