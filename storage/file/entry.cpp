// The exports of file.plg: its plug-in record (a module storage) and the
// factory of its storages.
#include "src/plugin_info.h"
#include "src/rtl/boundary.h"
#include "storage/file/file_storage.h"

namespace {

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"FILE local file storage", kav_plugin_kind_storage, 0);

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

/// A new storage that the caller owns and deletes; null only when it cannot be
/// made. Both arguments are ignored (callers pass a path and flags, or zeros).
extern "C" KAV_EXPORT kav::KAVModuleManager* open_storage(void*, void*)
{
    return kav::guarded<kav::KAVModuleManager*>(nullptr, [] { return new fileStorage(); });
}
