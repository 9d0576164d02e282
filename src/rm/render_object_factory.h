#pragma once

#include <cstdint>
#include <map>

namespace plix {
class plixIMediaObject;
}

namespace rm {

class rmIRenderObjectEntry;

/// Makes the render object of one kind for the media object; null when none could be made.
using render_object_maker = rmIRenderObjectEntry* (*)(plix::plixIMediaObject* media);

/// The render-object kinds by media type, one row per kind. A type without a
/// row has no class. Read on the render thread; rows change only while no
/// frame runs.
KAV_EXPORT std::map<std::uint16_t, render_object_maker>& render_object_kinds();

}
