#pragma once

#include "platform/win32/wintypes.h"
#include "src/plugin_info.h"

#include <string>
#include <vector>

namespace kav {

/// The plug-in files a loader tries, in order. These are the entries named
/// "*.plg" in the folder "Plugins" under the current folder; only when that
/// folder has no such entry at all (or does not exist) are they taken from
/// "Plugins" beside fallback_module, the full path of a module file the loader
/// chooses (empty: no second search). Folders are left out; the names are in
/// byte order. Paths of the first search are relative ("Plugins/x.plg").
KAV_EXPORT std::vector<std::string> plugin_files(const std::string& fallback_module);

/// The record of a loaded plug-in, from its get_kav_plugin_info export; null
/// when it has no such export or returns no record.
KAV_EXPORT const kav_plugin_info* plugin_info(HMODULE module);

/// The full path of the running program; empty when it cannot be had.
KAV_EXPORT std::string program_file();

/// Loads each plug-in file in turn until one exports CreateModuleManager and
/// hands out a manager, which goes into the context's module-manager slots.
/// Returns that plug-in, which must stay loaded while its manager lives; null
/// when none was found. Libraries that do not load, lack the export or give an
/// empty manager are unloaded again without a word. The process error mode is
/// restored on every way out; an exception from a plug-in passes on.
HMODULE scan_module_manager(const std::string& fallback_module);

}
