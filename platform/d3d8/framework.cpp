/*
 * Lists the adapters, device types and modes an application can use and takes a Direct3D device
 * through its life. take_window fills m_adapters, create_device_from_settings picks from it
 * through the indexes in m_settings, and reset_device reuses the m_presentation that creation
 * stored. Two flags record whether the init and restore hooks have succeeded, so that
 * release_device calls just the matching delete and invalidate hooks.
 */
#include "platform/d3d8/framework.h"

#include "platform/win32/windows.h"

namespace {

// In order of preference, since find_depth_format takes the first that fits.
const D3DFORMAT depth_formats[] = { D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4,
    D3DFMT_D32 };

UINT depth_bits(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D15S1:
        return format == D3DFMT_D16 ? 16 : 15;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
        return 24;
    case D3DFMT_D32:
        return 32;
    default:
        return 0;
    }
}

UINT stencil_bits(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_D15S1:
        return 1;
    case D3DFMT_D24S8:
        return 8;
    case D3DFMT_D24X4S4:
        return 4;
    default:
        return 0;
    }
}

const D3DDEVTYPE device_types[] = { D3DDEVTYPE_HAL, D3DDEVTYPE_REF };

} // namespace

D3DFramework::D3DFramework()
{
    // With a depth buffer in use, a minimum of 4 leaves D24S8 and D24X4S4 from the table, unless
    // the application changes it.
    m_min_stencil_bits = 4;
}

D3DFramework::~D3DFramework()
{
    // By now a derived class is already destroyed, so the hooks called from here are this class's
    // empty ones. An application that needs its own hooks run calls release_all before; the second
    // call then finds null pointers and does nothing.
    release_all();
}

HRESULT D3DFramework::confirm_device(const D3DCAPS8&, DWORD, D3DFORMAT)
{
    return D3D_OK;
}

bool D3DFramework::take_window(HWND window)
{
    if (!window)
        return false;
    if (!m_direct3d)
        m_direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!m_direct3d)
        return false;
    m_window = window;
    m_focus_window = window;
    enumerate();
    if (m_adapters.empty())
        return false;
    m_window_style = GetWindowLongA(window, GWL_STYLE);
    GetWindowRect(window, &m_window_rect);
    GetClientRect(window, &m_client_rect);
    return SUCCEEDED(one_time_scene_init());
}

// Every adapter with its display modes, and each device type that can show at
// least one of them and that the application confirms.
void D3DFramework::enumerate()
{
    m_adapters.clear();
    for (UINT a = 0; a < m_direct3d->GetAdapterCount(); ++a) {
        D3DFrameworkAdapter adapter;
        adapter.ordinal = a;
        m_direct3d->GetAdapterDisplayMode(a, &adapter.desktop);
        for (UINT m = 0; m < m_direct3d->GetAdapterModeCount(a); ++m) {
            D3DDISPLAYMODE mode {};
            // A mode that cannot be read is left out, so positions in adapter.modes can differ
            // from Direct3D's mode numbers; device.modes holds the former.
            if (SUCCEEDED(m_direct3d->EnumAdapterModes(a, m, &mode)))
                adapter.modes.push_back(mode);
        }
        for (D3DDEVTYPE type : device_types) {
            D3DFrameworkDevice device;
            device.type = type;
            if (FAILED(m_direct3d->GetDeviceCaps(a, type, &device.caps)))
                continue;
            const DWORD behavior = (device.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            for (UINT m = 0; m < adapter.modes.size(); ++m) {
                const D3DFORMAT format = adapter.modes[m].Format;
                if (FAILED(m_direct3d->CheckDeviceType(a, type, format, format, FALSE)))
                    continue;
                if (FAILED(confirm_device(device.caps, behavior, format)))
                    continue;
                D3DFORMAT depth;
                if (m_use_depth_buffer && !find_depth_format(adapter, type, format, depth))
                    continue;
                device.modes.push_back(m);
            }
            device.behavior = behavior;
            const D3DFORMAT desktop = adapter.desktop.Format;
            // Windowed use is tested against the desktop format and does not by itself get a
            // device listed: one with no usable mode in the list is dropped below.
            device.can_run_windowed = SUCCEEDED(m_direct3d->CheckDeviceType(a, type, desktop, desktop, TRUE))
                && SUCCEEDED(confirm_device(device.caps, behavior, desktop));
            if (!device.modes.empty())
                adapter.devices.push_back(device);
        }
        // Skipping an adapter shifts the later ones: if adapter 0 has no device, adapter 1 can
        // become m_adapters[0]. Direct3D calls therefore use the ordinal, the settings the
        // position.
        if (!adapter.devices.empty())
            m_adapters.push_back(adapter);
    }
}

bool D3DFramework::find_depth_format(const D3DFrameworkAdapter& adapter, D3DDEVTYPE type, D3DFORMAT target,
                                     D3DFORMAT& depth) const
{
    for (D3DFORMAT format : depth_formats) {
        // With minimums of 16 and 4, D16, D15S1 and D24X8 fail here and D24S8 is the first format
        // Direct3D is asked about.
        if (depth_bits(format) < m_min_depth_bits || stencil_bits(format) < m_min_stencil_bits)
            continue;
        if (FAILED(m_direct3d->CheckDeviceFormat(adapter.ordinal, type, adapter.desktop.Format,
                D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)))
            continue;
        if (FAILED(m_direct3d->CheckDepthStencilMatch(adapter.ordinal, type, adapter.desktop.Format, target,
                format)))
            continue;
        depth = format;
        return true;
    }
    return false;
}

bool D3DFramework::create_device_from_settings()
{
    // Released before the checks, so when one of them fails the former device is already gone.
    release_device();
    if (!m_direct3d || m_settings.adapter >= m_adapters.size())
        return false;
    const D3DFrameworkAdapter& adapter = m_adapters[m_settings.adapter];
    if (m_settings.device >= adapter.devices.size())
        return false;
    const D3DFrameworkDevice& info = adapter.devices[m_settings.device];

    m_windowed = m_settings.windowed;
    D3DPRESENT_PARAMETERS p {};
    p.Windowed = m_windowed;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = m_window;
    if (m_windowed) {
        GetClientRect(m_window, &m_client_rect);
        const LONG width = m_client_rect.right - m_client_rect.left;
        const LONG height = m_client_rect.bottom - m_client_rect.top;
        // An empty client area, as of a minimised window, falls back to the size in the settings.
        p.BackBufferWidth = width > 0 ? width : m_settings.mode.Width;
        p.BackBufferHeight = height > 0 ? height : m_settings.mode.Height;
        p.BackBufferFormat = adapter.desktop.Format;
    } else {
        p.BackBufferWidth = m_settings.mode.Width;
        p.BackBufferHeight = m_settings.mode.Height;
        p.BackBufferFormat = m_settings.mode.Format;
        p.FullScreen_RefreshRateInHz = m_settings.mode.RefreshRate;
    }
    D3DFORMAT depth = D3DFMT_UNKNOWN;
    if (m_use_depth_buffer) {
        if (!find_depth_format(adapter, info.type, p.BackBufferFormat, depth))
            return false;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = depth;
    }
    m_presentation = p;
    if (FAILED(m_direct3d->CreateDevice(adapter.ordinal, info.type, m_focus_window,
            info.behavior | D3DCREATE_MULTITHREADED, &m_presentation, &m_device)))
        return false;
    m_device->GetDeviceCaps(&m_caps);
    IDirect3DSurface8* back = nullptr;
    if (SUCCEEDED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&m_back_buffer);
        back->Release();
    }
    // If this hook fails, neither delete nor invalidate is called, so it must undo its own partial
    // work; if the restore below fails, delete is called but invalidate is not.
    if (FAILED(init_device_objects())) {
        release_device();
        return false;
    }
    m_device_objects_inited = true;
    if (FAILED(restore_device_objects())) {
        release_device();
        return false;
    }
    m_device_objects_restored = true;
    return true;
}

HRESULT D3DFramework::reset_device()
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    // Direct3D 8 refuses a reset while resources in the default pool exist, so the application
    // drops them first. Clearing the flag lets a failed reset be tried again without invalidating
    // twice.
    if (m_device_objects_restored) {
        invalidate_device_objects();
        m_device_objects_restored = false;
    }
    const HRESULT result = m_device->Reset(&m_presentation);
    if (FAILED(result))
        return result;
    IDirect3DSurface8* back = nullptr;
    if (SUCCEEDED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&m_back_buffer);
        back->Release();
    }
    const HRESULT restored = restore_device_objects();
    if (SUCCEEDED(restored))
        m_device_objects_restored = true;
    return restored;
}

void D3DFramework::release_device()
{
    if (!m_device)
        return;
    // The hooks undo restore first and init second, while m_device is still valid for the
    // application to use.
    if (m_device_objects_restored)
        invalidate_device_objects();
    if (m_device_objects_inited)
        delete_device_objects();
    m_device_objects_restored = false;
    m_device_objects_inited = false;
    m_device->Release();
    m_device = nullptr;
}

void D3DFramework::release_all()
{
    const bool had_window = m_window != nullptr;
    release_device();
    // Runs after the device is gone but with the Direct3D object still held; m_window is cleared
    // below, so a second call skips it.
    if (had_window && m_direct3d)
        final_cleanup();
    if (m_direct3d)
        m_direct3d->Release();
    m_direct3d = nullptr;
    m_window = nullptr;
}
