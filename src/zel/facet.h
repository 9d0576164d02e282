#pragma once

#include "src/rtl/rect.h"
#include "src/zel/algebra.h"
#include "src/zel/color.h"

#include <memory>
#include <string>
#include <utility>

namespace zel {

class BitmapImage;
class FragTexture;
class Layer;
class Texture;
class VertexBuffer;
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
/// (origin at the top left) on a layer of a given depth, drawn as a quad of
/// four vertices that shows a texture, or a part of it, tinted by a colour,
/// faded by the colour's alpha and cut by an alpha mask. Layers hold facets
/// weakly; whoever made a facet keeps it alive. A facet's layer writes its
/// depth and its order within the layer. Images larger than the display are
/// shown through the facet's fragment texture.
///
/// No lock guards a facet: it is changed by the thread that drives the scene
/// and drawn on the render thread. Copies share the vertex buffer, the
/// textures and the fragment texture, which still serves the first facet.
class KAV_EXPORT Facet : public Renderable {
public:
    /// A visible facet of size 0 at (0, 0), on no layer, with a quad made by the
    /// context's render device (none without a device: such a facet draws nothing).
    Facet();
    Facet(const Facet&) = default;
    Facet& operator=(const Facet&) = default;

    /// Draws the quad with the texture; nothing while invisible, without texture or without quad.
    void render(RenderDevice& device) override;
    /// render, for a layer that draws plain facets in a row: alpha blending is
    /// switched only where this facet needs it other than blending says it is,
    /// and left as the draw needed it, written back to blending; the layer
    /// switches it off after the row.
    void render_in_row(RenderDevice& device, bool& blending);
    /// True when other lies behind: a larger depth, or the same depth and an earlier place in the layer.
    bool is_deep(const Renderable& other) const override;
    ~Facet() override;
    /// Sets the colour's alpha to a percentage (clamped to 0 to 100) of 255.
    virtual void set_alpha(int percent);
    /// Releases the facet's device resources; it draws nothing until it gets new ones.
    virtual void free_resources();
    /// The facet's own window; null for facets without one.
    virtual void* get_window();
    /// The alpha (0 to 255) at a point relative to the facet's top-left corner,
    /// scaled by the colour's alpha; 0 for a facet of no size and for points
    /// outside the image shown. The alpha mask is not consulted.
    virtual long test_alpha(long x, long y) const;
    /// Puts the texture's used area on the clipboard as a bitmap.
    virtual bool copy_to_clipboard() const;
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
    /// What the facet shows, for diagnostics; "noname" unless a maker named it.
    const std::wstring& get_name() const { return _name; }
    /// Names what the facet shows, for diagnostics.
    void set_name(const std::wstring& name) { _name = name; }
    /// The facet's place in its layer's drawing order.
    long get_order() const { return _order; }
    /// Whether the visible facet covers the point, all four edges included.
    bool is_inside(int x, int y) const;
    /// Accepted and ignored.
    void horizontal_stretch(float) { }
    void vertical_stretch(float) { }
    /// Bit 2 stretches the texture's width, bit 1 its height, over the facet at the next texture coordinates.
    void set_texture_sizing(long bits) { _sizing = bits; }
    long get_texture_sizing() const { return _sizing; }
    void set_bkg_color(const ColorT& colour);
    const ColorT& get_color() const { return _color; }
    std::shared_ptr<Texture> get_texture() const { return _smp_texture; }
    std::shared_ptr<FragTexture> get_frag() const { return _smp_frag; }
    bool is_cropped() const { return _cropped; }
    /// Texture coordinates of the top-left and bottom-right corners.
    void get_uv(float& u0, float& v0, float& u1, float& v1) const;

    /// Shows the texture, sized to its content when resize is true, uncropped.
    /// Ignored while a stream feeds the fragment texture.
    void put_texture(std::shared_ptr<Texture> texture, bool resize);
    /// Shows the image: through the fragment texture when it is larger than the display, else in a texture of its own.
    void put_image(std::shared_ptr<BitmapImage> image, bool resize);
    /// Swaps in a texture of the same size, changing nothing else; refused in fragment mode.
    void refresh_texture(std::shared_ptr<Texture> texture);
    /// Shows only that part of the texture (in texture pixels).
    void crop(long x, long y, long w, long h);
    void crop(const kav::Rect& rect);
    void crop_rect(kav::Rect& rect) const;
    void clear_crop();
    /// Cuts the facet by the mask's alpha in the second texture stage; an empty mask removes it.
    void set_alpha_mask(std::shared_ptr<BitmapImage> mask);

protected:
    friend class Layer;
    friend class FragTexture;

    /// Texture coordinates from the crop, the texture's used size and the sizing bits.
    void calc_uv();
    /// Rewrites the quad from position, size, texture coordinates and colour,
    /// and says the stage changed.
    void update_vertex_buffer();
    /// The quad's vertices as the facet stands, without saying the stage changed.
    void write_vertices();

    std::wstring _name = L"noname";
    long _sizing = 0;
    bool _visible = true;
    long _top = 0;
    long _left = 0;
    long _width = 0;
    long _height = 0;
    float _u0 = 0.0f;
    float _v0 = 0.0f;
    float _u1 = 1.0f;
    float _v1 = 1.0f;
    ColorT _color { 255, 255, 255, 255 };
    long _depth = -1;
    long _order = 0;
    long _crop_x = 0;
    long _crop_y = 0;
    long _crop_w = 0;
    long _crop_h = 0;
    std::shared_ptr<VertexBuffer> _smp_vertices;
    std::shared_ptr<Texture> _smp_texture;
    std::shared_ptr<Texture> _smp_alpha_mask;
    std::shared_ptr<FragTexture> _smp_frag;
    bool _vertices_dirty = false;
    bool _cropped = false;
};

}
