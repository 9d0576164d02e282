// zel's load and unload steps. Loading records the library's own module
// handle and makes the host window object. Unloading releases, in this order,
// the engine context (whose device may run code of a render-device plug-in),
// then the plug-in lists.
//
// Keep this file last among zel's sources.

#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/zel_context.h"

namespace zel {

namespace {

HMODULE g_module = nullptr;

class LibraryEntry {
public:
    LibraryEntry()
    {
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&engine_module), &g_module);
        // The plug-in lists are made first, so that they outlive the unload step.
        render_device_plugins();
        stream_plugins();
        imagedecoder_plugins();
        host_window();
    }

    ~LibraryEntry()
    {
        zelContext::uninit();
        unload_imagedecoder_plugins();
        unload_stream_plugins();
        render_device_plugins().clear();
    }
};

LibraryEntry g_entry;

}

HMODULE engine_module()
{
    return g_module;
}

}
