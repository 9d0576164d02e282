#include "src/rm/animation.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rtl/stream.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"

namespace rm {

rmAnimation::rmAnimation(plix::plixIMediaObject* media) : rmImage(media) { }

rmAnimation::~rmAnimation()
{
    if (m_bitmap)
        m_bitmap->attach(std::shared_ptr<zel::Facet>());
    m_frames.reset();
    m_stream.reset();
    m_resource.reset();
    m_bitmap.reset();
}

long rmAnimation::frame_rate(long frames, std::uint64_t duration)
{
    if (duration == 0)
        return 1;
    // In 64 bits: a 32-bit product overflows past 2,147 frames.
    const std::uint64_t product = static_cast<std::uint64_t>(frames) * 1'000'000u;
    return static_cast<long>(static_cast<double>(product / duration));
}

bool rmAnimation::load()
{
    const std::wstring name = source_name();
    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    if (name.empty() || !resources)
        return false;
    res::resIResource* found = nullptr;
    if (resources->get_resource(name.c_str(), &found, 0) != S_OK || !found)
        return false;
    std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
    if (!stream)
        return false;
    std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(stream, nullptr);
    if (!decoder || !count_picture(decoder.get()))
        return false;
    auto bitmap = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->get_image());
    if (!bitmap)
        return false;
    // Binding decodes the frames: a count the header left open is known only
    // then, and the page's budget holds the frames decoded.
    bitmap->bind(decoder);
    if (!count_picture(decoder.get()))
        return false;

    plix::plixIPlayback* playback = media->playback();
    if (m_bitmap)
        m_bitmap->attach(std::shared_ptr<zel::Facet>());
    m_resource = std::move(resource);
    m_stream = std::move(stream);
    m_bitmap = bitmap;
    m_frames = bitmap;
    m_frames->loop(playback && playback->loop());
    m_native_size = { bitmap->width(), bitmap->height() };

    long x = 0, y = 0, width = 0, height = 0, depth = 0;
    int alpha = 100;
    bool visible = true;
    if (plix::plixIPlacement* placement = media->placement()) {
        placement->top_left(&x, &y);
        depth = placement->depth();
        alpha = static_cast<int>(placement->opacity() * 100.0);
        visible = placement->visible();
        placement->size(&width, &height);
    }
    m_facet = make_facet(name);
    m_facet->set_topleft(x, y);
    m_facet->put_image(bitmap, true);
    m_facet->set_alpha(alpha);
    m_facet->set_visible(visible);
    bitmap->attach(m_facet);
    if (width == 0)
        width = bitmap->width();
    if (height == 0)
        height = bitmap->height();
    if (plix::plixIPlacement* placement = media->placement())
        placement->set_size(width, height);
    if (playback) {
        playback->set_frame_count(m_frames->total_frames());
        playback->set_frame_rate(frame_rate(m_frames->total_frames(), m_frames->duration()));
    }
    put_on_layer(depth);
    on_play_state_change();
    return true;
}

void rmAnimation::update(std::uint64_t)
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!m_frames || !playback || !playback->playing())
        return;
    const long current = m_frames->current_frame();
    if (current == m_last_frame)
        return;
    m_last_frame = current;
    playback->set_current_frame(m_last_frame);
    playback->frame_changed();
    if (m_last_frame >= m_frames->total_frames() - 1)
        playback->last_frame_reached();
}

void rmAnimation::on_play_state_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!m_frames || !playback)
        return;
    if (playback->playing())
        m_frames->play();
    else
        m_frames->pause();
}

long rmAnimation::seek_to(long frame)
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!m_frames || !playback)
        return -1;
    m_frames->seek_frame(frame);
    playback->set_current_frame(frame);
    return playback->frame_changed();
}

long rmAnimation::on_seek_frame()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    return seek_to(playback ? playback->requested_frame() : 0);
}

long rmAnimation::on_seek_time()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    // A fixed 100 ms a frame, whatever the reported frame rate.
    return seek_to(playback ? static_cast<long>(playback->requested_time() / 100u) : 0);
}

void rmAnimation::on_loop_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (m_bitmap && playback)
        m_bitmap->loop(playback->loop());
}

}
