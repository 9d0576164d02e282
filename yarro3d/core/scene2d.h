#pragma once

// The 2D scene: the screen overlays of an engine (sprites, text objects,
// window-backed sprites) in layers of a signed order, a smaller order lying
// nearer the viewer.

#include "platform/d3d8/d3dx8math.h"
#include "platform/win32/windows.h"
#include "yarro3d/core/scene.h"

#include <cstdint>
#include <vector>

namespace yarro3d {

class KAV_EXPORT iscene2d {
public:
    /// Adds the object behind the interface to the layer of that order.
    virtual void add_sprite(ibase* object, int32_t order) = 0;
    virtual iscene* get_scene() = 0;
    /// Advances the objects of every layer below the topmost order.
    virtual void advance(uint32_t ms, uint32_t second) = 0;
    /// Draws the objects of the layers that relation selects around order
    /// (bits: 1 below, 2 equal, 4 above); each object once per frame. A frame
    /// ends with the renderer's frame counter (the engine's own device) or with
    /// the next advance (the host's device, where that counter stays 0).
    virtual void draw_layer(int ignored, int32_t order, int relation) = 0;

protected:
    ~iscene2d() = default;
};

/// What the 2D scene needs of a window-backed sprite (flag 0x40000) to
/// re-arrange the windows.
class KAV_EXPORT window_backed {
public:
    virtual HWND backing_window() = 0;
    /// A sprite in snapshot mode keeps its window's place.
    virtual bool in_snapshot_mode() = 0;

protected:
    ~window_backed() = default;
};

class KAV_EXPORT scene2d : public scene, public iscene2d {
public:
    /// Relation bits of collect, hit and draw_layer.
    static constexpr int below = 1;
    static constexpr int equal = 2;
    static constexpr int above = 4;

    struct layer {
        int32_t order = 0;
        std::vector<visible_object_base*> objects;
    };

    explicit scene2d(scene_library* library = nullptr, yarro3d::engine* owner = nullptr);
    /// Every object of every layer forgets the scene; the objects stay alive.
    ~scene2d() override;

    iscene2d* as_scene2d() override;
    /// Removes the object from the first layer that holds it.
    void detach_object(visible_object_base* object) override;

    void add_sprite(ibase* object, int32_t order) override;
    iscene* get_scene() override;
    void advance(uint32_t ms, uint32_t second) override;
    void draw_layer(int ignored, int32_t order, int relation) override;

    /// The layer of that order, made when there is none.
    layer* get_layer(int32_t order);
    /// Appends the objects of the selected layers, nearest last; false (adding
    /// nothing) when the relation selects no layer.
    bool collect(int32_t order, std::vector<visible_object_base*>& out, int relation);
    /// The nearest selected object that is shown and whose sprite is hit at (x, y).
    visible_object_base* hit(uint16_t x, uint16_t y, int32_t order, int relation);
    /// Renders and draws the objects, each once per frame.
    void draw_list(const std::vector<visible_object_base*>& objects);
    /// Brings the windows of the shown window-backed sprites to the top, nearest layer last.
    void collect_windowed_sprites();

    const std::vector<layer*>& layers() const { return m_layers; }
    const D3DXMATRIX& matrix() const { return m_matrix; }
    int rearranging() const { return m_rearranging; }
    /// The texel value of the last sprite hit.
    uint32_t picked_value() const { return m_picked_value; }
    void set_picked_value(uint32_t value) { m_picked_value = value; }

private:
    D3DXMATRIX m_matrix;
    std::vector<layer*> m_layers;
    int m_rearranging = 0;
    uint32_t m_picked_value = 0;
    /// How often advance ran; a frame ends with the renderer's frame counter or with an advance.
    uint32_t m_advances = 0;
    /// The objects drawn in the frame of that counter and advance count.
    uint32_t m_drawn_frame = UINT32_MAX;
    uint32_t m_drawn_advances = 0;
    std::vector<visible_object_base*> m_drawn_this_frame;
};

/// The 2D scene behind a scene interface, or null when it is a 3D scene.
KAV_EXPORT scene2d* scene2d_of(iscene* s);

} // namespace yarro3d
