#include "src/rm/plugin_object.h"

#include "src/interfaces/plix_media_object.h"
#include "platform/com/oleauto.h"
#include "platform/win32/wintypes.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/held_count.h"
#include "src/rm/plugin_library.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/interfaces.h"

#include <cstdarg>
#include <filesystem>

namespace rm {

namespace {

using create_instance = bool (*)(const char* text, rmIPluginSite* site, void** instance);

constexpr std::string_view file_scheme = "file://";
constexpr std::wstring_view module_scheme = L"kav-module://";

std::string without_file_scheme(std::string path)
{
    for (auto found = path.find(file_scheme); found != std::string::npos; found = path.find(file_scheme, found))
        path.erase(found, file_scheme.size());
    return path;
}

/// Whether the reference stands for a file of a module.
bool inside_a_module(res::resIResourceManager& resources, const wchar_t* reference)
{
    BSTR resolved = resources.resolve_bstr(reference);
    const bool inside = resolved && std::wstring_view(resolved).starts_with(module_scheme);
    SysFreeString(resolved);
    return inside;
}

}

rmPluginObject::rmPluginObject(plix::plixIMediaObject* media) : rmVisibleObject(media) { }

rmPluginObject::~rmPluginObject()
{
    if (m_host)
        m_host->forget_plugin(this);
    // Hosts that hold the instance keep the library loaded until they let it go.
    m_library.reset();
    m_instance_library.reset();
    if (m_temporary_key != -1)
        if (res::resIResourceManager* resources = kav::kavContext::instance().resource_manager)
            resources->remove_temp(m_temporary_key);
}

bool rmPluginObject::load()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    std::wstring path = name;
    if (res::resIResourceManager* resources = kav::kavContext::instance().resource_manager) {
        if (m_temporary_key != -1)
            resources->remove_temp(m_temporary_key);
        m_temporary_key = -1;
        // A library comes inside its module: a reference that leads anywhere
        // else (a file of the machine, another scheme) is never loaded, even
        // when its bytes would be trusted.
        if (!inside_a_module(*resources, name)) {
            rm_log("Library %s is not inside the module; not loaded", kav::to_utf8(name).c_str());
            m_library.reset();
            return false;
        }
        // Copied only up to the size a library may have, so that a package
        // entry that inflates to gigabytes never reaches the disk.
        const LONG key = resources->extract_file_to_temp(name, max_plugin_library_size);
        if (key == res::RES_E_TOO_LARGE) {
            rm_log("Library %s is larger than %zu bytes; not loaded", kav::to_utf8(name).c_str(),
                max_plugin_library_size);
            m_library.reset();
            return false;
        }
        m_temporary_key = key;
        path = resources->get_temp_url(m_temporary_key);
        if (path.empty())
            m_temporary_key = -1;
    }
    const std::string file = without_file_scheme(kav::to_utf8(path));
    // The library is held twice while it is loaded: its sealed copy in memory
    // and its temporary copy (a temporary folder may be in memory too).
    HeldCount counted(this);
    std::error_code error;
    const std::uintmax_t size = file.empty() ? 0 : std::filesystem::file_size(file, error);
    if (!error && !counted.add(2 * static_cast<std::uint64_t>(size), "a content plug-in's library")) {
        counted.settle();
        m_library.reset();
        return false;
    }
    PluginLibrary::Status status = PluginLibrary::Status::not_found;
    m_library = file.empty() ? nullptr : PluginLibrary::open(file, &status);
    counted.settle();
    if (m_library)
        return true;
    const std::string shown = file.empty() ? kav::to_utf8(name) : file;
    if (status == PluginLibrary::Status::not_trusted)
        rm_log("Library %s is not trusted", shown.c_str());
    else
        rm_log("Library %s not found", shown.c_str());
    return false;
}

bool rmPluginObject::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    void* found = nullptr;
    if (*iid == IID_rmIPluginInvoke)
        found = static_cast<rmIPluginInvoke*>(this);
    else if (*iid == IID_rmIPluginSite)
        found = static_cast<rmIPluginSite*>(this);
    return yarro3d::answer_interface(found, out);
}

long rmPluginObject::call(std::intptr_t, std::intptr_t a, std::intptr_t b, long* out)
{
    if (!m_library)
        return E_FAIL;
    if (!m_instance)
        return E_RM_NO_PLUGIN_INSTANCE;
    const long answer = m_instance->call(a, b);
    if (out)
        *out = answer;
    return 0;
}

bool rmPluginObject::invoke(std::intptr_t a, std::intptr_t b, std::intptr_t c)
{
    plix::plixIChannel* channel = media ? media->plugin_channel() : nullptr;
    return channel && channel->call(a, b, c) >= 0;
}

bool rmPluginObject::invoke_list(std::intptr_t a, std::intptr_t b, ...)
{
    plix::plixIChannel* channel = media ? media->plugin_channel() : nullptr;
    if (!channel)
        return false;
    va_list arguments;
    va_start(arguments, b);
    const long result = channel->call(a, b, reinterpret_cast<std::intptr_t>(&arguments));
    va_end(arguments);
    return result >= 0;
}

void rmPluginObject::activate()
{
    if (!m_library)
        return;
    if (m_instance) {
        const std::intptr_t record[3] = { reinterpret_cast<std::intptr_t>(m_host), reinterpret_cast<std::intptr_t>(media),
            reinterpret_cast<std::intptr_t>(static_cast<rmIPluginSite*>(this)) };
        m_instance->reactivate(record);
        return;
    }
    plix::plixIChannel* channel = media ? media->plugin_channel() : nullptr;
    const wchar_t* text = channel ? channel->text() : nullptr;
    const std::string narrow = text ? kav::to_utf8(text) : std::string();
    auto create = reinterpret_cast<create_instance>(m_library->symbol("CreateInstance"));
    if (!create) {
        rm_log("Plugin doesn`t implement main function [CreateInstance] \n");
        return;
    }
    void* made = nullptr;
    // An instance the library answered false for is not called.
    if (!create(text ? narrow.c_str() : nullptr, static_cast<rmIPluginSite*>(this), &made) || !made) {
        rm_log("Plugin main function [CreateInstance] execution failed\n");
        return;
    }
    m_instance = static_cast<rmIPluginInstance*>(made);
    m_instance_library = m_library;
    void* base_plugin = nullptr;
    if (!m_instance->query_interface(&yarro3d::iid_ibaseplugin, &base_plugin)) {
        rm_log("Plugin does`n support ibaseplugin interface. Initialization failed\n");
        return;
    }
    m_instance->attach(static_cast<rmIPluginSite*>(this));
}

}
