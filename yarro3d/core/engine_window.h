#pragma once

// The engine's link to Direct3D: it adopts the host's device, or creates a
// device of its own on a window the host names.

#include "platform/d3d8/framework.h"
#include "platform/win32/windows.h"
#include "yarro3d/core/geometry.h"

#include <vector>

namespace yarro3d {

class renderer;
class iviewportlibrary;
class texture_library;
class surface_library;

class KAV_EXPORT iengine {
public:
    /// 0: the depth bits are known only while a frame timer runs, which the engine never starts.
    virtual int get_depth_bits() = 0;
    virtual bool is_device_ready() = 0;
    virtual bool present() = 0;
    /// Begins a scene when the device can render; true without a scene on a lost
    /// device; false (after a reset) when the device needed one.
    virtual bool begin_scene() = 0;
    virtual bool end_scene() = 0;
    virtual bool is_windowed() = 0;
    virtual int get_desktop_bits() = 0;
    /// Nothing is written when width is null.
    virtual void get_size(int* width, int* height) = 0;
    virtual void attach_window(HWND window) = 0;
    virtual HWND get_window() = 0;
    virtual const std::vector<D3DFrameworkAdapter>* get_adapters() = 0;
    virtual D3DFORMAT get_desktop_format() = 0;
    virtual D3DFORMAT get_depth_format() = 0;
    virtual D3DFORMAT get_target_format() = 0;
    /// On a host device: reads the device again after the host's reset. On an
    /// own window: creates a device for the mode.
    virtual bool set_mode(int width, int height, int bits, bool full_screen) = 0;

protected:
    ~iengine() = default;
};

class KAV_EXPORT engine_window : public D3DFramework, public iengine {
public:
    static constexpr const char* property_name = "Y3DEnginePointer";

    engine_window();
    ~engine_window() override;

    int get_depth_bits() override;
    bool is_device_ready() override;
    bool present() override;
    bool begin_scene() override;
    bool end_scene() override;
    bool is_windowed() override;
    int get_desktop_bits() override;
    void get_size(int* width, int* height) override;
    void attach_window(HWND window) override;
    HWND get_window() override;
    const std::vector<D3DFrameworkAdapter>* get_adapters() override;
    D3DFORMAT get_desktop_format() override;
    D3DFORMAT get_depth_format() override;
    D3DFORMAT get_target_format() override;
    bool set_mode(int width, int height, int bits, bool full_screen) override;

    /// Reads the target size, depth-stencil, Direct3D object and caps of the host's device.
    bool adopt_device(IDirect3DDevice8* device);
    bool create_windowed(HWND window, int left, int top, int right, int bottom);
    bool create_fullscreen(HWND window, const _Y3DSCREENPARAMS* params);
    /// Makes the rectangle the current viewport's and the device's viewport.
    void set_viewport_rect(int left, int top, int right, int bottom);

    /// The device of its own; null on a host's device.
    IDirect3DDevice8* own_device() const { return device(); }
    D3DDEVTYPE device_type() const { return m_device_type; }
    /// The renderer and viewport library of the engine that owns this window.
    void bind(renderer* r, iviewportlibrary* viewports);
    /// The libraries whose device objects a reset drops and makes again.
    void bind_libraries(texture_library* textures, surface_library* surfaces)
    {
        m_textures = textures;
        m_surfaces = surfaces;
    }
    HWND attached_window() const { return m_attached; }

    static LRESULT wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    HRESULT confirm_device(const D3DCAPS8& caps, DWORD behavior, D3DFORMAT format) override;
    HRESULT restore_device_objects() override;
    HRESULT invalidate_device_objects() override;

private:
    void subclass(HWND window);
    void apply_default_states();
    IDirect3DDevice8* current_device() const;
    renderer* current_renderer() const;

    renderer* m_renderer = nullptr;
    iviewportlibrary* m_viewports = nullptr;
    texture_library* m_textures = nullptr;
    surface_library* m_surfaces = nullptr;
    D3DDEVTYPE m_device_type = D3DDEVTYPE_HAL;
    D3DSURFACE_DESC m_depth_stencil {};
    WNDPROC m_previous_proc = nullptr;
    _Y3DSCREENPARAMS m_default_params;
    HWND m_attached = nullptr;
    bool m_device_ready = true;
};

/// Adds WS_CLIPCHILDREN to the style of the window of an engine of its own.
class KAV_EXPORT clip_children_window {
public:
    void attach(HWND window);

private:
    HWND m_window = nullptr;
};

} // namespace yarro3d
