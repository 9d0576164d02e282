#pragma once

// The engine's only way to the Direct3D device for state: write-through caches
// of the states objects set most often, state blocks by index, and
// pass-throughs for transforms, materials, render targets and saved render
// states. Code that changes the device behind it ends with reset_state_caches.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/box3d.h"
#include "yarro3d/render/records.h"

#include <cstdint>
#include <vector>

struct sstatistic;

namespace yarro3d {

class iviewport;
class iscene;
class icamera;
class ilight;
class ivisibleobject;
class effect;
class texture_library;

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
    /// The camera sets the device's view and projection transforms.
    virtual void apply_camera(icamera* camera) = 0;
    /// Starts drawing scene through viewport with camera: the viewport's
    /// rectangle and the camera's transforms on the device, the scene's
    /// ambient light, counters and caches reset, and the viewport's show or
    /// hide list applied to the objects' visibility until end_view. False when
    /// any of the three is null.
    virtual bool begin_view(iscene* scene, iviewport* viewport, icamera* camera) = 0;
    /// Gives the objects the visibility they had when the view began.
    virtual void end_view() = 0;
    /// Device lights 0 to 7 from the lights (the rest switched off).
    virtual void set_lights(const std::vector<ilight*>& lights) = 0;
    /// The same with the current lights library's lights; an unknown id ends the list.
    virtual void set_lights_by_id(const std::vector<int>& ids) = 0;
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

    // Records and buffers.
    /// The vertex size of a flexible vertex format.
    virtual int fvf_size(DWORD format) = 0;
    virtual bool process_vertices(UINT source_start, IDirect3DVertexBuffer8* destination, UINT destination_index,
                                  UINT count, DWORD flags)
        = 0;
    virtual bool process_vertex_records(int source, int destination, UINT source_start, UINT destination_index,
                                        UINT count, DWORD flags)
        = 0;
    /// Null when the device refuses.
    virtual IDirect3DVertexBuffer8* create_vertex_buffer(UINT count, DWORD format, DWORD stride, DWORD usage,
                                                         D3DPOOL pool)
        = 0;
    virtual bool create_vertex_buffer_for(vertex_record& record) = 0;
    /// A copy sharing the buffer (one more reference on it); the new index.
    virtual int duplicate_index_record(int index) = 0;
    virtual IDirect3DIndexBuffer8* create_index_buffer(UINT count) = 0;
    /// The index of a new record, added even when the device refused its buffer.
    virtual int create_vertex_record(UINT count, DWORD format, DWORD usage, D3DPOOL pool) = 0;
    virtual int add_vertex_record(vertex_record record) = 0;
    virtual int add_index_record(index_record record) = 0;
    virtual vertex_record* copy_vertex_record(vertex_record* out, int index) = 0;
    virtual index_record* copy_index_record(index_record* out, int index) = 0;
    /// Valid until the next record is added.
    virtual index_record* index_record_ptr(int index) = 0;
    virtual UINT vertex_record_count(int index) = 0;
    virtual IDirect3DIndexBuffer8* get_index_buffer(int index) = 0;
    virtual void set_record_material(int index, int material) = 0;
    /// -1 for -1; otherwise the buffer is forgotten and released once.
    virtual int release_index_record(int index) = 0;
    /// -1 for -1; otherwise one reference of the buffer is released, and the
    /// record forgets it when that was the last.
    virtual int release_vertex_record(int index) = 0;
    /// The locked buffer, null when the lock fails.
    virtual IDirect3DVertexBuffer8* lock_vertex_record(int index, DWORD flags, void** data) = 0;
    virtual IDirect3DIndexBuffer8* lock_index_record(int index, DWORD flags, void** data) = 0;
    virtual HRESULT unlock_buffer(IDirect3DResource8* buffer) = 0;
    virtual HRESULT unlock_buffer_2(IDirect3DResource8* buffer) = 0;
    virtual HRESULT unlock_vertex_record(int index) = 0;
    virtual void select_vertex_record(int index) = 0;
    virtual index_record* bind_index_record(int index, int) = 0;
    /// Converts 48-byte vertices into format 0x152 or 0x212; the destination end.
    virtual void* copy_vertices(const void* source, void* destination, DWORD format, DWORD stride, UINT count) = 0;
    /// Transforms the positions of transformed-vertex formats in place.
    virtual void transform_vertices(void* vertices, DWORD format, UINT count, const D3DXMATRIX* matrix) = 0;

    // Effects and textures.
    /// 1 when the caller must draw once per pass.
    virtual uint8_t apply_object_effect(index_record* record, int pass) = 0;
    virtual uint8_t apply_record_effect(int index, int pass) = 0;
    virtual uint8_t apply_effect(effect* e, int pass) = 0;
    /// -1 resets the state caches.
    virtual uint8_t apply_effect_by_id(int index, int pass) = 0;
    /// -1 for no texture.
    virtual int set_texture(int id, DWORD stage) = 0;
    /// Draws into the surface-library surfaces of the ids (a depth id without a
    /// surface keeps the current depth surface); pushes do not nest.
    virtual bool push_render_target(int colour_id, int depth_id) = 0;
    virtual void pop_render_target() = 0;

    // Drawing.
    virtual HRESULT draw_masked_quad(masked_quad quad) = 0;
    virtual HRESULT draw_quad(int left, int top, int right, int bottom, D3DCOLOR colour) = 0;
    virtual HRESULT draw_closed_line(const std::vector<CalVector>& points, D3DCOLOR colour) = 0;
    /// Segments of four floats: x1, y1, x2, y2 in screen pixels.
    virtual HRESULT draw_lines_2d(const float* segments, UINT count, D3DCOLOR colour) = 0;
    virtual HRESULT draw_point_marker(CalVector position, D3DCOLOR colour) = 0;
    virtual HRESULT draw_axes_marker(const CalVector* corners, D3DCOLOR colour) = 0;
    virtual HRESULT draw_box(_box3d box, int) = 0;
    virtual HRESULT draw_box_edges(line_vertex minimum, line_vertex maximum, D3DCOLOR colour) = 0;
    virtual HRESULT draw_line_xy(float x1, float y1, float z1, float x2, float y2, float z2, D3DCOLOR colour) = 0;
    virtual HRESULT draw_segment(line_vertex from, line_vertex to, D3DCOLOR colour) = 0;
    virtual HRESULT draw_line_3d(CalVector from, CalVector to, D3DCOLOR colour) = 0;
    virtual HRESULT draw_lines_3d(const CalVector* segments, UINT count, D3DCOLOR colour) = 0;
    virtual HRESULT draw_indexed(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer8* vertices, UINT min_index,
                                 UINT vertex_count, UINT start_index, UINT primitive_count,
                                 IDirect3DIndexBuffer8* indices)
        = 0;
    virtual HRESULT draw_indexed_record(D3DPRIMITIVETYPE type, int vertex_record, int index_record, int,
                                        UINT primitive_count)
        = 0;
    virtual HRESULT draw_vertex_record(D3DPRIMITIVETYPE type, int vertex_record, int effect_index,
                                       UINT primitive_count, UINT start_vertex)
        = 0;
    virtual HRESULT draw_vertex_record_up(D3DPRIMITIVETYPE type, int vertex_record, const WORD* indices,
                                          UINT primitive_count)
        = 0;
    virtual HRESULT draw_indexed_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT min_index,
                                              UINT vertex_count, const WORD* indices, UINT primitive_count)
        = 0;
    virtual HRESULT draw_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT primitive_count,
                                      int effect_index)
        = 0;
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
    void apply_camera(icamera* camera) override;
    bool begin_view(iscene* scene, iviewport* viewport, icamera* camera) override;
    void end_view() override;
    void set_lights(const std::vector<ilight*>& lights) override;
    void set_lights_by_id(const std::vector<int>& ids) override;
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

    int fvf_size(DWORD format) override;
    bool process_vertices(UINT source_start, IDirect3DVertexBuffer8* destination, UINT destination_index,
                          UINT count, DWORD flags) override;
    bool process_vertex_records(int source, int destination, UINT source_start, UINT destination_index,
                                UINT count, DWORD flags) override;
    IDirect3DVertexBuffer8* create_vertex_buffer(UINT count, DWORD format, DWORD stride, DWORD usage,
                                                 D3DPOOL pool) override;
    bool create_vertex_buffer_for(vertex_record& record) override;
    int duplicate_index_record(int index) override;
    IDirect3DIndexBuffer8* create_index_buffer(UINT count) override;
    int create_vertex_record(UINT count, DWORD format, DWORD usage, D3DPOOL pool) override;
    int add_vertex_record(vertex_record record) override;
    int add_index_record(index_record record) override;
    vertex_record* copy_vertex_record(vertex_record* out, int index) override;
    index_record* copy_index_record(index_record* out, int index) override;
    index_record* index_record_ptr(int index) override;
    UINT vertex_record_count(int index) override;
    IDirect3DIndexBuffer8* get_index_buffer(int index) override;
    void set_record_material(int index, int material) override;
    int release_index_record(int index) override;
    int release_vertex_record(int index) override;
    IDirect3DVertexBuffer8* lock_vertex_record(int index, DWORD flags, void** data) override;
    IDirect3DIndexBuffer8* lock_index_record(int index, DWORD flags, void** data) override;
    HRESULT unlock_buffer(IDirect3DResource8* buffer) override;
    HRESULT unlock_buffer_2(IDirect3DResource8* buffer) override;
    HRESULT unlock_vertex_record(int index) override;
    void select_vertex_record(int index) override;
    index_record* bind_index_record(int index, int) override;
    void* copy_vertices(const void* source, void* destination, DWORD format, DWORD stride, UINT count) override;
    void transform_vertices(void* vertices, DWORD format, UINT count, const D3DXMATRIX* matrix) override;
    uint8_t apply_object_effect(index_record* record, int pass) override;
    uint8_t apply_record_effect(int index, int pass) override;
    uint8_t apply_effect(effect* e, int pass) override;
    uint8_t apply_effect_by_id(int index, int pass) override;
    int set_texture(int id, DWORD stage) override;
    bool push_render_target(int colour_id, int depth_id) override;
    void pop_render_target() override;
    HRESULT draw_masked_quad(masked_quad quad) override;
    HRESULT draw_quad(int left, int top, int right, int bottom, D3DCOLOR colour) override;
    HRESULT draw_closed_line(const std::vector<CalVector>& points, D3DCOLOR colour) override;
    HRESULT draw_lines_2d(const float* segments, UINT count, D3DCOLOR colour) override;
    HRESULT draw_point_marker(CalVector position, D3DCOLOR colour) override;
    HRESULT draw_axes_marker(const CalVector* corners, D3DCOLOR colour) override;
    HRESULT draw_box(_box3d box, int) override;
    HRESULT draw_box_edges(line_vertex minimum, line_vertex maximum, D3DCOLOR colour) override;
    HRESULT draw_line_xy(float x1, float y1, float z1, float x2, float y2, float z2, D3DCOLOR colour) override;
    HRESULT draw_segment(line_vertex from, line_vertex to, D3DCOLOR colour) override;
    HRESULT draw_line_3d(CalVector from, CalVector to, D3DCOLOR colour) override;
    HRESULT draw_lines_3d(const CalVector* segments, UINT count, D3DCOLOR colour) override;
    HRESULT draw_indexed(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer8* vertices, UINT min_index, UINT vertex_count,
                         UINT start_index, UINT primitive_count, IDirect3DIndexBuffer8* indices) override;
    HRESULT draw_indexed_record(D3DPRIMITIVETYPE type, int vertex_record, int index_record, int,
                                UINT primitive_count) override;
    HRESULT draw_vertex_record(D3DPRIMITIVETYPE type, int vertex_record, int effect_index, UINT primitive_count,
                               UINT start_vertex) override;
    HRESULT draw_vertex_record_up(D3DPRIMITIVETYPE type, int vertex_record, const WORD* indices,
                                  UINT primitive_count) override;
    HRESULT draw_indexed_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT min_index,
                                      UINT vertex_count, const WORD* indices, UINT primitive_count) override;
    HRESULT draw_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT primitive_count,
                              int effect_index) override;

    /// The texture library whose textures and materials the records name, and
    /// the statistic that counts index bindings.
    void set_texture_library(texture_library* library) { m_textures = library; }
    void set_statistic(sstatistic* statistic) { m_statistic = statistic; }
    /// Unlocks the index buffer of a record.
    HRESULT unlock_index_record(int index);
    /// Whether the record's material or one of its textures is translucent.
    uint8_t is_index_record_translucent(int index);
    /// Whether the index names a state block that still exists.
    bool has_state_block(int index) const;
    int vertex_record_total() const { return static_cast<int>(m_vertex_records.size()); }
    int index_record_total() const { return static_cast<int>(m_index_records.size()); }
    effect* effect_in_force() const { return m_effect_in_force; }
    int pass_count() const { return m_pass_count; }
    /// The effect library is going away: no effect stays current or in force.
    void forget_effects()
    {
        m_current_effect = nullptr;
        m_effect_in_force = nullptr;
    }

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
    /// No view is current any more (its camera is going away).
    void forget_view();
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
    vertex_record* vertex_at(int index);
    index_record* index_at(int index);
    void forget_bound_records();
    /// The overlay lines' states: no texture, stage 0 selecting the diffuse colour.
    void line_states();
    /// Draws once, or once per pass when apply(-1) answers 1; the last draw's result.
    template<typename Apply, typename Draw>
    HRESULT draw_passes(Apply apply, Draw draw);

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
    effect* m_current_effect = nullptr;
    effect* m_effect_in_force = nullptr;
    DWORD m_saved_depth_bias = 0;
    DWORD m_depth_bias_counter = 0;
    bool m_in_multi_pass = false;
    int32_t m_pass_index = 0;
    int32_t m_pass_count = 0;
    bool m_effects_disabled = false;
    bool m_effects_locked = false;
    iscene* m_view_scene = nullptr;
    icamera* m_view_camera = nullptr;
    iviewport* m_view_viewport = nullptr;
    /// The visibility each affected object had when the view began.
    std::vector<bool> m_saved_visibility;
    std::vector<ivisibleobject*> m_affected;
    std::vector<ivisibleobject*> m_shown;
    std::vector<ivisibleobject*> m_hidden;
    DWORD m_saved_render_states[255] {};
    texture_library* m_textures = nullptr;
    sstatistic* m_statistic = nullptr;
    IDirect3DSurface8* m_saved_target = nullptr;
    IDirect3DSurface8* m_saved_depth = nullptr;
    int m_pushed_depth_id = -1;
    std::vector<vertex_record> m_vertex_records;
    std::vector<index_record> m_index_records;
};

} // namespace yarro3d
