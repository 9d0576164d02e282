#pragma once

#include "src/zel/color.h"
#include "src/zel/font.h"
#include "src/zel/rich_format/rf_format.h"
#include "src/zel/rich_format/rf_layout.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel {
class Clipboard;
class RenderDevice;
}

namespace zel::rf {

class ContainerCell;
class cell_arena;
struct draw_context;
struct word_setting;

/// A link that every cell of it shares.
class KAV_EXPORT LinkInfo {
public:
    /// A null text leaves its field empty.
    LinkInfo(const wchar_t* href, const wchar_t* target);

    std::wstring href;
    std::wstring target;
    std::int32_t reserved = 0;
};

/// A cell's name, which find looks for. Almost every cell has none, so until
/// one is set it costs a pointer instead of a string.
class KAV_EXPORT cell_id {
public:
    cell_id() = default;
    cell_id(const cell_id& other) { *this = other.str(); }
    cell_id& operator=(const cell_id& other) { return *this = std::wstring_view(other.str()); }
    cell_id& operator=(std::wstring_view name)
    {
        if (name.empty())
            m_name.reset();
        else
            m_name = std::make_unique<std::wstring>(name);
        return *this;
    }
    bool operator==(std::wstring_view other) const { return m_name ? *m_name == other : other.empty(); }
    bool empty() const { return !m_name; }
    /// The name; empty when none is set.
    const std::wstring& str() const
    {
        static const std::wstring none;
        return m_name ? *m_name : none;
    }

private:
    std::unique_ptr<std::wstring> m_name;
};

/// What hit_test answers for a point that lies on no cell.
enum hit_mode : int {
    hit_inside = 1,
    hit_before = 2,
    hit_after = 4,
};

/// What find looks for.
enum find_kind : int {
    find_id = 1,
    find_root = 2,
    find_anchor = 3,
};

/// An element of a rich-text document. Containers hold their children
/// strongly; a child refers to its container weakly. Positions are relative to
/// the parent's top left corner, in device pixels.
class KAV_EXPORT Cell {
public:
    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    virtual ~Cell();

    virtual long get_preferred_width();
    virtual std::shared_ptr<LinkInfo> get_link();
    virtual void layout(long width, RenderDevice& device, layout_context& context);
    virtual void reset_layout();
    /// x and y are the absolute position of the parent's top left corner; only
    /// what lies between top and bottom is drawn.
    virtual void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context);
    /// For a cell outside the visible band: markers still act, content draws nothing.
    virtual void draw_offscreen(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context);
    virtual bool can_break_before();
    /// True for everything that is not inline content.
    virtual bool is_marker();
    virtual bool is_block();
    virtual std::wstring get_text();
    virtual Cell* get_root();
    virtual Cell* find(int kind, const std::wstring& name);
    /// x and y relative to the cell's top left corner; mode is a set of hit_mode bits.
    virtual Cell* hit_test(long x, long y, int mode);
    virtual bool copy_to_clipboard(Clipboard& clipboard);

    void set_position(long new_x, long new_y)
    {
        x = new_x;
        y = new_y;
    }
    /// The position in the root's coordinates, the root's own position included.
    std::pair<long, long> absolute_position() const;
    std::shared_ptr<ContainerCell> get_parent() const { return parent.lock(); }
    void set_link(std::shared_ptr<LinkInfo> new_link) { link = std::move(new_link); }

    std::weak_ptr<ContainerCell> parent;
    long width = 0;
    long height = 0;
    /// How far the cell reaches below the baseline of its line.
    long descent = 0;
    long x = 0;
    long y = 0;
    std::shared_ptr<LinkInfo> link;
    cell_id id;
};

/// A block: a paragraph, a division, a list item, a table cell or the document.
class KAV_EXPORT ContainerCell : public Cell {
public:
    enum margin_bits : int {
        margin_indent = 1,
        margin_left = 2,
        margin_right = 4,
        margin_top = 16,
        margin_bottom = 32,
    };
    enum vertical_alignment : std::int32_t { valign_top = 1, valign_baseline = 2, valign_middle = 3 };

    ContainerCell();
    ~ContainerCell() override;

    long get_preferred_width() override;
    void layout(long width, RenderDevice& device, layout_context& context) override;
    void reset_layout() override;
    void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;
    void draw_offscreen(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;
    bool can_break_before() override { return true; }
    bool is_block() override { return true; }
    std::wstring get_text() override;
    Cell* get_root() override;
    Cell* find(int kind, const std::wstring& name) override;
    Cell* hit_test(long x, long y, int mode) override;

    /// Stores value into every margin whose bit is set in mask.
    void set_margins(const unit& value, int mask);
    void set_alignment(long alignment);
    void set_height(const unit& minimum);
    /// A line height of kind 0 leaves the one in force around the container.
    void set_line_height(const unit& height);
    unit minimum_height() const { return m_height; }
    void set_background(std::shared_ptr<Color> colour) { m_background = std::move(colour); }
    std::shared_ptr<Color> get_background() const { return m_background; }
    void set_border_colour(std::shared_ptr<Color> colour) { m_border_colour = std::move(colour); }
    std::shared_ptr<Color> get_border_colour() const { return m_border_colour; }
    void set_border_width(const unit& border) { m_border_width = border; }
    unit get_border_width() const { return m_border_width; }
    bool is_empty() const { return m_children.empty(); }

    /// The children in order; any container change may move them.
    using cell_list = std::pmr::vector<std::shared_ptr<Cell>>;
    const cell_list& children() const { return m_children; }
    /// The list of children takes its memory from there from now on; a reader
    /// gives its containers the memory their cells come from. The memory must
    /// outlast the container or hold itself while it lends (as a reader's does).
    void keep_children_in(std::pmr::memory_resource* memory);
    const paragraph_format& format() const { return m_format; }
    /// The available width of the last completed layout; -1 until the next one runs.
    long laid_out_width() const { return m_memory.laid_out_width; }
    void invalidate_layout() { m_memory.laid_out_width = -1; }

    /// The width a measuring layout at available (at most 0) would give the
    /// container, where every place a line may break breaks, worked out from the
    /// sizes its words have in the current layout run and font, without laying
    /// anything out. False, with width untouched, unless the content is words
    /// measured so, colour markers, anchors and plain blocks of the same: a font
    /// marker, a picture or a table inside is only known by laying it out.
    bool narrowest_width(long available, RenderDevice& device, const layout_context& context, long& width);

    /// What a layout leaves in a container besides the cell geometry.
    struct kept_state {
        long laid_out_width;
        long preferred_width;
        unit minimum_height;
    };
    kept_state kept() const { return { m_memory.laid_out_width, m_preferred_width, m_height }; }
    void restore(const kept_state& state)
    {
        m_memory.laid_out_width = state.laid_out_width;
        m_preferred_width = state.preferred_width;
        m_height = state.minimum_height;
    }

    /// The width relative to the available one (default 100 percent).
    unit width_unit { 100, unit_percent };

protected:
    /// Whether drawing visits the child; every child in a plain container.
    virtual bool is_drawn(const Cell&) const { return true; }

    /// The markers of the drawn subtree that still act when it lies outside
    /// the band: its last font marker and its colour markers in order. Kept
    /// until a container of any document changes.
    struct offscreen_markers {
        std::uint64_t version = ~std::uint64_t(0);
        Cell* font = nullptr;
        std::vector<Cell*> colours;
        /// A marker refers to a cell that is not a marker of its kind: the subtree is walked instead.
        bool walk = false;
    };
    void collect_markers(offscreen_markers& markers);
    /// The markers gathered for the subtree, gathered again when the tree changed.
    const offscreen_markers& markers();
    offscreen_markers m_offscreen;

    /// For a long container: where each child lies after the last layout and
    /// what it leaves behind when it lies outside the band, so that drawing a
    /// page of it reads this list instead of every cell. Kept until any layout,
    /// a change of the tree or a change of this container's children.
    struct band_entry {
        long top;
        long bottom;
        /// Outside the band the child is asked itself; otherwise only the two markers act.
        bool opaque;
        bool drawn;
        /// The markers drawn for it outside the band; null when none.
        Cell* font;
        Cell* colour;
    };
    struct band_index {
        std::uint64_t version;
        std::uint64_t generation;
        std::uint64_t changes;
        std::vector<band_entry> entries;
    };
    /// The list, made again when it is stale.
    const band_index& band();
    std::unique_ptr<band_index> m_band;
    /// Raised whenever a child joins or leaves this container.
    std::uint64_t m_changes = 0;

    friend KAV_EXPORT void add_child(const std::shared_ptr<ContainerCell>&, std::shared_ptr<Cell>);

    cell_list m_children;
    long m_preferred_width = 0;
    /// The minimum height.
    unit m_height { 0, unit_pixels };
    paragraph_format m_format;
    std::int32_t m_valign = valign_baseline;

    /// What the container remembers of its layouts, so that the next one skips
    /// work it would repeat: the width it was last laid out for, and sizes
    /// that stand under a layout_key, by that key's rule, where the other
    /// inputs they depend on (noted beside the key) are the same too.
    struct layout_memory {
        /// The available width of the last completed layout; -1 until the next one runs.
        long laid_out_width = -1;
        /// The last layout only measured: the children's positions and the lines were left out.
        bool only_measured = false;
        /// Where a measuring layout laid the children out, when they are only
        /// words, anchors and colour markers, which neither change what they are
        /// laid out with nor depend on the width: their sizes stand for the next
        /// layout in the same state (a table lays a cell out to measure it and
        /// again to place it). No key (run 0) otherwise.
        layout_key children;
        unit baseline_shift;
        unit line_height;
        std::uint64_t changes = 0;
        /// The width narrowest_width gives at available 0 in that state, worked
        /// out by the measuring layout that noted it from the same sizes; a
        /// table that shrinks its columns asks it of every cell.
        long narrowest = 0;
        bool narrowest_known = false;

        /// Whether the layout at that width is done already: a layout that only measured still has to place.
        bool done(long available, bool measuring) const
        {
            return laid_out_width == available && (measuring || !only_measured);
        }
        /// Whether the children's sizes stand for a layout under now, with the
        /// context's baseline shift and line height and the container's changes.
        bool sizes_stand(const layout_key& now, const layout_context& context, std::uint64_t changes_now) const
        {
            return children.holds_for(now) && changes == changes_now && baseline_shift == context.baseline_shift
                && line_height == context.line_height;
        }
        /// Whether the narrowest width at available 0 is known for a call under now.
        bool narrowest_stands(const layout_key& now, std::uint64_t changes_now) const
        {
            return narrowest_known && children.holds_for(now) && changes == changes_now;
        }
    };
    layout_memory m_memory;
    /// One layout's steps, in rf_render.cpp.
    struct layout_pass;
    /// Works narrowest_width's answer at available 0 out into the state just noted,
    /// from the unbroken widths from each child on that the layout summed.
    void note_narrowest(RenderDevice& device, const long* unbroken);
    std::shared_ptr<Color> m_background;
    std::shared_ptr<Color> m_border_colour;
    /// Also the inner spacing kept free on all four sides.
    unit m_border_width { 0, unit_pixels };
};

/// Raised whenever a container of any document gains or loses a child, or a
/// table's grid changes: what was gathered from a subtree is stale then.
std::uint64_t tree_version();
void tree_changed();
/// Raised whenever a container or a table lays out: the positions gathered from its cells are stale then.
std::uint64_t layout_generation();
void layout_started();

/// Appends child to parent's children and makes parent its container; a child
/// that has a container is first taken out of it. Nothing happens when either
/// is empty or when child is parent or one of its containers.
KAV_EXPORT void add_child(const std::shared_ptr<ContainerCell>& parent, std::shared_ptr<Cell> child);

/// Fills a rectangle with a line as wide as the rectangle is high; nothing without a colour.
KAV_EXPORT void fill_rect(RenderDevice& device, long x, long y, long width, long height,
    const std::shared_ptr<Color>& colour);

/// The letters of a word, followed by a terminating zero: in the memory of the
/// reader that made the word (which its cell keeps alive), or in memory of its
/// own. A word of a reader takes no allocation of its own and gives none back.
/// A word is shorter than 2^32 characters; a longer text throws std::length_error.
class KAV_EXPORT word_text {
public:
    /// A copy in memory of its own.
    explicit word_text(std::wstring_view text);
    /// A copy in the arena, lasting as long as it.
    word_text(std::wstring_view text, cell_arena& arena);
    word_text(const word_text&) = delete;
    word_text& operator=(const word_text&) = delete;
    ~word_text();

    const wchar_t* c_str() const { return m_text; }
    const wchar_t* data() const { return m_text; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    wchar_t back() const { return m_text[m_size - 1]; }
    std::wstring_view view() const { return { m_text, m_size }; }
    operator std::wstring_view() const { return view(); }
    friend bool operator==(const word_text& a, std::wstring_view b) { return a.view() == b; }

private:
    const wchar_t* m_text;
    std::uint32_t m_size;
    /// The memory is the word's own, freed with it.
    bool m_owned;
};

/// One word as the reader cut it, with one trailing space when white space followed it.
class KAV_EXPORT WordCell : public Cell {
public:
    explicit WordCell(std::wstring_view text) : text(text) { }
    /// The text is kept in the arena.
    WordCell(std::wstring_view text, cell_arena& arena) : text(text, arena) { }
    ~WordCell() override;

    void layout(long width, RenderDevice& device, layout_context& context) override;
    void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;
    void draw_offscreen(RenderDevice&, long, long, long, long, draw_context*) override { }
    bool can_break_before() override { return break_before; }
    bool is_marker() override { return false; }
    std::wstring get_text() override { return std::wstring(text.view()); }

    /// Clears the break flag when previous, in the same container, ends in a
    /// letter and this word ends in white space.
    void join_check(WordCell* previous);
    /// The width a layout under that key gives the word, when it was measured so; false otherwise.
    bool measured_width(const layout_key& now, long& measured) const
    {
        if (!m_measured.measure_holds_for(now))
            return false;
        measured = text.empty() ? 0 : m_measured_width;
        return true;
    }

    word_text text;
    bool break_before = true;

private:
    friend class ContainerCell;
    /// What layout does, inlined where a container lays its words out, with
    /// what the context and the device's font make of every word's size.
    inline void lay_out(RenderDevice& device, const word_setting& setting);

    /// The text's size in the font that measured it last, by that font's serial:
    /// a table lays its cells out several times, and a document is laid out again
    /// at each new width, and each word is measured once in each font. A size
    /// beyond 32 bits is not kept.
    layout_key m_measured;
    std::int32_t m_measured_width = 0;
    std::int32_t m_measured_height = 0;
};

/// Makes its font the device's current one when layout and drawing pass it; with
/// a reference it applies the reference instead (the end of an element).
class KAV_EXPORT FontCell : public Cell {
public:
    explicit FontCell(const logical_font& font) : font(font) { }
    FontCell(const logical_font& font, const struct font_extra& extra) : font(font), extra(extra) { }
    explicit FontCell(std::shared_ptr<Cell> reference) : reference(std::move(reference)) { }
    ~FontCell() override;

    void layout(long width, RenderDevice& device, layout_context& context) override;
    void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;

    logical_font font;
    struct font_extra extra;
    std::shared_ptr<Cell> reference;
};

/// Makes its colour the device's text colour when drawing passes it; with a
/// reference it applies the reference instead.
class KAV_EXPORT ColourCell : public Cell {
public:
    enum flag_bits : std::int32_t { sets_text = 1 };

    ColourCell(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t flags);
    ColourCell(std::shared_ptr<Color> colour, std::int32_t flags) : flags(flags), colour(std::move(colour)) { }
    explicit ColourCell(std::shared_ptr<Cell> reference) : reference(std::move(reference)) { }
    ~ColourCell() override;

    void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;

    void set_colour(std::shared_ptr<Color> new_colour) { colour = std::move(new_colour); }

    std::int32_t flags = 0;
    std::wstring name;
    std::shared_ptr<Color> colour;
    std::shared_ptr<Cell> reference;
};

/// A named place in the document, of zero size.
class KAV_EXPORT AnchorCell : public Cell {
public:
    /// A null name leaves the name empty.
    explicit AnchorCell(const wchar_t* name) : name(name ? name : L"") { }
    ~AnchorCell() override;

    Cell* find(int kind, const std::wstring& name) override;

    std::wstring name;
};

}
