/*
 * Holds the lights of the engine, the library that numbers them and the readers for their two file
 * formats. load_lights has load_light_file open the file and choose read_lights or
 * read_lights_markup by extension, then hands each new light to add_light. An id is a light's
 * position in m_lights, so a light that goes leaves a null entry and the other ids stay valid. A
 * light looks up its own id in set_scene, so it has to be in the library before that call, and its
 * destructor takes it out of library, scene and flare again.
 */
#include "yarro3d/core/light.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/billboard.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/file.h"

#include <cmath>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

// Truncates instead of rounding: 0.5 gives 127.5 and so 127. Components should lie in 0 to 1,
// because only the low byte is kept: 1.5 gives 382, which becomes 126.
uint32_t colour_byte(float component)
{
    return static_cast<uint32_t>(static_cast<int32_t>(component * 255.0f)) & 0xFF;
}

// Alpha goes in the top byte, then red, green and blue: opaque pure red is 0xFFFF0000.
uint32_t pack(const D3DCOLORVALUE& c)
{
    return colour_byte(c.a) << 24 | colour_byte(c.r) << 16 | colour_byte(c.g) << 8 | colour_byte(c.b);
}

// The reverse of pack's byte order. The scale is 1/255, so byte 255 becomes about 1 and byte 128
// about 0.502.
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
    // The library keeps plain pointers, so the entry has to be nulled before the light is gone.
    // There may be no library at this point.
    if (ilightslibrary* library = current_lights_library())
        library->remove_light(this);
    if (m_scene)
        m_scene->remove_light_index(m_scene_id);
    // A flare no scene took has no other owner; one a scene took goes with
    // the objects library.
    if (lens_flare* flare = lens_flare_of(m_flare)) {
        // The flare may outlive the light, so its pointer back is cleared first.
        flare->set_light(nullptr);
        objects_library* objects = current_objects_library();
        if (!objects || !objects->holds_visible(flare))
            flare->release();
    }
}

// Links both sides: the light keeps the flare for get_flare, and the flare gets the light, a link
// the destructor takes back.
void light::attach_flare(ilensflare* flare)
{
    m_flare = flare;
    if (flare)
        flare->set_light(as_ilight());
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

// The id is looked up once, here, and kept for the destructor's remove_light_index. It is -1
// without a library or when the light is not listed yet; adding the light later does not update
// it.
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

// True when the light stands inside the box or its intensity at some corner is above 0. With a
// start radius below the end radius, a corner exactly at m_radius_end gets 0 and does not count.
bool light::affects_box(_box3d box)
{
    if (box.contain(get_position()))
        return true;
    // The loop below reads verts, so this must come first. box is a copy, and the caller's box
    // stays unchanged.
    box.fill_verts();
    for (const CalVector& corner : box.verts)
        if (static_cast<ilight*>(this)->get_intensity_at(corner) > 0.0f)
            return true;
    return false;
}

// Full intensity up to m_radius_start, none beyond m_radius_end, and a straight fall between them.
// With radii 10 and 30, a point at distance 15 gets 1 - 5/20 = 0.75.
float light::get_intensity_at(CalVector point)
{
    // In double: the square of a far distance overflows a float.
    const CalVector offset = point - get_position();
    const float d = static_cast<float>(std::sqrt(static_cast<double>(offset.x) * offset.x
                                                 + static_cast<double>(offset.y) * offset.y
                                                 + static_cast<double>(offset.z) * offset.z));
    if (d > m_radius_end)
        return 0.0f;
    // Together with the test above this keeps the division sound: the last line is reached only
    // when d is above the start and not above the end, so the divisor cannot be zero even if both
    // radii are equal.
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

// Null for a null pointer and for an ilight that is not implemented by this class.
light* light_of(ilight* itf)
{
    return dynamic_cast<light*>(itf);
}

// --- lights_library -------------------------------------------------------------------

lights_library::~lights_library()
{
    clear();
}

// A null l would match the first vacated entry, which is why add_light and remove_light rule out
// null before they search.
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
    // Comes before the search for a duplicate, so an ambient light that is added again is marked
    // too.
    if (l->get_type() == ambient_light_type)
        if (light* own = light_of(l))
            own->m_flags = 16;
    // A light already listed keeps its id. A new one goes at the end and vacated entries are not
    // reused: with three entries, one of them null, the next light gets id 3.
    if (const int id = find_light(l); id >= 0)
        return id;
    m_lights.push_back(l);
    return static_cast<int>(m_lights.size()) - 1;
}

// For a light that is not listed find_light gives -1, which delete_light ignores.
void lights_library::delete_light_ptr(ilight* l)
{
    delete_light(find_light(l));
}

void lights_library::delete_light(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_lights.size())
        return;
    ilight* doomed = m_lights[static_cast<size_t>(id)];
    // Nulled before the release, so the destructor's call to remove_light finds nothing and cannot
    // touch the entry. The list keeps its length to preserve the other ids.
    m_lights[static_cast<size_t>(id)] = nullptr;
    if (doomed)
        doomed->release();
}

// Only forgets the light, where delete_light also destroys it. This is the call a light makes from
// its own destructor.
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
            // The entry is emptied first, so by the time the destructor searches for the light it
            // is no longer listed.
            m_lights[i] = nullptr;
            l->release();
        }
    // Dropping the entries ends the validity of every id given out before; numbering starts again
    // at 0.
    m_lights.clear();
    m_lights.shrink_to_fit();
}

// Null for an id out of range and also for a vacated entry, so callers have to check even an id
// that was once valid.
ilight* lights_library::get_light(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_lights.size())
        return nullptr;
    return m_lights[static_cast<size_t>(id)];
}

// Appends to out without emptying it. A scene answers for its own lights; without one the whole
// library is searched, taking each light whose type shares a bit with mask. Point is 1 and spot is
// 2, so mask 3 takes both, and type 0 matches no mask.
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

bool lights_library::load_lights(const char* name, std::vector<int>& out)
{
    std::vector<ilight*> read;
    const bool result = load_light_file(CComString(name ? name : ""), read);
    // From here the library holds the lights and releases them in clear or delete_light. The ids
    // are appended in file order.
    for (ilight* l : read)
        out.push_back(add_light(l));
    return result;
}

void lights_library::free_list(std::vector<int>& ids)
{
    // Swapping with a temporary gives the memory back, which clear() alone would not do.
    std::vector<int>().swap(ids);
}

// --- light files -----------------------------------------------------------------------

namespace {

float number(const char* text)
{
    return static_cast<float>(parse_number(text));
}

float range_value(const char* text)
{
    return std::strcmp(text, "rangemax") == 0 ? light_range_max : number(text);
}

// otherwise is the answer for an unknown word: read_lights passes 0, while read_lights_markup
// passes the current type and so leaves it unchanged.
uint32_t light_type(const char* text, uint32_t otherwise)
{
    if (std::strcmp(text, "point") == 0)
        return D3DLIGHT_POINT;
    if (std::strcmp(text, "targetspot") == 0)
        return D3DLIGHT_SPOT;
    if (std::strcmp(text, "ambient") == 0)
        return ambient_light_type;
    return otherwise;
}

void set_type(D3DLIGHT8& description, uint32_t type)
{
    // The cast lets the field carry values that Direct3D has no enumerator for, such as the 0 of
    // an unknown type word.
    description.Type = static_cast<D3DLIGHTTYPE>(type);
}

// Changes A to Z only, whatever the locale; null gives an empty string.
std::string lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

bool load_light_file(const CComString& name, std::vector<ilight*>& out)
{
    const std::string path = name.GetString();
    const size_t dot = path.rfind('.');
    // A name without a dot is read as lgx. The comparison below is case-sensitive, and another
    // extension gives false with the file still closed.
    const std::string extension = dot == std::string::npos ? "lgx" : path.substr(dot + 1);
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open(path.c_str()) : nullptr;
    if (!file)
        return false;
    bool result = false;
    if (extension == "lgx")
        result = read_lights(file, out, name);
    else if (extension == "xml")
        result = read_lights_markup(file, out);
    library->close(file);
    return result;
}

bool read_lights(ifile* file, std::vector<ilight*>& out, const CComString& name)
{
    std::vector<CComString> keys;
    std::vector<CComString> values;
    if (!file || !small_enough(file) || !read_key_values(file, keys, values, true))
        return false;
    D3DLIGHT8 record {};
    int32_t shadow = 0;
    // FLT_MAX stands for "not given": finish then leaves the light's own default radius in place.
    float radius_start = FLT_MAX;
    float radius_end = FLT_MAX;
    bool started = false;
    int flare_mode = 0;
    std::string flare_picture;
    int32_t flare_max_size = 0;
    int32_t flare_max_distance = 0;
    // Turns the values gathered so far into one light and appends it. It runs at each following
    // type key and once more after the loop, since nothing in the file marks the end of a light.
    auto finish = [&] {
        auto* made = new light;
        made->m_description = record;
        made->set_shadow(shadow);
        if (radius_start != FLT_MAX)
            made->m_radius_start = radius_start;
        if (radius_end != FLT_MAX)
            made->m_radius_end = radius_end;
        // A flare needs both a known mode and a picture; with only one of them the light gets
        // none.
        if (flare_mode != 0 && !flare_picture.empty()) {
            auto* flare = new lens_flare;
            CComString picture(flare_picture.c_str());
            // A picture name with a colon is used as it stands. Any other is appended to the
            // directory of the light file, so the picture is found next to it.
            if (flare_picture.find(':') == std::string::npos) {
                path_helper paths;
                picture = paths.directory_of(name, true);
                picture += flare_picture.c_str();
            }
            flare->load(picture.GetString());
            // Must precede the two limits below, which reach the flare through get_flare. A limit
            // of 0 means the file gave none, and the flare keeps its own.
            made->attach_flare(flare->as_lens_flare());
            if (flare_max_size != 0)
                made->get_flare()->set_max_size(static_cast<uint32_t>(flare_max_size));
            if (flare_max_distance != 0)
                made->get_flare()->set_max_distance(static_cast<uint32_t>(flare_max_distance));
            flare->set_item_faces_camera(-1, true);
            flare->set_item_size(0, 100, 100);
            const CalVector p(record.Position.x, record.Position.y, record.Position.z);
            flare->set_item_position(0, p.x, p.y, p.z);
            // A small box, 0.2 along each side, centred on the light's position.
            flare->set_model_box(_box3d(p - CalVector(0.1f, 0.1f, 0.1f), p + CalVector(0.1f, 0.1f, 0.1f)));
        }
        out.push_back(made->as_ilight());
    };
    // Keys and values are paired by index. shadow counts by its presence, whatever its value, and
    // radiusEnd also sets Range, so the later of range and radiusEnd decides Range.
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string key = keys[i].GetString();
        const char* value = values[i].GetString();
        if (key == "type") {
            // A type key opens a light and thereby closes the one before it; the first has none to
            // close. The sequence type, posx, type, posx thus makes two lights.
            if (started) {
                finish();
                radius_start = FLT_MAX;
                radius_end = FLT_MAX;
                flare_mode = 0;
                flare_max_size = 0;
                flare_max_distance = 0;
                flare_picture.clear();
            }
            // Starts from a blank record so that no colour or position carries over from the
            // previous light.
            record = {};
            record.Range = light_range_max;
            record.Falloff = 100.0f;
            record.Attenuation0 = 1.0f;
            started = true;
            set_type(record, light_type(value, 0));
            shadow = 0;
        } else if (key == "difr") record.Diffuse.r = number(value);
        else if (key == "difg") record.Diffuse.g = number(value);
        else if (key == "difb") record.Diffuse.b = number(value);
        else if (key == "ambr") record.Ambient.r = number(value);
        else if (key == "ambg") record.Ambient.g = number(value);
        else if (key == "ambb") record.Ambient.b = number(value);
        else if (key == "specr") record.Specular.r = number(value);
        else if (key == "specg") record.Specular.g = number(value);
        else if (key == "specb") record.Specular.b = number(value);
        else if (key == "posx") record.Position.x = number(value);
        else if (key == "posy") record.Position.y = number(value);
        else if (key == "posz") record.Position.z = number(value);
        else if (key == "dirx") record.Direction.x = number(value);
        else if (key == "diry") record.Direction.y = number(value);
        else if (key == "dirz") record.Direction.z = number(value);
        else if (key == "range") record.Range = range_value(value);
        else if (key == "radiusStart") radius_start = number(value);
        else if (key == "radiusEnd") radius_end = record.Range = number(value);
        else if (key == "theta") record.Theta = number(value) * degree_factor;
        else if (key == "phi") record.Phi = number(value) * degree_factor;
        else if (key == "atten1") record.Attenuation0 = number(value);
        else if (key == "shadow") shadow = 1;
        else if (key == "flare") flare_mode = std::strcmp(value, "single") == 0 ? 1 : std::strcmp(value, "sun") == 0 ? 2 : flare_mode;
        else if (key == "flare_t") flare_picture = value;
        else if (key == "flare_max_size") flare_max_size = static_cast<int32_t>(parse_number(value));
        else if (key == "flare_max_dist") flare_max_distance = static_cast<int32_t>(parse_number(value));
    }
    // A readable file without a type key still answers true, with no lights added.
    if (started)
        finish();
    return true;
}

bool read_lights_markup(ifile* file, std::vector<ilight*>& out)
{
    if (!file)
        return false;
    markup_file_tokenizer reader(file, max_definition_bytes);
    reader.next_tag();
    // The light being filled. It reaches out only when the next light element begins or the input
    // ends.
    light* current = nullptr;
    while (reader.read_element()) {
        // Closing tags are skipped, so an element applies to the latest light opened, however the
        // elements are nested.
        if (reader.flags() & markup_tag::flag_close)
            continue;
        const std::string element = lower(reader.get_name().c_str());
        if (element == "light") {
            if (current)
                out.push_back(current->as_ilight());
            current = new light;
            current->m_description.Falloff = 100.0f;
            current->m_description.Attenuation0 = 1.0f;
            current->m_description.Range = light_range_max;
            // With both radii at FLT_MAX the light has full intensity at any distance up to that
            // value. If only radiusEnd follows, say 50, the edge is hard: 1 at distance 40 and 0
            // at 60.
            current->m_radius_start = FLT_MAX;
            current->m_radius_end = FLT_MAX;
        }
        // Elements ahead of the first light have nothing to apply to.
        if (!current)
            continue;
        D3DLIGHT8& d = current->m_description;
        if (element == "diffuse")
            d.Diffuse = read_colour_attributes(reader);
        else if (element == "specular")
            d.Specular = read_colour_attributes(reader);
        else if (element == "ambient")
            d.Ambient = read_colour_attributes(reader);
        else if (element == "position") {
            const CalVector p = read_vector_attributes(reader);
            d.Position = { p.x, p.y, p.z };
        }
        // Runs for every element, not just light, so a direction or cone angle may also stand on a
        // nested element. Attribute names must match in case, unlike element names.
        for (int i = 0; i < reader.attribute_count(); ++i) {
            const std::string key = reader.attribute_name(i).c_str();
            // Kept in a named variable so that value stays valid while it is being compared and
            // parsed.
            const shared_string text = reader.attribute_value(i);
            const char* value = text.c_str();
            if (key == "type") set_type(d, light_type(value, static_cast<uint32_t>(d.Type)));
            else if (key == "shadow") current->set_shadow(1);
            else if (key == "dirx") d.Direction.x = number(value);
            else if (key == "diry") d.Direction.y = number(value);
            else if (key == "dirz") d.Direction.z = number(value);
            else if (key == "theta") d.Theta = number(value) * degree_factor;
            else if (key == "phi") d.Phi = number(value) * degree_factor;
            else if (key == "atten1") d.Attenuation0 = number(value);
            else if (key == "radiusStart") current->m_radius_start = number(value);
            else if (key == "radiusEnd") current->m_radius_end = number(value);
            else if (key == "range") d.Range = range_value(value);
        }
    }
    // No further light element follows the last light, so it is handed over here.
    if (current)
        out.push_back(current->as_ilight());
    return true;
}

} // namespace yarro3d
