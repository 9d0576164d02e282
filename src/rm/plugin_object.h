#pragma once

// The content plug-in render object: a library named by its media's source,
// loaded only when trusted (plugin_library.h), whose exported CreateInstance
// makes the instance that the object keeps and that its host attaches.
//
// What a content plug-in library exports:
//   bool CreateInstance(const char* text, rm::rmIPluginSite* site, void** instance)
//     text: the media's channel text in UTF-8, or null; on success the library
//     stores an rm::rmIPluginInstance* and answers true.
//   void DestroyVisibleObject(rm::rmVisibleObject* owner, yarro3d::ibase* object)
//     optional; called instead of the engine's destroy when the library made
//     the owner's engine object.

#include "src/rm/visible_object.h"

#include <cstdint>
#include <memory>

namespace rm {

/// The error of rmIPluginCall::call on an object that has a library but no instance.
inline constexpr long E_RM_NO_PLUGIN_INSTANCE = static_cast<std::int32_t>(0xC1F40001);

/// The scene's calls into the plug-in (get_plugin).
class rmIPluginCall {
public:
    /// Stores into out what the instance answers for (a, b) and answers 0;
    /// E_FAIL without a library, E_RM_NO_PLUGIN_INSTANCE without an instance.
    virtual long call(std::intptr_t ignored, std::intptr_t a, std::intptr_t b, long* out) = 0; // 0

protected:
    ~rmIPluginCall() = default;
};

/// The plug-in's calls into the scene, through the media's plug-in channel.
class rmIPluginInvoke {
public:
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;              // 0
    /// True when the channel's answer is not negative.
    virtual bool invoke(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;    // 1
    /// As invoke, with c the address of a va_list of the further arguments.
    virtual bool invoke_list(std::intptr_t a, std::intptr_t b, ...) = 0;           // 2

protected:
    ~rmIPluginInvoke() = default;
};

/// What the plug-in is handed: it reaches rmIPluginInvoke and itself.
class rmIPluginSite {
public:
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;              // 0

protected:
    ~rmIPluginSite() = default;
};

/// A plug-in instance as the library makes it, in the engine's object protocol.
class rmIPluginInstance {
public:
    virtual void release() = 0;                                                      // 0
    /// yarro3d::iid_ibaseplugin answers the interface attached to engine
    /// objects; IID_rmIPluginController a controller.
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;              // 1
    /// Told when the object is activated again while it holds the instance;
    /// the record holds the host, the plug-in's media and the site.
    virtual bool reactivate(const std::intptr_t* record) = 0;                       // 2
    virtual void attach(rmIPluginSite* site) = 0;                                   // 3
    virtual void bind(rmIMediaAccess* access) = 0;                                  // 4
    virtual long call(std::intptr_t a, std::intptr_t b) = 0;                         // 5

protected:
    ~rmIPluginInstance() = default;
};

/// The render object of a content plug-in (media type 0x308).
///
/// Used on the render thread only.
class KAV_EXPORT rmPluginObject final : public rmVisibleObject,
                                        public rmIPluginCall,
                                        public rmIPluginInvoke,
                                        public rmIPluginSite {
public:
    explicit rmPluginObject(plix::plixIMediaObject* media);
    /// Lets its library go, then removes its temporary copy.
    ~rmPluginObject() override;

    rmIPluginCall* get_plugin() override { return this; }

    /// Loads the library the media's source names; false when it cannot be
    /// found, read or loaded, or is not trusted.
    bool load() override;

    /// One body for the media access, the invoke interface and the site.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    long call(std::intptr_t ignored, std::intptr_t a, std::intptr_t b, long* out) override;
    bool invoke(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;
    bool invoke_list(std::intptr_t a, std::intptr_t b, ...) override;

    void set_host(rmVisibleObject* host) { m_host = host; }
    rmVisibleObject* host() const { return m_host; }
    /// Makes the instance through the library's CreateInstance and attaches
    /// the site to it; each failure is a log line. A held instance is only
    /// told that it was activated again.
    void activate();

    /// The library the media's source names; null when it did not load.
    const std::shared_ptr<PluginLibrary>& library() const { return m_library; }
    rmIPluginInstance* instance() const { return m_instance; }
    /// The library whose code the instance is (a reload may load another).
    const std::shared_ptr<PluginLibrary>& instance_library() const { return m_instance_library; }

private:
    rmVisibleObject* m_host = nullptr;
    rmIPluginInstance* m_instance = nullptr;
    std::shared_ptr<PluginLibrary> m_library;
    std::shared_ptr<PluginLibrary> m_instance_library;
    long m_temporary_key = -1;
};

}
