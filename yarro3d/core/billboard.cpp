/*
 * Keeps sets of textured quads and draws them with alpha blending around an object's position, and
 * builds light flares on top of them. Loading fills the item list from a picture name or a
 * definition file, then the item setters store each value and rebuild the corner vertices where
 * these depend on it. Drawing does not rebuild anything: it takes the stored corners and places
 * them through one of two world matrices, one facing the camera and one fixed. A flare goes
 * through the scene instead: its cull step tests whether the light is in sight, queues the flare
 * as an overlay and sets its scale for the coming draw.
 */
#include "yarro3d/core/billboard.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <cmath>
#include <cstring>
#include <string>

namespace yarro3d {

// --- flare_sprite_item -----------------------------------------------------------------

void flare_sprite_item::build_world_vertices()
{
    // The corners are laid out around the origin. Offset and scale are left out on purpose, since
    // draw puts them into the world matrix; width, height, normal and texture rectangle are baked
    // in here, so a change to one of them needs another call.
    const CalVector z(0, 0, 1);
    const CalQuaternion q = quaternion_from_axis_angle(get_normal(normal, z), get_angle(normal, z));
    const float w = width / 2.0f;
    const float h = height / 2.0f;
    const CalVector a = rotate(CalVector(-w, h, 0), q);
    const CalVector b = rotate(CalVector(w, h, 0), q);
    const CalVector c = rotate(CalVector(w, -h, 0), q);
    const CalVector d = rotate(CalVector(-w, -h, 0), q);
    // a, b, c and d run from the upper left corner clockwise as seen with x to the right and y up,
    // and the quad is split along a to c. The smaller v belongs to the upper edge. The entries
    // refer to the four locals, so the table must not outlive them.
    const struct {
        const CalVector& p;
        float tu, tv;
    } corners[6] = { { a, u, v }, { b, u + du, v }, { c, u + du, v + dv },
                     { a, u, v }, { c, u + du, v + dv }, { d, u, v + dv } };
    // Opaque white leaves the texture's colour unchanged when draw multiplies the two. The nine
    // four-byte fields make the 36-byte stride that draw passes.
    for (int i = 0; i < 6; ++i)
        world_vertices[i] = { corners[i].p.x, corners[i].p.y, corners[i].p.z, normal.x, normal.y, normal.z,
                              0xFFFFFFFF, corners[i].tu, corners[i].tv };
}

// --- billboard ------------------------------------------------------------------------

billboard::billboard()
{
    m_flags = object_flag::billboard;
    m_lighting = 2;
}

billboard::~billboard()
{
    // If detach ran before, the texture id is already -1 and the texture is not given back a
    // second time.
    release_resources();
}

void billboard::release()
{
    // There is no reference count: the first call destroys the object, so it must have been
    // created with new and must not be touched afterwards.
    delete this;
}

bool billboard::query_interface(const _Y3DGUID* iid, void** out)
{
    // A null id is refused before it is read, and out is left as it was.
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    // The cast has to happen here, while the type is known: a base may lie at another address than
    // the object, and a void pointer can no longer be adjusted.
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return false;
}

int billboard::render()
{
    // Nothing is submitted at this stage; the quads go out in draw.
    return 1;
}

int billboard::cull()
{
    return cull_stamp();
}

void billboard::detach()
{
    release_resources();
}

void billboard::release_resources()
{
    // Each is released once: the records and the texture are forgotten here.
    engine* owner = serving_engine();
    // Without an engine or a renderer the records cannot be handed back, but the ids below are
    // still reset.
    if (renderer* r = owner ? owner->get_renderer() : nullptr) {
        r->release_vertex_record(m_vertex_record);
        r->release_index_record(m_index_record);
    }
    m_vertex_record = -1;
    m_index_record = -1;
    if (m_texture_id != -1)
        if (texture_library* textures = owner ? owner->textures() : nullptr)
            textures->release_texture(m_texture_id);
    m_texture_id = -1;
}

// Shared by the item setters, so the index rule lives in one place. The sign is tested before the
// cast, because a negative index cast to size_t would become a huge number. The template is
// defined in this source file, so other sources cannot instantiate it.
template<typename Change>
void billboard::change_items(int index, Change change)
{
    if (index == -1) {
        for (flare_sprite_item& item : m_items)
            change(item);
    } else if (index >= 0 && static_cast<size_t>(index) < m_items.size()) {
        change(m_items[static_cast<size_t>(index)]);
    }
}

void billboard::set_item_texture_rect(int index, int u, int v, int du, int dv)
{
    change_items(index, [&](flare_sprite_item& item) {
        item.u = static_cast<float>(u);
        item.v = static_cast<float>(v);
        item.du = static_cast<float>(du);
        item.dv = static_cast<float>(dv);
        // Texture coordinates are stored per corner, so the corners must be written again.
        item.build_world_vertices();
    });
}

void billboard::set_item_position(int index, float x, float y, float z)
{
    change_items(index, [&](flare_sprite_item& item) {
        item.offset = CalVector(x, y, z);
        item.build_world_vertices();
    });
}

void billboard::set_item_scale(int index, float x, float y, float z)
{
    // No rebuild is needed, since draw applies the scale through the matrix.
    change_items(index, [&](flare_sprite_item& item) { item.scale = CalVector(x, y, z); });
}

void billboard::set_item_size(int index, float width, float height)
{
    change_items(index, [&](flare_sprite_item& item) {
        // Sizes lose their fraction: 2.9 becomes 2, and 0.5 becomes 0, which collapses the quad.
        item.width = std::trunc(width);
        item.height = std::trunc(height);
        item.build_world_vertices();
    });
}

void billboard::set_item_faces_camera(int index, bool faces)
{
    change_items(index, [&](flare_sprite_item& item) { item.faces_camera = faces; });
}

void billboard::load(const char* name)
{
    if (!name)
        return;
    texture_library* textures = get_texture_library();
    // The test is case-sensitive and matches anywhere in the name: "a.cfg.png" is read as a
    // definition file, while "A.CFG" is taken for a picture.
    if (!std::strstr(name, ".cfg")) {
        // A quad of one by one unit whose texture rectangle runs from 0 to 1 in both directions.
        flare_sprite_item item;
        item.du = 1;
        item.dv = 1;
        item.width = 1;
        item.height = 1;
        item.build_world_vertices();
        m_items.push_back(item);
        if (textures) {
            // The old id is kept aside because the member is overwritten, and it is released after
            // the new texture has been loaded.
            const int previous = m_texture_id;
            m_texture_id = textures->load_texture(CComString(name));
            if (previous != -1)
                textures->release_texture(previous);
        }
        m_item_count = 1;
    } else if (ireslibrary* library = get_resource_library()) {
        ifile* file = library->open(name);
        if (!file)
            return set_item_scale(-1, 1, 1, 1);
        std::vector<CComString> keys;
        std::vector<CComString> values;
        // A file that is too large is not parsed at all. The loop below then does nothing and no
        // items are added.
        const bool read = small_enough(file) && read_key_values(file, keys, values, true);
        // The file can be closed already, because the rest works on the copied keys and values.
        library->close(file);
        struct raw {
            float x = 0, y = 0, z = 0, w = 0, h = 0, tu = 0, tv = 0, tw = 0, th = 0;
        };
        std::vector<raw> read_items;
        for (size_t i = 0; read && i < keys.size(); ++i) {
            const std::string key = keys[i].GetString();
            const char* value = values[i].GetString();
            // The texture belongs to the whole billboard, so this key may come before the first
            // item. If it appears several times, the last one stays and the earlier ones are
            // released.
            if (key == "texture") {
                if (textures) {
                    const int previous = m_texture_id;
                    m_texture_id = textures->load_texture(resolve_definition_name(CComString(name), value));
                    if (previous != -1)
                        textures->release_texture(previous);
                }
                continue;
            }
            // Only "sprite" opens a new item. After another value, the following keys still go to
            // the item before it.
            if (key == "new") {
                if (std::strcmp(value, "sprite") == 0)
                    read_items.emplace_back();
                continue;
            }
            if (read_items.empty())
                continue;
            // Fetched again for each key, since emplace_back may move the items and leave an older
            // reference dangling.
            raw& item = read_items.back();
            const float number = parse_float(value);
            if (key == "x") item.x = number;
            else if (key == "y") item.y = number;
            else if (key == "z") item.z = number;
            else if (key == "w") item.w = number;
            else if (key == "h") item.h = number;
            else if (key == "tu") item.tu = number;
            else if (key == "tv") item.tv = number;
            else if (key == "tw") item.tw = number;
            else if (key == "th") item.th = number;
        }
        // New items follow those already present: with 2 old and 3 read, they take places 2 to 4.
        // The list must grow first, because the setters ignore an index beyond its end.
        const size_t first = m_items.size();
        m_items.resize(first + read_items.size());
        for (size_t i = 0; i < read_items.size(); ++i) {
            const int index = static_cast<int>(first + i);
            const raw& item = read_items[i];
            set_item_texture_rect(index, static_cast<int>(item.tu), static_cast<int>(item.tv),
                                  static_cast<int>(item.tw), static_cast<int>(item.th));
            set_item_position(index, item.x, item.y, item.z);
            set_item_size(index, item.w, item.h);
        }
        m_item_count = static_cast<int>(m_items.size());
    }
    // An item starts with scale (0, 0, 1), which would flatten it to nothing, so it needs this
    // call before it can be seen. Index -1 also resets the items that were there before.
    set_item_scale(-1, 1, 1, 1);
}

int billboard::draw()
{
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!device)
        return 0;
    D3DMATRIX view;
    // The view matrix takes world to camera, so its inverse carries the camera's axes in world
    // space. A quad drawn with it stands parallel to the screen; the camera position it also holds
    // is overwritten for each item.
    r->get_transform(D3DTS_VIEW, &view);
    r->lock_effects();
    const D3DXMATRIX source = view;
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &source);
    m_facing = inverse;
    // Starting from a new matrix keeps the scales of the previous draw out of this one.
    m_fixed = _matrix3d();
    r->set_z_enable(2);
    apply_blend_states();
    const CalVector p = visible_object::get_position();
    texture_library* textures = get_texture_library();
    IDirect3DBaseTexture8* texture = textures ? textures->get_d3d_texture(m_texture_id) : nullptr;
    for (const flare_sprite_item& item : m_items) {
        // A reference, not a copy: what is written below goes into the shared matrix.
        _matrix3d& m = item.faces_camera ? m_facing : m_fixed;
        // The fourth row is the translation. An object at x = 10 with an item offset of 2 puts the
        // quad's centre at 12.
        m._41 = p.x + item.offset.x;
        m._42 = p.y + item.offset.y;
        m._43 = p.z + item.offset.z;
        // The products stay in the matrix: later items of its kind keep them.
        const float scales[3] = { item.scale.x, item.scale.y, item.scale.z };
        for (int row = 0; row < 3; ++row)
            if (scales[row] != 1.0f)
                for (int column = 0; column < 4; ++column)
                    m.m[row][column] *= scales[row];
        const D3DMATRIX world = static_cast<D3DMATRIX>(m);
        r->set_transform(D3DTS_WORLD, &world);
        r->set_z_enable(2);
        device->SetTexture(0, texture);
        device->SetTexture(1, nullptr);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // Alpha comes from the texture alone, as SELECTARG1 ignores the second argument.
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        r->set_vertex_format(0x152, 36);
        r->draw_primitive_up(D3DPT_TRIANGLELIST, item.world_vertices, 2, -1);
    }
    // The world transform left behind has no translation, so the last item's place does not carry
    // over.
    m_fixed._41 = m_fixed._42 = m_fixed._43 = 0.0f;
    const D3DMATRIX world = static_cast<D3DMATRIX>(m_fixed);
    r->set_transform(D3DTS_WORLD, &world);
    r->set_z_enable(1);
    r->unlock_effects();
    return 1;
}

// --- lens_flare -----------------------------------------------------------------------

lens_flare::lens_flare()
{
    m_lighting = 2;
}

lens_flare::~lens_flare()
{
    // The light is cleared only if it still points to this flare; it may carry another one by now.
    if (light* l = light_of(m_light); l && l->m_flare == as_lens_flare())
        l->m_flare = nullptr;
}

void lens_flare::release()
{
    delete this;
}

bool lens_flare::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_ilensflare)
        return answer_interface(as_lens_flare(), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(as_visible(), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return false;
}

int lens_flare::cull()
{
    cull_stamp();
    // With a light set, the flare is tested at the light's position, otherwise at its own.
    const CalVector source = m_light ? m_light->get_position() : visible_object::get_position();
    if (!m_scene || !m_scene->is_point_visible(source))
        return 1;
    scene* s = m_scene->self();
    s->add_overlay(this);
    const icamera* seen_by = s->get_camera();
    // A maximum distance of zero would be a division by zero, so the scale then stays as it is.
    if (seen_by && m_max_distance != 0) {
        const float distance = (s->get_camera()->get_eye() - source).length();
        // The scale grows in step with the distance, which offsets the shrinking by perspective.
        // With size 50 and distance limit 1000, a camera 200 away gives 200 * 50 / 1000 = 10.
        // Beyond the limit it keeps growing, as nothing clamps it.
        const float scale = distance * static_cast<float>(m_max_size) / static_cast<float>(m_max_distance);
        set_item_scale(0, scale, scale, scale);
    }
    return 1;
}

void lens_flare::set_data(int32_t data)
{
    m_data = data;
}

void lens_flare::set_max_size(uint32_t size)
{
    m_max_size = size;
}

void lens_flare::set_max_distance(uint32_t distance)
{
    m_max_distance = distance;
}

void lens_flare::set_light(ilight* l)
{
    // Only the pointer is stored. The light's own link to the flare is not set here, and the light
    // is not owned.
    m_light = l;
}

int32_t lens_flare::get_data()
{
    return m_data;
}

uint32_t lens_flare::get_max_size()
{
    return m_max_size;
}

uint32_t lens_flare::get_max_distance()
{
    return m_max_distance;
}

ilight* lens_flare::get_light()
{
    return m_light;
}

CalVector lens_flare::flare_position()
{
    return m_flare_position;
}

lens_flare* lens_flare_of(ilensflare* itf)
{
    return dynamic_cast<lens_flare*>(itf);
}

// --- flare files ----------------------------------------------------------------------

bool load_flare_file(const CComString& name, std::vector<ilensflare*>& out)
{
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open(name.GetString()) : nullptr;
    if (!file)
        return false;
    const bool read = read_flares(file, out, name);
    library->close(file);
    return read;
}

bool read_flares(ifile* file, std::vector<ilensflare*>& out, const CComString& name)
{
    std::vector<CComString> keys;
    std::vector<CComString> values;
    // True is returned even when nothing could be read, and out is then unchanged, so a caller
    // must look at the list to learn whether flares were added.
    if (!file || !small_enough(file) || !read_key_values(file, keys, values))
        return true;
    const std::string path = name.GetString();
    // Texture names are resolved against the flare file's own folder: for "data/flares/sun.txt"
    // that is "data/flares". Both kinds of slash are accepted.
    const size_t slash = path.find_last_of("\\/");
    path_helper paths;
    const CComString folder =
        slash == std::string::npos ? CComString("") : paths.join(CComString(path.substr(0, slash).c_str()), "");
    // Declared outside the loop, so coordinates carry over: if the first flare sets posx 5 and the
    // second sets only posy, the second also gets x = 5.
    CalVector position;
    lens_flare* current = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string key = keys[i].GetString();
        const char* value = values[i].GetString();
        if (key == "flare") {
            // Ownership passes to the caller through out; each flare is ended with release.
            current = new lens_flare;
            out.push_back(current->as_lens_flare());
        }
        if (!current)
            continue;
        if (key == "flare_t") {
            current->load(paths.resolve_relative(folder, CComString(value)).GetString());
            // Must follow load, since index -1 reaches only items that already exist.
            current->set_item_faces_camera(-1, true);
        } else if (key == "flare_max_dist") {
            // The step through int32_t gives negative numbers a defined result: -1 becomes
            // 4294967295.
            current->set_max_distance(static_cast<uint32_t>(static_cast<int32_t>(parse_number(value))));
        } else if (key == "flare_max_size") {
            current->set_max_size(static_cast<uint32_t>(static_cast<int32_t>(parse_number(value))));
        } else if (key == "posx") {
            position.x = static_cast<float>(parse_number(value));
        } else if (key == "posy") {
            position.y = static_cast<float>(parse_number(value));
        } else if (key == "posz") {
            position.z = static_cast<float>(parse_number(value));
        }
        // Applied after each key, so a flare without coordinates of its own still receives the
        // running position.
        static_cast<icollisionobject*>(current)->set_position(position);
    }
    return true;
}

} // namespace yarro3d
