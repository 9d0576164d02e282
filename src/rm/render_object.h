#pragma once

// The two faces of every render object: the entry through which the render
// manager keeps and destroys it, and the interface through which the scene
// manager drives it. Operations are told by position, in the order the scene
// manager calls them; the reserved positions keep the named ones in place.

#include <any>
#include <cstdint>
#include <string>

namespace plix {
class plixIMediaObject;
}

namespace rm {

class rmIRenderObject;

/// Loading and saving a render object's media.
class rmILoadable {
public:
    /// Loads from the media object's source; false when it cannot be shown.
    virtual bool load() = 0;                          // 0
    /// Saves a copy of what the media shows; false when nothing was saved.
    virtual bool save(const wchar_t* name) = 0;       // 1

protected:
    ~rmILoadable() = default;
};

// The sub-interfaces that the kinds hand out, declared by the kinds that implement them.
class rmIVisual;
class rmIPlayable;
class rmIElement;
class rmIFocusable;
class rmI3DObject;
class rmICamera3D;
class rmIViewport3D;
class rmIText;
class rmIEdit;
class rmICharacter;
class rmIMotion3D;
class rmIScriptable;
class rmIBrowser;
class rmIPluginCall;
class rmISnapshot;
class rmIPath3D;

/// How the render manager keeps a render object.
class rmIRenderObjectEntry {
public:
    /// Destroys the whole render object.
    virtual ~rmIRenderObjectEntry() = default;                                            // 0
    /// The same object seen as the scene manager holds it.
    virtual rmIRenderObject* get_render_object() = 0;                                     // 1
    virtual void notify(std::intptr_t first, std::intptr_t second, std::intptr_t third) = 0; // 2

protected:
    rmIRenderObjectEntry() = default;
    rmIRenderObjectEntry(const rmIRenderObjectEntry&) = default;
    rmIRenderObjectEntry& operator=(const rmIRenderObjectEntry&) = default;
};

/// A render object as the scene manager holds it. Accessors answer a
/// sub-interface of the object, or null when its kind has none; each accessor
/// always answers the same kind of sub-interface.
class rmIRenderObject {
public:
    virtual ~rmIRenderObject() = default;                                        // 0
    virtual rmILoadable* get_loadable() = 0;                                     // 1
    virtual rmIVisual* get_visual() = 0;                                         // 2
    virtual void* reserved3() = 0;                                               // 3
    virtual rmIPlayable* get_playable() = 0;                                     // 4
    virtual rmIElement* get_element() = 0;                                       // 5
    virtual rmIFocusable* get_focusable() = 0;                                   // 6
    virtual rmI3DObject* get_object3d() = 0;                                     // 7
    virtual rmICamera3D* get_camera() = 0;                                       // 8
    virtual rmIViewport3D* get_viewport() = 0;                                   // 9
    virtual rmIText* get_text() = 0;                                             // 10
    virtual rmIEdit* get_edit() = 0;                                             // 11
    virtual rmICharacter* get_character() = 0;                                   // 12
    virtual rmIMotion3D* get_motion() = 0;                                       // 13
    virtual rmIScriptable* get_scriptable() = 0;                                 // 14
    virtual rmIBrowser* get_browser() = 0;                                       // 15
    virtual rmIPluginCall* get_plugin() = 0;                                     // 16
    virtual void* reserved17() = 0;                                              // 17
    virtual void* reserved18() = 0;                                              // 18
    virtual rmISnapshot* get_image() = 0;                                        // 19
    virtual rmIPath3D* get_path() = 0;                                           // 20
    virtual void* reserved21() = 0;                                              // 21
    /// A kind's own extension by key; null for keys it does not know.
    virtual void* get_extension(int key) = 0;                                    // 22
    /// The per-frame step, with the render loop's time in microseconds.
    virtual void update(std::uint64_t microseconds) = 0;                         // 23
    virtual void reserved24(std::intptr_t argument) = 0;                         // 24
    virtual void reserved25(std::intptr_t argument) = 0;                         // 25
    virtual void reserved26() = 0;                                               // 26
    /// Hands the value to the objects attached to this one.
    virtual void notify_listeners(int value) = 0;                                // 27
    virtual void reserved28() = 0;                                               // 28
    virtual void set_value(const std::string& name, const std::any& value) = 0;  // 29
    /// Empty for a name the kind does not know.
    virtual std::any get_value(const std::string& name) = 0;                     // 30

    /// The media object the render object shows. Kinds made without one start
    /// with null; the scene manager stores it here before it calls them.
    plix::plixIMediaObject* media = nullptr;

protected:
    rmIRenderObject() = default;
    rmIRenderObject(const rmIRenderObject&) = default;
    rmIRenderObject& operator=(const rmIRenderObject&) = default;
};

/// The common base of the kinds: no sub-interfaces, no per-frame step, and
/// nothing behind the reserved and named-value operations.
class KAV_EXPORT rmRenderObject : public rmIRenderObject {
public:
    explicit rmRenderObject(plix::plixIMediaObject* media = nullptr);
    ~rmRenderObject() override;

    rmILoadable* get_loadable() override;
    rmIVisual* get_visual() override;
    void* reserved3() override;
    rmIPlayable* get_playable() override;
    rmIElement* get_element() override;
    rmIFocusable* get_focusable() override;
    rmI3DObject* get_object3d() override;
    rmICamera3D* get_camera() override;
    rmIViewport3D* get_viewport() override;
    rmIText* get_text() override;
    rmIEdit* get_edit() override;
    rmICharacter* get_character() override;
    rmIMotion3D* get_motion() override;
    rmIScriptable* get_scriptable() override;
    rmIBrowser* get_browser() override;
    rmIPluginCall* get_plugin() override;
    void* reserved17() override;
    void* reserved18() override;
    rmISnapshot* get_image() override;
    rmIPath3D* get_path() override;
    void* reserved21() override;
    void* get_extension(int key) override;
    void update(std::uint64_t microseconds) override;
    void reserved24(std::intptr_t argument) override;
    void reserved25(std::intptr_t argument) override;
    void reserved26() override;
    void notify_listeners(int value) override;
    void reserved28() override;
    void set_value(const std::string& name, const std::any& value) override;
    std::any get_value(const std::string& name) override;
};

}
