#pragma once

#include "src/rm/render_object.h"

#include <cstdint>

namespace yarro3d {
class iscene;
class iscenelibrary;
}

namespace rm {

/// The render object of a 3D scene (media type 0x115): the engine's scene kept
/// under the media object's address, advanced every frame. It hands out no
/// sub-interface: the scene is driven through the scene controller, the
/// viewports and the objects inside it. Render thread only.
class KAV_EXPORT rmScene3D final : public rmRenderObject, public rmIRenderObjectEntry {
public:
    /// Takes the engine's scene for the media object, made when missing; none
    /// without a 3D engine.
    explicit rmScene3D(plix::plixIMediaObject* media);
    /// Removes the scene from the engine's scene library.
    ~rmScene3D() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    /// Advances the scene by the milliseconds since the last step (0 at the
    /// first), counted on the low 32 bits of the elapsed microseconds.
    void update(std::uint64_t microseconds) override;

    yarro3d::iscene* scene() const { return m_scene; }

private:
    yarro3d::iscene* m_scene = nullptr;
    /// The library that made the scene: an engine made later knows nothing of it.
    yarro3d::iscenelibrary* m_library = nullptr;
    std::uint64_t m_last_step = ~std::uint64_t(0);
};

}
