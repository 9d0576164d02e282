/*
 * Keeps device textures in a table and hands out slot numbers as ids, with a count of holders for
 * each. add_record stores a new texture in a free slot, takes the first reference and lists
 * default-pool textures; release_texture frees the slot with the last reference. Around a device
 * reset, release_listed must run before and recreate_listed after, and the saved counts keep the
 * dropped ids reserved in between. Packing moves several pictures into one shared atlas while
 * their ids stay the same. bind has to come first, since the device is reached through the
 * renderer.
 */
#include "yarro3d/render/texture_library.h"

#include "platform/d3d8/d3dx8tex.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cal3d/corematerial.h>
#include <cstring>

namespace yarro3d {

namespace {

constexpr int placeholder_side = 32;

// Alpha sits in the top byte of the packed colour but goes last in the result: 0x80FF0000 gives
// red 1, green 0, blue 0 and alpha 128 / 255, about 0.5.
D3DCOLORVALUE colour_value(D3DCOLOR c)
{
    return { static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
        static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 24) & 0xFF) / 255.0f };
}

D3DCOLORVALUE colour_value(const CalCoreMaterial::Color& c, bool keep_alpha)
{
    return { c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, keep_alpha ? c.alpha / 255.0f : 1.0f };
}

/// The plain texture behind a base texture; null for cube maps.
IDirect3DTexture8* plain(IDirect3DBaseTexture8* texture)
{
    if (!texture || texture->GetType() != D3DRTYPE_TEXTURE)
        return nullptr;
    return static_cast<IDirect3DTexture8*>(texture);
}

// Plain and cube textures expose level 0 through different interfaces. A null texture leaves the
// description zeroed, so its sides read as 0.
D3DSURFACE_DESC top_level(IDirect3DBaseTexture8* texture)
{
    D3DSURFACE_DESC description {};
    if (IDirect3DTexture8* t = plain(texture))
        t->GetLevelDesc(0, &description);
    else if (texture && texture->GetType() == D3DRTYPE_CUBETEXTURE)
        static_cast<IDirect3DCubeTexture8*>(texture)->GetLevelDesc(0, &description);
    return description;
}

} // namespace

texture_library::texture_library() = default;

texture_library::~texture_library()
{
    destroy_all();
}

void texture_library::bind(renderer* r, engine_window* window, surface_library* surfaces)
{
    // The pointers are borrowed and never freed here, so they must outlive their use by the
    // library.
    m_renderer = r;
    m_window = window;
    m_surfaces = surfaces;
}

// Each record holds one device reference however many holders it counts, and a packed record took
// its own on the atlas, so one Release per record is exact. Glyph entries hold only an id; their
// textures go with the records.
void texture_library::destroy_all()
{
    for (glyph_texture* g : m_glyphs)
        delete g;
    m_glyphs.clear();
    for (texture_record& record : m_records) {
        if (record.texture)
            record.texture->Release();
        record.texture = nullptr;
        record.references = 0;
    }
    m_records.clear();
    m_names.clear();
    m_materials.clear();
    m_reset_list.clear();
    m_reset_counts.clear();
}

// The engine owns the library and frees it at its teardown; releasing empties it.
void texture_library::release()
{
    destroy_all();
}

bool texture_library::query_interface(const _Y3DGUID& iid, void** out)
{
    if (!out)
        return false;
    // The cast matters: ikavtexturelibrary is the second base, so its pointer differs from this.
    // No reference is counted for the caller.
    if (iid == iid_ikavtexturelibrary) {
        *out = static_cast<ikavtexturelibrary*>(this);
        return true;
    }
    *out = nullptr;
    return false;
}

bool texture_library::valid(int id) const
{
    return id >= 0 && id < static_cast<int>(m_records.size()) && m_records[id].texture;
}

// The pointer leads into the vector and may dangle once add_record grows it. Freed slots are
// returned too, hence callers check the texture.
texture_record* texture_library::get_record(int id)
{
    if (id < 0 || id >= static_cast<int>(m_records.size()))
        return nullptr;
    return &m_records[id];
}

// A render target on a hardware device goes to the default pool, whose contents do not survive a
// reset; that is what puts it on add_record's reset list. Direct3D restores managed textures
// itself. With no window bound, the device counts as hardware.
D3DPOOL texture_library::pool_for(DWORD usage) const
{
    const D3DDEVTYPE type = m_window ? m_window->device_type() : D3DDEVTYPE_HAL;
    if (type == D3DDEVTYPE_REF)
        return D3DPOOL_SYSTEMMEM;
    if (type == D3DDEVTYPE_HAL && (usage & D3DUSAGE_RENDERTARGET))
        return D3DPOOL_DEFAULT;
    return D3DPOOL_MANAGED;
}

// Fits the request to the device first: with a limit of 1024, 2048 x 512 becomes 1024 x 512, or
// 1024 x 1024 where textures must be square. The record returns with a count of 0, because
// add_record takes the first reference.
texture_record texture_library::make_texture(int width, int height, int levels, DWORD usage, D3DFORMAT format)
{
    texture_record record;
    IDirect3DDevice8* device = m_renderer ? m_renderer->get_device() : nullptr;
    if (!device || width <= 0 || height <= 0)
        return record;
    D3DCAPS8 caps {};
    if (m_window)
        caps = m_window->caps();
    // Zeroed capabilities, as when no window is bound, would cut the sides to 0, so 256 stands in
    // for a missing limit.
    const int max_width = caps.MaxTextureWidth ? static_cast<int>(caps.MaxTextureWidth) : 256;
    const int max_height = caps.MaxTextureHeight ? static_cast<int>(caps.MaxTextureHeight) : 256;
    width = std::min(width, max_width);
    height = std::min(height, max_height);
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
        width = height = std::max(width, height);
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(levels),
            usage, format, pool_for(usage), &texture)))
        return record;
    record.texture = texture;
    record.description = top_level(texture);
    record.image_width = record.texture_width = static_cast<int>(record.description.Width);
    record.image_height = record.texture_height = static_cast<int>(record.description.Height);
    return record;
}

texture_record texture_library::make_placeholder()
{
    texture_record record;
    IDirect3DDevice8* device = m_renderer ? m_renderer->get_device() : nullptr;
    IDirect3DTexture8* texture = nullptr;
    if (device
        && SUCCEEDED(D3DXCreateTexture(device, placeholder_side, placeholder_side, 1, 0, D3DFMT_A8R8G8B8,
            D3DPOOL_MANAGED, &texture))) {
        // Transparent black, so a missing picture draws as nothing.
        D3DLOCKED_RECT locked {};
        if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
            // Rows are cleared one by one because the pitch may exceed the 128 bytes that 32
            // texels of four bytes take.
            for (int y = 0; y < placeholder_side; ++y)
                std::memset(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, 0, placeholder_side * 4);
            texture->UnlockRect(0);
        }
        record.texture = texture;
        record.description = top_level(texture);
    }
    record.image_width = record.texture_width = placeholder_side;
    record.image_height = record.texture_height = placeholder_side;
    record.kind = texture_kind_placeholder;
    return record;
}


// The lowest free slot is reused, so an id must not be kept after its last release. A record
// without a texture is stored as well; its id then fails is_valid and the slot still counts as
// free.
int texture_library::add_record(const texture_record& record)
{
    int id = -1;
    for (size_t i = 0; i < m_records.size(); ++i) {
        // A listed texture dropped for a device reset keeps its id.
        if (!m_records[i].texture && !m_reset_counts.contains(static_cast<int>(i))) {
            id = static_cast<int>(i);
            break;
        }
    }
    if (id == -1) {
        id = static_cast<int>(m_records.size());
        m_records.push_back(record);
    } else {
        m_records[id] = record;
    }
    texture_record& stored = m_records[id];
    if (stored.texture)
        ++stored.references;
    if (stored.texture && stored.description.Pool == D3DPOOL_DEFAULT
        && std::find(m_reset_list.begin(), m_reset_list.end(), id) == m_reset_list.end())
        m_reset_list.push_back(id);
    return id;
}

int texture_library::add_empty_texture()
{
    return add_record(make_placeholder());
}

int texture_library::add_material_from_cal3d(CalCoreMaterial* material, int unused)
{
    return add_material(material_from_cal3d(material), unused);
}

int texture_library::add_material(D3DMATERIAL8 material, int)
{
    m_materials.push_back(material);
    return static_cast<int>(m_materials.size()) - 1;
}

// With a count of 2, the first call returns 1 and keeps the texture; the second returns 0 and
// frees the slot.
int texture_library::release_texture(int id)
{
    if (!valid(id))
        return -1;
    texture_record& record = m_records[id];
    if (--record.references > 0)
        return record.references;
    record.references = 0;
    IDirect3DBaseTexture8* texture = record.texture;
    // Size, usage and format stay in the description, where recreate_listed reads them.
    record.texture = nullptr;
    record.description.Pool = D3DPOOL_MANAGED;
    texture->Release();
    // During a reset the id must stay in the list, which release_listed is walking at that moment,
    // and keep its name for later loads.
    if (m_reset_in_progress)
        return 0;
    m_reset_list.erase(std::remove(m_reset_list.begin(), m_reset_list.end(), id), m_reset_list.end());
    // With the name left in place, load_texture would find an invalid id and return -1 instead of
    // reading the picture again.
    forget_name(id);
    return 0;
}

int texture_library::add_ref(int id)
{
    if (!valid(id))
        return -1;
    return ++m_records[id].references;
}

int texture_library::forget_name(int id)
{
    for (auto it = m_names.begin(); it != m_names.end(); ++it) {
        if (it->second == id) {
            m_names.erase(it);
            break;
        }
    }
    return id;
}

void texture_library::set_mipmaps(int on)
{
    // Affects only later loads; textures already made keep the levels they have.
    m_mipmaps = on;
}

// Fills one free rectangle of the atlas with the first listed texture that fits, splits what is
// left in two and calls itself for both. An atlas of -1 asks for a new one, in the format of the
// first usable texture. Entries that do not fit stay in ids for another rectangle or a later
// atlas.
void texture_library::place(std::vector<int>& ids, int size, int& atlas, int x, int y, int w, int h)
{
    for (int& id : ids) {
        if (id == -1)
            continue;
        texture_record* record = get_record(id);
        // Free records, cube maps and textures larger than an atlas are never packed.
        if (!record || !plain(record->texture) || record->texture_width > size || record->texture_height > size) {
            id = -1;
            continue;
        }
        if (atlas == -1) {
            texture_record made = make_texture(size, size, 1, 0, record->description.Format);
            if (!made.texture)
                return;
            atlas = add_record(made);
            // add_record may have moved the table, so the earlier pointer is stale.
            record = get_record(id);
            x = y = 0;
            w = h = size;
        }
        const int tw = record->texture_width;
        const int th = record->texture_height;
        if (tw > w || th > h)
            continue;
        texture_record& atlas_record = m_records[atlas];
        IDirect3DSurface8* source = nullptr;
        IDirect3DSurface8* destination = nullptr;
        plain(record->texture)->GetSurfaceLevel(0, &source);
        plain(atlas_record.texture)->GetSurfaceLevel(0, &destination);
        if (source && destination && m_renderer) {
            const RECT whole { 0, 0, tw, th };
            const POINT at { x, y };
            m_renderer->copy_rects(source, &whole, 1, destination, &at);
        }
        if (source)
            source->Release();
        if (destination)
            destination->Release();
        // The record gives up its own texture for its place in the atlas.
        record->texture->Release();
        record->texture = atlas_record.texture;
        record->texture->AddRef();
        record->image_width = tw;
        record->image_height = th;
        // From here the texture size is the atlas's while the image size is the picture's own;
        // texel_to_u and texel_to_v rely on this together with the offsets.
        record->texture_width = atlas_record.texture_width;
        record->texture_height = atlas_record.texture_height;
        record->x_offset = x;
        record->y_offset = y;
        record->description = atlas_record.description;
        // The atlas is made with usage 0 and so stays out of the default pool; a reset must leave
        // this id alone.
        m_reset_list.erase(std::remove(m_reset_list.begin(), m_reset_list.end(), id), m_reset_list.end());
        id = -1;
        // Keeps the larger leftover strip whole. A 64 x 128 picture in a 256 x 256 rectangle
        // leaves 128 * 256 below and 192 * 256 to the right, so the right strip gets the full
        // height and the one below is only 64 wide. The 64-bit products keep large sides from
        // overflowing.
        if (static_cast<int64_t>(h - th) * w < static_cast<int64_t>(w - tw) * h) {
            place(ids, size, atlas, x + tw, y, w - tw, h);
            place(ids, size, atlas, x, y + th, tw, h - th);
        } else {
            place(ids, size, atlas, x, y + th, w, h - th);
            place(ids, size, atlas, x + tw, y, w - tw, th);
        }
        return;
    }
}

void texture_library::pack_textures(std::vector<int>& ids, int atlas_size)
{
    if (atlas_size <= 0)
        return;
    // Each pass fills one atlas. A new atlas has room at least for the texture it was made for, so
    // the list shrinks and the loop ends.
    while (std::any_of(ids.begin(), ids.end(), [](int id) { return id != -1; })) {
        int atlas = -1;
        place(ids, atlas_size, atlas, 0, 0, 0, 0);
        // No atlas could be made: what is left stays listed.
        if (atlas == -1)
            return;
    }
}

HRESULT texture_library::unlock_texture(int id)
{
    IDirect3DTexture8* texture = plain(get_d3d_texture(id));
    return texture ? texture->UnlockRect(0) : D3DERR_INVALIDCALL;
}

bool texture_library::is_kind_2(int id)
{
    const texture_record* record = get_record(id);
    return record && record->kind == texture_kind_placeholder;
}

bool texture_library::has_alpha(int id)
{
    const texture_record* record = get_record(id);
    return record && record->alpha;
}

// A successful lock must be ended with unlock_texture. The rectangle counts from the corner of the
// device texture; a packed picture's offsets are not added.
int texture_library::lock_texture(int id, RECT rect, DWORD flags, int* pitch, void** bits)
{
    IDirect3DTexture8* texture = plain(get_d3d_texture(id));
    D3DLOCKED_RECT locked {};
    if (!texture || FAILED(texture->LockRect(0, &locked, &rect, flags)))
        return 0;
    if (pitch)
        *pitch = locked.Pitch;
    if (bits)
        *bits = locked.pBits;
    return 1;
}

int texture_library::same_texture(int a, int b)
{
    if (a == b)
        return 1;
    const int size = static_cast<int>(m_records.size());
    if (a < 0 || b < 0 || a >= size || b >= size)
        return 0;
    // Different ids share a device texture once they are packed into the same atlas.
    return m_records[a].texture == m_records[b].texture ? 1 : 0;
}

bool texture_library::is_valid(int id)
{
    return valid(id);
}

// Maps a texel of the picture to a coordinate of the device texture: packed at x offset 64 in an
// atlas 256 wide, x = 32 gives 96 / 256 = 0.375.
float texture_library::texel_to_u(int id, int x)
{
    const texture_record* record = get_record(id);
    if (!record || record->texture_width == 0)
        return 0;
    return static_cast<float>(x + record->x_offset) / static_cast<float>(record->texture_width);
}

float texture_library::texel_to_v(int id, int y)
{
    const texture_record* record = get_record(id);
    if (!record || record->texture_height == 0)
        return 0;
    return static_cast<float>(y + record->y_offset) / static_cast<float>(record->texture_height);
}

SIZE texture_library::get_texture_size(int id)
{
    const texture_record* record = get_record(id);
    return record ? SIZE { record->texture_width, record->texture_height } : SIZE { 0, 0 };
}

SIZE texture_library::get_image_size(int id)
{
    const texture_record* record = get_record(id);
    return record ? SIZE { record->image_width, record->image_height } : SIZE { 0, 0 };
}

int texture_library::add_d3d_texture(IDirect3DTexture8* texture)
{
    if (!texture)
        return -1;
    texture_record record;
    record.texture = texture;
    record.description = top_level(texture);
    record.image_width = record.texture_width = static_cast<int>(record.description.Width);
    record.image_height = record.texture_height = static_cast<int>(record.description.Height);
    return add_record(record);
}

// A request for 100 x 60 gives a 128 x 64 texture whose image size stays 100 x 60. An id comes
// back even if the device refuses, so test it with is_valid.
int texture_library::create_texture(int* width, int* height, D3DFORMAT format, DWORD usage)
{
    if (!width || !height || *width <= 0 || *height <= 0)
        return -1;
    texture_record record = make_texture(static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(*width), true)),
        static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(*height), true)), 1, usage, format);
    record.image_width = *width;
    record.image_height = *height;
    return add_record(record);
}

// Each load of a known name adds a reference and needs its own release_texture. A name without a
// readable picture is entered too, so later loads share its placeholder.
int texture_library::load_texture(const CComString& name)
{
    if (auto found = m_names.find(name); found != m_names.end()) {
        if (!valid(found->second))
            return -1;
        add_ref(found->second);
        return found->second;
    }
    const int id = add_record(make_named_texture(name));
    m_names[name] = id;
    return id;
}

D3DFORMAT texture_library::get_format(int id)
{
    const texture_record* record = get_record(id);
    return record ? record->description.Format : D3DFMT_UNKNOWN;
}

D3DCOLORVALUE texture_library::get_ambient(int material)
{
    const D3DMATERIAL8* m = get_material(material);
    return m ? m->Ambient : D3DCOLORVALUE {};
}

D3DCOLORVALUE texture_library::get_diffuse(int material)
{
    const D3DMATERIAL8* m = get_material(material);
    return m ? m->Diffuse : D3DCOLORVALUE {};
}

D3DCOLORVALUE texture_library::get_specular(int material)
{
    const D3DMATERIAL8* m = get_material(material);
    return m ? m->Specular : D3DCOLORVALUE {};
}

D3DCOLORVALUE texture_library::get_emissive(int material)
{
    const D3DMATERIAL8* m = get_material(material);
    return m ? m->Emissive : D3DCOLORVALUE {};
}

D3DMATERIAL8* texture_library::get_material(int index)
{
    if (index < 0 || index >= static_cast<int>(m_materials.size()))
        return nullptr;
    return &m_materials[index];
}

CComString texture_library::get_name(int id)
{
    for (const auto& [name, named] : m_names)
        if (named == id)
            return name;
    return CComString("");
}

D3DMATERIAL8 texture_library::make_material(D3DCOLOR ambient, D3DCOLOR diffuse, D3DCOLOR specular,
                                            D3DCOLOR emissive, float power)
{
    D3DMATERIAL8 material {};
    material.Ambient = colour_value(ambient);
    material.Diffuse = colour_value(diffuse);
    material.Specular = colour_value(specular);
    material.Emissive = colour_value(emissive);
    material.Power = power;
    return material;
}

D3DMATERIAL8 texture_library::material_from_cal3d(CalCoreMaterial* source)
{
    D3DMATERIAL8 material {};
    if (!source) {
        // Without a source the material is opaque black.
        material.Diffuse.a = material.Ambient.a = material.Specular.a = material.Emissive.a = 1.0f;
        return material;
    }
    material.Diffuse = colour_value(source->getDiffuseColor(), true);
    material.Ambient = colour_value(source->getAmbientColor(), false);
    material.Specular = colour_value(source->getSpecularColor(), false);
    // Cal3D materials carry no emissive colour.
    material.Emissive = { 0, 0, 0, 1.0f };
    material.Power = source->getShininess();
    return material;
}

// The pointer is lent without a reference of its own. Packing, a rebuild of the levels or a reset
// can replace the texture behind the id, so fetch it again rather than keep it.
IDirect3DBaseTexture8* texture_library::get_d3d_texture(int id)
{
    return valid(id) ? m_records[id].texture : nullptr;
}

itexturelibrary* texture_library::as_itexturelibrary()
{
    return this;
}

ikavtexturelibrary* texture_library::as_ikavtexturelibrary()
{
    return this;
}

// Must run before the reset, which Direct3D refuses while default-pool resources exist. The count
// is saved first because the loop runs it down to 0; the saved entry also stops add_record from
// reusing the id.
void texture_library::release_listed()
{
    m_reset_in_progress = 1;
    for (int id : m_reset_list) {
        if (!valid(id))
            continue;
        m_reset_counts[id] = m_records[id].references;
        while (release_texture(id) > 0) { }
    }
    m_reset_in_progress = 0;
}

// Runs after the reset and fills only emptied slots, so the ids stay good for their holders. A
// texture the device refuses is skipped.
void texture_library::recreate_listed()
{
    for (int id : m_reset_list) {
        texture_record* record = get_record(id);
        if (!record || record->texture)
            continue;
        const D3DSURFACE_DESC& kept = record->description;
        texture_record made = make_texture(static_cast<int>(kept.Width), static_cast<int>(kept.Height), 1, kept.Usage,
            kept.Format);
        if (!made.texture)
            continue;
        record->texture = made.texture;
        record->description = made.description;
        // Holders keep their references across the reset.
        const auto saved = m_reset_counts.find(id);
        record->references = saved != m_reset_counts.end() ? std::max(saved->second, 1) : 1;
    }
    // This ends the hold on the ids; done earlier, it would lose counts still to be restored.
    m_reset_counts.clear();
}

} // namespace yarro3d
