#include "src/rm/media_placement.h"

#include "outside/plix/plix_media_object.h"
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

}
