#pragma once

#include "src/rm/image.h"

#include <memory>

namespace kav {
class Stream;
}
namespace res {
class resIResource;
}
namespace zel {
class BitmapImage;
class Image;
}

namespace rm {

/// The render object of a multi-frame picture: zel steps the frames by itself;
/// every frame the render manager calls update, which tells the media of a
/// new frame and of reaching the last one. It reports the frame count and
/// rate, and follows the media's play, seek and loop requests.
class KAV_EXPORT rmAnimation final : public rmImage, public rmIPlayable {
public:
    explicit rmAnimation(plix::plixIMediaObject* media);
    /// Detaches the frames from the facet before the facet goes.
    ~rmAnimation() override;

    rmIPlayable* get_playable() override { return this; }
    void update(std::uint64_t microseconds) override;

    /// Shows the animation of the media's source; false, leaving the object as
    /// it was, when there is no source, resource, stream, decoder or picture.
    bool load() override;
    bool copy_to_clipboard() override { return false; }

    void on_play_state_change() override;
    long on_seek_frame() override;
    long on_seek_time() override;
    void on_loop_change() override;
    void playable_reserved4(std::intptr_t, std::intptr_t) override { }
    long playable_reserved5() override { return 0; }

    /// Frames per second as reported: frames x 1,000,000 / duration in
    /// microseconds, 1 for a duration of 0.
    static long frame_rate(long frames, std::uint64_t duration);

private:
    long seek_to(long frame);

    std::shared_ptr<zel::Image> m_frames;
    std::shared_ptr<kav::Stream> m_stream;
    std::shared_ptr<res::resIResource> m_resource;
    std::shared_ptr<zel::BitmapImage> m_bitmap;
    long m_last_frame = -1;
};

}
