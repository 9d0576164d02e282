#include "src/rm/render_object_factory.h"

#include "src/rm/animation.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/rm/flash.h"
#include "src/rm/image.h"
#include "src/rm/camera.h"
#include "src/rm/lights.h"
#include "src/rm/mm_player.h"
#include "src/rm/motion.h"
#include "src/rm/group3d.h"
#include "src/rm/path3d.h"
#include "src/rm/visemes.h"
#include "src/rm/object3d.h"
#include "src/rm/plugin_object.h"
#include "src/rm/quicktime.h"
#include "src/rm/scene3d.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/text.h"
#include "src/rm/character.h"
#include "src/rm/viewport.h"

namespace rm {

namespace {

template <class Kind>
rmIRenderObjectEntry* make(plix::plixIMediaObject* media)
{
    return new Kind(media);
}

/// A sound: the player leaves any video of the file unshown.
rmIRenderObjectEntry* make_sound(plix::plixIMediaObject* media)
{
    auto* player = new rmMMPlayer(media);
    player->disable_video(true);
    return player;
}

}

std::map<std::uint16_t, render_object_maker>& render_object_kinds()
{
    static std::map<std::uint16_t, render_object_maker> kinds {
        { media_scene3d, &make<rmScene3D> },
        { media_lights, &make<rmLights> },
        { media_object3d, &make<rm3DObject> },
        { media_camera, &make<rmCamera> },
        { media_motion, &make<rmMotion> },
        { media_group3d, &make<rm3DGroup> },
        { media_path3d, &make<rmPath3D> },
        { media_visemes, &make<rmVisemes> },
        { media_image, &make<rmImage> },
        { media_animation, &make<rmAnimation> },
        { media_content_plugin, &make<rmPluginObject> },
        { media_video, &make<rmMMPlayer> },
        { media_sound, &make_sound },
        { media_sound_clip, &make_sound },
        { media_text, &make<rmText> },
        { media_browser, &make<rmBrowser> },
        { media_edit_control, &make<rmEditControl> },
        { media_flash, &make<rmFlash> },
        { media_quicktime, &make<rmQuickTime> },
        { media_character, &make<rmCharacter> },
        { media_viewport, &make<rmViewport> },
    };
    return kinds;
}

}
