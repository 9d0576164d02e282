#include "yarro3d/core/light.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/scene.h"

#include <cmath>

namespace yarro3d {

namespace {

uint32_t colour_byte(float component)
{
    return static_cast<uint32_t>(static_cast<int32_t>(component * 255.0f)) & 0xFF;
}

uint32_t pack(const D3DCOLORVALUE& c)
{
    return colour_byte(c.a) << 24 | colour_byte(c.r) << 16 | colour_byte(c.g) << 8 | colour_byte(c.b);
}

D3DCOLORVALUE unpack(uint32_t colour)
{
    const float scale = 0.003921569f;
    D3DCOLORVALUE c;
    c.r = static_cast<float>((colour >> 16) & 0xFF) * scale;
    c.g = static_cast<float>((colour >> 8) & 0xFF) * scale;
    c.b = static_cast<float>(colour & 0xFF) * scale;
    c.a = static_cast<float>((colour >> 24) & 0xFF) * scale;
    return c;
}

} // namespace

// --- light ----------------------------------------------------------------------------

light::light() = default;

light::~light()
{
    if (ilightslibrary* library = current_lights_library())
        library->remove_light(this);
    if (m_scene)
        m_scene->remove_light_index(m_scene_id);
}

void light::release()
{
    delete this;
}

bool light::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ilight)
        return answer_interface(as_ilight(), out);
    return false;
}

uint32_t light::get_ambient()
{
    return pack(m_description.Ambient);
}

uint32_t light::get_diffuse()
{
    return pack(m_description.Diffuse);
}

uint32_t light::get_specular()
{
    return pack(m_description.Specular);
}

void light::set_ambient(uint32_t colour)
{
    m_description.Ambient = unpack(colour);
}

void light::set_diffuse(uint32_t colour)
{
    m_description.Diffuse = unpack(colour);
}

void light::set_specular(uint32_t colour)
{
    m_description.Specular = unpack(colour);
}

void light::set_shadow(int32_t shadow)
{
    m_shadow = shadow;
}

void light::set_scene(iscene* scene)
{
    m_scene = scene;
    ilightslibrary* library = current_lights_library();
    m_scene_id = library ? library->find_light(this) : -1;
}

void light::set_position(CalVector position)
{
    m_description.Position = { position.x, position.y, position.z };
}

bool light::get_shadow()
{
    return m_shadow != 0;
}

bool light::affects_box(_box3d box)
{
    if (box.contain(get_position()))
        return true;
    box.fill_verts();
    for (const CalVector& corner : box.verts)
        if (static_cast<ilight*>(this)->get_intensity_at(corner) > 0.0f)
            return true;
    return false;
}

float light::get_intensity_at(CalVector point)
{
    const float d = (point - get_position()).length();
    if (d > m_radius_end)
        return 0.0f;
    if (d <= m_radius_start)
        return 1.0f;
    return 1.0f - (d - m_radius_start) / (m_radius_end - m_radius_start);
}

uint32_t light::get_type()
{
    return static_cast<uint32_t>(m_description.Type);
}

ilensflare* light::get_flare()
{
    return m_flare;
}

CalVector light::get_position()
{
    return CalVector(m_description.Position.x, m_description.Position.y, m_description.Position.z);
}

light* light_of(ilight* itf)
{
    return dynamic_cast<light*>(itf);
}

// --- lights_library -------------------------------------------------------------------

lights_library::~lights_library()
{
    clear();
}

int lights_library::find_light(ilight* l)
{
    for (size_t i = 0; i < m_lights.size(); ++i)
        if (m_lights[i] == l)
            return static_cast<int>(i);
    return -1;
}

int lights_library::add_light(ilight* l)
{
    if (!l)
        return -1;
    if (l->get_type() == ambient_light_type)
        if (light* own = light_of(l))
            own->m_flags = 16;
    if (const int id = find_light(l); id >= 0)
        return id;
    m_lights.push_back(l);
    return static_cast<int>(m_lights.size()) - 1;
}

void lights_library::delete_light_ptr(ilight* l)
{
    delete_light(find_light(l));
}

void lights_library::delete_light(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_lights.size())
        return;
    ilight* doomed = m_lights[static_cast<size_t>(id)];
    m_lights[static_cast<size_t>(id)] = nullptr;
    if (doomed)
        doomed->release();
}

void lights_library::remove_light(ilight* l)
{
    if (l)
        clear_entry(find_light(l));
}

void lights_library::clear_entry(int id)
{
    if (id >= 0 && static_cast<size_t>(id) < m_lights.size())
        m_lights[static_cast<size_t>(id)] = nullptr;
}

void lights_library::clear()
{
    // Each light's destructor finds itself listed and nulls its own entry.
    for (size_t i = 0; i < m_lights.size(); ++i)
        if (ilight* l = m_lights[i]) {
            m_lights[i] = nullptr;
            l->release();
        }
    m_lights.clear();
    m_lights.shrink_to_fit();
}

ilight* lights_library::get_light(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_lights.size())
        return nullptr;
    return m_lights[static_cast<size_t>(id)];
}

void lights_library::collect_lights(std::vector<int>& out, uint32_t mask, iscene* scene)
{
    if (scene) {
        scene->self()->collect_light_ids(out, mask);
        return;
    }
    for (size_t i = 0; i < m_lights.size(); ++i)
        if (m_lights[i] && (m_lights[i]->get_type() & mask) != 0)
            out.push_back(static_cast<int>(i));
}

void lights_library::free_list(std::vector<int>& ids)
{
    std::vector<int>().swap(ids);
}

} // namespace yarro3d
