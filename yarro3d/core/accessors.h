#pragma once

// The exported accessors: each answers the part of the current engine, null
// when there is no current engine or the engine lacks that part.

#include "yarro3d/core/engine.h"

extern "C" {
KAV_EXPORT yarro3d::iyarro3d* get_iyarro3d();
KAV_EXPORT yarro3d::iengine* get_iengine();
KAV_EXPORT yarro3d::irenderer* get_irenderer();
KAV_EXPORT yarro3d::iscenelibrary* get_iscenelib();
KAV_EXPORT yarro3d::iobjectslibrary* get_iobjslib();
KAV_EXPORT yarro3d::ilightslibrary* get_ilightslib();
KAV_EXPORT yarro3d::imotionlibrary* get_imotionlib();
KAV_EXPORT yarro3d::iviewportlibrary* get_ivplib();
KAV_EXPORT yarro3d::isurfacelibrary* get_isurflib();
KAV_EXPORT yarro3d::itexturelibrary* get_itextlib();
KAV_EXPORT yarro3d::ireslibrary* get_ireslib();
KAV_EXPORT sstatistic* get_statistic();
}

namespace yarro3d {

// The same parts as objects, for the engine's own code.
KAV_EXPORT texture_library* current_texture_library();
KAV_EXPORT surface_library* current_surface_library();
KAV_EXPORT engine_window* current_engine_window();
KAV_EXPORT effect_library* current_effect_library();
KAV_EXPORT objects_library* current_objects_library();
KAV_EXPORT ilightslibrary* current_lights_library();

} // namespace yarro3d
