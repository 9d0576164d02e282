#pragma once

// The media's 2D placement as the control kinds read it, and the facet
// operations they share.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plix {
class plixIMediaObject;
}
namespace zel {
class Facet;
}

namespace rm {

/// The placement's values; present is false (and the rest defaults) when the media has no placement.
struct MediaPlacement {
    bool present = false;
    long x = 0;
    long y = 0;
    long depth = 0;
    long width = 0;
    long height = 0;
    /// The opacity as a percentage.
    int alpha = 100;
    bool visible = true;
};

MediaPlacement read_media_placement(plix::plixIMediaObject* media);

/// Moves the facet to the layer of the depth (putting it on one when it is on none).
void put_facet_at_depth(const std::shared_ptr<zel::Facet>& facet, long depth);

/// The facet follows one value of the media's placement (nothing without a facet or a placement).
void follow_topleft(plix::plixIMediaObject* media, zel::Facet* facet);
void follow_depth(plix::plixIMediaObject* media, const std::shared_ptr<zel::Facet>& facet);
void follow_visible(plix::plixIMediaObject* media, zel::Facet* facet);
void follow_alpha(plix::plixIMediaObject* media, zel::Facet* facet);

/// How a player's size follows the media's placement: a side of 0 takes the player's native size,
/// which is written back to the placement; the player's own size reports go to the placement without
/// being followed back.
class SizeFollower {
public:
    /// Writes the player's size to the placement (nothing without one).
    void report(plix::plixIMediaObject* media, long width, long height);
    /// The size the player takes after the placement's size changed: nothing while a report of the
    /// player's own is being written or without a placement.
    std::optional<std::pair<long, long>> wanted(plix::plixIMediaObject* media,
        const std::function<std::pair<long, long>()>& native_size);

private:
    bool m_follow = true;
    bool m_reporting = false;
};

/// -1 where the facet is opaque at the point (relative to its top-left corner), 0 where it is (nearly)
/// transparent; -1 without a facet.
long facet_hit_test(const zel::Facet* facet, long x, long y);

}
