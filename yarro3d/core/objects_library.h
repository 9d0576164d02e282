#pragma once

// The factory through which the host creates engine objects, and the set of
// objects that scenes have taken in, destroyed with the engine.

#include "yarro3d/core/container.h"

#include <cstdint>
#include <set>

namespace yarro3d {

class iviewport;
class iloadable;
class icontroller;
class itext;
class visible_object_base;

/// The objects library as the host sees it.
class KAV_EXPORT iobjectslibrary {
public:
    /// A new camera, a member of the library.
    virtual iloadable* create_camera() = 0;
    /// A new viewport, a member of the library.
    virtual iviewport* create_viewport() = 0;
    /// Takes the viewport out of the current engine's viewport library and
    /// destroys it; null, or an engine without viewport library, changes nothing.
    virtual void destroy_viewport(iviewport* viewport) = 0;
    /// Releases the object behind the interface; null changes nothing.
    virtual void destroy_object(ibase* object) = 0;
    /// A new empty sprite, a member of the library; loading a name through it fills it.
    virtual iloadable* create_sprite() = 0;
    /// A new text object in the face (null: "Times New Roman"), pixel size (-1: 12) and style
    /// (bit 0 bold, bit 1 italic), a member of the library.
    virtual itext* create_text3d(const char* face, int32_t size, int32_t style) = 0;
    /// A new empty 3D object, a member of the library; loading a definition through it fills it.
    virtual iloadable* create_object3d() = 0;
    /// A new empty path, a member of the library; loading a path file through it fills it.
    virtual iloadable* create_bspline() = 0;
    /// A new empty face-expression pack, a member of the library.
    virtual iloadable* create_visemes() = 0;
    /// A new empty character, a member of the library; loading a definition through it fills it.
    virtual iloadable* create_character() = 0;
    /// A new plain controller, a member of the library.
    virtual icontroller* create_controller() = 0;

protected:
    ~iobjectslibrary() = default;
};

class KAV_EXPORT objects_library : public container, public iobjectslibrary {
public:
    objects_library() = default;
    /// Destroys every object a scene took in, each once; the other members
    /// are only unlinked (the host owns them).
    ~objects_library() override;

    bool query_interface(const _Y3DGUID* iid, void** out) override;

    iloadable* create_camera() override;
    iviewport* create_viewport() override;
    void destroy_viewport(iviewport* viewport) override;
    void destroy_object(ibase* object) override;
    iloadable* create_sprite() override;
    itext* create_text3d(const char* face, int32_t size, int32_t style) override;
    iloadable* create_object3d() override;
    iloadable* create_bspline() override;
    iloadable* create_visemes() override;
    iloadable* create_character() override;
    icontroller* create_controller() override;

    /// Keeps the object for destruction with the library; once only.
    void add_visible(visible_object_base* object);
    /// Forgets the object and detaches it, when it was kept.
    void remove_visible(visible_object_base* object);
    bool holds_visible(visible_object_base* object) const { return m_scene_objects.count(object) != 0; }

    iobjectslibrary* as_iobjectslibrary() { return this; }

private:
    std::set<visible_object_base*> m_scene_objects;
};

} // namespace yarro3d
