#include "src/rm/render_object_factory.h"

#include "src/rm/animation.h"
#include "src/rm/image.h"
#include "src/rm/plugin_object.h"
#include "src/rm/render_manager_interface.h"

namespace rm {

namespace {

template <class Kind>
rmIRenderObjectEntry* make(plix::plixIMediaObject* media)
{
    return new Kind(media);
}

}

std::map<std::uint16_t, render_object_maker>& render_object_kinds()
{
    static std::map<std::uint16_t, render_object_maker> kinds {
        { media_image, &make<rmImage> },
        { media_animation, &make<rmAnimation> },
        { media_content_plugin, &make<rmPluginObject> },
    };
    return kinds;
}

}
