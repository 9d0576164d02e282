/*
 * Lays out text with simple markup into lines of styled runs and draws them as textured quads.
 * layout walks the text and its tags: tags change the current font, colour, alignment and vertical
 * mode, text is wrapped into runs at the box width, and finished lines are aligned. line_metrics
 * then derives the line heights from which get_extent and draw stack the lines. The setters only
 * store their values, so layout must run before a change to text or font shows. Fonts taken for
 * tags are held until the next layout or destruction, because the runs point to them.
 */
#include "yarro3d/core/rich_text.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/markup.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace yarro3d {

namespace {

constexpr DWORD glyph_format = 0x144;
constexpr DWORD glyph_stride = 28;
// Room for 50 glyphs of two triangles each; draw_run flushes and starts again when a run has more.
constexpr UINT glyph_vertices = 300;
constexpr int markup_buffer_bytes = 4096;
constexpr const char* break_characters = " \t\v\r\n";

// Seven members of four bytes make the 28-byte stride with which the vertex buffer is created.
struct glyph_vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(glyph_vertex) == glyph_stride);

// The render states the clipped drawing changes, saved and restored in this order.
constexpr D3DRENDERSTATETYPE clip_states[] = {
    D3DRS_ZWRITEENABLE, D3DRS_ZENABLE, D3DRS_STENCILENABLE, D3DRS_ALPHABLENDENABLE,
    D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_STENCILREF, D3DRS_STENCILFUNC,
    D3DRS_STENCILZFAIL, D3DRS_STENCILFAIL, D3DRS_STENCILPASS,
};
// Matched by index with clip_states, so both lists must change together. Source factor zero with
// destination factor one leaves the picture untouched while the stencil is written.
constexpr DWORD clip_values[] = {
    FALSE, FALSE, TRUE, TRUE, D3DBLEND_ZERO, D3DBLEND_ONE, 0, D3DCMP_ALWAYS,
    D3DSTENCILOP_REPLACE, D3DSTENCILOP_REPLACE, D3DSTENCILOP_REPLACE,
};

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_break(char c)
{
    // strchr also finds the terminating zero, so that is excluded first.
    return c != 0 && std::strchr(break_characters, c) != nullptr;
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

void trim(std::string& text)
{
    const size_t first = text.find_first_not_of(break_characters);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail goes first; erasing the front first would shift the positions.
    text.erase(text.find_last_not_of(break_characters) + 1);
    text.erase(0, first);
}

// Only the plain space counts, here as in draw_run, so the widening that align_line hands out is
// the one that gets drawn.
int count_spaces(const char* text)
{
    return static_cast<int>(std::count(text, text + std::strlen(text), ' '));
}

int count_spaces(const rich_text_line& line)
{
    int spaces = 0;
    for (const rich_text_run& run : line.runs)
        spaces += count_spaces(run.text.GetString());
    return spaces;
}

// A pixel coordinate from a float, clamped to what an int holds.
int32_t to_pixel(float value)
{
    // The bounds are the outermost floats inside the int range, since converting a value beyond it
    // is undefined. Written as a negated comparison, the test also catches NaN, which gives
    // INT32_MIN.
    if (!(value > -2147483520.0f))
        return INT32_MIN;
    if (!(value < 2147483520.0f))
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

int parse_hex_pair(const std::string& value, size_t at)
{
    // Places past the end count as 0, so a short value such as "#FF" gives red FF with green and
    // blue 0.
    const char first = at < value.size() ? value[at] : 0;
    const char second = at + 1 < value.size() ? value[at + 1] : 0;
    return 16 * digit(first) + digit(second);
}

// Upper-case hexadecimal "#RRGGBB" as an opaque colour; other digits count 0.
uint32_t parse_colour(const std::string& value)
{
    // The one value that gives a fully transparent colour; the others are opaque, for example
    // "#FF8000" gives 0xFFFF8000.
    if (value == "#0")
        return 0;
    return 0xFF000000u | static_cast<uint32_t>(parse_hex_pair(value, 1)) << 16
        | static_cast<uint32_t>(parse_hex_pair(value, 3)) << 8 | static_cast<uint32_t>(parse_hex_pair(value, 5));
}

// A tag's name and attributes as the markup reader reads them.
struct tag_reading {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

tag_reading read_tag(const std::string& tag)
{
    tag_reading out;
    memory_stream stream(tag.data(), static_cast<int>(tag.size()), true);
    markup_tokenizer reader(&stream, markup_tokenizer::mode_read, markup_buffer_bytes, nullptr);
    reader.next_tag();
    // The tag stands alone, so the reader meets the end of its input inside the
    // element and reports that; the element's name and attributes are read all the same.
    reader.read_element();
    // Names and values are copied into strings of their own, as the reader and its stream end with
    // this function.
    out.name = reader.get_name().c_str();
    for (int i = 0; i < reader.attribute_count(); ++i)
        out.attributes.emplace_back(reader.attribute_name(i).c_str(), reader.attribute_value(i).c_str());
    return out;
}

} // namespace

// Each part is cut to whole pixels so that lines start on pixel rows. Descent and subscripts share
// the space below the baseline, so only the larger counts: ascent 12, descent 4, subscript 6 and
// superscript 5 give 12 + 6 + 5 = 23.
float rich_text_line::advance() const
{
    return std::trunc(ascent) + std::max(std::trunc(descent), std::trunc(subscript_extent))
        + std::trunc(superscript_extent);
}

rich_text::rich_text(text3d* owner) : m_owner(owner)
{
    // Without a texture library, renderer or effect library the matching part is left out; the
    // drawing methods check for a missing renderer, library or font again.
    if (texture_library* textures = get_texture_library())
        m_default_font = textures->get_glyph_texture("Times New Roman", 12, 0, 0);
    m_current_font = m_default_font;
    if (renderer* r = get_renderer()) {
        yarro3d::vertex_record record;
        record.usage = 0;
        record.pool = D3DPOOL_MANAGED;
        record.count = glyph_vertices;
        record.format = glyph_format;
        record.stride = glyph_stride;
        r->create_vertex_buffer_for(record);
        m_vertex_record = r->add_vertex_record(record);
    }
    if (effect_library* effects = current_effect_library()) {
        effect glyphs;
        glyphs.set_stage_operation(0, 1, -1);
        m_effect = effects->find_or_add(glyphs);
    }
}

// m_current_font is not released, because it only points to the default font or to one of the tag
// fonts, each of which is given back here.
rich_text::~rich_text()
{
    if (texture_library* textures = get_texture_library()) {
        if (m_default_font)
            textures->release_glyph_texture(m_default_font);
        for (glyph_texture* font : m_tag_fonts)
            textures->release_glyph_texture(font);
    }
}

renderer* rich_text::get_renderer() const
{
    // A text object supplies its own renderer; a rich text without owner uses the current
    // engine's, or null when there is none.
    if (m_owner)
        return m_owner->get_renderer();
    yarro3d::engine* current = root::instance().get_current_engine();
    return current ? current->get_renderer() : nullptr;
}

texture_library* rich_text::get_texture_library() const
{
    return m_owner ? m_owner->get_texture_library() : current_texture_library();
}

void rich_text::set_font(const char* faces, int32_t size, uint8_t italic, uint8_t bold)
{
    texture_library* textures = get_texture_library();
    if (!textures)
        return;
    // Taken before the old one is given back, so a font set again is not made anew.
    glyph_texture* font = textures->get_glyph_texture(faces, size, italic, bold);
    // A font that cannot be had leaves the former one in use.
    if (!font)
        return;
    if (m_default_font)
        textures->release_glyph_texture(m_default_font);
    // Lines already laid out still point to the former font, so layout has to run again before
    // they are drawn.
    m_default_font = font;
    m_current_font = font;
}

void rich_text::set_colour(uint32_t colour)
{
    m_default_colour = colour;
    m_current_colour = colour;
}

void rich_text::set_text(const CComString& text)
{
    m_text = text;
}

void rich_text::set_overflow_suffix(const char* suffix)
{
    m_overflow_suffix = suffix ? suffix : "";
}

void rich_text::set_clip_rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_clip = { left, top, right, bottom };
}

bool rich_text::box_width_unlimited() const
{
    return m_box_width >= FLT_MAX;
}

void rich_text::layout(float x, float y, float width, float height)
{
    m_line_index = 0;
    m_cursor_x = 0;
    m_cursor_y = 0;
    m_box_x = x;
    m_box_y = y;
    m_box_width = width;
    m_box_height = height;
    // Font and colour start from the defaults, which may have changed since the last layout. The
    // vertical mode needs no reset: walk ends each element it opened, and that brings the old mode
    // back.
    m_current_colour = m_default_colour;
    m_current_font = m_default_font;
    m_alignment = align_left;
    m_lines.clear();
    // The suffixed copy belongs to the old lines; draw makes a new one when it needs it.
    m_suffixed_line.reset();
    // The previous layout's tag fonts are given back once this one holds its own.
    std::vector<glyph_texture*> previous_fonts = std::move(m_tag_fonts);
    m_tag_fonts.clear();
    if (!m_text.IsEmpty()) {
        m_remaining = m_text.GetString();
        m_position = 0;
        walk();
        m_remaining.clear();
    }
    // Comes after the walk, because a line's heights depend on all of its runs.
    line_metrics();
    if (texture_library* textures = get_texture_library())
        for (glyph_texture* font : previous_fonts)
            textures->release_glyph_texture(font);
}

// Looks only at the next opening bracket and reports the tag there if it is of the kind asked for.
// For "Hi " followed by a plain b tag, before_end is 3, the name is "b" and after is 6. False for
// the other kind, for a bracket that is never closed and for text without tags.
bool rich_text::find_tag(size_t from, tag_mode mode, tag_parts& out) const
{
    const size_t open = m_remaining.find('<', from);
    if (open == std::string::npos)
        return false;
    std::string name;
    bool closing = false;
    size_t i = open + 1;
    for (; i < m_remaining.size(); ++i) {
        const char c = m_remaining[i];
        // The name ends at the first blank after it; attributes are left in the tag text for
        // read_tag.
        if (c == ' ' || c == '\b') {
            if (!name.empty())
                break;
            name += c;
            continue;
        }
        if (c == '>')
            break;
        if (c == '/') {
            // A slash marks an end tag, which walk asks for in a second call.
            if (mode == tag_mode::start)
                return false;
            closing = true;
        }
        name += c;
    }
    if (i == m_remaining.size())
        return false;
    const size_t close = m_remaining.find('>', open + 1);
    if (close == std::string::npos)
        return false;
    if (mode == tag_mode::end && !closing)
        return false;
    out.before_end = open;
    out.name = std::move(name);
    out.tag = m_remaining.substr(open, close - open + 1);
    out.after = close + 1;
    return true;
}

// The elements are kept on a list of their own rather than on the call stack,
// so deeply nested markup cannot exhaust it. An element ends at the next end
// tag, whatever its name, or with the text; an end tag outside every element
// ends the layout.
void rich_text::walk()
{
    std::vector<open_element> open;
    while (m_position < m_remaining.size()) {
        tag_parts found;
        const size_t start = m_position;
        if (find_tag(start, tag_mode::start, found)) {
            m_position = found.after;
            if (found.before_end > start)
                add_text(m_remaining.substr(start, found.before_end - start));
            const std::string name = lower(found.name);
            if (name == "p")
                begin_paragraph(found.tag, open);
            else if (name == "br")
                line_break();
            else if (name == "font" || name == "strong" || name == "em" || name == "b" || name == "i" || name == "u"
                     || name == "sub" || name == "sup")
                begin_style(found.tag, open);
            // Start tags with other names are dropped without an entry on the list, so an end tag
            // that follows closes the element around them.
            continue;
        }
        if (find_tag(start, tag_mode::end, found)) {
            m_position = found.after;
            add_text(m_remaining.substr(start, found.before_end - start));
            if (open.empty())
                return;
            const open_element ended = open.back();
            open.pop_back();
            end_element(ended);
            continue;
        }
        // No complete tag is left, so the rest is plain text, a lone opening bracket included.
        add_text(m_remaining.substr(start));
        m_position = m_remaining.size();
    }
    // Elements still open at the end of the text are closed from the innermost out. This also
    // aligns the last line of a paragraph without an end tag.
    while (!open.empty()) {
        const open_element ended = open.back();
        open.pop_back();
        end_element(ended);
    }
}

void rich_text::end_element(const open_element& element)
{
    // A style element only puts back what begin_style saved and leaves the line open, so the text
    // after it continues on the same line.
    if (!element.paragraph) {
        m_current_font = element.font;
        m_current_colour = element.colour;
        m_vertical_mode = element.vertical_mode;
        return;
    }
    // The paragraph's last line is aligned with the paragraph's own alignment, justified text
    // included, before the outer one returns. When no line is open, as for an empty paragraph,
    // nothing is added.
    if (m_line_index < m_lines.size()) {
        align_line(m_lines[m_line_index], m_alignment);
        ++m_line_index;
        m_cursor_x = 0;
    }
    m_alignment = element.alignment;
}

void rich_text::begin_paragraph(const std::string& tag, std::vector<open_element>& open)
{
    open_element element;
    element.paragraph = true;
    // The outer alignment is saved before the attributes change it. Opening a paragraph does not
    // start a new line: text already on the line stays there and is aligned with this paragraph.
    element.alignment = m_alignment;
    open.push_back(element);
    for (const auto& [name, value] : read_tag(tag).attributes) {
        if (name != "align")
            continue;
        const std::string kind = lower(value);
        if (kind == "left")
            m_alignment = align_left;
        else if (kind == "center")
            m_alignment = align_center;
        else if (kind == "right")
            m_alignment = align_right;
        else if (kind == "justify")
            m_alignment = align_justify;
    }
}

void rich_text::line_break()
{
    // Closes the open line, if there is one. Two breaks after some text therefore leave an empty
    // line between it and the text that follows.
    if (m_line_index < m_lines.size()) {
        align_line(m_lines[m_line_index], m_alignment);
        ++m_line_index;
        m_cursor_x = 0;
    }
    // The empty run opens the new line and carries the current font, from which line_metrics takes
    // ascent and descent. A line without text would otherwise have no height.
    add_run(std::string(), m_cursor_x, m_cursor_y, 0, m_current_font ? static_cast<float>(m_current_font->size) : 0);
}

void rich_text::begin_style(const std::string& tag, std::vector<open_element>& open)
{
    open_element element;
    // Saved before anything changes, and pushed even if no font can be made below, so that the end
    // tag always finds its own entry. The u tag changes no style but needs the entry for the same
    // reason.
    element.font = m_current_font;
    element.colour = m_current_colour;
    element.vertical_mode = m_vertical_mode;
    open.push_back(element);

    // What the tag does not name is inherited from the current font, so nested styles add up.
    std::string faces = m_current_font ? m_current_font->fonts.GetString() : "";
    float size = m_current_font ? static_cast<float>(m_current_font->size) : 0;
    int italic = m_current_font ? m_current_font->italic : 0;
    int bold = m_current_font ? m_current_font->bold : 0;
    const tag_reading reading = read_tag(tag);
    const std::string name = lower(reading.name);
    if (name == "font") {
        // The attributes of a font tag are used only if the tag holds at least two double quotes.
        if (std::count(tag.begin(), tag.end(), '"') >= 2) {
            for (const auto& [attribute, value] : reading.attributes) {
                const std::string key = lower(attribute);
                if (key == "face")
                    faces = value;
                else if (key == "size")
                    size = static_cast<float>(parse_number(value.c_str()));
                else if (key == "color")
                    m_current_colour = parse_colour(value);
            }
        }
    } else if (name == "b" || name == "strong" || name == "em") {
        bold = 1;
    } else if (name == "i") {
        italic = 1;
    } else if (name == "sup" || name == "sub") {
        m_vertical_mode = name == "sup" ? vertical_superscript : vertical_subscript;
        // Each level shrinks again from the current size: 20 becomes 13, and a superscript inside
        // it 8.
        size = static_cast<float>(size * 0.65);
    }
    texture_library* textures = get_texture_library();
    // Sizes the glyph textures cannot take (beyond 1024 or below 1) make no font.
    const int whole = size > 0 && size < 4096 ? static_cast<int>(size) : 0;
    glyph_texture* font = textures ? textures->get_glyph_texture(faces.c_str(), whole, italic, bold) : nullptr;
    // The former font stays in use, while a colour or vertical mode set above remains in force.
    if (!font)
        return;
    // Each entry stands for one get_glyph_texture call and is released once, so the same font may
    // be listed several times.
    m_tag_fonts.push_back(font);
    m_current_font = font;
}

// Wraps greedily, one character at a time. With a box of 50 and glyphs 10 wide, "aaa bbb"
// overflows at the second b: "aaa" goes out as a run, the space is trimmed, and "bbb" collects on
// the next line. What is left at the end becomes a run on the open line, where the next text
// continues.
void rich_text::add_text(const std::string& text)
{
    if (text.empty())
        return;
    const auto glyph_width = [this](char c) {
        const char one[2] = { c, 0 };
        return measure(one, m_current_font).width;
    };
    std::string accumulated;
    float accumulated_width = 0;
    size_t last_break = std::string::npos;
    for (const char ch : text) {
        // Line ends take no width and are not kept, but they do mark a place where the line may
        // break.
        const float width = is_line_end(ch) ? 0 : accumulated_width + glyph_width(ch);
        // The position counts in accumulated, before the character is added, so the part in front
        // of it leaves out the break character.
        if (is_break(ch))
            last_break = accumulated.size();
        // The cursor adds the width of runs from earlier calls, which may already stand on this
        // line.
        if (width + m_cursor_x > m_box_width) {
            std::string part;
            // Without a break place the word is split in front of the current character. Each
            // character is handled once, so the loop ends even if the box is narrower than one
            // glyph.
            if (last_break == std::string::npos) {
                part = std::move(accumulated);
                accumulated.clear();
            } else {
                part = accumulated.substr(0, last_break);
                accumulated.erase(0, last_break);
                last_break = std::string::npos;
            }
            trim(accumulated);
            // Measured again, because the break and the trimming removed characters from the front
            // part.
            accumulated_width = measure(accumulated.c_str(), m_current_font).width;
            const extent size = measure(part.c_str(), m_current_font);
            add_run(part, m_cursor_x, m_cursor_y, size.width, size.height);
            // The line exists at this point because add_run has just put a run on it. It is full,
            // so it can be aligned now.
            align_line(m_lines[m_line_index], m_alignment);
            ++m_line_index;
            m_cursor_x = 0;
        }
        if (!is_line_end(ch)) {
            accumulated += ch;
            accumulated_width += glyph_width(ch);
        }
    }
    if (accumulated.empty())
        return;
    const extent size = measure(accumulated.c_str(), m_current_font);
    add_run(accumulated, m_cursor_x, m_cursor_y, size.width, size.height);
    m_cursor_x += size.width;
}

void rich_text::add_run(const std::string& text, float x, float y, float width, float height)
{
    // m_line_index is at most the number of lines, since it is raised only after its line exists.
    // Being equal means that the next line is not open yet.
    if (m_line_index == m_lines.size())
        m_lines.emplace_back();
    rich_text_run run;
    run.text = text.c_str();
    run.x = x;
    // Not used for drawing: draw gets a run's height on the screen by adding up the lines'
    // advances.
    run.y = y;
    run.width = width;
    run.height = height;
    run.alignment = m_alignment;
    run.vertical_mode = m_vertical_mode;
    run.font = m_current_font;
    run.colour = m_current_colour;
    m_lines[m_line_index].runs.push_back(std::move(run));
}

// Places the runs of a finished line. Left, centre and right set the positions anew from the sum
// of widths: in a box of 200, runs of 150 start at 25 when centred and at 50 when right. Justified
// text keeps its positions and spreads the free width over the spaces.
void rich_text::align_line(rich_text_line& line, int type)
{
    // Any earlier justification is taken out first, because the total has to be of natural widths.
    unalign_line(line);
    // Without a right edge only the left alignment gives usable positions.
    if (box_width_unlimited())
        type = align_left;
    line.alignment = type;
    float total = 0;
    for (const rich_text_run& run : line.runs)
        total += run.width;
    if (type != align_justify) {
        float offset = 0;
        if (type == align_center)
            offset = (m_box_width - total) * 0.5f;
        else if (type == align_right)
            offset = m_box_width - total;
        for (rich_text_run& run : line.runs) {
            run.x = std::trunc(offset);
            offset += run.width;
        }
        return;
    }
    const int spaces = count_spaces(line);
    // Without a space there is nothing to widen, so the line stays as it was laid out.
    if (line.runs.empty() || spaces <= 0)
        return;
    // With 30 free pixels and 4 spaces the share is 7.5. A run with 3 spaces is widened by 22 of
    // its 22.5, and the next run moves right by 22.
    const float share = (m_box_width - total) / static_cast<float>(spaces);
    float sum = 0;
    for (rich_text_run& run : line.runs) {
        const float e = static_cast<float>(count_spaces(run.text.GetString())) * share;
        const float f = std::trunc(e);
        run.width += f;
        run.x += std::trunc(sum);
        run.justification_extra = f;
        // The uncut value is summed, so that rounding losses do not grow from run to run.
        sum += e;
    }
}

void rich_text::unalign_line(rich_text_line& line)
{
    if (line.alignment == align_justify) {
        float before = 0;
        for (rich_text_run& run : line.runs) {
            run.width -= std::trunc(run.justification_extra);
            run.x -= std::trunc(before);
            before += run.justification_extra;
        }
    }
    line.alignment = align_left;
}

void rich_text::line_metrics()
{
    for (rich_text_line& line : m_lines) {
        float superscript = 0, subscript = 0, ascent = 0, descent = 0, size = 0;
        for (const rich_text_run& run : line.runs) {
            if (run.vertical_mode == vertical_superscript) {
                // Raised and lowered runs add half their height outside the normal text and do not
                // count for ascent or descent. A height of 13 gives 6.
                superscript = std::max(superscript, std::trunc(run.height * 0.5f));
                continue;
            }
            if (run.vertical_mode == vertical_subscript) {
                subscript = std::max(subscript, std::trunc(run.height * 0.5f));
                continue;
            }
            if (!run.font)
                continue;
            ascent = std::max(ascent, static_cast<float>(run.font->metrics.tmAscent));
            descent = std::max(descent, static_cast<float>(run.font->metrics.tmDescent));
            size = std::max(size, static_cast<float>(run.font->size));
        }
        line.superscript_extent = superscript;
        line.subscript_extent = subscript;
        line.ascent = ascent;
        line.descent = descent;
        line.line_height = std::max(size, ascent + descent);
    }
}

rich_text::extent rich_text::get_extent() const
{
    extent out;
    for (const rich_text_line& line : m_lines) {
        // The largest right end counts, not the sum of widths, because alignment may have moved
        // the runs away from the left edge.
        for (const rich_text_run& run : line.runs)
            out.width = std::max(out.width, run.x + run.width);
        out.height += line.advance();
    }
    return out;
}

rich_text::extent rich_text::measure(const char* text, const glyph_texture* font) const
{
    extent out;
    texture_library* textures = get_texture_library();
    if (!font || !textures || !text || !*text)
        return out;
    const SIZE texture = textures->get_texture_size(font->texture);
    for (const char* p = text; *p; ++p) {
        const auto code = static_cast<unsigned char>(*p);
        // The font's cells start at the space, code 32, so control characters have none and must
        // be skipped before the index is formed.
        if (code < 32)
            continue;
        const float* cell = font->cells[code - 32];
        // Cells hold texture coordinates: left, top, right and bottom at indices 1 to 4. A cell
        // from 0.25 to 0.3125 in a texture 256 wide is 16 pixels.
        out.width += (cell[3] - cell[1]) * static_cast<float>(texture.cx);
        out.height = std::max(out.height, (cell[4] - cell[2]) * static_cast<float>(texture.cy));
    }
    return out;
}

// Makes a copy of the line that ends in the overflow suffix, working back from the last run. A run
// with room to spare gets the suffix appended, a run narrower than the suffix is dropped, and
// otherwise the suffix replaces as many characters: "Hello world" with "..." becomes "Hello
// wo...". The line in m_lines is not changed.
void rich_text::make_suffixed_line(const rich_text_line& line)
{
    m_suffixed_line = std::make_unique<rich_text_line>(line);
    rich_text_line& copy = *m_suffixed_line;
    // The room is judged without the widening of justified text.
    unalign_line(copy);
    const std::string suffix = m_overflow_suffix.GetString();
    for (size_t k = copy.runs.size(); k-- > 0;) {
        rich_text_run& run = copy.runs[k];
        const float suffix_width = measure(suffix.c_str(), run.font).width;
        if (run.x + run.width + suffix_width <= m_box_width) {
            run.text += suffix.c_str();
            break;
        }
        if (suffix_width > run.width) {
            copy.runs.erase(copy.runs.begin() + static_cast<ptrdiff_t>(k));
            continue;
        }
        std::string text = run.text.GetString();
        // Limited to the text's length, as the suffix may have more characters than the run.
        text.erase(text.size() - std::min(text.size(), suffix.size()));
        text += suffix;
        run.text = text.c_str();
        break;
    }
    // unalign_line has set the copy to left, so the alignment comes from the original line.
    align_line(copy, line.alignment);
}

// Draws the lines from the last layout with their box at x, y. Clipping is done through the
// stencil buffer and changes render states, which are all put back at the end. Lines that start
// below the box height are left out.
void rich_text::draw(int32_t x, int32_t y)
{
    const extent size = get_extent();
    const RECT text_rect { x, y, to_pixel(static_cast<float>(x) + size.width),
                           to_pixel(static_cast<float>(y) + size.height) };
    // Four equal values, such as all zeros, mean that no clip rectangle is set.
    const bool clipping = !(m_clip.left == m_clip.top && m_clip.top == m_clip.right && m_clip.right == m_clip.bottom);
    if (clipping) {
        const LONG left = std::max(text_rect.left, m_clip.left);
        const LONG top = std::max(text_rect.top, m_clip.top);
        const LONG right = std::min(text_rect.right, m_clip.right);
        const LONG bottom = std::min(text_rect.bottom, m_clip.bottom);
        // Nothing of the text lies inside the clip rectangle, so this leaves before any state is
        // touched.
        if (left >= right || top >= bottom)
            return;
    }
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!device)
        return;

    DWORD depth_test = D3DZB_FALSE;
    if (clipping) {
        // Read from the device before the states change, for set_z_enable at the end.
        device->GetRenderState(D3DRS_ZENABLE, &depth_test);
        for (const D3DRENDERSTATETYPE state : clip_states)
            r->save_render_state(state);
        for (size_t i = 0; i < std::size(clip_states); ++i)
            r->set_render_state(clip_states[i], clip_values[i]);
        // The first quad writes 0 over the text's area, the second writes 1 over the clip
        // rectangle. With the test set to equal 1, glyph pixels pass only inside the clip
        // rectangle, and the keep operations protect the mask while they are drawn.
        r->draw_quad(text_rect.left, text_rect.top, text_rect.right, text_rect.bottom, 0xFF000000);
        r->set_render_state(D3DRS_STENCILREF, 1);
        r->draw_quad(m_clip.left, m_clip.top, m_clip.right, m_clip.bottom, 0xFF000000);
        r->set_render_state(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        r->set_render_state(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
        r->set_render_state(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
        r->set_render_state(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        r->set_render_state(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        r->set_render_state(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        r->set_cull(2);
        // draw_quad switches the depth test back on; the glyphs are drawn without it.
        r->set_z_enable(2);
    }

    DWORD filters[3] {};
    constexpr D3DTEXTURESTAGESTATETYPE filter_states[3] = { D3DTSS_MINFILTER, D3DTSS_MAGFILTER, D3DTSS_MIPFILTER };
    for (int i = 0; i < 3; ++i) {
        device->GetTextureStageState(0, filter_states[i], &filters[i]);
        // Point sampling copies the glyph texels unblended; the old filters are restored after the
        // lines.
        device->SetTextureStageState(0, filter_states[i], D3DTEXF_POINT);
    }

    float top = 0;
    for (size_t i = 0; i < m_lines.size() && top <= m_box_height; ++i) {
        const rich_text_line& line = m_lines[i];
        const rich_text_line* drawn = &line;
        bool last = false;
        if (!m_overflow_suffix.IsEmpty() && i + 1 < m_lines.size()) {
            const rich_text_line& next = m_lines[i + 1];
            // The next line would not fit whole, so this one is the last and carries the suffix.
            // With a box height of 40 and lines of ascent 12 and descent 4, the second line ends
            // at 32 and a third would end at 48, so the second gets the suffix.
            if (top + line.advance() + next.ascent + next.superscript_extent
                    + std::max(next.subscript_extent, next.descent)
                > m_box_height) {
                // Made once and kept until the next layout, so repeated draws do not build it
                // again.
                if (!m_suffixed_line)
                    make_suffixed_line(line);
                drawn = m_suffixed_line.get();
                last = true;
            }
        }
        for (const rich_text_run& run : drawn->runs) {
            if (!run.font)
                continue;
            float run_top = top + std::trunc(line.superscript_extent);
            if (run.vertical_mode == vertical_superscript) {
                // Half of the raised run stands above the top of the normal text, in the space
                // that superscript_extent reserves.
                run_top -= std::trunc(run.height * 0.5f);
            } else if (run.vertical_mode == vertical_subscript) {
                // The lowered run is centred on the baseline, so its lower half reaches into the
                // descent.
                run_top += std::trunc(line.ascent) - std::trunc(run.height * 0.5f);
            } else if (line.line_height > static_cast<float>(run.font->size)) {
                // Smaller fonts are moved down to the common baseline: with a line ascent of 20
                // and a font ascent of 12 the run starts 8 pixels lower.
                run_top += std::trunc(line.ascent) - static_cast<float>(run.font->metrics.tmAscent);
            }
            const bool justified = run.alignment == align_justify;
            draw_run(run, static_cast<float>(x) + run.x, static_cast<float>(y) + run_top, justified,
                     justified ? run.justification_extra : 0);
        }
        top += line.advance();
        if (last)
            break;
    }

    for (int i = 0; i < 3; ++i)
        device->SetTextureStageState(0, filter_states[i], filters[i]);
    if (clipping) {
        for (const D3DRENDERSTATETYPE state : clip_states)
            r->restore_render_state(state);
        // The renderer's caches learn what the device holds again.
        r->reset_state_caches();
        r->set_z_enable(depth_test != D3DZB_FALSE ? 1 : 2);
    }
}

// Writes two triangles for each character into the shared vertex buffer and draws them in batches.
// The buffer is locked on entry, and each way out after a successful lock unlocks it, through
// flush or directly.
void rich_text::draw_run(const rich_text_run& run, float x, float y, bool justified, float extra)
{
    renderer* r = get_renderer();
    texture_library* textures = get_texture_library();
    const glyph_texture* font = run.font;
    if (!r || !textures || !font)
        return;
    r->set_texture(font->texture, 0);
    const SIZE texture = textures->get_texture_size(font->texture);
    const char* text = run.text.GetString();
    const int spaces = count_spaces(text);
    const float share = justified && spaces > 0 ? extra / static_cast<float>(spaces) : 0;

    void* data = nullptr;
    IDirect3DVertexBuffer8* buffer = r->lock_vertex_record(m_vertex_record, D3DLOCK_DISCARD, &data);
    // Without the locked memory there is nowhere to write the run's quads.
    if (!buffer)
        return;
    float pen = x;
    float carry = 0;
    unsigned triangles = 0;
    for (const char* p = text; *p; ++p) {
        const auto code = static_cast<unsigned char>(*p);
        if (code < 32)
            continue;
        const float* cell = font->cells[code - 32];
        const float left = cell[1], top = cell[2], right = cell[3], bottom = cell[4];
        const float width = (right - left) * static_cast<float>(texture.cx);
        const float height = (bottom - top) * static_cast<float>(texture.cy);
        if (code == ' ') {
            // Spaces grow by whole pixels and the fraction moves on to the next one: 5 extra
            // pixels over 2 spaces give 2 and then 3.
            const float v = carry + share;
            pen += std::trunc(v);
            carry = v - std::trunc(v);
        }
        // Direct3D 8 puts pixel centres at whole coordinates, so the half-pixel shift lets texels
        // fall exactly on pixels.
        const float x0 = pen - 0.5f, y0 = y - 0.5f;
        const float x1 = x0 + width, y1 = y0 + height;
        const uint32_t colour = run.colour;
        auto* out = static_cast<glyph_vertex*>(data) + triangles * 3;
        out[0] = { x0, y1, 0.9f, 1.0f, colour, left, bottom };
        out[1] = { x0, y0, 0.9f, 1.0f, colour, left, top };
        out[2] = { x1, y1, 0.9f, 1.0f, colour, right, bottom };
        out[3] = { x1, y0, 0.9f, 1.0f, colour, right, top };
        out[4] = { x1, y1, 0.9f, 1.0f, colour, right, bottom };
        out[5] = { x0, y0, 0.9f, 1.0f, colour, left, top };
        triangles += 2;
        // No room is left for another six vertices, which happens after 50 glyphs. flush unlocks
        // the buffer, so it must be locked again before the next write; the pen and the carry go
        // on unchanged.
        if (triangles * 3 > glyph_vertices - 6) {
            flush(buffer, data, triangles);
            triangles = 0;
            buffer = r->lock_vertex_record(m_vertex_record, D3DLOCK_DISCARD, &data);
            if (!buffer)
                return;
        }
        pen += width;
    }
    if (triangles > 0)
        flush(buffer, data, triangles);
    else
        r->unlock_buffer_2(buffer);
}

void rich_text::flush(IDirect3DVertexBuffer8* buffer, void* vertices, unsigned triangles)
{
    renderer* r = get_renderer();
    // For text in a 2D scene the vertices are moved by the scene's matrix in the locked memory, so
    // this has to come before the unlock. The draw call in turn needs the buffer unlocked.
    if (scene2d* owner = m_owner ? scene2d_of(m_owner->m_scene) : nullptr)
        r->transform_vertices(vertices, glyph_format, triangles * 3, &owner->matrix());
    r->unlock_buffer_2(buffer);
    r->draw_vertex_record(D3DPT_TRIANGLELIST, m_vertex_record, m_effect, triangles, 0);
}

} // namespace yarro3d
