/*
 * Answers an application's questions about the one display adapter and starts the creation of
 * devices. Direct3DCreate8 makes the Direct3D object, whose queries are answered from the constant
 * tables here and from format_info, without asking a driver or GL. A query that makes no sense
 * (another adapter, an unsupported device type, a null result pointer) gets D3DERR_INVALIDCALL,
 * while a sensible question whose answer is no gets D3DERR_NOTAVAILABLE. CreateDevice checks its
 * arguments and leaves the real work to Device::create. The capabilities in fill_caps are promises
 * to the application, so they must stay in step with what the device does.
 */
#include "platform/d3d8/direct3d.h"

#include "platform/d3d8/device.h"
#include "platform/d3d8/format.h"

#include <array>
#include <cstring>

namespace d3d8 {
namespace {

// Size in pixels of a full-screen mode; mode_list adds the refresh rate and format.
struct ModeSize {
    UINT width;
    UINT height;
};

// The sizes offered in full screen, up to the desktop's, in each display format.
constexpr std::array<ModeSize, 8> k_mode_sizes = { {
    { 640, 480 },
    { 800, 600 },
    { 1024, 768 },
    { 1152, 864 },
    { 1280, 720 },
    { 1280, 1024 },
    { 1600, 1200 },
    { 1920, 1080 },
} };
// The order matters: mode_list goes through the formats in its outer loop, so it decides which
// mode number means which mode.
constexpr std::array<D3DFORMAT, 2> k_mode_formats = { D3DFMT_X8R8G8B8, D3DFMT_R5G6B5 };
constexpr UINT k_refresh_rate = 60;

// Formats the screen itself may be in. Those with alpha are left out: A8R8G8B8 can be a back
// buffer but not a display format.
bool display_format(D3DFORMAT format)
{
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
}

// A back buffer format shows in a display format when they differ at most in
// the meaning of the unused bits.
bool back_buffer_matches(D3DFORMAT display, D3DFORMAT back_buffer)
{
    if (back_buffer == display)
        return true;
    // The match goes one way only: an X8R8G8B8 display takes an A8R8G8B8 back buffer, but A8R8G8B8
    // as the display matches just itself here, and display_format refuses it beforehand.
    return (display == D3DFMT_X8R8G8B8 && back_buffer == D3DFMT_A8R8G8B8) ||
           (display == D3DFMT_X1R5G5B5 && back_buffer == D3DFMT_A1R5G5B5);
}

// HAL and REF are accepted alike; the type asked for changes nothing but the DeviceType that
// fill_caps reports.
bool device_type(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF; }

// Builds the modes anew for each call and sets count to the number in use. The array has room for
// each size in each format, 8 * 2 = 16, and entries from count on stay zero, so callers must not
// read past count.
std::array<D3DDISPLAYMODE, k_mode_sizes.size() * k_mode_formats.size()> mode_list(UINT& count)
{
    std::array<D3DDISPLAYMODE, k_mode_sizes.size() * k_mode_formats.size()> modes {};
    const D3DDISPLAYMODE desktop = desktop_mode();
    count = 0;
    // With the 1920 by 1080 desktop, 1600 by 1200 is dropped for its height and 7 sizes remain, so
    // count ends at 14: modes 0 to 6 are X8R8G8B8 and 7 to 13 the same sizes in R5G6B5.
    for (D3DFORMAT format : k_mode_formats)
        for (const ModeSize& size : k_mode_sizes)
            if (size.width <= desktop.Width && size.height <= desktop.Height)
                modes[count++] = { size.width, size.height, k_refresh_rate, format };
    return modes;
}

}

// A constant, not the size of the real screen. It limits the sizes in mode_list and sets the one
// display format that CheckDeviceType accepts for windowed use, so changing it changes both.
D3DDISPLAYMODE desktop_mode() { return { 1920, 1080, k_refresh_rate, D3DFMT_X8R8G8B8 }; }

// Overwrites the whole structure; the caller need not clear it first.
void fill_caps(D3DDEVTYPE type, D3DCAPS8& caps)
{
    // Zero stands for "not supported", so whatever is not set below, such as the vertex and pixel
    // shader versions and the volume texture limits, is reported as absent.
    std::memset(&caps, 0, sizeof caps);
    caps.DeviceType = type;
    caps.AdapterOrdinal = 0;
    caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_CANMANAGERESOURCE;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                   D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                   D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                   D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                   D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                             D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP |
                             D3DPMISCCAPS_BLENDOP;
    caps.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS |
                      D3DPRASTERCAPS_ZBIAS;
    const DWORD all_compares = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL | D3DPCMPCAPS_LESSEQUAL |
                               D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL | D3DPCMPCAPS_GREATEREQUAL |
                               D3DPCMPCAPS_ALWAYS;
    caps.ZCmpCaps = all_compares;
    caps.AlphaCmpCaps = all_compares;
    const DWORD blends = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR |
                         D3DPBLENDCAPS_INVSRCCOLOR | D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA |
                         D3DPBLENDCAPS_DESTALPHA | D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR |
                         D3DPBLENDCAPS_INVDESTCOLOR | D3DPBLENDCAPS_BOTHSRCALPHA | D3DPBLENDCAPS_BOTHINVSRCALPHA;
    // Saturated source alpha is offered as a source factor only, hence the one bit that the
    // destination caps lack.
    caps.SrcBlendCaps = blends | D3DPBLENDCAPS_SRCALPHASAT;
    caps.DestBlendCaps = blends;
    caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                     D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    // POW2 and CUBEMAP_POW2 are restrictions rather than abilities: they tell the application to
    // keep texture sizes to powers of two.
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                       D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP |
                       D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_CUBEMAP_POW2;
    caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                             D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    caps.CubeTextureFilterCaps = caps.TextureFilterCaps;
    caps.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                              D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV |
                              D3DPTADDRESSCAPS_MIRRORONCE;
    caps.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP;
    caps.MaxTextureWidth = k_max_texture_size;
    caps.MaxTextureHeight = k_max_texture_size;
    caps.MaxTextureRepeat = 8192;
    // As large as the greatest size, so the ratio adds no limit of its own: a texture of the full
    // width may be one texel high.
    caps.MaxTextureAspectRatio = k_max_texture_size;
    // One means no anisotropic filtering, in agreement with the filter caps above, which have no
    // anisotropic bit.
    caps.MaxAnisotropy = 1;
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = -8192.0f;
    caps.GuardBandTop = -8192.0f;
    caps.GuardBandRight = 8192.0f;
    caps.GuardBandBottom = 8192.0f;
    caps.StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE | D3DSTENCILCAPS_INCRSAT |
                       D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT | D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR;
    caps.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    caps.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                         D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X |
                         D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_ADDSIGNED2X |
                         D3DTEXOPCAPS_SUBTRACT | D3DTEXOPCAPS_ADDSMOOTH | D3DTEXOPCAPS_BLENDDIFFUSEALPHA |
                         D3DTEXOPCAPS_BLENDTEXTUREALPHA | D3DTEXOPCAPS_BLENDFACTORALPHA |
                         D3DTEXOPCAPS_BLENDTEXTUREALPHAPM | D3DTEXOPCAPS_BLENDCURRENTALPHA |
                         D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR | D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA |
                         D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR | D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA |
                         D3DTEXOPCAPS_DOTPRODUCT3 | D3DTEXOPCAPS_MULTIPLYADD | D3DTEXOPCAPS_LERP;
    // The same constant sizes the device's texture and stage state arrays, so the stages promised
    // here are those it has slots for.
    caps.MaxTextureBlendStages = D3D8_STAGE_COUNT;
    caps.MaxSimultaneousTextures = D3D8_STAGE_COUNT;
    caps.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                                D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    caps.MaxActiveLights = k_max_active_lights;
    caps.MaxPointSize = 64.0f;
    caps.MaxPrimitiveCount = 0xFFFFF;
    // Above 65535, which tells the application that 32-bit indices can be used.
    caps.MaxVertexIndex = 0xFFFFFF;
    // The device keeps a single stream buffer (m_stream), so more streams cannot be promised
    // without changing it.
    caps.MaxStreams = 1;
    caps.MaxStreamStride = 255;
}

HRESULT Direct3D::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // Both interfaces are answered with the same pointer, which keeps the COM rule that an object
    // has one identity. The reference is counted here, so the caller must release it; for other
    // ids the result is nulled and nothing is counted.
    if (riid == IID_IUnknown || riid == IID_IDirect3D8) {
        AddRef();
        *object = static_cast<IDirect3D8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Direct3D::AddRef() { return ++m_references; }

ULONG Direct3D::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

UINT Direct3D::GetAdapterCount() { return 1; }

// The count covers both formats together, 14 with the present desktop, and is the bound for the
// mode numbers of EnumAdapterModes.
UINT Direct3D::GetAdapterModeCount(UINT adapter)
{
    if (adapter != D3DADAPTER_DEFAULT)
        return 0;
    UINT count = 0;
    mode_list(count);
    return count;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out)
{
    UINT count = 0;
    // The list comes before the checks because the bound on mode is its count, not the array's
    // size: mode 14 would be inside the array but is an empty entry, so it is refused.
    const auto modes = mode_list(count);
    if (adapter != D3DADAPTER_DEFAULT || !out || mode >= count)
        return D3DERR_INVALIDCALL;
    *out = modes[mode];
    return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out)
{
    if (adapter != D3DADAPTER_DEFAULT || !out)
        return D3DERR_INVALIDCALL;
    *out = desktop_mode();
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back_buffer,
                                  BOOL windowed)
{
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type))
        return D3DERR_INVALIDCALL;
    // A window shares the desktop's format, so R5G6B5 is available in full screen but not
    // windowed.
    if (!display_format(display) || (windowed && display != desktop_mode().Format))
        return D3DERR_NOTAVAILABLE;
    return back_buffer_matches(display, back_buffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Narrows the answer step by step: known format, depth use, render target use, then the kind of
// resource. The order counts, as each step relies on those before it having returned.
HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format)
{
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type))
        return D3DERR_INVALIDCALL;
    if (!display_format(adapter_format))
        return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = format_info(check_format);
    if (!info)
        return D3DERR_NOTAVAILABLE;
    // Depth use is settled here, and only for plain surfaces; a depth format asked for as a
    // texture is not available.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return info->depth && resource_type == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
    // A depth format without the depth usage is refused, so the steps below deal with colour
    // formats only.
    if (info->depth)
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) && !info->render_target)
        return D3DERR_NOTAVAILABLE;
    switch (resource_type) {
    // Needs no further test: a known colour format can be a surface, and the render target usage
    // was checked above.
    case D3DRTYPE_SURFACE:
        return D3D_OK;
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
        return info->texture ? D3D_OK : D3DERR_NOTAVAILABLE;
    default:
        return D3DERR_NOTAVAILABLE;
    }
}

// Multisampling is not offered, so the surface format and windowed flag make no difference and
// stay unnamed.
HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE multisample)
{
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type))
        return D3DERR_INVALIDCALL;
    return multisample == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format)
{
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type))
        return D3DERR_INVALIDCALL;
    const FormatInfo* target = format_info(render_target_format);
    const FormatInfo* depth = format_info(depth_stencil_format);
    // The formats are checked separately, never against each other: a render target format goes
    // with each depth format that format_info knows.
    if (!display_format(adapter_format) || !target || !target->render_target || !depth || !depth->depth)
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps)
{
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type) || !caps)
        return D3DERR_INVALIDCALL;
    fill_caps(type, *caps);
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device)
{
    // The result is nulled before the other checks, so a caller that ignores the error code finds
    // null and not an old pointer.
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || !device_type(type) || !parameters)
        return D3DERR_INVALIDCALL;
    // Exactly one way of processing vertices must be chosen. The masked value is compared with
    // each single flag, so none (0) fails, and so do two together, such as software with hardware,
    // 0x20 | 0x40 = 0x60. Other behavior flags are masked out of the test but still passed on.
    const DWORD processing = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                         D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // Device::create gives the reason for a null device through this reference.
    HRESULT result = D3D_OK;
    *device = Device::create(*this, type, focus_window, behavior, *parameters, result);
    return result;
}

}

// The C entry point. It refuses callers built against headers with a different SDK version.
extern "C" IDirect3D8* Direct3DCreate8(UINT sdk_version)
{
    if (sdk_version != D3D_SDK_VERSION)
        return nullptr;
    // No exception may leave a function called through a C interface, so a failed allocation or
    // constructor becomes null, the failure the caller already has to check for.
    try {
        return new d3d8::Direct3D;
    } catch (...) {
        return nullptr;
    }
}
