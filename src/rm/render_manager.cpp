#include "src/rm/render_manager.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/application.h"
#include "src/context.h"
#include "src/metadata.h"
#include "src/module.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/rm/flash.h"
#include "src/rm/held_count.h"
#include "src/rm/quicktime.h"
#include "src/rm/render_object.h"
#include "src/rm/render_object_factory.h"
#include "src/rm/resource_library.h"
#include "src/rm/rotation_math.h"
#include "src/rm/scene_controller.h"
#include "src/rm/scene3d.h"
#include "src/rm/visible_object.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/zel/events.h"
#include "src/zel/frag_texture.h"
#include "src/zel/host_window.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/render_device.h"
#include "src/zel/zel_context.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/scene.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace rm {

namespace {

constexpr long message_change_mode = 1;
constexpr long message_activated = 226;
constexpr long message_deactivated = 227;

/// The Direct3D device the 3D engine was made on: the engine's key.
void* g_engine_key = nullptr;

/// a x b, or the largest number when that does not fit.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

/// Whether the media's picture is counted once its decoder has described it.
bool counts_its_picture(std::uint16_t type)
{
    return type == media_image || type == media_animation;
}

/// Whether the media's render object is counted at what its making and its
/// loads make (HeldCount): the 3D elements and content plug-ins.
bool counts_what_it_makes(std::uint16_t type)
{
    switch (type) {
    case media_scene3d:
    case media_lights:
    case media_camera:
    case media_object3d:
    case media_motion:
    case media_group3d:
    case media_path3d:
    case media_visemes:
    case media_character:
    case media_viewport:
    case media_content_plugin:
        return true;
    default:
        return false;
    }
}

/// The 3D scene of a scene media object's render object, if it has one.
yarro3d::iscene* scene_of(plix::plixIMediaObject* media)
{
    auto* scene = media ? dynamic_cast<rmScene3D*>(media->render_object) : nullptr;
    return scene ? scene->scene() : nullptr;
}

/// The children of that type, in array order; the array goes back to the composition.
std::vector<plix::plixIMediaObject*> children_of_type(plix::plixIMediaObject* composition, std::uint16_t type)
{
    std::vector<plix::plixIMediaObject*> found;
    plix::plixIMediaObject** children = composition->children_array();
    if (!children)
        return found;
    for (plix::plixIMediaObject** child = children; *child; ++child) {
        if ((*child)->type == type)
            found.push_back(*child);
    }
    composition->release_children(children);
    return found;
}

}

rmRenderManager::rmRenderManager(kav::kavContext* context)
    : zel::RenderMng(std::wstring())
    , m_context(context)
    , m_rotation_math(new rmRotationMath)
{
}

rmRenderManager::~rmRenderManager()
{
    // The controller's camera and label are objects of the engine: they go first.
    m_controller.reset();
    std::shared_ptr<zel::RenderDevice> device = get_device();
    if (device && device->get_device()) {
        get_iyarro3d()->destroy_engine_by_key(reinterpret_cast<std::uintptr_t>(g_engine_key));
        g_engine_key = nullptr;
    }
    // An engine that outlives the manager must not keep the library freed here.
    yarro3d::engine* current = get_iyarro3d()->get_current_engine();
    if (current && m_file_library && current->resource_library() == m_file_library)
        current->set_reslibrary(nullptr);
    delete m_file_library;
    delete m_rotation_math;
}

rmRenderManager::media_cost rmRenderManager::cost_of(plix::plixIMediaObject* media)
{
    media_cost cost;
    long width = 0;
    long height = 0;
    if (media->type == media_text || media->type == media_edit_control || media->type == media_browser
        || media->type == media_flash)
        if (plix::plixIPlacement* placement = media->placement())
            placement->size(&width, &height);
    switch (media->type) {
    case media_video:
    case media_quicktime:
    case media_sound:
    case media_sound_clip:
        cost.streams = 1;
        break;
    case media_text:
        cost.bytes = text_cost(width, height);
        break;
    case media_edit_control:
        cost.bytes = control_cost(width, height);
        break;
    case media_browser:
        cost.bytes = control_cost(width, height);
        cost.browsers = 1;
        break;
    case media_flash:
        cost.bytes = control_cost(width, height);
        break;
    default:
        if (counts_what_it_makes(media->type))
            cost.bytes = element_bytes;
        break;
    }
    return cost;
}

std::uint64_t rmRenderManager::control_cost(long width, long height)
{
    std::uint64_t bytes = control_bytes;
    if (width <= 0 || height <= 0)
        return bytes;
    // Sides past any budget are cut before they multiply, so the products cannot wrap.
    constexpr long side_limit = 1 << 20;
    const auto w = static_cast<std::uint64_t>(std::min(width, side_limit));
    const auto h = static_cast<std::uint64_t>(std::min(height, side_limit));
    return bytes + control_bytes_per_pixel * w * h
        + control_textures * picture_bytes_per_texel * std::bit_ceil(w) * std::bit_ceil(h);
}

bool rmRenderManager::recount_control(rmIRenderObjectEntry* control, long width, long height)
{
    std::lock_guard lock(m_budget_lock);
    auto held = m_media_costs.find(control);
    if (held == m_media_costs.end())
        return true;
    const std::uint64_t cost = control_cost(width, height);
    std::uint64_t& counted = held->second.bytes;
    if (!fits(counted, cost)) {
        kav::tracef("rm: a control of %ld x %ld is past the page's budget (%llu bytes of media held); keeps its "
                    "size\n",
            width, height, static_cast<unsigned long long>(m_media_held.bytes));
        return false;
    }
    m_media_held.bytes = m_media_held.bytes - counted + cost;
    counted = cost;
    return true;
}

std::uint64_t rmRenderManager::text_cost(long width, long height)
{
    std::uint64_t bytes = text_glyph_bytes;
    // Sides past any budget are cut before they multiply, so the product cannot wrap.
    constexpr long side_limit = 1 << 20;
    if (width > 0 && height > 0)
        bytes += text_bytes_per_pixel * static_cast<std::uint64_t>(std::min(width, side_limit))
            * static_cast<std::uint64_t>(std::min(height, side_limit));
    return bytes;
}

std::uint64_t rmRenderManager::picture_cost(long width, long height, long type, long frames)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Sides past any budget are cut before they multiply, so the products cannot wrap.
    constexpr long side_limit = 1 << 20;
    width = std::min(width, side_limit);
    height = std::min(height, side_limit);
    const long bits = type != 0 ? zel::bimage_bits_per_pixel(type) : 0;
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)
        * static_cast<std::uint64_t>(bits > 0 ? (bits + 7) / 8 : 4);
    const std::uint64_t decoded = saturating_product(frame_bytes, static_cast<std::uint64_t>(std::max(frames, 1L)));
    // The texture: the view's size for a picture drawn in pieces, else the picture's.
    std::uint64_t texture_width = static_cast<std::uint64_t>(width);
    std::uint64_t texture_height = static_cast<std::uint64_t>(height);
    if (zel::FragTexture::need_to_use(static_cast<int>(width), static_cast<int>(height))) {
        const std::shared_ptr<zel::RenderDevice> device =
            zel::zelContext::is_init() ? zel::zelContext::instance().device : nullptr;
        const kav::Rect view = device ? device->get_view_rect() : kav::Rect(0, 0, 0, 0);
        texture_width = static_cast<std::uint64_t>(std::max(0L, static_cast<long>(view.width())));
        texture_height = static_cast<std::uint64_t>(std::max(0L, static_cast<long>(view.height())));
    }
    const std::uint64_t texture = picture_bytes_per_texel * std::bit_ceil(texture_width)
            * std::bit_ceil(texture_height)
        + picture_object_bytes;
    return decoded > std::numeric_limits<std::uint64_t>::max() - texture ? std::numeric_limits<std::uint64_t>::max()
                                                                       : decoded + texture;
}

std::optional<std::uint64_t> rmRenderManager::room_for(rmIRenderObjectEntry* entry) const
{
    std::lock_guard lock(m_budget_lock);
    std::uint64_t room = max_media_bytes - std::min(max_media_bytes, m_media_held.bytes);
    if (!entry)
        return room;
    auto held = m_media_costs.find(entry);
    if (held == m_media_costs.end())
        return std::nullopt;
    return room + held->second.made;
}

void rmRenderManager::recount_made(rmIRenderObjectEntry* entry, std::uint64_t made)
{
    std::lock_guard lock(m_budget_lock);
    auto held = m_media_costs.find(entry);
    if (held == m_media_costs.end())
        return;
    media_cost& cost = held->second;
    m_media_held.bytes = m_media_held.bytes - cost.made + made;
    cost.bytes = cost.bytes - cost.made + made;
    cost.made = made;
}

bool rmRenderManager::fits(std::uint64_t counted, std::uint64_t cost) const
{
    return cost <= counted || cost - counted <= max_media_bytes - m_media_held.bytes;
}

bool rmRenderManager::recount_text(rmIRenderObjectEntry* text, long width, long height)
{
    std::lock_guard lock(m_budget_lock);
    auto held = m_media_costs.find(text);
    if (held == m_media_costs.end())
        return true;
    const std::uint64_t cost = text_cost(width, height);
    std::uint64_t& counted = held->second.bytes;
    if (!fits(counted, cost)) {
        kav::tracef("rm: a text of %ld x %ld is past the page's budget (%llu bytes of media held); not drawn\n",
            width, height, static_cast<unsigned long long>(m_media_held.bytes));
        return false;
    }
    m_media_held.bytes = m_media_held.bytes - counted + cost;
    counted = cost;
    return true;
}

namespace {

rmRenderManager* process_render_manager()
{
    return zel::zelContext::is_init() ? dynamic_cast<rmRenderManager*>(zel::zelContext::instance().render_manager)
                                      : nullptr;
}

}

bool recount_control(rmIRenderObjectEntry* control, long width, long height)
{
    rmRenderManager* manager = process_render_manager();
    return !manager || manager->recount_control(control, width, height);
}

bool recount_windows(rmIRenderObjectEntry* browser, long windows, const wchar_t* url)
{
    rmRenderManager* manager = process_render_manager();
    return !manager || manager->recount_windows(browser, windows, url);
}

bool rmRenderManager::recount_windows(rmIRenderObjectEntry* browser, long windows, const wchar_t* url)
{
    std::lock_guard lock(m_budget_lock);
    if (!m_media_costs.contains(browser))
        return true;
    windows = std::max(windows, 0L);
    long& counted = m_windows[browser];
    const std::uint64_t window_bytes = control_cost(window_width, window_height);
    const std::uint64_t bytes_before = window_bytes * static_cast<std::uint64_t>(counted);
    const std::uint64_t bytes_after = window_bytes * static_cast<std::uint64_t>(windows);
    if (windows > counted
        && (!fits(bytes_before, bytes_after) || windows - counted > max_browsers - m_media_held.browsers)) {
        kav::tracef("rm: a window that a page opens (%s) is past the page's budget (%llu bytes of media, %d browsers "
                    "held); not opened\n",
            url ? kav::to_utf8(url).c_str() : "", static_cast<unsigned long long>(m_media_held.bytes),
            m_media_held.browsers);
        return false;
    }
    m_media_held.bytes = m_media_held.bytes - bytes_before + bytes_after;
    m_media_held.browsers += static_cast<int>(windows - counted);
    counted = windows;
    return true;
}

bool rmRenderManager::recount_picture(rmIRenderObjectEntry* picture, long width, long height, long type, long frames)
{
    std::lock_guard lock(m_budget_lock);
    auto held = m_media_costs.find(picture);
    if (held == m_media_costs.end())
        return true;
    const std::uint64_t cost = picture_cost(width, height, type, frames);
    std::uint64_t& counted = held->second.bytes;
    if (!fits(counted, cost)) {
        kav::tracef("rm: a picture of %ld x %ld (%ld frames) is past the page's budget (%llu bytes of media held); "
                    "left unloaded\n",
            width, height, std::max(frames, 1L), static_cast<unsigned long long>(m_media_held.bytes - counted));
        m_media_held.bytes -= counted;
        counted = 0;
        return false;
    }
    m_media_held.bytes = m_media_held.bytes - counted + cost;
    counted = cost;
    return true;
}

HRESULT rmRenderManager::create_render_object(plix::plixIMediaObject* media)
{
    if (!media)
        return E_INVALIDARG;
    const auto& kinds = render_object_kinds();
    auto kind = kinds.find(media->type);
    if (kind == kinds.end())
        return E_RM_NO_CLASS;
    const media_cost cost = cost_of(media);
    // Taken from the budget before the entry is made (which may wait for the
    // GUI thread, where windows that pages open are counted meanwhile), and
    // given back when none is made.
    {
        std::lock_guard lock(m_budget_lock);
        if (!fits(0, cost.bytes) || cost.streams > max_streams - m_media_held.streams
            || cost.browsers > max_browsers - m_media_held.browsers) {
            kav::tracef("rm: a medium of type 0x%X is past the page's budget (%llu bytes of media, %d "
                        "streams, %d browsers held); left unloaded\n",
                static_cast<unsigned>(media->type), static_cast<unsigned long long>(m_media_held.bytes),
                m_media_held.streams, m_media_held.browsers);
            return E_OUTOFMEMORY;
        }
        m_media_held.bytes += cost.bytes;
        m_media_held.streams += cost.streams;
        m_media_held.browsers += cost.browsers;
    }
    const auto give_back = [&] {
        std::lock_guard lock(m_budget_lock);
        m_media_held.bytes -= cost.bytes;
        m_media_held.streams -= cost.streams;
        m_media_held.browsers -= cost.browsers;
    };
    rmIRenderObjectEntry* entry = nullptr;
    // What making a 3D element makes (a scene, a viewport's surfaces) is
    // counted as it is made.
    std::optional<HeldCount> making;
    if (counts_what_it_makes(media->type))
        making.emplace(nullptr);
    try {
        m_entries.reserve(m_entries.size() + 1);
        m_animations.reserve(m_animations.size() + 1);
        entry = kind->second(media);
    } catch (...) {
        give_back();
        throw;
    }
    if (!entry) {
        give_back();
        return E_RM_NO_CLASS;
    }
    if (cost.bytes != 0 || cost.streams != 0 || cost.browsers != 0 || counts_its_picture(media->type)) {
        std::lock_guard lock(m_budget_lock);
        m_media_costs[entry] = cost;
    } else {
        give_back();
    }
    if (making && !making->settle(entry)) {
        {
            std::lock_guard lock(m_budget_lock);
            if (auto held = m_media_costs.find(entry); held != m_media_costs.end()) {
                m_media_held.bytes -= held->second.bytes;
                m_media_costs.erase(held);
            }
        }
        making.reset();
        delete entry;
        return E_OUTOFMEMORY;
    }
    // A scene made inside the current composition is prepared at once: the
    // composition was activated before the scene existed.
    if (media->type == media_scene3d && m_composition_b && media->parent() == m_composition_b)
        if (auto* scene = dynamic_cast<rmScene3D*>(entry); scene && scene->scene())
            scene->scene()->update();
    media->render_object = entry->get_render_object();
    m_entries.push_back(entry);
    if (media->type == media_animation)
        m_animations.push_back(entry);
    return S_OK;
}

HRESULT rmRenderManager::destroy_render_object(plix::plixIMediaObject* media)
{
    if (!media)
        return E_INVALIDARG;
    if (!media->render_object)
        return E_RM_NO_CLASS;
    if (media->type == media_scene3d && m_controller && m_controller->get_current_scene() == media->render_object)
        m_controller->set_current_scene(nullptr);
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](rmIRenderObjectEntry* entry) { return entry->get_render_object() == media->render_object; });
    if (found == m_entries.end())
        return E_RM_NO_CLASS;
    rmIRenderObjectEntry* entry = *found;
    media->render_object = nullptr;
    m_entries.erase(found);
    std::erase(m_animations, entry);
    {
        std::lock_guard lock(m_budget_lock);
        if (auto held = m_media_costs.find(entry); held != m_media_costs.end()) {
            m_media_held.bytes -= held->second.bytes;
            m_media_held.streams -= held->second.streams;
            m_media_held.browsers -= held->second.browsers;
            m_media_costs.erase(held);
        }
        if (auto windows = m_windows.find(entry); windows != m_windows.end()) {
            m_media_held.bytes -= control_cost(window_width, window_height) * static_cast<std::uint64_t>(windows->second);
            m_media_held.browsers -= static_cast<int>(windows->second);
            m_windows.erase(windows);
        }
    }
    delete entry;
    return S_OK;
}

bool rmRenderManager::get_flag()
{
    return false;
}

rmInfo rmRenderManager::get_info(std::uint32_t, std::uint32_t)
{
    return rmInfo {};
}

rmRotationMath* rmRenderManager::get_rotation_math()
{
    return m_rotation_math;
}

HRESULT rmRenderManager::set_image_value(plix::plixIMediaObject* media, int value)
{
    // An image is offered the value and ignores it.
    if (media && media->type == media_image)
        if (auto* image = dynamic_cast<rmVisibleObject*>(media->render_object))
            image->set_image_value(value);
    return S_OK;
}

void rmRenderManager::reload_all()
{
    // By index: a load may make or destroy render objects.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        rmIRenderObject* object = m_entries[i]->get_render_object();
        if (rmILoadable* loadable = object ? object->get_loadable() : nullptr)
            loadable->load();
    }
}

bool rmRenderManager::set_3d_mode(int mode)
{
    const int previous = m_mode_3d;
    m_mode_3d = mode;
    // Without a scene controller there is no 3D view to show or hide.
    if (!m_controller)
        return true;
    if (mode != 1 && mode != 2) {
        if (previous != 0) {
            m_controller->set_current_scene(nullptr);
            m_controller->hide_view();
        }
        return true;
    }
    if (m_controller->get_current_scene())
        return true;
    for (plix::plixIMediaObject* composition : { m_composition_b, m_composition_c }) {
        if (!composition)
            continue;
        plix::plixIMediaObject** children = composition->children_array();
        if (!children)
            return false;
        plix::plixIMediaObject* found = nullptr;
        for (plix::plixIMediaObject** child = children; *child && !found; ++child)
            if ((*child)->type == media_scene3d && scene_of(*child))
                found = *child;
        composition->release_children(children);
        if (found) {
            set_current_scene3d(found);
            m_controller->fit_camera();
            m_controller->show_view();
            return true;
        }
    }
    m_controller->set_current_scene(nullptr);
    return true;
}

bool rmRenderManager::set_current_scene3d(plix::plixIMediaObject* media)
{
    if (!media || media->type != media_scene3d)
        return false;
    if (m_controller)
        m_controller->set_current_scene(media->render_object);
    return true;
}

std::intptr_t rmRenderManager::pick(int x, int y)
{
    if (m_mode_3d != 2 || !m_controller)
        return 0;
    return reinterpret_cast<std::intptr_t>(m_controller->pick(x, y));
}

rmISceneControl* rmRenderManager::get_scene_control()
{
    return m_controller ? m_controller->get_control() : nullptr;
}

int rmRenderManager::set_controller_value(void* resolver)
{
    if (m_controller)
        m_controller->set_resolver(resolver);
    return 0;
}

bool rmRenderManager::change_mode(const zel::DeviceMode& mode)
{
    set_mode(mode);
    std::shared_ptr<zel::RenderDevice> device = zel::zelContext::instance().device;
    if (!device || !device->toggle_mode(mode))
        return false;
    if (yarro3d::iengine* engine = get_iengine())
        engine->set_mode(static_cast<int>(mode.width), static_cast<int>(mode.height),
            static_cast<int>(mode.bits_per_pixel), false);
    return true;
}

bool rmRenderManager::start_3d(const zel::DeviceMode& mode)
{
    std::shared_ptr<zel::RenderDevice> render_device = get_device();
    void* device = render_device ? render_device->get_device() : nullptr;
    if (!device)
        return false;
    yarro3d::iyarro3d* root = get_iyarro3d();
    root->create_engine(static_cast<IDirect3DDevice8*>(device), reinterpret_cast<std::uintptr_t>(mode.window));
    g_engine_key = device;
    m_file_library = new rmResourceLibrary;
    if (yarro3d::engine* engine = root->get_current_engine())
        engine->set_reslibrary(m_file_library);
    if (!m_controller)
        m_controller = std::make_unique<rm3DSceneController>(*this);
    return true;
}

void rmRenderManager::Update(time_type time)
{
    plix::plixISceneManager* scene_manager = m_context ? m_context->scene_manager : nullptr;
    if (!scene_manager)
        return;
    int out = -1;
    scene_manager->update(time, &out);
    const auto follow = [this](plix::plixIMediaObject* current, plix::plixIMediaObject*& stored) {
        if (!current || current == stored)
            return;
        stored = current;
        activate(current);
    };
    follow(scene_manager->get_composition_a(), m_composition_a);
    follow(scene_manager->get_composition_b(), m_composition_b);
    follow(scene_manager->get_composition_c(), m_composition_c);
    // The animations among the entries, in creation order; by index, as an
    // animation's step may make or destroy render objects.
    for (std::size_t i = 0; i < m_animations.size(); ++i) {
        rmIRenderObject* object = m_animations[i]->get_render_object();
        if (object && object->media && object->media->type == media_animation)
            object->update(time);
    }
    zel::RenderMng::Update(time);
}

void rmRenderManager::activate(plix::plixIMediaObject* composition)
{
    for (plix::plixIMediaObject* scene : children_of_type(composition, media_scene3d))
        if (yarro3d::iscene* prepared = scene_of(scene))
            prepared->update();
    for (plix::plixIMediaObject* inner : children_of_type(composition, media_composition))
        activate(inner);
}

long rmRenderManager::dispatch_message(message_ptr message)
{
    if (!message)
        return zel::RenderMng::dispatch_message(message);
    switch (message->id) {
    case message_change_mode:
        if (const auto* mode = reinterpret_cast<const zel::DeviceMode*>(message->param))
            change_mode(*mode);
        return 0;
    case zel::communication_event_id:
        if (auto event = std::dynamic_pointer_cast<zel::communication_event>(message)) {
            if (event->command == L"OPEN_MODULE")
                open_module(event->argument);
        }
        return 0;
    case message_activated:
        if (m_context && m_context->scene_manager)
            m_context->scene_manager->on_activate();
        return 0;
    case message_deactivated:
        if (m_context && m_context->scene_manager)
            m_context->scene_manager->on_deactivate();
        return 0;
    default:
        return zel::RenderMng::dispatch_message(message);
    }
}

void rmRenderManager::open_module(const std::wstring& argument)
{
    kav::kavIApplication* application = kav::kavContext::instance().application;
    plix::plixISceneManager* scene_manager = m_context ? m_context->scene_manager : nullptr;
    res::resIResourceManager* resources = m_context ? m_context->resource_manager : nullptr;
    if (!application || !scene_manager || !resources)
        return;
    const std::wstring base = L"kav-module://" + argument;
    // A module that cannot be opened would leave an empty stage: the module
    // shown stays, and the application tells the user which one failed.
    std::shared_ptr<kav::KAVModule> module = resources->get_module((base + L'/').c_str());
    // A folder without a module's description (a catalog's own folder, named without an entry) is no module.
    if (!module || module->get_error_code() != kav::module_no_error || !module->metadata()) {
        kav::trace(("RM: module " + kav::to_utf8(argument) + " cannot be opened; the one shown stays\n").c_str());
        const HWND window = application->window_handle();
        auto* failed = new std::wstring(base);
        if (!window || !PostMessageW(window, zel::WM_ZEL_MODULE_NOT_OPENED, 0, reinterpret_cast<LPARAM>(failed)))
            delete failed;
        return;
    }
    application->restore();
    scene_manager->module_opening();
    resources->set_module_base(base.c_str());
    scene_manager->module_opened();
    scene_manager->set_state(0);
    // The application names the module shown, so that a user can tell players apart.
    {
        const std::lock_guard<std::mutex> lock(m_opened_mutex);
        m_opened_module = module->metadata()->get_id().text();
    }
    if (const HWND window = application->window_handle())
        PostMessageW(window, zel::WM_ZEL_MODULE_OPENED, 0, 0);
}

std::wstring rmRenderManager::opened_module() const
{
    const std::lock_guard<std::mutex> lock(m_opened_mutex);
    return m_opened_module;
}

}
