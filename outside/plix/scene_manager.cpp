#include "outside/plix/scene_manager.h"

#include "outside/plix/media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "outside/plix/scene_document.h"
#include "outside/plix/scorm_bridge.h"
#include "platform/com/oleauto.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/event_queue.h"
#include "src/message_log.h"
#include "src/module.h"
#include "src/rm/camera.h"
#include "src/rm/character.h"
#include "src/rm/viewport.h"
#include "src/rm/object3d_interface.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/render_object.h"
#include "src/rm/text.h"
#include "src/rm/visual_interfaces.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plix {

namespace {

constexpr std::uint16_t mouse_left_down = 0x201;
constexpr std::uint16_t command_close_module = 16377;
constexpr std::uint16_t command_open_module = 16378;
constexpr std::uint16_t command_reload = 16379;

/// Whether the queue built the event with a data buffer that its taker frees.
bool has_buffer(std::uint16_t code)
{
    return code == rm::event_text || code == rm::event_narrow || (code & 0xFF00) == rm::event_tagged
        || (code & 0xFF00) == rm::event_copydata || (code & rm::event_data) != 0;
}

/// The part of a document's reference that its relative sources start from:
/// up to the last '/', else up to the scheme's ':'.
std::wstring base_of(const std::wstring& reference)
{
    const std::size_t slash = reference.find_last_of(L'/');
    if (slash != std::wstring::npos)
        return reference.substr(0, slash + 1);
    const std::size_t colon = reference.find(L':');
    return colon == std::wstring::npos ? std::wstring() : reference.substr(0, colon + 1);
}

std::wstring resolve_against(const std::wstring& base, const std::wstring& reference)
{
    if (reference.empty() || reference.find(L':') != std::wstring::npos)
        return reference;
    return base + reference;
}

/// The largest LOM record read for a module's title: records are a few
/// kilobytes; a larger one is not parsed.
constexpr std::uint64_t max_metadata_record = 1 << 20;

const xmlNode* child_named(const xmlNode* parent, const char* name)
{
    for (const xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return child;
    }
    return nullptr;
}

/// The module's title: the first string of its LOM record's general title;
/// empty when it has none or the record cannot be read.
std::wstring module_title(kav::KAVModule& module)
{
    const std::shared_ptr<kav::Stream> record = module.open_metadata();
    if (!record)
        return {};
    if (record->size() > max_metadata_record) {
        Scene::log("plix: the module's metadata record is larger than %llu bytes; its title is not read\n",
            static_cast<unsigned long long>(max_metadata_record));
        return {};
    }
    std::string bytes(static_cast<std::size_t>(record->size()), '\0');
    bytes.resize(static_cast<std::size_t>(record->read(bytes.data(), bytes.size())));
    // No network, no entity expansion; a document type declaration is not read.
    const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "metadata.xml", nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!document || document->intSubset)
        return {};
    const xmlNode* title = child_named(child_named(xmlDocGetRootElement(document.get()), "general"), "title");
    const xmlNode* string = child_named(title, "string");
    if (!string)
        return {};
    xmlChar* content = xmlNodeGetContent(string);
    if (!content)
        return {};
    const std::wstring text = kav::from_utf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

class LinkTarget final : public rm::rmILinkSink {
public:
    void link(const wchar_t* text) override { target = text ? text : L""; }
    std::wstring target;
};

}

void Scene::log(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (kav::MessageLog* messages = kav::kavContext::instance().message_log)
        messages->format_message("%s", line);
    else
        kav::trace(line);
}

Scene::~Scene()
{
    destroy_render_objects();
}

void Scene::destroy_render_objects()
{
    rm::rmIRenderManager* manager = kav::kavContext::instance().render_manager;
    for (const std::unique_ptr<MediaObject>& object : objects) {
        if (object->render_object && manager)
            manager->destroy_render_object(object.get());
        object->render_object = nullptr;
    }
}

std::vector<MediaObject*> Scene::media()
{
    std::vector<MediaObject*> out;
    for (const std::unique_ptr<MediaObject>& object : objects) {
        if (object->type != type_composition)
            out.push_back(object.get());
    }
    return out;
}

SceneManager::SceneManager(kav::kavContext& context) : m_context(context) { }

plixIMediaObject* SceneManager::root(Scene* scene)
{
    return scene && !scene->objects.empty() ? scene->objects.front().get() : nullptr;
}

SceneManager::~SceneManager()
{
    scorm_bridge().module_closed();
    m_b.reset();
    m_a.reset();
}

std::unique_ptr<Scene> SceneManager::read_scene(const std::wstring& reference)
{
    const std::string narrow = kav::to_utf8(reference);
    res::resIResourceManager* resources = m_context.resource_manager;
    res::resIResource* found = nullptr;
    if (!resources || resources->get_resource(reference.c_str(), &found, 0) != S_OK || !found) {
        Scene::log("plix: scene document %s not found\n", narrow.c_str());
        return nullptr;
    }
    const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
    if (!stream || stream->size() > max_scene_document) {
        Scene::log("plix: scene document %s refused: %s\n", narrow.c_str(),
            stream ? "larger than 1 MiB" : "cannot be read");
        return nullptr;
    }
    std::string bytes(static_cast<std::size_t>(stream->size()), '\0');
    bytes.resize(static_cast<std::size_t>(stream->read(bytes.data(), bytes.size())));
    std::string error;
    std::optional<SceneDocument> document = read_scene_document(bytes, error);
    if (!document) {
        Scene::log("plix: scene document %s refused: %s\n", narrow.c_str(), error.c_str());
        return nullptr;
    }
    auto scene = std::make_unique<Scene>();
    scene->reference = reference;
    scene->width = document->width;
    scene->height = document->height;
    scene->background = document->background;
    const std::wstring base = base_of(reference);
    // Depth first, each element after its composition; the elements of a
    // <scene3d> know it as their scene.
    std::map<std::string, MediaObject*> ids;
    auto add = [&](auto& self, const SceneElement& element, MediaObject* parent, MediaObject* scene3d) -> void {
        auto object = std::make_unique<MediaObject>(element, resolve_against(base, element.source), parent, scene3d);
        MediaObject* made = object.get();
        if (parent)
            parent->add_child(made);
        if (element.play && made->playback_of())
            scene->autoplay.push_back(made);
        if (!element.id.empty())
            ids.emplace(element.id, made);
        scene->objects.push_back(std::move(object));
        for (const SceneElement& child : element.children)
            self(self, child, made, element.type == type_scene3d ? made : scene3d);
    };
    add(add, document->root, nullptr, nullptr);
    for (const std::unique_ptr<MediaObject>& object : scene->objects)
        object->link(ids);
    return scene;
}

namespace {

/// The order in which render objects are made: a 3D scene before what is in
/// it, what objects use (motions, faces, paths, lights) before the objects,
/// cameras before the objects and all of the 3D scene before the 2D media
/// (viewports show cameras; materials take pictures once both exist).
int rank(std::uint16_t type)
{
    switch (type) {
    case type_scene3d:
        return 0;
    case type_motion:
    case type_visemes:
    // A content plug-in is loaded before the picture that hosts it.
    case type_plugin:
    case type_path:
    case type_lights:
        return 1;
    case type_camera:
        return 2;
    case type_object3d:
    case type_group3d:
    case type_character:
        return 3;
    default:
        return 4;
    }
}

/// Gives a loaded 3D render object what the document says of it.
void place_3d(MediaObject& object)
{
    rm::rmIRenderObject* render_object = object.render_object;
    rm::rmI3DObject* placed = render_object ? render_object->get_object3d() : nullptr;
    if (!placed)
        return;
    const SceneElement& element = object.element();
    if (element.position)
        placed->PosChanged({ element.position->x, element.position->y, element.position->z });
    if (element.scale)
        placed->ScaleChanged({ element.scale->x, element.scale->y, element.scale->z });
    if (element.rotation)
        placed->RotationChanged({ element.rotation->x, element.rotation->y, element.rotation->z, element.rotation->w });
    if (rm::rmICamera3D* camera = render_object->get_camera()) {
        // The document's values win over those the camera file reported.
        if (element.fov) {
            object.camera()->set_fov(*element.fov);
            camera->fov_changed();
        }
        if (element.target) {
            object.camera()->set_target(element.target->x, element.target->y, element.target->z);
            camera->target_changed();
        }
    }
    for (const std::unique_ptr<MaterialRecord>& record : object.materials()) {
        const long submesh = record->material().submesh;
        if (!placed->get_material(static_cast<int>(submesh)))
            continue;
        placed->MaterialChanged(static_cast<int>(submesh));
        if (record->map(0))
            placed->MaterialMapChanged(static_cast<int>(submesh), 0);
    }
    if (rm::rmICharacter* character = render_object->get_character()) {
        // The face was set up with the load; the idle motions and the path are the scene manager's to give.
        character->idle_changed();
        if (object.path_media())
            placed->set_path_media(object.path_media(), 0);
    }
    // Tells the media object that it is loaded.
    placed->refresh();
}

}

void SceneManager::show(Scene& scene)
{
    rm::rmIRenderManager* manager = m_context.render_manager;
    if (!manager)
        return;
    std::vector<MediaObject*> ordered = scene.media();
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const MediaObject* a, const MediaObject* b) { return rank(a->type) < rank(b->type); });
    for (MediaObject* object : ordered) {
        if (manager->create_render_object(object) != S_OK || !object->render_object) {
            Scene::log("plix: no render object for a medium of type 0x%X\n", object->type);
            continue;
        }
        // Kinds made without a media object learn theirs before they are called.
        if (!object->render_object->media)
            object->render_object->media = object;
        if (rm::rmILoadable* loadable = object->render_object->get_loadable())
            loadable->load();
    }
    for (MediaObject* object : ordered) {
        if (is_3d_type(object->type))
            place_3d(*object);
    }
}

bool SceneManager::load_into(std::unique_ptr<Scene>& slot, const std::wstring& reference)
{
    std::unique_ptr<Scene> scene = read_scene(reference);
    if (!scene)
        return false;
    // The previous scene's render objects go before the new ones are made.
    slot.reset();
    slot = std::move(scene);
    show(*slot);
    show_idle();
    return true;
}

void SceneManager::say(MediaObject& character, MediaObject& audio)
{
    rm::rmIRenderObject* object = character.render_object;
    rm::rmICharacter* speaker = object ? object->get_character() : nullptr;
    if (!speaker || !audio.speech_end_of()) {
        Scene::log("plix: %s cannot say %s\n", character.id().c_str(), audio.id().c_str());
        return;
    }
    // A line said again, or another line, ends the one that was playing.
    audio.speech_end_of()->set_speaker(nullptr);
    if (!speaker->say(&audio, 0))
        return;
    audio.speech_end_of()->set_speaker(&character);
    // The talk motion runs once as an action, which removeMotion takes off when the line ends (the engine
    // clears only actions: a motion set as the current animation would stay).
    if (MediaObject* talk = character.talk_media()) {
        object->get_object3d()->removeMotion(talk);
        object->get_object3d()->doMotion(talk);
    }
    Scene::log("plix: %s says %s\n", character.id().c_str(), audio.id().c_str());
}

/// The audio element a line names, in the scene.
static MediaObject* find_audio(Scene& scene, const std::string& id)
{
    for (MediaObject* object : scene.media()) {
        if (object->type == type_audio && object->id() == id)
            return object;
    }
    return nullptr;
}

void SceneManager::say_lines(Scene& scene, std::uint64_t microseconds)
{
    if (!scene.started)
        return;
    if (scene.started_at == ~std::uint64_t(0))
        scene.started_at = microseconds;
    const std::uint64_t elapsed = microseconds - scene.started_at;
    for (MediaObject* object : scene.media()) {
        if (object->type != type_character)
            continue;
        const std::vector<SceneSay>& lines = object->element().lines;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].on_click || object->lines_said()[i] || elapsed < static_cast<std::uint64_t>(lines[i].delay) * 1000)
                continue;
            object->lines_said()[i] = true;
            if (MediaObject* audio = find_audio(scene, lines[i].audio))
                say(*object, *audio);
        }
    }
}

void SceneManager::start(Scene* scene)
{
    if (!scene)
        return;
    scene->started = true;
    for (MediaObject* object : scene->autoplay) {
        object->playback_of()->set_playing(true);
        if (rm::rmIPlayable* playable = object->render_object ? object->render_object->get_playable() : nullptr)
            playable->on_play_state_change();
    }
}

void SceneManager::show_idle()
{
    // The stage takes the colour of the module's scene, or else of the interface's.
    if (Scene* stage = m_b ? m_b.get() : m_a.get(); stage && zel::zelContext::is_init()) {
        if (zel::RenderMng* render = zel::zelContext::instance().render_manager)
            render->set_bg_color(stage->background.red, stage->background.green, stage->background.blue);
    }
    if (!m_a)
        return;
    for (MediaObject* object : m_a->media()) {
        if (object->idle() && object->placement_of())
            object->placement_of()->show(object->visible_in_document() && !m_b);
    }
}

void SceneManager::load_document(const wchar_t* url)
{
    if (!url || !*url)
        return;
    if (load_into(m_a, url))
        start(m_a.get());
}

void SceneManager::module_opening()
{
    scorm_bridge().module_closed();
    m_b.reset();
    show_idle();
}

void SceneManager::module_opened()
{
    tell_scorm_run_time();
    load_into(m_b, L"scene.xml");
}

void SceneManager::tell_scorm_run_time()
{
    res::resIResourceManager* resources = m_context.resource_manager;
    const std::shared_ptr<kav::KAVModule> module = resources ? resources->get_module(nullptr) : nullptr;
    if (!module) {
        scorm_bridge().module_closed();
        return;
    }
    // The module as its pages' URLs name it: the module base's.
    BSTR start = resources->resolve_bstr(L"scene.xml");
    const std::wstring page_module = page_module_of(start ? std::wstring(start, SysStringLen(start)) : std::wstring());
    SysFreeString(start);
    const kav::Identifier identifier = module->get_identifier(0);
    const std::wstring name = identifier.empty() ? page_module : identifier.text();
    const std::wstring title = module_title(*module);
    scorm_bridge().module_opened(page_module, name, title);
    Scene::log("plix: the SCORM run time records module %s (%s); its pages are those of %s\n",
        kav::to_utf8(name).c_str(), kav::to_utf8(title).c_str(), kav::to_utf8(page_module).c_str());
}

void SceneManager::set_state(int state)
{
    if (state == 0)
        start(m_b.get());
}

void SceneManager::update(std::uint64_t microseconds, int*)
{
    read_events();
    if (!m_link.empty()) {
        const std::wstring link = std::exchange(m_link, {});
        if (load_into(m_b, link))
            start(m_b.get());
    }
    for (Scene* scene : { m_a.get(), m_b.get() }) {
        if (!scene)
            continue;
        say_lines(*scene, microseconds);
        for (MediaObject* object : scene->media()) {
            std::wstring value;
            if (EditField* field = object->edit_of(); field && field->take_value(value)) {
                object->set_text_property("value", value.c_str());
                show_value(*scene, object->id(), value);
            }
            if (object->type != type_audio && object->type != type_video && object->type != type_scene3d)
                continue;
            rm::rmIRenderObject* render_object = object->render_object;
            if (!render_object)
                continue;
            // A 3D scene steps its objects: motions, walks, faces.
            render_object->update(microseconds);
            if (object->type == type_scene3d)
                continue;
            // A looping medium that reached its end starts again from 0.
            Playback* playback = object->playback_of();
            rm::rmIPlayable* playable = render_object->get_playable();
            if (playback && playable && playback->take_restart()) {
                playable->on_seek_time();
                playable->on_play_state_change();
            }
        }
    }
}

void SceneManager::show_value(Scene& scene, const std::string& field, const std::wstring& value)
{
    for (MediaObject* object : scene.media()) {
        Text* text = object->type == type_text ? object->text_of() : nullptr;
        if (!text || object->element().shows != field)
            continue;
        text->set_text(value);
        if (rm::rmIText* shown = object->render_object ? object->render_object->get_text() : nullptr)
            shown->reread_text();
    }
}

void SceneManager::read_events()
{
    rm::rmEventQueue* queue = m_context.event_queue;
    if (!queue)
        return;
    queue->mark();
    for (rm::rmEvent event = queue->pop(); event.code != 0; event = queue->pop()) {
        if (has_buffer(event.code)) {
            queue->release(&event);
            continue;
        }
        switch (event.code) {
        case mouse_left_down:
            click(event.x, event.y);
            break;
        case command_reload:
            reload();
            break;
        case command_close_module:
            scorm_bridge().module_closed();
            m_b.reset();
            m_link.clear();
            show_idle();
            break;
        case command_open_module:
            // The module that the player named (the resource manager's module
            // base) is shown: its scene document, started at once.
            tell_scorm_run_time();
            if (load_into(m_b, L"scene.xml"))
                start(m_b.get());
            break;
        default:
            break;
        }
    }
}

void SceneManager::reload()
{
    if (m_a) {
        const std::wstring reference = m_a->reference;
        if (load_into(m_a, reference))
            start(m_a.get());
    }
    if (m_b) {
        const std::wstring reference = m_b->reference;
        if (load_into(m_b, reference))
            start(m_b.get());
    }
}

void SceneManager::click(long x, long y)
{
    // Front to back: the lower depth in front, and of one depth the one made first.
    struct Candidate {
        MediaObject* object;
        Scene* scene;
        long depth;
    };
    std::vector<Candidate> candidates;
    for (Scene* scene : { m_b.get(), m_a.get() }) {
        if (!scene)
            continue;
        for (MediaObject* object : scene->media()) {
            if (Placement* placement = object->placement_of())
                candidates.push_back({ object, scene, placement->depth() });
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.depth < b.depth; });
    for (const Candidate& candidate : candidates) {
        Placement& placement = *candidate.object->placement_of();
        rm::rmIRenderObject* render_object = candidate.object->render_object;
        rm::rmIVisual* visual = render_object ? render_object->get_visual() : nullptr;
        if (!visual || !placement.visible())
            continue;
        const long left = x - placement.x();
        const long top = y - placement.y();
        if (left < 0 || top < 0 || left >= placement.width() || top >= placement.height())
            continue;
        if (visual->hit_test(left, top) != -1)
            continue;
        if (rm::rmIViewport3D* view = render_object->get_viewport()) {
            // A click through a viewport reaches the 3D object under it; a miss goes on behind.
            const int point[2] = { static_cast<int>(x), static_cast<int>(y) };
            auto* picked = static_cast<MediaObject*>(view->pick(point, nullptr, nullptr, nullptr));
            if (!picked)
                continue;
            picked->set_value_property("picked", picked->int_property("picked") + 1);
            Scene::log("plix: picked %s\n", picked->id().c_str());
            if (picked->type == type_character) {
                for (const SceneSay& line : picked->element().lines) {
                    if (MediaObject* audio = line.on_click ? find_audio(*candidate.scene, line.audio) : nullptr)
                        say(*picked, *audio);
                }
            }
            return;
        }
        rm::rmIElement* element = render_object->get_element();
        if (element && candidate.object->type == type_text) {
            candidate.object->set_value_property("xMouse", static_cast<int>(left));
            candidate.object->set_value_property("yMouse", static_cast<int>(top));
            element->click();
            LinkTarget link;
            if (element->link_at(left, top, &link) && !link.target.empty() && link.target[0] != L'#')
                m_link = resolve_against(base_of(candidate.scene->reference), link.target);
        }
        return;
    }
}

void SceneManager::report_event(const wchar_t* name, ...)
{
    va_list arguments;
    va_start(arguments, name);
    log_event("event", name, arguments);
    va_end(arguments);
}

void SceneManager::report_resource_event(const wchar_t* name, ...)
{
    va_list arguments;
    va_start(arguments, name);
    log_event("resource event", name, arguments);
    va_end(arguments);
}

void SceneManager::log_event(const char* kind, const wchar_t* name, va_list arguments)
{
    std::string line = std::string("plix: ") + kind + " " + kav::to_utf8(name ? name : L"(null)");
    // At most eight texts are read; the list ends with a null pointer.
    for (int i = 0; i < 8; ++i) {
        const wchar_t* argument = va_arg(arguments, const wchar_t*);
        if (!argument)
            break;
        line += " " + kav::to_utf8(argument);
    }
    Scene::log("%s\n", line.c_str());
}

void SceneManager::on_activate()
{
    for (Scene* scene : { m_a.get(), m_b.get() }) {
        if (!scene)
            continue;
        for (MediaObject* object : scene->media()) {
            Playback* playback = object->playback_of();
            if (!playback || !playback->take_held())
                continue;
            playback->set_playing(true);
            if (rm::rmIPlayable* playable = object->render_object ? object->render_object->get_playable() : nullptr)
                playable->on_play_state_change();
        }
    }
}

void SceneManager::on_deactivate()
{
    for (Scene* scene : { m_a.get(), m_b.get() }) {
        if (!scene)
            continue;
        for (MediaObject* object : scene->media()) {
            Playback* playback = object->playback_of();
            if (!playback || !playback->playing())
                continue;
            playback->set_playing(false);
            playback->hold();
            if (rm::rmIPlayable* playable = object->render_object ? object->render_object->get_playable() : nullptr)
                playable->on_play_state_change();
        }
    }
}

std::size_t SceneManager::render_object_count() const
{
    std::size_t count = 0;
    for (const Scene* scene : { m_a.get(), m_b.get() }) {
        if (!scene)
            continue;
        for (const std::unique_ptr<MediaObject>& object : scene->objects)
            count += object->render_object != nullptr;
    }
    return count;
}

namespace {

std::unique_ptr<SceneManager> g_manager;
kav::kavContext* g_context = nullptr;

}

SceneManager* current_scene_manager()
{
    return g_manager.get();
}

}

unsigned plix::CreateSceneManager(kav::kavContext* context)
{
    if (!context)
        return 1;
    g_manager = std::make_unique<SceneManager>(*context);
    g_context = context;
    context->scene_manager = g_manager.get();
    return 0;
}

void plix::DestroySceneManager()
{
    if (g_context && g_context->scene_manager == g_manager.get())
        g_context->scene_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}
