#pragma once

// The device. Calls from any thread are serialised by one lock; the device
// state lives here, and what needs GL (draws, clears, uploads, read-backs,
// presents) goes to the GL thread in call order. Only calls that return what
// GL holds (locks of drawn-into surfaces, copies from them) and Present (two
// frames of lag at most) wait for the GL thread. No task waits for the lock, so
// a thread blocked in the device never holds up another that waits for it.

#include "platform/d3d8/backend.h"
#include "platform/d3d8/frame_capture.h"
#include "platform/d3d8/gl_thread.h"
#include "platform/d3d8/objects.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace d3d8 {

class Direct3D;

class Device final : public IDirect3DDevice8 {
public:
    /// Makes a device; null with the reason in error when GL is not usable.
    static Device* create(Direct3D& direct3d, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                          const D3DPRESENT_PARAMETERS& parameters, HRESULT& result);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDirect3D(IDirect3D8** direct3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present(const RECT* source, const RECT* destination, HWND override_window,
                    const RGNDATA* dirty_region) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                               BOOL lockable, IDirect3DSurface8** surface) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                      IDirect3DSurface8** surface) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override;
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* source_rects, UINT count, IDirect3DSurface8* destination,
                      const POINT* destination_points) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override;
    HRESULT SetRenderTarget(IDirect3DSurface8* render_target, IDirect3DSurface8* depth_stencil) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** render_target) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth_stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(DWORD* token) override;
    HRESULT ApplyStateBlock(DWORD token) override;
    HRESULT CaptureStateBlock(DWORD token) override;
    HRESULT DeleteStateBlock(DWORD token) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count, UINT primitive_count,
                                   const void* indices, D3DFORMAT index_format, const void* vertices,
                                   UINT stride) override;
    HRESULT ProcessVertices(UINT source_start, UINT destination_index, UINT vertex_count,
                            IDirect3DVertexBuffer8* destination, DWORD flags) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT GetVertexShader(DWORD* handle) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex_index) override;
    HRESULT GetIndices(IDirect3DIndexBuffer8** buffer, UINT* base_vertex_index) override;

    HRESULT lose();
    HRESULT allow_reset();

    /// See shown_vertex_shader (device_state.h).
    const std::atomic<DWORD>& shown_vertex_shader() const { return m_shown_vertex_shader; }

    // For the resources.
    std::recursive_mutex& mutex() { return m_mutex; }
    const std::shared_ptr<Garbage>& garbage() const { return m_garbage; }
    void hold();    // a resource keeps the device object alive
    void release(); // ... and lets it go
    void track(Losable& resource);
    void untrack(Losable& resource);
    /// Whether X8R8G8B8 textures can be sent as their memory holds them.
    bool texture_swizzle() const { return m_texture_swizzle; }
    /// Sends pixels of a rectangle to a GL image; caller holds the lock. A
    /// texture of a bgra or bgrx layout reads them from the store itself, on
    /// the GL thread: the number returned (0 for a copy sent) is the upload's,
    /// to wait for before the rectangle's bytes change or go.
    std::uint64_t upload(const ColorImage& image, PixelStore& store, const RECT& rect);
    /// Waits until the GL thread has read the store for the upload of that number.
    void wait_for_upload(std::uint64_t upload);
    /// Whether the GL thread has read the store for the upload of that number.
    bool uploaded(std::uint64_t upload) const { return m_uploads_done.load(std::memory_order_acquire) >= upload; }
    /// Hands bytes that uploads posted so far may still read to the GL
    /// thread, which lets them go after those uploads.
    void release_after_uploads(PixelStore::Bytes bytes);
    /// Reads a rectangle of a GL image into the store; caller holds the lock.
    void read_back(const ColorImage& image, PixelStore& store, const RECT& rect);
    /// Copies a rectangle of one GL image to a point of another; caller holds the lock.
    void copy(const ColorImage& from, const RECT& rect, const ColorImage& to, POINT at);
    /// Sends a range of a buffer's bytes to GL; the GL thread reads them there.
    void upload(const std::shared_ptr<GLBufferObject>& buffer, const std::shared_ptr<BufferObject::Block>& block,
                UINT offset, UINT size);

private:
    struct LightSlot {
        D3DLIGHT8 light;
        bool enabled = false;
    };

    /// The settings a state block holds: which ones, and their values.
    struct StateBlock {
        std::bitset<D3D8_RENDERSTATE_COUNT> render_state_mask;
        DWORD render_states[D3D8_RENDERSTATE_COUNT] = {};
        std::bitset<D3D8_STAGE_COUNT * D3D8_STAGESTATE_COUNT> stage_state_mask;
        DWORD stage_states[D3D8_STAGE_COUNT][D3D8_STAGESTATE_COUNT] = {};
        std::map<DWORD, D3DMATRIX> transforms;
        std::optional<D3DMATERIAL8> material;
        std::map<DWORD, D3DLIGHT8> lights;
        std::map<DWORD, bool> light_enables;
        bool all_lights = false; // capture every light the device knows
        std::bitset<D3D8_STAGE_COUNT> texture_mask;
        ComPtr<IDirect3DBaseTexture8> textures[D3D8_STAGE_COUNT];
        std::optional<D3DVIEWPORT8> viewport;
        bool stream = false;
        ComPtr<IDirect3DVertexBuffer8> stream_buffer;
        UINT stream_stride = 0;
        bool indices = false;
        ComPtr<IDirect3DIndexBuffer8> index_buffer;
        UINT base_vertex = 0;
        std::optional<DWORD> vertex_shader;
        /// The render and stage states of the masks, listed once the block is
        /// made (its masks never change after), so that applying a block of a
        /// few states looks at those states only.
        std::vector<std::uint16_t> render_list;
        std::vector<std::uint16_t> stage_list;

        /// Lists the states of the masks; called when the block is stored.
        void seal();
    };

    Device(Direct3D& direct3d, D3DDEVTYPE type, HWND window, DWORD behavior);
    ~Device();

    HRESULT start(std::unique_ptr<win32::GLContext> context, const D3DPRESENT_PARAMETERS& parameters);
    HRESULT make_swap_chain(const D3DPRESENT_PARAMETERS& parameters);
    void reset_state();
    void shut_down();
    /// Waits until at most frames presented frames are still on their way.
    void wait_for_presents(std::size_t frames);
    bool recording() const { return m_recording.has_value(); }

    // Setters shared by the public calls and state blocks (no recording).
    void set_render_state(DWORD state, DWORD value);
    void set_stage_state(DWORD stage, DWORD type, DWORD value);
    HRESULT set_transform(DWORD state, const D3DMATRIX& matrix);
    void set_material(const D3DMATERIAL8& material);
    void set_light(DWORD index, const D3DLIGHT8& light);
    HRESULT enable_light(DWORD index, bool enable);
    void set_texture(DWORD stage, IDirect3DBaseTexture8* texture);
    void set_viewport(const D3DVIEWPORT8& viewport);
    void set_stream(IDirect3DVertexBuffer8* buffer, UINT stride);
    void set_indices(IDirect3DIndexBuffer8* buffer, UINT base_vertex);
    void set_vertex_shader(DWORD handle);
    void rebuild_lighting();
    void capture(StateBlock& block);
    void apply(const StateBlock& block);
    void fill_state_block(StateBlock& block, D3DSTATEBLOCKTYPE type);

    HRESULT submit_draw(DrawPacket packet);
    HRESULT check_stream(UINT first_vertex, UINT vertices) const;
    const D3DMATRIX* transform_slot(DWORD state) const;

    Direct3D& m_direct3d;
    const D3DDEVTYPE m_type;
    const HWND m_focus_window;
    const DWORD m_behavior;
    std::atomic<ULONG> m_references { 1 };
    std::atomic<ULONG> m_holders { 1 }; // the application's references count as one
    std::recursive_mutex m_mutex;
    std::shared_ptr<Garbage> m_garbage = std::make_shared<Garbage>();
    /// Converted pixels the GL thread has sent, kept for the next uploads, so
    /// a picture loaded every frame does not map fresh memory for each copy.
    struct UploadBlocks {
        std::mutex mutex;
        std::vector<std::vector<BYTE>> free;
        std::size_t free_bytes = 0; // capacity of the free blocks
    };
    std::shared_ptr<UploadBlocks> m_picture_blocks = std::make_shared<UploadBlocks>();
    std::unique_ptr<GLThread> m_gl;
    bool m_texture_swizzle = false;
    // Uploads read from the stores on the GL thread: the last number given
    // (under the lock) and the last one done (the GL thread runs them in order).
    std::uint64_t m_uploads_posted = 0;
    std::atomic<std::uint64_t> m_uploads_done { 0 };
    FrameCapture m_capture; // the frames that the environment asks to be written
    FrameTimes m_frame_times; // the presentation times that the environment asks to be written

    D3DPRESENT_PARAMETERS m_parameters = {};
    enum class Loss { none, lost, not_reset } m_loss = Loss::none;
    bool m_in_scene = false;
    std::deque<std::future<void>> m_presents; // frames on their way to the window, oldest first
    std::set<Losable*> m_default_pool;

    ComPtr<Surface> m_back_buffer;
    ComPtr<Surface> m_auto_depth;

    // The state.
    StateTable<RenderStateGroup> m_render_states;
    StateTable<StageStateGroup> m_stage_states;
    std::shared_ptr<TransformGroup> m_transforms;
    std::shared_ptr<LightingGroup> m_lighting;
    std::shared_ptr<BindingGroup> m_bindings;
    D3DMATERIAL8 m_material = {};
    std::map<DWORD, LightSlot> m_lights;
    ComPtr<IDirect3DBaseTexture8> m_textures[D3D8_STAGE_COUNT];
    ComPtr<IDirect3DVertexBuffer8> m_stream;
    ComPtr<IDirect3DIndexBuffer8> m_indices;
    ComPtr<Surface> m_render_target;
    ComPtr<Surface> m_depth_stencil;
    DWORD m_vertex_shader = 0;
    /// m_vertex_shader, or D3DFVF_RESERVED0 while a block is recorded.
    std::atomic<DWORD> m_shown_vertex_shader { 0 };

    std::map<DWORD, StateBlock> m_state_blocks;
    DWORD m_next_token = 1;
    std::optional<StateBlock> m_recording;
};

}
