// kav's load and unload steps. While the library loads, the module-manager
// scan creates the process context and may fill its module-manager slots;
// while it unloads, the context goes first, then the plug-in whose code the
// manager runs on.
//
// Keep this file last among kav's sources and give kav no other static object
// with a dynamic initialiser: plug-ins loaded by the scan run their own code
// against kav while kav is still loading.

#include "platform/win32/library.h"
#include "src/context.h"
#include "src/plugin_scan.h"
#include "src/rtl/boundary.h"

namespace kav {

// Defined before the load step below, so that its destructor is registered
// first and runs last: after the unload step it finds the holder empty.
std::unique_ptr<kavContext> kavContext::_smp_context;

namespace {

class LibraryEntry {
public:
    LibraryEntry()
    {
        // A failing plug-in must not stop every program that links kav.
        m_module_manager_library = guarded<HMODULE>(nullptr, [] {
            return scan_module_manager(program_file());
        });
    }

    ~LibraryEntry()
    {
        kavContext::uninit();
        if (m_module_manager_library)
            FreeLibrary(m_module_manager_library);
    }

private:
    HMODULE m_module_manager_library = nullptr;
};

LibraryEntry g_entry;

}

}
