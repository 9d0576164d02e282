#pragma once

#include "src/rm/rotation_math.h"
#include "src/rm/visible_object.h"
#include "src/zel/facet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yarro3d {
class icamera;
class iscene;
class iviewport;
class ivisibleobject;
}

namespace rm {

class rmViewport;

/// What the scene manager asks of a viewport: the 3D object under a screen
/// point, where objects and points show on the screen, and which camera and
/// objects the view shows. Vectors are three doubles.
class rmIViewport3D {
public:
    /// The media of the 3D object under the point, or null. With a hit the
    /// world point goes to pick_point and the object's flags to flags, and for
    /// a mesh the hit's two texture coordinates to coordinates (each when not
    /// null); without one nothing is written. Shows and hides the objects'
    /// help texts as hints.
    virtual plix::plixIMediaObject* pick(const int point[2], rmVector* pick_point, int* flags,
        double coordinates[2]) = 0;                                                                  // 0
    /// The screen point of a 3D object's or character's position and the
    /// screen rectangle (left, top, right, bottom) of its bounds.
    virtual bool projection(plix::plixIMediaObject* media, int point[2], std::int32_t rectangle[4]) = 0; // 1
    /// The screen point of a world point; false without a camera.
    virtual bool to_screen(const rmVector* position, int point[2]) = 0;                              // 2
    /// Binds the camera the media names.
    virtual void camera_changed() = 0;                                                               // 3
    /// Takes the media's lists of shown and hidden objects into the view.
    virtual void objects_changed() = 0;                                                              // 4

protected:
    ~rmIViewport3D() = default;
};

/// The facet of a viewport in zel's layer: its render step draws the view.
class KAV_EXPORT yrmViewportFacetStub final : public zel::Facet {
public:
    explicit yrmViewportFacetStub(rmViewport* owner) : m_owner(owner) { }

    /// The viewport's view, while the facet is visible and has a viewport.
    void render(zel::RenderDevice& device) override;
    void forget_owner() { m_owner = nullptr; }

private:
    rmViewport* m_owner;
};

/// The render object of a viewport media (type 0x214): a rectangle placed in
/// zel's layers like a 2D element, through which a camera of the 3D engine
/// shows its scene. It picks objects under screen points, shows their help
/// texts as hints after a delay, projects objects and points to the screen
/// and tells the engine which objects the view shows or hides.
/// Render thread only.
class KAV_EXPORT rmViewport final : public rmVisibleObject, public rmIVisual, public rmIViewport3D {
public:
    /// Milliseconds over no object with a help text before a hint shows.
    static constexpr std::uint32_t hint_delay = 1000;

    explicit rmViewport(plix::plixIMediaObject* media);
    /// The facet leaves its layer, the camera is unbound and the engine
    /// viewport is destroyed.
    ~rmViewport() override;

    rmIVisual* get_visual() override { return this; }
    rmIViewport3D* get_viewport() override { return this; }
    /// The view is drawn from the facet's render step.
    void update(std::uint64_t) override { }

    /// Draws the camera's scene into the viewport's rectangle with the
    /// device's transforms and render states kept, then hands the device back
    /// in zel's 2D state.
    void render_view(zel::RenderDevice& device);

    /// The clock the hint delay reads (milliseconds, 32 bits); the system's
    /// timeGetTime unless set. Null restores it.
    void set_clock(std::function<std::uint32_t()> clock);

    yarro3d::iviewport* engine_viewport() const { return m_viewport; }
    const std::vector<yarro3d::ivisibleobject*>& hidden_objects() const { return m_hidden; }
    const std::vector<yarro3d::ivisibleobject*>& shown_objects() const { return m_shown; }

    void on_topleft_change() override;
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    std::pair<long, long> get_native_size() override { return { 0, 0 }; }
    void crop(long, long, long, long) override { }
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long, long) override { return -1; }
    bool copy_to_clipboard() override { return false; }
    zel::Facet* get_facet() override { return m_facet.get(); }

    plix::plixIMediaObject* pick(const int point[2], rmVector* pick_point, int* flags, double coordinates[2]) override;
    bool projection(plix::plixIMediaObject* media, int point[2], std::int32_t rectangle[4]) override;
    bool to_screen(const rmVector* position, int point[2]) override;
    void camera_changed() override;
    void objects_changed() override;

private:
    /// The scene the camera's object lies in; null without camera or scene.
    yarro3d::iscene* camera_scene(yarro3d::icamera* camera);
    void collect(plix::plixIMediaObject** media, std::vector<yarro3d::ivisibleobject*>& into, int depth);
    void hint(yarro3d::ivisibleobject* hit, yarro3d::icamera* camera, const int point[2]);

    yarro3d::iviewport* m_viewport = nullptr;
    std::shared_ptr<yrmViewportFacetStub> m_facet;
    yarro3d::ivisibleobject* m_hovered = nullptr;
    std::uint32_t m_hint_left = 0;
    int m_hint_x = 0;
    int m_hint_y = 0;
    std::string m_hint_text;
    std::vector<yarro3d::ivisibleobject*> m_hidden;
    std::vector<yarro3d::ivisibleobject*> m_shown;
    std::function<std::uint32_t()> m_clock;
};

}
