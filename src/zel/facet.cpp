/*
 * Draws a textured rectangle, the facet, and keeps its quad in step with position, size, crop,
 * colour and picture. Setters change the fields and rewrite the four vertices through
 * update_vertex_buffer; render_in_row then draws them. A picture comes either from one plain
 * texture, with coordinates from calc_uv, or from the fragment texture when that is in use, which
 * supplies its own size, view and coordinates. In fragment mode a changed crop waits for the next
 * draw to reach the quad. A facet without a texture or a vertex buffer is skipped when drawing.
 */
#include "src/zel/facet.h"

#include "src/rtl/boundary.h"
#include "src/rtl/trace.h"
#include "src/zel/clipboard.h"
#include "src/zel/frag_texture.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/pixel_type.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/vertex_buffer.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zel {

namespace {

/// A vertex of the quad: position, colour, texture coordinates (format 0x122).
struct FacetVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
// 12 bytes of position, 4 of colour and 8 of texture coordinates. The device reads the buffer by
// facet_vertex_format, so fields, their order and the format must change together.
static_assert(sizeof(FacetVertex) == 24);

constexpr long facet_vertex_format = vertex_position | vertex_color | vertex_texture;

// Null while the context is not initialised, so callers have to test the result before using it.
std::shared_ptr<RenderDevice> context_device()
{
    return zelContext::is_init() ? zelContext::instance().device : nullptr;
}

std::shared_ptr<TextureManager> context_textures()
{
    return zelContext::is_init() ? zelContext::instance().texture_manager : nullptr;
}

kav::Rect device_view()
{
    std::shared_ptr<RenderDevice> device = context_device();
    return device ? device->get_view_rect() : kav::Rect(0, 0, 0, 0);
}

}

Renderable::~Renderable() = default;

void Renderable::set_rotate(vec3 axis, vec3 centre, float angle)
{
    // To the centre, turn, and back: the turn is applied once, on top of the transform held.
    rotating = true;
    mat4 to_centre;
    to_centre.set_translation(vec3(-centre.x, -centre.y, -centre.z));
    mat4 rotation;
    rotation.set_rot(angle, axis);
    mat4 back;
    back.set_translation(centre);
    matrix = back * rotation * to_centre * matrix;
    mark_stage_changed();
}

// Clears the flag only; the matrix keeps the turns that set_rotate has multiplied into it.
void Renderable::cancel_rotate()
{
    rotating = false;
    mark_stage_changed();
}

void Renderable::on_notification(const notification_event*)
{
}

// Without a device the facet is still made, but has no quad and draws nothing. A new quad is
// zeroed, so it covers no area until the first write of the vertices.
Facet::Facet() : _smp_frag(std::make_shared<FragTexture>(this))
{
    if (std::shared_ptr<RenderDevice> device = context_device()) {
        _smp_vertices = device->create_vertexbuffer(facet_vertex_format, 4, 0);
        if (_smp_vertices) {
            if (void* memory = _smp_vertices->lock()) {
                std::memset(memory, 0, _smp_vertices->get_ver_num() * _smp_vertices->get_ver_size());
                _smp_vertices->unlock();
            }
        }
    }
}

Facet::~Facet()
{
    _name.clear();
    if (_smp_frag) {
        // The fragment texture points back at its facet and may be shared. A sole owner empties
        // it; otherwise the back pointer is cleared, but only if it still names this facet, since
        // another one may have taken it over.
        if (_smp_frag.use_count() == 1)
            _smp_frag->reset();
        else if (_smp_frag->facet() == this)
            _smp_frag->set_fc(nullptr); // copies go on without this facet
    }
    _smp_frag.reset();
    _smp_alpha_mask.reset();
    _smp_texture.reset();
    _smp_vertices.reset();
}

// A smaller depth is deeper; at equal depth the larger order is. So depth 1 is deeper than depth
// 2, and of two facets at depth 1, order 5 is deeper than order 3. Both objects must be facets, as
// the cast is unchecked.
bool Facet::is_deep(const Renderable& other) const
{
    const auto& facet = static_cast<const Facet&>(other);
    if (_depth == facet._depth)
        return facet._order < _order;
    return _depth < facet._depth;
}

void Facet::render(RenderDevice& device)
{
    bool blending = false;
    render_in_row(device, blending);
    if (blending)
        device.set_state(RenderDevice::state_alpha_blend, 0);
}

// `blending` carries the device's blend state from one facet to the next, so that the state is set
// only where it changes. The caller starts a row with false and blending off, and switches it off
// after the last facet if the flag is still true, as render does.
void Facet::render_in_row(RenderDevice& device, bool& blending)
{
    // A stream replaces the image and the texture from its own thread under
    // the hand-over lock; this draw reads and draws them under it too.
    std::unique_lock<std::mutex> handover;
    if (_smp_frag && _smp_frag->is_stream())
        handover = _smp_frag->hold();
    // The flag is set by crop and clear_crop in fragment mode. Writing the quad here, before the
    // texture is fetched, lets several crops between two frames cost one write.
    if (_vertices_dirty) {
        _vertices_dirty = false;
        update_vertex_buffer();
    }
    if (_smp_frag && _smp_frag->used()) {
        if (!_smp_frag->is_stream()) {
            if (_smp_frag->ndupdate())
                _smp_frag->get_tex(_smp_texture);
        } else {
            // The stream's picture is marked as it comes, not this quad each frame.
            write_vertices();
            _smp_frag->set_updated(true);
        }
    }
    // Without its quad (freed, or made without a device) the device would draw whatever vertices it holds.
    if (!_visible || !_smp_texture || !_smp_vertices)
        return;

    const auto alpha_pixels = [this] {
        const long type = _smp_texture->pixel_type();
        return type == pixel_a8r8g8b8 || type == pixel_a1r5g5b5;
    };
    // Any one source of transparency is enough: a colour alpha below 255, a mask, or a texture
    // format with an alpha channel.
    const bool blend = _color.a < 255 || _smp_alpha_mask || alpha_pixels();
    if (blend != blending) {
        device.set_state(RenderDevice::state_alpha_blend, blend ? 1 : 0);
        blending = blend;
    }
    if (_smp_alpha_mask) {
        device.set_texture(1, _smp_alpha_mask);
        device.set_state(RenderDevice::state_alpha_mask, 1);
    }
    // A failed draw loses this facet's frame only.
    kav::contained([&] {
        device.set_texture(0, _smp_texture);
        device.set_vertex(0, _smp_vertices);
        device.render_primitive(prim_triangle_strip, 0, 2);
    });
    // Stands outside the contained draw, so the mask state is taken back after a failed draw too
    // and does not reach the next facet.
    if (_smp_alpha_mask)
        device.set_state(RenderDevice::state_alpha_mask, 0);
}

void Facet::set_alpha(int percent)
{
    percent = std::clamp(percent, 0, 100);
    // The fraction is cut off: 50 percent gives 127.5 and so 127, while 100 gives exactly 255. An
    // unchanged value returns early and does not mark the stage.
    const long alpha = static_cast<long>(percent * 255.0 / 100.0);
    if (alpha == _color.a)
        return;
    _color.a = alpha;
    update_vertex_buffer();
}

// Drops the picture, the mask and the quad together. Until there is a vertex buffer again,
// render_in_row returns before drawing and write_vertices does nothing.
void Facet::free_resources()
{
    mark_stage_changed();
    _smp_alpha_mask.reset();
    _smp_texture.reset();
    _smp_vertices.reset();
    if (_smp_frag)
        _smp_frag->reset();
}

void* Facet::get_window()
{
    return nullptr;
}

// Takes a point relative to the facet's corner and scales it into the crop: with width 200, crop
// width 100 and crop x 10, x = 50 looks at texel 50 * 100 / 200 + 10 = 35. A facet of no width or
// height answers 0, which also avoids the division by zero. With no picture at all the alpha
// starts at 255.
long Facet::test_alpha(long x, long y) const
{
    if (_width == 0 || _height == 0)
        return 0;
    const long tx = x * _crop_w / _width + _crop_x;
    const long ty = y * _crop_h / _height + _crop_y;
    long a = 255;
    if (_smp_frag && _smp_frag->used()) {
        a = _smp_frag->get_alpha(tx, ty);
    } else if (_smp_texture) {
        if (tx < 0 || ty < 0 || tx >= _smp_texture->real_width() || ty >= _smp_texture->real_height())
            return 0;
        a = _smp_texture->get_alpha(tx, ty);
    }
    // Scales by the facet's own alpha: a solid texel under colour alpha 127 gives 255 * 127 / 256
    // = 126. At 255 the step is skipped, or a solid texel would come out as 254.
    if (_color.a < 255)
        a = a * _color.a / 256;
    return a;
}

bool Facet::copy_to_clipboard() const
{
    if (!_smp_texture)
        return false;
    Clipboard clipboard(true);
    clipboard.erase();
    std::shared_ptr<BitmapImage> image = _smp_texture->read_image(0, 0, -1, -1);
    if (!image || !image->pixmap(0))
        return false;
    return clipboard.paste_img(image->pixmap(0), image->width(), image->height(), image->line_size(),
        static_cast<long>(image->type()));
}

void Facet::set_topleft(long x, long y)
{
    if (x == _left && y == _top)
        return;
    _left = x;
    _top = y;
    if (_smp_frag && _smp_frag->used())
        _smp_frag->OnPosChange();
    update_vertex_buffer();
    on_topleft_change();
}

void Facet::set_size(long w, long h)
{
    if (w == _width && h == _height)
        return;
    _width = w;
    _height = h;
    update_vertex_buffer();
    if (_smp_frag && _smp_frag->used())
        _smp_frag->OnPosChange();
    on_size_change();
}

void Facet::set_width(long w)
{
    if (w == _width)
        return;
    _width = w;
    if (_smp_frag && _smp_frag->used())
        _smp_frag->OnPosChange();
    update_vertex_buffer();
    on_size_change();
}

void Facet::set_height(long h)
{
    if (h == _height)
        return;
    _height = h;
    if (_smp_frag && _smp_frag->used())
        _smp_frag->OnPosChange();
    update_vertex_buffer();
    on_size_change();
}

void Facet::set_visible(bool visible)
{
    if (visible == _visible)
        return;
    _visible = visible;
    mark_stage_changed();
    on_visible_change();
}

bool Facet::is_inside(int x, int y) const
{
    // All four edges count as inside: left 10 with width 5 takes x from 10 to 15, so two adjoining
    // facets both claim the edge they share.
    return _visible && _top <= y && y <= _top + _height && _left <= x && x <= _left + _width;
}

void Facet::set_bkg_color(const ColorT& colour)
{
    _color = colour;
    update_vertex_buffer();
}

void Facet::get_uv(float& u0, float& v0, float& u1, float& v1) const
{
    u0 = _u0;
    v0 = _v0;
    u1 = _u1;
    v1 = _v1;
}

// Ignored while a stream supplies the picture. Null takes the texture away but leaves size and
// crop alone; any other texture resets the crop to the whole picture.
void Facet::put_texture(std::shared_ptr<Texture> texture, bool resize)
{
    if (_smp_frag && _smp_frag->is_stream())
        return;
    _smp_texture = std::move(texture);
    mark_stage_changed();
    if (!_smp_texture)
        return;
    // In fragment mode the texture's size is not the picture's, so the size is taken from the
    // fragment texture.
    const bool fragments = _smp_frag && _smp_frag->used();
    const long w = fragments ? _smp_frag->im_width() : _smp_texture->real_width();
    const long h = fragments ? _smp_frag->im_height() : _smp_texture->real_height();
    if (resize)
        set_size(w, h);
    _crop_x = 0;
    _crop_y = 0;
    _crop_w = w;
    _crop_h = h;
    // set_size may already have written the quad, but with the old coordinates, and it writes
    // nothing when the size is unchanged. Hence the second write once the new coordinates are
    // known.
    calc_uv();
    update_vertex_buffer();
}

void Facet::put_image(std::shared_ptr<BitmapImage> image, bool resize)
{
    if (!image)
        return;
    std::shared_ptr<Texture> texture;
    if (FragTexture::need_to_use(static_cast<int>(image->width()), static_cast<int>(image->height()))) {
        // The local starts as the texture now held; whatever set_image leaves in it goes on to
        // put_texture, where the fragment texture is asked for the picture's size.
        texture = _smp_texture;
        _smp_frag->set_image(image, texture);
    } else {
        // A facet that showed a large image leaves fragment mode, or it would go on showing that image.
        if (_smp_frag->used())
            _smp_frag->reset();
        if (std::shared_ptr<TextureManager> manager = context_textures())
            texture = manager->create_from_image(L"facet_texture", image, 0, 1.0f);
    }
    put_texture(texture, resize);
}

void Facet::refresh_texture(std::shared_ptr<Texture> texture)
{
    if (_smp_frag && _smp_frag->used()) {
        kav::tracef(__FILE__, __LINE__, "No refreshing when '_smp_frag' used!\n");
        return;
    }
    // Size, crop and coordinates stay as they are, so the new texture should have the dimensions
    // of the one it replaces.
    _smp_texture = std::move(texture);
    mark_stage_changed();
}

void Facet::crop(long x, long y, long w, long h)
{
    // Outside fragment mode the crop is stored and the quad rewritten at once. In fragment mode
    // the crop fields stay untouched: the view carries the crop, the image is loaded again for it,
    // and the quad follows at the next draw.
    const bool fragments = _smp_frag->used();
    if (!fragments) {
        _crop_x = x;
        _crop_y = y;
        _crop_w = w;
        _crop_h = h;
    }
    // The view takes edges, not a size: crop(10, 20, 30, 40) becomes the rectangle 10, 20, 40, 60.
    _smp_frag->set_view(kav::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w),
        static_cast<int>(y + h)));
    if (fragments && _smp_frag->image()) {
        _smp_frag->set_updated(false);
        _smp_frag->reset_image(_smp_texture);
    }
    if (!fragments) {
        calc_uv();
        update_vertex_buffer();
    } else {
        _vertices_dirty = true;
    }
    _cropped = true;
    mark_stage_changed();
}

void Facet::crop(const kav::Rect& rect)
{
    crop(rect.left, rect.top, rect.width(), rect.height());
}

void Facet::crop_rect(kav::Rect& rect) const
{
    rect = kav::Rect(static_cast<int>(_crop_x), static_cast<int>(_crop_y), static_cast<int>(_crop_x + _crop_w),
        static_cast<int>(_crop_y + _crop_h));
}

void Facet::clear_crop()
{
    _crop_x = 0;
    _crop_y = 0;
    _crop_w = _smp_texture ? _smp_texture->real_width() : 0;
    _crop_h = _smp_texture ? _smp_texture->real_height() : 0;
    _smp_frag->set_updated(false);
    const kav::Rect view = device_view();
    // Compared before set_view overwrites the old view. The device's view is also what tells
    // write_vertices that a fragment picture is not cropped.
    const bool view_changed = _smp_frag->view() != view;
    _smp_frag->set_view(view);
    // The fragment texture was made for the crop: the whole view needs one of its own size.
    if (view_changed && _smp_frag->used() && _smp_frag->image())
        _smp_frag->reset_image(_smp_texture);
    if (!_smp_frag->used()) {
        calc_uv();
        update_vertex_buffer();
    } else {
        _vertices_dirty = true;
    }
    _cropped = false;
    mark_stage_changed();
}

void Facet::set_alpha_mask(std::shared_ptr<BitmapImage> mask)
{
    mark_stage_changed();
    if (!mask) {
        _smp_alpha_mask.reset();
        return;
    }
    std::shared_ptr<TextureManager> manager = context_textures();
    std::shared_ptr<EnvIndepDriver> pixels = zelContext::instance().env_indep;
    if (!manager || !pixels)
        return;
    _smp_alpha_mask = manager->create(L"alpha_map", mask->width(), mask->height(), pixels->alpha_texture_type(),
        texture_2d, 0, 0, 1.0f, 1);
    if (!_smp_alpha_mask)
        return;
    const kav::Rect whole(0, 0, static_cast<int>(mask->width()), static_cast<int>(mask->height()));
    const kav::Rect destination = _smp_texture
        ? kav::Rect(0, 0, static_cast<int>(_smp_texture->real_width()), static_cast<int>(_smp_texture->real_height()))
        : kav::Rect(0, 0, static_cast<int>(_width), static_cast<int>(_height));
    _smp_alpha_mask->load_image(mask, &whole, &destination);
    _smp_alpha_mask->color_to_alpha();
}

// Coordinates are fractions of the allocated texture, while the crop is first limited to the real
// picture inside it. A picture 100 wide in a texture of 128 gives _u1 = 100 / 128 = 0.78125, and a
// crop from 50 to 130 ends at 100.
void Facet::calc_uv()
{
    if (_smp_frag && _smp_frag->used()) {
        _smp_frag->update_uv(_u0, _v0, _u1, _v1, this);
        return;
    }
    if (!_smp_texture)
        return;
    const float rw = static_cast<float>(_smp_texture->real_width());
    const float rh = static_cast<float>(_smp_texture->real_height());
    const float tw = static_cast<float>(_smp_texture->width());
    const float th = static_cast<float>(_smp_texture->height());
    const float x0 = std::min(static_cast<float>(_crop_x), rw);
    const float x1 = std::min(static_cast<float>(_crop_x + _crop_w), rw);
    const float y0 = std::min(static_cast<float>(_crop_y), rh);
    const float y1 = std::min(static_cast<float>(_crop_y + _crop_h), rh);
    _u0 = tw != 0 ? x0 / tw : 0.0f;
    _u1 = tw != 0 ? x1 / tw : 0.0f;
    _v0 = th != 0 ? y0 / th : 0.0f;
    _v1 = th != 0 ? y1 / th : 0.0f;
    // These bits let the texture run on at its own scale instead of stretching: a facet 300 wide
    // over that uncropped picture gets 3 * 0.78125 = 300 / 128, one texel to a pixel. Bit 2 works
    // on the width, bit 1 on the height.
    if ((_sizing & 2) && rw != 0)
        _u1 = (static_cast<float>(_width) / rw) * _u1;
    if ((_sizing & 1) && rh != 0)
        _v1 = (static_cast<float>(_height) / rh) * _v1;
}

// For changes that need a new frame. The stream path in render_in_row calls write_vertices
// directly, or each draw would mark the stage again.
void Facet::update_vertex_buffer()
{
    mark_stage_changed();
    write_vertices();
}

void Facet::write_vertices()
{
    if (!_smp_vertices)
        return;
    const bool fragments = _smp_frag && _smp_frag->used();
    const bool frag_cropped = fragments && _smp_frag->view() != device_view();
    if (fragments) {
        _smp_frag->fix_move(_left, _top);
        if (frag_cropped) {
            // The facet takes the whole picture's size, though the quad below covers only the
            // view. This comes before calc_uv, which hands this facet to the fragment texture.
            _width = _smp_frag->im_width();
            _height = _smp_frag->im_height();
        }
        if (!_smp_frag->image())
            return;
        calc_uv();
    }
    auto* v = static_cast<FacetVertex*>(_smp_vertices->lock());
    if (!v)
        return;
    const float x = static_cast<float>(_left);
    const float y = static_cast<float>(_top);
    float w = static_cast<float>(_width);
    float h = static_cast<float>(_height);
    if (frag_cropped) {
        w = static_cast<float>(_smp_frag->view().width());
        h = static_cast<float>(_smp_frag->view().height());
        _u0 = 0.0f;
        _v0 = 0.0f;
        // A cropped fragment texture holds the view from its corner on, so these replace what
        // calc_uv found: a view 300 wide in a texture of 512 ends at 300 / 512 = 0.586. A texture
        // of no width gives 0 instead of a division by zero.
        _u1 = _smp_frag->tx_width() ? w / static_cast<float>(_smp_frag->tx_width()) : 0.0f;
        _v1 = _smp_frag->tx_height() ? h / static_cast<float>(_smp_frag->tx_height()) : 0.0f;
    }
    const std::uint32_t colour = _color.argb();
    // Top left, top right, bottom left, bottom right: the order in which a strip makes two
    // triangles sharing the diagonal. The half pixel lines texels up with pixels on devices whose
    // pixel centres lie on whole coordinates; left 10 and width 100 run from 9.5 to 109.5.
    v[0] = { x - 0.5f, y - 0.5f, 0.0f, colour, _u0, _v0 };
    v[1] = { x + w - 0.5f, y - 0.5f, 0.0f, colour, _u1, _v0 };
    v[2] = { x - 0.5f, y + h - 0.5f, 0.0f, colour, _u0, _v1 };
    v[3] = { x + w - 0.5f, y + h - 0.5f, 0.0f, colour, _u1, _v1 };
    _smp_vertices->unlock();
}

}
