#pragma once

// The factory through which the host creates engine objects, and the set of
// objects that scenes have taken in, destroyed with the engine.

#include "platform/win32/windows.h"
#include "yarro3d/core/container.h"

#include <cstdint>
#include <set>

namespace yarro3d {

class iviewport;
class iloadable;
class icontroller;
class itext;
class visible_object_base;
class iactivex;
class iactivex_handler;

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
    /// A new empty playable sprite, a member of the library; loading an
    /// animation's name through it fills it.
    virtual iloadable* create_playable_sprite() = 0;
    /// A new ActiveX sprite, a member of the library, hosting the control named
    /// by prog_id in a new child window of parent at rect (or, when the low byte
    /// of adopt is set, in the window given as parent).
    virtual iactivex* create_activex(
        const wchar_t* prog_id, HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt)
        = 0;
    /// A new web-browser sprite, a member of the library, in a new hidden child
    /// window of parent at rect (or, when the low byte of adopt is set, in parent).
    virtual iactivex* create_browser(HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt) = 0;
    /// A new empty group, a member of the library; loading a scene file through it fills it.
    virtual iloadable* create_group3d() = 0;
    /// A new empty X-file object, a member of the library; loading an X file through it fills it.
    virtual iloadable* create_object3dx() = 0;
    /// A new empty path, a member of the library; loading a path file through it fills it.
    virtual iloadable* create_bspline() = 0;
    /// A new empty face-expression pack, a member of the library.
    virtual iloadable* create_visemes() = 0;
    /// A new empty character, a member of the library; loading a definition through it fills it.
    virtual iloadable* create_character() = 0;
    /// A new plain controller, a member of the library.
    virtual icontroller* create_controller() = 0;
    /// A new video sprite for a window in parent, a member of the library;
    /// the host creates its window, then loads a file through it.
    virtual iloadable* create_video(HWND parent) = 0;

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
    iloadable* create_playable_sprite() override;
    iactivex* create_activex(
        const wchar_t* prog_id, HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt) override;
    iactivex* create_browser(HWND parent, iactivex_handler* handler, const RECT* rect, uint32_t adopt) override;
    iloadable* create_group3d() override;
    iloadable* create_object3dx() override;
    iloadable* create_bspline() override;
    iloadable* create_visemes() override;
    iloadable* create_character() override;
    icontroller* create_controller() override;
    iloadable* create_video(HWND parent) override;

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
