/*
 * Creates scene objects, cameras, viewports and controllers for callers, and keeps the set of
 * visible objects that it deletes when it goes away itself. Each create method allocates a
 * concrete class, makes this library its container and hands back an interface pointer, so callers
 * never see the class. Entry into the set is a separate step through add_visible, and
 * remove_visible takes an object out again. Callers give things back through destroy_object or
 * destroy_viewport, which release rather than delete.
 */
#include "yarro3d/core/objects_library.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/activex_sprite.h"
#include "yarro3d/core/browser_sprite.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/character.h"
#include "yarro3d/core/controller.h"
#include "yarro3d/core/group3d.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/object3dx.h"
#include "yarro3d/core/playable_sprite.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/core/video_sprite.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visemes.h"
#include "yarro3d/core/visible_object.h"

#include <vector>

namespace yarro3d {

// Objects still in the set are deleted outright, not released, so pointers to them kept elsewhere
// dangle afterwards. The loop walks a copy because the set itself is already empty by then.
objects_library::~objects_library()
{
    // Emptied first, so that each object's destructor finds nothing to remove.
    const std::vector<visible_object_base*> objects(m_scene_objects.begin(), m_scene_objects.end());
    m_scene_objects.clear();
    for (visible_object_base* object : objects)
        delete object;
}

bool objects_library::query_interface(const _Y3DGUID* iid, void** out)
{
    // A null iid or any other identifier answers false and leaves out untouched.
    if (iid && *iid == iid_icontained_object)
        return answer_interface(static_cast<icontained_object*>(this), out);
    return false;
}

iloadable* objects_library::create_camera()
{
    auto* created = new camera;
    created->set_container(this);
    return created;
}

iviewport* objects_library::create_viewport()
{
    auto* created = new viewport;
    created->set_container(this);
    return created;
}

void objects_library::destroy_viewport(iviewport* v)
{
    if (!v)
        return;
    iviewportlibrary* viewports = get_ivplib();
    if (!viewports)
        return;
    // The viewport library lets go of the viewport before the release, so it is not left holding a
    // pointer that the release may have ended. With no viewport library, neither step happens.
    viewports->remove_viewport(v);
    v->release();
}

void objects_library::destroy_object(ibase* object)
{
    if (object)
        object->release();
}

iloadable* objects_library::create_sprite()
{
    auto* created = new sprite;
    created->set_container(this);
    return created->as_iloadable();
}

itext* objects_library::create_text3d(const char* face, int32_t size, int32_t style)
{
    auto* created = new text3d(face, size, style);
    created->set_container(this);
    return created->as_itext();
}

iloadable* objects_library::create_object3d()
{
    auto* created = new object3d;
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_playable_sprite()
{
    auto* created = new playable_sprite;
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_group3d()
{
    auto* created = new group3d;
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_object3dx()
{
    auto* created = new object3dx;
    created->set_container(this);
    return created->as_iloadable();
}

iactivex* objects_library::create_activex(
    const wchar_t* prog_id, HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt)
{
    auto* created = new activex_sprite(parent, handler);
    created->set_container(this);
    // The container is set before the control is created, so it is already in place during
    // creation. Only the low byte of adopt counts: 0x101 passes true, 0x100 passes false.
    created->create_control(prog_id, nullptr, parent, rect, (adopt & 0xFF) != 0);
    return created->as_iactivex();
}

iactivex* objects_library::create_browser(HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt)
{
    auto* created = new browser_sprite(parent, handler);
    created->set_container(this);
    created->create_control(parent, rect, (adopt & 0xFF) != 0);
    return created->as_iactivex();
}

iloadable* objects_library::create_video(HWND parent)
{
    auto* created = new video_sprite(parent);
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_bspline()
{
    auto* created = new bspline;
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_visemes()
{
    auto* created = new visemes;
    created->set_container(this);
    return created->as_iloadable();
}

iloadable* objects_library::create_character()
{
    auto* created = new character;
    created->set_container(this);
    return created->as_iloadable();
}

icontroller* objects_library::create_controller()
{
    auto* created = new controller;
    created->set_container(this);
    return created->as_icontroller();
}
void objects_library::add_visible(visible_object_base* object)
{
    // Null never enters the set, so the destructor and remove_visible need no check of their own.
    if (object)
        m_scene_objects.insert(object);
}

void objects_library::remove_visible(visible_object_base* object)
{
    // Detach runs only for an object that was in the set, so a null, unknown or already removed
    // pointer is not dereferenced. Erasing first also means that a call back into this method
    // during detach finds nothing and ends there.
    if (m_scene_objects.erase(object) != 0)
        object->detach();
}

} // namespace yarro3d
