#pragma once

#include "src/rm/object3d_slots.h"
#include "src/rm/visible_object.h"

namespace yarro3d {
class icollisionobject;
class igroup3d;
class iloadable;
class iobject3d;
class ivisibleobject;
}

namespace rm {

/// The render object of a 3D group media (type 0x211C): a group of the 3D
/// engine loaded from a scene file into the media's scene; its members move
/// with it and lead back to this render object through their user data.
/// Render thread only.
class KAV_EXPORT rm3DGroup final : public rmVisibleObject, public rm3DObjectSlots, public rmElementSlots {
public:
    explicit rm3DGroup(plix::plixIMediaObject* media);
    ~rm3DGroup() override;

    rmI3DObject* get_object3d() override { return this; }
    rmIElement* get_element() override { return this; }

    /// Makes a new engine group (destroying an earlier one), adds it to the
    /// media's scene and loads the group file the media names into it.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;

    /// The engine group; null before a load.
    yarro3d::igroup3d* group() const { return m_group; }

    rmVector GetPos() override;
    void PosChanged(const rmVector& position) override;
    rmVector GetScale() override;
    void ScaleChanged(const rmVector& scale) override;
    rmRotation GetRotation() override;
    void RotationChanged(const rmRotation& rotation) override;
    void refresh() override;

private:
    bool load_content();
    void forget_engine_group();

    yarro3d::iloadable* m_created = nullptr;
    yarro3d::igroup3d* m_group = nullptr;
    yarro3d::iobject3d* m_object = nullptr;
    yarro3d::icollisionobject* m_collision = nullptr;
    yarro3d::ivisibleobject* m_visible = nullptr;
};

}
