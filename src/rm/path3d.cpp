#include "src/rm/path3d.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"

#include <memory>

namespace rm {

rmPath3D::rmPath3D(plix::plixIMediaObject* media) : rmVisibleObject(media) { }

bool rmPath3D::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rmPath3D::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    const std::string shown = name ? kav::to_utf8(name) : std::string();
    if (!m_spline) {
        yarro3d::iobjectslibrary* objects = get_iobjslib();
        m_created = objects ? objects->create_bspline() : nullptr;
        if (!m_created) {
            rm_log("Can`t create Path3D : %s\n", shown.c_str());
            return false;
        }
        void* out = nullptr;
        if (m_created->query_interface(&yarro3d::iid_ibspline, &out))
            m_spline = static_cast<yarro3d::ibspline*>(out);
        if (m_created->query_interface(&yarro3d::iid_ibase, &(out = nullptr)))
            m_engine_object = static_cast<yarro3d::ibase*>(out);
    }
    if (name) {
        const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
        if (m_created->load(narrow.get()))
            return true;
    }
    rm_log("Can`t load Path3D : %s\n", shown.c_str());
    return false;
}

rmVector rmPath3D::point(double t)
{
    if (!m_spline)
        return {};
    CalVector at;
    m_spline->get_point(&at, static_cast<float>(t));
    return { at.x, at.y, at.z };
}

}
