/*
 * Implements the render device interface in memory, turning calls into logs that a test can read
 * from another thread. Frame, text-measuring and render-target calls go through note as strings,
 * while drawn text and polylines are also kept as structured records. Font and target calls also
 * pass through touch, which collects the calling threads. One mutex guards all of these logs, and
 * the take methods empty what they return, so a test can check one stretch of rendering at a time.
 */
#pragma once

// A render device for tests: it draws nothing and records the frame calls the
// render loop makes, so that tests can check their order and count. Its fonts
// come from the window layer's GDI.

#include "src/zel/color.h"
#include "src/zel/font.h"
#include "src/zel/polyline.h"
#include "src/zel/render_device.h"
#include "src/zel/tests/test_font.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {

/// Copies rows of equal pixel types; alpha maps are A8.
class TestEnvIndep : public EnvIndepDriver {
public:
    long alpha_texture_type() override { return 0x1000000A; }
    // Both line sizes are strides in bytes, and each row copies width * 4 bytes, whatever the type
    // arguments say. With width 3, a destination stride of 16 and a source stride of 12, row 2
    // copies 12 bytes from offset 24 to offset 32, leaving the 4 padding bytes of each destination
    // row untouched.
    void copy_pixels(long, void* destination, long destination_line, long, const void* source, long source_line,
        long width, long height) override
    {
        for (long row = 0; row < height; ++row)
            std::memcpy(static_cast<char*>(destination) + row * destination_line,
                static_cast<const char*>(source) + row * source_line, static_cast<std::size_t>(width) * 4);
    }
};

class TestDevice : public RenderDevice {
public:
    // Fills the base class fields directly, so name, resolution and pixel copier are ready without
    // init having run. One ppi value serves both axes.
    explicit TestDevice(const std::wstring& name = L"TestDevice", long ppi = 96)
    {
        m_name = name;
        m_ppi_x = ppi;
        m_ppi_y = ppi;
        m_env_indep = std::make_shared<TestEnvIndep>();
    }

    /// The calls recorded since the last take, oldest first.
    std::vector<std::string> take_calls()
    {
        // The swap happens under the lock, so a call noted by another thread lands either in this
        // result or in the next one, never in both.
        std::lock_guard lock(m_calls_lock);
        return std::exchange(m_calls, {});
    }

    /// Text drawn through render_text: the text, where, its colour and its font's height.
    struct drawn_text {
        std::wstring text;
        long x;
        long y;
        // 0 when there is neither an explicit nor a current text colour, or when the colour gives
        // no ARGB value.
        std::uint32_t colour;
        // 0 when no font was passed and none is selected.
        long font_height;
    };
    /// A line drawn through render_primitive.
    struct drawn_strip {
        unsigned width;
        std::uint32_t colour;
        std::vector<vec2> points;
    };

    std::vector<drawn_text> take_texts()
    {
        std::lock_guard lock(m_calls_lock);
        return std::exchange(texts, {});
    }
    std::vector<drawn_strip> take_strips()
    {
        std::lock_guard lock(m_calls_lock);
        return std::exchange(strips, {});
    }

    /// Fonts made by create_font have fixed metrics (FixedFont) instead of the GDI's.
    bool fixed_metrics = false;
    // Set by the test to make is_lost report true. Nothing in the device changes it, and restory
    // returns true without clearing it.
    std::atomic<bool> lost { false };
    /// Whether calls are recorded.
    std::atomic<bool> record { true };
    std::atomic<int> set_display_calls { 0 };
    std::atomic<int> init_calls { 0 };
    void* display_window = nullptr;
    mat4 world;
    mat4 view;
    mat4 projection;
    mat4 adjusted;
    // Order is alpha, red, green, blue, as passed to the latest begin_frame. Stored even while
    // record is false.
    std::atomic<int> clear_colour[4] {};
    /// Runs inside begin_2D_mode, on the render thread; may throw.
    std::function<void()> on_begin_2D_mode;

    bool init() override
    {
        ++init_calls;
        return true;
    }
    void reset() override { }
    long ppi_x() const override { return m_ppi_x; }
    long ppi_y() const override { return m_ppi_y; }
    kav::Rect get_view_rect() const override { return kav::Rect(0, 0, 0, 0); }
    bool set_display(void* window, const DeviceMode&) override
    {
        ++set_display_calls;
        display_window = window;
        return true;
    }
    std::vector<DeviceMode> get_display_mode() override { return {}; }
    bool begin_frame(bool, int a, int r, int g, int b) override
    {
        clear_colour[0] = a;
        clear_colour[1] = r;
        clear_colour[2] = g;
        clear_colour[3] = b;
        note("begin_frame");
        return true;
    }
    bool begin_scene() override
    {
        note("begin_scene");
        return true;
    }
    void end_scene() override { note("end_scene"); }
    void end_frame() override { note("end_frame"); }
    bool restory() override { return true; }
    bool is_lost() const override { return lost.load(); }
    bool toggle_mode(const DeviceMode&) override { return true; }
    void force_windowed() override { }
    void force_fullscreen() override { }
    bool is_autoget_minmaps() const override { return false; }
    bool begin_2D_mode() override
    {
        // Noted before the callback runs, so the call is in the log even if the callback throws.
        // The lock is already released by then, so the callback may use the take methods without
        // deadlock.
        note("begin_2D_mode");
        if (on_begin_2D_mode)
            on_begin_2D_mode();
        return true;
    }
    void set_world_mat(const mat4& matrix) override { world = matrix; }
    mat4 get_world_mat() const override { return world; }
    void set_view_mat(const mat4& matrix) override { view = matrix; }
    mat4 get_view_mat() const override { return view; }
    void set_projection_mat(const mat4& matrix) override { projection = matrix; }
    mat4 get_projection_mat() const override { return projection; }
    void adjust(const mat4& matrix) override { adjusted = matrix; }
    void trans_viewpoint2scene(vec3&) override { }
    std::shared_ptr<VertexBuffer> create_vertexbuffer(long, unsigned long, long) override { return nullptr; }
    std::shared_ptr<Font> create_font(const logical_font& description) override
    {
        touch();
        // Read at each creation, so changing the flag affects later fonts and not those already
        // made.
        if (fixed_metrics)
            return std::make_shared<FixedFont>(description, *this);
        return std::make_shared<GdiFont>(description, *this);
    }
    std::shared_ptr<Font> select_font(std::shared_ptr<Font> font) override
    {
        touch();
        return RenderDevice::select_font(std::move(font));
    }
    std::shared_ptr<Font> get_font() const override { return m_font; }
    long get_kerning_pair(wchar_t first, wchar_t second, std::shared_ptr<Font> font) const override
    {
        // A null font means the currently selected one; with neither, the kerning is 0. Unlike
        // calc_text, this leaves no trace in the logs.
        if (!font)
            font = m_font;
        return font ? font->kerning(first, second, nullptr) : 0;
    }
    bool is_on_scene() override { return true; }
    void render_char(wchar_t, long, long, const Color*, std::shared_ptr<Font>) override { }
    void render_text(const wchar_t* text, long length, long x, long y, const Color* colour,
        std::shared_ptr<Font> font) override
    {
        // Logs the length as passed and marks a null text: 5 characters give "render_text 5", a
        // null pointer with length 0 gives "render_text 0 null". This must come before the lock
        // below, because note takes the same non-recursive mutex.
        note("render_text " + std::to_string(length) + (text ? "" : " null"));
        if (!record)
            return;
        std::lock_guard lock(m_calls_lock);
        if (!font)
            font = m_font;
        const Color* shown = colour ? colour : m_text_color.get();
        // The text is copied, so the record outlives the caller's buffer. "abc" with length 2 is
        // stored as "ab", and a null text or a negative length as an empty string.
        texts.push_back({ text ? std::wstring(text, static_cast<std::size_t>(std::max(0L, length))) : std::wstring(), x,
            y, shown ? argb(*shown).value_or(0) : 0, font ? font->get_height() : 0 });
    }
    std::pair<long, long> calc_text(const wchar_t* text, long length, std::shared_ptr<Font> font) override
    {
        touch();
        note("calc_text");
        if (!font)
            font = m_font;
        return font ? font->measure(text, length) : std::pair<long, long>(0, 0);
    }
    void set_texture(unsigned, const std::shared_ptr<Texture>&) override { }
    void set_vertex(unsigned, const std::shared_ptr<VertexBuffer>&) override { }
    void set_render_target(std::shared_ptr<Texture> texture) override
    {
        touch();
        // Only whether a texture was given is logged; the texture itself is not kept.
        note(texture ? "set_render_target texture" : "set_render_target none");
    }
    void save_render_target() override
    {
        touch();
        note("save_render_target");
    }
    void restore_render_target() override
    {
        touch();
        note("restore_render_target");
    }

    /// The threads that created, selected or measured fonts or changed the render target, each once.
    std::vector<std::thread::id> font_and_target_threads()
    {
        // Returns a copy and keeps the list, unlike the take methods, so threads add up over the
        // device's whole life.
        std::lock_guard lock(m_calls_lock);
        return m_threads;
    }
    void* get_device() override { return nullptr; }
    void set_state(DeviceStateType, unsigned long) override { }
    void render_primitive(std::shared_ptr<Primitive> primitive) override
    {
        // Primitives other than PolyLine, and a null pointer, give a null cast result and are
        // skipped without a log entry. The points are copied, so later changes to the line don't
        // alter the record.
        auto* line = dynamic_cast<PolyLine*>(primitive.get());
        if (!line || !record)
            return;
        std::lock_guard lock(m_calls_lock);
        strips.push_back({ line->width, line->color.argb(), line->points });
    }
    void render_primitive(zelRenderPrimitiv, long, long) override { }
    void render_poligon(const vec3*, const vec3*, Color*) override { }
    void draw_2dline(long, long, long, long, Color*) override { }

    using RenderDevice::calc_text;
    using RenderDevice::render_text;

    // Adds the calling thread if it is not listed yet. It ignores record, so threads are collected
    // even while call logging is off.
    void touch()
    {
        std::lock_guard lock(m_calls_lock);
        if (std::find(m_threads.begin(), m_threads.end(), std::this_thread::get_id()) == m_threads.end())
            m_threads.push_back(std::this_thread::get_id());
    }

    // Must be called without m_calls_lock held, since it takes the lock itself. While record is
    // false the call is dropped, not deferred.
    void note(std::string call)
    {
        if (!record)
            return;
        std::lock_guard lock(m_calls_lock);
        m_calls.push_back(std::move(call));
    }

private:
    // Guards the four containers below. It is not recursive, so methods here call touch and note
    // before locking it themselves.
    std::mutex m_calls_lock;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
    std::vector<drawn_text> texts;
    std::vector<drawn_strip> strips;
};

}
