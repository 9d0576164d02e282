/*
 * Implements a Direct3D 8 device on top of OpenGL: calls are checked and kept as state on the
 * caller's thread, while the GL work is posted as tasks to one GL thread. State lives in groups
 * held by shared pointers; a draw or clear puts the current groups into a packet and posts it.
 * Between BeginStateBlock and EndStateBlock, render states, textures, transforms and the like go
 * into the block being recorded and leave the device as it is. One mutex guards the state and is
 * taken again by nested calls. A lost device drops its draws until Reset rebuilds swap chain and
 * state.
 */
#include "platform/d3d8/device.h"

#include "platform/d3d8/device_state.h"
#include "platform/d3d8/direct3d.h"
#include "platform/d3d8/format.h"
#include "platform/d3d8/resource_scope.h"
#include "platform/win32/debugapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace d3d8 {
namespace {

// Every call is an error boundary: nothing thrown inside leaves it.
template <class Body>
HRESULT guarded(Body&& body) noexcept
{
    // bad_alloc is caught first because it derives from std::exception: the other way round,
    // running out of memory would be reported as an internal driver error. The text of other
    // exceptions goes to the debug output, as the caller gets just a code.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        OutputDebugStringA((std::string("d3d8: ") + e.what() + "\n").c_str());
        return D3DERR_DRIVERINTERNALERROR;
    } catch (...) {
        return D3DERR_DRIVERINTERNALERROR;
    }
}

// The render states that a D3DSBT_ALL block takes in. fill_state_block marks exactly these, so a
// state missing here is neither captured nor put back by such a block, though SetRenderState still
// accepts it if its index is below D3D8_RENDERSTATE_COUNT.
constexpr DWORD k_render_states[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_LINEPATTERN, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_CULLMODE, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_ZVISIBLE,
    D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_EDGEANTIALIAS,
    D3DRS_ZBIAS, D3DRS_RANGEFOGENABLE, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR, D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5,
    D3DRS_WRAP6, D3DRS_WRAP7, D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_AMBIENT, D3DRS_FOGVERTEXMODE,
    D3DRS_COLORVERTEX, D3DRS_LOCALVIEWER, D3DRS_NORMALIZENORMALS, D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE, D3DRS_SOFTWAREVERTEXPROCESSING, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN,
    D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C,
    D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK, D3DRS_PATCHEDGESTYLE, D3DRS_PATCHSEGMENTS,
    D3DRS_DEBUGMONITORTOKEN, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_COLORWRITEENABLE,
    D3DRS_TWEENFACTOR, D3DRS_BLENDOP,
};

// The render states of the pixel pipeline, and of the vertex pipeline, that
// pixel-state and vertex-state blocks capture.
constexpr DWORD k_pixel_render_states[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_LINEPATTERN, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_EDGEANTIALIAS,
    D3DRS_ALPHABLENDENABLE, D3DRS_ZBIAS, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR, D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5,
    D3DRS_WRAP6, D3DRS_WRAP7, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP,
};
// Some states, such as D3DRS_SHADEMODE and the fog start, end and density, stand in both lists, so
// a pixel-state block and a vertex-state block each restore them.
constexpr DWORD k_vertex_render_states[] = {
    D3DRS_SHADEMODE, D3DRS_SPECULARENABLE, D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX,
    D3DRS_FOGVERTEXMODE, D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_NORMALIZENORMALS, D3DRS_LOCALVIEWER,
    D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_SOFTWAREVERTEXPROCESSING,
    D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSCALE_A,
    D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE, D3DRS_PATCHSEGMENTS, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE,
    D3DRS_TWEENFACTOR,
};
// Of the stage states, a vertex-state block takes just these two; a pixel-state block takes all
// that valid_stage_state accepts, these included.
constexpr DWORD k_vertex_stage_states[] = { D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS };
// Each entry must have a matrix in matrix_slot: capture dereferences the slot of each transform in
// a block without a null check.
constexpr DWORD k_transforms[] = {
    D3DTS_VIEW,     D3DTS_PROJECTION, D3DTS_TEXTURE0, D3DTS_TEXTURE1, D3DTS_TEXTURE2, D3DTS_TEXTURE3,
    D3DTS_TEXTURE4, D3DTS_TEXTURE5,   D3DTS_TEXTURE6, D3DTS_TEXTURE7, D3DTS_WORLD,
};

// Tells fill_state_block which indices below D3D8_STAGESTATE_COUNT name a stage state; 12 lies
// within the range but counts as none.
bool valid_stage_state(DWORD type) { return type >= D3DTSS_COLOROP && type <= D3DTSS_RESULTARG && type != 12; }

// The operation and argument states: a value of -1 (what readers of effect
// files give for a word they do not know) names none and is ignored.
bool ignored_stage_value(DWORD type, DWORD value)
{
    // For other states 0xFFFFFFFF can be a real value: as D3DTSS_BORDERCOLOR it is opaque white.
    if (value != 0xFFFFFFFF)
        return false;
    switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
        return true;
    default:
        return false;
    }
}

// Presented frames that may still be on their way to the window.
constexpr std::size_t k_frames_ahead = 2;

bool valid_primitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

// Checks presentation parameters and fills in what they leave to the device.
HRESULT check_parameters(D3DPRESENT_PARAMETERS& p, UINT default_width, UINT default_height)
{
    // One back buffer at most, no multisampling and a swap effect within the known range: anything
    // else is refused before a field is changed.
    if (p.BackBufferCount > 1 || p.MultiSampleType != D3DMULTISAMPLE_NONE || p.SwapEffect < D3DSWAPEFFECT_DISCARD ||
        p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
        return D3DERR_INVALIDCALL;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    // A size of 0 takes the caller's default: 640 x 480 when the device is made, the current back
    // buffer size on Reset. A request for 0 x 600 at creation thus becomes 640 x 600. The size
    // limit is tested afterwards, so it covers the defaults too.
    if (p.BackBufferWidth == 0)
        p.BackBufferWidth = default_width;
    if (p.BackBufferHeight == 0)
        p.BackBufferHeight = default_height;
    if (p.BackBufferWidth > k_max_texture_size || p.BackBufferHeight > k_max_texture_size)
        return D3DERR_INVALIDCALL;
    const FormatInfo* back_buffer = format_info(p.BackBufferFormat);
    if (!back_buffer || !back_buffer->render_target)
        return D3DERR_INVALIDCALL;
    // In a window the back buffer must have the desktop's format, with A8R8G8B8 let through as
    // well. Full screen, any render target format will do.
    if (p.Windowed && p.BackBufferFormat != desktop_mode().Format && p.BackBufferFormat != D3DFMT_A8R8G8B8)
        return D3DERR_INVALIDCALL;
    // AutoDepthStencilFormat counts only when the device is to make the depth buffer; otherwise
    // its value is not looked at.
    if (p.EnableAutoDepthStencil) {
        const FormatInfo* depth = format_info(p.AutoDepthStencilFormat);
        if (!depth || !depth->depth)
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Takes a private copy of the caller's memory, since the GL thread may read a packet after the
// draw call has returned.
std::vector<BYTE> copy_bytes(const void* data, std::size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

// Scans count indices for the highest one, from which the draw calls work out how many vertices
// they need. For the indices 0, 1, 2, 2, 1, 3 it returns 3, hence four vertices. The data must
// hold count * 4 bytes when wide and count * 2 otherwise; a count of 0 returns 0.
UINT largest_index(const BYTE* data, UINT count, bool wide)
{
    UINT largest = 0;
    for (UINT i = 0; i < count; ++i) {
        UINT value;
        if (wide) {
            // memcpy reads the index without needing an aligned address, which a byte pointer does
            // not promise.
            std::uint32_t v;
            std::memcpy(&v, data + i * 4, 4);
            value = v;
        } else {
            std::uint16_t v;
            std::memcpy(&v, data + i * 2, 2);
            value = v;
        }
        largest = std::max(largest, value);
    }
    return largest;
}

// What an index gets when it is enabled before SetLight has described it: a white directional
// light shining along +z, with the fields not named here zero.
D3DLIGHT8 default_light()
{
    D3DLIGHT8 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = { 1.0f, 1.0f, 1.0f, 0.0f };
    light.Direction = { 0.0f, 0.0f, 1.0f };
    return light;
}

}

// Creation and lifetime.

Device::Device(Direct3D& direct3d, D3DDEVTYPE type, HWND window, DWORD behavior)
    : m_direct3d(direct3d)
    , m_type(type)
    , m_focus_window(window)
    , m_behavior(behavior)
{
    // Paired with the Release at the end of the destructor, so the Direct3D object outlives the
    // device.
    m_direct3d.AddRef();
}

// Runs when the last holder lets go, which may be after the last public Release. The state groups
// go before m_gl because the bindings refer to GL textures and buffers, which are given up while
// the GL thread still exists. The reference on the Direct3D object goes last, as it may be the one
// that keeps it alive.
Device::~Device()
{
    m_capture.write_latest();
    m_render_states.reset(nullptr);
    m_stage_states.reset(nullptr);
    m_transforms.reset();
    m_lighting.reset();
    m_bindings.reset();
    m_gl.reset();
    m_direct3d.Release();
}

// Makes a device in two steps, so that the second can fail with a result: the constructor stores
// its arguments, then start brings up the GL thread, the swap chain and the default state. On
// failure the return is null and result holds the reason. The caller's parameters are not changed,
// as the defaults are filled into the copy p.
Device* Device::create(Direct3D& direct3d, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                       const D3DPRESENT_PARAMETERS& parameters, HRESULT& result)
{
    D3DPRESENT_PARAMETERS p = parameters;
    result = check_parameters(p, 640, 480);
    if (FAILED(result))
        return nullptr;
    // The device draws into its window when the window has a GL context of
    // its own (top-level windows do); otherwise off screen.
    const HWND window = p.hDeviceWindow ? p.hDeviceWindow : focus_window;
    std::unique_ptr<win32::GLContext> context = window ? win32::create_gl_context(window) : nullptr;
    if (!context)
        context = win32::create_offscreen_gl_context(static_cast<int>(p.BackBufferWidth),
                                                     static_cast<int>(p.BackBufferHeight));
    if (!context) {
        result = D3DERR_NOTAVAILABLE;
        return nullptr;
    }
    // nothrow, because this line stands outside guarded: a plain new would let bad_alloc escape to
    // the caller.
    Device* device = new (std::nothrow) Device(direct3d, type, focus_window, behavior);
    if (!device) {
        result = E_OUTOFMEMORY;
        return nullptr;
    }
    result = guarded([&] { return device->start(std::move(context), p); });
    if (FAILED(result)) {
        // Release rather than delete: it runs shut_down and then drops the device's own hold, the
        // same way as a normal end.
        device->Release();
        return nullptr;
    }
    return device;
}

// The order matters. The GL thread comes first, as it takes over the context and the later steps
// need it; the swap chain comes before reset_state, which binds the back buffer as render target.
HRESULT Device::start(std::unique_ptr<win32::GLContext> context, const D3DPRESENT_PARAMETERS& parameters)
{
    std::string error;
    m_gl = GLThread::start(std::move(context), m_garbage, error);
    if (!m_gl) {
        OutputDebugStringA(("d3d8: no device: " + error + "\n").c_str());
        return D3DERR_NOTAVAILABLE;
    }
    // call() blocks until the GL thread has answered, so the question is asked once and the answer
    // kept.
    m_texture_swizzle = m_gl->call([](Backend& backend) { return backend.texture_swizzle(); });
    std::lock_guard guard(m_mutex);
    m_parameters = parameters;
    HRESULT result = make_swap_chain(parameters);
    if (FAILED(result))
        return result;
    reset_state();
    return D3D_OK;
}

// Makes the back buffer and, if asked, a depth buffer of the same size. The caller holds the mutex
// and has passed p through check_parameters, so sizes and formats are known to be valid here.
HRESULT Device::make_swap_chain(const D3DPRESENT_PARAMETERS& p)
{
    D3DSURFACE_DESC color {};
    color.Format = p.BackBufferFormat;
    color.Type = D3DRTYPE_SURFACE;
    color.Usage = D3DUSAGE_RENDERTARGET;
    color.Pool = D3DPOOL_DEFAULT;
    color.Width = p.BackBufferWidth;
    color.Height = p.BackBufferHeight;
    color.Size = row_pitch(color.Format, color.Width) * color.Height;
    // A back buffer that keeps its pixels over Present cannot live in the window.
    const bool window = p.SwapEffect != D3DSWAPEFFECT_COPY && p.SwapEffect != D3DSWAPEFFECT_COPY_VSYNC;
    m_back_buffer = ComPtr<Surface>::adopt(new Surface(*this, Surface::Kind::render_target, color, true, window));
    // Without EnableAutoDepthStencil this stays null, and reset_state then binds no depth buffer.
    m_auto_depth.reset();
    if (p.EnableAutoDepthStencil) {
        // Starting from the colour description keeps width, height, pool and type the same;
        // format, usage and size in bytes are the depth buffer's own. The window flag is shared,
        // so both surfaces live in the window or neither does.
        D3DSURFACE_DESC depth = color;
        depth.Format = p.AutoDepthStencilFormat;
        depth.Usage = D3DUSAGE_DEPTHSTENCIL;
        depth.Size = row_pitch(depth.Format, depth.Width) * depth.Height;
        m_auto_depth =
            ComPtr<Surface>::adopt(new Surface(*this, Surface::Kind::depth_stencil, depth, false, window));
    }
    return D3D_OK;
}

// Puts the state back to that of a new device. start and Reset call it with the mutex held, after
// make_swap_chain. It makes new groups rather than editing the old ones, since packets already
// posted may still point to those.
void Device::reset_state()
{
    auto render_states = std::make_shared<RenderStateGroup>();
    // In Direct3D 8 the default of D3DRS_ZENABLE depends on whether the device made a depth
    // buffer, hence the second argument.
    default_render_states(*render_states, m_parameters.EnableAutoDepthStencil != 0);
    m_render_states.reset(std::move(render_states));
    auto stage_states = std::make_shared<StageStateGroup>();
    default_stage_states(*stage_states);
    m_stage_states.reset(std::move(stage_states));
    m_transforms = std::make_shared<TransformGroup>();
    m_transforms->world = m_transforms->view = m_transforms->projection = identity_matrix();
    for (D3DMATRIX& m : m_transforms->texture)
        m = identity_matrix();
    m_material = {};
    m_lights.clear();
    m_lighting = std::make_shared<LightingGroup>();
    for (auto& texture : m_textures)
        texture.reset();
    m_stream.reset();
    m_indices.reset();
    m_vertex_shader = 0;
    // Kept in step with m_vertex_shader for readers that do not take the mutex.
    m_shown_vertex_shader.store(0, std::memory_order_release);
    m_render_target = m_back_buffer;
    m_depth_stencil = m_auto_depth;
    m_bindings = std::make_shared<BindingGroup>();
    m_bindings->color = m_back_buffer->image();
    if (m_auto_depth)
        m_bindings->depth = m_auto_depth->depth();
    m_bindings->viewport = { 0, 0, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, 0.0f, 1.0f };
    // Tokens handed out before a Reset are dead from here on. m_next_token is not set back, so an
    // old token does not come to name a new block.
    m_state_blocks.clear();
    m_recording.reset();
    m_in_scene = false;
}

// Gives up the device's references to bound resources, its own surfaces and the state blocks,
// which hold references too. It runs at the last public Release and in Reset; Reset already holds
// the mutex, so the mutex must let the same thread in twice. Waiting for the presents first means
// that no frame is still on its way when the surfaces go.
void Device::shut_down()
{
    std::lock_guard guard(m_mutex);
    wait_for_presents(0);
    for (auto& texture : m_textures)
        texture.reset();
    m_stream.reset();
    m_indices.reset();
    m_render_target.reset();
    m_depth_stencil.reset();
    m_back_buffer.reset();
    m_auto_depth.reset();
    m_state_blocks.clear();
    m_recording.reset();
}

// Waits, oldest first, until at most the given number of presents is unfinished: 0 drains the
// queue, 2 with three entries waits for one. wait() does not rethrow an exception that a failed
// present stored in its future.
void Device::wait_for_presents(std::size_t frames)
{
    while (m_presents.size() > frames) {
        m_presents.front().wait();
        m_presents.pop_front();
    }
}

HRESULT Device::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice8) {
        AddRef();
        *object = static_cast<IDirect3DDevice8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++m_references; }

// Two counts govern the lifetime. m_references counts the public references; at 0, shut_down lets
// go of the resources and release gives back the device's own hold. The object itself is deleted
// when m_holders reaches 0, so whoever called hold() can still use it after the last public
// Release.
ULONG Device::Release()
{
    const ULONG left = --m_references;
    if (left == 0) {
        shut_down();
        // shut_down has unlocked the mutex by now, which matters because this call may delete the
        // object that contains it.
        release();
    }
    return left;
}

void Device::hold() { ++m_holders; }

void Device::release()
{
    if (--m_holders == 0)
        delete this;
}

// Enters a resource into the set that Reset goes through to make default-pool resources lose their
// contents. The set holds bare pointers, so a resource must call untrack before it is destroyed.
void Device::track(Losable& resource)
{
    std::lock_guard guard(m_mutex);
    m_default_pool.insert(&resource);
}

void Device::untrack(Losable& resource)
{
    std::lock_guard guard(m_mutex);
    m_default_pool.erase(&resource);
}

// Sends a rectangle of pixels in memory to its GL texture and returns a number for
// wait_for_upload. For layouts other than rgba the GL thread reads straight out of store, so the
// rows must stay allocated and unchanged until that number is reached. An rgba texture gets a
// converted copy, so there is nothing to wait for and the return is 0.
std::uint64_t Device::upload(const ColorImage& image, PixelStore& store, const RECT& rect)
{
    if (image.texture->layout != GLTextureObject::Layout::rgba) {
        // No copy: the GL thread reads the rows where they are, and whoever
        // would change them first waits for that.
        struct Done {
            std::atomic<std::uint64_t>* done;
            std::uint64_t upload;
            // Moving hands over the duty to report: the emptied object has a null pointer and its
            // destructor stays silent, so an upload is reported once however often its task is
            // moved.
            Done(Done&& other) noexcept
                : done(std::exchange(other.done, nullptr))
                , upload(other.upload)
            {
            }
            Done(std::atomic<std::uint64_t>* done, std::uint64_t upload)
                : done(done)
                , upload(upload)
            {
            }
            // Run or dropped, the task is done with the rows when it goes.
            ~Done()
            {
                if (!done)
                    return;
                // The release store pairs with the acquire loads in wait_for_upload: whoever sees
                // the number knows that the rows have been read.
                done->store(upload, std::memory_order_release);
                done->notify_all();
            }
        };
        // Numbers rise by one per upload and tasks run in the order they were posted, so reaching
        // a number means that the earlier uploads are done too.
        const std::uint64_t upload = ++m_uploads_posted;
        // A large rectangle (a video's picture) is read at once, while its
        // rows are still in the processor's cache; small ones (glyphs, say)
        // wait for the next batch.
        constexpr long long k_read_at_once = 64 * 1024 / 4;
        // Counted in pixels of four bytes: the bound is 64 * 1024 / 4 = 16384, so 128 x 128 is
        // urgent and 128 x 127 is not. The product is taken in long long to keep it from
        // overflowing.
        const bool urgent = static_cast<long long>(rect.right - rect.left) * (rect.bottom - rect.top) >= k_read_at_once;
        // row_pixels is the length of a stored row, not of the rectangle: with a pitch of 1024
        // bytes it is 256, even for a rectangle 16 pixels wide.
        m_gl->post(
            [texture = image.texture, level = image.level, face = image.face, rect, first = store.at(rect.left, rect.top),
             row_pixels = store.pitch / 4, done = Done(&m_uploads_done, upload)](Backend& backend) {
                backend.upload_bgra(*texture, level, face, rect, first, row_pixels);
            },
            urgent);
        return upload;
    }
    // From here on the rgba layout: the rows are converted on the calling thread into a block
    // taken from a pool, which the GL thread refills when it is done.
    const UINT width = rect.right - rect.left, height = rect.bottom - rect.top;
    std::vector<BYTE> rgba;
    {
        std::lock_guard guard(m_picture_blocks->mutex);
        if (!m_picture_blocks->free.empty()) {
            rgba = std::move(m_picture_blocks->free.back());
            m_picture_blocks->free.pop_back();
            // The block has left the pool, so its bytes leave the count. The move has carried its
            // capacity over.
            m_picture_blocks->free_bytes -= rgba.capacity();
        }
    }
    // Every byte is written below: a kept block is not cleared first.
    rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // Stored rows lie a pitch apart, converted ones close together: row 2 of a rectangle 16 pixels
    // wide starts at byte 2 * 16 * 4 = 128 of the block.
    for (UINT row = 0; row < height; ++row)
        to_rgba8(store.format, store.at(rect.left, rect.top + row), rgba.data() + row * width * 4, width);
    m_gl->post([texture = image.texture, level = image.level, face = image.face, rect, blocks = m_picture_blocks,
                rgba = std::move(rgba)](Backend& backend) mutable {
        backend.upload(*texture, level, face, rect, rgba.data());
        // The GL thread runs tasks in batches, so several pictures are on
        // their way at once: keep up to a batch of blocks, within a bound.
        constexpr std::size_t kept = 24, kept_bytes = 48u << 20;
        std::lock_guard guard(blocks->mutex);
        // Both bounds apply: blocks of 4 MiB, enough for 1024 x 1024 pixels, reach the byte limit
        // at 12, well before 24. The capacity is added before the move, which would leave nothing
        // to measure. A block that does not fit is freed with the task.
        if (blocks->free.size() < kept && blocks->free_bytes + rgba.capacity() <= kept_bytes) {
            blocks->free_bytes += rgba.capacity();
            blocks->free.push_back(std::move(rgba));
        }
    });
    return 0;
}

void Device::release_after_uploads(PixelStore::Bytes bytes)
{
    // Tasks run in the order they were posted: this one after the uploads.
    m_gl->post([bytes = std::move(bytes)](Backend&) { }, true);
}

// Blocks until the GL thread has finished with the rows of the given upload; 0 returns at once.
// The flush is there because a small upload is posted as not urgent and may still be waiting for
// its batch.
void Device::wait_for_upload(std::uint64_t upload)
{
    if (m_uploads_done.load(std::memory_order_acquire) >= upload)
        return;
    m_gl->flush();
    // wait returns when the count has moved, which may be due to an earlier upload, so the count
    // is read and compared again.
    for (std::uint64_t done; (done = m_uploads_done.load(std::memory_order_acquire)) < upload;)
        m_uploads_done.wait(done, std::memory_order_acquire);
}

// Posted and not waited for. It runs after the uploads posted before it, so it copies what they
// wrote.
void Device::copy(const ColorImage& from, const RECT& rect, const ColorImage& to, POINT at)
{
    m_gl->post([from, rect, to, at](Backend& backend) { backend.copy(from, rect, to, at); });
}

// The way back from GL to memory, and a slow one: call() waits for the GL thread and for the tasks
// queued ahead. The closely packed RGBA rows are then converted into the format and pitch of the
// store.
void Device::read_back(const ColorImage& image, PixelStore& store, const RECT& rect)
{
    const std::vector<BYTE> rgba = m_gl->call([&](Backend& backend) { return backend.read(image, rect); });
    const UINT width = rect.right - rect.left, height = rect.bottom - rect.top;
    for (UINT row = 0; row < height; ++row)
        from_rgba8(store.format, rgba.data() + row * width * 4, store.at(rect.left, rect.top + row), width);
}

// Posts the bytes from offset to offset + size of a block to the GL buffer without copying them.
// The task shares the block and is counted in its readers, which shows that the bytes are still to
// be read.
void Device::upload(const std::shared_ptr<GLBufferObject>& buffer, const std::shared_ptr<BufferObject::Block>& block,
                    UINT offset, UINT size)
{
    // The block counts this upload among its readers until the GL thread has
    // read it, or the task goes unrun.
    struct Reading {
        std::shared_ptr<BufferObject::Block> block;
        explicit Reading(std::shared_ptr<BufferObject::Block> read)
            : block(std::move(read))
        {
            // Raised on the posting thread before the task is queued, so that thread cannot find
            // the count too low afterwards.
            block->readers.fetch_add(1, std::memory_order_relaxed);
        }
        // The moved-from object is left with a null block, so its destructor does not count down a
        // second time.
        Reading(Reading&& other) noexcept = default;
        ~Reading()
        {
            // The release order puts the reads of the GL thread before the drop in the count, for
            // a thread that loads it with acquire.
            if (block)
                block->readers.fetch_sub(1, std::memory_order_release);
        }
    };
    m_gl->post([buffer, offset, size, reading = Reading(block)](Backend& backend) {
        backend.upload(*buffer, offset, size, reading.block->bytes.data() + offset);
    });
}

// Device status, reset and presentation.

HRESULT Device::TestCooperativeLevel()
{
    std::lock_guard guard(m_mutex);
    // m_loss goes round in a circle: lose sets lost, allow_reset turns that into not_reset, and
    // Reset brings it back to none.
    switch (m_loss) {
    case Loss::lost:
        return D3DERR_DEVICELOST;
    case Loss::not_reset:
        return D3DERR_DEVICENOTRESET;
    default:
        return D3D_OK;
    }
}

// Declares the device lost, whatever its state. Nothing is freed here: the resources of the
// default pool lose their contents in Reset.
HRESULT Device::lose()
{
    std::lock_guard guard(m_mutex);
    m_loss = Loss::lost;
    return D3D_OK;
}

HRESULT Device::allow_reset()
{
    std::lock_guard guard(m_mutex);
    // Only a lost device moves on; a working one is left alone and the call still succeeds.
    if (m_loss == Loss::lost)
        m_loss = Loss::not_reset;
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D8** direct3d)
{
    if (!direct3d)
        return D3DERR_INVALIDCALL;
    // This reference belongs to the caller, who must release it.
    m_direct3d.AddRef();
    *direct3d = &m_direct3d;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    fill_caps(m_type, *caps);
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    if (!mode)
        return D3DERR_INVALIDCALL;
    std::lock_guard guard(m_mutex);
    // In a window the screen shows the desktop's mode; full screen, the mode follows from the back
    // buffer. A display mode has no alpha, so A8R8G8B8 is reported as X8R8G8B8.
    if (m_parameters.Windowed) {
        *mode = desktop_mode();
    } else {
        *mode = { m_parameters.BackBufferWidth, m_parameters.BackBufferHeight,
                  m_parameters.FullScreen_RefreshRateInHz, m_parameters.BackBufferFormat };
        if (mode->Format == D3DFMT_A8R8G8B8)
            mode->Format = D3DFMT_X8R8G8B8;
    }
    return D3D_OK;
}

// The checks come before anything is torn down, so refused parameters or a device still lost leave
// everything as it was. Then bindings and surfaces are given up, default-pool resources lose their
// contents, and the new surfaces and default state are made. m_loss is cleared last, once all of
// this has worked.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters)
{
    return guarded([&] {
        if (!parameters)
            return D3DERR_INVALIDCALL;
        std::lock_guard guard(m_mutex);
        D3DPRESENT_PARAMETERS p = *parameters;
        // A size of 0 keeps the current back buffer size.
        HRESULT result = check_parameters(p, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight);
        if (FAILED(result))
            return result;
        if (m_loss == Loss::lost)
            return D3DERR_DEVICELOST;
        wait_for_presents(0);
        // Whatever lives in the default pool after this does not survive it.
        shut_down();
        // Goes through a copy of the set, so that a resource which untracks itself in lose() does
        // not upset the loop.
        for (Losable* resource : std::vector<Losable*>(m_default_pool.begin(), m_default_pool.end()))
            resource->lose();
        // The caller's structure gets the parameters back with the defaults filled in.
        m_parameters = p;
        *parameters = p;
        result = make_swap_chain(p);
        if (FAILED(result))
            return result;
        reset_state();
        m_loss = Loss::none;
        return D3D_OK;
    });
}

HRESULT Device::Present(const RECT* source, const RECT* destination, HWND, const RGNDATA*)
{
    // Read back before the lock is taken: the read-back takes it itself.
    if (m_capture.active())
        m_capture.on_present(this);
    if (m_frame_times.active())
        m_frame_times.on_present();
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        // This result is how a caller learns of the loss while drawing, since the draw calls
        // report success in that state.
        if (m_loss != Loss::none)
            return D3DERR_DEVICELOST;
        if (!m_back_buffer)
            return D3DERR_INVALIDCALL;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> presented = done->get_future();
        // The rectangles are copied into the task, because the caller's need not live until the GL
        // thread presents. An empty optional becomes a null pointer again over there.
        const std::optional<RECT> from = source ? std::optional<RECT>(*source) : std::nullopt;
        const std::optional<RECT> to = destination ? std::optional<RECT>(*destination) : std::nullopt;
        m_gl->post(
            [image = m_back_buffer->image(), from, to, done](Backend& backend) {
                // Caught here so that the exception does not leave the task; the future becomes
                // ready either way and ends the wait for this frame.
                try {
                    backend.present(image, from ? &*from : nullptr, to ? &*to : nullptr);
                    done->set_value();
                } catch (...) {
                    done->set_exception(std::current_exception());
                }
            },
            true);
        // Two frames may be under way while the caller builds the next, so
        // that a late wake-up of either thread costs no frame.
        m_presents.push_back(std::move(presented));
        wait_for_presents(k_frames_ahead);
        return D3D_OK;
    });
}

HRESULT Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    std::lock_guard guard(m_mutex);
    *surface = nullptr;
    if (index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !m_back_buffer)
        return D3DERR_INVALIDCALL;
    *surface = m_back_buffer.copy();
    return D3D_OK;
}

// Resource creation. Each resource is counted against the resource scopes of
// the calling thread before it is made.

namespace {

/// The bytes of a chain of levels of width x height pixels, faces times.
std::uint64_t chain_bytes(const FormatInfo& info, UINT width, UINT height, UINT levels, UINT faces)
{
    // A side does not fall below one pixel: 4 x 1 with three levels counts 4 + 2 + 1 = 7 pixels,
    // which makes 28 bytes at four bytes each and 168 for six faces. A format whose bytes field is
    // 0 counts as one byte per pixel. The sum is 64-bit, so large chains do not wrap.
    std::uint64_t bytes = 0;
    for (UINT level = 0; level < levels; ++level)
        bytes += std::uint64_t(std::max(width >> level, 1u)) * std::max(height >> level, 1u) * std::max(info.bytes, 1u);
    return bytes * faces;
}

}

// Checks the request, settles the number of levels, charges the bytes and then makes the texture.
// The out pointer is set to null early, so a failure or an exception leaves no stale pointer with
// the caller. The other resource calls below follow the same steps.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** texture)
{
    return guarded([&] {
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        const FormatInfo* info = format_info(format);
        if (width < 1 || height < 1 || width > k_max_texture_size || height > k_max_texture_size || !info ||
            !info->texture || pool > D3DPOOL_SYSTEMMEM || (usage & D3DUSAGE_DEPTHSTENCIL))
            return D3DERR_INVALIDCALL;
        // A render target must be in the default pool and have a format marked for rendering.
        if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->render_target))
            return D3DERR_INVALIDCALL;
        // Counts the levels down to 1 x 1; the longer side decides. For 256 x 64 the loop goes on
        // while 256 >> chain is not 0 and stops at 9, for the widths 256, 128 and so on to 1. A
        // request for 0 levels means all of them, and one for more than the chain is refused.
        UINT chain = 1;
        while ((width >> chain) || (height >> chain))
            ++chain;
        if (levels == 0)
            levels = chain;
        if (levels > chain)
            return D3DERR_INVALIDCALL;
        // Nothing has been made yet, and a refused charge looks to the caller like a lack of
        // memory.
        if (!ResourceScope::charge(chain_bytes(*info, width, height, levels, 1)))
            return E_OUTOFMEMORY;
        *texture = new Texture(*this, width, height, levels, usage, format, pool);
        return D3D_OK;
    });
}

// Works as CreateTexture does, with one edge length for both sides: an edge of 64 has a chain of 7
// levels, and the charge counts six faces.
HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture8** texture)
{
    return guarded([&] {
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        const FormatInfo* info = format_info(format);
        if (edge < 1 || edge > k_max_texture_size || !info || !info->texture || pool > D3DPOOL_SYSTEMMEM ||
            (usage & D3DUSAGE_DEPTHSTENCIL))
            return D3DERR_INVALIDCALL;
        if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->render_target))
            return D3DERR_INVALIDCALL;
        UINT chain = 1;
        while (edge >> chain)
            ++chain;
        if (levels == 0)
            levels = chain;
        if (levels > chain)
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(chain_bytes(*info, edge, edge, levels, 6)))
            return E_OUTOFMEMORY;
        *texture = new CubeTexture(*this, edge, levels, usage, format, pool);
        return D3D_OK;
    });
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** buffer)
{
    return guarded([&] {
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        // With a vertex format the buffer must hold at least one vertex of it; an fvf of 0 skips
        // this test, as the size of a vertex is then unknown.
        if (length == 0 || pool > D3DPOOL_SYSTEMMEM || (fvf && length < vertex_layout(fvf).stride))
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(length))
            return E_OUTOFMEMORY;
        *buffer = new VertexBuffer(*this, length, usage, fvf, pool);
        return D3D_OK;
    });
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** buffer)
{
    return guarded([&] {
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        // Only the two index formats get through, so the draw calls can take a buffer that is not
        // D3DFMT_INDEX32 to hold 16-bit indices.
        if (length == 0 || pool > D3DPOOL_SYSTEMMEM || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(length))
            return E_OUTOFMEMORY;
        *buffer = new IndexBuffer(*this, length, usage, format, pool);
        return D3D_OK;
    });
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                   BOOL lockable, IDirect3DSurface8** surface)
{
    return guarded([&] {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        const FormatInfo* info = format_info(format);
        if (width < 1 || height < 1 || width > k_max_texture_size || height > k_max_texture_size || !info ||
            !info->render_target || multisample != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(chain_bytes(*info, width, height, 1, 1)))
            return E_OUTOFMEMORY;
        const D3DSURFACE_DESC description = surface_description(format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, width, height);
        *surface = new Surface(*this, Surface::Kind::render_target, description, lockable != 0);
        return D3D_OK;
    });
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, IDirect3DSurface8** surface)
{
    return guarded([&] {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        const FormatInfo* info = format_info(format);
        if (width < 1 || height < 1 || width > k_max_texture_size || height > k_max_texture_size || !info ||
            !info->depth || multisample != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(chain_bytes(*info, width, height, 1, 1)))
            return E_OUTOFMEMORY;
        const D3DSURFACE_DESC description = surface_description(format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, width, height);
        *surface = new Surface(*this, Surface::Kind::depth_stencil, description, false);
        return D3D_OK;
    });
}

HRESULT Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface)
{
    return guarded([&] {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // A surface in system memory takes any known format except a depth one; it needs neither
        // the texture nor the render target mark.
        const FormatInfo* info = format_info(format);
        if (width < 1 || height < 1 || width > k_max_texture_size || height > k_max_texture_size || !info ||
            info->depth)
            return D3DERR_INVALIDCALL;
        if (!ResourceScope::charge(chain_bytes(*info, width, height, 1, 1)))
            return E_OUTOFMEMORY;
        const D3DSURFACE_DESC description = surface_description(format, 0, D3DPOOL_SYSTEMMEM, width, height);
        *surface = new Surface(*this, Surface::Kind::image, description, true);
        return D3D_OK;
    });
}

// Copies rectangles between two surfaces of the same format, first in memory and then in GL. All
// rectangles are checked before the first is copied, so a bad one at the end of the list leaves
// the destination untouched.
HRESULT Device::CopyRects(IDirect3DSurface8* source_interface, const RECT* source_rects, UINT count,
                          IDirect3DSurface8* destination_interface, const POINT* destination_points)
{
    return guarded([&] {
        auto* source = dynamic_cast<Surface*>(source_interface);
        auto* destination = dynamic_cast<Surface*>(destination_interface);
        if (!source || !destination || source == destination)
            return D3DERR_INVALIDCALL;
        std::lock_guard guard(m_mutex);
        const D3DSURFACE_DESC& s = source->description();
        const D3DSURFACE_DESC& d = destination->description();
        if (s.Format != d.Format || source->kind() == Surface::Kind::depth_stencil ||
            destination->kind() == Surface::Kind::depth_stencil || source->lost() || destination->lost())
            return D3DERR_INVALIDCALL;
        const RECT whole { 0, 0, static_cast<LONG>(s.Width), static_cast<LONG>(s.Height) };
        // Without rectangles one copy of the whole source is made, whatever count says.
        if (!source_rects)
            count = 1;
        std::vector<std::pair<RECT, POINT>> copies;
        for (UINT i = 0; i < count; ++i) {
            const RECT r = source_rects ? source_rects[i] : whole;
            // Without points each rectangle lands where it lies in the source: { 10, 20, 30, 40 }
            // goes to (10, 20).
            const POINT at = destination_points ? destination_points[i] : POINT { r.left, r.top };
            const LONG w = r.right - r.left, h = r.bottom - r.top;
            if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || static_cast<UINT>(r.right) > s.Width ||
                static_cast<UINT>(r.bottom) > s.Height || at.x < 0 || at.y < 0 ||
                static_cast<UINT>(at.x + w) > d.Width || static_cast<UINT>(at.y + h) > d.Height)
                return D3DERR_INVALIDCALL;
            copies.emplace_back(r, at);
        }
        destination->settle(nullptr);
        PixelStore& from = source->pixels();
        PixelStore& to = destination->pixels();
        const UINT bytes = format_info(s.Format)->bytes;
        // GL keeps what an X8R8G8B8 texture was sent as it came, the byte
        // that is not alpha included, and reads it as opaque: a copy of it
        // into an image that reads its fourth byte is sent from memory.
        const bool raw_fourth_byte = source->image() && source->image().texture->layout == GLTextureObject::Layout::bgrx;
        // Two bgrx images can therefore be copied inside GL, while a bgrx source with a
        // destination of another layout goes through publish. A destination without an image
        // counts as reading the byte, which makes no difference: it takes the publish path anyway.
        const bool reads_fourth_byte =
            !destination->image() || destination->image().texture->layout != GLTextureObject::Layout::bgrx;
        for (const auto& [r, at] : copies) {
            const LONG w = r.right - r.left, h = r.bottom - r.top;
            // Copied row by row, since the pitches of the two stores may differ.
            for (LONG row = 0; row < h; ++row)
                std::memcpy(to.at(at.x, at.y + row), from.at(r.left, r.top + row), static_cast<std::size_t>(w) * bytes);
            // GL copies what it already holds; else the pixels are sent.
            if (source->gl_holds(r) && destination->image() && !(raw_fourth_byte && reads_fourth_byte)) {
                copy(source->image(), r, destination->image(), at);
                // GL has these pixels from the copy just posted, so they are marked as sent and
                // not published.
                destination->sent(RECT { at.x, at.y, at.x + w, at.y + h });
            } else
                destination->publish(RECT { at.x, at.y, at.x + w, at.y + h });
        }
        return D3D_OK;
    });
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture8* source_interface, IDirect3DBaseTexture8* destination_interface)
{
    return guarded([&] {
        TextureObject* source = texture_object(source_interface);
        TextureObject* destination = texture_object(destination_interface);
        if (!source || !destination || source == destination || source->faces() != destination->faces() ||
            source->format() != destination->format() || source->lost() || destination->lost())
            return D3DERR_INVALIDCALL;
        std::lock_guard guard(m_mutex);
        // Looks for the source level that is as large as the destination's top level. A 256 x 256
        // source and a 64 x 64 destination give first = 2, so destination level n is filled from
        // source level n + 2. If there is no such level, the call fails before anything is
        // written.
        const D3DSURFACE_DESC& top = destination->surface(0, 0).description();
        UINT first = 0;
        while (first < source->levels() && (source->surface(0, first).description().Width != top.Width ||
                                             source->surface(0, first).description().Height != top.Height))
            ++first;
        if (first == source->levels())
            return D3DERR_INVALIDCALL;
        for (UINT face = 0; face < source->faces(); ++face) {
            // Stops at the end of the shorter chain; destination levels beyond the source's last
            // one keep their contents.
            for (UINT level = 0; level < destination->levels() && first + level < source->levels(); ++level) {
                Surface& from = source->surface(face, first + level);
                Surface& to = destination->surface(face, level);
                to.settle(nullptr);
                // The pixels are taken as a whole, without regard to rows, which works because
                // both levels have the same format and size.
                to.pixels().bytes = from.pixels().bytes;
                const D3DSURFACE_DESC& size = to.description();
                to.publish(RECT { 0, 0, static_cast<LONG>(size.Width), static_cast<LONG>(size.Height) });
            }
        }
        return D3D_OK;
    });
}

// Render targets and scenes.

HRESULT Device::SetRenderTarget(IDirect3DSurface8* render_target, IDirect3DSurface8* depth_stencil)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        // Null for the colour surface keeps the present one, while null for the depth surface
        // unbinds it.
        Surface* color = render_target ? dynamic_cast<Surface*>(render_target) : m_render_target.get();
        Surface* depth = depth_stencil ? dynamic_cast<Surface*>(depth_stencil) : nullptr;
        if (!color || color->lost() || !color->image() ||
            !(color->description().Usage & D3DUSAGE_RENDERTARGET))
            return D3DERR_INVALIDCALL;
        // The depth surface must cover the colour surface in both directions: 640 x 480 of depth
        // for a target of 800 x 600 is refused. A non-null pointer that is not a Surface fails
        // here too, as the cast turned it into null.
        if (depth_stencil && (!depth || depth->lost() || depth->kind() != Surface::Kind::depth_stencil ||
                              depth->description().Width < color->description().Width ||
                              depth->description().Height < color->description().Height))
            return D3DERR_INVALIDCALL;
        m_render_target = color;
        m_depth_stencil = depth;
        BindingGroup& bindings = writable(m_bindings);
        bindings.color = color->image();
        bindings.depth = depth ? depth->depth() : DepthImage {};
        // A new target brings a viewport over its whole area, so a caller who wants a smaller one
        // must set it after the target.
        bindings.viewport = { 0, 0, color->description().Width, color->description().Height, 0.0f, 1.0f };
        return D3D_OK;
    });
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** render_target)
{
    if (!render_target)
        return D3DERR_INVALIDCALL;
    std::lock_guard guard(m_mutex);
    *render_target = m_render_target.copy();
    return *render_target ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** depth_stencil)
{
    if (!depth_stencil)
        return D3DERR_INVALIDCALL;
    std::lock_guard guard(m_mutex);
    *depth_stencil = m_depth_stencil.copy();
    return *depth_stencil ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::BeginScene()
{
    std::lock_guard guard(m_mutex);
    // Scenes do not nest. The flag guards just this pairing; the draw calls do not look at it.
    if (m_in_scene)
        return D3DERR_INVALIDCALL;
    m_in_scene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    std::lock_guard guard(m_mutex);
    if (!m_in_scene)
        return D3DERR_INVALIDCALL;
    m_in_scene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        // Wrong arguments are reported on a lost device as well, because the loss is tested after
        // them. Clearing depth without a depth buffer, or stencil without stencil bits, is an
        // error and is not passed over.
        if ((count && !rects) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
            return D3DERR_INVALIDCALL;
        const DepthImage& depth = m_bindings->depth;
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth)
            return D3DERR_INVALIDCALL;
        if ((flags & D3DCLEAR_STENCIL) && depth.stencil_bits == 0)
            return D3DERR_INVALIDCALL;
        if (m_loss != Loss::none || flags == 0)
            return D3D_OK;
        // The packet gets its own copy of the rectangles, as the caller's array need not outlive
        // the call, and a pointer to the present bindings.
        ClearPacket packet;
        packet.bindings = m_bindings;
        if (rects)
            packet.rects.assign(rects, rects + count);
        packet.flags = flags;
        packet.color = color;
        packet.z = z;
        packet.stencil = stencil;
        m_gl->post([packet = std::move(packet)](Backend& backend) { backend.clear(packet); });
        return D3D_OK;
    });
}

// States.

namespace {

// The matrix of a transform state in a group, null for a state without one.
template <class Group>
auto matrix_slot(Group& group, DWORD state) -> decltype(&group.world)
{
    // One switch serves both the const lookup and the writing one: the return type follows the
    // constness of the group.
    switch (state) {
    case D3DTS_VIEW:
        return &group.view;
    case D3DTS_PROJECTION:
        return &group.projection;
    case D3DTS_WORLD:
        return &group.world;
    default:
        // The eight texture matrices lie side by side, so D3DTS_TEXTURE3 gives texture[3].
        if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
            return &group.texture[state - D3DTS_TEXTURE0];
        return nullptr;
    }
}

}

// Looks in the const group, which doubles as the test for a valid state: the group is not made
// writable for a state that has no matrix.
const D3DMATRIX* Device::transform_slot(DWORD state) const { return matrix_slot(std::as_const(*m_transforms), state); }

HRESULT Device::set_transform(DWORD state, const D3DMATRIX& matrix)
{
    if (!transform_slot(state))
        return D3DERR_INVALIDCALL;
    *matrix_slot(writable(m_transforms), state) = matrix;
    return D3D_OK;
}

// The setters that follow have the same shape: lock, check, then either note the value in the
// block being recorded or hand it to the private method that apply uses as well. While recording,
// the device's own value, and so what GetTransform returns, stays as it was.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    std::lock_guard guard(m_mutex);
    if (!matrix || !transform_slot(state))
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->transforms[state] = *matrix;
        return D3D_OK;
    }
    return set_transform(state, *matrix);
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    std::lock_guard guard(m_mutex);
    const D3DMATRIX* slot = transform_slot(state);
    if (!matrix || !slot)
        return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
}

void Device::set_viewport(const D3DVIEWPORT8& viewport) { writable(m_bindings).viewport = viewport; }

HRESULT Device::SetViewport(const D3DVIEWPORT8* viewport)
{
    std::lock_guard guard(m_mutex);
    if (!viewport || !m_render_target)
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& target = m_render_target->description();
    // The viewport must have an area and lie within the target: on a target 640 wide, X = 320 with
    // a Width of 320 fits and X = 321 does not. The depth range must be in order and within 0 to
    // 1.
    if (viewport->Width == 0 || viewport->Height == 0 || viewport->X + viewport->Width > target.Width ||
        viewport->Y + viewport->Height > target.Height || viewport->MinZ < 0.0f || viewport->MaxZ > 1.0f ||
        viewport->MinZ > viewport->MaxZ)
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->viewport = *viewport;
        return D3D_OK;
    }
    set_viewport(*viewport);
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* viewport)
{
    std::lock_guard guard(m_mutex);
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = m_bindings->viewport;
    return D3D_OK;
}

// Rewrites the packed list of lights that a draw takes along. Enabled lights fill the first places
// without gaps, so a place in the group is not the index given to SetLight: with lights 3 and 9
// enabled, they take places 0 and 1 and count is 2. enable_light refuses lights beyond
// k_max_active_lights; the test here also keeps the array within its bounds.
void Device::rebuild_lighting()
{
    LightingGroup& group = writable(m_lighting);
    group.material = m_material;
    group.count = 0;
    for (const auto& [index, slot] : m_lights)
        if (slot.enabled && group.count < k_max_active_lights)
            group.light[group.count++] = slot.light;
}

// Kept twice: m_material answers GetMaterial and fills state blocks, the copy in the group goes to
// the draws.
void Device::set_material(const D3DMATERIAL8& material)
{
    m_material = material;
    writable(m_lighting).material = material;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material)
{
    std::lock_guard guard(m_mutex);
    if (!material)
        return D3DERR_INVALIDCALL;
    if (recording())
        m_recording->material = *material;
    else
        set_material(*material);
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material)
{
    std::lock_guard guard(m_mutex);
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = m_material;
    return D3D_OK;
}

void Device::set_light(DWORD index, const D3DLIGHT8& light)
{
    // operator[] makes the slot on first use, so setting a light also defines its index for
    // GetLight. The packed list holds enabled lights only, so a change to a light that is off
    // needs no rebuild.
    LightSlot& slot = m_lights[index];
    slot.light = light;
    if (slot.enabled)
        rebuild_lighting();
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light)
{
    std::lock_guard guard(m_mutex);
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    if (recording())
        m_recording->lights[index] = *light;
    else
        set_light(index, *light);
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light)
{
    std::lock_guard guard(m_mutex);
    auto it = m_lights.find(index);
    if (!light || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *light = it->second.light;
    return D3D_OK;
}

// Switches a light on or off and repacks the list if that changed something. Switching off an
// index without a slot succeeds and makes none, so GetLightEnable goes on failing for it;
// switching one on makes the slot from default_light.
HRESULT Device::enable_light(DWORD index, bool enable)
{
    auto it = m_lights.find(index);
    if (it == m_lights.end()) {
        if (!enable)
            return D3D_OK;
        it = m_lights.emplace(index, LightSlot { default_light(), false }).first;
    }
    // Saves the rebuild, and also keeps a light that is already on from being refused when all
    // places are taken.
    if (it->second.enabled == enable)
        return D3D_OK;
    if (enable) {
        // The light in question is still off here, so the count covers the others; if they fill
        // all places there is no room for it.
        const auto active = std::count_if(m_lights.begin(), m_lights.end(), [](const auto& entry) {
            return entry.second.enabled;
        });
        if (static_cast<UINT>(active) >= k_max_active_lights)
            return D3DERR_INVALIDCALL;
    }
    it->second.enabled = enable;
    rebuild_lighting();
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    std::lock_guard guard(m_mutex);
    if (recording()) {
        m_recording->light_enables[index] = enable != 0;
        return D3D_OK;
    }
    return enable_light(index, enable != 0);
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    std::lock_guard guard(m_mutex);
    auto it = m_lights.find(index);
    if (!enable || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *enable = it->second.enabled ? TRUE : FALSE;
    return D3D_OK;
}

void Device::set_render_state(DWORD state, DWORD value) { m_render_states.set(state, value); }

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    std::lock_guard guard(m_mutex);
    if (state >= D3D8_RENDERSTATE_COUNT)
        return D3DERR_INVALIDCALL;
    // Recorded even if the device has this value already: the block must hold it for the day it is
    // applied over another one.
    if (recording()) {
        m_recording->render_state_mask.set(state);
        m_recording->render_states[state] = value;
        return D3D_OK;
    }
    // Outside a recording an equal value is dropped, so the state is not marked as changed for
    // nothing.
    if (m_render_states->value[state] != value)
        set_render_state(state, value);
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    std::lock_guard guard(m_mutex);
    if (!value || state >= D3D8_RENDERSTATE_COUNT)
        return D3DERR_INVALIDCALL;
    *value = m_render_states->value[state];
    return D3D_OK;
}

void Device::set_stage_state(DWORD stage, DWORD type, DWORD value)
{
    // Stages lie one after another in a flat index, the same numbering that stage_state_mask and
    // stage_list of a state block use.
    m_stage_states.set(stage * D3D8_STAGESTATE_COUNT + type, value);
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    std::lock_guard guard(m_mutex);
    if (stage >= D3D8_STAGE_COUNT || type >= D3D8_STAGESTATE_COUNT)
        return D3DERR_INVALIDCALL;
    // Tested before the recording branch, so an ignored value does not get into a block either.
    if (ignored_stage_value(type, value))
        return D3D_OK;
    if (recording()) {
        m_recording->stage_state_mask.set(stage * D3D8_STAGESTATE_COUNT + type);
        m_recording->stage_states[stage][type] = value;
        return D3D_OK;
    }
    if (m_stage_states->value[stage][type] != value)
        set_stage_state(stage, type, value);
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    std::lock_guard guard(m_mutex);
    if (!value || stage >= D3D8_STAGE_COUNT || type >= D3D8_STAGESTATE_COUNT)
        return D3DERR_INVALIDCALL;
    *value = m_stage_states->value[stage][type];
    return D3D_OK;
}

void Device::set_texture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    if (m_textures[stage].get() == texture)
        return;
    m_textures[stage] = texture;
    TextureObject* object = texture_object(texture);
    // A lost texture stays bound as far as GetTexture can tell, but the draws get no GL texture
    // for it.
    writable(m_bindings).texture[stage] = object && !object->lost() ? object->gl() : nullptr;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    std::lock_guard guard(m_mutex);
    // Null unbinds the stage; an object that texture_object does not know is refused.
    if (stage >= D3D8_STAGE_COUNT || (texture && !texture_object(texture)))
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->texture_mask.set(stage);
        m_recording->textures[stage] = texture;
        return D3D_OK;
    }
    set_texture(stage, texture);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture)
{
    std::lock_guard guard(m_mutex);
    if (!texture || stage >= D3D8_STAGE_COUNT)
        return D3DERR_INVALIDCALL;
    *texture = m_textures[stage].copy();
    return D3D_OK;
}

void Device::set_stream(IDirect3DVertexBuffer8* buffer, UINT stride)
{
    m_stream = buffer;
    BindingGroup& bindings = writable(m_bindings);
    auto* object = dynamic_cast<VertexBuffer*>(buffer);
    // A lost buffer is still remembered for GetStreamSource while the bindings get none. The
    // stride is not checked here but in check_stream, when a draw shows which vertex format it
    // must fit.
    bindings.vertex_buffer = object && !object->lost() ? object->gl() : nullptr;
    bindings.stride = stride;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    std::lock_guard guard(m_mutex);
    if (stream != 0 || (buffer && !dynamic_cast<VertexBuffer*>(buffer)))
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->stream = true;
        m_recording->stream_buffer = buffer;
        m_recording->stream_stride = stride;
        return D3D_OK;
    }
    set_stream(buffer, stride);
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride)
{
    std::lock_guard guard(m_mutex);
    if (stream != 0 || !buffer || !stride)
        return D3DERR_INVALIDCALL;
    *buffer = m_stream.copy();
    *stride = m_bindings->stride;
    return D3D_OK;
}

void Device::set_indices(IDirect3DIndexBuffer8* buffer, UINT base_vertex)
{
    m_indices = buffer;
    BindingGroup& bindings = writable(m_bindings);
    auto* object = dynamic_cast<IndexBuffer*>(buffer);
    bindings.index_buffer = object && !object->lost() ? object->gl() : nullptr;
    // Without a buffer the format is a mere filler: DrawIndexedPrimitive fails before it would
    // matter.
    bindings.index_format = object ? object->format() : D3DFMT_INDEX16;
    bindings.base_vertex = base_vertex;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT base_vertex)
{
    std::lock_guard guard(m_mutex);
    if (buffer && !dynamic_cast<IndexBuffer*>(buffer))
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->indices = true;
        m_recording->index_buffer = buffer;
        m_recording->base_vertex = base_vertex;
        return D3D_OK;
    }
    set_indices(buffer, base_vertex);
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer8** buffer, UINT* base_vertex)
{
    std::lock_guard guard(m_mutex);
    if (!buffer || !base_vertex)
        return D3DERR_INVALIDCALL;
    *buffer = m_indices.copy();
    *base_vertex = m_bindings->base_vertex;
    return D3D_OK;
}

void Device::set_vertex_shader(DWORD handle)
{
    // The handle is kept in three places: m_vertex_shader for GetVertexShader and state blocks,
    // the atomic for readers without the mutex, and the bindings for drawing. The group is made
    // writable only if its value differs.
    m_vertex_shader = handle;
    if (!recording())
        m_shown_vertex_shader.store(handle, std::memory_order_release);
    if (m_bindings->fvf != handle)
        writable(m_bindings).fvf = handle;
}

HRESULT Device::SetVertexShader(DWORD handle)
{
    std::lock_guard guard(m_mutex);
    // Only flexible vertex formats: programmable shaders are never made here.
    if (handle & D3DFVF_RESERVED0)
        return D3DERR_INVALIDCALL;
    if (recording()) {
        m_recording->vertex_shader = handle;
        return D3D_OK;
    }
    set_vertex_shader(handle);
    return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle)
{
    std::lock_guard guard(m_mutex);
    if (!handle)
        return D3DERR_INVALIDCALL;
    *handle = m_vertex_shader;
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes)
{
    std::lock_guard guard(m_mutex);
    if (!passes)
        return D3DERR_INVALIDCALL;
    *passes = 0;
    // Supported are the operations from D3DTOP_DISABLE to D3DTOP_LERP, without premodulation and
    // the two bump mapping ones.
    auto supported = [](DWORD op) {
        return op >= D3DTOP_DISABLE && op <= D3DTOP_LERP && op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAP &&
               op != D3DTOP_BUMPENVMAPLUMINANCE;
    };
    // The mask takes off modifier bits such as D3DTA_COMPLEMENT, so a complemented argument is
    // judged by its source.
    auto argument = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) <= D3DTA_TEMP; };
    // The first stage whose colour operation is D3DTOP_DISABLE ends the cascade; what the later
    // ones hold does not matter. passes stays 0 on an error and becomes 1 if all active stages can
    // be drawn.
    for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage) {
        const DWORD* ts = m_stage_states->value[stage];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        if (!supported(ts[D3DTSS_COLOROP]))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (!supported(ts[D3DTSS_ALPHAOP]))
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        if (!argument(ts[D3DTSS_COLORARG0]) || !argument(ts[D3DTSS_COLORARG1]) || !argument(ts[D3DTSS_COLORARG2]))
            return D3DERR_UNSUPPORTEDCOLORARG;
        if (!argument(ts[D3DTSS_ALPHAARG0]) || !argument(ts[D3DTSS_ALPHAARG1]) || !argument(ts[D3DTSS_ALPHAARG2]))
            return D3DERR_UNSUPPORTEDALPHAARG;
    }
    *passes = 1;
    return D3D_OK;
}

// Drawing.

HRESULT Device::check_stream(UINT first_vertex, UINT vertices) const
{
    // Tells whether the bound stream can supply the given vertices in the current vertex format.
    // The format must have a position, and the stride must be no smaller than a vertex.
    const VertexLayout layout = vertex_layout(m_bindings->fvf);
    auto* buffer = dynamic_cast<VertexBuffer*>(m_stream.get());
    if (!buffer || buffer->lost() || layout.position < 0 || m_bindings->stride < layout.stride || vertices == 0)
        return D3DERR_INVALIDCALL;
    // The last vertex needs its own size, not a full stride. From vertex 10, four vertices of 24
    // bytes with a stride of 32 end at (10 + 4 - 1) * 32 + 24 = 440. The sum is 64-bit so that
    // large arguments do not wrap, and vertices is at least 1 here, which keeps the - 1 from going
    // below zero.
    const std::uint64_t end =
        (static_cast<std::uint64_t>(first_vertex) + vertices - 1) * m_bindings->stride + layout.stride;
    return end <= buffer->bytes().size() ? D3D_OK : D3DERR_INVALIDCALL;
}

// The common end of the four draw calls, entered with the mutex held. It adds the present state to
// the packet and posts it, after which the GL thread draws from the packet alone.
HRESULT Device::submit_draw(DrawPacket packet)
{
    // A lost device or a missing render target drops the draw and still reports success;
    // TestCooperativeLevel and Present tell of the loss.
    if (m_loss != Loss::none || !m_bindings->color)
        return D3D_OK;
    m_render_states.take(packet.render_states);
    m_stage_states.take(packet.stage_states);
    packet.transforms = m_transforms;
    packet.lighting = m_lighting;
    packet.bindings = m_bindings;
    // The packet is moved into pooled storage, so the task carries a pointer to it and not the
    // packet itself.
    m_gl->post([packet = make_pooled<DrawPacket>(std::move(packet))](Backend& backend) { backend.draw(*packet); });
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        if (!valid_primitive(type))
            return D3DERR_INVALIDCALL;
        // Nothing to draw is a success, even if no usable stream is bound.
        if (primitive_count == 0)
            return D3D_OK;
        // The type decides how many vertices the primitives take: two triangles need 6 as a list
        // and 4 as a strip.
        const UINT vertices = vertex_count(type, primitive_count);
        if (HRESULT result = check_stream(start_vertex, vertices); FAILED(result))
            return result;
        DrawPacket packet;
        packet.type = type;
        packet.start = start_vertex;
        packet.count = vertices;
        return submit_draw(std::move(packet));
    });
}

// The caller's own statement of the vertex range, in the two unnamed parameters, is not used. The
// indices are read instead, so a draw that would reach past the end of the vertex buffer is
// refused here and not found out on the GL thread.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT, UINT, UINT start_index, UINT primitive_count)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        if (!valid_primitive(type))
            return D3DERR_INVALIDCALL;
        if (primitive_count == 0)
            return D3D_OK;
        auto* indices = dynamic_cast<IndexBuffer*>(m_indices.get());
        if (!indices || indices->lost())
            return D3DERR_INVALIDCALL;
        const UINT count = vertex_count(type, primitive_count);
        const bool wide = indices->format() == D3DFMT_INDEX32;
        const UINT size = wide ? 4 : 2;
        // In bytes: a start index of 6 and 6 indices of 16 bits need (6 + 6) * 2 = 24. This must
        // come before the scan below, which reads those very bytes.
        if ((static_cast<std::uint64_t>(start_index) + count) * size > indices->bytes().size())
            return D3DERR_INVALIDCALL;
        const UINT largest = largest_index(indices->bytes().data() + start_index * size, count, wide);
        // Indices count from the base vertex: a base of 100 and a highest index of 7 need 8
        // vertices from vertex 100 on. For an index of 0xFFFFFFFF, largest + 1 wraps to 0, which
        // check_stream refuses.
        if (HRESULT result = check_stream(m_bindings->base_vertex, largest + 1); FAILED(result))
            return result;
        DrawPacket packet;
        packet.type = type;
        packet.start = start_index;
        packet.count = count;
        packet.indexed = true;
        return submit_draw(std::move(packet));
    });
}

// Draws from the caller's memory. The vertices are copied into the packet before the call returns,
// so the caller may reuse the memory at once.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        const VertexLayout layout = vertex_layout(m_bindings->fvf);
        if (!valid_primitive(type) || !vertices || stride < layout.stride || layout.position < 0)
            return D3DERR_INVALIDCALL;
        // Drawing from memory unbinds the vertex and index streams.
        set_stream(nullptr, 0);
        set_indices(nullptr, 0);
        // Placed after the unbinding, so an empty draw leaves the streams unbound too, and before
        // the copy, whose size counts on at least one vertex.
        if (primitive_count == 0)
            return D3D_OK;
        const UINT count = vertex_count(type, primitive_count);
        DrawPacket packet;
        packet.type = type;
        packet.count = count;
        packet.user = true;
        // Copies up to the end of the last vertex, not of its stride: 3 vertices of 24 bytes with
        // a stride of 32 take 2 * 32 + 24 = 88 bytes. A full 3 * 32 could read past the end of the
        // caller's array.
        packet.user_vertices = copy_bytes(vertices, static_cast<std::size_t>(count - 1) * stride + layout.stride);
        packet.user_stride = stride;
        return submit_draw(std::move(packet));
    });
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT, UINT primitive_count, const void* indices,
                                       D3DFORMAT index_format, const void* vertices, UINT stride)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        const VertexLayout layout = vertex_layout(m_bindings->fvf);
        if (!valid_primitive(type) || !vertices || !indices || stride < layout.stride || layout.position < 0 ||
            (index_format != D3DFMT_INDEX16 && index_format != D3DFMT_INDEX32))
            return D3DERR_INVALIDCALL;
        // Unbinds both streams as DrawPrimitiveUP does, which also sets the base vertex to 0.
        set_stream(nullptr, 0);
        set_indices(nullptr, 0);
        if (primitive_count == 0)
            return D3D_OK;
        const UINT count = vertex_count(type, primitive_count);
        const bool wide = index_format == D3DFMT_INDEX32;
        DrawPacket packet;
        packet.type = type;
        packet.count = count;
        packet.indexed = true;
        packet.user = true;
        packet.user_indices = copy_bytes(indices, static_cast<std::size_t>(count) * (wide ? 4 : 2));
        packet.user_index_format = index_format;
        // Scanned in the copy, which is what the GL thread will use, so the vertices copied next
        // fit these indices even if the caller's memory changes meanwhile.
        const UINT largest = largest_index(packet.user_indices.data(), count, wide);
        // Vertices 0 to largest are copied: a highest index of 3 with 20 for both stride and
        // vertex size gives 3 * 20 + 20 = 80 bytes.
        packet.user_vertices = copy_bytes(vertices, static_cast<std::size_t>(largest) * stride + layout.stride);
        packet.user_stride = stride;
        return submit_draw(std::move(packet));
    });
}

// Transforms vertices of the bound stream on the calling thread and writes them with screen
// positions into another buffer. Lighting is not worked out: colours and texture coordinates are
// carried over as they stand. The flags in the last parameter are not used.
HRESULT Device::ProcessVertices(UINT source_start, UINT destination_index, UINT count,
                                IDirect3DVertexBuffer8* destination_interface, DWORD)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        auto* destination = dynamic_cast<VertexBuffer*>(destination_interface);
        D3DVERTEXBUFFER_DESC description {};
        if (!destination || destination->lost() || FAILED(destination->GetDesc(&description)))
            return D3DERR_INVALIDCALL;
        const VertexLayout to = vertex_layout(description.FVF);
        const VertexLayout from = vertex_layout(m_bindings->fvf);
        // The destination format must hold transformed positions and the source format must not.
        // check_stream covers the reads in the loop, the next test the writes.
        if (!to.rhw || from.rhw || count == 0 || FAILED(check_stream(source_start, count)))
            return D3DERR_INVALIDCALL;
        if ((static_cast<std::uint64_t>(destination_index) + count) * to.stride > destination->bytes().size())
            return D3DERR_INVALIDCALL;
        const auto* source = dynamic_cast<VertexBuffer*>(m_stream.get());
        D3DMATRIX m;
        const TransformGroup& t = *m_transforms;
        // The matrices are made for row vectors, so the product world * view * projection applies
        // the world matrix first.
        auto multiply = [](const D3DMATRIX& a, const D3DMATRIX& b) {
            D3DMATRIX r;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                                a.m[i][3] * b.m[3][j];
            return r;
        };
        m = multiply(multiply(t.world, t.view), t.projection);
        const D3DVIEWPORT8& vp = m_bindings->viewport;
        std::vector<BYTE>& written = destination->writable();
        for (UINT i = 0; i < count; ++i) {
            const BYTE* in = source->bytes().data() + static_cast<std::size_t>(source_start + i) * m_bindings->stride;
            BYTE* out = written.data() + static_cast<std::size_t>(destination_index + i) * to.stride;
            float p[3];
            std::memcpy(p, in + from.position, sizeof p);
            float c[4];
            // The position counts as (x, y, z, 1), so the last row of the matrix is added as it
            // is.
            for (int j = 0; j < 4; ++j)
                c[j] = p[0] * m.m[0][j] + p[1] * m.m[1][j] + p[2] * m.m[2][j] + m.m[3][j];
            // A w of 0 cannot be divided by; 1 is used instead, which leaves the coordinates
            // undivided.
            const float rhw = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
            // From clip space to pixels, with y turned over because rows count downwards. In a
            // viewport of 640 x 480 at (0, 0) with depth 0 to 1, the clip position (0.5, 0.5, 0.5,
            // 1) gives x = 1.5 * 640 / 2 = 480, y = 0.5 * 480 / 2 = 120 and z = 0.5.
            const float screen[4] = {
                vp.X + (1.0f + c[0] * rhw) * vp.Width / 2.0f,
                vp.Y + (1.0f - c[1] * rhw) * vp.Height / 2.0f,
                vp.MinZ + c[2] * rhw * (vp.MaxZ - vp.MinZ),
                rhw,
            };
            std::memcpy(out + to.position, screen, sizeof screen);
            // A field that the destination lacks is skipped; one that the source lacks gets the
            // fallback, opaque white for diffuse and 0 for specular.
            auto copy_field = [&](int target, int origin, std::size_t size, DWORD fallback) {
                if (target < 0)
                    return;
                if (origin >= 0)
                    std::memcpy(out + target, in + origin, size);
                else
                    std::memcpy(out + target, &fallback, sizeof fallback);
            };
            copy_field(to.diffuse, from.diffuse, 4, 0xFFFFFFFF);
            copy_field(to.specular, from.specular, 4, 0);
            // Sets that both formats have are copied in the smaller of the two sizes: two floats
            // going into a set of three leave the third as it was. Sets that the source lacks are
            // not written.
            for (UINT set = 0; set < to.texcoord_sets; ++set) {
                if (set < from.texcoord_sets)
                    std::memcpy(out + to.texcoord[set], in + from.texcoord[set],
                                4 * std::min(to.texcoord_size[set], from.texcoord_size[set]));
            }
        }
        destination->publish(destination_index * to.stride, count * to.stride);
        return D3D_OK;
    });
}

// State blocks.

void Device::fill_state_block(StateBlock& block, D3DSTATEBLOCKTYPE type)
{
    // Marks what a block of the given type covers; the values come from capture, which
    // CreateStateBlock calls next. The empty matrices, material and viewport put in here serve as
    // marks too: their presence tells capture to fill them.
    const bool all = type == D3DSBT_ALL;
    const bool pixel = all || type == D3DSBT_PIXELSTATE;
    const bool vertex = all || type == D3DSBT_VERTEXSTATE;
    if (all) {
        for (DWORD state : k_render_states)
            block.render_state_mask.set(state);
    }
    if (pixel && !all)
        for (DWORD state : k_pixel_render_states)
            block.render_state_mask.set(state);
    if (vertex && !all)
        for (DWORD state : k_vertex_render_states)
            block.render_state_mask.set(state);
    for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage) {
        for (DWORD type_index = 0; type_index < D3D8_STAGESTATE_COUNT; ++type_index) {
            if (!valid_stage_state(type_index))
                continue;
            const bool vertex_state = std::find(std::begin(k_vertex_stage_states), std::end(k_vertex_stage_states),
                                                type_index) != std::end(k_vertex_stage_states);
            if (pixel || (vertex && vertex_state))
                block.stage_state_mask.set(stage * D3D8_STAGESTATE_COUNT + type_index);
        }
    }
    // Lights and the vertex format belong to the vertex side. Transforms, material, textures,
    // viewport and the two streams are taken by a D3DSBT_ALL block alone.
    if (vertex) {
        block.all_lights = true;
        block.vertex_shader = m_vertex_shader;
    }
    if (all) {
        for (DWORD state : k_transforms)
            block.transforms[state] = {};
        block.material = D3DMATERIAL8 {};
        block.texture_mask.set();
        block.viewport = D3DVIEWPORT8 {};
        block.stream = true;
        block.indices = true;
    }
}

// Refreshes the values of a block from the device, for just what the block covers. The masks do
// not change, so the lists made by seal still fit after CaptureStateBlock.
void Device::capture(StateBlock& block)
{
    for (DWORD state = 0; state < D3D8_RENDERSTATE_COUNT; ++state)
        if (block.render_state_mask.test(state))
            block.render_states[state] = m_render_states->value[state];
    for (DWORD i = 0; i < D3D8_STAGE_COUNT * D3D8_STAGESTATE_COUNT; ++i)
        if (block.stage_state_mask.test(i))
            block.stage_states[i / D3D8_STAGESTATE_COUNT][i % D3D8_STAGESTATE_COUNT] =
                m_stage_states->value[i / D3D8_STAGESTATE_COUNT][i % D3D8_STAGESTATE_COUNT];
    // The slot is not null: each key comes from k_transforms or was checked by SetTransform when
    // it was recorded.
    for (auto& [state, matrix] : block.transforms)
        matrix = *transform_slot(state);
    if (block.material)
        block.material = m_material;
    // A block for all lights takes the set of lights as it is now, so its list can grow or shrink.
    // A recorded block keeps its own indices; where the device does not know one, the light keeps
    // its recorded value and the enable becomes false.
    if (block.all_lights) {
        block.lights.clear();
        block.light_enables.clear();
        for (const auto& [index, slot] : m_lights) {
            block.lights[index] = slot.light;
            block.light_enables[index] = slot.enabled;
        }
    } else {
        for (auto& [index, light] : block.lights) {
            auto it = m_lights.find(index);
            if (it != m_lights.end())
                light = it->second.light;
        }
        for (auto& [index, enabled] : block.light_enables) {
            auto it = m_lights.find(index);
            enabled = it != m_lights.end() && it->second.enabled;
        }
    }
    for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage)
        if (block.texture_mask.test(stage))
            block.textures[stage] = m_textures[stage];
    if (block.viewport)
        block.viewport = m_bindings->viewport;
    if (block.stream) {
        block.stream_buffer = m_stream;
        block.stream_stride = m_bindings->stride;
    }
    if (block.indices) {
        block.index_buffer = m_indices;
        block.base_vertex = m_bindings->base_vertex;
    }
    if (block.vertex_shader)
        block.vertex_shader = m_vertex_shader;
}

// Turns the masks into lists of the set bits, which apply walks instead of testing each possible
// state. With bits 7 and 27 set, render_list becomes { 7, 27 }. It must run after the last change
// to the masks and before the first apply, which looks at the lists and not at the masks.
void Device::StateBlock::seal()
{
    render_list.clear();
    // _Find_first and _Find_next are libstdc++ extensions of bitset; they return size() when no
    // set bit is left, which ends the loop.
    for (std::size_t state = render_state_mask._Find_first(); state < render_state_mask.size();
         state = render_state_mask._Find_next(state))
        render_list.push_back(static_cast<std::uint16_t>(state));
    stage_list.clear();
    for (std::size_t i = stage_state_mask._Find_first(); i < stage_state_mask.size(); i = stage_state_mask._Find_next(i))
        stage_list.push_back(static_cast<std::uint16_t>(i));
}

void Device::apply(const StateBlock& block)
{
    // Only the states the block holds: a small block applied between draws
    // costs what its states cost.
    for (const std::uint16_t state : block.render_list)
        if (m_render_states->value[state] != block.render_states[state])
            set_render_state(state, block.render_states[state]);
    for (const std::uint16_t i : block.stage_list) {
        const DWORD stage = i / D3D8_STAGESTATE_COUNT;
        const DWORD type = i % D3D8_STAGESTATE_COUNT;
        if (m_stage_states->value[stage][type] != block.stage_states[stage][type])
            set_stage_state(stage, type, block.stage_states[stage][type]);
    }
    for (const auto& [state, matrix] : block.transforms)
        set_transform(state, matrix);
    if (block.material)
        set_material(*block.material);
    // With the lights in place first, enable_light finds the index and need not make up a default
    // light.
    for (const auto& [index, light] : block.lights)
        set_light(index, light);
    for (const auto& [index, enabled] : block.light_enables)
        enable_light(index, enabled);
    for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage)
        if (block.texture_mask.test(stage))
            set_texture(stage, block.textures[stage].get());
    if (block.viewport)
        set_viewport(*block.viewport);
    if (block.stream)
        set_stream(block.stream_buffer.get(), block.stream_stride);
    if (block.indices)
        set_indices(block.index_buffer.get(), block.base_vertex);
    if (block.vertex_shader)
        set_vertex_shader(*block.vertex_shader);
}

HRESULT Device::BeginStateBlock()
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        if (recording())
            return D3DERR_INVALIDCALL;
        m_recording.emplace();
        // Readers without the mutex see this value while a block is recorded. SetVertexShader
        // refuses handles with this bit, so it cannot be taken for a vertex format in use.
        m_shown_vertex_shader.store(D3DFVF_RESERVED0, std::memory_order_release);
        return D3D_OK;
    });
}

HRESULT Device::EndStateBlock(DWORD* token)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        if (!token || !recording())
            return D3DERR_INVALIDCALL;
        *token = m_next_token++;
        // Sealed before it goes into the table, since ApplyStateBlock relies on the lists.
        m_recording->seal();
        m_state_blocks.emplace(*token, std::move(*m_recording));
        m_recording.reset();
        // Back to the handle in force, which the recording has left alone.
        m_shown_vertex_shader.store(m_vertex_shader, std::memory_order_release);
        return D3D_OK;
    });
}

HRESULT Device::ApplyStateBlock(DWORD token)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        auto it = m_state_blocks.find(token);
        if (it == m_state_blocks.end() || recording())
            return D3DERR_INVALIDCALL;
        apply(it->second);
        return D3D_OK;
    });
}

HRESULT Device::CaptureStateBlock(DWORD token)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        auto it = m_state_blocks.find(token);
        if (it == m_state_blocks.end() || recording())
            return D3DERR_INVALIDCALL;
        capture(it->second);
        return D3D_OK;
    });
}

HRESULT Device::DeleteStateBlock(DWORD token)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        // erase returns the number of entries removed, so a token that is unknown or was deleted
        // before is an error.
        if (m_state_blocks.erase(token) == 0)
            return D3DERR_INVALIDCALL;
        return D3D_OK;
    });
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token)
{
    return guarded([&] {
        std::lock_guard guard(m_mutex);
        if (!token || recording() || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE)
            return D3DERR_INVALIDCALL;
        StateBlock block;
        // The marks come first, as capture and seal both go by them. The device's present values
        // are taken at once, unlike in a recording, where they come from the setter calls.
        fill_state_block(block, type);
        capture(block);
        block.seal();
        *token = m_next_token++;
        m_state_blocks.emplace(*token, std::move(block));
        return D3D_OK;
    });
}

}

extern "C" HRESULT KavD3D8LoseDevice(IDirect3DDevice8* device)
{
    // The cast gives null for a null pointer as well as for a device of another class, so both end
    // in D3DERR_INVALIDCALL.
    auto* ours = dynamic_cast<d3d8::Device*>(device);
    return ours ? ours->lose() : D3DERR_INVALIDCALL;
}

extern "C" HRESULT KavD3D8AllowReset(IDirect3DDevice8* device)
{
    // Once KavD3D8LoseDevice has been called, Reset returns D3DERR_DEVICELOST until this call lets
    // it through.
    auto* ours = dynamic_cast<d3d8::Device*>(device);
    return ours ? ours->allow_reset() : D3DERR_INVALIDCALL;
}

namespace d3d8 {

// Gives access to the atomic copy of the vertex shader handle, which can be read without the
// device's mutex. The pointer leads into the device and is valid only as long as the device
// exists; a null or foreign device gives null. While a state block is recorded the value is
// D3DFVF_RESERVED0.
const std::atomic<DWORD>* shown_vertex_shader(IDirect3DDevice8* device)
{
    auto* own = dynamic_cast<Device*>(device);
    return own ? &own->shown_vertex_shader() : nullptr;
}

}
