#include "src/rm/lights.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/scene_library.h"

#include <memory>
#include <string>

namespace rm {

namespace {

constexpr std::size_t reserved_lights = 50;
constexpr std::size_t reserved_ids = 256;

}

rmLights::rmLights(plix::plixIMediaObject* media)
    : rmRenderObject(media)
{
    m_lights.reserve(reserved_lights);
}

rmLights::~rmLights()
{
    remove_lights();
}

void rmLights::remove_lights()
{
    yarro3d::ilightslibrary* library = get_ilightslib();
    if (library) {
        // A light the library no longer lists was destroyed with its engine.
        // Unlisting alone would leave the light alive with no owner; its
        // destruction also takes it off the scene's objects.
        for (yarro3d::ilight* light : m_lights)
            if (library->find_light(light) >= 0) {
                library->remove_light(light);
                light->release();
            }
    }
    m_lights.clear();
}

bool rmLights::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rmLights::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    const std::string shown = kav::to_utf8(name);
    plix::plixI3DProperties* properties = media->properties_3d();
    plix::plixIMediaObject* key = properties ? properties->scene() : nullptr;
    if (!key) {
        rm_log("Error: Lights is outside Scene3D: %s\n", shown.c_str());
        return false;
    }
    remove_lights();
    yarro3d::ilightslibrary* library = get_ilightslib();
    const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
    std::vector<int> ids;
    ids.reserve(reserved_ids);
    if (!library || !library->load_lights(narrow.get(), ids)) {
        if (library)
            library->free_list(ids);
        rm_log("Error: Can`t load Lights : %s\n", shown.c_str());
        return false;
    }
    if (ids.empty()) {
        rm_log("Error: No lights in : %s\n", shown.c_str());
        return false;
    }
    for (int id : ids)
        if (yarro3d::ilight* light = library->get_light(id))
            m_lights.push_back(light);
    library->free_list(ids);
    yarro3d::iscenelibrary* scenes = get_iscenelib();
    yarro3d::iscene* scene = scenes ? scenes->get_scene_by_key(reinterpret_cast<std::uintptr_t>(key)) : nullptr;
    if (!scene) {
        rm_log("Error: Scene3D is undefined for light: %s\n", shown.c_str());
        return false;
    }
    for (yarro3d::ilight* light : m_lights)
        scene->add_light(light);
    return true;
}

bool rmLights::save(const wchar_t*)
{
    return false;
}

rmVector rmLights::GetPos()
{
    return rmVector {};
}

void rmLights::PosChanged(const rmVector&)
{
}

rmVector rmLights::GetScale()
{
    return rmVector {};
}

void rmLights::ScaleChanged(const rmVector&)
{
}

rmRotation rmLights::GetRotation()
{
    return rmRotation {};
}

void rmLights::RotationChanged(const rmRotation&)
{
}

void rmLights::VisibleChanged()
{
}

void rmLights::refresh()
{
    if (plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr)
        properties->refresh();
}

void rmLights::TagChanged()
{
}

void rmLights::ShadowChanged()
{
}

rmIMaterial3D* rmLights::get_material(int)
{
    return nullptr;
}

void rmLights::reserved11()
{
}

void rmLights::MaterialChanged(int)
{
}

void rmLights::MaterialMapChanged(int, int)
{
}

void rmLights::MotionChanged()
{
}

void rmLights::doMotion(plix::plixIMediaObject*)
{
}

void rmLights::setMotion(plix::plixIMediaObject*, int)
{
}

void rmLights::removeMotion(plix::plixIMediaObject*)
{
}

bool rmLights::reserved18(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}

bool rmLights::getIntersections(plix::plixIMediaObject***, int*)
{
    return false;
}

bool rmLights::getIntersectionsIn(plix::plixIMediaObject***, int*)
{
    return false;
}

bool rmLights::getIntersectionsOut(plix::plixIMediaObject***, int*)
{
    return false;
}

void rmLights::set_path_media(plix::plixIMediaObject*, std::intptr_t)
{
}

plix::plixIMediaObject* rmLights::get_path_media()
{
    return nullptr;
}

void rmLights::reserved24(std::intptr_t)
{
}

void rmLights::set_marks(const float*, int)
{
}

float rmLights::current_mark()
{
    return 0.0f;
}

void rmLights::set_speed(float)
{
}

float rmLights::progress()
{
    return 0.0f;
}

bool rmLights::attach(plix::plixIMediaObject*, const wchar_t*)
{
    return false;
}

bool rmLights::reserved30(std::intptr_t)
{
    return false;
}

bool rmLights::reserved31(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}

bool rmLights::reserved32(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}

}
