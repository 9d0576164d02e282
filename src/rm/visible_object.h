#pragma once

// The base of the render objects that own an object of the 3D engine or host
// content plug-ins, and the property bridge through which plug-ins read and
// write the media object's properties.

#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"
#include "yarro3d/core/guid.h"

#include <memory>
#include <vector>

namespace yarro3d {
class ibase;
class ibaseplugin;
}

namespace rm {

class rmPluginObject;
class PluginLibrary;

KAV_EXPORT extern const _Y3DGUID IID_rmIMediaAccess;
KAV_EXPORT extern const _Y3DGUID IID_rmIMediaValues;
KAV_EXPORT extern const _Y3DGUID IID_rmIPluginInvoke;
KAV_EXPORT extern const _Y3DGUID IID_rmIPluginSite;
KAV_EXPORT extern const _Y3DGUID IID_rmIPluginController;

/// The media object's named properties as a content plug-in sees them.
/// Operations 1 to 10 pass their arguments to the media's property operations
/// unchanged; without a media object they answer false, 0, 0.0 or null.
class rmIMediaAccess {
public:
    /// A hit stores the interface (unless out is null) and answers true; a miss
    /// answers false and leaves out alone.
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;           // 0
    virtual bool property_flag(const char* name) = 0;                             // 1
    virtual int property_value(const char* name) = 0;                             // 2
    virtual int property_int(const char* name) = 0;                               // 3
    virtual double property_double(const char* name) = 0;                        // 4
    virtual const wchar_t* property_text(const char* name) = 0;                   // 5
    /// The media values of the animation the property names; null for any
    /// other media or one without a render object.
    virtual rmIMediaValues* property_media_values(const char* name) = 0;          // 6
    virtual void set_property_value(const char* name, int value) = 0;             // 7
    virtual void set_property_text(const char* name, const wchar_t* value) = 0;   // 8
    virtual void set_property_double(const char* name, double value) = 0;         // 9
    virtual void set_property_object(const char* name, plix::plixIMediaObject* value) = 0; // 10

protected:
    ~rmIMediaAccess() = default;
};

/// What a content plug-in's instance takes values through when it answers
/// IID_rmIPluginController.
class rmIPluginController {
public:
    virtual void controller_reserved0() = 0;                                      // 0
    virtual void set_value(void* value) = 0;                                      // 1

protected:
    ~rmIPluginController() = default;
};

/// A render object with a media bridge, an optional engine object, the content
/// plug-ins among its media's children and the controllers they hand out.
///
/// Used on the render thread only.
class KAV_EXPORT rmVisibleObject : public rmRenderObject,
                                   public rmILoadable,
                                   public rmIMediaAccess,
                                   public rmIRenderObjectEntry,
                                   public rmIMediaValues {
public:
    explicit rmVisibleObject(plix::plixIMediaObject* media);
    /// Destroys the engine object (through its maker's library when a plug-in
    /// made it), detaches plug-in instances from it, then lets the plug-in
    /// libraries this object holds go.
    ~rmVisibleObject() override;

    rmILoadable* get_loadable() override { return this; }
    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    bool load() override { return true; }
    bool save(const wchar_t*) override { return false; }

    long get_value(const char*, short*, void*) override { return 0; }
    void* get_pointer(const char*) override { return nullptr; }
    using rmRenderObject::get_value;

    /// Feeds the media's listener value of the key to every controller.
    void notify_listeners(int value) override;

    virtual rmIMediaAccess* get_media_access();                                   // 31
    /// Offered the value the scene manager sets on an image; ignored.
    virtual long set_image_value(int value);                                      // 32
    virtual bool visible_reserved33(std::intptr_t, std::intptr_t, std::intptr_t); // 33

    bool query_interface(const _Y3DGUID* iid, void** out) override;
    bool property_flag(const char* name) override;
    int property_value(const char* name) override;
    int property_int(const char* name) override;
    double property_double(const char* name) override;
    const wchar_t* property_text(const char* name) override;
    rmIMediaValues* property_media_values(const char* name) override;
    void set_property_value(const char* name, int value) override;
    void set_property_text(const char* name, const wchar_t* value) override;
    void set_property_double(const char* name, double value) override;
    void set_property_object(const char* name, plix::plixIMediaObject* value) override;

    /// Makes every content plug-in among the media's children not yet in the
    /// list this object's plug-in: sets the host, activates it and keeps it.
    void collect_plugins();
    /// Takes the controllers of the plug-ins' instances, attaches the instances
    /// to the engine object and binds them to this object's media access. Ends
    /// at the first plug-in without a library or an instance.
    void attach_plugins();

    /// A plug-in object that goes before its host leaves the host's list; the
    /// libraries the host holds stay loaded.
    void forget_plugin(rmPluginObject* plugin);

    const std::vector<rmPluginObject*>& plugins() const { return m_plugins; }
    std::size_t controller_count() const { return m_controllers.size(); }
    /// The engine object this render object owns; null without one.
    yarro3d::ibase* engine_object() const { return m_engine_object; }

protected:
    /// Records the content plug-in that made the engine object; its library
    /// is held until the engine object is destroyed through it.
    void set_maker(rmPluginObject* maker);

    /// The content plug-in that made the engine object, when one did.
    rmPluginObject* m_maker = nullptr;
    std::shared_ptr<PluginLibrary> m_maker_library;
    /// The engine object this render object owns; null without one.
    yarro3d::ibase* m_engine_object = nullptr;

private:
    /// A plug-in instance attached to the engine object, with the library that
    /// holds its code.
    struct Attached {
        yarro3d::ibaseplugin* plugin;
        std::shared_ptr<PluginLibrary> library;
    };

    std::vector<rmPluginObject*> m_plugins;
    std::vector<rmIPluginController*> m_controllers;
    /// The libraries of the controllers' instances; let go with the list.
    std::vector<std::shared_ptr<PluginLibrary>> m_controller_libraries;
    std::vector<Attached> m_attached;
};

}
