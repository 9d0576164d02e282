/*
 * Declares the abstract interfaces through which a program reaches the renderer. Control starts at
 * Direct3DCreate8, goes through CreateDevice to a device, and from there to the textures, buffers
 * and surfaces that the device creates. The usual cycle is to create resources, lock them, write
 * and unlock, bind them with the Set methods, draw between BeginScene and EndScene, then Present.
 * Bindings and states belong to the device and persist between draws, so a draw call names only
 * its geometry. Failures come back as HRESULT values and new objects through the last,
 * pointer-to-pointer argument.
 */
#pragma once

// The Direct3D 8 stand-in: the Direct3D object, the device and its resources,
// drawn with OpenGL 2.1 (compatibility profile) on the window layer's GL
// context. Every object is reference-counted as COM objects are; a device
// serialises the calls of all threads and runs them on a GL thread of its own.

#include "platform/com/unknwn.h"
#include "platform/d3d8/d3d8caps.h"
#include "platform/d3d8/d3d8types.h"

// Callers pass this constant to Direct3DCreate8, which returns null for any other number, so a
// program built against a different SDK version fails at its first call.
inline constexpr UINT D3D_SDK_VERSION = 220;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;

// The creation flags are separate bits, joined with OR in behavior_flags: 0x04 | 0x40 asks for a
// multithreaded device with hardware vertex processing and arrives as 0x44.
inline constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
// Software, hardware and mixed vertex processing are alternatives: Direct3D expects exactly one of
// these three bits in the flags.
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

// Interface ids are compared by value. The code that asks through QueryInterface or GetContainer
// and the code that answers must see the same bytes, so changing an id means rebuilding both
// sides.
inline constexpr IID IID_IDirect3D8 = { 0x1DD9E8DA, 0x1C77, 0x4D40, { 0xB0, 0xCF, 0x98, 0xFE, 0xFD, 0xFF, 0x95, 0x12 } };
inline constexpr IID IID_IDirect3DDevice8 = { 0x7385E5DF, 0x8FE8, 0x41D5, { 0x86, 0xB6, 0xD7, 0xB4, 0x85, 0x47, 0xB6, 0xCF } };
inline constexpr IID IID_IDirect3DResource8 = { 0x1B36BB7B, 0x09B7, 0x410A, { 0xB4, 0x45, 0x7D, 0x14, 0x30, 0xD7, 0xB3, 0x3F } };
inline constexpr IID IID_IDirect3DBaseTexture8 = { 0xB4211CFA, 0x51B9, 0x4A9F, { 0xAB, 0x78, 0xDB, 0x99, 0xB2, 0xBB, 0x67, 0x8E } };
inline constexpr IID IID_IDirect3DTexture8 = { 0xE4CDD575, 0x2866, 0x4F01, { 0xB1, 0x2E, 0x7E, 0xEC, 0xE1, 0xEC, 0x93, 0x58 } };
inline constexpr IID IID_IDirect3DCubeTexture8 = { 0x3EE5B968, 0x2ACA, 0x4C34, { 0x8B, 0xB5, 0x7E, 0x0C, 0x3D, 0x19, 0xB7, 0x50 } };
inline constexpr IID IID_IDirect3DVertexBuffer8 = { 0x8AEEEAC7, 0x05F9, 0x44D4, { 0xB5, 0x91, 0x00, 0x0B, 0x0D, 0xF1, 0xCB, 0x95 } };
inline constexpr IID IID_IDirect3DIndexBuffer8 = { 0x0E689C9A, 0x053D, 0x44A0, { 0x9D, 0x92, 0xDB, 0x0E, 0x3D, 0x75, 0x0F, 0x86 } };
inline constexpr IID IID_IDirect3DSurface8 = { 0xB96EEBCA, 0xB326, 0x4EA5, { 0x88, 0x2F, 0x2F, 0xF5, 0xBA, 0xE0, 0x21, 0xDD } };

// The interfaces refer to each other in a circle: the device creates resources, and resources
// return their device. Declaring the names first breaks the circle. RGNDATA can stay incomplete
// because it is only passed by pointer.
struct RGNDATA;
struct IDirect3D8;
struct IDirect3DDevice8;
struct IDirect3DSurface8;
struct IDirect3DBaseTexture8;
struct IDirect3DTexture8;
struct IDirect3DCubeTexture8;
struct IDirect3DVertexBuffer8;
struct IDirect3DIndexBuffer8;

// Answers questions about adapters and formats before any device exists, then creates the device.
// Virtual functions are called by their position in the table, so inserting or reordering methods
// in any of these interfaces breaks callers that are not rebuilt.
struct KAV_EXPORT IDirect3D8 : IUnknown {
    virtual UINT GetAdapterCount() = 0;
    // Gives the bound for EnumAdapterModes: valid mode numbers run from 0 to this count minus one.
    virtual UINT GetAdapterModeCount(UINT adapter) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) = 0;
    // The Check methods answer with an HRESULT, not a BOOL. Success is zero, so a result must be
    // tested with SUCCEEDED or FAILED; used directly as a condition it would read the wrong way
    // round.
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                    D3DFORMAT back_buffer_format, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                      D3DRESOURCETYPE resource_type, D3DFORMAT check_format) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format,
                                               BOOL windowed, D3DMULTISAMPLE_TYPE multisample) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                           D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) = 0;
    // The parameters are passed by non-const pointer, as in Direct3D, where the call may fill in
    // values the caller left open. On success the caller owns one reference to the device and must
    // Release it.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) = 0;

protected:
    // Protected and non-virtual, here and in the interfaces below: delete on an interface pointer
    // does not compile, so Release is the way to end an object's life. A virtual destructor would
    // also add entries to the function table.
    ~IDirect3D8() = default;
};

struct KAV_EXPORT IDirect3DDevice8 : IUnknown {
    // Meant to be polled after a loss: D3DERR_DEVICELOST means wait, D3DERR_DEVICENOTRESET means
    // Reset may now be tried.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDirect3D(IDirect3D8** direct3d) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
    // Under Direct3D rules, resources in the default pool must be released before this call and
    // created again afterwards, while managed ones survive it.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
    // Null rectangles stand for the whole back buffer and the whole client area, and a null
    // override_window for the device's own window.
    virtual HRESULT Present(const RECT* source, const RECT* destination, HWND override_window,
                            const RGNDATA* dirty_region) = 0;
    virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) = 0;
    // A levels value of 0 asks for the full mipmap chain down to 1 x 1. A 256 x 64 texture then
    // has 9 levels, since the larger side halves eight times.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture8** texture) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                       BOOL lockable, IDirect3DSurface8** surface) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multisample, IDirect3DSurface8** surface) = 0;
    virtual HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) = 0;
    // Copies without stretching, so a rectangle's size is taken from the source and only its top
    // left corner is given for the destination. source_rects and destination_points are parallel
    // arrays of count entries.
    virtual HRESULT CopyRects(IDirect3DSurface8* source, const RECT* source_rects, UINT count,
                              IDirect3DSurface8* destination, const POINT* destination_points) = 0;
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) = 0;
    // The two arguments are not symmetrical in Direct3D 8: a null render_target keeps the present
    // colour target, while a null depth_stencil leaves drawing without a depth buffer.
    virtual HRESULT SetRenderTarget(IDirect3DSurface8* render_target, IDirect3DSurface8* depth_stencil) = 0;
    virtual HRESULT GetRenderTarget(IDirect3DSurface8** render_target) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth_stencil) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // A count of 0 with null rects clears the whole viewport. The flags choose which of colour,
    // depth and stencil are written; the values for the others are ignored.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT8* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT8* viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8* material) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // State calls made from here to EndStateBlock are recorded into a block instead of taking
    // effect. The block is named by a DWORD token, not a COM object, so it has no reference count
    // and is freed with DeleteStateBlock.
    virtual HRESULT BeginStateBlock() = 0;
    virtual HRESULT EndStateBlock(DWORD* token) = 0;
    virtual HRESULT ApplyStateBlock(DWORD token) = 0;
    virtual HRESULT CaptureStateBlock(DWORD token) = 0;
    virtual HRESULT DeleteStateBlock(DWORD token) = 0;
    virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) = 0;
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) = 0;
    // A null texture unbinds the stage.
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT ValidateDevice(DWORD* passes) = 0;
    // The count is of primitives, not vertices: 10 triangles read 30 vertices as a list but 12 as
    // a strip or fan.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) = 0;
    // The base vertex is not an argument here but comes from SetIndices. With a base of 100, an
    // index of 5 reads vertex 105. min_index and vertex_count describe the range of index values
    // before the base is added.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT start_index,
                                         UINT primitive_count) = 0;
    // The UP draws read vertices from the caller's memory instead of a bound stream, so the stride
    // in bytes has to be passed with the call.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices,
                                    UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count,
                                           UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                           const void* vertices, UINT stride) = 0;
    virtual HRESULT ProcessVertices(UINT source_start, UINT destination_index, UINT vertex_count,
                                    IDirect3DVertexBuffer8* destination, DWORD flags) = 0;
    // For fixed-function drawing the handle is an FVF code, the same kind of value that
    // CreateVertexBuffer takes as fvf; it tells how the bytes of a vertex are laid out.
    virtual HRESULT SetVertexShader(DWORD handle) = 0;
    virtual HRESULT GetVertexShader(DWORD* handle) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) = 0;
    virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex_index) = 0;
    virtual HRESULT GetIndices(IDirect3DIndexBuffer8** buffer, UINT* base_vertex_index) = 0;

protected:
    ~IDirect3DDevice8() = default;
};

struct KAV_EXPORT IDirect3DResource8 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;

protected:
    ~IDirect3DResource8() = default;
};

// Common base of plain and cube textures, which lets SetTexture, GetTexture and UpdateTexture
// accept either kind.
struct KAV_EXPORT IDirect3DBaseTexture8 : IDirect3DResource8 {
    virtual DWORD GetLevelCount() = 0;

protected:
    ~IDirect3DBaseTexture8() = default;
};

struct KAV_EXPORT IDirect3DTexture8 : IDirect3DBaseTexture8 {
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) = 0;
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) = 0;
    // A null rect locks the whole level. Rows must be stepped by the pitch returned in locked,
    // which can be larger than the width times the pixel size. Each lock is paired with UnlockRect
    // on the same level.
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture8() = default;
};

struct KAV_EXPORT IDirect3DCubeTexture8 : IDirect3DBaseTexture8 {
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) = 0;
    // A cube texture has one mipmap chain per face, so a surface or lock is picked by face and
    // level together.
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

protected:
    ~IDirect3DCubeTexture8() = default;
};

struct KAV_EXPORT IDirect3DVertexBuffer8 : IDirect3DResource8 {
    // Offset and size are in bytes, and 0 for both locks the whole buffer. The returned pointer is
    // valid only until Unlock.
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* description) = 0;

protected:
    ~IDirect3DVertexBuffer8() = default;
};

struct KAV_EXPORT IDirect3DIndexBuffer8 : IDirect3DResource8 {
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* description) = 0;

protected:
    ~IDirect3DIndexBuffer8() = default;
};

// Derives from IUnknown directly, not from IDirect3DResource8, so it declares GetDevice itself,
// has no GetType and does not convert to a resource pointer.
struct KAV_EXPORT IDirect3DSurface8 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    /// The texture a level surface belongs to (queried for riid); E_NOINTERFACE
    /// for a surface that stands alone.
    virtual HRESULT GetContainer(REFIID riid, void** container) = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* description) = 0;
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface8() = default;
};

using LPDIRECT3D8 = IDirect3D8*;
using LPDIRECT3DDEVICE8 = IDirect3DDevice8*;
using LPDIRECT3DSURFACE8 = IDirect3DSurface8*;
using LPDIRECT3DBASETEXTURE8 = IDirect3DBaseTexture8*;
using LPDIRECT3DTEXTURE8 = IDirect3DTexture8*;
using LPDIRECT3DCUBETEXTURE8 = IDirect3DCubeTexture8*;
using LPDIRECT3DVERTEXBUFFER8 = IDirect3DVertexBuffer8*;
using LPDIRECT3DINDEXBUFFER8 = IDirect3DIndexBuffer8*;

extern "C" {

/// The Direct3D object for SDK version 220; null for any other version.
KAV_EXPORT IDirect3D8* Direct3DCreate8(UINT sdk_version);

/// Test support: makes a device lost, as losing the display would. While it is
/// lost TestCooperativeLevel and Present report D3DERR_DEVICELOST and Reset
/// fails with it; after KavD3D8AllowReset, TestCooperativeLevel reports
/// D3DERR_DEVICENOTRESET until a Reset succeeds.
KAV_EXPORT HRESULT KavD3D8LoseDevice(IDirect3DDevice8* device);
KAV_EXPORT HRESULT KavD3D8AllowReset(IDirect3DDevice8* device);

}
