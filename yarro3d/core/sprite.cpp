/*
 * Keeps a list of rectangular items that share one main texture and an optional mask, and draws
 * them as textured quads through Direct3D 8. Content comes from a blank texture, an image, or a
 * definition file in key-value or markup form. Both readers gather texel values beside the items
 * and turn them into texture coordinates at the end. Setters for position, size or coordinates
 * change an item's fields and rebuild its six vertices, which draw() copies, transforms and
 * submits, while hit_test() and get_bounds() work from the fields. Textures are held as library
 * ids with -1 for none, and load_texture() leaves storing the new id to its caller.
 */
#include "yarro3d/core/sprite.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

// The format and the stride describe sprite_item::vertex as draw() submits it: nine four-byte
// values, namely four for the position, one colour and two pairs of texture coordinates, so 9 * 4
// = 36. A change to the vertex has to change both constants with it.
constexpr DWORD sprite_format = 0x244;
constexpr DWORD sprite_stride = 36;

// Texel values of one item read from a sprite file, converted once the texture is final.
struct item_texels {
    // An origin and an extent, not two corners: tw and th are a width and a height in texels.
    float tu = 0, tv = 0, tw = 0, th = 0;
};

// A null pointer gives an empty string. The cast to unsigned char matters because tolower() is
// undefined for the negative values a plain char can hold.
std::string lower(const char* text)
{
    std::string out(text ? text : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// --- sprite_item -----------------------------------------------------------------------

void sprite_item::build_vertices()
{
    // Direct3D 8 puts pixel centres on whole coordinates, so the quad is moved by half a pixel to
    // make texels fall exactly on pixels. An item at x 10 with width 20 spans 9.5 to 29.5.
    const float l = static_cast<float>(x) - 0.5f;
    const float t = static_cast<float>(y) - 0.5f;
    const float r = l + static_cast<float>(width);
    const float b = t + static_cast<float>(height);
    const float depth = static_cast<float>(z);
    // The colour of the first vertex is carried over to the whole quad, so an alpha stored by
    // set_opacity() survives a rebuild.
    const uint32_t colour = vertices[0].colour;
    // Two triangles: vertices 0 and 3 are the top-left corner, 1 the top-right, 2 and 4 the
    // bottom-right and 5 the bottom-left. The corner methods rely on this numbering. The second
    // coordinate pair runs from 0 to 1 across the item whatever part of the main texture it shows,
    // which stretches a mask over the full item.
    const struct {
        float x, y, u, v, s, t;
    } corners[6] = { { l, t, u, v, 0, 0 }, { r, t, u + du, v, 1, 0 }, { r, b, u + du, v + dv, 1, 1 },
                     { l, t, u, v, 0, 0 }, { r, b, u + du, v + dv, 1, 1 }, { l, b, u, v + dv, 0, 1 } };
    for (int i = 0; i < 6; ++i)
        vertices[i] = { corners[i].x, corners[i].y, depth, 1.0f, colour, corners[i].u, corners[i].v,
                        corners[i].s, corners[i].t };
}

// --- sprite ----------------------------------------------------------------------------

sprite::sprite()
{
    m_flags = object_flag::sprite;
    m_cull = 2;
    // draw() hands sprite_format and sprite_stride to the renderer, not these two members.
    m_vertex_format = 0x144;
    m_vertex_stride = 28;
    if (effect_library* effects = current_effect_library()) {
        effect definition;
        definition.color_word[0] = 0x44;
        definition.alpha_word[0] = 0x16;
        definition.stage_enabled[0] = 1;
        m_effect = effects->find_or_add(definition);
    }
}

sprite::~sprite()
{
    clear();
    // clear() returns early when there is no renderer and then leaves the items in place; this
    // line empties the list in that case too.
    m_items.clear();
}

// The object deletes itself, so it must have been made with new, and the pointer is dead once this
// returns.
void sprite::release()
{
    delete this;
}

// The casts pick the base part that belongs to the identifier, since with several bases their
// addresses can differ. A null or unknown identifier gives false and leaves out untouched.
bool sprite::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_isprite)
        return answer_interface(as_isprite(), out);
    if (*iid == iid_iloadable)
        return answer_interface(as_iloadable(), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(as_visible(), out);
    if (*iid == iid_ipluginsupport)
        return answer_interface(static_cast<ipluginsupport*>(this), out);
    return false;
}

int sprite::render()
{
    return 1;
}

int sprite::cull()
{
    return cull_stamp();
}

void sprite::clear()
{
    // Without a renderer nothing changes: the texture ids and the items stay as they were.
    if (!get_renderer())
        return;
    if (texture_library* textures = get_texture_library()) {
        if (m_main_texture != -1)
            textures->release_texture(m_main_texture);
        if (m_mask_texture != -1)
            textures->release_texture(m_mask_texture);
    }
    m_items.clear();
    m_main_texture = -1;
    m_mask_texture = -1;
    m_mask_owned = false;
}

// The pointer leads into the vector, so it is good only until an item is added or the list is
// cleared. The index -1 gets null here; its meaning of "all items" exists only in the methods that
// handle it themselves.
sprite_item* sprite::item_at(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return nullptr;
    return &m_items[static_cast<size_t>(index)];
}

// Index -1 applies the change to every item, a valid index to that one, and any other index does
// nothing.
template<typename Change>
void sprite::change_items(int index, Change change)
{
    if (index == -1) {
        for (sprite_item& item : m_items)
            change(item);
    } else if (sprite_item* item = item_at(index)) {
        change(*item);
    }
}

int32_t sprite::get_texture()
{
    return m_main_texture;
}

int32_t sprite::unshare_texture()
{
    if (texture_library* textures = get_texture_library(); textures && m_main_texture != -1)
        textures->forget_name(m_main_texture);
    return m_main_texture;
}

// Writes the alpha into the vertices of the items present now, so it belongs after loading or
// creating them. At exactly 1 the effect is left alone, including one chosen by an earlier call
// with a lower opacity.
void sprite::set_opacity(float opacity)
{
    // Outside 0..1 the alpha byte would wrap (1.5 gives 126) or come from a
    // negative float turned unsigned; what is not a number keeps the sprite opaque.
    opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    m_opacity = opacity;
    if (opacity != 1.0f) {
        // A copy of the shared entry for this sprite alone: other sprites of
        // the class keep theirs.
        effect_library* effects = current_effect_library();
        if (const effect* shared = effects ? effects->get_item(m_effect) : nullptr) {
            effect changed;
            changed.assign(*shared);
            changed.alpha_word[0] = 0x16;
            changed.stage_enabled[0] = 1;
            m_effect = effects->find_or_add(changed);
        }
    }
    // The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127. The alpha goes into the
    // top byte and the lower 24 bits keep the colour.
    const uint32_t alpha = static_cast<uint32_t>(std::trunc(opacity * 255.0f)) & 0xFF;
    for (sprite_item& item : m_items)
        for (sprite_item::vertex& v : item.vertices)
            v.colour = (v.colour & 0x00FFFFFF) | (alpha << 24);
}

// Sets only the remembered texel rectangle to the full image; items and their coordinates are not
// touched.
void sprite::fit_to_texture()
{
    texture_library* textures = get_texture_library();
    if (!textures || m_main_texture == -1)
        return;
    const SIZE size = textures->get_image_size(m_main_texture);
    m_texture_rect = { 0, 0, size.cx, size.cy };
}

void sprite::set_mask_by_name(CComString name)
{
    texture_library* textures = get_texture_library();
    if (!textures)
        return;
    // The new mask is loaded while the old id is still held. If loading fails the old mask is
    // released all the same, and the stored -1 makes draw() go on without a mask.
    const int32_t loaded = textures->load_texture(name);
    if (m_mask_owned && m_mask_texture != -1)
        textures->release_texture(m_mask_texture);
    m_mask_texture = loaded;
    m_mask_owned = true;
    m_mask_changed = true;
}

void sprite::set_mask(int32_t texture)
{
    // Only a mask that came from set_mask_by_name() is released here; an id handed in through this
    // method earlier is simply replaced.
    if (m_mask_owned && m_mask_texture != -1)
        if (texture_library* textures = get_texture_library())
            textures->release_texture(m_mask_texture);
    m_mask_texture = texture;
    m_mask_owned = false;
    m_mask_changed = true;
}

// Corners are numbered 0 top-right, 1 top-left, 2 bottom-left, 3 bottom-right. Top-left and
// bottom-right each belong to both triangles, so two vertices must move together or the quad tears
// along its diagonal. The item's own fields stay unchanged, so the next call that rebuilds the
// vertices undoes the move.
void sprite::set_item_corner(int index, int corner, float x, float y)
{
    sprite_item* item = item_at(index);
    if (!item)
        return;
    const auto put = [&](int v) {
        item->vertices[v].x = x;
        item->vertices[v].y = y;
    };
    switch (corner) {
    case 0: put(1); break;
    case 1: put(0); put(3); break;
    case 2: put(5); break;
    case 3: put(2); put(4); break;
    default: put(0); break;
    }
}

void sprite::get_item_corner(int index, int corner, float* x, float* y)
{
    const sprite_item* item = item_at(index);
    if (!item || !x || !y)
        return;
    // One vertex of a shared corner is enough, as its twin holds the same point. The values
    // include the half-pixel shift: an untouched item at x 10 reports 9.5 for its left corners.
    const int v = corner == 0 ? 1 : corner == 3 ? 2 : corner == 2 ? 5 : 0;
    *x = item->vertices[v].x;
    *y = item->vertices[v].y;
}

void sprite::set_item_texture_rect(int index, const RECT* texels)
{
    texture_library* textures = get_texture_library();
    if (!textures || m_main_texture == -1)
        return;
    const int id = m_main_texture;
    if (texels) {
        change_items(index, [&](sprite_item& item) {
            item.u = textures->texel_to_u(id, texels->left);
            item.v = textures->texel_to_v(id, texels->top);
            // The extent is converted from the width in texels, not from the right edge, because
            // du is added to u when the vertices are built.
            item.du = textures->texel_to_u(id, texels->right - texels->left);
            item.dv = textures->texel_to_v(id, texels->bottom - texels->top);
            item.build_vertices();
        });
        // The rectangle is remembered for get_rect() even if the index matched no item.
        m_texture_rect = *texels;
        return;
    }
    // A null rectangle selects the whole image. The extent is asked of the library and not taken
    // to be 1, so it follows the library's own conversion.
    const SIZE size = textures->get_image_size(id);
    change_items(index, [&](sprite_item& item) {
        item.u = 0;
        item.v = 0;
        item.du = textures->texel_to_u(id, size.cx);
        item.dv = textures->texel_to_v(id, size.cy);
        item.build_vertices();
    });
    fit_to_texture();
}

void sprite::mirror_horizontal(int index)
{
    change_items(index, [](sprite_item& item) {
        item.u = 1 - item.u;
        item.du = -item.du;
        item.build_vertices();
    });
}

void sprite::mirror_vertical(int index)
{
    change_items(index, [](sprite_item& item) {
        item.v = 1 - item.v;
        item.dv = -item.dv;
        item.build_vertices();
    });
}

void sprite::set_item_visible(int index, bool visible)
{
    // Index -1 does not mean all items here. The flag is honoured by draw(), while get_bounds()
    // and hit_test() still count a hidden item.
    if (sprite_item* item = item_at(index))
        item->visible = visible;
}

void sprite::set_item_size(int index, int32_t width, int32_t height)
{
    change_items(index, [&](sprite_item& item) {
        item.width = width;
        item.height = height;
        item.build_vertices();
    });
}

// With index -1 the items move as a group, keeping their distances, so that the top-left of their
// common bounds lands on the given point. Items at x 10 and 30 moved to x 100 get dx 90 and end at
// 100 and 120.
void sprite::set_item_position(int index, int32_t x, int32_t y)
{
    if (index != -1) {
        if (sprite_item* item = item_at(index)) {
            item->x = x;
            item->y = y;
            item->build_vertices();
        }
        return;
    }
    float left = 0, top = 0, width = 0, height = 0;
    if (!get_bounds(&left, &top, &width, &height))
        return;
    const int32_t dx = x - static_cast<int32_t>(left);
    const int32_t dy = y - static_cast<int32_t>(top);
    for (sprite_item& item : m_items) {
        item.x += dx;
        item.y += dy;
        item.build_vertices();
    }
}

// Takes finished texture coordinates, not texels, and leaves the rectangle returned by get_rect()
// as it was.
void sprite::set_item_uv(int index, float u, float v, float du, float dv)
{
    change_items(index, [&](sprite_item& item) {
        item.u = u;
        item.v = v;
        item.du = du;
        item.dv = dv;
        item.build_vertices();
    });
}

// As in the two getters below, a missing item yields zeros and each null output pointer is
// skipped. Index -1 counts as a missing item.
void sprite::get_item_size(int index, int32_t* width, int32_t* height)
{
    const sprite_item* item = item_at(index);
    if (width)
        *width = item ? item->width : 0;
    if (height)
        *height = item ? item->height : 0;
}

void sprite::get_item_position(int index, int32_t* x, int32_t* y)
{
    const sprite_item* item = item_at(index);
    if (x)
        *x = item ? item->x : 0;
    if (y)
        *y = item ? item->y : 0;
}

void sprite::get_item_uv(int index, float* u, float* v, float* du, float* dv)
{
    const sprite_item* item = item_at(index);
    if (u)
        *u = item ? item->u : 0;
    if (v)
        *v = item ? item->v : 0;
    if (du)
        *du = item ? item->du : 0;
    if (dv)
        *dv = item ? item->dv : 0;
}

// Covers all items by their fields, so corners moved by set_item_corner() have no influence. An
// empty sprite gives false and leaves the outputs unwritten.
bool sprite::get_bounds(float* x, float* y, float* width, float* height)
{
    if (m_items.empty())
        return false;
    // The sums are made in 64 bits because x plus width can exceed the 32-bit range. The extreme
    // start values let the first item set all four edges.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const sprite_item& item : m_items) {
        left = std::min<int64_t>(left, item.x);
        top = std::min<int64_t>(top, item.y);
        right = std::max<int64_t>(right, int64_t { item.x } + item.width);
        bottom = std::max<int64_t>(bottom, int64_t { item.y } + item.height);
    }
    if (x)
        *x = static_cast<float>(left);
    if (y)
        *y = static_cast<float>(top);
    if (width)
        *width = static_cast<float>(right - left);
    if (height)
        *height = static_cast<float>(bottom - top);
    return true;
}

// This is the texel rectangle on the main texture, not a place on the screen; get_bounds() gives
// that.
void sprite::get_rect(RECT* out)
{
    if (out)
        *out = m_texture_rect;
}

// Returns 1 for the first item, in list order, whose texel under the point is not fully
// transparent, otherwise -1. A transparent texel does not end the search, so an item further on
// can still be hit.
int sprite::hit_test(const uint16_t* x, const uint16_t* y)
{
    if ((m_flags & object_flag::unpickable) || !x || !y)
        return -1;
    texture_library* textures = get_texture_library();
    const texture_record* record = textures ? textures->get_record(m_main_texture) : nullptr;
    if (!record || !record->texture || record->kind == texture_kind_cube)
        return -1;
    const int64_t px = *x;
    const int64_t py = *y;
    for (const sprite_item& item : m_items) {
        // Both far edges count as inside: an item at x 10 with width 20 accepts 10 to 30.
        if (px < item.x || px > int64_t { item.x } + item.width || py < item.y || py > int64_t { item.y } + item.height)
            continue;
        // The divisions below need a size other than zero.
        if (item.width == 0 || item.height == 0)
            continue;
        // Maps the point through the item's coordinates to a texel. With width 20, u 0.25, du 0.5
        // and a texture 64 wide, a point 10 pixels in gives 0.5 / 20 * 10 + 0.25 = 0.5, and so
        // texel 32.
        const double fx = (static_cast<double>(item.du) / item.width * static_cast<double>(px - item.x) + item.u)
            * record->texture_width;
        const double fy = (static_cast<double>(item.dv) / item.height * static_cast<double>(py - item.y) + item.v)
            * record->texture_height;
        // Clamping comes before the cast because converting a double outside the int range is
        // undefined.
        int tx = static_cast<int>(std::trunc(std::clamp(fx, -1.0, 1e6)));
        int ty = static_cast<int>(std::trunc(std::clamp(fy, -1.0, 1e6)));
        const DWORD texel = textures->read_texel(static_cast<IDirect3DTexture8*>(record->texture), &tx, &ty);
        if ((texel >> 24) != 0) {
            if (scene2d* owner = scene2d_of(m_scene))
                owner->set_picked_value(texel);
            return 1;
        }
    }
    return -1;
}

// Appends an item as large as the image and showing all of it. Without a texture nothing is added.
void sprite::add_whole_item(int32_t x, int32_t y)
{
    texture_library* textures = get_texture_library();
    if (!textures || m_main_texture == -1)
        return;
    const SIZE size = textures->get_image_size(m_main_texture);
    sprite_item item;
    item.x = x;
    item.y = y;
    item.width = size.cx;
    item.height = size.cy;
    item.du = textures->texel_to_u(m_main_texture, size.cx);
    item.dv = textures->texel_to_v(m_main_texture, size.cy);
    item.build_vertices();
    m_items.push_back(item);
}

bool sprite::create_blank(int32_t width, int32_t height, int format, int word)
{
    clear();
    texture_library* textures = get_texture_library();
    if (!textures)
        return false;
    // The sizes go in by address and the library may alter them, which is why the item takes its
    // size from the image afterwards.
    m_main_texture = textures->create_texture(&width, &height, static_cast<D3DFORMAT>(format),
                                              static_cast<DWORD>(word));
    if (m_main_texture == -1)
        return false;
    fit_to_texture();
    add_whole_item(0, 0);
    // A texture of kind 2 is reported as false, yet it stays in place together with its item.
    return !textures->is_kind_2(m_main_texture);
}

// Every path returns true, so the result says nothing about the texture; get_texture() does. The
// mask is kept, as clear() is not called.
bool sprite::create_for_rect(HWND, const RECT* rect)
{
    texture_library* textures = get_texture_library();
    if (!textures || !rect)
        return true;
    if (m_main_texture != -1)
        textures->release_texture(m_main_texture);
    int width = rect->right - rect->left;
    int height = rect->bottom - rect->top;
    m_main_texture = textures->create_texture(&width, &height, D3DFMT_A8R8G8B8, 0);
    m_items.clear();
    if (m_main_texture == -1)
        return true;
    fit_to_texture();
    add_whole_item(rect->left, rect->top);
    // add_whole_item() used the image size, which need not match the request; the item is set back
    // to the size of the rectangle and the texture is stretched over it.
    set_item_size(0, rect->right - rect->left, rect->bottom - rect->top);
    return true;
}

// Releases the current texture and returns the new id without storing it, so the caller must
// assign it to m_main_texture. The mask is marked as changed because a fresh main texture has not
// had it baked in.
int32_t sprite::load_texture(const CComString& name)
{
    texture_library* textures = get_texture_library();
    if (!textures)
        return -1;
    textures->set_mipmaps(0);
    if (m_main_texture != -1)
        textures->release_texture(m_main_texture);
    m_main_texture = -1;
    m_mask_changed = true;
    return textures->load_texture(name);
}

bool sprite::load_at(const CComString& name, int32_t x, int32_t y)
{
    clear();
    m_main_texture = load_texture(name);
    set_name(name.GetString());
    // A texture id of -1 (no texture could be had) leaves the sprite without items.
    if (m_main_texture == -1)
        return false;
    add_whole_item(x, y);
    // The library needs no check here: load_texture() gives -1 without one, and that case has
    // already returned.
    return !get_texture_library()->is_kind_2(m_main_texture);
}

bool sprite::load(const char* name)
{
    if (!name)
        return false;
    // The test is for lower-case text anywhere in the name, so "a.cfg" is read as a definition
    // while "a.CFG" is loaded as an image.
    if (std::strstr(name, ".cfg") || std::strstr(name, ".xml"))
        return load_definition(CComString(name));
    clear();
    m_main_texture = load_texture(CComString(name));
    set_name(name);
    if (m_main_texture == -1)
        return false;
    const bool made = !get_texture_library()->is_kind_2(m_main_texture);
    fit_to_texture();
    add_whole_item(0, 0);
    return made;
}

// The extension, compared without regard to case, picks the reader: cfg means key-value lines,
// anything else markup. A file that cannot be opened or is too large gives false and keeps the
// present content, since clearing is left to the readers.
bool sprite::load_definition(const CComString& name)
{
    ireslibrary* library = get_resource_library();
    ifile* file = library ? library->open(name.GetString()) : nullptr;
    if (!file)
        return false;
    path_helper paths;
    const bool key_values = lower(paths.extension_of(name).GetString()) == "cfg";
    bool result = false;
    if (small_enough(file))
        result = key_values ? read_key_values(file, name) : read_markup(file, name);
    library->close(file);
    return result;
}

namespace {

// Step 6 of both readers: texel rectangles become texture coordinates on the final texture.
void finish_items(sprite& s, texture_library* textures, int32_t texture, const std::vector<item_texels>& texels)
{
    // Entry i belongs to item i, which holds because both readers append to the two lists
    // together.
    for (size_t i = 0; i < texels.size(); ++i) {
        const int index = static_cast<int>(i);
        int32_t x = 0, y = 0, w = 0, h = 0;
        s.get_item_position(index, &x, &y);
        s.get_item_size(index, &w, &h);
        if (textures && texture != -1) {
            const item_texels& t = texels[i];
            s.set_item_uv(index, textures->texel_to_u(texture, static_cast<int>(t.tu)),
                          textures->texel_to_v(texture, static_cast<int>(t.tv)),
                          textures->texel_to_u(texture, static_cast<int>(t.tw)),
                          textures->texel_to_v(texture, static_cast<int>(t.th)));
        }
        // The values are the ones just read back; the calls are made for the rebuild they cause.
        // The key-value reader writes item fields directly, and without a texture no other call
        // would bring the vertices up to date.
        s.set_item_position(index, x, y);
        s.set_item_size(index, w, h);
    }
}

int32_t truncated(double value)
{
    // Written as a negated range test so that a value that is not a number, for which every
    // comparison is false, also gives 0. Casting such a value, or one out of range, would be
    // undefined. 12.9 becomes 12 and -3.7 becomes -3.
    if (!(value > -2147483648.0 && value < 2147483647.0))
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace

// Reads lines of the form key = value. A "new" line with the value sprite starts an item, and the
// lines after it fill that item; "texture" may stand anywhere, because texels are converted only
// after the last line.
bool sprite::read_key_values(ifile* file, const CComString& name)
{
    clear();
    void* data = nullptr;
    int size = 0;
    try {
        file->read_all(&data, &size);
    } catch (const CFileExException&) {
        data = nullptr;
    }
    std::string text;
    if (data && size > 0)
        text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    // The buffer filled by read_all() is this method's to free; after a failed read the pointer is
    // null and free() does nothing.
    std::free(data);

    texture_library* textures = get_texture_library();
    bool result = true;
    std::vector<item_texels> texels;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break runs to the end of the text; start then passes the size
        // and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        size_t p = 0;
        while (p < line.size() && is_blank(line[p]))
            ++p;
        if (p == line.size() || line[p] == '#')
            continue;
        const size_t key_start = p;
        while (p < line.size() && line[p] != ' ' && line[p] != '=' && line[p] != '\t')
            ++p;
        const std::string key = line.substr(key_start, p - key_start);
        while (p < line.size() && is_blank(line[p]))
            ++p;
        // A key without an equals sign ends the reading altogether, not just this line. Items read
        // so far are kept and still finished below.
        if (p == line.size() || line[p] != '=')
            break;
        ++p;
        while (p < line.size() && is_blank(line[p]))
            ++p;
        // Blanks after the value are not removed, so "new = sprite" followed by a space does not
        // start an item.
        const std::string value = line.substr(p);

        if (key == "texture") {
            const int32_t id = load_texture(resolve_definition_name(name, value.c_str()));
            m_main_texture = id;
            if (id == -1 || !textures || textures->is_kind_2(id))
                result = false;
            else
                fit_to_texture();
            continue;
        }
        if (key == "new") {
            if (value == "sprite") {
                sprite_item item;
                item.build_vertices();
                m_items.push_back(item);
                // Added together with the item, so that the last entries of both lists always
                // belong to each other.
                texels.emplace_back();
            }
            continue;
        }
        // Before the first item there is nothing to fill, so such lines are passed over.
        if (m_items.empty())
            continue;
        sprite_item& item = m_items.back();
        item_texels& t = texels.back();
        const double number = parse_number(value.c_str());
        if (key == "x") item.x = truncated(number);
        else if (key == "y") item.y = truncated(number);
        else if (key == "w") item.width = truncated(number);
        else if (key == "h") item.height = truncated(number);
        else if (key == "tu") t.tu = static_cast<float>(number);
        else if (key == "tv") t.tv = static_cast<float>(number);
        else if (key == "tw") t.tw = static_cast<float>(number);
        else if (key == "th") t.th = static_cast<float>(number);
    }
    finish_items(*this, textures, m_main_texture, texels);
    set_name(name.GetString());
    return result;
}

bool sprite::read_markup(ifile* file, const CComString& name)
{
    markup_file_tokenizer reader(file, max_definition_bytes);
    reader.next_tag();
    return read_markup_elements(reader, name);
}

// Reads from wherever the tokenizer stands, so it also serves a sprite nested in a larger markup
// file. Element names are compared without regard to case, attribute names exactly as written.
bool sprite::read_markup_elements(markup_tokenizer& reader, const CComString& name)
{
    clear();
    texture_library* textures = get_texture_library();
    std::vector<item_texels> texels;
    while (reader.read_element()) {
        const std::string element = lower(reader.get_name().c_str());
        if (reader.flags() & markup_tag::flag_close) {
            // The closing sprite tag ends this sprite and leaves the rest of the file to the
            // caller; other closing tags are skipped.
            if (element == "sprite")
                break;
            continue;
        }
        if (element == "item") {
            sprite_item item;
            item_texels t;
            for (int i = 0; i < reader.attribute_count(); ++i) {
                const std::string key = reader.attribute_name(i).c_str();
                // The string is held in a local because the pointer taken from it has to stay
                // valid through the comparisons below.
                const shared_string text = reader.attribute_value(i);
                const char* value = text.c_str();
                if (key == "x") item.x = truncated(parse_number(value));
                else if (key == "y") item.y = truncated(parse_number(value));
                else if (key == "w") item.width = truncated(parse_number(value));
                else if (key == "h") item.height = truncated(parse_number(value));
                else if (key == "tu") t.tu = static_cast<float>(parse_number(value));
                else if (key == "tv") t.tv = static_cast<float>(parse_number(value));
                else if (key == "tw") t.tw = static_cast<float>(parse_number(value));
                else if (key == "th") t.th = static_cast<float>(parse_number(value));
            }
            item.build_vertices();
            m_items.push_back(item);
            texels.push_back(t);
            continue;
        }
        if (element != "texture")
            continue;
        for (int i = 0; i < reader.attribute_count(); ++i) {
            if (std::string(reader.attribute_name(i).c_str()) != "src")
                continue;
            const shared_string value = reader.attribute_value(i);
            // With several sources the last one stays, as load_texture() releases the one before.
            m_main_texture = load_texture(resolve_definition_name(name, value.c_str()));
            if (m_main_texture != -1 && textures && !textures->is_kind_2(m_main_texture))
                fit_to_texture();
        }
    }
    finish_items(*this, textures, m_main_texture, texels);
    // Success means at least one item; unlike in the key-value reader, a texture that failed to
    // load does not make the result false.
    return !m_items.empty();
}

// Merges the mask into the main texture for drawing with a single stage. The flag keeps this to
// one copy for each change; if a texture is not available yet the flag stays set and a later draw
// tries again.
void sprite::bake_mask()
{
    if (!m_mask_changed || m_main_texture == -1 || m_mask_texture == -1)
        return;
    texture_library* textures = get_texture_library();
    if (!textures)
        return;
    const texture_record* main = textures->get_record(m_main_texture);
    const texture_record* mask = textures->get_record(m_mask_texture);
    if (!main || !mask || !main->texture || !mask->texture || main->kind == texture_kind_cube
        || mask->kind == texture_kind_cube)
        return;
    textures->copy_texture_part(static_cast<IDirect3DTexture8*>(mask->texture),
                                static_cast<IDirect3DTexture8*>(main->texture), nullptr, 0, 0);
    m_mask_changed = false;
}

int sprite::draw()
{
    // When the event is taken, drawing counts as done: nothing is submitted and the closing
    // post_event() is not sent.
    if (send_event(0, 0))
        return 1;
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    texture_library* textures = get_texture_library();
    if (!device || !textures)
        return 0;
    apply_blend_states();
    engine_window* window = get_engine_window();
    const DWORD stages = window ? window->caps().MaxTextureBlendStages : 1;
    for (const sprite_item& item : m_items) {
        if (!item.visible)
            continue;
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        IDirect3DBaseTexture8* main = textures->get_d3d_texture(m_main_texture);
        bool baked = false;
        if (m_mask_texture == -1) {
            r->set_z_enable(2);
            device->SetTexture(0, main);
            // Stage states persist on the device, so the second stage is switched off in case
            // earlier drawing left it on.
            device->SetTexture(1, nullptr);
            device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        } else {
            baked = true;
            if (stages > 1) {
                r->set_z_enable(2);
                // First choice for a mask: stage 0 multiplies the texture colour by the vertex
                // colour, and stage 1 passes that colour on while taking its alpha from the mask.
                // The main texture remains unchanged this way.
                device->SetTexture(0, main);
                device->SetTexture(1, textures->get_d3d_texture(m_mask_texture));
                device->SetTexture(2, nullptr);
                device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
                device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
                device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                DWORD passes = 0;
                // The driver is asked whether it can run these stage states. A refusal, or a need
                // for more than one pass, means a single draw call would not give the result, so
                // the baked way is used.
                baked = FAILED(device->ValidateDevice(&passes)) || passes > 1;
            }
            if (baked) {
                // Reached with only one stage available or after the check above failed. The mask
                // is now part of the main texture, so one stage suffices, and its alpha is
                // multiplied by the vertex alpha.
                bake_mask();
                r->set_z_enable(2);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                device->SetTexture(0, main);
                device->SetTexture(1, nullptr);
                device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
                device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
                device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
                device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            }
        }
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        r->set_vertex_format(sprite_format, sprite_stride);
        // The transform works on the array it is given, so it gets a copy; applied to the item's
        // own vertices, the scene matrix would add up from frame to frame.
        sprite_item::vertex vertices[6];
        std::memcpy(vertices, item.vertices, sizeof(vertices));
        if (scene2d* owner = scene2d_of(m_scene))
            r->transform_vertices(vertices, sprite_format, 6, &owner->matrix());
        // The two-stage mask is drawn with the states set above: the sprite's
        // effect enables one stage only and would clear the mask's stage.
        const bool two_stage = m_mask_texture != -1 && !baked;
        r->draw_primitive_up(D3DPT_TRIANGLELIST, vertices, 2, two_stage ? -1 : m_effect);
        // The device keeps its filter setting, so linear filtering is set for whatever is drawn
        // next.
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    }
    r->lock_effects();
    r->unlock_effects();
    r->set_z_enable(1);
    post_event(0, 0);
    return 1;
}

// The cast is not checked at run time: the interface must really belong to a sprite. Null stays
// null.
sprite* sprite_of(isprite* itf)
{
    return itf ? static_cast<sprite*>(itf) : nullptr;
}

} // namespace yarro3d
