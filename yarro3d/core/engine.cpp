/*
 * Creates, keeps and destroys engines, each a renderer, a window part and a set of libraries
 * around one Direct3D 8 device. root maps a device or window to its engine, starts new ones
 * through create and makes one current when there is none. The free accessors lead to the parts of
 * the current engine and answer null without one. Parts use these accessors while they start and
 * end, so the order in which pointers are set, cleared and freed matters throughout.
 */
#include "yarro3d/core/engine.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/codepage.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"
#include "yarro3d/render/texture_library.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace yarro3d {

namespace {

/// Where the configuration file lives: KAV_YARRO3D_CONFIG, else yarro3d.cfg in
/// the user's settings folder.
std::string configuration_path()
{
    if (const char* path = std::getenv("KAV_YARRO3D_CONFIG"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/kavelin/yarro3d.cfg";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/kavelin/yarro3d.cfg";
    // An empty variable counts as unset, and the first usable one wins. With none of them the
    // empty path makes read_configuration stop early.
    return std::string();
}

// One setting: the bit is set when both key and value match exactly. The texts are lower case
// because the reader lowers what it reads.
struct ConfigurationKey {
    const char* key;
    const char* value;
    uint32_t bit;
};

// The first two rows switch something off and so wait for "false". Any other value leaves the bit
// clear: "gravity = 0" has no effect.
const ConfigurationKey configuration_keys[] = {
    { "collisions", "false", config_no_collisions },
    { "gravity", "false", config_no_gravity },
    { "draw_aabb", "true", config_draw_aabb },
    { "draw_bbox", "true", config_draw_bbox },
    { "draw_oobb", "true", config_draw_oobb },
    { "draw_worldbounds", "true", config_draw_worldbounds },
};

} // namespace

uintptr_t engine::get_user_word()
{
    return m_user_word;
}

void engine::set_reslibrary(ireslibrary* library)
{
    // The new library is in place before the engine's own one is destroyed, so the accessors never
    // lead to the dying one. The engine does not own the library passed in.
    m_resource_library = library;
    m_own_resource_library.reset();
}

engine::engine() = default;

engine::~engine()
{
    // Called explicitly because the parts refer to each other and have to go in teardown's order,
    // not in that of the member declarations. The default viewport is not part of teardown and
    // goes last.
    teardown();
    m_default_viewport.reset();
}

engine* engine::self()
{
    return this;
}

void engine::create_parts()
{
    m_engine_window = std::make_unique<engine_window>();
    m_statistic = std::make_unique<sstatistic>();
    m_texture_library = std::make_unique<yarro3d::texture_library>();
    m_surface_library = std::make_unique<yarro3d::surface_library>();
    m_renderer = std::make_unique<yarro3d::renderer>();
    m_scene_library = std::make_unique<yarro3d::scene_library>();
    m_own_resource_library = std::make_unique<yarro3d::resource_library>();
    m_resource_library = m_own_resource_library.get();
    m_motion_library = std::make_unique<yarro3d::motion_library>();
    m_viewport_library = std::make_unique<yarro3d::viewport_library>();
    m_effect_library = std::make_unique<yarro3d::effect_library>();
    m_objects_library = std::make_unique<yarro3d::objects_library>();
    m_lights_library = std::make_unique<yarro3d::lights_library>();
    // Binding starts only when all the parts exist, since they are given pointers to one another.
    m_scene_library->bind_engine(this);
    m_engine_window->bind(m_renderer.get(), m_viewport_library.get());
    m_engine_window->bind_libraries(m_texture_library.get(), m_surface_library.get());
    m_surface_library->bind(m_renderer.get(), m_engine_window.get());
    m_texture_library->bind(m_renderer.get(), m_engine_window.get(), m_surface_library.get());
    m_effect_library->bind(m_renderer.get());
    m_renderer->set_texture_library(m_texture_library.get());
    m_renderer->set_statistic(m_statistic.get());
    if (!m_default_viewport)
        m_default_viewport = std::make_unique<yarro3d::viewport>();
}

// The renderer takes the device, and the default viewport the device's viewport.
void engine::connect_device(IDirect3DDevice8* device)
{
    m_renderer->set_device(device, 0, 0, 0, 0);
    D3DVIEWPORT8 rect {};
    // Without a device, or when it does not report its viewport, the default viewport keeps its
    // rectangle.
    if (device && SUCCEEDED(device->GetViewport(&rect)))
        m_default_viewport->set_rect(rect);
}

bool engine::start_on_device(IDirect3DDevice8* device)
{
    if (!device)
        return false;
    create_parts();
    if (!m_engine_window->adopt_device(device)) {
        // Undoes create_parts at once; the engine itself is deleted by root::create.
        teardown();
        return false;
    }
    connect_device(device);
    read_configuration();
    return true;
}

bool engine::start_on_window(HWND window, const _Y3DSCREENPARAMS& params)
{
    // An engine on a window has the window handle as its user word; one on a device gets the word
    // from its creator.
    m_user_word = reinterpret_cast<uintptr_t>(window);
    create_parts();
    // Windowed mode takes corners instead of sizes: x = 10 and width = 640 give a right edge of
    // 650.
    const bool created = params.full_screen
        ? m_engine_window->create_fullscreen(window, &params)
        : m_engine_window->create_windowed(window, params.x, params.y, params.x + params.width,
            params.y + params.height);
    if (!created || !m_engine_window->own_device()) {
        teardown();
        return false;
    }
    connect_device(m_engine_window->own_device());
    // Attached only when the start can no longer fail.
    m_clip_children = std::make_unique<clip_children_window>();
    m_clip_children->attach(window);
    read_configuration();
    return true;
}

void engine::read_configuration()
{
    // Cleared first, so that each early return below leaves all options at their defaults. A
    // missing file is not an error.
    m_statistic->flags = 0;
    std::string name;
    if (!utf8_to_1251_strict(configuration_path(), name) || name.empty())
        return;
    std::vector<CComString> keys;
    std::vector<CComString> values;
    // This opens the file through the current engine's resource library, which belongs to another
    // engine if one was current before this start.
    if (!read_key_value_file(CComString(name.c_str()), keys, values))
        return;
    // Bits are only added: "gravity = false" followed by "gravity = true" still leaves
    // config_no_gravity set.
    for (size_t i = 0; i < keys.size(); ++i)
        for (const ConfigurationKey& entry : configuration_keys)
            if (keys[i].Compare(entry.key) == 0 && values[i].Compare(entry.value) == 0)
                m_statistic->flags |= entry.bit;
}

void engine::teardown()
{
    // Borrowed pointers are cleared before their targets are destroyed. After a failed start
    // teardown runs again from the destructor; the null checks and resets make that second run
    // harmless.
    if (m_renderer) {
        m_renderer->set_statistic(nullptr);
        m_renderer->set_texture_library(nullptr);
    }
    if (m_engine_window)
        m_engine_window->bind_libraries(nullptr, nullptr);
    // Each reset empties the member before the part is destroyed, so that the
    // part's destructor finds it gone through the accessors.
    m_statistic.reset();
    m_texture_library.reset();
    m_surface_library.reset();
    m_resource_library = nullptr;
    m_own_resource_library.reset();
    m_motion_library.reset();
    // The renderer has to let go of its effects while the effect library still exists.
    if (m_renderer)
        m_renderer->forget_effects();
    m_effect_library.reset();
    m_objects_library.reset();
    m_scene_library.reset();
    m_lights_library.reset();
    m_viewport_library.reset();
    if (m_engine_window)
        m_engine_window->bind(nullptr, nullptr);
    // The renderer and the window part go after the libraries, which were bound to them.
    m_renderer.reset();
    m_engine_window.reset();
    m_clip_children.reset();
}

root::~root()
{
    destroy_all();
}

root& root::instance()
{
    static root the_root;
    return the_root;
}

engine* root::get_current_engine()
{
    return m_current;
}

// Answers the engine already kept under key without calling start, so a second request for the
// same window ignores its new parameters. Otherwise it starts a new engine and keeps it only on
// success, so m_engines holds no half-built one.
template<typename Start>
engine* root::create(uintptr_t key, Start start)
{
    if (auto found = m_engines.find(key); found != m_engines.end())
        return found->second;
    auto* created = new engine;
    // A failed start uses up its serial too, so later engines get a fresh one.
    created->m_serial = ++m_last_serial;
    engine* previous = m_current;
    // The parts reach the starting engine through the current-engine accessors.
    if (!m_current)
        m_current = created;
    if (!start(*created)) {
        // Without this m_current could be left pointing at the engine deleted next.
        m_current = previous;
        delete created;
        return nullptr;
    }
    m_engines[key] = created;
    return created;
}

engine* root::create_engine(IDirect3DDevice8* device, uintptr_t user_word)
{
    return create(reinterpret_cast<uintptr_t>(device), [&](engine& e) {
        // Set before the start, so the parts can already read it. It has no effect when the device
        // has an engine.
        e.m_user_word = user_word;
        return e.start_on_device(device);
    });
}

engine* root::create_engine_ex(HWND window, _Y3DSCREENPARAMS* params)
{
    const _Y3DSCREENPARAMS defaults;
    return create(reinterpret_cast<uintptr_t>(window),
        [&](engine& e) { return e.start_on_window(window, params ? *params : defaults); });
}

engine* root::create_engine_rect(HWND window, int left, int top, int right, int bottom)
{
    _Y3DSCREENPARAMS params;
    params.x = left;
    params.y = top;
    // start_on_window adds the origin again: left 100 and right 740 become width 640, then right
    // edge 740.
    params.width = right - left;
    params.height = bottom - top;
    params.bits_per_pixel = 32;
    params.full_screen = 0;
    return create_engine_ex(window, &params);
}

bool root::destroy_engine(engine* e)
{
    for (const auto& [key, kept] : m_engines) {
        // Returns straight away because the call erases the element the loop stands on. The key is
        // passed by value and so outlives that element.
        if (kept == e)
            return destroy_engine_by_key(key);
    }
    return true;
}

bool root::destroy_engine_by_key(uintptr_t key)
{
    auto found = m_engines.find(key);
    // An unknown key counts as success, so destroying twice does no harm.
    if (found == m_engines.end())
        return true;
    engine* e = found->second;
    // Objects the teardown destroys find their engine gone already.
    m_engines.erase(found);
    // No other kept engine is promoted here, so the accessors answer null during the delete and
    // afterwards, until another engine becomes current.
    if (e == m_current)
        m_current = nullptr;
    delete e;
    return true;
}

iyarro3d* root::self()
{
    return this;
}

// A holder can keep a serial instead of a pointer: null then tells that the engine is gone, even
// if a new one lies at the same address.
engine* root::find_engine(uint64_t serial) const
{
    // The current engine may still be starting, and not yet kept.
    if (m_current && m_current->m_serial == serial)
        return m_current;
    for (const auto& [key, kept] : m_engines)
        if (kept->m_serial == serial)
            return kept;
    return nullptr;
}

void root::destroy_all()
{
    // Begins anew each round, since every call erases the first element.
    while (!m_engines.empty())
        destroy_engine_by_key(m_engines.begin()->first);
    m_current = nullptr;
}

} // namespace yarro3d

CCYarro3DApp::CCYarro3DApp() = default;
CCYarro3DApp::CCYarro3DApp(const CCYarro3DApp&) = default;
CCYarro3DApp& CCYarro3DApp::operator=(const CCYarro3DApp&) = default;

CCYarro3DApp::~CCYarro3DApp()
{
    // The engines belong to root, not to this object, so the end of any CCYarro3DApp, a copy
    // included, destroys them all.
    yarro3d::root::instance().destroy_all();
}

namespace {

yarro3d::engine* current()
{
    return yarro3d::root::instance().get_current_engine();
}

} // namespace

yarro3d::iyarro3d* get_iyarro3d()
{
    return &yarro3d::root::instance();
}

yarro3d::iengine* get_iengine()
{
    yarro3d::engine* e = current();
    // The iengine interface is answered by the window part, not by the engine object.
    return e ? e->window() : nullptr;
}

yarro3d::irenderer* get_irenderer()
{
    yarro3d::engine* e = current();
    return e ? e->get_renderer() : nullptr;
}

yarro3d::iscenelibrary* get_iscenelib()
{
    yarro3d::engine* e = current();
    return e ? e->scenes() : nullptr;
}

yarro3d::iobjectslibrary* get_iobjslib()
{
    yarro3d::engine* e = current();
    // The part is checked as well as the engine, because an engine can be current while its parts
    // are not yet made or already reset.
    return e && e->objects() ? e->objects()->as_iobjectslibrary() : nullptr;
}

yarro3d::ilightslibrary* get_ilightslib()
{
    yarro3d::engine* e = current();
    return e ? e->lights() : nullptr;
}

yarro3d::imotionlibrary* get_imotionlib()
{
    yarro3d::engine* e = current();
    return e ? e->motions() : nullptr;
}

yarro3d::iviewportlibrary* get_ivplib()
{
    yarro3d::engine* e = current();
    return e ? e->viewports() : nullptr;
}

yarro3d::isurfacelibrary* get_isurflib()
{
    yarro3d::engine* e = current();
    return e && e->surfaces() ? e->surfaces()->as_isurfacelibrary() : nullptr;
}

yarro3d::itexturelibrary* get_itextlib()
{
    yarro3d::engine* e = current();
    return e && e->textures() ? e->textures()->as_itexturelibrary() : nullptr;
}

yarro3d::ireslibrary* get_ireslib()
{
    yarro3d::engine* e = current();
    // Either the engine's own library or the one given to set_reslibrary.
    return e ? e->resource_library() : nullptr;
}

sstatistic* get_statistic()
{
    yarro3d::engine* e = current();
    return e ? e->statistic() : nullptr;
}

namespace yarro3d {

// From here on the accessors mostly answer concrete classes rather than interfaces, with the same
// null rule.
texture_library* current_texture_library()
{
    engine* e = current();
    return e ? e->textures() : nullptr;
}

surface_library* current_surface_library()
{
    engine* e = current();
    return e ? e->surfaces() : nullptr;
}

engine_window* current_engine_window()
{
    engine* e = current();
    return e ? e->window() : nullptr;
}

effect_library* current_effect_library()
{
    engine* e = current();
    return e ? e->effects() : nullptr;
}

objects_library* current_objects_library()
{
    engine* e = current();
    return e ? e->objects() : nullptr;
}

ilightslibrary* current_lights_library()
{
    engine* e = current();
    return e ? e->lights() : nullptr;
}

} // namespace yarro3d
