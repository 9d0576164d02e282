/*
 * Keeps the Direct3D 8 device and the state around drawing: textures, stage operations, effects,
 * lights, state blocks, render targets and the view being drawn. Stage, lighting and depth setters
 * compare with cached values and skip a device call that would change nothing, so code that writes
 * to the device directly must have the caches reset afterwards. A view runs from begin_view, which
 * changes object visibility for the viewport, to end_view, which puts it back. Effects go through
 * apply_effect, which sets the stages first and then, for effects with passes, is called again for
 * each pass. Most device wrappers return D3DERR_INVALIDCALL or do nothing while there is no
 * device.
 */
#include "yarro3d/render/renderer.h"

#include "platform/d3d8/dxerr8.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/oriented_box.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/surface_library.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yarro3d {

namespace {

// Marks a slot of m_state_blocks that holds no block. Slots are emptied with it and not erased, so
// the indices handed out earlier keep their meaning.
constexpr DWORD no_block = 0xFFFFFFFF;

DWORD as_dword(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The three values of one texture stage; op stays 0 when the word names no operation.
struct StageDecoding {
    DWORD arg1;
    DWORD arg2;
    DWORD op;
};

// Each argument takes the first matching bit in the order tested, so bit order in the code is
// priority. The word 0x16 (0x10, 0x4 and 0x2) gives texture as the first argument, diffuse as the
// second, and MODULATE.
StageDecoding decode_color_word(uint32_t word)
{
    StageDecoding d { D3DTA_DIFFUSE, D3DTA_DIFFUSE, 0 };
    if (word & 0x1000)
        d.arg1 = D3DTA_CURRENT;
    else if (word & 0x1)
        d.arg1 = D3DTA_DIFFUSE;
    else if (word & 0x4)
        d.arg1 = D3DTA_TEXTURE;
    else if (word & 0x200)
        d.arg1 = D3DTA_SPECULAR;
    if (word & 0x2)
        d.arg2 = D3DTA_DIFFUSE;
    else if (word & 0x8)
        d.arg2 = D3DTA_TEXTURE;
    else if (word & 0x400)
        d.arg2 = D3DTA_SPECULAR;
    else if (word & 0x4000)
        d.arg2 = D3DTA_TFACTOR;
    else if (word & 0x100)
        d.arg2 = D3DTA_CURRENT;
    const struct {
        uint32_t bit;
        DWORD op;
    } ops[] = { { 0x10, D3DTOP_MODULATE }, { 0x20, D3DTOP_DISABLE }, { 0x40, D3DTOP_SELECTARG1 },
        { 0x80, D3DTOP_SELECTARG2 }, { 0x800, D3DTOP_ADD }, { 0x2000, D3DTOP_BLENDTEXTUREALPHAPM },
        { 0x8000, D3DTOP_DOTPRODUCT3 } };
    // The first table entry whose bit is set wins: a word with both 0x10 and 0x20 modulates and
    // does not disable.
    for (const auto& o : ops) {
        if (word & o.bit) {
            d.op = o.op;
            break;
        }
    }
    return d;
}

// Alpha words know fewer bits than colour words: 0x200, 0x400, 0x800, 0x2000, 0x4000 and 0x8000
// have no effect here. The other bits decode as they do for colour.
StageDecoding decode_alpha_word(uint32_t word)
{
    StageDecoding d { D3DTA_DIFFUSE, D3DTA_DIFFUSE, 0 };
    if (word & 0x1000)
        d.arg1 = D3DTA_CURRENT;
    else if (word & 0x1)
        d.arg1 = D3DTA_DIFFUSE;
    else if (word & 0x4)
        d.arg1 = D3DTA_TEXTURE;
    if (word & 0x2)
        d.arg2 = D3DTA_DIFFUSE;
    else if (word & 0x8)
        d.arg2 = D3DTA_TEXTURE;
    else if (word & 0x100)
        d.arg2 = D3DTA_CURRENT;
    const struct {
        uint32_t bit;
        DWORD op;
    } ops[] = { { 0x10, D3DTOP_MODULATE }, { 0x20, D3DTOP_DISABLE }, { 0x40, D3DTOP_SELECTARG1 },
        { 0x80, D3DTOP_SELECTARG2 } };
    for (const auto& o : ops) {
        if (word & o.bit) {
            d.op = o.op;
            break;
        }
    }
    return d;
}

} // namespace

// No stage value is ever -1, so the first call of each stage setter finds a difference and reaches
// the device.
renderer::renderer()
{
    for (int s = 0; s < stage_count; ++s) {
        m_alpha_blending[s] = m_color_arg1[s] = m_color_arg2[s] = -1;
        m_alpha_arg1[s] = m_alpha_arg2[s] = m_color_op[s] = m_alpha_op[s] = -1;
    }
}

// The render target is put back first, while the device is still held. State blocks are deleted
// through the device and therefore go before its release.
renderer::~renderer()
{
    pop_render_target();
    for (vertex_record& record : m_vertex_records)
        if (record.buffer)
            record.buffer->Release();
    for (index_record& record : m_index_records)
        if (record.buffer)
            record.buffer->Release();
    if (m_device) {
        for (DWORD token : m_state_blocks)
            if (token != no_block)
                m_device->DeleteStateBlock(token);
        m_device->Release();
    }
}

IDirect3DDevice8* renderer::get_device()
{
    return m_device;
}

// Bits per pixel with the unused X bits counted, so X8R8G8B8 gives 32. A format not listed gives
// 0, which callers must not use as a divisor.
int renderer::format_bits(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
        return 16;
    case D3DFMT_R3G3B2:
        return 8;
    default:
        return 0;
    }
}

int renderer::begin_frame_engine()
{
    if (iengine* window = get_iengine())
        window->begin_scene();
    return 1;
}

// Drops the view pointers as well, so the current_*_info getters return null between frames.
// Object visibility is end_view's business and is not touched here.
int renderer::end_frame_engine()
{
    if (iengine* window = get_iengine())
        window->end_scene();
    m_view_scene = nullptr;
    m_view_camera = nullptr;
    m_view_viewport = nullptr;
    return 0;
}

// Function and reference are left as they were when the test is switched off.
void renderer::set_alpha_test(DWORD enable, DWORD function, DWORD reference)
{
    if (!m_device)
        return;
    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, enable);
    if (enable) {
        m_device->SetRenderState(D3DRS_ALPHAFUNC, function);
        m_device->SetRenderState(D3DRS_ALPHAREF, reference);
    }
}

int renderer::render_frame(int value)
{
    if (!begin_frame_engine())
        return 0;
    render_viewports(value);
    end_frame_engine();
    return 1;
}

void renderer::render_viewports(int)
{
    iviewportlibrary* library = get_ivplib();
    if (!library)
        return;
    iviewport* current = library->get_current_viewport();
    if (current)
        current->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
}

// Gets from the interface to the implementing object by way of ibase. An object that is not a
// camera class is passed over without an error.
void renderer::apply_camera(icamera* c)
{
    void* base = nullptr;
    if (!c || !c->query_interface(&iid_ibase, &base) || !base)
        return;
    if (auto* object = dynamic_cast<camera*>(holder_of(static_cast<ibase*>(base))))
        object->apply_transforms();
}

// Makes the view current and applies the viewport's shown or hidden list to the scene. After a
// true return, end_view must run before the objects' own visibility counts again.
bool renderer::begin_view(iscene* scene, iviewport* viewport, icamera* camera)
{
    // Stored before the check, so the current_*_info getters return these arguments even when the
    // call returns false.
    m_view_scene = scene;
    m_view_camera = camera;
    m_view_viewport = viewport;
    if (!scene || !viewport || !camera)
        return false;
    set_viewport_from(viewport);
    viewport->set_camera(camera);
    scene->set_camera(camera);
    apply_camera(camera);
    scene->apply_ambient_light();
    if (m_statistic) {
        m_statistic->faces = 0;
        m_statistic->second_counter = 0;
        m_statistic->index_bindings = 0;
    }
    // Whatever was drawn since the last view may have changed device states, so nothing cached is
    // relied on.
    reset_state_caches();

    const std::vector<ivisibleobject*>& shown = viewport->get_shown_objects();
    const std::vector<ivisibleobject*>& hidden = viewport->get_hidden_objects();
    m_shown.clear();
    m_hidden.clear();
    m_affected.clear();
    // A shown list takes precedence and the hidden list is then ignored. Showing just some objects
    // means hiding the rest, so the whole scene is affected; the first get_all_objects call gives
    // the count for the array that the second one fills.
    if (!shown.empty()) {
        m_shown = shown;
        m_affected.resize(static_cast<size_t>(std::max(scene->get_all_objects(nullptr), 0)));
        if (scene->get_all_objects(&m_affected) < 0)
            m_affected.clear();
    } else if (!hidden.empty()) {
        m_hidden = hidden;
        m_affected = hidden;
    }
    // Recorded before anything is changed. A null object still gets an entry, which keeps this
    // list parallel to m_affected for end_view.
    m_saved_visibility.clear();
    for (ivisibleobject* object : m_affected)
        m_saved_visibility.push_back(object && object->is_visible());
    // Everything is hidden first and the chosen objects shown after that; in the other order the
    // first loop would hide them again.
    if (!m_shown.empty()) {
        for (ivisibleobject* object : m_affected)
            if (object)
                object->set_visible(0);
        for (ivisibleobject* object : m_shown)
            if (object)
                object->set_visible(1);
    } else {
        for (ivisibleobject* object : m_hidden)
            if (object)
                object->set_visible(0);
    }
    return true;
}

// Restores the visibility begin_view recorded, pairing the two lists by index. The lists are
// emptied afterwards, so a second call changes nothing.
void renderer::end_view()
{
    if (!m_shown.empty() || !m_hidden.empty())
        for (size_t i = 0; i < m_affected.size() && i < m_saved_visibility.size(); ++i)
            if (m_affected[i])
                m_affected[i]->set_visible(m_saved_visibility[i] ? 1 : 0);
    m_saved_visibility.clear();
    m_affected.clear();
    m_shown.clear();
    m_hidden.clear();
}

// Unlike end_view alone, this also drops the scene, camera and viewport pointers, for use when
// those objects are about to go away.
void renderer::forget_view()
{
    end_view();
    m_view_scene = nullptr;
    m_view_camera = nullptr;
    m_view_viewport = nullptr;
}

namespace {

constexpr DWORD device_light_count = 8;

} // namespace

// Fills the light slots from 0 and switches off the rest. Three lights use slots 0 to 2 and
// disable 3 to 7; the first entry that yields no light ends the list, even when valid ones follow.
void renderer::set_lights(const std::vector<ilight*>& lights)
{
    if (!m_device)
        return;
    DWORD i = 0;
    for (; i < device_light_count && i < lights.size(); ++i) {
        const light* l = light_of(lights[i]);
        if (!l)
            break;
        m_device->SetLight(i, &l->m_description);
        m_device->LightEnable(i, TRUE);
    }
    // Continues with the i of the loop above, so lights left over from an earlier, longer list do
    // not keep shining.
    for (; i < device_light_count; ++i)
        m_device->LightEnable(i, FALSE);
}

// An id without a light ends the list, as in set_lights: if the second of four ids is missing,
// just the first light is set. Without a library all lights go off.
void renderer::set_lights_by_id(const std::vector<int>& ids)
{
    ilightslibrary* library = current_lights_library();
    std::vector<ilight*> lights;
    for (size_t i = 0; i < ids.size() && i < device_light_count; ++i) {
        ilight* l = library ? library->get_light(ids[i]) : nullptr;
        if (!l)
            break;
        lights.push_back(l);
    }
    set_lights(lights);
}

// While locked, apply_effect returns at once and leaves the device as it is. This is a flag and
// not a counter, so one unlock ends any number of locks.
void renderer::lock_effects()
{
    m_effects_locked = true;
}

// The holder of the lock may have set states past the caches, so they are forgotten and the next
// setters write again.
void renderer::unlock_effects()
{
    m_effects_locked = false;
    reset_state_caches();
}

// Records the device's present values of the states the block contains; apply_state_block later
// sets them again.
HRESULT renderer::capture_state_block(int index)
{
    if (!m_device || index < 0 || index >= static_cast<int>(m_state_blocks.size()))
        return D3DERR_INVALIDCALL;
    return m_device->CaptureStateBlock(m_state_blocks[index]);
}

HRESULT renderer::apply_state_block(int index)
{
    if (!m_device || index < 0 || index >= static_cast<int>(m_state_blocks.size()))
        return D3DERR_INVALIDCALL;
    return m_device->ApplyStateBlock(m_state_blocks[index]);
}

// A slot is added even when creation fails, so the result is always a valid index; has_state_block
// tells whether a block is behind it.
int renderer::create_state_block(D3DSTATEBLOCKTYPE type)
{
    DWORD token = no_block;
    if (!m_device || FAILED(m_device->CreateStateBlock(type, &token)))
        token = no_block;
    m_state_blocks.push_back(token);
    return static_cast<int>(m_state_blocks.size()) - 1;
}

bool renderer::has_state_block(int index) const
{
    return index >= 0 && index < static_cast<int>(m_state_blocks.size()) && m_state_blocks[index] != no_block;
}

// The slot stays and is marked empty. Erasing it would shift the index of every later block.
HRESULT renderer::delete_state_block(int index)
{
    if (!m_device || index < 0 || index >= static_cast<int>(m_state_blocks.size()))
        return D3DERR_INVALIDCALL;
    const HRESULT result = m_device->DeleteStateBlock(m_state_blocks[index]);
    m_state_blocks[index] = no_block;
    return result;
}

// After success, the device records the states set until end_state_block instead of applying them.
bool renderer::begin_state_block()
{
    return m_device && SUCCEEDED(m_device->BeginStateBlock());
}

// On failure no slot is added and index is left unwritten, unlike create_state_block, which takes
// a slot either way.
bool renderer::end_state_block(int* index)
{
    DWORD token = no_block;
    if (!m_device || FAILED(m_device->EndStateBlock(&token)))
        return false;
    m_state_blocks.push_back(token);
    if (index)
        *index = static_cast<int>(m_state_blocks.size()) - 1;
    return true;
}

// The flag lasts until the next reset_state_caches, which clears it; begin_view, unlock_effects
// and set_device all do that.
void renderer::set_effects_disabled(uint8_t disabled)
{
    m_effects_disabled = disabled != 0;
}

void renderer::noop() { }

// Empties the slots but keeps their number, so old indices remain in range and has_state_block
// answers false for them.
void renderer::delete_all_state_blocks()
{
    for (DWORD& token : m_state_blocks) {
        if (m_device && token != no_block)
            m_device->DeleteStateBlock(token);
        token = no_block;
    }
}

HRESULT renderer::set_viewport_from(iviewport* viewport)
{
    if (!m_device || !viewport)
        return D3DERR_INVALIDCALL;
    D3DVIEWPORT8 rect {};
    viewport->get_rect(&rect);
    return m_device->SetViewport(&rect);
}

// Asks whether the default adapter can use the format for textures with its present display mode,
// so the answer can change with that mode. Without a window or its Direct3D object it is false.
bool renderer::is_texture_format_supported(D3DFORMAT format)
{
    engine_window* window = current_engine_window();
    if (!window || !window->direct3d())
        return false;
    D3DDISPLAYMODE mode {};
    if (FAILED(window->direct3d()->GetAdapterDisplayMode(0, &mode)))
        return false;
    return SUCCEEDED(window->direct3d()->CheckDeviceFormat(0, window->device_type(), mode.Format, 0,
        D3DRTYPE_TEXTURE, format));
}

// The wanted format when supported, else A8R8G8B8, else D3DFMT_UNKNOWN. Callers must check for the
// last; picture::load gives up on it.
D3DFORMAT renderer::choose_texture_format(D3DFORMAT format)
{
    if (is_texture_format_supported(format))
        return format;
    if (is_texture_format_supported(D3DFMT_A8R8G8B8))
        return D3DFMT_A8R8G8B8;
    return D3DFMT_UNKNOWN;
}

HRESULT renderer::set_ambient(D3DCOLOR colour)
{
    return m_device ? m_device->SetRenderState(D3DRS_AMBIENT, colour) : D3DERR_INVALIDCALL;
}

HRESULT renderer::update_texture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination)
{
    return m_device ? m_device->UpdateTexture(source, destination) : D3DERR_INVALIDCALL;
}

HRESULT renderer::copy_rects(IDirect3DSurface8* source, const RECT* rects, UINT count,
                             IDirect3DSurface8* destination, const POINT* points)
{
    return m_device ? m_device->CopyRects(source, rects, count, destination, points) : D3DERR_INVALIDCALL;
}

HRESULT renderer::set_point_size(float size)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    // The value 4294967296 (2 to the power of 32) is replaced by a size of 1.
    if (size == 4294967296.0f)
        size = 1.0f;
    return m_device->SetRenderState(D3DRS_POINTSIZE, as_dword(size));
}

// Mode 1 culls clockwise faces and mode 2 counter-clockwise ones; other values are remembered
// without a device call. There is no comparison with the old mode, so every call with 1 or 2
// reaches the device.
void renderer::set_cull(int mode)
{
    m_cull = mode;
    if (!m_device)
        return;
    if (mode == 1)
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    else if (mode == 2)
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Mode 1 is on and mode 2 is off. Any other value is remembered but not sent, and a repeated mode
// is skipped.
void renderer::set_lighting(int mode)
{
    if (mode == m_lighting)
        return;
    if (m_device && (mode == 1 || mode == 2))
        m_device->SetRenderState(D3DRS_LIGHTING, mode == 1 ? TRUE : FALSE);
    m_lighting = mode;
}

// Modes work as in set_lighting, but reset_state_caches does not forget this one. Code that
// changes D3DRS_ZENABLE directly must therefore put it back itself.
void renderer::set_z_enable(int mode)
{
    if (mode == m_depth)
        return;
    if (m_device && (mode == 1 || mode == 2))
        m_device->SetRenderState(D3DRS_ZENABLE, mode == 1 ? D3DZB_TRUE : D3DZB_FALSE);
    m_depth = mode;
}

void renderer::set_vertex_format(DWORD format, DWORD stride)
{
    m_vertex_format = format;
    m_vertex_stride = stride;
}

HRESULT renderer::set_transform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    return m_device ? m_device->SetTransform(type, matrix) : D3DERR_INVALIDCALL;
}

HRESULT renderer::get_transform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    return m_device ? m_device->GetTransform(type, matrix) : D3DERR_INVALIDCALL;
}

// Forgets the bound records and the current effect, so they are bound anew. The stage caches stay
// valid, which makes this lighter than reset_state_caches.
void renderer::begin_frame()
{
    m_bound_vertex_record = -1;
    m_bound_index_record = -1;
    m_current_effect = nullptr;
}

HRESULT renderer::set_material(const D3DMATERIAL8* material)
{
    return m_device ? m_device->SetMaterial(material) : D3DERR_INVALIDCALL;
}

// Works on a copy: the diffuse colour also becomes ambient, specular and emissive, while the
// specular power is kept.
HRESULT renderer::set_material_uniform(D3DMATERIAL8 material)
{
    D3DMATERIAL8 uniform = material;
    uniform.Ambient = uniform.Specular = uniform.Emissive = material.Diffuse;
    return set_material(&uniform);
}

void renderer::set_skip_materials(uint8_t skip)
{
    m_skip_materials = skip ? 1 : 0;
}

// Sends the texture without comparing and records it, so a following set_texture with the same
// texture is skipped. Stage operations and texture coordinates are not touched.
HRESULT renderer::set_texture_raw(IDirect3DBaseTexture8* texture, DWORD stage)
{
    if (stage < stage_count)
        m_bound_texture[stage] = texture;
    return m_device ? m_device->SetTexture(stage, texture) : D3DERR_INVALIDCALL;
}

void renderer::clear_stage(DWORD stage)
{
    if (stage < stage_count)
        m_bound_texture[stage] = nullptr;
    if (m_device)
        m_device->SetTexture(stage, nullptr);
    // The word 0x20 decodes to DISABLE for colour and alpha. For stage 0 the alpha call also turns
    // alpha blending off.
    apply_color_stage(0x20, stage);
    apply_alpha_stage(0x20, stage);
}

// Goes past m_cull, which keeps the mode last given to set_cull.
HRESULT renderer::set_cull_raw(DWORD value)
{
    return m_device ? m_device->SetRenderState(D3DRS_CULLMODE, value) : D3DERR_INVALIDCALL;
}

// Negating _11 flips the picture left to right and _22 top to bottom; the same call again undoes
// it. Flipping one axis reverses the winding of triangles on screen, so the cull mode has to be
// swapped too, while flipping both keeps it.
void renderer::mirror_projection(uint8_t horizontal, uint8_t vertical)
{
    if (!m_device)
        return;
    D3DMATRIX projection {};
    if (FAILED(m_device->GetTransform(D3DTS_PROJECTION, &projection)))
        return;
    if (horizontal)
        projection._11 = -projection._11;
    if (vertical)
        projection._22 = -projection._22;
    m_device->SetTransform(D3DTS_PROJECTION, &projection);
}

void renderer::set_skip_textures(uint8_t skip)
{
    m_skip_textures = skip ? 1 : 0;
}

// The renderer holds its own reference to the device. Null or the device already in use changes
// nothing.
void renderer::set_device(IDirect3DDevice8* device, int, int, int, int)
{
    if (!device || device == m_device)
        return;
    device->AddRef();
    if (m_device) {
        // Tokens of the old device mean nothing to the new one.
        for (DWORD& token : m_state_blocks) {
            if (token != no_block)
                m_device->DeleteStateBlock(token);
            token = no_block;
        }
        m_device->Release();
    }
    m_device = device;
    reset_state_caches();
    // reset_state_caches leaves the depth mode alone, but a new device has its own, so it is
    // forgotten here.
    m_depth = -1;
}

const char* renderer::error_text(HRESULT code)
{
    return DXGetErrorString8A(code);
}

// One value is kept per state, so a second save of the same state overwrites the first and saves
// cannot be nested.
void renderer::save_render_state(DWORD state)
{
    if (m_device && state < 255)
        m_device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &m_saved_render_states[state]);
}

void renderer::set_render_state(DWORD state, DWORD value)
{
    if (m_device)
        m_device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

void renderer::restore_render_state(DWORD state)
{
    if (m_device && state < 255)
        m_device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), m_saved_render_states[state]);
}

iscene* renderer::current_scene_info()
{
    return m_view_scene;
}

icamera* renderer::current_camera_info()
{
    return m_view_camera;
}

iviewport* renderer::current_viewport_info()
{
    return m_view_viewport;
}

// Changes nothing on the device; it makes the setters treat its state as unknown, so they write at
// the next call. It also enables effects again, but does not lift the effect lock.
void renderer::reset_state_caches()
{
    m_bound_vertex_record = -1;
    m_bound_index_record = -1;
    m_effects_disabled = false;
    for (int s = 0; s < stage_count; ++s) {
        m_bound_texture[s] = nullptr;
        m_alpha_blending[s] = m_color_arg1[s] = m_color_arg2[s] = -1;
        m_alpha_arg1[s] = m_alpha_arg2[s] = m_color_op[s] = m_alpha_op[s] = -1;
    }
    m_lighting = -1;
    m_cull = -1;
    // Makes the next apply_effect that sets stages clear every stage after its own up to 7, as any
    // of them may be in use.
    m_last_used_stage = 7;
    m_current_effect = nullptr;
    m_in_multi_pass = false;
    m_pass_index = 0;
}

// The cache is the array for one state type, indexed by stage. There is no range check here; the
// callers reject stages from stage_count up. Without a device the value is still recorded.
void renderer::set_stage_state(DWORD stage, D3DTEXTURESTAGESTATETYPE type, int32_t value, int32_t* cache)
{
    if (cache[stage] == value)
        return;
    if (m_device)
        m_device->SetTextureStageState(stage, type, static_cast<DWORD>(value));
    cache[stage] = value;
}

void renderer::apply_color_stage(uint32_t word, DWORD stage)
{
    if (stage >= stage_count)
        return;
    if ((word & 0x4000) && m_device) {
        // The texture factor carries the direction towards light 0 for dot-product bump maps.
        D3DLIGHT8 light {};
        m_device->GetLight(0, &light);
        CalVector towards(-light.Position.x, -light.Position.y, -light.Position.z);
        const float length = towards.length();
        // A light at the origin has no direction; the vector then stays zero instead of being
        // divided by zero.
        if (length > 0)
            towards /= length;
        m_device->SetRenderState(D3DRS_TEXTUREFACTOR, pack_normal_to_color(towards.x, towards.y, towards.z, 0));
    }
    const StageDecoding d = decode_color_word(word);
    set_stage_state(stage, D3DTSS_COLORARG1, static_cast<int32_t>(d.arg1), m_color_arg1);
    set_stage_state(stage, D3DTSS_COLORARG2, static_cast<int32_t>(d.arg2), m_color_arg2);
    set_stage_state(stage, D3DTSS_COLOROP, static_cast<int32_t>(d.op), m_color_op);
}

// Besides the alpha operation this drives alpha blending, which is one state for the whole device
// and not one per stage.
void renderer::apply_alpha_stage(uint32_t word, DWORD stage)
{
    if (stage >= stage_count)
        return;
    const StageDecoding d = decode_alpha_word(word);
    set_stage_state(stage, D3DTSS_ALPHAARG1, static_cast<int32_t>(d.arg1), m_alpha_arg1);
    set_stage_state(stage, D3DTSS_ALPHAARG2, static_cast<int32_t>(d.arg2), m_alpha_arg2);
    set_stage_state(stage, D3DTSS_ALPHAOP, static_cast<int32_t>(d.op), m_alpha_op);
    // Disabling alpha on stage 0 ends blending; on a higher stage it leaves blending as the lower
    // stages set it.
    if (d.op == D3DTOP_DISABLE) {
        if (stage == 0 && m_alpha_blending[0] != 0) {
            if (m_device)
                m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            m_alpha_blending[0] = 0;
        }
        return;
    }
    // Any operation but DISABLE comes here, including a word without an operation bit. The source
    // is then blended by its alpha: at alpha 0.25 a pixel gets a quarter of the new colour and
    // three quarters of the old.
    if (m_alpha_blending[stage] != 1) {
        if (m_device) {
            m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        m_alpha_blending[stage] = 1;
    }
}

// Phase 1 prepares the device for drawing shadow volumes into the stencil buffer, and phase 2
// returns it to normal drawing. Phase 2 needs a non-null matrix too, although it does not read it;
// otherwise it returns early and effects stay locked.
void renderer::stencil_shadow_states(int phase, const D3DMATRIX* caster_world)
{
    if (!caster_world || !m_device)
        return;
    IDirect3DDevice8* d = m_device;
    if (phase == 1) {
        // Drawing the volume must not let an effect replace the states set below.
        lock_effects();
        set_lighting(2);
        set_cull(1);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_ZBIAS, 1);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        set_transform(D3DTS_WORLD, caster_world);
        // The volume is tested against the scene's depth but leaves no depth itself, so it cannot
        // hide anything drawn later.
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        d->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
        d->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
        d->SetRenderState(D3DRS_STENCILREF, 1);
        d->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
        d->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
        // Each volume pixel that passes the depth test raises the stencil count by one; pixels
        // that fail leave it unchanged.
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // Zero times the source plus one times the destination leaves the colours on screen as
        // they are, so the volume marks just the stencil.
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    } else if (phase == 2) {
        d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        d->SetRenderState(D3DRS_ZBIAS, 0);
        // Most states above were written past the caches, so this also has to reset them, not just
        // lift the lock.
        unlock_effects();
    }
}

// Binds a library texture and sets up stage 0's coordinates for its kind. An id of -1, or a
// missing library, stands for no texture.
int renderer::set_texture(int id, DWORD stage)
{
    IDirect3DBaseTexture8* texture = nullptr;
    int kind = texture_kind_plain;
    if (id != -1 && m_textures) {
        texture = m_textures->get_d3d_texture(id);
        if (texture_record* record = m_textures->get_record(id))
            kind = record->kind;
    }
    if (stage < stage_count && texture == m_bound_texture[stage])
        return 0;
    // Stage 0 without a texture keeps its operations, so untextured geometry can still be drawn
    // with them; a higher stage without one is switched off altogether.
    if (texture || stage == 0) {
        if (m_device)
            m_device->SetTexture(stage, texture);
    } else {
        clear_stage(stage);
    }
    if (stage < stage_count)
        m_bound_texture[stage] = texture;
    if (!m_device)
        return 0;
    // Stage 0's coordinates follow the kind whichever stage took the texture.
    const bool cube = kind == texture_kind_cube;
    // A cube texture is looked up by the camera-space reflection vector, which has three
    // components. Other kinds go back to the vertex's first coordinate set without a transform.
    m_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, cube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : 0);
    m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS,
        cube ? (D3DTTFF_COUNT3 | D3DTTFF_PROJECTED) : D3DTTFF_DISABLE);
    return 0;
}

// Redirects drawing to library surfaces until pop_render_target. Without a surface for depth_id
// the present depth buffer stays in use, and it must then suit the new target's size.
bool renderer::push_render_target(int colour_id, int depth_id)
{
    surface_library* surfaces = current_surface_library();
    if (!m_device || !surfaces)
        return false;
    m_pushed_depth_id = depth_id;
    IDirect3DSurface8* target = nullptr;
    IDirect3DSurface8* depth = nullptr;
    // Both calls add a reference to what they return. These are kept in the saved pair on success
    // and given back on every failing path.
    if (FAILED(m_device->GetRenderTarget(&target)) || FAILED(m_device->GetDepthStencilSurface(&depth))) {
        if (target)
            target->Release();
        if (depth)
            depth->Release();
        return false;
    }
    IDirect3DSurface8* colour = surfaces->get_surface(colour_id);
    IDirect3DSurface8* new_depth = surfaces->get_surface(depth_id);
    const bool set = colour && SUCCEEDED(m_device->SetRenderTarget(colour, new_depth ? new_depth : depth));
    // The device holds its own reference to the surfaces it draws to, so the ones taken from the
    // library can go back at once.
    if (colour)
        surfaces->release_surface_ref(colour_id);
    if (new_depth)
        surfaces->release_surface_ref(depth_id);
    if (!set) {
        target->Release();
        if (depth)
            depth->Release();
        return false;
    }
    // One saved pair: a push over an unpopped one gives the older pair up.
    if (m_saved_target)
        m_saved_target->Release();
    if (m_saved_depth)
        m_saved_depth->Release();
    m_saved_target = target;
    m_saved_depth = depth;
    return true;
}

// Does nothing when no target is saved, so a repeated call or the one in the destructor is
// harmless. The device gets the old pair back before our references to it are dropped.
void renderer::pop_render_target()
{
    if (!m_saved_target)
        return;
    if (m_device)
        m_device->SetRenderTarget(m_saved_target, m_saved_depth);
    m_saved_target->Release();
    if (m_saved_depth)
        m_saved_depth->Release();
    m_saved_target = nullptr;
    m_saved_depth = nullptr;
}

// An index of -1 applies no effect but resets the caches, which also lifts set_effects_disabled.
uint8_t renderer::apply_effect_by_id(int index, int pass)
{
    if (index == -1) {
        reset_state_caches();
        return 0;
    }
    effect_library* library = current_effect_library();
    return apply_effect(library ? library->get_item(index) : nullptr, pass);
}

uint8_t renderer::apply_object_effect(index_record* record, int pass)
{
    if (!record)
        return 0;
    // Set even when apply_effect then declines because effects are locked or disabled.
    m_current_effect = record->record_effect;
    return apply_effect(m_current_effect, pass);
}

uint8_t renderer::apply_record_effect(int index, int pass)
{
    return apply_object_effect(index_at(index), pass);
}

// Called first with pass -1, which sets the texture stages. A result of 1 means the effect has
// passes: the caller draws once per pass, calling again with 0, 1 and so on up to m_pass_count -
// 1. A result of 0 from the first call means there are no passes to run.
uint8_t renderer::apply_effect(effect* e, int pass)
{
    if (m_effects_disabled || !e || m_effects_locked)
        return 0;
    // Just the first call for an effect undoes the previous one; later passes build on the states
    // of pass 0 and must not lose them.
    if (m_effect_in_force && pass == -1) {
        // Undo the states the previous effect's material file set.
        if (m_device)
            m_device->SetRenderState(D3DRS_ZBIAS, m_saved_depth_bias);
        apply_state_block(m_effect_in_force->state_block);
        m_effect_in_force = nullptr;
    }
    int stages = 1;
    if (pass == -1) {
        stages = 0;
        // Stages are used up to the first disabled one: with stages 0 and 2 enabled and 1
        // disabled, just stage 0 is set.
        while (stages < 3 && e->stage_enabled[stages]) {
            apply_color_stage(e->color_word[stages], stages);
            apply_alpha_stage(e->alpha_word[stages], stages);
            ++stages;
        }
        if (e->has_passes) {
            m_pass_count = e->pass_count();
            return 1;
        }
    }
    // Switches off what the last effect used beyond this one. If it ended at stage 2 and this one
    // uses one stage, stages 1 and 2 are cleared and m_last_used_stage becomes 0.
    for (int s = stages; s <= m_last_used_stage; ++s)
        clear_stage(s);
    m_last_used_stage = stages - 1;
    set_render_state(D3DRS_SPECULARENABLE, e->specular);
    // An effect that is not loaded contributes its stage words and specular switch, but no
    // recorded states, and does not become the effect in force.
    if (!e->loaded)
        return 0;
    if (!e->has_passes) {
        e->apply_recorded(m_device, this);
    } else if (pass == 0) {
        e->apply_recorded(m_device, this);
        if (m_device)
            m_device->GetRenderState(D3DRS_ZBIAS, &m_saved_depth_bias);
        // The bias counter starts from the value in force after the recorded states. From a bias
        // of 4, the next two calls use 5 and 6, so each pass over the same faces lies in front of
        // the one before. It counts calls and not pass numbers, so passes must run in order from
        // 0.
        m_depth_bias_counter = m_saved_depth_bias;
        e->apply_pass_states(0, m_device);
    } else {
        ++m_depth_bias_counter;
        if (m_device)
            m_device->SetRenderState(D3DRS_ZBIAS, m_depth_bias_counter);
        e->apply_pass_states(pass, m_device);
    }
    // Remembered so that the next first call can restore the depth bias and apply this effect's
    // state block.
    m_effect_in_force = e;
    return 0;
}

} // namespace yarro3d
