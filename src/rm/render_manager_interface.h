#pragma once

// The render manager as the scene manager calls it, from context slot 1.
// Operations are told by position.

#include "platform/win32/wintypes.h"

#include <cstdint>

namespace plix {
class plixIMediaObject;
}

namespace rm {

class rmRotationMath;
class rmISceneControl;

/// Failure of a render-manager operation: a media object without a render
/// object, a render object the manager does not hold, a type without a class.
inline constexpr HRESULT E_RM_NO_CLASS = static_cast<HRESULT>(0xC1F401F0);

/// Media types the render manager itself looks at.
inline constexpr std::uint16_t media_scene3d = 0x115;
inline constexpr std::uint16_t media_sound = 0x11B;
inline constexpr std::uint16_t media_content_plugin = 0x308;
inline constexpr std::uint16_t media_sound_clip = 0xD01;
inline constexpr std::uint16_t media_composition = 0x12FA;
inline constexpr std::uint16_t media_image = 0x1301;
inline constexpr std::uint16_t media_text = 0x1304;
inline constexpr std::uint16_t media_animation = 0x1B02;
inline constexpr std::uint16_t media_video = 0x1B03;
inline constexpr std::uint16_t media_lights = 0x2117;
inline constexpr std::uint16_t media_camera = 0x2116;
inline constexpr std::uint16_t media_object3d = 0x2118;
inline constexpr std::uint16_t media_motion = 0x119;
inline constexpr std::uint16_t media_group3d = 0x211C;
inline constexpr std::uint16_t media_path3d = 0x120;
inline constexpr std::uint16_t media_visemes = 0x11E;
inline constexpr std::uint16_t media_character = 0x211A;
inline constexpr std::uint16_t media_viewport = 0x214;

/// Four doubles that the manager answers with zeros.
struct rmInfo {
    double values[4];
};

/// Called on the render thread during the scene manager's update, or while the
/// render loop is paused; takes no lock.
class rmIRenderManager {
public:
    /// Makes the render object of the media object's type, stores it in the
    /// media object and keeps it. E_INVALIDARG for null, E_RM_NO_CLASS for a
    /// type without a class.
    virtual HRESULT create_render_object(plix::plixIMediaObject* media) = 0;  // 0
    /// Destroys the media object's render object and clears the media's pointer.
    virtual HRESULT destroy_render_object(plix::plixIMediaObject* media) = 0; // 1
    /// Always false.
    virtual bool get_flag() = 0;                                              // 2
    /// Four zeros whatever the arguments.
    virtual rmInfo get_info(std::uint32_t first, std::uint32_t second) = 0;   // 3
    /// Owned by the manager.
    virtual rmRotationMath* get_rotation_math() = 0;                          // 4
    /// Always 0; nothing changes.
    virtual HRESULT set_image_value(plix::plixIMediaObject* media, int value) = 0; // 5
    /// Loads every render object again, in creation order.
    virtual void reload_all() = 0;                                            // 6
    /// 0 no 3D view, 1 a 3D view, 2 a 3D view with picking.
    virtual bool set_3d_mode(int mode) = 0;                                   // 7
    /// False unless the media object is a 3D scene.
    virtual bool set_current_scene3d(plix::plixIMediaObject* media) = 0;      // 8
    /// The address of the media object the 3D view picks at the point in
    /// mode 2; 0 otherwise.
    virtual std::intptr_t pick(int x, int y) = 0;                             // 9
    /// The 3D scene controller's control interface; null without one.
    virtual rmISceneControl* get_scene_control() = 0;                         // 10
    /// Hands the scene manager's identifier resolver to the 3D scene controller.
    virtual int set_controller_value(void* resolver) = 0;                     // 11

protected:
    ~rmIRenderManager() = default;
};

}
