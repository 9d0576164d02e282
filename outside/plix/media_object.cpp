#include "outside/plix/media_object.h"

#include "outside/plix/scene_manager.h"
#include "outside/plix/scorm_bridge.h"
#include "platform/com/oleauto.h"
#include "platform/webbrowser/module_frames.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/rm/object3d_interface.h"
#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"
#include "src/rtl/unicode.h"

#include <optional>
#include <utility>
#include <vector>

namespace plix {

Placement::Placement(MediaObject& owner, const SceneElement& element)
    : m_owner(owner)
    , m_x(element.x)
    , m_y(element.y)
    , m_width(element.width)
    , m_height(element.height)
    , m_depth(element.depth)
    , m_visible(element.visible)
    , m_opacity(element.opacity)
{
}

void Placement::top_left(long* x, long* y)
{
    *x = m_x;
    *y = m_y;
}

void Placement::size(long* width, long* height)
{
    *width = m_width;
    *height = m_height;
}

void Placement::set_size(long width, long height)
{
    m_width = width;
    m_height = height;
    if (m_echoing)
        return;
    rm::rmIRenderObject* object = m_owner.render_object;
    rm::rmIVisual* visual = object ? object->get_visual() : nullptr;
    if (!visual)
        return;
    m_echoing = true;
    visual->on_size_change();
    m_echoing = false;
}

void Placement::show(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    rm::rmIRenderObject* object = m_owner.render_object;
    if (rm::rmIVisual* visual = object ? object->get_visual() : nullptr)
        visual->on_visible_change();
}

void Playback::last_frame_reached()
{
    ++m_ends;
    if (m_loop) {
        m_restart = true;
        m_requested_time = 0;
        m_frame = 0;
    } else {
        m_playing = false;
    }
}

void Playback::rewind()
{
    m_requested_time = 0;
    m_frame = 0;
    rm::rmIRenderObject* object = m_owner.render_object;
    if (rm::rmIPlayable* playable = object ? object->get_playable() : nullptr)
        playable->on_seek_time();
}

void Playback::play()
{
    m_playing = true;
    rm::rmIRenderObject* object = m_owner.render_object;
    if (rm::rmIPlayable* playable = object ? object->get_playable() : nullptr)
        playable->on_play_state_change();
}

void Playback::stop()
{
    m_playing = false;
    rm::rmIRenderObject* object = m_owner.render_object;
    if (rm::rmIPlayable* playable = object ? object->get_playable() : nullptr)
        playable->on_play_state_change();
}

plixIMediaObject* IdleMotion::motion()
{
    return m_motion;
}

plixIMediaObject* CharacterSettings::visemes()
{
    for (MediaObject* child : m_owner.child_objects()) {
        if (child->type == type_visemes)
            return child;
    }
    return nullptr;
}

plixIMediaObject* CharacterSettings::child(const wchar_t* name)
{
    const std::string wanted = name ? kav::to_utf8(name) : std::string();
    for (MediaObject* child : m_owner.child_objects()) {
        if (child->type == type_motion && !wanted.empty() && child->element().name == wanted)
            return child;
    }
    return nullptr;
}

plixIMediaObject* CharacterSettings::item(int index)
{
    const auto& entries = m_owner.idle_entries();
    return index >= 0 && static_cast<std::size_t>(index) < entries.size() ? entries[static_cast<std::size_t>(index)].get()
                                                                          : nullptr;
}

plixIMediaObject* ViewportSettings::camera()
{
    return m_camera;
}

void ViewportSettings::show_hint(plixIMediaObject* object, long x, long y, const wchar_t* text)
{
    m_hint = text ? text : L"";
    const wchar_t* name = object ? object->text_property("name") : nullptr;
    Scene::log("plix: hint over %s at (%ld, %ld): %s\n", name ? kav::to_utf8(name).c_str() : "an object", x, y,
        kav::to_utf8(m_hint).c_str());
}

void ViewportSettings::hide_hint()
{
    m_hint.clear();
}

void SpeechEnd::ended()
{
    ++m_ends;
    MediaObject* speaker = std::exchange(m_speaker, nullptr);
    if (!speaker)
        return;
    // The mouth moves only while the line plays.
    rm::rmIRenderObject* object = speaker->render_object;
    rm::rmI3DObject* moved = object ? object->get_object3d() : nullptr;
    if (moved && speaker->talk_media())
        moved->removeMotion(speaker->talk_media());
    Scene::log("plix: %s finished saying %s\n", speaker->id().c_str(), m_owner.id().c_str());
}

Text::Text(const SceneElement& element)
    : m_text(element.text)
    , m_plain(element.plain)
    , m_tail(element.tail)
    , m_face(element.font)
{
    // Modes 0 and other unlisted values leave the facet's style alone.
    m_style.italic_mode = element.italic ? 2 : 0;
    m_style.weight_mode = element.bold ? 2 : 0;
    m_style.size_value = element.size;
    m_style.size_mode = element.size > 0 ? 2 : -1;
    m_style.spacing_mode = 0;
    m_style.face = m_face.empty() ? nullptr : m_face.c_str();
    m_style.alignment = element.align;
    if (element.colour) {
        m_style.colour_set = 1;
        m_style.red = element.colour->red;
        m_style.green = element.colour->green;
        m_style.blue = element.colour->blue;
    }
    if (element.background)
        m_background = *element.background;
}

void Text::background(std::uint8_t out[4])
{
    out[0] = m_background.red;
    out[1] = m_background.green;
    out[2] = m_background.blue;
    out[3] = m_background.alpha;
}

EditField::EditField(MediaObject& owner, const SceneElement& element)
    : m_owner(owner)
    , m_text(element)
    , m_one_line(element.one_line)
    , m_initial(element.value)
{
}

void EditField::key_pressed(int key)
{
    constexpr int enter = 0x0D;
    if (key == enter)
        read_back();
}

void EditField::read_back()
{
    rm::rmIEdit* field = m_owner.render_object ? m_owner.render_object->get_edit() : nullptr;
    const wchar_t* typed = field ? field->text() : nullptr;
    if (!typed)
        return;
    std::wstring value = typed;
    if (value.size() > max_field_text) {
        Scene::log("plix: %s holds more than %zu characters; the rest is not read\n", m_owner.id().c_str(),
            max_field_text);
        value.resize(max_field_text);
    }
    Scene::log("plix: %s value %s\n", m_owner.id().c_str(), kav::to_utf8(value).c_str());
    const std::lock_guard<std::mutex> hold(m_lock);
    m_read = std::move(value);
    m_fresh = true;
}

bool EditField::take_value(std::wstring& out)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_fresh)
        return false;
    m_fresh = false;
    out = m_read;
    return true;
}

void PageEvents::document_complete(const wchar_t* url)
{
    Scene::log("plix: %s shows %s\n", m_id.c_str(), url ? kav::to_utf8(url).c_str() : "");
}

std::wstring PageEvents::page_url() const
{
    rm::rmIBrowser* browser = m_owner.render_object ? m_owner.render_object->get_browser() : nullptr;
    const wchar_t* url = browser ? browser->location_url() : nullptr;
    return url ? std::wstring(url) : std::wstring();
}

void PageEvents::external_call(const wchar_t* name, std::uint32_t count, ML_VARIANT* arguments, ML_VARIANT* result,
    void*)
{
    constexpr std::uint16_t variant_int = 3;
    constexpr std::uint16_t variant_double = 5;
    constexpr std::uint16_t variant_text = 8;
    // At most eight arguments are written; they come last first.
    std::string shown;
    std::vector<std::wstring> texts;
    for (std::uint32_t i = 0; arguments && i < count && i < 8; ++i) {
        const ML_VARIANT& argument = arguments[count - 1 - i];
        if (!shown.empty())
            shown += ", ";
        std::wstring value;
        if (argument.vt == variant_text) {
            value = argument.bstrVal ? std::wstring(argument.bstrVal, SysStringLen(argument.bstrVal)) : std::wstring();
            shown += kav::to_utf8(value);
        } else if (argument.vt == variant_int) {
            value = std::to_wstring(argument.lVal);
            shown += std::to_string(argument.lVal);
        } else if (argument.vt == variant_double) {
            shown += std::to_string(argument.dblVal);
            value = kav::from_utf8(std::to_string(argument.dblVal));
        } else {
            shown += "?";
        }
        texts.push_back(std::move(value));
    }
    const std::wstring member = name ? name : L"";
    if (member == webbrowser::module_frame_script) {
        const std::wstring script = scorm_bridge().frame_script(page_url());
        if (result && !script.empty()) {
            result->vt = variant_text;
            result->bstrVal = SysAllocStringLen(script.data(), static_cast<UINT>(script.size()));
        }
        return;
    }
    if (std::optional<std::wstring> answer = scorm_bridge().call(page_url(), member, texts)) {
        Scene::log("plix: %s scorm %s(%s) answers %s\n", m_id.c_str(),
            kav::to_utf8(member.substr(ScormBridge::member_prefix.size())).c_str(), shown.c_str(),
            kav::to_utf8(*answer).c_str());
        if (result) {
            result->vt = variant_text;
            result->bstrVal = SysAllocStringLen(answer->data(), static_cast<UINT>(answer->size()));
        }
        return;
    }
    Scene::log("plix: %s external %s(%s)\n", m_id.c_str(), kav::to_utf8(member).c_str(), shown.c_str());
}

long PluginChannel::call(std::intptr_t a, std::intptr_t b, std::intptr_t c)
{
    Scene::log("plix: plug-in %s calls %ld %ld %ld\n", m_id.c_str(), static_cast<long>(a), static_cast<long>(b),
        static_cast<long>(c));
    return 0;
}

plixIMediaObject* Properties3D::scene()
{
    return m_scene;
}

plixILightSet* Properties3D::light_set()
{
    return m_owner.shadow_lights();
}

plixIMaterialRecord* Properties3D::material(std::uint8_t index)
{
    for (const std::unique_ptr<MaterialRecord>& record : m_owner.materials()) {
        if (record->material().submesh == index)
            return record.get();
    }
    return nullptr;
}

plixIMediaObject* Properties3D::motion()
{
    return m_owner.motion_media();
}

plixIMediaObject* MaterialRecord::map(int slot)
{
    return slot == 0 ? m_map : nullptr;
}

plixIMediaObject* ShadowLights::light_media()
{
    return m_lights;
}

MediaObject::MediaObject(const SceneElement& element, std::wstring reference, MediaObject* parent, MediaObject* scene)
    : m_parent(parent)
    , m_id(element.id)
    , m_idle(element.idle)
    , m_visible(element.visible)
{
    type = element.type;
    if (!m_id.empty())
        m_texts["name"] = kav::from_utf8(m_id);
    if (element.type == type_composition || element.type == type_scene3d || element.type == type_idle_entry)
        return;
    m_element = element;
    // An edit field without a source has none: its render object loads a field only without one or with a name.
    if (element.type != type_edit || !reference.empty())
        m_source = std::make_unique<Source>(std::move(reference));
    if (is_3d_type(element.type)) {
        m_properties_3d = std::make_unique<Properties3D>(*this, element, scene);
        if (element.type == type_camera)
            m_camera = std::make_unique<CameraSettings>(element);
        if (element.type == type_motion)
            m_timeline = std::make_unique<Timeline>(element.duration);
        for (const SceneMaterial& material : element.materials)
            m_materials.push_back(std::make_unique<MaterialRecord>(material));
        if (element.type == type_character) {
            m_character = std::make_unique<CharacterSettings>(*this);
            SceneElement entry;
            entry.type = type_idle_entry;
            for (const SceneIdle& idle : element.idle_motions) {
                m_idle_entries.push_back(std::make_unique<MediaObject>(entry, std::wstring(), this));
                m_idle_entries.back()->m_idle_motion = std::make_unique<IdleMotion>(idle);
            }
            m_lines_said.assign(element.lines.size(), false);
        }
        return;
    }
    if (element.type == type_viewport)
        m_viewport = std::make_unique<ViewportSettings>();
    if (element.type == type_audio)
        m_speech_end = std::make_unique<SpeechEnd>(*this);
    if (element.type != type_audio)
        m_placement = std::make_unique<Placement>(*this, element);
    if (element.type == type_plugin) {
        // A plug-in is placed by the picture that hosts it.
        m_placement.reset();
        m_channel = std::make_unique<PluginChannel>(m_id, element.text);
    }
    if (element.type == type_audio || element.type == type_video || element.type == type_animation
        || element.type == type_flash || element.type == type_movie) {
        m_playback = std::make_unique<Playback>(*this, element);
        m_named["volume"] = std::any(element.volume);
        m_named["rate"] = std::any(element.rate);
    }
    if (element.type == type_text)
        m_text = std::make_unique<Text>(element);
    if (element.type == type_edit)
        m_edit = std::make_unique<EditField>(*this, element);
    if (element.type == type_browser)
        m_page = std::make_unique<PageEvents>(*this, m_id);
}

void* MediaObject::object_by_key(int key)
{
    return key == 1 && m_edit ? static_cast<plixIEditValue*>(m_edit.get()) : nullptr;
}

MediaObject::~MediaObject() = default;

void MediaObject::link(const std::map<std::string, MediaObject*>& ids)
{
    const auto named = [&](const std::string& id) -> MediaObject* {
        const auto found = id.empty() ? ids.end() : ids.find(id);
        return found == ids.end() ? nullptr : found->second;
    };
    m_motion = named(m_element.motion);
    m_path = named(m_element.path);
    if (m_viewport)
        m_viewport->set_camera(named(m_element.camera));
    // A character's own motions, by id.
    const auto own = [&](const std::string& id) -> MediaObject* {
        for (MediaObject* child : m_children) {
            if (!id.empty() && child->id() == id && child->type == type_motion)
                return child;
        }
        return nullptr;
    };
    m_talk = own(m_element.talk);
    for (const std::unique_ptr<MediaObject>& entry : m_idle_entries)
        entry->m_idle_motion->set_motion(own(entry->m_idle_motion->idle().motion));
    if (!m_element.shadow.empty())
        m_shadow = std::make_unique<ShadowLights>(named(m_element.shadow));
    for (const std::unique_ptr<MaterialRecord>& record : m_materials)
        record->set_map(named(record->material().map));
}

void MediaObject::children(std::vector<plixIMediaObject*>& out)
{
    out.assign(m_children.begin(), m_children.end());
}

plixIMediaObject** MediaObject::children_array()
{
    auto* array = new plixIMediaObject*[m_children.size() + 1];
    for (std::size_t i = 0; i < m_children.size(); ++i)
        array[i] = m_children[i];
    array[m_children.size()] = nullptr;
    return array;
}

int MediaObject::int_property(const char* name)
{
    auto found = name ? m_ints.find(name) : m_ints.end();
    return found == m_ints.end() ? 0 : found->second;
}

double MediaObject::double_property(const char* name)
{
    auto found = name ? m_doubles.find(name) : m_doubles.end();
    return found == m_doubles.end() ? 0.0 : found->second;
}

const wchar_t* MediaObject::text_property(const char* name)
{
    auto found = name ? m_texts.find(name) : m_texts.end();
    return found == m_texts.end() ? nullptr : found->second.c_str();
}

void MediaObject::set_value_property(const char* name, int value)
{
    if (name)
        m_ints[name] = value;
}

void MediaObject::set_text_property(const char* name, const wchar_t* value)
{
    if (name)
        m_texts[name] = value ? value : L"";
}

void MediaObject::set_double_property(const char* name, double value)
{
    if (name)
        m_doubles[name] = value;
}

const void* MediaObject::named_value(const char* name)
{
    auto found = name ? m_named.find(name) : m_named.end();
    return found == m_named.end() ? nullptr : static_cast<const void*>(&found->second);
}

}
