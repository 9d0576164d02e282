/*
 * Finds plug-ins on disk and keeps them in three process-wide registries. Each scan opens the
 * files one by one, looks up their exports by name and stores the factory together with a library
 * object that keeps its code loaded. A file that fails a check is dropped when its local library
 * object goes out of scope. Emptying a list gives up the library references its entries hold.
 */
#include "src/zel/plugins.h"

#include "src/plugin_info.h"
#include "src/plugin_scan.h"
#include "src/zel/directshow/win32_dsmmstream.h"

#include <memory>

namespace zel {

namespace {

// SetErrorMode returns the previous mode, which the destructor puts back on every way out of the
// scan. Meanwhile a file that cannot be loaded raises no critical-error box from the system.
struct ErrorModeGuard {
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ~ErrorModeGuard() { SetErrorMode(old_mode); }
};

std::string module_file(HMODULE module)
{
    std::string path(4096, '\0');
    DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    // A return of 0 means failure and one equal to the buffer size a truncated path; both give an
    // empty string.
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

// The cast checks nothing, so Function must match the export's real signature. Callers test the
// result for null before using it.
template <class Function>
Function export_of(const plugin_library& library, const char* name)
{
    return reinterpret_cast<Function>(library.function(name));
}

const kav_plugin_info* record_of(const plugin_library& library)
{
    auto get_info = export_of<get_kav_plugin_info_fn>(library, "get_kav_plugin_info");
    return get_info ? get_info() : nullptr;
}

void add_device_plugin(plugin_library library)
{
    auto get_factory = export_of<get_renderdevice_plugin_function>(library, "get_renderdevice_plugin");
    if (!get_factory)
        return;
    RenderDeviceFactory* factory = get_factory();
    if (!factory)
        return;
    const wchar_t* name = factory->name();
    if (!name)
        return;
    // plugin_library declares copying but no move, so std::move makes a copy here, which takes its
    // own reference before the parameter's goes. The factory pointer therefore stays valid while
    // the entry lives.
    render_device_plugins()[name] = device_plugin { std::move(library), factory, {} };
}

void add_stream_plugin(plugin_library library)
{
    auto factory = export_of<stream_factory>(library, "CreateMMStream");
    if (!factory)
        return;
    stream_plugin entry { std::move(library), factory, {} };
    // This export is optional; without it the name stays empty.
    if (auto human_name = export_of<human_name_function>(entry.library, "GetHumanName"))
        human_name(entry.name);
    stream_plugins().push_back(std::move(entry));
}

}

std::vector<stream_plugin>& stream_plugins()
{
    // Made before the engine's unload step (entry.cpp), which empties the lists
    // while the libraries they name can still be unloaded in order; freed
    // after it, when the engine is unloaded.
    static const auto list = std::make_unique<std::vector<stream_plugin>>();
    return *list;
}

std::map<std::wstring, device_plugin>& render_device_plugins()
{
    static const auto map = std::make_unique<std::map<std::wstring, device_plugin>>();
    return *map;
}

std::vector<imagedecoder_plugin>& imagedecoder_plugins()
{
    static const auto list = std::make_unique<std::vector<imagedecoder_plugin>>();
    return *list;
}

void load_stream_plugins(HMODULE module)
{
    ErrorModeGuard error_mode;
    for (const std::string& path : kav::plugin_files(module_file(module))) {
        plugin_library library(path);
        if (!library.is_open())
            continue;
        // Only the presence of the export counts here. A null record passes and is tried as a
        // stream plug-in below.
        if (!library.function("get_kav_plugin_info"))
            continue;
        const kav_plugin_info* record = record_of(library);
        if (record && record->kind == kav_plugin_kind_render_device)
            add_device_plugin(std::move(library));
        else
            add_stream_plugin(std::move(library));
    }
    // The built-in DirectShow stream comes last, after every plug-in found.
    stream_plugins().push_back(stream_plugin { plugin_library(), DirectShow::CreateMMStream, "Direct Show MultiMedia Stream" });
}

void unload_stream_plugins()
{
    // Factory pointers copied from the entries must not be used after this, as their libraries may
    // be gone.
    stream_plugins().clear();
}

void load_imagedecoder_plugins(HMODULE module)
{
    ErrorModeGuard error_mode;
    for (const std::string& path : kav::plugin_files(module_file(module))) {
        plugin_library library(path);
        if (!library.is_open())
            continue;
        const kav_plugin_info* record = record_of(library);
        // Tests a bit, so a plug-in that combines several kinds qualifies, unlike the exact match
        // for render devices.
        if (!record || !(record->kind & kav_plugin_kind_image_decoder))
            continue;
        auto get_factory = export_of<get_imagedecoder_function>(library, "get_imagedecoder");
        if (!get_factory)
            continue;
        // A plug-in without a factory has nothing to offer the decoder search.
        if (ImageDecoderFactory* factory = get_factory())
            imagedecoder_plugins().push_back(imagedecoder_plugin { std::move(library), factory, {} });
    }
}

void unload_imagedecoder_plugins()
{
    imagedecoder_plugins().clear();
}

}
