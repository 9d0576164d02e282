#pragma once

#include "src/rm/object3d_interface.h"
#include "src/rm/render_object.h"

#include <vector>

namespace yarro3d {
class ilight;
}

namespace rm {

/// The render object of the lights of a 3D scene (media type 0x2117): the
/// lights of a light file of the 3D engine, added to the scene the media
/// belongs to. Its 3D interface places nothing: the lights keep the places
/// their file gives them. Render thread only.
class KAV_EXPORT rmLights final : public rmRenderObject,
                                  public rmILoadable,
                                  public rmI3DObject,
                                  public rmIRenderObjectEntry {
public:
    explicit rmLights(plix::plixIMediaObject* media);
    /// Takes its lights out of the engine and destroys them.
    ~rmLights() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    rmILoadable* get_loadable() override { return this; }
    rmI3DObject* get_object3d() override { return this; }

    /// Loads the light file the media names into its scene; false, with a
    /// log line, when there is no name, no scene, no file or no light. A
    /// second load replaces the lights of the first.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;
    bool save(const wchar_t* name) override;

    /// The engine lights this object added, in load order.
    const std::vector<yarro3d::ilight*>& lights() const { return m_lights; }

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
    void reserved11() override;
    void MaterialChanged(int index) override;
    void MaterialMapChanged(int index, int slot) override;
    void MotionChanged() override;
    void doMotion(plix::plixIMediaObject* motion) override;
    void setMotion(plix::plixIMediaObject* motion, int value) override;
    void removeMotion(plix::plixIMediaObject* motion) override;
    bool reserved18(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;
    bool getIntersections(plix::plixIMediaObject*** list, int* count) override;
    bool getIntersectionsIn(plix::plixIMediaObject*** list, int* count) override;
    bool getIntersectionsOut(plix::plixIMediaObject*** list, int* count) override;
    void set_path_media(plix::plixIMediaObject* path, std::intptr_t unused) override;
    plix::plixIMediaObject* get_path_media() override;
    void reserved24(std::intptr_t a) override;
    void set_marks(const float* marks, int count) override;
    float current_mark() override;
    void set_speed(float speed) override;
    float progress() override;
    bool attach(plix::plixIMediaObject* target, const wchar_t* bone) override;
    bool reserved30(std::intptr_t a) override;
    bool reserved31(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;
    bool reserved32(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;

private:
    bool load_content();
    /// Takes the lights out of the lights library and destroys them.
    void remove_lights();

    std::vector<yarro3d::ilight*> m_lights;
};

}
