#pragma once

// The 3D scene controller: one 3D scene at a time in a full-screen view, seen
// along one of six axes with a measuring grid or through the scene's own
// camera, with picking, a selection, markers for lights and cameras and the
// editing tools the scene manager drives through the control interface.

#include "platform/win32/windows.h"
#include "src/rm/dib_canvas.h"
#include "src/rtl/rect.h"
#include "yarro3d/core/box3d.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace plix {
class plixIMediaObject;
class plixIObjectResolver;
}
namespace yarro3d {
class icamera;
class iscene;
class itext;
class ivisibleobject;
class iviewport;
class irenderer;
}
namespace zel {
class BitmapImage;
class Facet;
class RenderMng;
}

namespace rm {

class rmEditHandle;
class rmIEditHandle;
class rmIRenderObject;
class rmI3DObject;

/// What the scene manager paints the canvas with: called with its user word
/// from paint_canvas, it takes the canvas's device context from
/// begin_canvas_paint and gives it back with end_canvas_paint.
using rmCanvasCallback = int (*)(std::uintptr_t user);

/// The controller as the scene manager drives it. Identifiers are the scene
/// manager's, resolved to media objects through its resolver; an identifier
/// it does not know makes the operation answer 0 or false.
class rmISceneControl {
public:
    virtual bool get_object_screen_position(int id, int* x, int* y) = 0;          // 0
    virtual bool move_object_to(int id, int x, int y) = 0;                         // 1
    virtual bool select(int id) = 0;                                               // 2
    virtual bool deselect(int id) = 0;                                             // 3
    virtual bool clear_selection() = 0;                                            // 4
    virtual bool set_view(int view) = 0;                                           // 5
    virtual bool drag(int* dx, int* dy) = 0;                                       // 6
    virtual bool begin_drag(int tool) = 0;                                         // 7
    virtual bool fit() = 0;                                                        // 8
    virtual bool reserved9() = 0;                                                  // 9
    virtual int hit_test_gizmo(int* x, int* y) = 0;                                // 10
    virtual bool set_axis(int axis) = 0;                                           // 11
    virtual bool set_selection_rect(int flag, int left, int top, int right, int bottom) = 0; // 12
    virtual bool set_highlight_rects(int flag, const RECT* rects, int count) = 0;  // 13
    virtual bool show_canvas(bool on) = 0;                                         // 14
    virtual HDC begin_canvas_paint() = 0;                                          // 15
    virtual bool end_canvas_paint() = 0;                                           // 16
    virtual bool set_canvas_callback(rmCanvasCallback callback, std::uintptr_t user) = 0; // 17
    virtual bool clear_canvas(const RECT* rect) = 0;                               // 18
    virtual int paint_canvas(const RECT* rect) = 0;                                // 19
    virtual bool get_viewport_rect(RECT* out) = 0;                                 // 20

protected:
    ~rmISceneControl() = default;
};

/// Views 0 to 5 look along a fixed axis through the controller's own
/// orthographic camera; view 6 looks through the scene's camera (or, without
/// one, the controller's). Render thread only; no lock.
class KAV_EXPORT rm3DSceneController final : private rmISceneControl {
public:
    static constexpr int own_camera_view = 6;
    /// The layers of the view and of the canvas: drawn after every other one.
    static constexpr long view_depth = static_cast<std::int32_t>(0x80000001u);
    static constexpr long canvas_depth = static_cast<std::int32_t>(0x80000000u);

    /// Makes the controller's camera and label through the current engine's
    /// objects library, and the view and canvas facets; layers come from the
    /// render manager.
    explicit rm3DSceneController(zel::RenderMng& layers);
    rm3DSceneController(const rm3DSceneController&) = delete;
    rm3DSceneController& operator=(const rm3DSceneController&) = delete;
    ~rm3DSceneController();

    /// Fits the camera in use to the scene bounds along the current view.
    void fit_camera();
    void reserved1() { }
    /// A different scene (or none) forgets the colours, the selection and the markers.
    void set_current_scene(rmIRenderObject* scene);
    bool set_view(int view) override;
    int get_view() const { return m_view; }
    /// The view facet's drawing.
    void render();
    /// The media object under the screen point: a handle's owner when a handle
    /// is hit nearer than the scene's object; null for nothing.
    plix::plixIMediaObject* pick(int x, int y);
    rmIRenderObject* get_current_scene() const { return m_scene_object; }
    bool get_screen_position(plix::plixIMediaObject* media, int* x, int* y);
    /// Moves the object in the view's plane so that it shows at (x, y),
    /// written to its media's "position".
    bool move_to_screen_position(plix::plixIMediaObject* media, int x, int y);
    void draw_overlays();
    rmISceneControl* get_control() { return this; }
    void set_resolver(void* resolver);

    void show_view();
    void hide_view();
    bool view_shown() const { return m_view_shown; }

    // The state the tools and the tests read.
    yarro3d::icamera* own_camera() const { return m_camera; }
    /// The controller's camera, or in view 6 the scene's own when it has one.
    yarro3d::icamera* camera_in_use() const;
    const std::set<yarro3d::ivisibleobject*>& selection() const { return m_selection; }
    plix::plixIMediaObject* active_object() const { return m_active; }
    rmIEditHandle* active_marker() const;
    /// The handle of an engine light or camera; the target handle of a camera's eye handle.
    rmEditHandle* marker_of(const void* engine_object) const;
    rmEditHandle* target_of(const rmEditHandle* eye) const;
    std::size_t marker_count() const { return m_markers.size() + m_targets.size(); }
    /// The colour an object got in the orthographic views; 0 for none yet.
    std::uint32_t colour_of(yarro3d::ivisibleobject* object) const;
    /// Scene bounds grown by the markers' boxes.
    _box3d scene_bounds();
    /// The grid's step for an orthographic width, and the blends of its lines.
    static float grid_step(float ortho_width);
    static std::uint32_t fine_colour(float ortho_width, float step);
    static std::uint32_t coarse_colour(float ortho_width, float step);
    std::shared_ptr<zel::Facet> view_facet() const { return m_view_facet; }
    std::shared_ptr<zel::Facet> canvas_facet() const { return m_canvas_facet; }
    bool canvas_shown() const { return m_canvas_shown; }
    int hot_axis() const { return m_hot_axis; }
    int axis() const { return m_axis; }
    float gizmo_size() const { return m_gizmo_size; }
    /// The gizmo's six boxes in its own frame for a size: the x, y and z axes,
    /// then the xy, yz and xz planes.
    static std::array<_box3d, 6> gizmo_boxes(float size);
    /// At most this many highlight rectangles are kept.
    static constexpr int max_highlights = 4096;
    /// The canvas image's pixel type: 32-bit ARGB.
    static constexpr long canvas_pixel_type = 0x10000009;

    // The control interface, for callers that hold the controller itself.
    rmISceneControl& control() { return *this; }

private:
    bool get_object_screen_position(int id, int* x, int* y) override;
    bool move_object_to(int id, int x, int y) override;
    bool select(int id) override;
    bool deselect(int id) override;
    bool clear_selection() override;
    bool drag(int* dx, int* dy) override;
    bool begin_drag(int tool) override;
    bool fit() override;
    bool reserved9() override;
    int hit_test_gizmo(int* x, int* y) override;
    bool set_axis(int axis) override;
    bool set_selection_rect(int flag, int left, int top, int right, int bottom) override;
    bool set_highlight_rects(int flag, const RECT* rects, int count) override;
    bool show_canvas(bool on) override;
    HDC begin_canvas_paint() override;
    bool end_canvas_paint() override;
    bool set_canvas_callback(rmCanvasCallback callback, std::uintptr_t user) override;
    bool clear_canvas(const RECT* rect) override;
    int paint_canvas(const RECT* rect) override;
    bool get_viewport_rect(RECT* out) override;

    yarro3d::iscene* scene() const;
    /// The engine's current viewport; null without one.
    static yarro3d::iviewport* current_viewport();
    /// The active object's 3D interface; null without one.
    rmI3DObject* active_3d() const;
    /// Where the gizmo stands and how it is turned: the drag marker's place,
    /// else the active object's place and rotation; false with neither.
    bool gizmo_frame(CalVector& origin, CalQuaternion& rotation) const;
    /// A world point on the screen through the camera in use.
    bool screen_point(const CalVector& point, float& x, float& y) const;
    /// The world size of one pixel across and up in the orthographic camera in use.
    bool pixel_size(float& across, float& upward) const;
    void draw_gizmo(yarro3d::irenderer* renderer, yarro3d::icamera* camera, yarro3d::iviewport* viewport);
    plix::plixIMediaObject* resolve(int id) const;
    /// Makes handles for the lights and cameras of the current scene that
    /// have none, and drops those whose engine object left the scene.
    void update_markers();
    void clear_markers();
    /// The engine objects a select or deselect of the media acts on.
    std::vector<yarro3d::ivisibleobject*> engine_objects_of(plix::plixIMediaObject* media) const;
    void draw_grid(yarro3d::irenderer* renderer, yarro3d::iviewport* viewport);
    void draw_objects(yarro3d::irenderer* renderer);
    /// The view's looking-along and up vectors; view 6 takes view 0's.
    CalVector view_direction() const;
    CalVector view_up() const;
    /// The screen's right in the world for the camera in use.
    CalVector screen_right() const;

    int m_view = own_camera_view;
    rmIRenderObject* m_scene_object = nullptr;
    plix::plixIObjectResolver* m_resolver = nullptr;
    plix::plixIMediaObject* m_active = nullptr;
    rmEditHandle* m_active_marker = nullptr;
    rmEditHandle* m_drag_marker = nullptr;
    zel::RenderMng& m_layers;
    yarro3d::icamera* m_camera = nullptr;
    /// The interface the objects library destroys the camera through.
    void* m_camera_base = nullptr;
    std::map<yarro3d::ivisibleobject*, std::uint32_t> m_colours;
    std::set<yarro3d::ivisibleobject*> m_selection;

    struct DragStart {
        CalVector position;
        CalVector scale;
        CalQuaternion rotation;
        CalVector eye;
        CalVector target;
        float ortho_width = 0;
        float ortho_height = 0;
    } m_start;
    int m_tool = 0;
    float m_gizmo_size = 50;
    int m_axis = 4;
    int m_hot_axis = 0;
    yarro3d::itext* m_label = nullptr;

    bool m_selection_shown = false;
    RECT m_selection_rect {};
    bool m_highlights_shown = false;
    std::vector<RECT> m_highlights;

    /// Each engine light and camera to its handle; each eye handle to its target handle.
    std::map<const void*, std::unique_ptr<rmEditHandle>> m_markers;
    std::map<const rmEditHandle*, std::unique_ptr<rmEditHandle>> m_targets;

    std::shared_ptr<zel::Facet> m_view_facet;
    bool m_view_shown = false;
    bool m_canvas_shown = false;
    std::shared_ptr<zel::Facet> m_canvas_facet;
    std::shared_ptr<zel::BitmapImage> m_canvas_image;
    kav::Rect m_canvas_rect = kav::Rect(0, 0, 0, 0);
    rmDibCanvas m_canvas;
    rmCanvasCallback m_canvas_callback = nullptr;
    std::uintptr_t m_canvas_user = 0;
};

}
