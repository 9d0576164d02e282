/*
 * Links an engine to a Direct3D 8 device, either the host's or one created here on a window the
 * host names. A host's device is reached only through the bound renderer, while adopt_device keeps
 * its sizes, caps and Direct3D object. A device of its own comes from the framework base through
 * set_mode, which then hands it to the renderer. A frame runs begin_scene, drawing, end_scene,
 * present; begin_scene also finds out whether the device was lost and starts the reset. Around a
 * reset, the invalidate and restore overrides drop the device objects and make them again.
 */
#include "yarro3d/core/engine_window.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"
#include "yarro3d/render/texture_library.h"

namespace yarro3d {

namespace {

// set_mode counts a format not named here as 16 bits, so its bits argument can match only as 32 or
// 16; another value finds no mode.
bool is_32_bit(D3DFORMAT format)
{
    return format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

} // namespace

// The fields belong to the framework base and have to be set before it creates a window or a
// device. The stencil minimum of 1 asks for a depth format that has stencil bits as well.
engine_window::engine_window()
{
    m_title = "D3D8 Application";
    m_creation_width = 400;
    m_creation_height = 300;
    m_use_depth_buffer = true;
    m_min_depth_bits = 16;
    m_min_stencil_bits = 1;
    m_windowed = true;
}

// Gives the window its former procedure back and removes the property before anything is released.
// The property holds a raw pointer to this object, so a message arriving after destruction would
// otherwise reach freed memory through wnd_proc.
engine_window::~engine_window()
{
    if (m_window && m_attached) {
        if (m_previous_proc)
            SetWindowLongPtrA(m_attached, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous_proc));
        RemovePropA(m_attached, property_name);
    }
    m_previous_proc = nullptr;
    release_all();
}

// The renderer's device comes first because adopt_device stores no pointer to the host's device:
// on a host's device the framework's own device() is null. The result is null when neither exists.
IDirect3DDevice8* engine_window::current_device() const
{
    if (renderer* r = current_renderer(); r && r->get_device())
        return r->get_device();
    return device();
}

// Until this is called the renderer and viewport library are null; the methods here then skip them
// and fall back on the window's own device.
void engine_window::bind(renderer* r, iviewportlibrary* viewports)
{
    m_renderer = r;
    m_viewports = viewports;
}

renderer* engine_window::current_renderer() const
{
    return m_renderer;
}

int engine_window::get_depth_bits()
{
    return 0;
}

bool engine_window::is_device_ready()
{
    return m_device_ready;
}

bool engine_window::present()
{
    IDirect3DDevice8* d = current_device();
    return d && SUCCEEDED(d->Present(nullptr, nullptr, nullptr, nullptr));
}

// The ready flag is cleared first and set again only when the device can render. A caller that
// gets true must therefore also ask is_device_ready, since a lost device returns true without an
// open scene.
bool engine_window::begin_scene()
{
    m_device_ready = false;
    IDirect3DDevice8* d = current_device();
    if (!d)
        return false;
    const HRESULT level = d->TestCooperativeLevel();
    if (SUCCEEDED(level)) {
        // The renderer prepares its frame before the device's scene is opened; end_scene does the
        // reverse, closing the scene before it advances the frame.
        if (renderer* r = current_renderer())
            r->begin_frame();
        m_device_ready = true;
        return SUCCEEDED(d->BeginScene());
    }
    if (level == D3DERR_DEVICELOST)
        return true;
    if (level == D3DERR_DEVICENOTRESET) {
        // In windowed mode the Direct3D 8 back buffer has to match the desktop format, and the
        // user may have changed that while the device was lost. It is read again before the reset,
        // which would fail with the old format.
        if (m_windowed && m_direct3d) {
            D3DDISPLAYMODE mode {};
            if (SUCCEEDED(m_direct3d->GetAdapterDisplayMode(settings().adapter, &mode)))
                presentation().BackBufferFormat = mode.Format;
        }
        reset_device();
        return false;
    }
    return false;
}

// The result of EndScene is not passed on: true means only that there was a device.
bool engine_window::end_scene()
{
    IDirect3DDevice8* d = current_device();
    if (!d)
        return false;
    d->EndScene();
    if (renderer* r = current_renderer())
        r->advance_frame();
    return true;
}

bool engine_window::is_windowed()
{
    return m_windowed;
}

// Asks the first adapter, and needs the renderer to turn the format into a bit count. Without a
// Direct3D object or a renderer, or when the query fails, the result is 0.
int engine_window::get_desktop_bits()
{
    D3DDISPLAYMODE mode {};
    renderer* r = current_renderer();
    if (!m_direct3d || !r || FAILED(m_direct3d->GetAdapterDisplayMode(0, &mode)))
        return 0;
    return r->format_bits(mode.Format);
}

// A null height is allowed and still yields the width, but a null width ends the call before
// height is written.
void engine_window::get_size(int* width, int* height)
{
    if (!width)
        return;
    *width = static_cast<int>(m_back_buffer.Width);
    if (height)
        *height = static_cast<int>(m_back_buffer.Height);
}

// Records the window even when it cannot be subclassed yet. If m_window is still null,
// create_windowed or create_fullscreen subclasses the recorded window later.
void engine_window::attach_window(HWND window)
{
    m_attached = window;
    if (m_window && window && !GetPropA(window, property_name))
        subclass(window);
}

HWND engine_window::get_window()
{
    return m_window;
}

const std::vector<D3DFrameworkAdapter>* engine_window::get_adapters()
{
    return &adapters();
}

D3DFORMAT engine_window::get_desktop_format()
{
    D3DDISPLAYMODE mode {};
    if (!m_direct3d || FAILED(m_direct3d->GetAdapterDisplayMode(0, &mode)))
        return D3DFMT_UNKNOWN;
    return mode.Format;
}

D3DFORMAT engine_window::get_depth_format()
{
    return m_depth_stencil.Format;
}

D3DFORMAT engine_window::get_target_format()
{
    return m_back_buffer.Format;
}

bool engine_window::set_mode(int width, int height, int bits, bool full_screen)
{
    // A renderer with a device while this window has none means the device is the host's. Nothing
    // may be created then, so the arguments are ignored and the device's properties are read
    // afresh.
    renderer* r = current_renderer();
    if (r && r->get_device() && !device())
        return adopt_device(r->get_device());

    // Takes the first hardware device mode that fits and stops there: if creating that device
    // fails, no later mode is tried and the result is false.
    const std::vector<D3DFrameworkAdapter>& list = adapters();
    for (UINT a = 0; a < list.size(); ++a) {
        for (UINT d = 0; d < list[a].devices.size(); ++d) {
            const D3DFrameworkDevice& candidate = list[a].devices[d];
            if (candidate.type != D3DDEVTYPE_HAL || (!full_screen && !candidate.can_run_windowed))
                continue;
            // The device lists its modes as indexes into the mode list of its adapter.
            for (UINT index : candidate.modes) {
                const D3DDISPLAYMODE& mode = list[a].modes[index];
                if ((is_32_bit(mode.Format) ? 32 : 16) != bits)
                    continue;
                // Full screen needs the exact size, while a window only has to fit into the mode.
                // With 800 by 600 requested, a 1024 by 768 mode serves a window but not full
                // screen.
                const bool fits = full_screen
                    ? mode.Width == static_cast<UINT>(width) && mode.Height == static_cast<UINT>(height)
                    : mode.Width >= static_cast<UINT>(width) && mode.Height >= static_cast<UINT>(height);
                if (!fits)
                    continue;
                settings() = D3DFrameworkSettings { a, d, mode, !full_screen };
                m_device_type = candidate.type;
                const bool created = create_device_from_settings();
                if (created) {
                    IDirect3DSurface8* depth = nullptr;
                    // GetDepthStencilSurface adds a reference. It is released once the description
                    // is copied, because a depth surface still held would make a later Reset fail.
                    if (SUCCEEDED(device()->GetDepthStencilSurface(&depth)) && depth) {
                        depth->GetDesc(&m_depth_stencil);
                        depth->Release();
                    }
                    // The renderer draws on whatever device this window holds now.
                    if (r)
                        r->set_device(device(), 0, 0, 0, 0);
                }
                // This follows set_device because set_viewport_rect reaches the device through the
                // renderer; called earlier, it would miss the new one.
                set_viewport_rect(0, 0, width, height);
                return created;
            }
        }
    }
    return false;
}

// May run again after each reset by the host. The size comes from the render target, or from the
// device's viewport when no target can be had. False means that neither could be read or that the
// device gave no Direct3D object.
bool engine_window::adopt_device(IDirect3DDevice8* host_device)
{
    if (!host_device)
        return false;
    RECT rect {};
    IDirect3DSurface8* target = nullptr;
    if (SUCCEEDED(host_device->GetRenderTarget(&target)) && target) {
        target->GetDesc(&m_back_buffer);
        target->Release();
        rect = RECT { 0, 0, static_cast<LONG>(m_back_buffer.Width), static_cast<LONG>(m_back_buffer.Height) };
    } else {
        D3DVIEWPORT8 viewport {};
        if (FAILED(host_device->GetViewport(&viewport)))
            return false;
        rect = RECT { static_cast<LONG>(viewport.X), static_cast<LONG>(viewport.Y),
            static_cast<LONG>(viewport.X + viewport.Width), static_cast<LONG>(viewport.Y + viewport.Height) };
    }
    IDirect3DSurface8* depth = nullptr;
    if (SUCCEEDED(host_device->GetDepthStencilSurface(&depth)) && depth) {
        depth->GetDesc(&m_depth_stencil);
        depth->Release();
    }
    IDirect3D8* direct3d = nullptr;
    if (FAILED(host_device->GetDirect3D(&direct3d)) || !direct3d)
        return false;
    // GetDirect3D has added a reference to the new object, which this window now owns. The former
    // one is released only after the new one is known, so a failed call leaves it in use.
    if (m_direct3d)
        m_direct3d->Release();
    m_direct3d = direct3d;
    host_device->GetDeviceCaps(&m_caps);
    set_viewport_rect(rect.left, rect.top, rect.right, rect.bottom);
    apply_default_states();
    return true;
}

// Requests a 32-bit mode of the rectangle's size. The attached window is subclassed only once
// take_window has succeeded.
bool engine_window::create_windowed(HWND window, int left, int top, int right, int bottom)
{
    if (!take_window(window))
        return false;
    if (m_attached)
        subclass(m_attached);
    const bool ok = set_mode(right - left, bottom - top, 32, false);
    if (ok) {
        apply_default_states();
        set_viewport_rect(left, top, right, bottom);
    }
    // Shows one black frame at once, since a new back buffer has undefined content. This depends
    // on the device existing, not on ok.
    if (IDirect3DDevice8* d = device()) {
        const D3DRECT cleared { client_rect().left, client_rect().top, client_rect().right, client_rect().bottom };
        d->Clear(1, &cleared, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d->Present(nullptr, nullptr, nullptr, nullptr);
    }
    return ok;
}

// Only width, height and bits_per_pixel of params are read, and they must match a listed mode
// exactly.
bool engine_window::create_fullscreen(HWND window, const _Y3DSCREENPARAMS* params)
{
    if (!params || !take_window(window))
        return false;
    if (m_attached)
        subclass(m_attached);
    const bool ok = set_mode(params->width, params->height, params->bits_per_pixel, true);
    if (ok)
        apply_default_states();
    return ok;
}

// The viewport starts at 0, 0 and takes just its size from the rectangle: 100, 50, 740, 530 gives
// 640 by 480. The viewport library and the device receive the same values so that they agree.
void engine_window::set_viewport_rect(int left, int top, int right, int bottom)
{
    const D3DVIEWPORT8 viewport { 0, 0, static_cast<DWORD>(right - left), static_cast<DWORD>(bottom - top), 0.0f,
        1.0f };
    if (m_viewports)
        m_viewports->set_current_rect(viewport);
    if (renderer* r = current_renderer(); r && r->get_device())
        r->get_device()->SetViewport(&viewport);
}

// Refuses pure devices, on which Direct3D does not support reading back most states. Otherwise one
// of the two caps, alpha in texture pixels or in texture palettes, is enough.
HRESULT engine_window::confirm_device(const D3DCAPS8& caps, DWORD behavior, D3DFORMAT)
{
    if (behavior & D3DCREATE_PUREDEVICE)
        return E_FAIL;
    if (caps.TextureCaps & (D3DPTEXTURECAPS_ALPHAPALETTE | D3DPTEXTURECAPS_ALPHA))
        return D3D_OK;
    return E_FAIL;
}

// Counterpart of invalidate_device_objects, run once the device is usable again; libraries not
// bound yet are skipped.
HRESULT engine_window::restore_device_objects()
{
    if (m_textures)
        m_textures->recreate_listed();
    if (m_surfaces)
        m_surfaces->restore_surfaces();
    return D3D_OK;
}

// Reset fails while video-memory resources or state blocks of the device still exist, so all three
// kinds are dropped here.
HRESULT engine_window::invalidate_device_objects()
{
    if (m_textures)
        m_textures->release_listed();
    if (m_surfaces)
        m_surfaces->release_surfaces();
    if (renderer* r = current_renderer())
        r->delete_all_state_blocks();
    return D3D_OK;
}

void engine_window::subclass(HWND window)
{
    // The property marks a window as already subclassed. A second pass would store wnd_proc as its
    // own predecessor, and each message would then call itself without end.
    if (!window || GetPropA(window, property_name))
        return;
    m_previous_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&engine_window::wnd_proc)));
    SetPropA(window, property_name, static_cast<HANDLE>(this));
}

// Being static, it finds its object through the window property. It handles no message itself but
// passes each one to the former procedure, or to the system default when there is none.
LRESULT engine_window::wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = static_cast<engine_window*>(GetPropA(window, property_name));
    if (self && self->m_previous_proc)
        return CallWindowProcA(self->m_previous_proc, window, message, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

// Only a device of its own gets the engine's defaults; a host's device keeps its states.
void engine_window::apply_default_states()
{
    IDirect3DDevice8* d = device();
    if (!d)
        return;
    D3DXMATRIX projection;
    const RECT& client = client_rect();
    const float width = static_cast<float>(client.right - client.left);
    const float height = static_cast<float>(client.bottom - client.top);
    // The vertical field of view is 45 degrees (0.7853982 radians) and the aspect is that of the
    // client area, 800 by 600 giving 1.333. A client area of no height, as when minimised, uses 1
    // to avoid dividing by zero.
    D3DXMatrixPerspectiveFovRH(&projection, 0.7853982f, height > 0 ? width / height : 1.0f, 1.0f, 25000.0f);
    d->SetTransform(D3DTS_PROJECTION, &projection);

    // Stage 0 multiplies the texture colour by the lit vertex colour but takes alpha from the
    // vertex alone.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);

    // No colour operation is set for stage 1, and Direct3D's default there is disabled. These
    // arguments take effect once another caller enables the stage.
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);

    // Blending is on, but the factors one and zero write the source unchanged, so drawing stays
    // opaque until the factors are changed.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    d->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    d->SetRenderState(D3DRS_ZENABLE, TRUE);
    // Scaling in a world matrix also scales normals; without renormalising, scaled objects would
    // be lit too brightly or too darkly.
    d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_AMBIENT, 0x50505050);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
}

// WS_CLIPCHILDREN keeps drawing in the window from painting over its child windows. The other
// style bits are kept, and a null window only clears the stored handle.
void clip_children_window::attach(HWND window)
{
    m_window = window;
    if (window)
        SetWindowLongA(window, GWL_STYLE, GetWindowLongA(window, GWL_STYLE) | WS_CLIPCHILDREN);
}

} // namespace yarro3d
