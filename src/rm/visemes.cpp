#include "src/rm/visemes.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/visemes.h"

#include <memory>

namespace rm {

rmVisemes::rmVisemes(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmVisemes::~rmVisemes()
{
    destroy();
}

void rmVisemes::destroy()
{
    if (m_created) {
        if (yarro3d::iobjectslibrary* objects = get_iobjslib())
            objects->destroy_object(m_created);
        else
            m_created->release();
    }
    m_created = nullptr;
    m_visemes = nullptr;
}

bool rmVisemes::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rmVisemes::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    // A second load lets the first pack go.
    destroy();
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    m_created = objects ? objects->create_visemes() : nullptr;
    const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
    if (m_created && m_created->load(narrow.get())) {
        void* found = nullptr;
        if (m_created->query_interface(&yarro3d::iid_ivisemes, &found))
            m_visemes = static_cast<yarro3d::ivisemes*>(found);
        return true;
    }
    destroy();
    rm_log("Can`t load visemes: %s\n", kav::to_utf8(name).c_str());
    return false;
}

}
