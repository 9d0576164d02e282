#include "src/rm/object3d.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/image.h"
#include "src/rm/lights.h"
#include "src/rm/locale_text.h"
#include "src/rm/motion.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "src/zel/facet.h"
#include "src/zel/texture.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rm {

namespace {

/// The engine object's user data key that names its render object.
constexpr int render_object_key = 1;

/// The type of the light that a pair of lights may hold besides the one that throws.
constexpr std::uint32_t ambient_light_type = 0x80000009u;
/// The engine motion's user data key that holds its media.
constexpr int motion_media_key = 1;
constexpr std::uint32_t opaque = 0xFF000000;

struct UserDataTable {
    std::mutex lock;
    std::map<int, rmIRenderObject*> objects;
    int next = 1;
};

UserDataTable& user_data_table()
{
    static UserDataTable table;
    return table;
}

/// The engine's colour word with red and blue swapped, opaque.
std::uint32_t scene_colour(std::uint32_t engine)
{
    return ((engine & 0xFF) << 16) | (engine & 0xFF00) | ((engine >> 16) & 0xFF) | opaque;
}

CalVector to_cal(const rmVector& v)
{
    return CalVector(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

D3DCOLORVALUE colour_value(const std::uint8_t rgba[4], float alpha)
{
    return D3DCOLORVALUE { rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, alpha };
}

}

int user_data_of(rmIRenderObject* object)
{
    if (!object)
        return 0;
    UserDataTable& table = user_data_table();
    std::lock_guard guard(table.lock);
    for (const auto& [number, held] : table.objects)
        if (held == object)
            return number;
    const int number = table.next++;
    table.objects.emplace(number, object);
    return number;
}

rmIRenderObject* render_object_of(int user_data)
{
    UserDataTable& table = user_data_table();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(user_data);
    return found == table.objects.end() ? nullptr : found->second;
}

void forget_user_data(rmIRenderObject* object)
{
    UserDataTable& table = user_data_table();
    std::lock_guard guard(table.lock);
    std::erase_if(table.objects, [object](const auto& entry) { return entry.second == object; });
}

rmMaterial3D::rmMaterial3D(rm3DObject* owner, int submesh) : rmRenderObject(nullptr), m_owner(owner), m_submesh(submesh)
{
}

std::uint32_t rmMaterial3D::diffuse()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    return object ? scene_colour(object->get_submesh_diffuse(0, m_submesh)) : opaque;
}

std::uint32_t rmMaterial3D::ambient()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    return object ? scene_colour(object->get_submesh_ambient(0, m_submesh)) : opaque;
}

std::uint32_t rmMaterial3D::specular()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    return object ? scene_colour(object->get_submesh_specular(0, m_submesh)) : opaque;
}

std::uint32_t rmMaterial3D::emissive()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    return object ? scene_colour(object->get_submesh_emissive(0, m_submesh)) : opaque;
}

float rmMaterial3D::power()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    yarro3d::itexturelibrary* textures = object ? get_itextlib() : nullptr;
    const D3DMATERIAL8* material = textures ? textures->get_material(object->get_submesh_texture(0, m_submesh)) : nullptr;
    return material ? material->Power : 0.0f;
}

std::uint8_t rmMaterial3D::alpha()
{
    yarro3d::iobject3d* object = m_owner ? m_owner->object() : nullptr;
    return object ? static_cast<std::uint8_t>(object->get_submesh_diffuse(0, m_submesh) >> 24) : 0;
}

rm3DObject::rm3DObject(plix::plixIMediaObject* media) : rmVisibleObject(media) { }

rm3DObject::~rm3DObject()
{
    for (rmMaterial3D* material : m_materials)
        delete material;
    m_materials.clear();
    if (m_listener) {
        if (yarro3d::ipluginsupport* support = m_created ? plugin_support() : nullptr)
            support->detach_plugin(&IID_rmObjectPlugin, m_listener->as_plugin());
        m_listener->release();
        m_listener = nullptr;
    }
    forget_user_data(this);
}

yarro3d::ipluginsupport* rm3DObject::plugin_support()
{
    void* support = nullptr;
    if (m_engine_object && m_engine_object->query_interface(&yarro3d::iid_ipluginsupport, &support))
        return static_cast<yarro3d::ipluginsupport*>(support);
    return nullptr;
}

bool rm3DObject::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rm3DObject::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* source_name = source ? source->name() : nullptr;
    const std::wstring name = source_name ? source_name : L"";
    const std::string shown = kav::to_utf8(name);
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    plix::plixIMediaObject* key = properties ? properties->scene() : nullptr;
    if (plugins_first())
        collect_plugins();
    if (!m_created) {
        yarro3d::iobjectslibrary* objects = get_iobjslib();
        m_created = objects ? create_engine_object(objects) : nullptr;
        if (!m_created) {
            rm_log("Can`t create %s : %s\n", kind_name(), shown.c_str());
            return false;
        }
        void* out = nullptr;
        if (m_created->query_interface(&yarro3d::iid_ibase, &out))
            m_engine_object = static_cast<yarro3d::ibase*>(out);
        if (m_created->query_interface(&yarro3d::iid_iobject3d, &(out = nullptr)))
            m_object = static_cast<yarro3d::iobject3d*>(out);
        if (m_created->query_interface(&yarro3d::iid_ivisibleobject, &(out = nullptr)))
            m_visible = static_cast<yarro3d::ivisibleobject*>(out);
        if (m_created->query_interface(&yarro3d::iid_icollisionobject, &(out = nullptr)))
            m_collision = static_cast<yarro3d::icollisionobject*>(out);
        engine_object_made(m_created);
    }
    if (!name.empty()) {
        const std::unique_ptr<char[]> narrow(narrow_from_wide(name.c_str()));
        if (!m_created->load(narrow.get())) {
            rm_log("Can`t load %s : %s\n", kind_name(), shown.c_str());
            return false;
        }
    }
    if (!plugins_first()) {
        collect_plugins();
        attach_plugins();
    }
    if (!m_listener) {
        m_listener = new rmObjectPlugin(this);
        if (yarro3d::ipluginsupport* support = plugin_support())
            support->attach_plugin(&IID_rmObjectPlugin, m_listener->as_plugin());
    }
    if (m_visible)
        m_visible->set_user_data(render_object_key, user_data_of(this));
    yarro3d::iscenelibrary* scenes = get_iscenelib();
    yarro3d::iscene* scene = scenes && key ? scenes->get_scene_by_key(reinterpret_cast<std::uintptr_t>(key)) : nullptr;
    VisibleChanged();
    on_enabled_change();
    MotionChanged();
    ShadowChanged();
    if (scene && m_engine_object)
        scene->add_object(m_engine_object, 0);
    loaded_into_scene();
    return true;
}

yarro3d::iloadable* rm3DObject::create_engine_object(yarro3d::iobjectslibrary* objects)
{
    return objects->create_object3d();
}

rmVector rm3DObject::GetPos()
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in GetPos(...)");
    if (!m_collision)
        return {};
    const CalVector v = m_collision->get_position();
    return { v.x, v.y, v.z };
}

void rm3DObject::PosChanged(const rmVector& position)
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in PosChanged(...)");
    if (m_collision)
        m_collision->set_position(to_cal(position));
}

rmVector rm3DObject::GetScale()
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in GetScale(...)");
    if (!m_collision)
        return {};
    const CalVector v = m_collision->get_scale();
    return { v.x, v.y, v.z };
}

void rm3DObject::ScaleChanged(const rmVector& scale)
{
    if (m_collision)
        m_collision->set_scale(to_cal(scale));
}

rmRotation rm3DObject::GetRotation()
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in GetRotation(...)");
    if (!m_collision)
        return {};
    const CalQuaternion q = m_collision->get_rotation();
    return { q.x, q.y, q.z, q.w };
}

void rm3DObject::RotationChanged(const rmRotation& rotation)
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in RotationChanged(...)");
    if (m_collision)
        m_collision->set_rotation(CalQuaternion(static_cast<float>(rotation.x), static_cast<float>(rotation.y),
            static_cast<float>(rotation.z), static_cast<float>(rotation.w)));
}

void rm3DObject::VisibleChanged()
{
    if (!m_engine_object)
        rm_log("3DObject pointer is NULL in VisibleChanged(...)");
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (m_visible && properties)
        m_visible->set_visible(properties->visible() ? 1 : 0);
}

void rm3DObject::refresh()
{
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (properties && m_visible && m_visible->is_loaded())
        properties->refresh();
}

void rm3DObject::TagChanged()
{
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (properties && m_visible)
        m_visible->set_tag(properties->tag());
}

void rm3DObject::ShadowChanged()
{
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (!m_object)
        rm_log("3DObject pointer is NULL in ShadowChanged(...)");
    plix::plixILightSet* set = properties ? properties->light_set() : nullptr;
    if (!set || !m_object)
        return;
    m_object->release_shadows();
    plix::plixILightList* list = set->lights();
    if (!list)
        return;
    if (!list->light(0)) {
        cast_shadow(list);
        return;
    }
    for (int i = 0; plix::plixILight* light = list->light(i); ++i)
        cast_shadow(light->descriptor());
}

void rm3DObject::cast_shadow(plix::plixIShadowSource* source)
{
    if (!m_object) {
        rm_log("Error: No media to cast shadow\n");
        return;
    }
    if (!source)
        return;
    const int kind = source->kind() == 1 ? 8 : 1;
    double plane[4] {};
    source->position(plane);
    const CalVector normal(static_cast<float>(plane[0]), static_cast<float>(plane[1]), static_cast<float>(plane[2]));
    const float distance = static_cast<float>(plane[3]);
    const std::uint32_t word = source->colour();
    // The engine takes the colour word with its first and third bytes swapped,
    // carried as the bit pattern of a float.
    const std::uint32_t swapped = (word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu);
    const float colour = std::bit_cast<float>(swapped);
    plix::plixIMediaObject* light_media = source->light_media();
    if (!light_media) {
        if (!m_object->create_shadow(kind, normal, distance, colour, -1.0f))
            rm_log("Error: Failed to create object shadow\n");
        return;
    }
    auto* lights = dynamic_cast<rmLights*>(light_media->render_object);
    if (!lights)
        return;
    const std::vector<yarro3d::ilight*>& engine_lights = lights->lights();
    const bool one = engine_lights.size() == 1;
    const bool ambient_pair = engine_lights.size() == 2
        && std::any_of(engine_lights.begin(), engine_lights.end(),
            [](yarro3d::ilight* l) { return l && l->get_type() == ambient_light_type; });
    yarro3d::ilightslibrary* library = get_ilightslib();
    bool called = false;
    bool made = false;
    for (yarro3d::ilight* light : engine_lights) {
        if (!light || !(light->get_shadow() || one || ambient_pair))
            continue;
        const int id = library ? library->find_light(light) : -1;
        called = true;
        made = id >= 0 && m_object->create_shadow(kind, normal, distance, colour, static_cast<float>(id));
    }
    if (!called || !made)
        rm_log("Error: Failed to create object shadow\n");
}

rmIMaterial3D* rm3DObject::get_material(int index)
{
    if (!m_object || index < 0 || index > 0xFF)
        return nullptr;
    if (m_materials.size() < static_cast<std::size_t>(index) + 1)
        m_materials.resize(static_cast<std::size_t>(index) + 1, nullptr);
    if (!m_materials[index]) {
        if (plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr)
            properties->material(static_cast<std::uint8_t>(index));
        m_materials[index] = new rmMaterial3D(this, index);
    }
    return m_materials[index];
}

void rm3DObject::MaterialChanged(int index)
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in MaterialChanged(...)");
        return;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= m_materials.size())
        return;
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    plix::plixIMaterialRecord* record = properties ? properties->material(static_cast<std::uint8_t>(index)) : nullptr;
    yarro3d::itexturelibrary* textures = get_itextlib();
    D3DMATERIAL8* material = record && textures ? textures->get_material(m_object->get_submesh_texture(0, index)) : nullptr;
    if (!material)
        return;
    std::uint8_t diffuse[4] {};
    std::uint8_t ambient[4] {};
    std::uint8_t specular[4] {};
    std::uint8_t emissive[4] {};
    record->diffuse(diffuse);
    record->ambient(ambient);
    record->specular(specular);
    record->emissive(emissive);
    material->Diffuse = colour_value(diffuse, diffuse[3] / 255.0f);
    material->Ambient = colour_value(ambient, material->Ambient.a);
    material->Specular = colour_value(specular, material->Specular.a);
    material->Emissive = colour_value(emissive, material->Emissive.a);
    material->Power = static_cast<float>(record->power());
}

void rm3DObject::MaterialMapChanged(int index, int slot)
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in MaterialMapChanged(...)");
        return;
    }
    if (index < 0 || index >= m_object->get_submesh_count(0))
        return;
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    plix::plixIMaterialRecord* record = properties ? properties->material(static_cast<std::uint8_t>(index)) : nullptr;
    plix::plixIMediaObject* image_media = record ? record->map(slot) : nullptr;
    if (!image_media || image_media->type != media_image)
        return;
    auto* image = dynamic_cast<rmImage*>(image_media->render_object);
    zel::Facet* facet = image ? image->get_facet() : nullptr;
    const std::shared_ptr<zel::Texture> texture = facet ? facet->get_texture() : nullptr;
    yarro3d::itexturelibrary* textures = get_itextlib();
    void* kav_textures = nullptr;
    if (!texture || !texture->native_handle() || !textures
        || !textures->query_interface(yarro3d::iid_ikavtexturelibrary, &kav_textures) || !kav_textures)
        return;
    const RECT part { 0, 0, static_cast<LONG>(texture->real_width()), static_cast<LONG>(texture->real_height()) };
    const int id = static_cast<yarro3d::ikavtexturelibrary*>(kav_textures)
                       ->add_external_texture(static_cast<IUnknown*>(texture->native_handle()), &part);
    if (id == -1)
        return;
    // The submesh takes a reference of its own; the one the library gave here
    // goes, so that the texture goes with the submesh's next texture.
    m_object->set_submesh_texture(0, index, id);
    textures->release_texture(id);
}

void rm3DObject::MotionChanged()
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in MotionChanged(...)");
        return;
    }
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (plix::plixIMediaObject* motion = properties ? properties->motion() : nullptr)
        setMotion(motion, 0);
}

void rm3DObject::doMotion(plix::plixIMediaObject* motion)
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in doMotion(...)");
        return;
    }
    const int id = motion_id_of(motion);
    if (id == -1 || !set_motion_duration(motion, id))
        return;
    m_object->execute_action(id, 0.0f, 0.0f);
}

void rm3DObject::setMotion(plix::plixIMediaObject* motion, int value)
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in setMotion(...)");
        return;
    }
    const int id = motion_id_of(motion);
    if (id == -1 || !set_motion_duration(motion, id))
        return;
    m_object->set_action(id, static_cast<float>(value));
}

void rm3DObject::removeMotion(plix::plixIMediaObject* motion)
{
    if (!m_object) {
        rm_log("3DObject pointer is NULL in removeMotion(...)");
        return;
    }
    const int id = motion_id_of(motion);
    if (id != -1)
        m_object->clear_action(id, 0.0f);
}

bool rm3DObject::contacts(int which, plix::plixIMediaObject*** list, int* count)
{
    static const char* const names[3] = { "getIntersections", "getIntersectionsIn", "getIntersectionsOut" };
    if (!m_collision) {
        rm_log("3DObject pointer is NULL in %s(...)", names[which]);
        return false;
    }
    std::vector<plix::plixIMediaObject*>& found = m_contacts[which];
    found.clear();
    const std::vector<yarro3d::visible_object*>* engine = which == 0 ? m_collision->get_touching_objects()
        : which == 1                                                 ? m_collision->get_entered_objects()
                                                                     : m_collision->get_left_objects();
    if (engine)
        for (yarro3d::visible_object* other : *engine) {
            void* out = nullptr;
            if (!other || !other->query_interface(&yarro3d::iid_ivisibleobject, &out) || !out)
                continue;
            const int number = static_cast<yarro3d::ivisibleobject*>(out)->get_user_data(render_object_key);
            auto* held = dynamic_cast<rmRenderObject*>(render_object_of(number));
            if (held && held->media)
                found.push_back(held->media);
        }
    if (list)
        *list = found.empty() ? nullptr : found.data();
    if (count)
        *count = static_cast<int>(found.size());
    return true;
}

bool rm3DObject::getIntersections(plix::plixIMediaObject*** list, int* count)
{
    return contacts(0, list, count);
}

bool rm3DObject::getIntersectionsIn(plix::plixIMediaObject*** list, int* count)
{
    return contacts(1, list, count);
}

bool rm3DObject::getIntersectionsOut(plix::plixIMediaObject*** list, int* count)
{
    return contacts(2, list, count);
}

void rm3DObject::set_marks(const float* marks, int count)
{
    m_marks.assign(marks && count > 0 ? marks : nullptr, marks && count > 0 ? marks + count : nullptr);
}

float rm3DObject::current_mark()
{
    if (m_last_mark < 0 || static_cast<std::size_t>(m_last_mark) >= m_marks.size())
        return 100.0f;
    return m_marks[m_last_mark];
}

void rm3DObject::reset_marks()
{
    m_previous_progress = 100.0f;
    m_last_mark = -1;
}

bool rm3DObject::attach(plix::plixIMediaObject* target, const wchar_t* bone)
{
    if (!m_object || !m_collision) {
        rm_log("Error: No media to attach\n");
        return false;
    }
    if (!target)
        return m_object->link_to(nullptr, ""), true;
    auto* other = dynamic_cast<rm3DObject*>(target->render_object);
    if (!other || !other->object())
        return false;
    if (!m_visible || !(m_visible->get_flags() & yarro3d::object_flag::object3d)) {
        rm_log("Error: No media to attach to\n");
        return false;
    }
    if (bone && *bone) {
        const std::unique_ptr<char[]> narrow(narrow_from_wide(bone));
        m_object->link_to(other->object(), narrow.get());
    } else {
        m_collision->set_collision_parent(other->collision());
    }
    return true;
}

void rm3DObject::on_enabled_change()
{
    if (!m_engine_object) {
        rm_log("3DObject pointer is NULL in AbsEnabledChanged(...)");
        return;
    }
    plix::plixIButton* button = media ? media->button() : nullptr;
    void* out = nullptr;
    if (button && m_engine_object->query_interface(&yarro3d::iid_ibutton, &out) && out)
        static_cast<yarro3d::ibutton*>(out)->set_enabled(button->enabled());
}

void rm3DObject::engine_notification(std::intptr_t, std::intptr_t)
{
    if (m_object) {
        int kind = 0;
        int motion = -1;
        while (m_object->get_done_action(&kind, &motion))
            finished_action(kind, motion);
    }
    plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr;
    if (m_collision && m_collision->get_collision_shape() && properties)
        properties->collided();
    const float now = progress();
    if (now == m_previous_progress)
        return;
    // Each mark is held against the mark that fired last before this walk, so
    // that going back over two marks fires the one that did not fire last.
    const int fired_before = m_last_mark;
    const float low = std::min(m_previous_progress, now);
    const float high = std::max(m_previous_progress, now);
    for (std::size_t i = 0; i < m_marks.size(); ++i) {
        if (m_marks[i] < low || m_marks[i] > high || static_cast<int>(i) == fired_before)
            continue;
        m_last_mark = static_cast<int>(i);
        if (properties)
            properties->mark_reached();
    }
    m_previous_progress = now;
}

void rm3DObject::finished_action(int kind, int motion)
{
    if (kind == 0)
        action_finished(motion);
    else if (kind == 3)
        action_started(motion);
}

namespace {

plix::plixITimeline* timeline_of_motion(int id)
{
    yarro3d::imotionlibrary* library = id != -1 ? get_imotionlib() : nullptr;
    yarro3d::imotion* motion = library ? library->get_motion(id) : nullptr;
    void* container = nullptr;
    if (!motion || !motion->query_interface(&yarro3d::iid_idatacontainer, &container) || !container)
        return nullptr;
    auto* media = reinterpret_cast<plix::plixIMediaObject*>(
        static_cast<yarro3d::idatacontainer*>(container)->get_data(motion_media_key));
    return media ? media->timeline() : nullptr;
}

}

void rm3DObject::action_finished(int motion)
{
    if (plix::plixITimeline* timeline = timeline_of_motion(motion))
        timeline->finished();
}

void rm3DObject::action_started(int motion)
{
    if (plix::plixITimeline* timeline = timeline_of_motion(motion))
        timeline->started();
}

}
