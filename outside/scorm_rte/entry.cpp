// The exports of kav_scorm_rte.plg: its plug-in record (a SCORM run time) and
// the factory of its run-time objects.
#include "outside/scorm_rte/scorm_rte.h"
#include "src/plugin_info.h"
#include "src/rtl/boundary.h"

namespace {

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"SCORM run time", kav_plugin_kind_scorm);

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

/// A new run-time object that the caller owns and deletes; null only when it
/// cannot be made.
extern "C" KAV_EXPORT SCORM::KAV_SCORM_RTE_API* create_scorm_rte()
{
    return kav::guarded<SCORM::KAV_SCORM_RTE_API*>(nullptr, [] { return new scorm_rte::ScormRte(); });
}
