#pragma once

#include "src/rtl/rect.h"
#include "src/rtl/lockable.h"
#include "src/rtl/self_allocate.h"
#include "src/zel/algebra.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel {

class Camera;
class Color;
class Font;
class Primitive;
class Texture;
class VertexBuffer;
class VideoSource;
class logical_font;

/// A display mode: what a device is set up with and what the player keeps.
struct DeviceMode {
    long width;
    long height;
    /// 16, 24 or 32; any other value counts as 32.
    long bits_per_pixel;
    /// Refresh rate in Hz, used only in full screen.
    long frequency;
    /// Written 0; never read.
    long reserved;
    /// 1 windowed, anything else full screen.
    long windowed;
    /// The device name, NUL-terminated ("Direct3D8").
    wchar_t driver[32];
    /// The output window (HWND).
    void* window;
};

/// Primitive kinds of render_primitive; the numbers are the platform's.
enum zelRenderPrimitiv : long {
    prim_point_list = 1,
    prim_line_list = 2,
    prim_line_strip = 3,
    prim_triangle_list = 4,
    prim_triangle_strip = 5,
    prim_triangle_fan = 6,
};

/// A device's pixel service: conversions between pixel types.
class KAV_EXPORT EnvIndepDriver : public kav::self_allocate {
public:
    EnvIndepDriver() = default;
    EnvIndepDriver(const EnvIndepDriver&) : kav::self_allocate() { }
    EnvIndepDriver& operator=(const EnvIndepDriver&) { return *this; }
    ~EnvIndepDriver() override;

    /// The pixel type code the device uses for alpha maps.
    virtual long alpha_texture_type() = 0;
    /// Converts a rectangle of pixels from the source's pixel type into the destination's.
    virtual void copy_pixels(long destination_type, void* destination, long destination_line, long source_type,
        const void* source, long source_line, long width, long height) = 0;
};

/// The one drawing interface of the engine: everything that draws reaches the
/// graphics hardware through it. A device is made by name (ZEL_createDevice),
/// then init, then set_display with the output window and mode.
///
/// Drawing runs on the render thread; the output window's thread runs mode
/// changes and resets. The device takes no lock of its own; lock() is there
/// for callers that serialise their use of it.
class KAV_EXPORT RenderDevice : public kav::self_allocate {
public:
    enum DeviceStateType : long {
        /// Alpha blending of the first texture stage.
        state_alpha_blend = 1,
        /// The second texture stage that multiplies an alpha mask in.
        state_alpha_mask = 2,
    };

    /// Thrown by a device that cannot win itself back after a loss.
    class KAV_EXPORT lost : public std::exception {
    public:
        const char* what() const noexcept override;
    };

    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;
    ~RenderDevice() override;

    virtual bool init() = 0;
    virtual void reset() = 0;
    /// A new video sink of that name.
    virtual std::shared_ptr<VideoSource> create_video_source(const std::wstring& name);
    virtual long ppi_x() const = 0;
    virtual long ppi_y() const = 0;
    virtual kav::Rect get_view_rect() const = 0;
    /// The viewport as adjust last set it.
    virtual kav::Rect get_device_rect();
    virtual bool set_display(void* window, const DeviceMode& mode) = 0;
    virtual std::vector<DeviceMode> get_display_mode() = 0;
    virtual bool begin_frame(bool clear, int a, int r, int g, int b) = 0;
    virtual bool begin_scene() = 0;
    virtual void end_scene() = 0;
    virtual void end_frame() = 0;
    virtual bool restory() = 0;
    virtual bool is_lost() const = 0;
    virtual bool toggle_mode(const DeviceMode& mode) = 0;
    virtual void force_windowed() = 0;
    virtual void force_fullscreen() = 0;
    virtual bool is_autoget_minmaps() const = 0;
    virtual bool begin_2D_mode() = 0;
    virtual void set_world_mat(const mat4& matrix) = 0;
    virtual mat4 get_world_mat() const = 0;
    virtual void set_view_mat(const mat4& matrix) = 0;
    virtual mat4 get_view_mat() const = 0;
    virtual void set_projection_mat(const mat4& matrix) = 0;
    virtual mat4 get_projection_mat() const = 0;
    virtual void adjust(const mat4& matrix) = 0;
    virtual void trans_viewpoint2scene(vec3& point) = 0;
    virtual std::shared_ptr<VertexBuffer> create_vertexbuffer(long format, unsigned long count, long flags) = 0;
    virtual std::shared_ptr<Font> create_font(const logical_font& description) = 0;
    /// Selects font and returns the one selected before. The base body only
    /// exchanges the two; devices call it from theirs.
    virtual std::shared_ptr<Font> select_font(std::shared_ptr<Font> font) = 0;
    virtual std::shared_ptr<Font> get_font() const = 0;
    /// The font selected last, as get_font answers it, without taking a share of it.
    Font* current_font() const { return m_font.get(); }
    virtual long get_kerning_pair(wchar_t first, wchar_t second, std::shared_ptr<Font> font) const = 0;
    /// Sets the colour of text drawn without one; returns the previous colour.
    virtual std::shared_ptr<Color> set_text_color(std::shared_ptr<Color> colour);
    virtual bool is_on_scene() = 0;
    virtual void render_char(wchar_t c, long x, long y, const Color* colour, std::shared_ptr<Font> font) = 0;
    virtual void render_text(const wchar_t* text, long length, long x, long y, const Color* colour,
        std::shared_ptr<Font> font) = 0;
    virtual std::pair<long, long> calc_text(const wchar_t* text, long length, std::shared_ptr<Font> font) = 0;
    virtual void set_texture(unsigned stage, const std::shared_ptr<Texture>& texture) = 0;
    virtual void set_vertex(unsigned stream, const std::shared_ptr<VertexBuffer>& buffer) = 0;
    virtual void set_render_target(std::shared_ptr<Texture> texture) = 0;
    virtual void save_render_target() = 0;
    virtual void restore_render_target() = 0;
    /// The platform device object.
    virtual void* get_device() = 0;
    virtual void set_state(DeviceStateType state, unsigned long value) = 0;
    virtual void render_primitive(std::shared_ptr<Primitive> primitive) = 0;
    virtual void render_primitive(zelRenderPrimitiv kind, long start, long count) = 0;
    virtual void render_poligon(const vec3* begin, const vec3* end, Color* colour) = 0;
    virtual void draw_2dline(long x1, long y1, long x2, long y2, Color* colour) = 0;

    const std::wstring& name() const { return m_name; }
    std::shared_ptr<EnvIndepDriver> get_env_indep() const { return m_env_indep; }
    /// Nothing for an empty text; otherwise the virtual render_text over its characters.
    void render_text(const std::wstring& text, long x, long y, const Color* colour, std::shared_ptr<Font> font);
    /// (0, 0) for an empty text without asking the device; otherwise the virtual calc_text.
    std::pair<long, long> calc_text(const std::wstring& text, std::shared_ptr<Font> font);

    kav::lockable<kav::mutex>& lock() { return m_lock; }

protected:
    RenderDevice() = default;

    kav::lockable<kav::mutex> m_lock;
    /// Set by the render thread when a frame finds the device lost, cleared
    /// by a reset or restory, which the output window's thread runs too.
    std::atomic<bool> m_lost { false };
    std::wstring m_name;
    std::shared_ptr<EnvIndepDriver> m_env_indep;
    // Filled by set_display from the output window's display.
    long m_screen_width = 0;
    long m_screen_height = 0;
    long m_screen_width_mm = 0;
    long m_screen_height_mm = 0;
    long m_ppi_x = 0;
    long m_ppi_y = 0;
    std::shared_ptr<Font> m_font;
    std::shared_ptr<Color> m_text_color;
    kav::Rect m_device_rect { 0, 0, 0, 0 };
};

/// Redirects a device's drawing into a texture while the object lives, set up
/// so that drawing at (x, y) lands in the texture's top-left corner. The
/// previous target, camera matrices and world matrix come back at the end.
class KAV_EXPORT render_target {
public:
    render_target(RenderDevice& device, std::shared_ptr<Texture> texture, long x, long y);
    render_target(const render_target&) = default;
    render_target& operator=(const render_target&) = default;
    ~render_target();

private:
    RenderDevice* m_device;
    std::shared_ptr<Camera> m_camera;
    mat4 m_world;
};

}
