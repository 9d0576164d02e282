#pragma once

#include "platform/d3d8/d3d8.h"
#include "src/zel/3d/driver/direct3d/device_window.h"
#include "src/zel/host_window.h"
#include "src/zel/render_device.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace zel::d3d8 {

/// Message the render thread sends to the output window to have the device
/// reset on the window's thread: wParam is a DeviceMode* or 0 for the stored
/// parameters; the result is non-zero when the reset succeeded.
inline constexpr UINT WM_ZEL_TOGGLE_MODE = 0x8001;

/// The engine's built-in render device on Direct3D 8.
///
/// Two threads use it: the render thread draws and calls restory from
/// begin_scene; the thread that owns the output window runs the window's
/// messages, restory when the application is activated, every reset
/// (_thr_toggle_mode) and adjust_window. The render thread hands resets over
/// with SendMessage and waits for the answer. Whether the device is lost is
/// atomic, since both threads set it and the render thread reads it.
class KAV_EXPORT D3D8Device : public RenderDevice {
public:
    D3D8Device();
    ~D3D8Device() override;

    bool init() override;
    void reset() override;
    long ppi_x() const override;
    long ppi_y() const override;
    kav::Rect get_view_rect() const override;
    bool set_display(void* window, const DeviceMode& mode) override;
    std::vector<DeviceMode> get_display_mode() override;
    bool begin_frame(bool clear, int a, int r, int g, int b) override;
    bool begin_scene() override;
    void end_scene() override;
    void end_frame() override;
    bool restory() override;
    bool is_lost() const override;
    bool toggle_mode(const DeviceMode& mode) override;
    void force_windowed() override;
    void force_fullscreen() override;
    bool is_autoget_minmaps() const override;
    bool begin_2D_mode() override;
    void set_world_mat(const mat4& matrix) override;
    mat4 get_world_mat() const override;
    void set_view_mat(const mat4& matrix) override;
    mat4 get_view_mat() const override;
    void set_projection_mat(const mat4& matrix) override;
    mat4 get_projection_mat() const override;
    void adjust(const mat4& matrix) override;
    void trans_viewpoint2scene(vec3& point) override;
    std::shared_ptr<VertexBuffer> create_vertexbuffer(long format, unsigned long count, long flags) override;
    std::shared_ptr<Font> create_font(const logical_font& description) override;
    std::shared_ptr<Font> select_font(std::shared_ptr<Font> font) override;
    std::shared_ptr<Font> get_font() const override;
    long get_kerning_pair(wchar_t first, wchar_t second, std::shared_ptr<Font> font) const override;
    bool is_on_scene() override;
    void render_char(wchar_t c, long x, long y, const Color* colour, std::shared_ptr<Font> font) override;
    void render_text(const wchar_t* text, long length, long x, long y, const Color* colour,
        std::shared_ptr<Font> font) override;
    std::pair<long, long> calc_text(const wchar_t* text, long length, std::shared_ptr<Font> font) override;
    void set_texture(unsigned stage, const std::shared_ptr<Texture>& texture) override;
    void set_vertex(unsigned stream, const std::shared_ptr<VertexBuffer>& buffer) override;
    void set_render_target(std::shared_ptr<Texture> texture) override;
    void save_render_target() override;
    void restore_render_target() override;
    void* get_device() override;
    void set_state(DeviceStateType state, unsigned long value) override;
    void render_primitive(std::shared_ptr<Primitive> primitive) override;
    void render_primitive(zelRenderPrimitiv kind, long start, long count) override;
    void render_poligon(const vec3* begin, const vec3* end, Color* colour) override;
    void draw_2dline(long x1, long y1, long x2, long y2, Color* colour) override;

    using RenderDevice::calc_text;
    using RenderDevice::render_text;

    /// Does nothing.
    void reset_d3d() { }
    IDirect3DDevice8*& get_d3d_device() { return m_device; }
    /// The output window.
    HWND window() const { return m_window.handle(); }
    /// The presentation parameters of the last successful fill.
    const D3DPRESENT_PARAMETERS& parameters() const { return m_parameters; }
    D3DDEVTYPE device_type() const { return m_device_type; }

    /// Resets the device on the output window's thread (message 0x8001), with
    /// the mode or, without one, with the stored parameters. False when the
    /// parameters cannot be filled or the reset fails; after more than 100
    /// failed attempts in a row the count starts again and the device stays lost.
    bool _thr_toggle_mode(const DeviceMode* mode);

    /// Empties the process-wide font cache.
    static void clear_font_cache();
    /// The number of cached fonts and the cache's capacity.
    static std::pair<std::size_t, std::size_t> font_cache_size();

protected:
    bool fill_driver_parametr(const DeviceMode& mode);
    bool find_depth_stencil_format(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* out);
    void adjust_window();

private:
    /// Ends the selected font's drawing bracket and drops it.
    void release_font();
    /// Sets the blend states of a facet drawn with blending on or off, as one
    /// state block of the device when it has one (recorded on first use).
    void set_blend_states(bool on);
    /// Deletes the blend state blocks: the device is about to go or be reset.
    void forget_blend_blocks();
    /// The vertex format m_device has set now, when it is the Direct3D
    /// stand-in's own device, which tells it without a locked call; else none.
    std::optional<DWORD> current_vertex_format();

    UINT m_adapter = D3DADAPTER_DEFAULT;
    D3DDEVTYPE m_device_type = D3DDEVTYPE_HAL;
    D3DPRESENT_PARAMETERS m_parameters {};
    IDirect3D8* m_direct3d = nullptr;
    IDirect3DDevice8* m_device = nullptr;
    IDirect3DSurface8* m_saved_depth_stencil = nullptr;
    IDirect3DSurface8* m_saved_render_target = nullptr;
    DeviceWindow m_window;
    bool m_subclassed = false;
    bool m_in_scene = false;
    long m_scene_count = 0;
    long m_min_depth_bits = 16;
    long m_min_stencil_bits = 4;
    bool m_stream_set = false;
    DWORD m_blend_blocks[2] = {}; // tokens of m_device's blocks for blending off and on; 0 when none
    IDirect3DDevice8* m_format_of = nullptr; // the device m_format was asked of
    const std::atomic<DWORD>* m_format = nullptr; // its vertex format, when it tells it

};

}
