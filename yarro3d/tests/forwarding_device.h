/*
 * Wraps a real IDirect3DDevice8 so a test can watch what the code under test asks of it. Calls
 * reach the wrapped device with unchanged arguments, except AddRef and Release, which work on the
 * wrapper's own count, and GetRenderTarget while its failure switch is on. Some methods first bump
 * a public counter or append to a public vector, which a test reads directly afterwards. Two
 * public knobs, blend_stages and fail_render_target, change what the code under test is told, and
 * should be set before the call they are meant to affect.
 */
#pragma once

// A device that forwards every call to a real one, counting the state calls
// and failing the render-target query on request.

#include "platform/d3d8/d3d8.h"

#include <atomic>
#include <vector>

namespace yarro3d_test {

// Final and reference counted like any COM object: create it with new and give it up with Release,
// never with delete. The counters and vectors are plain members without locking, so only the
// reference count may be touched from several threads at once.
class ForwardingDevice final : public IDirect3DDevice8 {
public:
    // Requires a non-null device, because it is dereferenced at once. The wrapper starts with one
    // reference, which belongs to whoever created it.
    explicit ForwardingDevice(IDirect3DDevice8* device)
        : m_device(device)
    {
        // The wrapper takes its own reference, so the caller may drop its pointer to the real
        // device while the wrapper lives on. The last Release gives this reference back.
        m_device->AddRef();
    }

    // The answer comes from the real device, so an interface obtained here is not this wrapper:
    // calls made through it are not counted, and its references do not show in m_references.
    HRESULT QueryInterface(REFIID riid, void** object) override { return m_device->QueryInterface(riid, object); }
    ULONG AddRef() override { return ++m_references; }
    // Drops one of the wrapper's references, and on the last one releases the real device before
    // destroying the wrapper. A test must read the counters and vectors before that last call,
    // because they are destroyed with the object.
    ULONG Release() override
    {
        // The new count is kept in a local because the member no longer exists once delete this
        // has run, yet the count must still be returned.
        const ULONG left = --m_references;
        if (left == 0) {
            // This has to come before the delete, since m_device is a member and the defaulted
            // destructor does not release it.
            m_device->Release();
            delete this;
        }
        return left;
    }

    HRESULT TestCooperativeLevel() override
    {
        return m_device->TestCooperativeLevel();
    }

    HRESULT GetDirect3D(IDirect3D8** direct3d) override
    {
        return m_device->GetDirect3D(direct3d);
    }

    // Lets a test pretend the hardware has a different number of blend stages. With blend_stages
    // at 2 the caller sees 2 whatever the real device reported, and the other caps stay as they
    // were.
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override
    {
        const HRESULT result = m_device->GetDeviceCaps(caps);
        // The override applies only after a successful query with a non-null caps, so a failing
        // call keeps its result and the structure is not touched here.
        if (SUCCEEDED(result) && caps && blend_stages != 0)
            caps->MaxTextureBlendStages = blend_stages;
        return result;
    }

    /// When not 0, the number of texture blend stages the caps report.
    DWORD blend_stages = 0;
    /// Every source rectangle CopyRects was given.
    std::vector<RECT> copied_rects;

    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override
    {
        return m_device->GetDisplayMode(mode);
    }

    // Resetting the device does not reset the records here: counters and vectors carry on across
    // it.
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override
    {
        return m_device->Reset(parameters);
    }

    HRESULT Present(const RECT* source, const RECT* destination, HWND override_window, const RGNDATA* dirty_region) override
    {
        return m_device->Present(source, destination, override_window, dirty_region);
    }

    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override
    {
        return m_device->GetBackBuffer(index, type, surface);
    }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) override
    {
        return m_device->CreateTexture(width, height, levels, usage, format, pool, texture);
    }

    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture8** texture) override
    {
        return m_device->CreateCubeTexture(edge, levels, usage, format, pool, texture);
    }

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** buffer) override
    {
        return m_device->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    }

    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** buffer) override
    {
        return m_device->CreateIndexBuffer(length, usage, format, pool, buffer);
    }

    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, BOOL lockable, IDirect3DSurface8** surface) override
    {
        return m_device->CreateRenderTarget(width, height, format, multisample, lockable, surface);
    }

    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, IDirect3DSurface8** surface) override
    {
        return m_device->CreateDepthStencilSurface(width, height, format, multisample, surface);
    }

    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override
    {
        return m_device->CreateImageSurface(width, height, format, surface);
    }

    // Keeps a copy of the source rectangles before forwarding, so they are recorded even when the
    // real copy then fails. Rectangles from successive calls pile up in one list, with nothing to
    // mark where a call began.
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* source_rects, UINT count, IDirect3DSurface8* destination, const POINT* destination_points) override
    {
        // A null source_rects means the whole surface in Direct3D 8, so there is nothing to record
        // and count is ignored here. Without this test the loop would read through the null
        // pointer.
        for (UINT i = 0; source_rects && i < count; ++i)
            copied_rects.push_back(source_rects[i]);
        return m_device->CopyRects(source, source_rects, count, destination, destination_points);
    }

    HRESULT UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override
    {
        return m_device->UpdateTexture(source, destination);
    }

    HRESULT SetRenderTarget(IDirect3DSurface8* render_target, IDirect3DSurface8* depth_stencil) override
    {
        return m_device->SetRenderTarget(render_target, depth_stencil);
    }

    // With fail_render_target set, the real device is not asked and *render_target is not written,
    // so the caller gets no surface and has no reference to release. The switch stays on until the
    // test clears it.
    HRESULT GetRenderTarget(IDirect3DSurface8** render_target) override
    {
        if (fail_render_target)
            return D3DERR_INVALIDCALL;
        return m_device->GetRenderTarget(render_target);
    }

    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth_stencil) override
    {
        return m_device->GetDepthStencilSurface(depth_stencil);
    }

    HRESULT BeginScene() override
    {
        return m_device->BeginScene();
    }

    HRESULT EndScene() override
    {
        return m_device->EndScene();
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
    {
        return m_device->Clear(count, rects, flags, color, z, stencil);
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override
    {
        return m_device->SetTransform(state, matrix);
    }

    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override
    {
        return m_device->GetTransform(state, matrix);
    }

    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override
    {
        return m_device->SetViewport(viewport);
    }

    HRESULT GetViewport(D3DVIEWPORT8* viewport) override
    {
        return m_device->GetViewport(viewport);
    }

    HRESULT SetMaterial(const D3DMATERIAL8* material) override
    {
        return m_device->SetMaterial(material);
    }

    HRESULT GetMaterial(D3DMATERIAL8* material) override
    {
        return m_device->GetMaterial(material);
    }

    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override
    {
        return m_device->SetLight(index, light);
    }

    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override
    {
        return m_device->GetLight(index, light);
    }

    HRESULT LightEnable(DWORD index, BOOL enable) override
    {
        return m_device->LightEnable(index, enable);
    }

    HRESULT GetLightEnable(DWORD index, BOOL* enable) override
    {
        return m_device->GetLightEnable(index, enable);
    }

    // Counts each call, including those that set a value already in force or that the real device
    // rejects, because the count rises before the forwarding.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        ++render_state_calls;
        // Depth bias values are also kept one by one, duplicates included, so a test can check
        // their order as well as their number. Such a call still raises render_state_calls.
        if (state == D3DRS_ZBIAS)
            depth_biases.push_back(value);
        return m_device->SetRenderState(state, value);
    }

    // Reads have their own counter, so a test can tell code that queries state from code that sets
    // it.
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        ++render_state_reads;
        return m_device->GetRenderState(state, value);
    }

    HRESULT BeginStateBlock() override
    {
        return m_device->BeginStateBlock();
    }

    HRESULT EndStateBlock(DWORD* token) override
    {
        return m_device->EndStateBlock(token);
    }

    // Counts one per block applied, however many states the block holds. Those states are set
    // inside the real device, so they do not add to render_state_calls, texture_calls or
    // stage_state_calls.
    HRESULT ApplyStateBlock(DWORD token) override
    {
        ++applied_blocks;
        return m_device->ApplyStateBlock(token);
    }

    HRESULT CaptureStateBlock(DWORD token) override
    {
        return m_device->CaptureStateBlock(token);
    }

    HRESULT DeleteStateBlock(DWORD token) override
    {
        return m_device->DeleteStateBlock(token);
    }

    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) override
    {
        return m_device->CreateStateBlock(type, token);
    }

    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override
    {
        return m_device->GetTexture(stage, texture);
    }

    // Counts bindings over all stages together. Unbinding with a null texture counts too.
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override
    {
        ++texture_calls;
        return m_device->SetTexture(stage, texture);
    }

    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override
    {
        return m_device->GetTextureStageState(stage, type, value);
    }

    // One counter serves all stages and state types; the values themselves are not kept.
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        ++stage_state_calls;
        return m_device->SetTextureStageState(stage, type, value);
    }

    HRESULT ValidateDevice(DWORD* passes) override
    {
        return m_device->ValidateDevice(passes);
    }

    // The four Draw methods share draw_calls, so a test sees how many draws were issued but not
    // which kind. ProcessVertices is left out of the count.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override
    {
        ++draw_calls;
        return m_device->DrawPrimitive(type, start_vertex, primitive_count);
    }

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT start_index, UINT primitive_count) override
    {
        ++draw_calls;
        return m_device->DrawIndexedPrimitive(type, min_index, vertex_count, start_index, primitive_count);
    }

    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride) override
    {
        ++draw_calls;
        return m_device->DrawPrimitiveUP(type, primitive_count, vertices, stride);
    }

    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT primitive_count, const void* indices, D3DFORMAT index_format, const void* vertices, UINT stride) override
    {
        ++draw_calls;
        return m_device->DrawIndexedPrimitiveUP(type, min_index, vertex_count, primitive_count, indices, index_format, vertices, stride);
    }

    HRESULT ProcessVertices(UINT source_start, UINT destination_index, UINT vertex_count, IDirect3DVertexBuffer8* destination, DWORD flags) override
    {
        return m_device->ProcessVertices(source_start, destination_index, vertex_count, destination, flags);
    }

    HRESULT SetVertexShader(DWORD handle) override
    {
        return m_device->SetVertexShader(handle);
    }

    HRESULT GetVertexShader(DWORD* handle) override
    {
        return m_device->GetVertexShader(handle);
    }

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        return m_device->SetStreamSource(stream, buffer, stride);
    }

    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override
    {
        return m_device->GetStreamSource(stream, buffer, stride);
    }

    // Counts each binding, also when the same buffer is set again, so redundant bindings show up
    // in index_bindings.
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex_index) override
    {
        ++index_bindings;
        return m_device->SetIndices(buffer, base_vertex_index);
    }

    HRESULT GetIndices(IDirect3DIndexBuffer8** buffer, UINT* base_vertex_index) override
    {
        return m_device->GetIndices(buffer, base_vertex_index);
    }

    // The counters start at zero and no method sets them back. To measure one step, a test either
    // assigns zero beforehand or compares the values before and after.
    int render_state_calls = 0;
    int draw_calls = 0;
    int texture_calls = 0;
    int index_bindings = 0;
    int applied_blocks = 0;
    // Values passed for D3DRS_ZBIAS, oldest first; the list grows until the test clears it.
    std::vector<DWORD> depth_biases;
    int stage_state_calls = 0;
    int render_state_reads = 0;
    bool fail_render_target = false;

private:
    // Private so that the object cannot live on the stack or be deleted from outside; Release is
    // the one place that destroys it.
    ~ForwardingDevice() = default;

    // Holds one reference from the constructor until the last Release, so it is valid for as long
    // as any method may be called.
    IDirect3DDevice8* m_device;
    // Starts at 1 for the creator, so one Release without any AddRef destroys the object.
    std::atomic<ULONG> m_references { 1 };
};

} // namespace yarro3d_test
