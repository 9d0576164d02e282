/*
 * Declares a class that answers the IDirect3D8 calls, along with two free functions and a texture
 * limit that need no instance of it. The class's single field is its reference count, so adapter,
 * device type and formats come in as arguments with each call and the object itself remembers
 * nothing between them. The capabilities are filled in from the device type alone, into a
 * structure the caller provides.
 */
#pragma once

// The Direct3D object: one adapter (the GL driver), its display modes and
// format checks, and device creation.

#include "platform/d3d8/d3d8.h"

#include <atomic>

namespace d3d8 {

class Direct3D final : public IDirect3D8 {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    UINT GetAdapterCount() override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format, D3DFORMAT back_buffer_format,
                            BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                              D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multisample) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                   D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) override;

private:
    // Starts at one, so whoever creates the object already holds a reference and owes it a
    // Release; atomic, so counting from several threads loses no step.
    std::atomic<ULONG> m_references { 1 };
};

/// The desktop's display mode.
D3DDISPLAYMODE desktop_mode();
/// The capabilities every device of the adapter has.
void fill_caps(D3DDEVTYPE type, D3DCAPS8& caps);
/// Largest texture side.
inline constexpr UINT k_max_texture_size = 4096;

}
