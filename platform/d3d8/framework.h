#pragma once

// A small Direct3D 8 application framework: it takes a window, enumerates the
// adapters, device types and display modes, and creates and resets a device
// from its settings, calling the application back when device objects must be
// created, restored, invalidated and deleted. It makes no window, window class
// or message loop of its own.

#include "platform/d3d8/d3d8.h"

#include <vector>

struct D3DFrameworkDevice {
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    D3DCAPS8 caps {};
    /// Indexes into the adapter's mode list that the device can show.
    std::vector<UINT> modes;
    bool can_run_windowed = false;
    DWORD behavior = 0;
};

struct D3DFrameworkAdapter {
    UINT ordinal = 0;
    D3DDISPLAYMODE desktop {};
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<D3DFrameworkDevice> devices;
};

/// The choice the next device is made from.
struct D3DFrameworkSettings {
    UINT adapter = 0;
    UINT device = 0;
    D3DDISPLAYMODE mode {};
    bool windowed = true;
};

class KAV_EXPORT D3DFramework {
public:
    D3DFramework();
    D3DFramework(const D3DFramework&) = delete;
    D3DFramework& operator=(const D3DFramework&) = delete;
    virtual ~D3DFramework();

    /// Creates the Direct3D object, enumerates what it offers (filtered by
    /// confirm_device), remembers the window's style and rectangles and runs
    /// one_time_scene_init. False when any step fails.
    bool take_window(HWND window);
    /// Releases the current device (with its objects) and creates one from the
    /// settings; false when that fails.
    bool create_device_from_settings();
    /// Resets the device with the current presentation parameters, the device
    /// objects invalidated before and restored after.
    HRESULT reset_device();
    /// Releases the device and the Direct3D object.
    void release_all();

    HWND window() const { return m_window; }
    IDirect3D8* direct3d() const { return m_direct3d; }
    IDirect3DDevice8* device() const { return m_device; }
    const D3DCAPS8& caps() const { return m_caps; }
    const D3DSURFACE_DESC& back_buffer_description() const { return m_back_buffer; }
    const std::vector<D3DFrameworkAdapter>& adapters() const { return m_adapters; }
    bool windowed() const { return m_windowed; }
    D3DFrameworkSettings& settings() { return m_settings; }
    const RECT& client_rect() const { return m_client_rect; }
    D3DPRESENT_PARAMETERS& presentation() { return m_presentation; }

protected:
    // The application's answers. Each returns a result; a failure stops the step.
    virtual HRESULT confirm_device(const D3DCAPS8& caps, DWORD behavior, D3DFORMAT format);
    virtual HRESULT one_time_scene_init() { return D3D_OK; }
    virtual HRESULT init_device_objects() { return D3D_OK; }
    virtual HRESULT restore_device_objects() { return D3D_OK; }
    virtual HRESULT invalidate_device_objects() { return D3D_OK; }
    virtual HRESULT delete_device_objects() { return D3D_OK; }
    virtual HRESULT final_cleanup() { return D3D_OK; }

    // Settings of the application, read when devices are made.
    const char* m_title = "D3D8 Application";
    UINT m_creation_width = 400;
    UINT m_creation_height = 300;
    bool m_use_depth_buffer = false;
    UINT m_min_depth_bits = 16;
    UINT m_min_stencil_bits = 0;

    HWND m_window = nullptr;
    HWND m_focus_window = nullptr;
    IDirect3D8* m_direct3d = nullptr;
    IDirect3DDevice8* m_device = nullptr;
    D3DCAPS8 m_caps {};
    D3DSURFACE_DESC m_back_buffer {};
    bool m_windowed = true;
    LONG m_window_style = 0;
    RECT m_window_rect {};
    RECT m_client_rect {};

private:
    void enumerate();
    bool find_depth_format(const D3DFrameworkAdapter& adapter, D3DDEVTYPE type, D3DFORMAT target,
                           D3DFORMAT& depth) const;
    void release_device();

    std::vector<D3DFrameworkAdapter> m_adapters;
    D3DFrameworkSettings m_settings;
    D3DPRESENT_PARAMETERS m_presentation {};
    bool m_device_objects_inited = false;
    bool m_device_objects_restored = false;
};
