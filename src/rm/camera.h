#pragma once

#include "src/rm/object3d_slots.h"
#include "src/rm/visible_object.h"

namespace yarro3d {
class icamera;
class iloadable;
}

namespace rm {

/// What the scene manager tells a camera of its media's changes.
class rmICamera3D {
public:
    /// Takes the media's field of view into the camera's perspective.
    virtual void fov_changed() = 0;                                                // 0
    /// Turns the camera to the media's target.
    virtual void target_changed() = 0;                                             // 1
    /// The camera's controlled-object interface when the media's controller
    /// media has a render object; null otherwise.
    virtual void* controller_changed() = 0;                                        // 2

protected:
    ~rmICamera3D() = default;
};

/// The render object of a camera media (type 0x2116): an engine camera made
/// with the render object and loaded from the media's camera file. Viewports
/// bind it; it leaves every viewport before it goes. Render thread only.
class KAV_EXPORT rmCamera final : public rmVisibleObject,
                                  public rm3DObjectSlots,
                                  public rmElementSlots,
                                  public rmICamera3D {
public:
    explicit rmCamera(plix::plixIMediaObject* media);
    /// Unbinds the camera from every viewport.
    ~rmCamera() override;

    rmI3DObject* get_object3d() override { return this; }
    rmIElement* get_element() override { return this; }
    rmICamera3D* get_camera() override { return this; }

    /// Loads the camera file the media names and reports the camera's target
    /// and field of view back to the media.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;

    /// The engine camera; null when the engine could not make one.
    yarro3d::icamera* camera() const { return m_camera; }

    rmVector GetPos() override;
    void PosChanged(const rmVector& position) override;
    rmVector GetScale() override { return { 1, 1, 1 }; }
    rmRotation GetRotation() override { return { 0, 0, 0, 1 }; }
    bool reserved30(std::intptr_t) override { return true; }
    bool reserved32(std::intptr_t, std::intptr_t, std::intptr_t) override { return true; }

    void fov_changed() override;
    void target_changed() override;
    void* controller_changed() override;

private:
    bool load_content();
    yarro3d::icamera* m_camera = nullptr;
    yarro3d::iloadable* m_created = nullptr;
};

}
