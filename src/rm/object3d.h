#pragma once

#include "src/rm/object3d_slots.h"
#include "src/rm/object_plugin.h"
#include "src/rm/visible_object.h"

#include <vector>

namespace yarro3d {
class icollisionobject;
class iloadable;
class iobjectslibrary;
class iobject3d;
class ivisibleobject;
}

namespace plix {
class plixIShadowSource;
}

namespace rm {

class rm3DObject;

/// A submesh's material as a 3D object hands it out. Colours are 32-bit words
/// with red in the low byte and blue in the third, as the scene manager reads
/// them, always opaque.
class rmIMaterial3D {
public:
    virtual std::uint32_t diffuse() = 0;                     // 0
    virtual std::uint32_t ambient() = 0;                     // 1
    virtual std::uint32_t specular() = 0;                    // 2
    virtual float power() = 0;                               // 3
    virtual std::uint32_t emissive() = 0;                    // 4
    /// The engine's diffuse alpha.
    virtual std::uint8_t alpha() = 0;                        // 5
    virtual int material_reserved6(std::intptr_t) = 0;       // 6

protected:
    ~rmIMaterial3D() = default;
};

/// The material of one submesh of a 3D object's first mesh, read from the
/// engine each time. Made and deleted by its 3D object.
class KAV_EXPORT rmMaterial3D final : public rmRenderObject, public rmIMaterial3D {
public:
    rmMaterial3D(rm3DObject* owner, int submesh);

    std::uint32_t diffuse() override;
    std::uint32_t ambient() override;
    std::uint32_t specular() override;
    float power() override;
    std::uint32_t emissive() override;
    std::uint8_t alpha() override;
    int material_reserved6(std::intptr_t) override { return 0; }

private:
    rm3DObject* m_owner;
    int m_submesh;
};

/// A number that stands for a render object in an engine object's user data
/// (key 1), which holds 32 bits; 0 for null. The number is given once and
/// never again, so a number left on an engine object finds nothing after its
/// render object went.
KAV_EXPORT int user_data_of(rmIRenderObject* object);
/// The render object of a number from user_data_of; null when it has gone.
KAV_EXPORT rmIRenderObject* render_object_of(int user_data);
/// Forgets the object's number; called when the object goes.
KAV_EXPORT void forget_user_data(rmIRenderObject* object);

/// The render object of a 3D object media (type 0x2118): a mesh object of the
/// 3D engine in the media's 3D scene, with its placement, visibility,
/// materials and texture maps, motions, links to other objects and bones,
/// contacts and marks. It hears the engine's notifications about its object
/// through an object plug-in. Render thread only.
class KAV_EXPORT rm3DObject : public rmVisibleObject,
                              public rm3DObjectSlots,
                              public rmIElement,
                              public rmIEngineNotified {
public:
    explicit rm3DObject(plix::plixIMediaObject* media);
    /// Deletes the material wrappers and detaches the plug-in; the base then
    /// destroys the engine object.
    ~rm3DObject() override;

    rmI3DObject* get_object3d() override { return this; }
    rmIElement* get_element() override { return this; }

    /// Makes the engine object (once), loads the media's source into it,
    /// attaches the content plug-ins and the notification plug-in, applies the
    /// media's state and adds the object to the media's scene.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;

    /// The engine's interfaces of the object; null before the first load.
    yarro3d::iobject3d* object() const { return m_object; }
    yarro3d::icollisionobject* collision() const { return m_collision; }
    yarro3d::ivisibleobject* visible() const { return m_visible; }

    rmVector GetPos() override;
    void PosChanged(const rmVector& position) override;
    rmVector GetScale() override;
    void ScaleChanged(const rmVector& scale) override;
    rmRotation GetRotation() override;
    void RotationChanged(const rmRotation& rotation) override;
    void VisibleChanged() override;
    void refresh() override;
    void TagChanged() override;
    void ShadowChanged() override;
    rmIMaterial3D* get_material(int index) override;
    void MaterialChanged(int index) override;
    void MaterialMapChanged(int index, int slot) override;
    void MotionChanged() override;
    void doMotion(plix::plixIMediaObject* motion) override;
    void setMotion(plix::plixIMediaObject* motion, int value) override;
    void removeMotion(plix::plixIMediaObject* motion) override;
    bool getIntersections(plix::plixIMediaObject*** list, int* count) override;
    bool getIntersectionsIn(plix::plixIMediaObject*** list, int* count) override;
    bool getIntersectionsOut(plix::plixIMediaObject*** list, int* count) override;
    plix::plixIMediaObject* get_path_media() override { return m_path_media; }
    void set_marks(const float* marks, int count) override;
    float current_mark() override;
    bool attach(plix::plixIMediaObject* target, const wchar_t* bone) override;
    bool reserved30(std::intptr_t) override { return true; }
    bool reserved31(std::intptr_t, std::intptr_t, std::intptr_t) override { return true; }
    bool reserved32(std::intptr_t, std::intptr_t, std::intptr_t) override { return true; }

    long focus() override { return 0; }
    void element_reserved1() override { }
    /// Makes the object pickable or not as the media's button is enabled.
    void on_enabled_change() override;
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

    /// Finished actions to the motions' media, a collision and the marks
    /// passed since the last notification to the media.
    void engine_notification(std::intptr_t first, std::intptr_t second) override;
    /// Kind 0 goes to action_finished, kind 3 to action_started.
    virtual void finished_action(int kind, int motion);
    virtual void action_finished(int motion);
    virtual void action_started(int motion);

    /// The marks start again: the previous progress becomes 100.0 and no mark
    /// fired last.
    void reset_marks();

protected:
    /// How a kind's load makes its engine object: the object itself, and the
    /// kind's name in the load's log lines.
    virtual yarro3d::iloadable* create_engine_object(yarro3d::iobjectslibrary* objects);
    virtual const char* kind_name() const { return "3DObject"; }
    /// Told once the engine object was made and queried, before it loads.
    virtual void engine_object_made(yarro3d::iloadable*) { }
    /// True: the content plug-ins are collected before the engine object is
    /// made and not attached to it.
    virtual bool plugins_first() const { return false; }
    /// Told once the loaded object joined its scene.
    virtual void loaded_into_scene() { }

    /// The previous progress takes the current one.
    void take_progress() { m_previous_progress = progress(); }

    plix::plixIMediaObject* m_path_media = nullptr;

private:
    bool load_content();
    bool contacts(int which, plix::plixIMediaObject*** list, int* count);
    /// Casts the shadows of one source: once without a light media, else once
    /// per engine light of its lights render object that throws one.
    void cast_shadow(plix::plixIShadowSource* source);
    /// The engine object's plug-in support; null without one.
    yarro3d::ipluginsupport* plugin_support();

    yarro3d::iobject3d* m_object = nullptr;
    yarro3d::icollisionobject* m_collision = nullptr;
    std::vector<plix::plixIMediaObject*> m_contacts[3];
    std::vector<rmMaterial3D*> m_materials;
    yarro3d::iloadable* m_created = nullptr;
    yarro3d::ivisibleobject* m_visible = nullptr;
    int m_last_mark = -1;
    std::vector<float> m_marks;
    float m_previous_progress = 0.0f;
    rmObjectPlugin* m_listener = nullptr;
};

}
