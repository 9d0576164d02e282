#include "src/rm/scene3d.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/scene_library.h"

namespace rm {

rmScene3D::rmScene3D(plix::plixIMediaObject* media)
    : rmRenderObject(media)
{
    m_library = get_iscenelib();
    if (m_library)
        m_scene = m_library->get_scene_by_key(reinterpret_cast<std::uintptr_t>(media));
}

rmScene3D::~rmScene3D()
{
    if (m_scene && m_library && get_iscenelib() == m_library)
        m_library->remove_scene(m_scene);
}

void rmScene3D::update(std::uint64_t microseconds)
{
    if (m_last_step == ~std::uint64_t(0))
        m_last_step = microseconds;
    const auto elapsed = static_cast<std::uint32_t>(microseconds - m_last_step);
    if (m_scene)
        m_scene->advance(elapsed / 1000);
    m_last_step = microseconds;
}

}
