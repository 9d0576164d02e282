#pragma once

#include "platform/win32/wintypes.h"
#include "src/plugin_info.h"

#include <string>
#include <vector>

namespace kav {

/// The folder a loader takes plug-ins from, ending in '/': the full path
/// that KAV_PLUGIN_FOLDER names, else "Plugins" beside module (the full path
/// of the program or library that loads them). Never one under the current
/// folder, whose files a user need not trust (a folder of downloads, say):
/// empty when there is no such full path (traced for KAV_PLUGIN_FOLDER).
KAV_EXPORT std::string plugin_folder(const std::string& module);

/// The plug-in files a loader tries, in order: the entries of
/// plugin_folder(module) named "*.plg" (the extension in any case), as full
/// paths in byte order. Folders are left out.
KAV_EXPORT std::vector<std::string> plugin_files(const std::string& module);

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
HMODULE scan_module_manager(const std::string& module);

}
