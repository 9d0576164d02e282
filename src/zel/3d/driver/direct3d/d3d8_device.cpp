/*
 * Runs a Direct3D 8 device for the engine: it chooses presentation parameters, creates or resets
 * the device on an output window, and turns engine drawing calls into device calls. init has to
 * succeed before set_display, which fills m_parameters, shapes the window and creates m_device.
 * end_frame notices a loss while presenting; the next begin_scene then goes through restory, which
 * messages the window so that _thr_toggle_mode resets the device on the window's thread. The blend
 * state blocks and the cached vertex-format pointer belong to one m_device and are dropped before
 * or together with it.
 */
#include "src/zel/3d/driver/direct3d/d3d8_device.h"

#include "platform/d3d8/device_state.h"

#include "src/rtl/trace.h"
#include "src/zel/3d/driver/direct3d/d3d8_texture.h"
#include "src/zel/3d/driver/direct3d/d3d8_vertex_buffer.h"
#include "src/zel/color.h"
#include "src/zel/events.h"
#include "src/zel/font.h"
#include "src/zel/geometry.h"
#include "src/zel/primitive.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace zel::d3d8 {

namespace {

/// The object as this driver's own class, or null when another driver made it.
/// The classes are final, so one type comparison decides: facets bind their
/// texture and quad for every draw, and a dynamic_cast there costs more than
/// the rest of the binding.
template <class Own, class Base>
Own* own_object(Base* object)
{
    // typeid matches the exact class and would miss a derived one, so a class that is not final
    // must not compile here.
    static_assert(std::is_final_v<Own>);
    return object && typeid(*object) == typeid(Own) ? static_cast<Own*>(object) : nullptr;
}

// Shared by every device: whether the current loss was reported to the
// render manager, and how many resets in a row have been tried. The render
// thread and the output window's thread (on activation) both run restory;
// the resets, and with them the count, run on the window's thread only.
std::atomic<bool> s_loss_reported { false };
long s_reset_attempts = 0;
constexpr long max_reset_attempts = 100;

// Whether set_state switched alpha blending on; it survives frames.
bool s_alpha_blending = false;

// Serves both as the recording for a state block and as the direct path when no block can be used,
// so both give the same states. Switching off leaves the blend factors as they were, since they
// have no effect while blending is disabled. With blending on, texture alpha is multiplied by
// vertex alpha: 0.5 and 0.5 give 0.25.
void set_blend_states_directly(IDirect3DDevice8* device, bool on)
{
    if (on) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    } else {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

// Takes the pointer by reference and nulls it, so a second release of the same member does
// nothing. reset followed by the destructor relies on this.
template <class Interface>
void release(Interface*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Depths other than 16 and 24, including 32 and 0, get the 32-bit format without alpha.
D3DFORMAT back_buffer_format(long bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 16:
        return D3DFMT_R5G6B5;
    case 24:
        return D3DFMT_R8G8B8;
    default:
        return D3DFMT_X8R8G8B8;
    }
}

/// The format tried when the adapter refuses a back-buffer format.
D3DFORMAT fallback_format(D3DFORMAT format)
{
    // A format without an alternative comes back unchanged, so the caller's second check then
    // repeats the first one. The 16-bit fallback gives up one bit of green but stays 16 bits wide.
    switch (format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
        return D3DFMT_X8R8G8B8;
    case D3DFMT_R5G6B5:
        return D3DFMT_X1R5G5B5;
    default:
        return format;
    }
}

// X8R8G8B8 counts as 24 because its top byte carries no colour; 0 marks a format that
// get_display_mode leaves out. A mode listed as 24 asks for R8G8B8 when it is passed back to
// set_display, and fallback_format turns that into X8R8G8B8 if the adapter refuses it.
long bits_of_mode_format(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return 16;
    default:
        return 0;
    }
}

// Copies the bytes without transposing, so mat4::m must hold its sixteen floats in the element
// order of D3DMATRIX. from_d3d makes the same assumption on the way back.
D3DMATRIX to_d3d(const mat4& matrix)
{
    D3DMATRIX result;
    std::memcpy(&result, matrix.m, sizeof result);
    return result;
}

mat4 from_d3d(const D3DMATRIX& matrix)
{
    return mat4(&matrix._11);
}

// The notice is dropped when the engine context is not initialised or has no render manager, so a
// device can be used before either exists.
void send_notification(int code)
{
    if (!zelContext::is_init())
        return;
    if (RenderMng* manager = zelContext::instance().render_manager)
        manager->send_message(std::shared_ptr<kav::kav_message>(new notification_event(code)));
}

/// Places a top-level window in the middle of the work area, a child in the middle of its parent.
void centre_window(HWND window)
{
    RECT me {};
    GetWindowRect(window, &me);
    RECT area {};
    // SetWindowPos takes a child's position relative to the parent's client area, which is why the
    // parent's client rectangle, starting at 0,0, serves as the area. A top-level window needs
    // screen coordinates and gets the work area.
    HWND parent = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr;
    if (parent)
        GetClientRect(parent, &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const LONG width = me.right - me.left;
    const LONG height = me.bottom - me.top;
    // An 800 by 600 window in a work area from 0,0 to 1920,1040 goes to x = 560, y = 220. A window
    // larger than the area gets a position left of or above it.
    const LONG x = area.left + (area.right - area.left - width) / 2;
    const LONG y = area.top + (area.bottom - area.top - height) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}

D3D8Device::D3D8Device()
{
    m_name = L"Direct3D8";
    m_text_color = std::shared_ptr<Color>(new ColorT(255, 255, 255, 255));
    // The pixel service receives the address of m_device, not its value: the pointer is still null
    // here and changes whenever set_display creates another device.
    m_env_indep = std::shared_ptr<EnvIndepDriver>(new D3D8EnvIndepDriver(&m_device));
}

// The order matters: deleting the state blocks needs a live device, the device goes before the
// Direct3D object that made it, and the window goes after the device that presents to it. A
// subclassed window belongs to the caller and only gets its handler back; a window created here is
// destroyed.
D3D8Device::~D3D8Device()
{
    // The pixel service may outlive the device in the engine context.
    if (auto* pixels = dynamic_cast<D3D8EnvIndepDriver*>(m_env_indep.get()))
        pixels->forget_device();
    release(m_saved_render_target);
    release(m_saved_depth_stencil);
    forget_blend_blocks();
    release(m_device);
    m_format_of = nullptr;
    m_format = nullptr;
    release(m_direct3d);
    clear_font_cache();
    if (m_subclassed) {
        if (m_window.is_window())
            m_window.unsubclass();
    } else {
        m_window.destroy();
    }
}

bool D3D8Device::init()
{
    if (!m_direct3d)
        m_direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    return m_direct3d != nullptr;
}

void D3D8Device::reset()
{
    forget_blend_blocks();
    release(m_device);
    // m_format_of must be cleared with the device. A later device may be allocated at the same
    // address, and current_vertex_format would then take the old m_format for its own.
    m_format_of = nullptr;
    m_format = nullptr;
}

long D3D8Device::ppi_x() const
{
    return m_ppi_x;
}

long D3D8Device::ppi_y() const
{
    return m_ppi_y;
}

// Right and bottom are exclusive: a viewport at 10,20 of 640 by 480 gives 10, 20, 650, 500.
// Without a device the rectangle is empty.
kav::Rect D3D8Device::get_view_rect() const
{
    if (!m_device)
        return kav::Rect(0, 0, 0, 0);
    D3DVIEWPORT8 viewport {};
    m_device->GetViewport(&viewport);
    return kav::Rect(static_cast<long>(viewport.X), static_cast<long>(viewport.Y),
        static_cast<long>(viewport.X + viewport.Width), static_cast<long>(viewport.Y + viewport.Height));
}

// Needs init first. When the mode is refused, the function returns before the old device is
// released, so that device stays in place. Past that point the old device is gone, and false means
// there is none.
bool D3D8Device::set_display(void* window, const DeviceMode& mode)
{
    if (!m_direct3d)
        return false;
    mark_stage_changed();
    HWND output = static_cast<HWND>(window);
    if (!m_window.is_window()) {
        // A window that another device handles already gets a window of our own.
        m_subclassed = IsWindow(output) && m_window.subclass(output);
        if (!m_subclassed)
            m_window.create(RECT { 0, 0, 100, 100 });
    }
    if (!fill_driver_parametr(mode))
        return false;
    adjust_window();

    forget_blend_blocks();
    release(m_device);
    m_format_of = nullptr;
    m_format = nullptr;
    // Tried from fastest to most widely supported. D3DCREATE_MULTITHREADED is in each entry
    // because the render thread and the window's thread both call the device. The software attempt
    // also goes back to the default adapter.
    const DWORD behaviours[] = {
        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
        D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
    };
    for (DWORD behaviour : behaviours) {
        if (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
            m_adapter = D3DADAPTER_DEFAULT;
        // CreateDevice may write to the structure it is given, so each attempt gets a fresh copy
        // and m_parameters keeps the chosen values for later resets. _thr_toggle_mode copies them
        // for the same reason.
        D3DPRESENT_PARAMETERS parameters = m_parameters;
        m_direct3d->CreateDevice(m_adapter, m_device_type, m_window.handle(), behaviour, &parameters, &m_device);
        if (m_device)
            break;
    }

    // A texture manager is built on one device pointer, so a new device brings a new manager into
    // the engine context.
    zelContext::instance().texture_manager = std::shared_ptr<TextureManager>(new D3D8TextureManager(m_device));
    if (!m_device)
        return false;

    // Clears and presents one black frame, so the window does not show undefined back-buffer
    // contents. It also puts the new device into the render states that begin_frame sets.
    begin_frame(false, 0, 0, 0, 0);
    end_frame();
    if (HDC dc = GetDC(m_window.handle())) {
        m_screen_width = GetDeviceCaps(dc, HORZRES);
        m_screen_height = GetDeviceCaps(dc, VERTRES);
        m_screen_width_mm = GetDeviceCaps(dc, HORZSIZE);
        m_screen_height_mm = GetDeviceCaps(dc, VERTSIZE);
        m_ppi_x = GetDeviceCaps(dc, LOGPIXELSX);
        m_ppi_y = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(m_window.handle(), dc);
    }
    return true;
}

// Works on a local structure and stores it in m_parameters only when a combination was accepted,
// so a refused mode leaves the previous parameters intact. A switch to the reference device stays
// in m_device_type for later calls.
bool D3D8Device::fill_driver_parametr(const DeviceMode& mode)
{
    D3DDISPLAYMODE display {};
    if (m_direct3d->GetAdapterDisplayMode(m_adapter, &display) != S_OK)
        KAV_THROW(std::runtime_error("ZELDriverD3D::set_display: GetAdapterDisplayMode failed"));

    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = static_cast<UINT>(mode.width);
    p.BackBufferHeight = static_cast<UINT>(mode.height);
    p.BackBufferFormat = back_buffer_format(mode.bits_per_pixel);
    p.BackBufferCount = 1;
    p.MultiSampleType = D3DMULTISAMPLE_NONE;
    p.EnableAutoDepthStencil = TRUE;
    // The hardware device is asked first; if it offers no suitable depth format, the reference
    // device gets one more try before the mode is refused.
    if (!find_depth_stencil_format(m_adapter, m_device_type, p.BackBufferFormat, &p.AutoDepthStencilFormat)) {
        m_device_type = D3DDEVTYPE_REF;
        if (!find_depth_stencil_format(m_adapter, m_device_type, p.BackBufferFormat, &p.AutoDepthStencilFormat))
            return false;
    }
    p.FullScreen_PresentationInterval = 0;
    p.hDeviceWindow = m_window.handle();
    const bool windowed = mode.windowed == 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = windowed ? TRUE : FALSE;
    // Direct3D 8 requires a refresh rate of 0 in windowed mode, where the desktop sets the rate.
    p.FullScreen_RefreshRateInHz = windowed ? 0 : static_cast<UINT>(mode.frequency);

    // A windowed device shares the desktop's format, while a full-screen one switches the adapter
    // to its back-buffer format. The lambda captures by reference, so each call tests the current
    // values of adapter_format, p and m_device_type.
    D3DFORMAT adapter_format = windowed ? display.Format : p.BackBufferFormat;
    auto accepted = [&] {
        return SUCCEEDED(m_direct3d->CheckDeviceType(m_adapter, m_device_type, adapter_format, p.BackBufferFormat,
            p.Windowed));
    };
    bool found = accepted();
    if (!found) {
        p.BackBufferFormat = fallback_format(p.BackBufferFormat);
        adapter_format = windowed ? display.Format : p.BackBufferFormat;
        found = accepted();
    }
    // The last windowed attempt takes the desktop's own format. On an X8R8G8B8 desktop, a 16-bit
    // request tries R5G6B5, then X1R5G5B5, and ends with X8R8G8B8.
    if (!found && windowed) {
        p.BackBufferFormat = adapter_format;
        found = accepted();
    }
    if (!found && m_device_type == D3DDEVTYPE_HAL) {
        m_device_type = D3DDEVTYPE_REF;
        found = accepted();
        // found is tested before the format is replaced, so p keeps the format that passed. If the
        // last entry passes, the loop simply ends with found set.
        for (D3DFORMAT format : { D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8 }) {
            if (found)
                break;
            p.BackBufferFormat = format;
            found = accepted();
        }
    }
    if (!found)
        return false;
    m_parameters = p;
    return true;
}

// Returns the first candidate that meets both minimums and that the adapter supports; out is
// untouched on failure. With the initial minimums of 16 depth and 4 stencil bits, the formats
// without stencil are skipped, D15S1 fails because 16 > 15, and just D24X4S4 and then D24S8 are
// put to the adapter.
bool D3D8Device::find_depth_stencil_format(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* out)
{
    struct Candidate {
        D3DFORMAT format;
        long depth_bits;
        long stencil_bits;
        bool stencil_must_be_zero;
    };
    static constexpr Candidate candidates[] = {
        { D3DFMT_D24X4S4, 24, 4, false },
        { D3DFMT_D32, 32, 0, true },
        { D3DFMT_D24S8, 24, 8, false },
        { D3DFMT_D24X8, 24, 0, true },
        { D3DFMT_D15S1, 15, 1, false },
        { D3DFMT_D16, 16, 0, true },
    };
    for (const Candidate& candidate : candidates) {
        if (m_min_depth_bits > candidate.depth_bits)
            continue;
        if (candidate.stencil_must_be_zero ? m_min_stencil_bits != 0 : m_min_stencil_bits > candidate.stencil_bits)
            continue;
        // Two questions are needed: whether the format can be a depth surface at all, and whether
        // it works together with a colour target of the given format.
        if (SUCCEEDED(m_direct3d->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                candidate.format))
            && SUCCEEDED(m_direct3d->CheckDepthStencilMatch(adapter, type, format, format, candidate.format))) {
            *out = candidate.format;
            return true;
        }
    }
    return false;
}

// Lists one entry per adapter mode of a known format and keeps duplicates, so the same size can
// appear several times, for instance with different refresh rates. The list is empty before init.
std::vector<DeviceMode> D3D8Device::get_display_mode()
{
    std::vector<DeviceMode> modes;
    if (!m_direct3d)
        return modes;
    const UINT count = m_direct3d->GetAdapterModeCount(m_adapter);
    for (UINT index = 0; index < count; ++index) {
        D3DDISPLAYMODE display {};
        if (FAILED(m_direct3d->EnumAdapterModes(m_adapter, index, &display)))
            continue;
        const long bits = bits_of_mode_format(display.Format);
        if (bits == 0)
            continue;
        DeviceMode mode {};
        mode.width = static_cast<long>(display.Width);
        mode.height = static_cast<long>(display.Height);
        mode.bits_per_pixel = bits;
        mode.frequency = static_cast<long>(display.RefreshRate);
        modes.push_back(mode);
    }
    return modes;
}

// Makes the window fit m_parameters, so it has to run after they are filled. The styles are
// written first because the outer size is computed from them.
void D3D8Device::adjust_window()
{
    HWND window = m_window.handle();
    if (!window)
        return;
    const bool windowed = m_parameters.Windowed != FALSE;
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if (windowed) {
        ex_style &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        style &= ~static_cast<LONG_PTR>(WS_POPUP);
        style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    } else {
        ex_style |= WS_EX_TOPMOST;
        style &= ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW);
        style |= WS_POPUP;
    }
    SetWindowLongPtrW(window, GWL_EXSTYLE, ex_style);
    SetWindowLongPtrW(window, GWL_STYLE, style);

    RECT rect { 0, 0, static_cast<LONG>(m_parameters.BackBufferWidth),
        static_cast<LONG>(m_parameters.BackBufferHeight) };
    // GetMenu has no defined result for a child window, so the style is checked before asking.
    const bool menu = !(style & WS_CHILD) && GetMenu(window) != nullptr;
    AdjustWindowRectEx(&rect, static_cast<DWORD>(style), menu ? TRUE : FALSE, static_cast<DWORD>(ex_style));
    // After AdjustWindowRectEx the left and top are usually negative, so the outer size is the
    // difference of the edges. SWP_FRAMECHANGED is needed for the new styles to take effect on the
    // frame.
    SetWindowPos(window, windowed ? HWND_NOTOPMOST : HWND_TOPMOST, 0, 0, rect.right - rect.left,
        rect.bottom - rect.top, SWP_NOMOVE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    if (windowed) {
        centre_window(window);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        // Width goes in the low word and height in the high word: 800 by 600 gives 600 * 65536 +
        // 800 = 39322400. The masks limit each to 16 bits.
        const LPARAM size = static_cast<LPARAM>((m_parameters.BackBufferWidth & 0xFFFF)
            | ((m_parameters.BackBufferHeight & 0xFFFF) << 16));
        SendMessageW(window, WM_ZEL_CLIENT_SIZE, size_message_marker, size);
        return;
    }
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Runs on the window's thread. A refused mode returns before the counter and does not count as an
// attempt. Calls 1 to 100 in a row may reach Reset; call 101 sets the count to 0 and returns false
// without trying, and call 102 starts again at 1.
bool D3D8Device::_thr_toggle_mode(const DeviceMode* mode)
{
    mark_stage_changed();
    if (!m_direct3d)
        return false;
    if (mode && !fill_driver_parametr(*mode))
        return false;
    if (++s_reset_attempts > max_reset_attempts) {
        // Giving up here would leave the render thread without a device for
        // good; the count starts again and the next frame asks once more.
        s_reset_attempts = 0;
        kav::tracef(__FILE__, __LINE__, "render device still lost after %ld resets\n", max_reset_attempts);
        m_lost = true;
        return false;
    }
    clear_font_cache();
    release_font();
    if (!m_device)
        return false;
    forget_blend_blocks(); // a reset drops the device's state blocks
    D3DPRESENT_PARAMETERS parameters = m_parameters;
    if (FAILED(m_device->Reset(&parameters))) {
        m_lost = true;
        return false;
    }
    // Cleared before the test frame, because end_frame sets m_lost again if Present reports
    // another loss.
    m_lost = false;
    s_reset_attempts = 0;
    adjust_window();
    begin_frame(false, 0, 0, 0, 0);
    end_frame();
    return true;
}

// Returns at once when the device already works. Otherwise it reports the loss, has the window's
// thread reset the device and waits for the result, so begin_scene can call it for each scene
// until it succeeds.
bool D3D8Device::restory()
{
    mark_stage_changed();
    if (m_device && SUCCEEDED(m_device->TestCooperativeLevel())) {
        m_lost = false;
        return true;
    }
    // Whichever thread reports the loss first reports it, and the one that
    // sees it restored first reports that, each once.
    if (!s_loss_reported.exchange(true))
        send_notification(notify_device_lost);
    // exchange lets just one thread send the restored notice. The thread that comes second skips
    // this block but still returns the right answer, since a successful _thr_toggle_mode has
    // already cleared m_lost.
    if (SendMessageW(m_window.handle(), WM_ZEL_TOGGLE_MODE, 0, 0) != 0 && s_loss_reported.exchange(false)) {
        send_notification(notify_device_restored);
        m_lost = false;
    }
    return !m_lost;
}

bool D3D8Device::is_lost() const
{
    return m_lost;
}

bool D3D8Device::toggle_mode(const DeviceMode& mode)
{
    // The message carries a pointer to the caller's mode. That works because SendMessageW returns
    // after the window has handled it; a posted message could outlive the mode.
    return SendMessageW(m_window.handle(), WM_ZEL_TOGGLE_MODE, reinterpret_cast<WPARAM>(&mode), 0) != 0;
}

void D3D8Device::force_windowed() { }

void D3D8Device::force_fullscreen() { }

bool D3D8Device::is_autoget_minmaps() const
{
    return false;
}

// The first parameter is ignored: the colour target is cleared on each call, the depth buffer is
// not. Components are cut to 8 bits, so 256 becomes 0. For a = 255, r = 16, g = 32, b = 48 the
// colour is 0xFF102030.
bool D3D8Device::begin_frame(bool, int a, int r, int g, int b)
{
    if (!m_device)
        return false;
    const D3DCOLOR colour = (static_cast<D3DCOLOR>(a & 0xFF) << 24) | (static_cast<D3DCOLOR>(r & 0xFF) << 16)
        | (static_cast<D3DCOLOR>(g & 0xFF) << 8) | static_cast<D3DCOLOR>(b & 0xFF);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    return true;
}

// A lost device is restored here before anything is drawn, and false tells the caller to skip the
// scene. An exception marks the device lost, so the next call goes through restory again.
// end_scene does nothing after a failed start, which keeps m_scene_count balanced.
bool D3D8Device::begin_scene()
{
    try {
        if (m_lost && !restory())
            return false;
        if (!m_device)
            return false;
        m_in_scene = SUCCEEDED(m_device->BeginScene());
        if (m_in_scene)
            ++m_scene_count;
        return m_in_scene;
    } catch (...) {
        m_lost = true;
        KAV_RETHROW();
    }
}

void D3D8Device::end_scene()
{
    if (!m_in_scene)
        return;
    m_device->EndScene();
    m_in_scene = false;
    --m_scene_count;
}

// Just records the loss; the recovery waits for the next begin_scene.
void D3D8Device::end_frame()
{
    if (!m_device)
        return;
    if (m_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
        m_lost = true;
}

bool D3D8Device::is_on_scene()
{
    return m_in_scene;
}

// Unlike begin_frame, this takes the texture colour alone, without multiplying by the vertex
// colour, and turns blending off.
bool D3D8Device::begin_2D_mode()
{
    if (!m_device)
        return false;
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    return true;
}

void D3D8Device::set_world_mat(const mat4& matrix)
{
    if (!m_device)
        return;
    const D3DMATRIX m = to_d3d(matrix);
    m_device->SetTransform(D3DTS_WORLD, &m);
}

mat4 D3D8Device::get_world_mat() const
{
    // Starting from a default mat4 gives the caller a defined matrix when there is no device. The
    // view and projection getters do the same.
    D3DMATRIX m = to_d3d(mat4());
    if (m_device)
        m_device->GetTransform(D3DTS_WORLD, &m);
    return from_d3d(m);
}

void D3D8Device::set_view_mat(const mat4& matrix)
{
    if (!m_device)
        return;
    const D3DMATRIX m = to_d3d(matrix);
    m_device->SetTransform(D3DTS_VIEW, &m);
}

mat4 D3D8Device::get_view_mat() const
{
    D3DMATRIX m = to_d3d(mat4());
    if (m_device)
        m_device->GetTransform(D3DTS_VIEW, &m);
    return from_d3d(m);
}

void D3D8Device::set_projection_mat(const mat4& matrix)
{
    if (!m_device)
        return;
    const D3DMATRIX m = to_d3d(matrix);
    m_device->SetTransform(D3DTS_PROJECTION, &m);
}

mat4 D3D8Device::get_projection_mat() const
{
    D3DMATRIX m = to_d3d(mat4());
    if (m_device)
        m_device->GetTransform(D3DTS_PROJECTION, &m);
    return from_d3d(m);
}

void D3D8Device::adjust(const mat4& matrix)
{
    set_world_mat(matrix);
    m_device_rect = get_view_rect();
}

// Changes the point in place and leaves it as it was when there is no device, the viewport is
// empty or has no depth range, or the result has w = 0. The viewport starts zeroed, so a failed
// GetViewport ends in the same early return.
void D3D8Device::trans_viewpoint2scene(vec3& point)
{
    if (!m_device)
        return;
    D3DVIEWPORT8 viewport {};
    m_device->GetViewport(&viewport);
    if (viewport.Width == 0 || viewport.Height == 0 || viewport.MaxZ == viewport.MinZ)
        return;
    // Screen to normalised device coordinates, then back through the inverse
    // of the whole transform (row vectors: world, view, projection).
    const mat4 whole = get_projection_mat() * get_view_mat() * get_world_mat();
    mat4 inverse;
    invert(inverse, whole);
    // Screen y grows downwards, so it is flipped. In a 640 by 480 viewport at 0,0 the point
    // 320,240 maps to 0,0 and the top right corner 640,0 maps to 1,1.
    const vec4 ndc((point.x - static_cast<float>(viewport.X)) * 2.0f / static_cast<float>(viewport.Width) - 1.0f,
        1.0f - (point.y - static_cast<float>(viewport.Y)) * 2.0f / static_cast<float>(viewport.Height),
        (point.z - viewport.MinZ) / (viewport.MaxZ - viewport.MinZ), 1.0f);
    const vec4 scene = inverse * ndc;
    if (scene.w == 0.0f)
        return;
    point = vec3(scene.x / scene.w, scene.y / scene.w, scene.z / scene.w);
}

std::shared_ptr<VertexBuffer> D3D8Device::create_vertexbuffer(long format, unsigned long count, long flags)
{
    // A buffer of no vertices has no vertex size; none is made.
    if (count == 0)
        return nullptr;
    const DWORD fvf = fvf_of(format);
    const unsigned size = vertex_size_of(format);
    const UINT length = static_cast<UINT>(size * count);
    const DWORD usage = (flags & 1) ? D3DUSAGE_DYNAMIC : 0;
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (m_device)
        m_device->CreateVertexBuffer(length, usage, fvf, D3DPOOL_MANAGED, &buffer);
    // Filled by hand rather than read from the buffer, so it is complete even when no buffer could
    // be made. In that case the caller still receives an object, wrapping a null buffer.
    // set_vertex later reads the FVF from here.
    D3DVERTEXBUFFER_DESC description {};
    description.Format = D3DFMT_VERTEXDATA;
    description.Type = D3DRTYPE_VERTEXBUFFER;
    description.Usage = 0;
    description.Pool = D3DPOOL_MANAGED;
    description.Size = length;
    description.FVF = fvf;
    return std::shared_ptr<VertexBuffer>(new D3D8VertexBuffer(buffer, description,
        static_cast<unsigned>(length / count), count, static_cast<eVertexType>(format)));
}

// A null texture, or one made by another driver, unbinds the stage. set_vertex differs: it ignores
// a foreign buffer and keeps the previous stream.
void D3D8Device::set_texture(unsigned stage, const std::shared_ptr<Texture>& texture)
{
    if (!m_device)
        return;
    auto* d3d8_texture = own_object<D3D8Texture>(texture.get());
    m_device->SetTexture(stage, d3d8_texture ? d3d8_texture->base_texture() : nullptr);
}

void D3D8Device::set_vertex(unsigned stream, const std::shared_ptr<VertexBuffer>& buffer)
{
    auto* d3d8_buffer = own_object<D3D8VertexBuffer>(buffer.get());
    if (!d3d8_buffer || !m_device)
        return;
    m_device->SetStreamSource(stream, d3d8_buffer->buffer(), d3d8_buffer->get_ver_size());
    // Facets drawn in a row have one vertex format: the device keeps it.
    const DWORD format = d3d8_buffer->description().FVF;
    // An empty optional compares unequal to every format, so a device that does not tell its
    // format gets the call each time.
    if (current_vertex_format() != format)
        m_device->SetVertexShader(format);
    m_stream_set = true;
}

// Asks a device once for the address of its format and remembers the answer, even a null one.
// Later calls read the live value through that address, so a format set elsewhere, as in
// render_poligon, is noticed.
std::optional<DWORD> D3D8Device::current_vertex_format()
{
    if (m_format_of != m_device) {
        m_format_of = m_device;
        m_format = m_device ? ::d3d8::shown_vertex_shader(m_device) : nullptr;
    }
    if (!m_format)
        return std::nullopt;
    return m_format->load(std::memory_order_acquire);
}

// Draws into the top level of the texture from now on, with a new depth surface of the same size
// and multisampling, because the current one may be too small. A texture that is not this driver's
// leaves the target unchanged. Call save_render_target first to be able to go back.
void D3D8Device::set_render_target(std::shared_ptr<Texture> texture)
{
    auto* d3d8_texture = dynamic_cast<D3D8Texture*>(texture.get());
    if (!d3d8_texture || !m_device)
        return;
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(d3d8_texture->texture()->GetSurfaceLevel(0, &surface)) || !surface)
        return;
    D3DSURFACE_DESC description {};
    surface->GetDesc(&description);
    IDirect3DSurface8* depth = nullptr;
    m_device->CreateDepthStencilSurface(description.Width, description.Height, m_parameters.AutoDepthStencilFormat,
        description.MultiSampleType, &depth);
    m_device->SetRenderTarget(surface, depth);
    // SetRenderTarget takes its own references, so the local ones are given up here.
    release(surface);
    release(depth);
}

// Holds one pair of surfaces, not a stack: a second save replaces the first. The Get calls add
// references, which restore_render_target or the destructor releases.
void D3D8Device::save_render_target()
{
    if (m_lost || !m_device)
        return;
    release(m_saved_render_target);
    release(m_saved_depth_stencil);
    m_device->GetRenderTarget(&m_saved_render_target);
    m_device->GetDepthStencilSurface(&m_saved_depth_stencil);
}

// Uses up the saved pair, so a second call without a new save does nothing.
void D3D8Device::restore_render_target()
{
    if (!m_saved_render_target)
        return;
    if (m_device)
        m_device->SetRenderTarget(m_saved_render_target, m_saved_depth_stencil);
    release(m_saved_render_target);
    release(m_saved_depth_stencil);
}

void* D3D8Device::get_device()
{
    return m_device;
}

void D3D8Device::set_blend_states(bool on)
{
    // Facets switch blending on and off around every draw: one block applied
    // costs the device one call instead of six. A device that records a block
    // of its caller's gets the states one by one, into that block, as before.
    DWORD& block = m_blend_blocks[on];
    if (!block && SUCCEEDED(m_device->BeginStateBlock())) {
        set_blend_states_directly(m_device, on);
        if (FAILED(m_device->EndStateBlock(&block)))
            block = 0;
    }
    // States set while a block is being recorded are captured, not applied, so the block has to be
    // applied even right after its first recording.
    if (block && SUCCEEDED(m_device->ApplyStateBlock(block)))
        return;
    // The device dropped the block (a reset by another caller) or records one
    // of its caller's: ours is recorded again next time.
    if (block)
        m_device->DeleteStateBlock(block);
    block = 0;
    set_blend_states_directly(m_device, on);
}

// Has to run while the device that made the blocks is still held, hence before each release or
// Reset. Zeroed tokens make set_blend_states record new blocks on the next use.
void D3D8Device::forget_blend_blocks()
{
    for (DWORD& block : m_blend_blocks) {
        if (block && m_device)
            m_device->DeleteStateBlock(block);
        block = 0;
    }
}

// Handles alpha blending and the alpha mask and ignores other states. Blending must be switched on
// before the mask, or the mask request has no effect. Switching blending off does not touch stage
// 1, so the mask needs its own call with 0.
void D3D8Device::set_state(DeviceStateType state, unsigned long value)
{
    if (!m_device)
        return;
    if (state == state_alpha_blend) {
        set_blend_states(value != 0);
        s_alpha_blending = value != 0;
        return;
    }
    if (state != state_alpha_mask)
        return;
    if (!value) {
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        return;
    }
    if (!s_alpha_blending)
        return;
    // The mask texture on stage 1 reuses the first set of texture coordinates. Colour passes
    // through unchanged while the alpha so far is multiplied by the mask's: 0.5 and 0.5 give 0.25.
    m_device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    m_device->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    m_device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    m_device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
}

void D3D8Device::render_primitive(std::shared_ptr<Primitive> primitive)
{
    if (primitive)
        primitive->render(*this);
}

void D3D8Device::render_primitive(zelRenderPrimitiv kind, long start, long count)
{
    // The value is cast straight to D3DPRIMITIVETYPE, so the engine's enumerators must have the
    // same numbers; the range check stops others. count is the number of primitives, not of
    // vertices.
    if (kind < prim_point_list || kind > prim_triangle_fan || !m_device)
        return;
    m_device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(kind), static_cast<UINT>(start),
        static_cast<UINT>(count));
}

// Draws an open outline through the points from begin up to but not including end. It is not
// closed: four points give three lines, so a closed shape must repeat its first point. The current
// transforms apply. A null or unconvertible colour means opaque white.
void D3D8Device::render_poligon(const vec3* begin, const vec3* end, Color* colour)
{
    const long n = static_cast<long>(end - begin);
    if (n <= 0 || !m_device)
        return;
    struct OutlineVertex {
        float x, y, z;
        D3DCOLOR colour;
    };
    constexpr DWORD outline_fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    IDirect3DVertexBuffer8* buffer = nullptr;
    m_device->CreateVertexBuffer(static_cast<UINT>(n * sizeof(OutlineVertex)), 0, outline_fvf, D3DPOOL_DEFAULT,
        &buffer);
    if (!buffer)
        return;
    D3DCOLOR value = 0xFFFFFFFF;
    if (colour) {
        if (std::optional<uint32_t> converted = argb(*colour))
            value = *converted;
    }
    BYTE* data = nullptr;
    // Undefined vertices must not be drawn: without the lock nothing is.
    if (SUCCEEDED(buffer->Lock(0, static_cast<UINT>(n * sizeof(OutlineVertex)), &data, 0)) && data) {
        auto* vertices = reinterpret_cast<OutlineVertex*>(data);
        for (long i = 0; i < n; ++i)
            vertices[i] = OutlineVertex { begin[i].x, begin[i].y, begin[i].z, value };
        buffer->Unlock();
        // This replaces stream 0 and the vertex format on the device, so callers must set their
        // own vertex buffer again before the next draw.
        m_device->SetStreamSource(0, buffer, sizeof(OutlineVertex));
        m_device->SetVertexShader(outline_fvf);
        m_device->DrawPrimitive(n >= 3 ? D3DPT_LINESTRIP : D3DPT_LINELIST, 0, static_cast<UINT>(n - 1));
    }
    // Gives up this function's reference; the device holds its own for as long as the buffer is
    // bound to the stream.
    buffer->Release();
}

void D3D8Device::draw_2dline(long x1, long y1, long x2, long y2, Color* colour)
{
    const vec3 points[2] = { vec3(static_cast<float>(x1), static_cast<float>(y1), 0.0f),
        vec3(static_cast<float>(x2), static_cast<float>(y2), 0.0f) };
    render_poligon(points, points + 2, colour);
}

}
