#include "src/rm/visible_object.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/plugin_library.h"
#include "src/rm/plugin_object.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/rm_log.h"
#include "yarro3d/core/interfaces.h"

#include <algorithm>
#include <cstring>

namespace rm {

const _Y3DGUID IID_rmIMediaAccess = { 0x683FB741, 0xBD89, 0x4F7E, { 0xBA, 0x64, 0x74, 0xD6, 0x39, 0x5E, 0xA4, 0xAA } };
const _Y3DGUID IID_rmIMediaValues = { 0xF663A693, 0xCD34, 0x47BC, { 0xBA, 0x56, 0x0D, 0xAD, 0x12, 0x3D, 0xFD, 0xF7 } };
const _Y3DGUID IID_rmIPluginInvoke = { 0x3CFF3D70, 0x5B2A, 0x4176, { 0x8A, 0x50, 0x8B, 0xA5, 0x85, 0xEF, 0x8C, 0x9C } };
const _Y3DGUID IID_rmIPluginSite = { 0x5A1E6B42, 0xB6F8, 0x4E2C, { 0x89, 0x4D, 0x3E, 0xD3, 0x8E, 0xD9, 0x49, 0xDA } };
const _Y3DGUID IID_rmIPluginController
    = { 0x31589478, 0xE655, 0x4F2A, { 0x9D, 0x92, 0x60, 0x81, 0xAD, 0x21, 0x14, 0x98 } };

namespace {

using destroy_visible_object = void (*)(rmVisibleObject* owner, yarro3d::ibase* object);

/// Children asked for at once before the vector grows.
constexpr std::size_t usual_children = 255;

}

rmVisibleObject::rmVisibleObject(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmVisibleObject::~rmVisibleObject()
{
    if (m_engine_object) {
        // Instances leave the engine object while their libraries are still held.
        void* support = nullptr;
        if (!m_attached.empty() && m_engine_object->query_interface(&yarro3d::iid_ipluginsupport, &support))
            for (const Attached& attached : m_attached)
                static_cast<yarro3d::ipluginsupport*>(support)->detach_plugin_all(attached.plugin);
        if (m_maker) {
            if (auto destroy = m_maker_library ? reinterpret_cast<destroy_visible_object>(
                        m_maker_library->symbol("DestroyVisibleObject"))
                                               : nullptr)
                destroy(this, m_engine_object);
        } else {
            m_engine_object->release();
        }
        m_engine_object = nullptr;
    }
    for (rmPluginObject* plugin : m_plugins)
        plugin->set_host(nullptr);
    m_attached.clear();
    m_controllers.clear();
    m_controller_libraries.clear();
    m_plugins.clear();
    m_maker_library.reset();
}

void rmVisibleObject::set_maker(rmPluginObject* maker)
{
    m_maker = maker;
    m_maker_library = maker ? maker->library() : nullptr;
}

void rmVisibleObject::forget_plugin(rmPluginObject* plugin)
{
    std::erase(m_plugins, plugin);
}

void rmVisibleObject::notify_listeners(int value)
{
    void* listener_value = nullptr;
    for (rmIPluginController* controller : m_controllers) {
        if (!listener_value && media)
            listener_value = media->listener_value(value);
        controller->set_value(listener_value);
    }
}

rmIMediaAccess* rmVisibleObject::get_media_access()
{
    return this;
}

long rmVisibleObject::set_image_value(int)
{
    return 0;
}

bool rmVisibleObject::visible_reserved33(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}

bool rmVisibleObject::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    void* found = nullptr;
    if (*iid == IID_rmIMediaAccess)
        found = static_cast<rmIMediaAccess*>(this);
    else if (*iid == IID_rmIMediaValues)
        found = static_cast<rmIMediaValues*>(this);
    return yarro3d::answer_interface(found, out);
}

bool rmVisibleObject::property_flag(const char* name)
{
    return media && media->value_property(name) != 0;
}

int rmVisibleObject::property_value(const char* name)
{
    return media ? media->value_property(name) : 0;
}

int rmVisibleObject::property_int(const char* name)
{
    return media ? media->int_property(name) : 0;
}

double rmVisibleObject::property_double(const char* name)
{
    return media ? media->double_property(name) : 0.0;
}

const wchar_t* rmVisibleObject::property_text(const char* name)
{
    return media ? media->text_property(name) : nullptr;
}

rmIMediaValues* rmVisibleObject::property_media_values(const char* name)
{
    plix::plixIMediaObject* other = media ? media->object_property(name) : nullptr;
    if (!other || other->type != media_animation || !other->render_object)
        return nullptr;
    return dynamic_cast<rmIMediaValues*>(other->render_object);
}

void rmVisibleObject::set_property_value(const char* name, int value)
{
    if (media)
        media->set_value_property(name, value);
}

void rmVisibleObject::set_property_text(const char* name, const wchar_t* value)
{
    if (media)
        media->set_text_property(name, value);
}

void rmVisibleObject::set_property_double(const char* name, double value)
{
    if (media)
        media->set_double_property(name, value);
}

void rmVisibleObject::set_property_object(const char* name, plix::plixIMediaObject* value)
{
    if (media)
        media->set_object_property(name, value);
}

void rmVisibleObject::collect_plugins()
{
    if (!media)
        return;
    std::vector<plix::plixIMediaObject*> children;
    children.reserve(usual_children);
    media->children(children);
    for (plix::plixIMediaObject* child : children) {
        if (!child || !child->render_object || child->type != media_content_plugin)
            continue;
        auto* plugin = dynamic_cast<rmPluginObject*>(child->render_object);
        if (!plugin || std::find(m_plugins.begin(), m_plugins.end(), plugin) != m_plugins.end())
            continue;
        plugin->set_host(this);
        plugin->activate();
        m_plugins.push_back(plugin);
    }
}

void rmVisibleObject::attach_plugins()
{
    for (rmPluginObject* plugin : m_plugins) {
        if (!plugin->library()) {
            rm_log("Warning!! Plugin is not loaded. Wrong dll??");
            return;
        }
        rmIPluginInstance* instance = plugin->instance();
        if (!instance)
            return;
        const std::shared_ptr<PluginLibrary>& library = plugin->instance_library();
        void* controller = nullptr;
        // A reload attaches the same plug-ins again; each controller is fed once.
        if (instance->query_interface(&IID_rmIPluginController, &controller) && controller
            && std::find(m_controllers.begin(), m_controllers.end(), controller) == m_controllers.end()) {
            m_controllers.push_back(static_cast<rmIPluginController*>(controller));
            m_controller_libraries.push_back(library);
        }
        void* support = nullptr;
        void* base_plugin = nullptr;
        if (m_engine_object && m_engine_object->query_interface(&yarro3d::iid_ipluginsupport, &support) && support
            && instance->query_interface(&yarro3d::iid_ibaseplugin, &base_plugin) && base_plugin) {
            auto* attached = static_cast<yarro3d::ibaseplugin*>(base_plugin);
            static_cast<yarro3d::ipluginsupport*>(support)->attach_plugin_all(attached);
            if (std::none_of(m_attached.begin(), m_attached.end(),
                    [attached](const Attached& held) { return held.plugin == attached; }))
                m_attached.push_back({ attached, library });
        }
        instance->bind(static_cast<rmIMediaAccess*>(this));
    }
}

}
