#pragma once

#include "src/zel/algebra.h"

#include <string>
#include <utility>

namespace zel {

class Layer;
class RenderDevice;
class notification_event;

/// The base of everything a layer draws. It carries a world transform that
/// drawables apply while they are rotated.
class KAV_EXPORT Renderable {
public:
    virtual void render(RenderDevice& device) = 0;
    /// Whether other lies behind this one, so that this one is drawn over it.
    virtual bool is_deep(const Renderable& other) const = 0;
    /// Turns the transform by angle (radians) about axis through centre, on top of what it holds.
    virtual void set_rotate(vec3 axis, vec3 centre, float angle);
    /// Stops applying the transform; it keeps its value for the next set_rotate.
    virtual void cancel_rotate();
    /// Told when the render device was lost (code 0) or restored (code 1).
    virtual void on_notification(const notification_event* event);

protected:
    Renderable() = default;
    Renderable(const Renderable&) = default;
    Renderable& operator=(const Renderable&) = default;
    virtual ~Renderable();

public:
    mat4 matrix;
    bool rotating = false;
};

/// The unit of 2D composition: a screen-aligned rectangle in screen pixels
/// (origin at the top left) on a layer of a given depth. Layers hold facets
/// weakly; whoever made a facet keeps it alive. A facet's layer writes its
/// depth and its order within the layer.
///
/// No lock guards a facet: it is changed by the thread that drives the scene
/// and drawn on the render thread.
class KAV_EXPORT Facet : public Renderable {
public:
    /// A visible facet of size 0 at (0, 0), on no layer.
    Facet() = default;
    Facet(const Facet&) = default;
    Facet& operator=(const Facet&) = default;

    /// True when other lies behind: a larger depth, or the same depth and an earlier place in the layer.
    bool is_deep(const Renderable& other) const override;
    ~Facet() override;
    /// Releases the facet's device resources; it draws nothing until it gets new ones.
    virtual void free_resources();
    /// The facet's own window; null for facets without one.
    virtual void* get_window();
    // Called after the matching change.
    virtual void on_topleft_change() { }
    virtual void on_size_change() { }
    virtual void on_visible_change() { }
    /// Called by the layer after it placed the facet.
    virtual void on_depth_change() { }

    void set_topleft(long x, long y);
    /// (top, left), top first.
    std::pair<long, long> get_topleft() const { return { _top, _left }; }
    long get_top() const { return _top; }
    long get_left() const { return _left; }
    void set_size(long w, long h);
    void set_width(long w);
    void set_height(long h);
    std::pair<long, long> get_size() const { return { _width, _height }; }
    long get_width() const { return _width; }
    long get_height() const { return _height; }
    void set_visible(bool visible);
    bool get_visible() const { return _visible; }
    /// The depth of the layer that holds the facet; -1 while on none.
    long get_depth() const { return _depth; }
    /// The facet's place in its layer's drawing order.
    long get_order() const { return _order; }
    /// Whether the visible facet covers the point, all four edges included.
    bool is_inside(int x, int y) const;

protected:
    friend class Layer;

    std::wstring _name = L"noname";
    bool _visible = true;
    long _top = 0;
    long _left = 0;
    long _width = 0;
    long _height = 0;
    long _depth = -1;
    long _order = 0;
};

}
