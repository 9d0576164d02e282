#include "src/rm/group3d.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/held_count.h"
#include "src/rm/locale_text.h"
#include "src/rm/object3d.h"
#include "src/rm/rm_log.h"
#include "src/rtl/unicode.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/motion.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/visible_object.h"

#include <memory>
#include <vector>

namespace rm {

namespace {

/// The engine objects' user data key that holds their render object.
constexpr int render_object_key = 1;

}

rm3DGroup::rm3DGroup(plix::plixIMediaObject* media) : rmVisibleObject(media) { }

rm3DGroup::~rm3DGroup()
{
    forget_user_data(this);
}

void rm3DGroup::forget_engine_group()
{
    if (m_engine_object) {
        if (yarro3d::iobjectslibrary* objects = get_iobjslib())
            objects->destroy_object(m_engine_object);
        else
            m_engine_object->release();
    }
    m_engine_object = nullptr;
    m_created = nullptr;
    m_group = nullptr;
    m_object = nullptr;
    m_collision = nullptr;
    m_visible = nullptr;
}

bool rm3DGroup::load()
{
    HeldCount counted(this);
    const bool loaded = load_content();
    return counted.settle() && loaded;
}

bool rm3DGroup::load_content()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    const std::string shown = kav::to_utf8(name);
    plix::plixI3DProperties* properties = media->properties_3d();
    plix::plixIMediaObject* key = properties ? properties->scene() : nullptr;
    forget_engine_group();
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    m_created = objects ? objects->create_group3d() : nullptr;
    if (!m_created) {
        rm_log("Can`t create 3DGroup: %s\n", shown.c_str());
        return false;
    }
    void* out = nullptr;
    if (m_created->query_interface(&yarro3d::iid_iobject3d, &out))
        m_object = static_cast<yarro3d::iobject3d*>(out);
    if (m_created->query_interface(&yarro3d::iid_icollisionobject, &(out = nullptr)))
        m_collision = static_cast<yarro3d::icollisionobject*>(out);
    if (m_created->query_interface(&yarro3d::iid_ivisibleobject, &(out = nullptr)))
        m_visible = static_cast<yarro3d::ivisibleobject*>(out);
    if (m_created->query_interface(&yarro3d::iid_ibase, &(out = nullptr)))
        m_engine_object = static_cast<yarro3d::ibase*>(out);
    if (m_created->query_interface(&yarro3d::iid_igroup3d, &(out = nullptr)))
        m_group = static_cast<yarro3d::igroup3d*>(out);
    yarro3d::iscenelibrary* scenes = get_iscenelib();
    yarro3d::iscene* scene = scenes && key ? scenes->get_scene_by_key(reinterpret_cast<std::uintptr_t>(key)) : nullptr;
    if (scene && m_engine_object)
        scene->add_object(m_engine_object, 1);
    const std::unique_ptr<char[]> narrow(narrow_from_wide(name));
    if (!m_created->load(narrow.get())) {
        rm_log("Can`t load 3DGroup: %s\n", shown.c_str());
        return false;
    }
    const int number = user_data_of(this);
    if (m_group) {
        const int count = m_group->get_members(nullptr);
        std::vector<yarro3d::ibase*> members(static_cast<std::size_t>(count > 0 ? count : 0));
        m_group->get_members(&members);
        for (yarro3d::ibase* member : members) {
            void* visible = nullptr;
            if (member && member->query_interface(&yarro3d::iid_ivisibleobject, &visible) && visible)
                static_cast<yarro3d::ivisibleobject*>(visible)->set_user_data(render_object_key, number);
        }
    }
    if (m_visible)
        m_visible->set_user_data(render_object_key, number);
    return true;
}

rmVector rm3DGroup::GetPos()
{
    if (!m_collision)
        return {};
    const CalVector v = m_collision->get_position();
    return { v.x, v.y, v.z };
}

void rm3DGroup::PosChanged(const rmVector& position)
{
    if (!m_engine_object)
        rm_log("3DGroup pointer is NULL in PosChanged(...)");
    if (m_collision)
        m_collision->set_position(CalVector(static_cast<float>(position.x), static_cast<float>(position.y),
            static_cast<float>(position.z)));
}

rmVector rm3DGroup::GetScale()
{
    if (!m_engine_object)
        rm_log("3DGroup pointer is NULL in GetScale(...)");
    if (!m_collision)
        return {};
    const CalVector v = m_collision->get_scale();
    return { v.x, v.y, v.z };
}

void rm3DGroup::ScaleChanged(const rmVector& scale)
{
    if (m_collision)
        m_collision->set_scale(
            CalVector(static_cast<float>(scale.x), static_cast<float>(scale.y), static_cast<float>(scale.z)));
}

rmRotation rm3DGroup::GetRotation()
{
    if (!m_engine_object)
        rm_log("3DGroup pointer is NULL in GetRotation(...)");
    if (!m_collision)
        return {};
    const CalQuaternion q = m_collision->get_rotation();
    return { q.x, q.y, q.z, q.w };
}

void rm3DGroup::RotationChanged(const rmRotation& rotation)
{
    if (m_collision)
        m_collision->set_rotation(CalQuaternion(static_cast<float>(rotation.x), static_cast<float>(rotation.y),
            static_cast<float>(rotation.z), static_cast<float>(rotation.w)));
}

void rm3DGroup::refresh()
{
    if (plix::plixI3DProperties* properties = media ? media->properties_3d() : nullptr)
        properties->refresh();
}

}
