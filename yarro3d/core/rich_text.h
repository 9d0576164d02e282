#pragma once

// Rich text: a short text in a small HTML-like markup (paragraphs with an
// alignment, breaks, font face, size and colour, bold, italic, superscript and
// subscript) laid out in a box as lines of runs, then drawn every frame as one
// textured quad per character cut from glyph textures. Layout happens only
// when the text, font, colour or box changes; drawing does no layout work.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/comstring.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yarro3d {

struct glyph_texture;
class renderer;
class text3d;
class texture_library;

/// Characters laid out in one font, colour and vertical position.
struct KAV_EXPORT rich_text_run {
    CComString text;
    /// Left edge relative to the box's left edge.
    float x = 0;
    float y = 0;
    /// Measured width, plus the justification extra while the line is justified.
    float width = 0;
    /// The tallest glyph; the font size for the empty run of a line break.
    float height = 0;
    int32_t alignment = 0;
    int32_t vertical_mode = 0;
    /// Belongs to the texture library.
    glyph_texture* font = nullptr;
    uint32_t colour = 0;
    /// Whole pixels spread over the run's spaces when it is drawn justified.
    float justification_extra = 0;
};

struct KAV_EXPORT rich_text_line {
    float superscript_extent = 0;
    float subscript_extent = 0;
    float line_height = 0;
    float ascent = 0;
    float descent = 0;
    /// The alignment last applied; 3 means the run widths and positions hold the justification.
    int32_t alignment = 0;
    std::vector<rich_text_run> runs;

    /// How far the next line starts below this one.
    float advance() const;
};

class KAV_EXPORT rich_text {
public:
    static constexpr int align_left = 0;
    static constexpr int align_right = 1;
    static constexpr int align_center = 2;
    static constexpr int align_justify = 3;

    static constexpr int vertical_normal = 0;
    static constexpr int vertical_superscript = 1;
    static constexpr int vertical_subscript = 2;

    /// The renderer, texture and effect libraries are the owner's engine's
    /// (the current engine's without an owner).
    explicit rich_text(text3d* owner);
    rich_text(const rich_text&) = delete;
    rich_text& operator=(const rich_text&) = delete;
    /// Releases the fonts it holds; the vertex record and the effect stay registered.
    virtual ~rich_text();

    /// The font of text outside tags; a font that cannot be made keeps the previous one.
    void set_font(const char* faces, int32_t size, uint8_t italic, uint8_t bold);
    void set_colour(uint32_t colour);
    /// Stored; the next layout lays it out.
    void set_text(const CComString& text);
    /// Appended to the last line drawn when the next line would not fit the box height; null or "" means none.
    void set_overflow_suffix(const char* suffix);
    /// Nothing is drawn outside it; all four values equal means no clipping.
    void set_clip_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    /// Lays the text out in the box; FLT_MAX for a side means it is not limited.
    void layout(float x, float y, float width, float height);

    struct extent {
        float width = 0;
        float height = 0;
    };
    extent get_extent() const;
    /// Draws the lines with the box's top-left corner at (x, y) on the screen.
    void draw(int32_t x, int32_t y);

    /// Width and height of the text's glyphs in the font; (0, 0) for an empty text or no font.
    extent measure(const char* text, const glyph_texture* font) const;

    const std::vector<rich_text_line>& lines() const { return m_lines; }
    const rich_text_line* suffixed_line() const { return m_suffixed_line.get(); }
    glyph_texture* default_font() const { return m_default_font; }
    int vertex_record() const { return m_vertex_record; }
    int effect_index() const { return m_effect; }
    const RECT& clip_rect() const { return m_clip; }

private:
    enum class tag_mode { start, end };
    struct tag_parts {
        size_t before_end = 0;
        std::string name;
        std::string tag;
        size_t after = 0;
    };
    /// A paragraph or style element being laid out, with what its end restores.
    struct open_element {
        bool paragraph = false;
        int32_t alignment = 0;
        glyph_texture* font = nullptr;
        uint32_t colour = 0;
        int32_t vertical_mode = 0;
    };

    renderer* get_renderer() const;
    texture_library* get_texture_library() const;

    bool find_tag(size_t from, tag_mode mode, tag_parts& out) const;
    void walk();
    void end_element(const open_element& element);
    void begin_paragraph(const std::string& tag, std::vector<open_element>& open);
    void line_break();
    void begin_style(const std::string& tag, std::vector<open_element>& open);
    void add_text(const std::string& text);
    void add_run(const std::string& text, float x, float y, float width, float height);
    void align_line(rich_text_line& line, int type);
    void unalign_line(rich_text_line& line);
    void line_metrics();
    void make_suffixed_line(const rich_text_line& line);
    void draw_run(const rich_text_run& run, float x, float y, bool justified, float extra);
    void flush(IDirect3DVertexBuffer8* buffer, void* vertices, unsigned triangles);
    bool box_width_unlimited() const;

    int m_vertex_record = -1;
    int m_effect = -1;
    size_t m_line_index = 0;
    std::vector<rich_text_line> m_lines;
    int32_t m_alignment = align_left;
    int32_t m_vertical_mode = vertical_normal;
    glyph_texture* m_default_font = nullptr;
    glyph_texture* m_current_font = nullptr;
    uint32_t m_default_colour = 0xFFFFFFFF;
    uint32_t m_current_colour = 0xFFFFFFFF;
    float m_cursor_x = 0;
    float m_cursor_y = 0;
    float m_box_x = 0;
    float m_box_y = 0;
    float m_box_width = 0;
    float m_box_height = 0;
    CComString m_text;
    /// The text being laid out and how far the layout got in it.
    std::string m_remaining;
    size_t m_position = 0;
    CComString m_overflow_suffix;
    std::unique_ptr<rich_text_line> m_suffixed_line;
    text3d* m_owner;
    RECT m_clip {};
    /// The fonts the tags of the last layout took, given back at the next.
    std::vector<glyph_texture*> m_tag_fonts;
};

} // namespace yarro3d
