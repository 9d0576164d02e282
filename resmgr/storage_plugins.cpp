#include "resmgr/storage_plugins.h"

#include "platform/win32/library.h"
#include "src/plugin_info.h"
#include "src/plugin_scan.h"

namespace res {

namespace {

struct ErrorModeGuard {
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ~ErrorModeGuard() { SetErrorMode(old_mode); }
};

}

void StoragePlugins::scan(const std::string& module)
{
    ErrorModeGuard error_mode;
    for (const std::string& path : kav::plugin_files(module)) {
        auto library = std::make_unique<kav::win32::win32SharedLibrary>();
        if (!library->open(path.c_str()))
            continue;
        auto info = reinterpret_cast<get_kav_plugin_info_fn>(library->function("get_kav_plugin_info"));
        const kav_plugin_info* record = info ? info() : nullptr;
        if (!record || !(record->kind & kav_plugin_kind_storage))
            continue;
        auto open = reinterpret_cast<open_storage_fn>(library->function("open_storage"));
        if (!open)
            continue;
        m_plugins.push_back({ std::move(library), open });
    }
}

StoragePlugins& storage_plugins()
{
    static StoragePlugins plugins;
    return plugins;
}

std::string own_library_path()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&own_library_path), &self))
        return {};
    std::string path(4096, '\0');
    DWORD length = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

}
