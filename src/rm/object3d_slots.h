#pragma once

// Empty bodies of the 3D interface and of the element interface, for the 3D
// kinds that answer only a few of their slots.

#include "src/rm/object3d_interface.h"
#include "src/rm/visual_interfaces.h"

namespace rm {

/// Every slot answers 0, 0.0, false, null or nothing; a kind overrides the
/// slots it has a use for.
class rm3DObjectSlots : public rmI3DObject {
public:
    rmVector GetPos() override { return {}; }
    void PosChanged(const rmVector&) override { }
    rmVector GetScale() override { return {}; }
    void ScaleChanged(const rmVector&) override { }
    rmRotation GetRotation() override { return {}; }
    void RotationChanged(const rmRotation&) override { }
    void VisibleChanged() override { }
    void refresh() override { }
    void TagChanged() override { }
    void ShadowChanged() override { }
    rmIMaterial3D* get_material(int) override { return nullptr; }
    void reserved11() override { }
    void MaterialChanged(int) override { }
    void MaterialMapChanged(int, int) override { }
    void MotionChanged() override { }
    void doMotion(plix::plixIMediaObject*) override { }
    void setMotion(plix::plixIMediaObject*, int) override { }
    void removeMotion(plix::plixIMediaObject*) override { }
    bool reserved18(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
    bool getIntersections(plix::plixIMediaObject***, int*) override { return false; }
    bool getIntersectionsIn(plix::plixIMediaObject***, int*) override { return false; }
    bool getIntersectionsOut(plix::plixIMediaObject***, int*) override { return false; }
    void set_path_media(plix::plixIMediaObject*, std::intptr_t) override { }
    plix::plixIMediaObject* get_path_media() override { return nullptr; }
    void reserved24(std::intptr_t) override { }
    void set_marks(const float*, int) override { }
    float current_mark() override { return 0.0f; }
    void set_speed(float) override { }
    float progress() override { return 0.0f; }
    bool attach(plix::plixIMediaObject*, const wchar_t*) override { return false; }
    bool reserved30(std::intptr_t) override { return false; }
    bool reserved31(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
    bool reserved32(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }

protected:
    ~rm3DObjectSlots() = default;
};

/// An element interface whose slots do nothing; slot 9 answers false.
class rmElementSlots : public rmIElement {
public:
    long focus() override { return 0; }
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

protected:
    ~rmElementSlots() = default;
};

}
