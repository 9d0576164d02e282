#pragma once

#include "src/rtl/shared_library.h"

#include <memory>
#include <string>
#include <vector>

namespace kav {
class KAVModuleManager;
}

namespace res {

/// The storage plug-ins of the process: every "*.plg" whose record declares
/// the storage kind and which exports open_storage, in the order the scan
/// found them. Each keeps its library loaded.
class KAV_EXPORT StoragePlugins {
public:
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

    struct Plugin {
        std::unique_ptr<kav::win32::win32SharedLibrary> library;
        open_storage_fn open_storage;
    };

    /// Looks in the plug-in folder of module (kav::plugin_folder: "Plugins"
    /// beside module, a full path, unless KAV_PLUGIN_FOLDER names one; never
    /// the current folder). Files that do not
    /// load, have no record, lack the storage kind or lack open_storage are
    /// unloaded and skipped.
    void scan(const std::string& module);
    bool empty() const { return m_plugins.empty(); }
    const std::vector<Plugin>& plugins() const { return m_plugins; }
    void clear() { m_plugins.clear(); }

private:
    std::vector<Plugin> m_plugins;
};

/// The process-wide list, filled when kav_res loads.
KAV_EXPORT StoragePlugins& storage_plugins();
/// The full path of kav_res's own file.
std::string own_library_path();

}
