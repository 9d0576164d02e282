/*
 * Gives the tools their window procedure and their way to the depot's storage. The storage comes
 * from a plug-in that is loaded at run time, checked for its kind and asked for a module manager,
 * which is lent to the caller's function. Each failure on that path prints one line and returns 1
 * without calling the function.
 */
#include "src/zel/tools/tool_window.h"

#include "platform/win32/library.h"
#include "src/module_manager.h"
#include "src/plugin_info.h"
#include "src/plugin_scan.h"
#include "src/rtl/shared_library.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zel_tools {

LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
}

int with_depot_storage(const char* tool, const std::function<int(kav::KAVModuleManager&)>& use)
{
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);
    const std::string program = kav::program_file();
    // For a program at /opt/zel/kavshow this gives /opt/zel/Plugins/depot.plg.
    const std::string plugin = program.substr(0, program.find_last_of('/') + 1) + "Plugins/depot.plg";
    kav::win32::win32SharedLibrary library;
    if (!library.open(plugin.c_str())) {
        std::fprintf(stderr, "%s: %s does not load: %s\n", tool, plugin.c_str(), win32::last_library_error().c_str());
        return 1;
    }
    auto info = reinterpret_cast<get_kav_plugin_info_fn>(library.function("get_kav_plugin_info"));
    auto open_storage = reinterpret_cast<open_storage_fn>(library.function("open_storage"));
    if (!info || !info() || !(info()->kind & kav_plugin_kind_storage) || !open_storage) {
        std::fprintf(stderr, "%s: %s is no storage plug-in\n", tool, plugin.c_str());
        return 1;
    }
    // Declared after library, so it is destroyed first, while the library object that its code
    // came from still exists.
    std::unique_ptr<kav::KAVModuleManager> storage(open_storage(nullptr, nullptr));
    if (!storage) {
        std::fprintf(stderr, "%s: no storage\n", tool);
        return 1;
    }
    return use(*storage);
}

}
