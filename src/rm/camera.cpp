#include "src/rm/camera.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/viewport.h"

#include <cmath>
#include <memory>

namespace rm {

namespace {

constexpr double pi_approx = 3.1415;
constexpr float aspect = 1.33f;

}

rmCamera::rmCamera(plix::plixIMediaObject* media) : rmVisibleObject(media)
{
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    m_created = objects ? objects->create_camera() : nullptr;
    if (!m_created)
        return;
    void* camera = nullptr;
    if (m_created->query_interface(&yarro3d::iid_icamera, &camera))
        m_camera = static_cast<yarro3d::icamera*>(camera);
    void* base = nullptr;
    if (m_created->query_interface(&yarro3d::iid_ibase, &base))
        m_engine_object = static_cast<yarro3d::ibase*>(base);
}

rmCamera::~rmCamera()
{
    if (yarro3d::iviewportlibrary* viewports = m_camera ? get_ivplib() : nullptr)
        viewports->unbind_camera(m_camera);
}

bool rmCamera::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rmCamera::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
    if (!m_created || !m_created->load(narrow.get())) {
        rm_log("Can`t load Camera : %s\n", kav::to_utf8(name).c_str());
        return false;
    }
    if (plix::plixICamera* properties = m_camera ? media->camera() : nullptr) {
        const CalVector at = m_camera->get_at();
        properties->set_target(at.x, at.y, at.z);
        properties->set_fov(std::lround(m_camera->get_fov() * 180.0 / pi_approx));
    }
    return true;
}

rmVector rmCamera::GetPos()
{
    if (!m_camera)
        return {};
    const CalVector eye = m_camera->get_eye();
    return { eye.x, eye.y, eye.z };
}

void rmCamera::PosChanged(const rmVector& position)
{
    if (m_camera)
        m_camera->set_eye(
            CalVector(static_cast<float>(position.x), static_cast<float>(position.y), static_cast<float>(position.z)));
}

void rmCamera::fov_changed()
{
    plix::plixICamera* properties = media && m_camera ? media->camera() : nullptr;
    if (!properties)
        return;
    const long degrees = properties->fov();
    if (m_camera->get_projection_mode() == 0)
        m_camera->set_perspective_fov(static_cast<float>(degrees * pi_approx / 180.0), aspect);
}

void rmCamera::target_changed()
{
    plix::plixICamera* properties = media && m_camera ? media->camera() : nullptr;
    if (!properties)
        return;
    double x = 0;
    double y = 0;
    double z = 0;
    properties->target(&x, &y, &z);
    m_camera->look_at(CalVector(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

void* rmCamera::controller_changed()
{
    plix::plixICamera* properties = media ? media->camera() : nullptr;
    plix::plixIMediaObject* controller = properties ? properties->controller() : nullptr;
    if (!controller || !controller->render_object || !m_created)
        return nullptr;
    void* controlled = nullptr;
    m_created->query_interface(&yarro3d::iid_icontrolledobject, &controlled);
    return controlled;
}

}
