#pragma once

// The root of the library and its engines. An engine draws on a Direct3D 8
// device of the host (or on a window and device of its own) and owns one of
// each engine part. The first engine created while none is current becomes
// current; the exported accessors reach the parts through it.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/geometry.h"

#include <cstdint>
#include <map>
#include <memory>

/// Per-view counters and the configuration bits; the host may read it.
struct KAV_EXPORT sstatistic {
    /// Faces submitted for drawing since the view began.
    int32_t faces;
    int32_t second_counter;
    /// Indexed draws set up since the view began.
    int32_t index_bindings;
    /// Configuration bits, read when the engine starts.
    uint32_t flags;
    uint8_t spare[2];
};

namespace yarro3d {

// Configuration bits of sstatistic::flags.
inline constexpr uint32_t config_no_collisions = 0x1;
inline constexpr uint32_t config_no_gravity = 0x2;
inline constexpr uint32_t config_draw_aabb = 0x4;
inline constexpr uint32_t config_draw_bbox = 0x8;
inline constexpr uint32_t config_draw_oobb = 0x10;
inline constexpr uint32_t config_draw_worldbounds = 0x20;

class ireslibrary;
class iengine;
class irenderer;
class iscenelibrary;
class iobjectslibrary;
class ilightslibrary;
class imotionlibrary;
class iviewportlibrary;
class isurfacelibrary;
class itexturelibrary;
class texture_library;
class surface_library;
class engine_window;
class effect_library;
class objects_library;
class scene_library;
class lights_library;
class renderer;
class viewport;
class viewport_library;
class clip_children_window;
class motion_library;

class KAV_EXPORT engine {
public:
    /// The value given to create_engine, or the window of an own-window engine.
    virtual uintptr_t get_user_word();
    /// Installs the host's library. The engine frees only its own default
    /// library, never one the host installed.
    virtual void set_reslibrary(ireslibrary* library);
    virtual ~engine();
    virtual engine* self();

    ireslibrary* resource_library() const { return m_resource_library; }
    sstatistic* statistic() const { return m_statistic.get(); }
    engine_window* window() const { return m_engine_window.get(); }
    yarro3d::renderer* get_renderer() const { return m_renderer.get(); }
    yarro3d::viewport_library* viewports() const { return m_viewport_library.get(); }
    yarro3d::motion_library* motions() const { return m_motion_library.get(); }
    yarro3d::texture_library* textures() const { return m_texture_library.get(); }
    yarro3d::surface_library* surfaces() const { return m_surface_library.get(); }
    yarro3d::effect_library* effects() const { return m_effect_library.get(); }
    yarro3d::objects_library* objects() const { return m_objects_library.get(); }
    yarro3d::scene_library* scenes() const { return m_scene_library.get(); }
    yarro3d::lights_library* lights() const { return m_lights_library.get(); }
    /// The viewport set to the device's viewport when the engine started.
    yarro3d::viewport* default_viewport() const { return m_default_viewport.get(); }
    /// Unique among the engines of the process, also after this one is gone.
    uint64_t serial() const { return m_serial; }

private:
    friend class root;

    engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    bool start_on_device(IDirect3DDevice8* device);
    bool start_on_window(HWND window, const _Y3DSCREENPARAMS& params);
    void create_parts();
    void connect_device(IDirect3DDevice8* device);
    void read_configuration();
    void teardown();

    // The parts, each made by create_parts and destroyed by teardown in its own order.
    std::unique_ptr<sstatistic> m_statistic;
    /// The library in use: the engine's own or the one the host installed.
    ireslibrary* m_resource_library = nullptr;
    std::unique_ptr<ireslibrary> m_own_resource_library;
    std::unique_ptr<engine_window> m_engine_window;
    std::unique_ptr<yarro3d::texture_library> m_texture_library;
    std::unique_ptr<yarro3d::surface_library> m_surface_library;
    std::unique_ptr<yarro3d::renderer> m_renderer;
    std::unique_ptr<yarro3d::motion_library> m_motion_library;
    std::unique_ptr<yarro3d::viewport_library> m_viewport_library;
    std::unique_ptr<yarro3d::effect_library> m_effect_library;
    std::unique_ptr<yarro3d::objects_library> m_objects_library;
    std::unique_ptr<yarro3d::scene_library> m_scene_library;
    std::unique_ptr<yarro3d::lights_library> m_lights_library;
    std::unique_ptr<clip_children_window> m_clip_children;
    uintptr_t m_user_word = 0;
    std::unique_ptr<yarro3d::viewport> m_default_viewport;
    uint64_t m_serial = 0;
};

class KAV_EXPORT iyarro3d {
public:
    /// The current engine, null when there is none.
    virtual engine* get_current_engine() = 0;
    /// The engine kept under device, created and started on it when there is
    /// none (the user word is then ignored); null when the start fails.
    virtual engine* create_engine(IDirect3DDevice8* device, uintptr_t user_word) = 0;
    /// The engine kept under window, created with a window and device of its own.
    virtual engine* create_engine_ex(HWND window, _Y3DSCREENPARAMS* params) = 0;
    virtual engine* create_engine_rect(HWND window, int left, int top, int right, int bottom) = 0;
    /// Destroys the engine wherever it is kept; always true.
    virtual bool destroy_engine(engine* e) = 0;
    /// Destroys the engine kept under key, if any; always true.
    virtual bool destroy_engine_by_key(uintptr_t key) = 0;
    virtual ~iyarro3d() = default;
    virtual iyarro3d* self() = 0;
};

/// The one root of the library, alive while it is loaded.
class KAV_EXPORT root : public iyarro3d {
public:
    root() = default;
    ~root() override;

    engine* get_current_engine() override;
    engine* create_engine(IDirect3DDevice8* device, uintptr_t user_word) override;
    engine* create_engine_ex(HWND window, _Y3DSCREENPARAMS* params) override;
    engine* create_engine_rect(HWND window, int left, int top, int right, int bottom) override;
    bool destroy_engine(engine* e) override;
    bool destroy_engine_by_key(uintptr_t key) override;
    iyarro3d* self() override;

    /// Destroys every engine and leaves no current engine.
    void destroy_all();
    /// The engine of that serial number, null once it is destroyed.
    engine* find_engine(uint64_t serial) const;

    static root& instance();

private:
    template<typename Start>
    engine* create(uintptr_t key, Start start);

    engine* m_current = nullptr;
    std::map<uintptr_t, engine*> m_engines;
    uint64_t m_last_serial = 0;
};

} // namespace yarro3d

/// The application class of the library; destroying an instance destroys every engine.
class KAV_EXPORT CCYarro3DApp {
public:
    CCYarro3DApp();
    CCYarro3DApp(const CCYarro3DApp& other);
    CCYarro3DApp& operator=(const CCYarro3DApp& other);
    virtual ~CCYarro3DApp();
};
