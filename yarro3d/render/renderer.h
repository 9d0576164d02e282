#pragma once

// The engine's only way to the Direct3D device for state: write-through caches
// of the states objects set most often, state blocks by index, and
// pass-throughs for transforms, materials, render targets and saved render
// states. Code that changes the device behind it ends with reset_state_caches.

#include "platform/d3d8/d3d8.h"

#include <cstdint>
#include <vector>

namespace yarro3d {

class iviewport;
class iscene;
class icamera;

class KAV_EXPORT irenderer {
public:
    virtual IDirect3DDevice8* get_device() = 0;
    /// Bits per pixel of a surface format; 0 for formats it does not know.
    virtual int format_bits(D3DFORMAT format) = 0;
    virtual int begin_frame_engine() = 0;
    virtual int end_frame_engine() = 0;
    virtual void set_alpha_test(DWORD enable, DWORD function, DWORD reference) = 0;
    virtual int render_frame(int value) = 0;
    virtual void render_viewports(int value) = 0;
    virtual void lock_effects() = 0;
    virtual void unlock_effects() = 0;
    virtual HRESULT capture_state_block(int index) = 0;
    virtual HRESULT apply_state_block(int index) = 0;
    /// The index of a new entry (holding -1 when the device refused).
    virtual int create_state_block(D3DSTATEBLOCKTYPE type) = 0;
    virtual HRESULT delete_state_block(int index) = 0;
    virtual bool begin_state_block() = 0;
    virtual bool end_state_block(int* index) = 0;
    virtual void set_effects_disabled(uint8_t disabled) = 0;
    virtual void noop() = 0;
    virtual void delete_all_state_blocks() = 0;
    virtual HRESULT set_viewport_from(iviewport* viewport) = 0;
    virtual bool is_texture_format_supported(D3DFORMAT format) = 0;
    /// The format when supported, else A8R8G8B8 when that is, else 0.
    virtual D3DFORMAT choose_texture_format(D3DFORMAT format) = 0;
    virtual HRESULT set_ambient(D3DCOLOR colour) = 0;
    virtual HRESULT update_texture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) = 0;
    virtual HRESULT copy_rects(IDirect3DSurface8* source, const RECT* rects, UINT count,
                               IDirect3DSurface8* destination, const POINT* points)
        = 0;
    virtual HRESULT set_point_size(float size) = 0;
    /// 1 clockwise, 2 counter-clockwise culling; always sent to the device.
    virtual void set_cull(int mode) = 0;
    /// 1 on, 2 off; sent only when it differs from the cache.
    virtual void set_lighting(int mode) = 0;
    virtual void set_z_enable(int mode) = 0;
    virtual void set_vertex_format(DWORD format, DWORD stride) = 0;
    virtual HRESULT set_transform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) = 0;
    virtual HRESULT get_transform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) = 0;
    /// Forgets the bound records and the current effect.
    virtual void begin_frame() = 0;
    virtual HRESULT set_material(const D3DMATERIAL8* material) = 0;
    virtual HRESULT set_material_uniform(D3DMATERIAL8 material) = 0;
    virtual void set_skip_materials(uint8_t skip) = 0;
    virtual HRESULT set_texture_raw(IDirect3DBaseTexture8* texture, DWORD stage) = 0;
    virtual void clear_stage(DWORD stage) = 0;
    virtual HRESULT set_cull_raw(DWORD value) = 0;
    virtual void mirror_projection(uint8_t horizontal, uint8_t vertical) = 0;
    virtual void set_skip_textures(uint8_t skip) = 0;
    /// Keeps the device with a reference of its own; one held before is released.
    virtual void set_device(IDirect3DDevice8* device, int, int, int, int) = 0;
    /// The symbolic name of a Direct3D result; "Unknown" for codes it does not know.
    virtual const char* error_text(HRESULT code) = 0;
    virtual void save_render_state(DWORD state) = 0;
    virtual void set_render_state(DWORD state, DWORD value) = 0;
    virtual void restore_render_state(DWORD state) = 0;
    virtual iscene* current_scene_info() = 0;
    virtual icamera* current_camera_info() = 0;
    virtual iviewport* current_viewport_info() = 0;
    virtual ~irenderer() = default;
};

class KAV_EXPORT renderer : public irenderer {
public:
    renderer();
    renderer(const renderer&) = delete;
    renderer& operator=(const renderer&) = delete;
    ~renderer() override;

    IDirect3DDevice8* get_device() override;
    int format_bits(D3DFORMAT format) override;
    int begin_frame_engine() override;
    int end_frame_engine() override;
    void set_alpha_test(DWORD enable, DWORD function, DWORD reference) override;
    int render_frame(int value) override;
    void render_viewports(int value) override;
    void lock_effects() override;
    void unlock_effects() override;
    HRESULT capture_state_block(int index) override;
    HRESULT apply_state_block(int index) override;
    int create_state_block(D3DSTATEBLOCKTYPE type) override;
    HRESULT delete_state_block(int index) override;
    bool begin_state_block() override;
    bool end_state_block(int* index) override;
    void set_effects_disabled(uint8_t disabled) override;
    void noop() override;
    void delete_all_state_blocks() override;
    HRESULT set_viewport_from(iviewport* viewport) override;
    bool is_texture_format_supported(D3DFORMAT format) override;
    D3DFORMAT choose_texture_format(D3DFORMAT format) override;
    HRESULT set_ambient(D3DCOLOR colour) override;
    HRESULT update_texture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override;
    HRESULT copy_rects(IDirect3DSurface8* source, const RECT* rects, UINT count, IDirect3DSurface8* destination,
                       const POINT* points) override;
    HRESULT set_point_size(float size) override;
    void set_cull(int mode) override;
    void set_lighting(int mode) override;
    void set_z_enable(int mode) override;
    void set_vertex_format(DWORD format, DWORD stride) override;
    HRESULT set_transform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
    HRESULT get_transform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override;
    void begin_frame() override;
    HRESULT set_material(const D3DMATERIAL8* material) override;
    HRESULT set_material_uniform(D3DMATERIAL8 material) override;
    void set_skip_materials(uint8_t skip) override;
    HRESULT set_texture_raw(IDirect3DBaseTexture8* texture, DWORD stage) override;
    void clear_stage(DWORD stage) override;
    HRESULT set_cull_raw(DWORD value) override;
    void mirror_projection(uint8_t horizontal, uint8_t vertical) override;
    void set_skip_textures(uint8_t skip) override;
    void set_device(IDirect3DDevice8* device, int, int, int, int) override;
    const char* error_text(HRESULT code) override;
    void save_render_state(DWORD state) override;
    void set_render_state(DWORD state, DWORD value) override;
    void restore_render_state(DWORD state) override;
    iscene* current_scene_info() override;
    icamera* current_camera_info() override;
    iviewport* current_viewport_info() override;

    /// Makes every cache unset again (the depth mode, the effect in force and
    /// the effects lock stay).
    void reset_state_caches();
    /// Sets a stage's colour arguments and operation from a colour word.
    void apply_color_stage(uint32_t word, DWORD stage);
    /// Sets a stage's alpha arguments and operation from an alpha word, and
    /// switches blending with it.
    void apply_alpha_stage(uint32_t word, DWORD stage);
    /// Phase 1 prepares the device to draw a shadow volume of a caster with
    /// the given world matrix, phase 2 ends it; nothing without a caster.
    void stencil_shadow_states(int phase, const D3DMATRIX* caster_world);

    uint32_t frame_number() const { return m_frame_number; }
    void advance_frame() { ++m_frame_number; }
    bool effects_locked() const { return m_effects_locked; }
    uint32_t skip_materials() const { return m_skip_materials; }
    uint32_t skip_textures() const { return m_skip_textures; }
    DWORD vertex_format() const { return m_vertex_format; }
    DWORD vertex_stride() const { return m_vertex_stride; }
    int last_used_stage() const { return m_last_used_stage; }

    static constexpr int stage_count = 8;

private:
    void set_stage_state(DWORD stage, D3DTEXTURESTAGESTATETYPE type, int32_t value, int32_t* cache);

    uint32_t m_skip_materials = 0;
    uint32_t m_skip_textures = 0;
    uint32_t m_frame_number = 0;
    std::vector<DWORD> m_state_blocks;
    IDirect3DDevice8* m_device = nullptr;
    int32_t m_bound_vertex_record = -1;
    int32_t m_bound_index_record = -1;
    DWORD m_vertex_stride = 36;
    DWORD m_vertex_format = 0x152;
    IDirect3DBaseTexture8* m_bound_texture[stage_count] {};
    int32_t m_alpha_blending[stage_count];
    int32_t m_color_arg1[stage_count];
    int32_t m_color_arg2[stage_count];
    int32_t m_alpha_arg1[stage_count];
    int32_t m_alpha_arg2[stage_count];
    int32_t m_color_op[stage_count];
    int32_t m_alpha_op[stage_count];
    int32_t m_lighting = -1;
    int32_t m_cull = -1;
    int32_t m_depth = -1;
    int32_t m_last_used_stage = -1;
    const void* m_current_effect = nullptr;
    bool m_in_multi_pass = false;
    int32_t m_pass_index = 0;
    bool m_effects_disabled = false;
    bool m_effects_locked = false;
    iscene* m_view_scene = nullptr;
    icamera* m_view_camera = nullptr;
    iviewport* m_view_viewport = nullptr;
    DWORD m_saved_render_states[255] {};
};

} // namespace yarro3d
