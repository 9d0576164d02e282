#include "src/rm/media_placement.h"

#include "src/interfaces/plix_media_object.h"
#include "src/zel/facet.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

namespace rm {

MediaPlacement read_media_placement(plix::plixIMediaObject* media)
{
    MediaPlacement placement;
    plix::plixIPlacement* source = media ? media->placement() : nullptr;
    if (!source)
        return placement;
    placement.present = true;
    source->top_left(&placement.x, &placement.y);
    placement.depth = source->depth();
    source->size(&placement.width, &placement.height);
    placement.alpha = static_cast<int>(source->opacity() * 100.0);
    placement.visible = source->visible();
    return placement;
}

void put_facet_at_depth(const std::shared_ptr<zel::Facet>& facet, long depth)
{
    if (zel::RenderMng* manager = zel::zelContext::instance().render_manager; manager && facet)
        manager->set_facet_depth(facet, depth);
}

void follow_topleft(plix::plixIMediaObject* media, zel::Facet* facet)
{
    const MediaPlacement placement = read_media_placement(media);
    if (facet && placement.present)
        facet->set_topleft(placement.x, placement.y);
}

void follow_depth(plix::plixIMediaObject* media, const std::shared_ptr<zel::Facet>& facet)
{
    const MediaPlacement placement = read_media_placement(media);
    if (facet && placement.present)
        put_facet_at_depth(facet, placement.depth);
}

void follow_visible(plix::plixIMediaObject* media, zel::Facet* facet)
{
    const MediaPlacement placement = read_media_placement(media);
    if (facet && placement.present)
        facet->set_visible(placement.visible);
}

void follow_alpha(plix::plixIMediaObject* media, zel::Facet* facet)
{
    const MediaPlacement placement = read_media_placement(media);
    if (facet && placement.present)
        facet->set_alpha(placement.alpha);
}

long facet_hit_test(const zel::Facet* facet, long x, long y)
{
    if (!facet)
        return -1;
    return facet->test_alpha(x, y) <= 10 ? 0 : -1;
}

void SizeFollower::report(plix::plixIMediaObject* media, long width, long height)
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!placement)
        return;
    const bool follow = m_follow;
    const bool reporting = m_reporting;
    m_follow = false;
    m_reporting = true;
    placement->set_size(width, height);
    m_follow = follow;
    m_reporting = reporting;
}

std::optional<std::pair<long, long>> SizeFollower::wanted(plix::plixIMediaObject* media,
    const std::function<std::pair<long, long>()>& native_size)
{
    const MediaPlacement placement = read_media_placement(media);
    if (!m_follow || !placement.present)
        return std::nullopt;
    long width = placement.width;
    long height = placement.height;
    if (!m_reporting && (width == 0 || height == 0)) {
        const std::pair<long, long> native = native_size();
        if (width == 0)
            width = native.first;
        if (height == 0)
            height = native.second;
        m_reporting = true;
        media->placement()->set_size(width, height);
        m_reporting = false;
    }
    return std::make_pair(width, height);
}

}
